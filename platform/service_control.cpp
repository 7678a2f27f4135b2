#include "platform/service_control.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};
constexpr int kSystemctlTimeoutMs = 10000;
constexpr size_t kMaxOutput = 64 * 1024;

std::atomic<ServiceControl*> g_installed{nullptr};

const char* FindSystemctl() {
  for (const char* path : kSystemctlPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// Runs systemctl with the given arguments (no shell, fixed environment), collecting its standard
// output. False when it cannot be run, does not end in time or exits with a non-zero status.
bool RunSystemctl(const std::vector<std::string>& arguments, std::string* output) {
  const char* program = FindSystemctl();
  if (program == nullptr) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char pathEnv[] = "PATH=/usr/bin:/bin";
  char localeEnv[] = "LC_ALL=C";
  char pagerEnv[] = "SYSTEMD_PAGER=";
  char* envp[] = {pathEnv, localeEnv, pagerEnv, nullptr};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program, &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return false;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSystemctlTimeoutMs);
  bool timedOut = false;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd entry{fds[0], POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char chunk[1024];
    const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (text.size() < kMaxOutput) text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (timedOut || waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (output != nullptr) *output = text;
  return true;
}

// Names that systemctl could take for an option or that carry control characters are refused.
bool IsPlainUnitName(const std::string& name) {
  if (name.empty() || name[0] == '-' || name.size() > 255) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

ServiceQuery SystemdServiceControl::ParseShowOutput(const std::string& text, ServiceStatus& status) {
  std::map<std::string, std::string> properties;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  auto load = properties.find("LoadState");
  if (load != properties.end() && load->second == "not-found") return ServiceQuery::NotInstalled;
  auto active = properties.find("ActiveState");
  auto sub = properties.find("SubState");
  auto pid = properties.find("MainPID");
  if (active == properties.end() || sub == properties.end() || pid == properties.end()) return ServiceQuery::Failed;

  const std::string& pidText = pid->second;
  if (pidText.empty() || pidText.size() > 10) return ServiceQuery::Failed;
  long long value = 0;
  for (char c : pidText) {
    if (c < '0' || c > '9') return ServiceQuery::Failed;
    value = value * 10 + (c - '0');
  }
  if (value > 0x7FFFFFFF) return ServiceQuery::Failed;

  ServiceState state;
  const std::string& a = active->second;
  if (a == "active" || a == "reloading" || a == "refreshing") {
    state = ServiceState::Running;
  } else if (a == "activating") {
    state = ServiceState::StartPending;
  } else if (a == "deactivating") {
    state = ServiceState::StopPending;
  } else if (a == "inactive" || a == "failed" || a == "maintenance") {
    state = ServiceState::Stopped;
  } else {
    return ServiceQuery::Failed;
  }
  status.state = state;
  status.mainPid = static_cast<int32_t>(value);
  return ServiceQuery::Ok;
}

ServiceQuery SystemdServiceControl::Query(const std::string& name, ServiceStatus& status) {
  if (!IsPlainUnitName(name)) return ServiceQuery::NotInstalled;
  if (FindSystemctl() == nullptr) return ServiceQuery::ManagerUnavailable;
  std::string output;
  if (!RunSystemctl({"--no-pager", "show", "-p", "LoadState,ActiveState,SubState,MainPID", "--", name}, &output)) {
    return ServiceQuery::ManagerUnavailable;
  }
  return ParseShowOutput(output, status);
}

bool SystemdServiceControl::Start(const std::string& name) {
  if (!IsPlainUnitName(name)) return false;
  return RunSystemctl({"--no-pager", "start", "--no-block", "--", name}, nullptr);
}

ServiceQuery ScriptedServiceControl::Query(const std::string& name, ServiceStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  queried_.push_back(name);
  if (query_ == ServiceQuery::Ok) status = status_;
  return query_;
}

bool ScriptedServiceControl::Start(const std::string& name) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.push_back(name);
    if (!startSucceeds_) return false;
    status_.state = ServiceState::StartPending;
    hook = startHook_;
  }
  if (hook) hook();
  return true;
}

void ScriptedServiceControl::SetQuery(ServiceQuery query, ServiceState state, int32_t mainPid) {
  std::lock_guard<std::mutex> lock(mutex_);
  query_ = query;
  status_.state = state;
  status_.mainPid = mainPid;
}

void ScriptedServiceControl::SetMainPid(int32_t mainPid) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_.mainPid = mainPid;
}

void ScriptedServiceControl::SetStartSucceeds(bool succeeds) {
  std::lock_guard<std::mutex> lock(mutex_);
  startSucceeds_ = succeeds;
}

void ScriptedServiceControl::SetStartHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  startHook_ = std::move(hook);
}

std::vector<std::string> ScriptedServiceControl::Started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

std::vector<std::string> ScriptedServiceControl::Queried() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queried_;
}

ServiceControl& GetServiceControl() {
  ServiceControl* installed = g_installed.load();
  if (installed != nullptr) return *installed;
  static SystemdServiceControl systemd;
  return systemd;
}

void InstallServiceControl(ServiceControl* control) { g_installed.store(control); }
