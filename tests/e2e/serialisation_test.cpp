// Calls of two threads, and of two processes, stay serialised: the APDU sequence of one PIN
// verification (GET RANDOM, VERIFY PIN, GET PIN INFO) never interleaves with another's. The
// token's applet appends "<caller id> <INS>" to a shared log file for every command it gets.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulated_fixture.h"

namespace {

class LoggingApplet : public CardApplet {
public:
    LoggingApplet(std::unique_ptr<CardApplet> inner, int fd) : inner_(std::move(inner)), fd_(fd) {}
    void Attach(AppletHost& host) override { inner_->Attach(host); }
    void PowerCycle() override { inner_->PowerCycle(); }
    std::vector<uint8_t> Process(const std::vector<uint8_t>& apdu) override {
        if (apdu.size() >= 2) {
            char line[64];
            const int n = std::snprintf(line, sizeof(line), "%ld %02x\n",
                                        static_cast<long>(syscall(SYS_gettid)), apdu[1]);
            if (n > 0) (void)!::write(fd_, line, static_cast<size_t>(n));
        }
        return inner_->Process(apdu);
    }

private:
    std::unique_ptr<CardApplet> inner_;
    int fd_;
};

struct Entry {
    long caller;
    unsigned ins;
};

class SerialisationTest : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        char pattern[] = "/tmp/skf-serial-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        logPath_ = directory_ + "/apdu.log";
        fd_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
        token_->SetApplet(std::make_unique<LoggingApplet>(MakeCardApplet(), fd_));
        device_ = Connect(*token_);
        app_ = CreateApp(device_, "APP");
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, const_cast<char*>(kUserPin), &retries), SAR_OK);
        ASSERT_EQ(::ftruncate(fd_, 0), 0);   // only what the test does from here on
    }
    void TearDown() override {
        SKF_DisConnectDev(device_);
        EmulatedTokenTest::TearDown();
        if (fd_ >= 0) ::close(fd_);
        std::remove(logPath_.c_str());
        ::rmdir(directory_.c_str());
    }

    static bool VerifyMany(HAPPLICATION app, int count) {
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            ULONG retries = 0;
            ok = SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &retries) == SAR_OK &&
                 ok;
        }
        return ok;
    }

    // Forks a child that waits for the parent's byte on the pipe `go` (so that both start
    // together), then verifies the PIN `count` times and exits 0 when every verification
    // succeeded. The parent keeps the write end; a failed fork gives a negative id.
    pid_t ForkVerifier(int go[2], int count) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char byte = 0;
            const bool started = ::read(go[0], &byte, 1) == 1;
            const bool ok = started && VerifyMany(app_, count);
            ::_exit(ok ? 0 : 1);
        }
        ::close(go[0]);
        return child;
    }

    // Lets the child of ForkVerifier start; true when the byte went through.
    static bool ReleaseChild(int go[2]) {
        const char byte = 1;
        const bool released = ::write(go[1], &byte, 1) == 1;
        ::close(go[1]);
        return released;
    }

    std::vector<Entry> ReadLog() {
        std::vector<Entry> entries;
        std::ifstream in(logPath_);
        Entry e{};
        std::string ins;
        while (in >> e.caller >> ins) {
            e.ins = static_cast<unsigned>(std::stoul(ins, nullptr, 16));
            entries.push_back(e);
        }
        return entries;
    }

    // The log is a run of whole sequences 50 18 14, each from one caller; returns the callers.
    static std::vector<long> CheckSequences(const std::vector<Entry>& log) {
        std::vector<long> callers;
        EXPECT_EQ(log.size() % 3, 0u);
        for (size_t i = 0; i + 2 < log.size(); i += 3) {
            EXPECT_EQ(log[i].ins, 0x50u) << "at " << i;
            EXPECT_EQ(log[i + 1].ins, 0x18u) << "at " << i;
            EXPECT_EQ(log[i + 2].ins, 0x14u) << "at " << i;
            EXPECT_EQ(log[i].caller, log[i + 1].caller) << "at " << i;
            EXPECT_EQ(log[i].caller, log[i + 2].caller) << "at " << i;
            callers.push_back(log[i].caller);
        }
        return callers;
    }

    std::string directory_;
    std::string logPath_;
    int fd_ = -1;
    DEVHANDLE device_ = nullptr;
    HAPPLICATION app_ = nullptr;
};

constexpr int kRounds = 25;

