/*
 * Tests how the library finds out whether the device service runs and how it starts it, from the
 * inside out. First the text printed by systemctl is parsed, then SystemdServiceControl runs shell
 * scripts in place of systemctl. After that a scripted service control feeds EnsureDeviceService
 * and the transport operations. The query result comes first on that path: it decides whether a
 * start is asked for, whether the pipe is used and which error code the caller gets.
 */
#include "tests/service/service_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace service_test {
namespace {

TEST(SystemdShowOutputTest, StatesAndProcessAreRead) {
  // The properties may come in any order and the last newline may be missing. A missing, malformed
  // or overflowing MainPID and an unknown ActiveState make the whole query Failed, so a half-read
  // status is never reported as Ok. A unit in the failed state is still a good answer: Ok and
  // Stopped.
  struct Case {
    const char* text;
    ServiceQuery query;
    ServiceState state;
    int32_t pid;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=4321\n", ServiceQuery::Ok,
       ServiceState::Running, 4321},
      {"MainPID=0\nActiveState=inactive\nSubState=dead\nLoadState=loaded\n", ServiceQuery::Ok, ServiceState::Stopped,
       0},
      {"LoadState=loaded\nActiveState=failed\nSubState=failed\nMainPID=0", ServiceQuery::Ok, ServiceState::Stopped, 0},
      {"LoadState=loaded\nActiveState=activating\nSubState=start\nMainPID=77\n", ServiceQuery::Ok,
       ServiceState::StartPending, 77},
      {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\nMainPID=77\n", ServiceQuery::Ok,
       ServiceState::StopPending, 77},
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\nMainPID=0\n", ServiceQuery::NotInstalled,
       ServiceState::Stopped, 0},
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", ServiceQuery::Failed, ServiceState::Stopped, 0},
      {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=12x\n", ServiceQuery::Failed,
       ServiceState::Stopped, 0},
      {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=99999999999\n", ServiceQuery::Failed,
       ServiceState::Stopped, 0},
      {"LoadState=loaded\nActiveState=sideways\nSubState=running\nMainPID=1\n", ServiceQuery::Failed,
       ServiceState::Stopped, 0},
      {"", ServiceQuery::Failed, ServiceState::Stopped, 0},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    EXPECT_EQ(SystemdServiceControl::ParseShowOutput(c.text, status), c.query) << c.text;
    // In the other rows state and pid are only fillers, as nothing is promised about the status
    // then.
    if (c.query == ServiceQuery::Ok) {
      EXPECT_EQ(status.state, c.state) << c.text;
      EXPECT_EQ(status.mainPid, c.pid) << c.text;
    }
  }
}

TEST(SystemdServiceControlTest, NamesThatCouldBeOptionsAreNeverPassedOn) {
  SystemdServiceControl systemd;
  ServiceStatus status;
  // The answer is NotInstalled, as for a unit that does not exist, and not the ManagerUnavailable
  // that a refusing systemctl leads to.
  EXPECT_EQ(systemd.Query("--all", status), ServiceQuery::NotInstalled);
  EXPECT_EQ(systemd.Query("a b", status), ServiceQuery::NotInstalled);
  EXPECT_EQ(systemd.Query("", status), ServiceQuery::NotInstalled);
  EXPECT_FALSE(systemd.Start("-H"));
}

// Stand-ins for systemctl, as shell scripts: one that answers like a working service manager, one
// that refuses everything the way systemctl does (a message on the error output, exit status 1).
class FakeSystemctl {
 public:
  FakeSystemctl() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/skf-systemctl-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made != nullptr) directory_ = made;
    // Both scripts read the verb from $2, so they rely on exactly one argument before it. If
    // SystemdServiceControl orders its arguments differently, the scripts must follow.
    Write("good", "#!/bin/sh\n"
                  "case \"$2\" in\n"
                  "  show) printf 'LoadState=loaded\\nActiveState=active\\nSubState=running\\nMainPID=42\\n' ;;\n"
                  "  start) ;;\n"
                  "esac\n"
                  "exit 0\n");
    Write("bad", "#!/bin/sh\necho \"Failed to $2 $6: Access denied\" >&2\nexit 1\n");
  }
  // The scripts go first because rmdir removes only an empty directory.
  ~FakeSystemctl() {
    for (const char* name : {"good", "bad"}) ::unlink(Path(name).c_str());
    if (!directory_.empty()) ::rmdir(directory_.c_str());
  }
  std::string Path(const char* name) const { return directory_ + "/" + name; }

 private:
  // A function of its own because ASSERT_NE returns from the function on failure, which gtest does
  // not allow in a constructor.
  void Write(const char* name, const std::string& text) {
    const std::string path = Path(name);
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    // Closing writes out the buffered text and has to come before the script is run: Linux can
    // refuse to execute a file that is still open for writing.
    std::fclose(file);
    ::chmod(path.c_str(), 0700);
  }
  std::string directory_;
};

