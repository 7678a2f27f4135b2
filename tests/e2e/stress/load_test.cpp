// Load: 8 threads in each of two processes mix device, PIN, file, sign and cipher calls on one
// emulated token. The processes share the token through its state file (each has its own copy of
// the emulated token after the fork, reloaded from the file at every command) and the token lock.
//
// The token's applet appends a line per command to a log file shared by both processes: the
// caller (process, thread, call number), the command and its status word. From that log the test
// checks that the commands of one call always come one after the other, with nothing of another
// call in between (a challenge is followed by its own PIN or authentication command), and it
// replays the PIN retry counters: every wrong attempt counted once, every answer as the counter
// then stood. The longest wait for the token (from the start of a call to its first command) and
// the longest call are reported, never asserted.
//
// Signing is SM2 only: an RSA pair in the saved state makes every command of the emulated token
// re-check the pair when it reloads its state, several milliseconds each, which would measure
// the emulator instead of the library.
//
// SKF_STRESS_CALLS sets the calls per thread (default 24, what CI runs); for a longer run by hand:
//   SKF_STRESS_CALLS=5000 ./e2e_stress_tests
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/emulated_fixture.h"
#include "emulator/commands/token_applet.h"
#include "tests/e2e/cipher_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kFiles = 4;
constexpr ULONG kFileSize = 1024;   // four pieces on the link
constexpr ULONG kRetries = 15;
const char kLoadAdminPin[] = "stress-admin";
const char kLoadUserPin[] = "stress-user";
const char kLoadWrongPin[] = "not-the-pin";

int CallsPerThread() {
    const char* text = std::getenv("SKF_STRESS_CALLS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value < 100000000 ? static_cast<int>(value) : 24;
}

// The call a thread is in, seen by the applet on the same thread (the calls run the link
// synchronously on the caller's thread).
struct CallMark {
    int thread = -1;            // -1: not a worker; its commands are not logged
    uint32_t call = 0;
    Clock::time_point start;
    bool commandSeen = true;
    int64_t longestWaitUs = 0;
};
thread_local CallMark t_mark;
int g_process = 0;

class RecordingApplet : public CardApplet {
public:
    RecordingApplet(std::unique_ptr<CardApplet> inner, int fd) : inner_(std::move(inner)), fd_(fd) {}
    void Attach(AppletHost& host) override { inner_->Attach(host); }
    void PowerCycle() override { inner_->PowerCycle(); }
    std::vector<uint8_t> Process(const std::vector<uint8_t>& apdu) override {
        if (t_mark.thread >= 0 && !t_mark.commandSeen) {
            t_mark.commandSeen = true;
            const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t_mark.start);
            t_mark.longestWaitUs = std::max<int64_t>(t_mark.longestWaitUs, waited.count());
        }
        std::vector<uint8_t> answer = inner_->Process(apdu);
        if (t_mark.thread >= 0 && apdu.size() >= 4 && answer.size() >= 2) {
            // Application id: the first two data bytes (the PIN commands start with it).
            const unsigned app = apdu.size() >= 7 ? (apdu[5] << 8 | apdu[6]) : 0xFFFF;
            char line[96];
            const int n = std::snprintf(line, sizeof line, "%d %d %u %02x %02x %04x %02x%02x\n", g_process,
                                        t_mark.thread, t_mark.call, apdu[1], apdu[3], app,
                                        answer[answer.size() - 2], answer[answer.size() - 1]);
            if (n > 0) (void)!::write(fd_, line, static_cast<size_t>(n));
        }
        return answer;
    }

private:
    std::unique_ptr<CardApplet> inner_;
    int fd_;
};

// What one thread saw; plain data, so the child process can send it through a pipe.
struct ThreadReport {
    uint32_t calls = 0;
    uint32_t unexpected = 0;
    uint32_t corruptReads = 0;
    uint32_t wrongAttempts = 0;
    uint32_t retriesAnswered[16] = {};   // how often each retries-left value came back
    int64_t longestWaitUs = 0;
    int64_t longestCallUs = 0;
    char firstFault[128] = {};
};

// The objects every thread of both processes works on, made before the fork.
struct Objects {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;       // files, containers; its user PIN is only ever right
    HAPPLICATION counted = nullptr;   // its user PIN gets the wrong attempts
    HCONTAINER sm2 = nullptr;
    ECCPUBLICKEYBLOB sm2Blob{};
};

