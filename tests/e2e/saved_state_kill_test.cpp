// The saved state under kill -9: a client process changes the token in numbered steps as fast as
// it can (each save a temporary file, fsync, rename) and is killed at a random moment, again and
// again. Every next process must load the state file and find the last step the killed one saw
// answered, or the one after it (killed between the save and the print), never an older or a
// mixed state.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One client process with its output on a pipe.
class ChurnClient {
  public:
    ChurnClient(const std::string& statePath, const char* mode) {
        std::vector<std::string> env{"SKF_EMULATED_TOKEN_STATE=" + statePath};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "SKF_EMULATED_TOKEN_STATE=", 25) != 0) env.push_back(*e);
        }
        std::vector<std::string> args{SAVED_STATE_CHURN_CLIENT, mode};
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(&a[0]);
        for (std::string& e : env) envp.push_back(&e[0]);
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (dup2(out[1], 1) < 0 || null < 0 || dup2(null, 2) < 0) _exit(126);
            close(out[0]);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~ChurnClient() {
        if (pid_ > 0) Kill();
        if (out_ >= 0) close(out_);
    }
    bool Started() const { return pid_ > 0 && out_ >= 0; }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits (up to 20 s) until the process has printed its first line.
    void WaitForFirstLine() {
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (text_.find('\n') == std::string::npos && Clock::now() < limit) {
            struct pollfd ready {out_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return;
            text_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Waits for the end of the process (killed or not) and returns all it printed.
    std::string Output() {
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::string text = text_;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

  private:
    int out_ = -1;
    pid_t pid_ = -1;
    std::string text_;   // read before the end
};

// The step of the "found <k>" line (-1 when there is none), the last "done <n>" (-1 when none),
// and any other line. Each line reaches the pipe in one write, so a kill never cuts one.
struct Outcome {
    long found = -1;
    long lastDone = -1;
    std::string other;
};

Outcome Parse(const std::string& text) {
    Outcome outcome;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        if (line.compare(0, 6, "found ") == 0) {
            outcome.found = std::strtol(line.c_str() + 6, &end, 10);
            if (*end != '\0' || end == line.c_str() + 6) outcome.other += line + "\n";
        } else if (line.compare(0, 5, "done ") == 0) {
            outcome.lastDone = std::strtol(line.c_str() + 5, &end, 10);
        } else {
            outcome.other += line + "\n";
        }
    }
    return outcome;
}

TEST(SavedStateUnderKill, EveryAnsweredChangeSurvivesAndTheFileAlwaysLoads) {
    char pattern[] = "/tmp/skf-kill-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string state = dir + "/token.state";
    {
        ChurnClient setup(state, "setup");
        ASSERT_EQ(setup.Output(), "setup 0\n");
    }

    // The seed is printed so that a failing run can be repeated.
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicros(0, 20000);
    long answered = 0;   // the last step a process saw answered
    int kills = 0, interruptedSaves = 0;
    long changes = 0;
    // A loaded machine may answer no change in the usual time: it then goes on until one is
    // answered, within a hard bound.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    const auto hardDeadline = Clock::now() + std::chrono::seconds(30);
    auto goOn = [&] {
        const auto now = Clock::now();
        return now < deadline || (changes == 0 && now < hardDeadline);
    };
    for (int round = 0; round < 400 && goOn(); ++round) {
        ChurnClient client(state, "run");
        ASSERT_TRUE(client.Started());
        // Every other round the kill comes at any moment from the start, loading included; the
        // others let the process load first, so that the kill falls among its changes.
        if (round % 2 == 1) client.WaitForFirstLine();
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        client.Kill();
        ++kills;
        const Outcome outcome = Parse(client.Output());
        const std::string where = "round " + std::to_string(round) + ", seed " + std::to_string(seed);
        ASSERT_EQ(outcome.other, "") << where;
        if (outcome.found >= 0) {
            // Killed between a save and its print, the process before saw one step less.
            EXPECT_TRUE(outcome.found == answered || outcome.found == answered + 1)
                << where << ": found " << outcome.found << ", last answered " << answered;
            answered = outcome.found;
        }
        if (outcome.lastDone >= 0) {
            changes += outcome.lastDone - answered;
            answered = outcome.lastDone;
        }
        // A temporary file beside the state file is a save the kill interrupted.
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
                ++interruptedSaves;
                fs::remove(entry.path());
            }
        }
        if (HasFatalFailure() || HasFailure()) break;
    }
    ChurnClient check(state, "check");
    const Outcome last = Parse(check.Output());
    EXPECT_EQ(last.other, "");
    EXPECT_TRUE(last.found == answered || last.found == answered + 1)
        << "found " << last.found << ", last answered " << answered << ", seed " << seed;
    std::printf("kills %d, answered changes %ld, saves interrupted with a temporary file %d\n", kills, changes,
                interruptedSaves);
    EXPECT_GT(changes, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
