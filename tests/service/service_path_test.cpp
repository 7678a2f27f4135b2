#include <sys/stat.h>

#include "tests/service/service_fixture.h"

namespace service_test {
namespace {

const Bytes kGetRandom = {0x80, 0x50, 0x00, 0x00, 0x08};

// Open, connect, one GET RANDOM and close through the transport; the results in order.
struct Round {
  int open = -1, connect = -1, exchange = -1, close = -1;
  size_t answerLength = 0;
  Bytes channelKey, modulus;
};

class ServiceEndToEndTest : public ServicePathTest {
 protected:
  Round RunRound() {
    Round round;
    DeviceOpenInfo info;
    round.open = TransportOpen(Enumerated(), info);
    round.connect = TransportConnect(info);
    round.channelKey = ToBytes(info.ChannelKey);
    round.modulus = ToBytes(info.tokenPublicModulus);
    Bytes answer;
    round.exchange = Exchange(info, kGetRandom, answer);
    round.answerLength = answer.size();
    round.close = TransportClose(info);
    return round;
  }
};

TEST_F(ServiceEndToEndTest, PathRuleSendsExplorerOnSixAndLaterThroughTheService) {
  StartService();
  struct Case {
    const char* executable;
    int version;
    bool service;
  } cases[] = {
      {"iexplore.exe", 6, true},
      {"IEXPLORE.EXE", 10, true},
      {"iexplore.exe", 5, false},
      {"service_tests", 6, false},
  };
  for (const Case& c : cases) {
    FixedHostFacts facts(c.executable, c.version, 1);
    InstallHostFacts(&facts);
    ResetHostFlag();
    const size_t queriesBefore = control_.Queried().size();
    // The enumeration never asks for the service.
    EnumeratedDevice device = Enumerated();
    EXPECT_EQ(control_.Queried().size(), queriesBefore) << c.executable;

    DeviceOpenInfo info;
    ASSERT_EQ(TransportOpen(device, info), 0) << c.executable << " " << c.version;
    // Only the direct path opens the token in this process.
    EXPECT_EQ(set_.OpenHandleCount(), c.service ? 0u : 1u) << c.executable << " " << c.version;
    ASSERT_EQ(TransportConnect(info), 0);
    EXPECT_EQ(info.ChannelKey.Length(), 16u);
    EXPECT_EQ(info.tokenPublicModulus.Length(), 128u);
    Bytes answer;
    EXPECT_EQ(Exchange(info, kGetRandom, answer), 0x9000);
    EXPECT_EQ(answer, Bytes(8, 0xA5));
    EXPECT_EQ(TransportClose(info), 0);
    EXPECT_EQ(set_.OpenHandleCount(), 0u);
    // Only the service path asks the service manager.
    EXPECT_EQ(control_.Queried().size() > queriesBefore, c.service) << c.executable << " " << c.version;
    InstallHostFacts(&facts_);
  }
}

TEST_F(ServiceEndToEndTest, ServiceAnswersAsTheDirectPathDoes) {
  StartService();
  const Round viaService = RunRound();
  EXPECT_EQ(viaService.open, 0);
  EXPECT_EQ(viaService.connect, 0);
  EXPECT_EQ(viaService.exchange, 0x9000);
  EXPECT_EQ(viaService.answerLength, 8u);
  // A status word without data comes back with an empty answer.
  {
    DeviceOpenInfo info;
    ASSERT_EQ(TransportOpen(Enumerated(), info), 0);
    ASSERT_EQ(TransportConnect(info), 0);
    Bytes answer = {1, 2, 3};
    EXPECT_EQ(Exchange(info, {0x80, 0x82, 0x00, 0x00, 0x00}, answer), 0x6982);
    EXPECT_TRUE(answer.empty());
    // The close reply names the token it closed: the number the open gave.
    const uint32_t number = info.deviceHandle;
    EXPECT_NE(number, 0u);
    EXPECT_EQ(TransportClose(info), 0);
    EXPECT_EQ(info.deviceHandle, number);
  }
  EXPECT_EQ(viaService.close, 0);
  EXPECT_TRUE(IsServicePipeConnected());
  EXPECT_FALSE(SocketFileExists());  // nobody else can reach a connected library

  FixedHostFacts direct("service_tests", 6, 1);
  InstallHostFacts(&direct);
  ResetHostFlag();
  const Round viaDirect = RunRound();
  ASSERT_EQ(viaDirect.connect, 0);
  // The modulus travels least significant byte first, as the direct path keeps it.
  EXPECT_EQ(viaService.modulus, viaDirect.modulus);
  EXPECT_EQ(viaService.channelKey.size(), viaDirect.channelKey.size());

  // A token the service does not know: the service's result comes back, no crash.
  InstallHostFacts(&facts_);
  ResetHostFlag();
  DeviceOpenInfo stale = Record();
  stale.deviceHandle = 0x7777;
  Bytes answer = {1, 2, 3};
  EXPECT_EQ(Exchange(stale, kGetRandom, answer), TR_OPEN_FAILED);
  EXPECT_TRUE(answer.empty());
}

TEST_F(ServiceEndToEndTest, ServiceOpensOnlyTokensItFindsItself) {
  StartService();
  EnumeratedDevice forged = Enumerated();
  forged.path = "/dev/sda";
  DeviceOpenInfo info;
  EXPECT_EQ(TransportOpen(forged, info), TR_OPEN_FAILED);
  EXPECT_EQ(info.deviceHandle, 0u);
}

TEST_F(ServiceEndToEndTest, PeerOtherThanTheServiceIsRefused) {
  const pid_t child = StartService();
  control_.SetMainPid(child + 100000);  // the service manager names another process
  DeviceOpenInfo info;
  EXPECT_EQ(TransportOpen(Enumerated(), info), TR_PIPE_CONNECT_FAILED);
  EXPECT_FALSE(IsServicePipeConnected());
  EXPECT_FALSE(SocketFileExists());
  // Once the manager names the connecting process, the next operation goes through.
  control_.SetMainPid(child);
  EXPECT_EQ(TransportOpen(Enumerated(), info), 0);
}

TEST_F(ServiceEndToEndTest, ServiceThatNeverConnectsTimesOut) {
  SetServicePipeConnectTimeoutMs(200);
  control_.SetQuery(ServiceQuery::Ok, ServiceState::Running, 4242);
  DeviceOpenInfo info = Record();
  EXPECT_EQ(TransportConnect(info), TR_PIPE_CONNECT_FAILED);
  EXPECT_FALSE(IsServicePipeConnected());
  EXPECT_FALSE(SocketFileExists());
}

TEST_F(ServiceEndToEndTest, ServiceThatDiesIsRestartedForTheNextOperation) {
  const pid_t first = StartService();
  DeviceOpenInfo info;
  ASSERT_EQ(TransportOpen(Enumerated(), info), 0);
  ASSERT_EQ(TransportConnect(info), 0);
  StopAndForget(first);

  // The dead pipe fails this operation (no SIGPIPE in this process) and is reset.
  Bytes answer;
  EXPECT_EQ(Exchange(info, kGetRandom, answer), TR_PIPE_WRITE_FAILED);
  EXPECT_FALSE(IsServicePipeConnected());

  // The manager now reports it stopped; the next operation asks for a start, and the restarted
  // service connects to a fresh socket.
  control_.SetQuery(ServiceQuery::Ok, ServiceState::Stopped, 0);
  control_.SetStartHook([this] { StartService(); });
  const Round round = RunRound();
  EXPECT_EQ(control_.Started().size(), 1u);
  EXPECT_EQ(round.open, 0);
  EXPECT_EQ(round.connect, 0);
  EXPECT_EQ(round.exchange, 0x9000);
  EXPECT_EQ(round.close, 0);
}

TEST_F(ServiceEndToEndTest, SocketIsOwnerOnlyAndStaleFileIsReplaced) {
  // A socket file left behind by a process that is gone does not block the pipe.
  const int stale = CreatePipeListener(FormatPipeName());
  ASSERT_GE(stale, 0);
  ClosePipeSocket(stale);  // closed without removing its file
  ASSERT_TRUE(SocketFileExists());
  ASSERT_TRUE(CreateServicePipe());
  struct stat info;
  ASSERT_EQ(lstat(FormatPipeName().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second listener on the same path is refused while we listen.
  EXPECT_LT(CreatePipeListener(FormatPipeName()), 0);
  CloseServicePipe();
  EXPECT_FALSE(SocketFileExists());
}

TEST_F(ServiceEndToEndTest, ListenerThatNeverAcceptsHoldsNobody) {
  // A live listener whose queue is full and that never accepts: neither the library's check for
  // a stale file nor the service's connect may wait on it.
  const std::string path = FormatPipeName();
  const int squatter = CreatePipeListener(path);
  ASSERT_GE(squatter, 0);
  std::vector<int> queued;
  for (int fd = ConnectPipeSocket(path); fd >= 0 && queued.size() < 64; fd = ConnectPipeSocket(path)) {
    queued.push_back(fd);
  }
  EXPECT_LT(queued.size(), 64u);  // the queue filled up
  EXPECT_LT(ConnectPipeSocket(path), 0);
  EXPECT_LT(CreatePipeListener(path), 0);  // alive: left alone
  EXPECT_TRUE(SocketFileExists());
  for (int fd : queued) ClosePipeSocket(fd);
  ClosePipeListener(squatter, path);
}

TEST_F(ServiceEndToEndTest, ServiceServesOnlyListenersOfAllowedUsers) {
  const std::string path = FormatPipeName();
  const int listener = CreatePipeListener(path);
  ASSERT_GE(listener, 0);
  const int fd = ConnectPipeSocket(path);
  ASSERT_GE(fd, 0);
  const uint32_t self = static_cast<uint32_t>(geteuid());
  EXPECT_TRUE(IsAllowedPipeListener(fd, {}));  // the service's own user
  EXPECT_TRUE(IsAllowedPipeListener(fd, {self + 1, self}));
  EXPECT_FALSE(IsAllowedPipeListener(fd, {self + 1}));
  EXPECT_FALSE(IsAllowedPipeListener(-1, {}));
  ClosePipeSocket(fd);
  ClosePipeListener(listener, path);

  // A service that does not serve our user leaves our socket at once: the operation fails on
  // the pipe and the token is never reached.
  StartService({self + 1});
  DeviceOpenInfo info;
  const int opened = TransportOpen(Enumerated(), info);
  EXPECT_TRUE(opened == TR_PIPE_WRITE_FAILED || opened == TR_PIPE_READ_FAILED || opened == TR_PIPE_CONNECT_FAILED)
      << std::hex << opened;
  EXPECT_EQ(info.deviceHandle, 0u);
  EXPECT_FALSE(IsServicePipeConnected());
}

}  // namespace
}  // namespace service_test