std::string FileName(int index) { return "LOAD" + std::to_string(index); }

// A file's content: one writer's tag, repeated.
Bytes FileContent(uint32_t tag) {
    Bytes data(kFileSize);
    for (size_t i = 0; i < data.size(); i += 4) std::memcpy(&data[i], &tag, 4);
    return data;
}

bool OneWriter(const Bytes& data) {
    for (size_t i = 4; i + 4 <= data.size(); i += 4) {
        if (std::memcmp(&data[i], &data[0], 4) != 0) return false;
    }
    return true;
}

class Worker {
public:
    Worker(const Objects& objects, int thread, ThreadReport& report)
        : o_(objects), thread_(thread), report_(report) {}

    void Run(int calls) {
        t_mark = CallMark();
        t_mark.thread = thread_;
        for (uint32_t step = static_cast<uint32_t>(thread_); report_.calls < static_cast<uint32_t>(calls); ++step) {
            RunStep(step);
        }
        report_.longestWaitUs = t_mark.longestWaitUs;
        t_mark.thread = -1;
    }

private:
    template <typename F>
    ULONG Call(F f) {
        ++t_mark.call;
        t_mark.commandSeen = false;
        t_mark.start = Clock::now();
        const ULONG result = f();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t_mark.start);
        t_mark.commandSeen = true;
        report_.longestCallUs = std::max<int64_t>(report_.longestCallUs, took.count());
        ++report_.calls;
        return result;
    }

    bool Expect(bool ok, const char* what, ULONG result = 0) {
        if (ok) return true;
        if (report_.unexpected++ == 0) {
            std::snprintf(report_.firstFault, sizeof report_.firstFault, "process %d thread %d call %u: %s (%08lx)",
                          g_process, thread_, t_mark.call, what, static_cast<unsigned long>(result));
        }
        return false;
    }
    bool ExpectOk(ULONG result, const char* what) { return Expect(result == SAR_OK, what, result); }

    void RunStep(uint32_t step) {
        switch (step % 9) {
            case 0: DeviceCalls(); break;
            case 1: DeviceKeyChange(); break;
            case 2: RightPin(); break;
            case 3: CountedPin(); break;
            case 4: WriteFile(step); break;
            case 5: ReadFile(step); break;
            case 6: Sm2Sign(); break;
            case 7: DeviceCalls(); break;
            default: Cipher(); break;
        }
    }

    void DeviceCalls() {
        DEVINFO info{};
        ExpectOk(Call([&] { return SKF_GetDevInfo(o_.device, &info); }), "GetDevInfo");
        BYTE random[16] = {};
        ExpectOk(Call([&] { return SKF_GenRandom(o_.device, random, sizeof random); }), "GenRandom");
    }

    // Authenticates (challenge, then the authentication) and changes the key to what it is.
    void DeviceKeyChange() {
        Bytes key = FactoryDevAuthKey();
        ExpectOk(Call([&] { return SKF_ChangeDevAuthKey(o_.device, key.data(), 16, key.data(), 16); }),
                 "ChangeDevAuthKey");
    }

    void RightPin() {
        ULONG retries = 0, maxRetries = 0, left = 0;
        BOOL isDefault = 0;
        ExpectOk(Call([&] { return SKF_VerifyPIN(o_.app, USER_TYPE, const_cast<char*>(kLoadUserPin), &retries); }),
                 "VerifyPIN");
        ExpectOk(Call([&] { return SKF_GetPINInfo(o_.app, USER_TYPE, &maxRetries, &left, &isDefault); }),
                 "GetPINInfo");
        Expect(maxRetries == kRetries && left == kRetries, "retries of a PIN never entered wrong");
    }

    // Half of the threads make a wrong attempt, then the right one (so at most 8 wrong attempts
    // stand at any time, below the 15 retries); the others only enter it right.
    void CountedPin() {
        ULONG retries = 0;
        if (thread_ % 2 == 0) {
            const ULONG result = Call(
                [&] { return SKF_VerifyPIN(o_.counted, USER_TYPE, const_cast<char*>(kLoadWrongPin), &retries); });
            if (Expect(result == SAR_PIN_INCORRECT, "wrong PIN", result) && Expect(retries < 16, "retries left")) {
                ++report_.wrongAttempts;
                ++report_.retriesAnswered[retries];
            }
        }
        ExpectOk(Call([&] { return SKF_VerifyPIN(o_.counted, USER_TYPE, const_cast<char*>(kLoadUserPin), &retries); }),
                 "VerifyPIN after wrong");
    }

    void WriteFile(uint32_t step) {
        std::string name = FileName(static_cast<int>((step / 9 + thread_) % kFiles));
        const uint32_t tag = static_cast<uint32_t>(g_process + 1) << 28 | static_cast<uint32_t>(thread_) << 20 | (step & 0xFFFFF);
        Bytes data = FileContent(tag);
        ExpectOk(Call([&] { return SKF_WriteFile(o_.app, &name[0], 0, data.data(), kFileSize); }), "WriteFile");
    }

    void ReadFile(uint32_t step) {
        std::string name = FileName(static_cast<int>((step / 9 + thread_ + 1) % kFiles));
        Bytes data(kFileSize);
        ULONG length = kFileSize;
        if (ExpectOk(Call([&] { return SKF_ReadFile(o_.app, &name[0], 0, kFileSize, data.data(), &length); }),
                     "ReadFile") &&
            Expect(length == kFileSize, "length read") && !OneWriter(data)) {
            ++report_.corruptReads;
            Expect(false, "a file read holds pieces of two writes");
        }
    }

    void Sm2Sign() {
        Bytes digest = RandomBytes(32);
        ECCSIGNATUREBLOB signature{};
        if (ExpectOk(Call([&] { return SKF_ECCSignData(o_.sm2, digest.data(), 32, &signature); }), "ECCSignData")) {
            ECCPUBLICKEYBLOB blob = o_.sm2Blob;
            ExpectOk(Call([&] { return SKF_ECCVerify(o_.device, &blob, digest.data(), 32, &signature); }),
                     "ECCVerify");
        }
    }

    void Cipher() {
        Bytes key = RandomBytes(16);
        Bytes plain = RandomBytes(32);
        HANDLE handle = nullptr;
        if (!ExpectOk(Call([&] { return SKF_SetSymmKey(o_.device, key.data(), SGD_SM4_ECB, &handle); }),
                      "SetSymmKey")) {
            return;
        }
        Bytes out(32);
        ULONG length = 32;
        if (ExpectOk(Call([&] { return SKF_EncryptInit(handle, CipherParam({}, 0)); }), "EncryptInit") &&
            ExpectOk(Call([&] { return SKF_Encrypt(handle, plain.data(), 32, out.data(), &length); }), "Encrypt")) {
            Expect(length == 32 && out == EvpSm4(true, false, false, key, {}, plain), "ciphertext");
        }
        ExpectOk(Call([&] { return SKF_CloseHandle(handle); }), "CloseHandle");
    }

    const Objects& o_;
    const int thread_;
    ThreadReport& report_;
};