// Reaps the child; a child still running after a generous bound is killed and reported.
bool WaitForChild(pid_t child, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(child, status, WNOHANG);
        if (done == child) return true;
        if (done < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, status, 0);
    return false;
}

TEST_F(SerialisationTest, TwoThreads) {
    bool firstOk = false, secondOk = false;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();   // both start together
    std::thread first([&] {
        start.wait();
        firstOk = VerifyMany(app_, kRounds);
    });
    std::thread second([&] {
        start.wait();
        secondOk = VerifyMany(app_, kRounds);
    });
    go.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    const std::vector<Entry> log = ReadLog();
    EXPECT_EQ(log.size(), 2u * 3 * kRounds);
    const std::vector<long> callers = CheckSequences(log);
    std::set<long> distinct(callers.begin(), callers.end());
    EXPECT_EQ(distinct.size(), 2u);
}

// After the fork each process has its own copy of the emulated token, but both share the token
// lock and the log file: their sequences must still come one after the other.
TEST_F(SerialisationTest, TwoProcesses) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ForkVerifier(go, kRounds);
    ASSERT_GE(child, 0);
    const bool released = ReleaseChild(go);
    const bool parentOk = VerifyMany(app_, kRounds);
    int status = 0;
    ASSERT_TRUE(WaitForChild(child, &status)) << "the child process did not end";
    EXPECT_TRUE(released);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(parentOk);
    const std::vector<Entry> log = ReadLog();
    EXPECT_EQ(log.size(), 2u * 3 * kRounds);
    const std::vector<long> callers = CheckSequences(log);
    std::set<long> distinct(callers.begin(), callers.end());
    EXPECT_EQ(distinct.size(), 2u);
}

// Checks that the log is a run of whole sequences, each from one caller: `pattern` for the
// callers in `patternCallers`, 50 18 14 (a PIN verification) for every other one.
void ExpectWholeSequences(const std::vector<Entry>& log, const std::set<long>& patternCallers,
                          const std::vector<unsigned>& pattern) {
    const std::vector<unsigned> verify = {0x50, 0x18, 0x14};
    size_t i = 0;
    while (i < log.size()) {
        const std::vector<unsigned>& expected = patternCallers.count(log[i].caller) ? pattern : verify;
        ASSERT_LE(i + expected.size(), log.size()) << "a sequence cut short at " << i;
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(log[i + k].caller, log[i].caller) << "another caller inside a sequence at " << i + k;
            ASSERT_EQ(log[i + k].ins, expected[k]) << "at " << i + k;
        }
        i += expected.size();
    }
}

// The device-key change authenticates with a challenge and then changes the key: no command of
// another process may come between them, or that process's own challenge would spoil the change.
TEST_F(SerialisationTest, DeviceKeyChangeStaysOneHoldingWhileAnotherProcessCalls) {
    std::vector<uint8_t> keys[2] = {FactoryDevAuthKey(), std::vector<uint8_t>(16, 0x5C)};
    ASSERT_EQ(SKF_ChangeDevAuthKey(device_, keys[0].data(), 16, keys[1].data(), 16), SAR_OK);
    std::vector<unsigned> pattern;
    for (const Entry& e : ReadLog()) pattern.push_back(e.ins);
    ASSERT_GE(pattern.size(), 3u);   // challenge, authentication, change
    ASSERT_EQ(SKF_ChangeDevAuthKey(device_, keys[1].data(), 16, keys[0].data(), 16), SAR_OK);
    ASSERT_EQ(::ftruncate(fd_, 0), 0);

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ForkVerifier(go, kRounds);
    ASSERT_GE(child, 0);
    const bool released = ReleaseChild(go);
    bool parentOk = true;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<uint8_t>& from = keys[round % 2];
        const std::vector<uint8_t>& to = keys[(round + 1) % 2];
        parentOk = SKF_ChangeDevAuthKey(device_, const_cast<BYTE*>(from.data()), 16,
                                        const_cast<BYTE*>(to.data()), 16) == SAR_OK && parentOk;
    }
    int status = 0;
    ASSERT_TRUE(WaitForChild(child, &status)) << "the child process did not end";
    EXPECT_TRUE(released);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(parentOk);
    const std::vector<Entry> log = ReadLog();
    EXPECT_EQ(log.size(), kRounds * (pattern.size() + 3));
    const long parent = static_cast<long>(syscall(SYS_gettid));
    ExpectWholeSequences(log, {parent}, pattern);
}

}  // namespace
