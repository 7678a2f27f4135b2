/*
 * Asks systemd about a service, or asks it to start one, by running systemctl as a child process
 * and reading what it prints. Query and Start first check the unit name, then pick the program,
 * then hand a fixed argument list to RunSystemctl, which collects both output streams under one
 * deadline. Query turns the property list into a state and a process id; Start needs only success
 * or failure. The scripted class gives preset answers under a mutex and records the names it was
 * given. GetServiceControl chooses between an installed substitute and systemd.
 */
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

// Looks again on each call and returns a pointer to a literal, which the caller need not free;
// null when neither path is executable.
const char* FindSystemctl() {
  for (const char* path : kSystemctlPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// What one run of systemctl gave. The exit status is unknown when the host process ignores
// SIGCHLD or reaps its children itself (waitpid then fails with ECHILD); the host's signal
// disposition is never changed, so the callers decide from the output instead.
struct SystemctlRun {
  bool finished = false;      // ran and closed its output before the time-out
  bool statusKnown = false;
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs `program` with the given arguments (no shell, fixed environment), reading its standard
// output and error to their end.
SystemctlRun RunSystemctl(const char* program, const std::vector<std::string>& arguments) {
  SystemctlRun run;
  if (program == nullptr) return run;
  // The pointers borrow the strings in `arguments`, which must stay unchanged until the spawn has
  // returned. The list ends with a null pointer, as exec requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char pathEnv[] = "PATH=/usr/bin:/bin";
  char localeEnv[] = "LC_ALL=C";
  char pagerEnv[] = "SYSTEMD_PAGER=";
  char* envp[] = {pathEnv, localeEnv, pagerEnv, nullptr};

  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies on 1 and 2 lose close-on-exec and survive into the child, while the pipe's own
  // descriptors close there. The parent must also drop its write ends after the spawn, or its
  // reads would never see end of file.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program, &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }

  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole read loop, so a child that keeps printing small pieces cannot
  // extend it. The steady clock is unaffected by changes to the system time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSystemctlTimeoutMs);
  pollfd entries[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  bool failed = false;
  while (entries[0].fd >= 0 || entries[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      failed = true;
      break;
    }
    const int ready = ::poll(entries, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the remaining time ran out; a negative value here is a real poll error, since
    // EINTR was handled above.
    if (ready <= 0) {
      failed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read then returns 0 and retires the entry.
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char chunk[1024];
      const ssize_t got = ::read(entries[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(entries[i].fd);
        entries[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      // Output past the cap is still read but dropped, so the child does not block on a full pipe.
      // The size is tested before a chunk of up to 1024 bytes is added, so a string can reach
      // 65535 + 1024 = 66559 bytes.
      if (sinks[i]->size() < kMaxOutput) sinks[i]->append(chunk, static_cast<size_t>(got));
    }
  }
  for (pollfd& entry : entries) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  // The kill must come before waitpid, which would otherwise wait for a child that may still be
  // running.
  if (failed) ::kill(child, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  run.finished = !failed;
  if (waited == child) {
    run.statusKnown = true;
    // A child ended by a signal gets -1 with a known status, so both callers treat it as a
    // failure.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

// Names that systemctl could take for an option or that carry control characters are refused.
bool IsPlainUnitName(const std::string& name) {
  if (name.empty() || name[0] == '-' || name.size() > 255) return false;
  for (char c : name) {
    // The cast makes bytes from 0x80 up compare as large values, so UTF-8 names pass while spaces
    // and control characters do not.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// Splits the text into lines and each line at its first '=', so a value may itself contain '='; a
// repeated key keeps its last value. `status` is written only when the result is Ok. For example,
// "ActiveState=active", "SubState=running" and "MainPID=42" on three lines give Running with
// process 42.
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
  // Tested before the other properties, so a missing unit is NotInstalled whatever else the list
  // holds or lacks.
  if (load != properties.end() && load->second == "not-found") return ServiceQuery::NotInstalled;
  auto active = properties.find("ActiveState");
  auto sub = properties.find("SubState");
  auto pid = properties.find("MainPID");
  if (active == properties.end() || sub == properties.end() || pid == properties.end()) return ServiceQuery::Failed;

  const std::string& pidText = pid->second;
  // At most ten digits keeps the sum below 10^10, which fits long long; the range check after the
  // loop then ensures it fits int32_t. "0" is valid and means no main process.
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
    // An unknown state word is an error rather than a guess at the nearest state.
    return ServiceQuery::Failed;
  }
  status.state = state;
  status.mainPid = static_cast<int32_t>(value);
  return ServiceQuery::Ok;
}

SystemdServiceControl::SystemdServiceControl(std::string program) : program_(std::move(program)) {}

// The pointer may refer to this object's own string, so it is valid only while the object lives.
const char* SystemdServiceControl::Program() const {
  return program_.empty() ? FindSystemctl() : program_.c_str();
}

ServiceQuery SystemdServiceControl::Query(const std::string& name, ServiceStatus& status) {
  if (!IsPlainUnitName(name)) return ServiceQuery::NotInstalled;
  const char* program = Program();
  if (program == nullptr) return ServiceQuery::ManagerUnavailable;
  const SystemctlRun run =
      RunSystemctl(program, {"--no-pager", "show", "-p", "LoadState,ActiveState,SubState,MainPID", "--", name});
  // A time-out, a failed spawn and a known non-zero exit all end here, before any output is
  // parsed.
  if (!run.finished || (run.statusKnown && run.exitStatus != 0)) return ServiceQuery::ManagerUnavailable;
  // Without the exit status the whole answer decides: a complete property list is an answer.
  const ServiceQuery parsed = ParseShowOutput(run.out, status);
  // With no exit status, unreadable output cannot be told from a failed run, so it counts as an
  // unreachable manager. Ok and NotInstalled still pass through.
  if (!run.statusKnown && parsed == ServiceQuery::Failed) return ServiceQuery::ManagerUnavailable;
  return parsed;
}

bool SystemdServiceControl::Start(const std::string& name) {
  if (!IsPlainUnitName(name)) return false;
  const char* program = Program();
  if (program == nullptr) return false;
  // With --no-block systemctl returns once the job is queued, so success does not mean that the
  // service is running.
  const SystemctlRun run = RunSystemctl(program, {"--no-pager", "start", "--no-block", "--", name});
  if (!run.finished) return false;
  if (run.statusKnown) return run.exitStatus == 0;
  // A refused start always says why on the error output; a taken one says nothing.
  return run.err.empty();
}

ServiceQuery ScriptedServiceControl::Query(const std::string& name, ServiceStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  queried_.push_back(name);
  // The caller's status stays untouched for any other scripted answer.
  if (query_ == ServiceQuery::Ok) status = status_;
  return query_;
}

bool ScriptedServiceControl::Start(const std::string& name) {
  // The hook is copied under the lock and called after its release. The mutex is not recursive, so
  // a hook that calls SetMainPid would otherwise deadlock. A refused start is still recorded, but
  // changes no state and runs no hook.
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