// The threads of one process, started together.
std::array<ThreadReport, kThreads> RunProcess(const Objects& objects, int calls) {
    std::array<ThreadReport, kThreads> reports{};
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.wait();
            Worker(objects, t, reports[t]).Run(calls);
        });
    }
    go.set_value();
    for (std::thread& t : threads) t.join();
    return reports;
}

struct LogEntry {
    int process = 0;
    int thread = 0;
    uint32_t call = 0;
    unsigned ins = 0;
    unsigned p2 = 0;
    unsigned app = 0;
    unsigned sw = 0;
};

std::vector<LogEntry> ReadLog(const std::string& path) {
    std::vector<LogEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        LogEntry e;
        if (std::sscanf(line.c_str(), "%d %d %u %x %x %x %x", &e.process, &e.thread, &e.call, &e.ins, &e.p2,
                        &e.app, &e.sw) == 7) {
            entries.push_back(e);
        }
    }
    return entries;
}

class LoadTest : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        token_->SetLogging(false);   // the recording applet keeps what the test needs
        char pattern[] = "/tmp/skf-load-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        logPath_ = dir_ + "/commands.log";
        fd_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
        auto card = std::make_unique<TokenApplet>();
        std::string fault;
        ASSERT_TRUE(card->UseSavedState(dir_ + "/token.state", fault)) << fault;
        token_->SetApplet(std::make_unique<RecordingApplet>(std::move(card), fd_));
        MakeObjects();
    }
    void TearDown() override {
        if (o_.device != nullptr) SKF_DisConnectDev(o_.device);
        EmulatedTokenTest::TearDown();
        if (fd_ >= 0) ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void MakeObjects() {
        o_.device = Connect(*token_);
        ASSERT_NE(o_.device, nullptr);
        Authenticate(o_.device);
        for (HAPPLICATION* app : {&o_.app, &o_.counted}) {
            std::string name = app == &o_.app ? "LOAD" : "COUNTED";
            ASSERT_EQ(SKF_CreateApplication(o_.device, &name[0], const_cast<char*>(kLoadAdminPin), kRetries,
                                            const_cast<char*>(kLoadUserPin), kRetries, SECURE_ANYONE_ACCOUNT, app),
                      SAR_OK);
            ULONG retries = 0;
            ASSERT_EQ(SKF_VerifyPIN(*app, USER_TYPE, const_cast<char*>(kLoadUserPin), &retries), SAR_OK);
        }
        for (int i = 0; i < kFiles; ++i) {
            std::string name = FileName(i);
            ASSERT_EQ(SKF_CreateFile(o_.app, &name[0], kFileSize, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
                      SAR_OK);
            Bytes data = FileContent(0);
            ASSERT_EQ(SKF_WriteFile(o_.app, &name[0], 0, data.data(), kFileSize), SAR_OK);
        }
        ASSERT_EQ(SKF_CreateContainer(o_.app, const_cast<char*>("SM2"), &o_.sm2), SAR_OK);
        ASSERT_EQ(SKF_GenECCKeyPair(o_.sm2, SGD_SM2_1, &o_.sm2Blob), SAR_OK);
    }

    // Reaps the child; one still running after a generous bound is killed.
    static bool WaitForChild(pid_t child, int* status) {
        const auto deadline = Clock::now() + std::chrono::seconds(100);
        while (Clock::now() < deadline) {
            const pid_t done = ::waitpid(child, status, WNOHANG);
            if (done == child) return true;
            if (done < 0 && errno != EINTR) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, status, 0);
        return false;
    }

    Objects o_;
    std::string dir_;
    std::string logPath_;
    int fd_ = -1;
};

// Device authentication, the device-key change and the PIN commands are bound to the challenge
// just before them.
bool UsesChallenge(unsigned ins) { return ins == 0x10 || ins == 0x12 || ins == 0x16 || ins == 0x18 || ins == 0x1A; }

// Each call's commands form one run in the log: once another call's command came, that call
// never shows again. Returns the faults found; the first few are reported.
size_t InterleavedCommands(const std::vector<LogEntry>& log) {
    std::map<std::pair<int, int>, uint32_t> lastClosed;   // caller -> its last call that ended
    size_t faults = 0;
    auto fault = [&faults](size_t i, const LogEntry& e, const char* what) {
        if (faults++ < 5) {
            ADD_FAILURE() << "command " << i << " (INS " << std::hex << e.ins << std::dec << ") of process "
                          << e.process << " thread " << e.thread << " call " << e.call << " " << what;
        }
    };
    for (size_t i = 0; i < log.size(); ++i) {
        const LogEntry& e = log[i];
        const bool sameCall = i > 0 && log[i - 1].process == e.process && log[i - 1].thread == e.thread &&
                              log[i - 1].call == e.call;
        if (UsesChallenge(e.ins) && !(sameCall && log[i - 1].ins == 0x50)) {
            fault(i, e, "does not follow its own call's challenge");
        }
        if (sameCall) continue;
        if (i > 0) lastClosed[{log[i - 1].process, log[i - 1].thread}] = log[i - 1].call;
        auto closed = lastClosed.find({e.process, e.thread});
        if (closed != lastClosed.end() && e.call <= closed->second) fault(i, e, "comes after other calls' commands");
    }
    return faults;
}

TEST_F(LoadTest, TwoProcessesOfEightThreadsMixCallsOnOneToken) {
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::ftruncate(fd_, 0), 0);   // only the load from here on
    const int calls = CallsPerThread();
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const auto started = Clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reports[0]);
        g_process = 1;
        const std::array<ThreadReport, kThreads> mine = RunProcess(o_, calls);
        const bool sent = ::write(reports[1], mine.data(), sizeof mine) == static_cast<ssize_t>(sizeof mine);
        ::_exit(sent ? 0 : 1);
    }
    ::close(reports[1]);
    std::array<ThreadReport, kThreads> all[2];
    all[0] = RunProcess(o_, calls);
    size_t have = 0;
    char* into = reinterpret_cast<char*>(all[1].data());
    for (ssize_t n; have < sizeof all[1] && (n = ::read(reports[0], into + have, sizeof all[1] - have)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(reports[0]);
    int status = 0;
    ASSERT_TRUE(WaitForChild(child, &status)) << "the child process did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_EQ(have, sizeof all[1]) << "the child's report did not come whole";
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    uint64_t totalCalls = 0;
    uint32_t wrongAttempts = 0;
    uint32_t retriesAnswered[16] = {};
    int64_t longestWaitUs = 0, longestCallUs = 0;
    for (int p = 0; p < 2; ++p) {
        for (const ThreadReport& r : all[p]) {
            EXPECT_EQ(r.unexpected, 0u) << r.firstFault;
            EXPECT_EQ(r.corruptReads, 0u);
            EXPECT_GE(r.calls, static_cast<uint32_t>(calls));
            totalCalls += r.calls;
            wrongAttempts += r.wrongAttempts;
            for (int k = 0; k < 16; ++k) retriesAnswered[k] += r.retriesAnswered[k];
            longestWaitUs = std::max(longestWaitUs, r.longestWaitUs);
            longestCallUs = std::max(longestCallUs, r.longestCallUs);
        }
    }

    const std::vector<LogEntry> log = ReadLog(logPath_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(InterleavedCommands(log), 0u);

    // Replay of the PIN counters: a right PIN restores the retries, a wrong one takes one off and
    // answers what is left. Every wrong attempt the callers made is in the log exactly once.
    std::map<std::pair<unsigned, unsigned>, unsigned> left;   // (application, PIN type) -> retries
    std::map<unsigned, unsigned> wrongOf;                      // application -> wrong attempts
    uint32_t logged[16] = {};
    for (const LogEntry& e : log) {
        if (e.ins != 0x18) continue;
        unsigned& retries = left.emplace(std::make_pair(e.app, e.p2), kRetries).first->second;
        if (e.sw == 0x9000) {
            retries = kRetries;
        } else if ((e.sw & 0xFFF0) == 0x63C0) {
            EXPECT_GT(retries, 0u);
            --retries;
            EXPECT_EQ(e.sw & 0x0F, retries) << "a wrong attempt answered another count than the replay";
            ++logged[e.sw & 0x0F];
            ++wrongOf[e.app];
        } else {
            ADD_FAILURE() << "PIN verification answered " << std::hex << e.sw;
        }
    }
    for (int k = 0; k < 16; ++k) EXPECT_EQ(logged[k], retriesAnswered[k]) << "retries left " << k;
    EXPECT_EQ(wrongOf.size(), 1u) << "wrong attempts reached only the counted application";
    EXPECT_EQ(wrongOf.empty() ? 0u : wrongOf.begin()->second, wrongAttempts);

    // The counter on the token (reloaded from the file both processes saved to) is the replay's.
    ULONG maxRetries = 0, remaining = 0;
    BOOL isDefault = 0;
    ASSERT_EQ(SKF_GetPINInfo(o_.counted, USER_TYPE, &maxRetries, &remaining, &isDefault), SAR_OK);
    ASSERT_FALSE(wrongOf.empty());
    unsigned replayed = kRetries;
    for (const auto& entry : left) {
        if (entry.first.first == wrongOf.begin()->first) replayed = entry.second;
    }
    EXPECT_EQ(maxRetries, kRetries);
    EXPECT_EQ(remaining, replayed);
    for (int i = 0; i < kFiles; ++i) {
        std::string name = FileName(i);
        Bytes data(kFileSize);
        ULONG length = kFileSize;
        ASSERT_EQ(SKF_ReadFile(o_.app, &name[0], 0, kFileSize, data.data(), &length), SAR_OK);
        EXPECT_TRUE(OneWriter(data)) << name;
    }

    std::printf("load: %llu calls (%zu commands) by %d threads in 2 processes in %.2f s; %u wrong PIN "
                "attempts; longest wait for the token %.1f ms, longest call %.1f ms\n",
                static_cast<unsigned long long>(totalCalls), log.size(), kThreads, seconds, wrongAttempts,
                longestWaitUs / 1000.0, longestCallUs / 1000.0);
    RecordProperty("longest_wait_us", std::to_string(longestWaitUs));
    RecordProperty("longest_call_us", std::to_string(longestCallUs));
}

}  // namespace
