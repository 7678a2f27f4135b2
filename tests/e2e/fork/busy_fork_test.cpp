// Children forked from a client of libskf-emulated.so while its other threads are inside calls:
// every child's first calls must answer. Linked to the shared library like any client, so the
// emulated token here is the one the library makes at load.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "skf.h"

namespace {

constexpr int kBusyThreads = 8;
constexpr int kForks = 100;
constexpr unsigned kChildAlarmSeconds = 5;    // the child's own bound on its calls
constexpr int kParentWaitMs = 10000;          // the parent's, in case the alarm does not come

// What a child reports through its exit status.
enum ChildExit { kChildOk = 0, kEnumFailed = 10, kNoDevice, kConnectFailed, kRandomFailed, kDisconnectFailed };

bool FirstDevice(std::string& name) {
    char names[256] = {};
    ULONG size = sizeof names;
    if (SKF_EnumDev(TRUE, names, &size) != SAR_OK) return false;
    name = names;
    return true;
}

[[noreturn]] void RunChild() {
    alarm(kChildAlarmSeconds);   // a hang ends the child by SIGALRM
    std::string name;
    if (!FirstDevice(name)) _exit(kEnumFailed);
    if (name.empty()) _exit(kNoDevice);
    DEVHANDLE device = nullptr;
    if (SKF_ConnectDev(&name[0], &device) != SAR_OK) _exit(kConnectFailed);
    BYTE random[16];
    if (SKF_GenRandom(device, random, sizeof random) != SAR_OK) _exit(kRandomFailed);
    if (SKF_DisConnectDev(device) != SAR_OK) _exit(kDisconnectFailed);
    _exit(kChildOk);
}

// Waits up to kParentWaitMs for the child; a child still running then is killed. The child's
// status, or -1 for one that had to be killed.
int WaitBounded(pid_t child) {
    int status = 0;
    for (int waited = 0; waited < kParentWaitMs; ++waited) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done < 0) return -2;
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

std::string Describe(int status) {
    if (status == -1) return "hung (killed after the parent's bound)";
    if (status == -2) return "lost (waitpid failed)";
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGALRM ? std::string("hung (its alarm fired)")
                                           : "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

TEST(EmulatedLibraryForkThreaded, ChildrenForkedWhileEightThreadsCallAnswerAtOnce) {
    std::string name;
    ASSERT_TRUE(FirstDevice(name));
    ASSERT_FALSE(name.empty());
    DEVHANDLE device = nullptr;
    ASSERT_EQ(SKF_ConnectDev(&name[0], &device), SAR_OK);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> failures{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < kBusyThreads; ++t) {
        busy.emplace_back([&, t] {
            BYTE random[32];
            DEVINFO info;
            while (!stop.load()) {
                const ULONG result = t % 2 == 0 ? SKF_GenRandom(device, random, sizeof random)
                                                : SKF_GetDevInfo(device, &info);
                if (result != SAR_OK) failures.fetch_add(1);
                calls.fetch_add(1);
            }
        });
    }
    while (calls.load() < 200) std::this_thread::yield();   // every thread is at work

    std::vector<std::string> faults;
    for (int n = 0; n < kForks; ++n) {
        const uint64_t before = calls.load();
        const pid_t child = fork();
        if (child == 0) RunChild();
        if (child < 0) {
            faults.push_back("fork " + std::to_string(n) + ": fork failed");
            break;
        }
        const int status = WaitBounded(child);
        if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != kChildOk) {
            faults.push_back("child " + std::to_string(n) + ": " + Describe(status));
            break;   // one is enough to tell; each hang costs the child's whole bound
        }
        // The parent's threads go on between the forks, so each fork meets them mid-call.
        while (calls.load() < before + 16) std::this_thread::yield();
    }

    stop.store(true);
    for (std::thread& thread : busy) thread.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

}  // namespace