// In a host that ignores SIGCHLD the exit status of systemctl is lost (waitpid: ECHILD); the
// answers must still be right, and the host's disposition must stay as it was.
TEST(SystemdServiceControlTest, AnswersAreRightWhetherOrNotTheHostIgnoresSigchld) {
  FakeSystemctl fake;
  for (bool ignoring : {false, true}) {
    struct sigaction before {};
    struct sigaction ignore {};
    ignore.sa_handler = ignoring ? SIG_IGN : SIG_DFL;
    sigemptyset(&ignore.sa_mask);
    // The disposition belongs to the whole test process, so the old one is kept in `before` and
    // put back at the end of each round.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);

    SystemdServiceControl good(fake.Path("good"));
    SystemdServiceControl bad(fake.Path("bad"));
    ServiceStatus status;
    EXPECT_EQ(good.Query("skf-device.service", status), ServiceQuery::Ok) << ignoring;
    EXPECT_EQ(status.state, ServiceState::Running);
    EXPECT_EQ(status.mainPid, 42);
    EXPECT_TRUE(good.Start("skf-device.service")) << ignoring;
    EXPECT_EQ(bad.Query("skf-device.service", status), ServiceQuery::ManagerUnavailable) << ignoring;
    // A good start prints nothing and a refused one prints a message. With the exit status lost,
    // that message is all that tells these two scripts apart.
    EXPECT_FALSE(bad.Start("skf-device.service")) << ignoring;

    struct sigaction after {};
    // One call restores the old disposition and returns the one in force until now, which must
    // still be the one set above. The checks before it are EXPECTs, so a failure there does not
    // skip the restore.
    ASSERT_EQ(::sigaction(SIGCHLD, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, ignore.sa_handler) << "the disposition was changed";
  }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ServiceStartTest : public ServicePathTest {};

TEST_F(ServiceStartTest, StartIsAskedForStoppedAndPausedServicesOnly) {
  // A start is asked for only after an Ok query, and not if the service runs or is already
  // starting. NotInstalled and ManagerUnavailable give TR_SYSTEM_ERROR, Failed gives
  // TR_SERVICE_FAILED. Those rows let a start succeed, so their error can come only from the
  // query.
  struct Case {
    ServiceQuery query;
    ServiceState state;
    bool startSucceeds;
    int expected;
    bool startAsked;
  } cases[] = {
      {ServiceQuery::Ok, ServiceState::Running, true, 0, false},
      {ServiceQuery::Ok, ServiceState::StartPending, true, 0, false},
      {ServiceQuery::Ok, ServiceState::Stopped, true, 0, true},
      {ServiceQuery::Ok, ServiceState::StopPending, true, 0, true},
      {ServiceQuery::Ok, ServiceState::Paused, true, 0, true},
      {ServiceQuery::Ok, ServiceState::PausePending, true, 0, true},
      {ServiceQuery::Ok, ServiceState::ContinuePending, true, 0, true},
      {ServiceQuery::Ok, ServiceState::Stopped, false, TR_SERVICE_FAILED, true},
      {ServiceQuery::NotInstalled, ServiceState::Stopped, true, TR_SYSTEM_ERROR, false},
      {ServiceQuery::ManagerUnavailable, ServiceState::Stopped, true, TR_SYSTEM_ERROR, false},
      {ServiceQuery::Failed, ServiceState::Stopped, true, TR_SERVICE_FAILED, false},
  };
  for (const Case& c : cases) {
    // A new control for each row keeps the recorded queries and starts from adding up.
    ScriptedServiceControl control;
    InstallServiceControl(&control);
    control.SetQuery(c.query, c.state, 0);
    control.SetStartSucceeds(c.startSucceeds);
    // The pipe is made beforehand so that the check below can tell whether EnsureDeviceService
    // removed it.
    ASSERT_TRUE(CreateServicePipe());
    EXPECT_EQ(EnsureDeviceService(BuiltInConfig.deviceServiceName), c.expected);
    EXPECT_EQ(control.Queried(), std::vector<std::string>{"TAVR_DeviceService_For_OLMA_RUX_2G"});
    EXPECT_EQ(control.Started().size(), c.startAsked ? 1u : 0u);
    if (c.startAsked) {
      EXPECT_EQ(control.Started()[0], "TAVR_DeviceService_For_OLMA_RUX_2G");
    }
    // A refused start also drops the pipe.
    EXPECT_EQ(SocketFileExists(), c.expected != TR_SERVICE_FAILED || c.query == ServiceQuery::Failed);
    CloseServicePipe();
    // The local control dies at the end of this round, so the fixture's control is installed again
    // before the pointer can dangle.
    InstallServiceControl(&control_);
  }
}

TEST_F(ServiceStartTest, ServiceNotInstalledFailsEveryOperationBeforeAnyPipe) {
  control_.SetQuery(ServiceQuery::NotInstalled);
  // Record enumerates the token and fills in a handle itself, so the later operations can be tried
  // without a successful open.
  DeviceOpenInfo info = Record();
  Bytes answer;
  EXPECT_EQ(TransportOpen(info.device, info), TR_SYSTEM_ERROR);
  EXPECT_EQ(TransportConnect(info), TR_SYSTEM_ERROR);
  EXPECT_EQ(Exchange(info, {0x80, 0x50, 0x00, 0x00, 0x08}, answer), TR_SYSTEM_ERROR);
  EXPECT_EQ(TransportClose(info), TR_SYSTEM_ERROR);
  // No socket file means that the service was checked before a pipe was created.
  EXPECT_FALSE(SocketFileExists());
  EXPECT_FALSE(IsServicePipeConnected());
}

TEST_F(ServiceStartTest, StoppedServiceIsStartedAndTheOperationWaitsForIt) {
  control_.SetQuery(ServiceQuery::Ok, ServiceState::Stopped, 0);
  // The hook forks the real device service and switches the scripted query to Running with the
  // child's pid. The child retries its connection every 10 ms, so it does not matter whether the
  // pipe exists before it starts. The open waits for it up to the fixture's 30 seconds.
  control_.SetStartHook([this] { StartService(); });
  DeviceOpenInfo info;
  EXPECT_EQ(TransportOpen(Enumerated(), info), 0);
  EXPECT_EQ(control_.Started().size(), 1u);
  // A second operation reuses the connected pipe and starts nothing.
  EXPECT_EQ(TransportConnect(info), 0);
  EXPECT_EQ(control_.Started().size(), 1u);
  EXPECT_EQ(TransportClose(info), 0);
}

}  // namespace
}  // namespace service_test
