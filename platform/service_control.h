#pragma once
// The service manager as the library needs it: the state and main process of one service, and a
// start request that does not wait. The Linux implementation asks systemd (systemctl, run with a
// fixed argument vector, never through a shell); tests install a scripted substitute.
// Plain C++ and libc only.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

enum class ServiceState {
  Stopped,
  StartPending,
  StopPending,
  Running,
  ContinuePending,
  PausePending,
  Paused,
};

enum class ServiceQuery {
  Ok,
  ManagerUnavailable,  // the service manager cannot be reached
  NotInstalled,        // no service of that name
  Failed,              // the state could not be read
};

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  int32_t mainPid = 0;  // 0 when the service has no running process
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual ServiceQuery Query(const std::string& name, ServiceStatus& status) = 0;
  // Asks for a start and returns at once; true when the request was taken.
  virtual bool Start(const std::string& name) = 0;
};

// systemd: "systemctl show -p LoadState,ActiveState,SubState,MainPID -- <name>" and
// "systemctl start --no-block -- <name>", each with a fixed argument vector and environment and
// a time-out on the child.
//
// The exit status decides when it can be had; in a host process that ignores SIGCHLD or reaps its
// children itself it cannot, and the output read to its end decides instead.
class SystemdServiceControl : public ServiceControl {
 public:
  // `program` replaces systemctl (tests); empty: /usr/bin/systemctl or /bin/systemctl.
  explicit SystemdServiceControl(std::string program = std::string());
  ServiceQuery Query(const std::string& name, ServiceStatus& status) override;
  bool Start(const std::string& name) override;

  // The answer of "systemctl show" parsed (exposed for tests): Ok with the status, NotInstalled
  // for LoadState=not-found, Failed when a property is missing or unreadable.
  static ServiceQuery ParseShowOutput(const std::string& text, ServiceStatus& status);

 private:
  const char* Program() const;
  std::string program_;
};

// Scripted answers for tests.
class ScriptedServiceControl : public ServiceControl {
 public:
  ServiceQuery Query(const std::string& name, ServiceStatus& status) override;
  bool Start(const std::string& name) override;

  // What Query answers.
  void SetQuery(ServiceQuery query, ServiceState state = ServiceState::Running, int32_t mainPid = 0);
  void SetMainPid(int32_t mainPid);
  // Whether Start succeeds (true unless set); a successful Start turns the state to StartPending
  // and then calls the hook, if any (a test starts its service there).
  void SetStartSucceeds(bool succeeds);
  void SetStartHook(std::function<void()> hook);

  std::vector<std::string> Started();    // names given to Start, in order
  std::vector<std::string> Queried();    // names given to Query, in order

 private:
  std::mutex mutex_;
  ServiceQuery query_ = ServiceQuery::Ok;
  ServiceStatus status_{ServiceState::Running, 0};
  bool startSucceeds_ = true;
  std::function<void()> startHook_;
  std::vector<std::string> started_;
  std::vector<std::string> queried_;
};

// The service manager in use: the installed one, else systemd.
ServiceControl& GetServiceControl();
// Installs a substitute (not owned; it must outlive its use). nullptr restores systemd.
void InstallServiceControl(ServiceControl* control);
