#include "platform/named_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

// Is some process's flock on `inode` listed in /proc/locks? `blocked` selects waiters ("->").
bool ProcLocksShows(pid_t pid, ino_t inode, bool blocked) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inodeSuffix = ":" + std::to_string(inode);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind;
        fields >> id >> kind;
        bool isWaiter = kind == "->";
        if (isWaiter) fields >> kind;
        std::string advisory, mode, owner, device;
        fields >> advisory >> mode >> owner >> device;
        if (kind != "FLOCK" || isWaiter != blocked) continue;
        if (owner != std::to_string(pid)) continue;
        if (device.size() >= inodeSuffix.size() &&
            device.compare(device.size() - inodeSuffix.size(), inodeSuffix.size(), inodeSuffix) == 0) {
            return true;
        }
    }
    return false;
}

ino_t InodeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

void AppendMark(const std::string& path, char mark) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, &mark, 1);
        (void)ignored;
        close(fd);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NamedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/skf-namedlock-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        SetNamedLockDirectory(dir_);
        SetNamedLockRuntimeDirectory("");   // no per-user fallback unless a test gives one
        // Each test run uses names of its own: locks and their open files live for the whole
        // process.
        static int run = 0;
        name_ = std::string("test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                "_" + std::to_string(++run);
    }
    void TearDown() override {
        SetNamedLockDirectory("");
        ResetNamedLockRuntimeDirectory();
        std::string command = "rm -rf '" + dir_ + "'";
        int ignored = std::system(command.c_str());
        (void)ignored;
    }

    // Runs `body` in a child process that ends itself (alarm) if it hangs; returns its pid.
    template <typename Body>
    pid_t Spawn(Body body) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(30);
            body();
            _exit(0);
        }
        return pid;
    }

    static int WaitExit(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string dir_;
    std::string name_;
};

}  // namespace

TEST_F(NamedLockTest, SecondProcessWaitsForTheHolder) {
    NamedLock* lock = NamedLock::Get(name_);
    lock->Acquire();
    ASSERT_TRUE(lock->HoldsFileLock());
    const std::string order = dir_ + "/order";
    int acquired[2];
    ASSERT_EQ(pipe(acquired), 0);

    pid_t child = Spawn([&] {
        close(acquired[0]);
        NamedLock* mine = NamedLock::Get(name_);   // the child opens its own lock file
        mine->Acquire();
        AppendMark(order, 'C');
        char c = 'A';
        ssize_t ignored = write(acquired[1], &c, 1);
        (void)ignored;
        mine->Release();
    });
    ASSERT_GT(child, 0);
    close(acquired[1]);
    fcntl(acquired[0], F_SETFL, O_NONBLOCK);

    // Wait until the kernel lists the child as blocked on our lock file; it must not get through.
    const ino_t inode = InodeOf(lock->FilePath());
    bool blocked = false;
    for (auto until = Clock::now() + kDeadline; Clock::now() < until;) {
        char c;
        ASSERT_NE(read(acquired[0], &c, 1), 1) << "the child took the lock while it was held";
        if (ProcLocksShows(child, inode, true)) {
            blocked = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(blocked);
    AppendMark(order, 'P');
    EXPECT_TRUE(lock->Release());
    EXPECT_EQ(WaitExit(child), 0);
    EXPECT_EQ(ReadFile(order), "PC");
    close(acquired[0]);
}

TEST_F(NamedLockTest, KilledHolderDoesNotBlockTheNext) {
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t holder = Spawn([&] {
        NamedLock::Get(name_)->Acquire();
        char c = 'L';
        ssize_t ignored = write(held[1], &c, 1);
        (void)ignored;
        for (;;) pause();
    });
    ASSERT_GT(holder, 0);
    close(held[1]);
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    close(held[0]);
    NamedLock* lock = NamedLock::Get(name_);
    EXPECT_TRUE(ProcLocksShows(holder, InodeOf(lock->FilePath()), false));

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    EXPECT_EQ(WaitExit(holder), 128 + SIGKILL);

    pid_t next = Spawn([&] {
        NamedLock* mine = NamedLock::Get(name_);
        mine->Acquire();
        if (!mine->HoldsFileLock()) _exit(2);
        mine->Release();
    });
    EXPECT_EQ(WaitExit(next), 0);
    lock->Acquire();
    EXPECT_TRUE(lock->HoldsFileLock());
    lock->Release();
}

TEST_F(NamedLockTest, ThreadsOfOneProcessExcludeEachOther) {
    NamedLock* lock = NamedLock::Get(name_);
    std::string order;
    lock->Acquire();
    std::thread other([&] {
        lock->Acquire();
        order += 'T';
        lock->Release();
    });
    bool waiting = false;
    for (auto until = Clock::now() + kDeadline; Clock::now() < until;) {
        if (lock->WaitingThreads() == 1) {
            waiting = true;
            break;
        }
        std::this_thread::yield();
    }
    EXPECT_TRUE(waiting);
    order += 'M';
    lock->Release();
    other.join();
    EXPECT_EQ(order, "MT");
}

TEST_F(NamedLockTest, OwnerReentersAndOnlyTheOwnerReleases) {
    NamedLock* lock = NamedLock::Get(name_);
    lock->Acquire();
    lock->Acquire();
    bool released = true;
    std::thread stranger([&] { released = lock->Release(); });
    stranger.join();
    EXPECT_FALSE(released);
    EXPECT_TRUE(lock->Release());
    EXPECT_TRUE(lock->HoldsFileLock());   // one acquisition still open
    EXPECT_TRUE(lock->Release());
    EXPECT_FALSE(lock->HoldsFileLock());
    EXPECT_FALSE(lock->Release());
    EXPECT_EQ(NamedLock::Get(name_), lock);
}

TEST_F(NamedLockTest, UnopenableFileFallsBackAndIsRetried) {
    SetNamedLockDirectory(dir_ + "/missing");
    NamedLock* lock = NamedLock::Get(name_);
    EXPECT_FALSE(lock->Open());
    lock->Acquire();
    EXPECT_FALSE(lock->HoldsFileLock());   // still excludes this process's threads
    lock->Release();
    ASSERT_EQ(mkdir((dir_ + "/missing").c_str(), 0700), 0);
    lock->Acquire();
    EXPECT_TRUE(lock->HoldsFileLock());
    lock->Release();
    unlink(lock->FilePath().c_str());
}

TEST_F(NamedLockTest, LockFileIsOpenToAllUsersAndNeverALink) {
    mode_t old = umask(077);
    NamedLock* lock = NamedLock::Get(name_);
    EXPECT_TRUE(lock->Open());
    umask(old);
    struct stat st;
    ASSERT_EQ(lstat(lock->FilePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    const std::string linked = name_ + "_link";
    const std::string target = dir_ + "/target";
    NamedLock* viaLink = NamedLock::Get(linked);
    ASSERT_EQ(symlink(target.c_str(), viaLink->FilePath().c_str()), 0);
    EXPECT_FALSE(viaLink->Open());
    EXPECT_NE(access(target.c_str(), F_OK), 0);   // the link was not followed

    NamedLock* slashed = NamedLock::Get(name_ + "/../x");
    EXPECT_EQ(slashed->FilePath().rfind(dir_ + "/", 0), 0u);
    EXPECT_EQ(slashed->FilePath().find('/', dir_.size() + 1), std::string::npos);
    EXPECT_TRUE(slashed->Open());
}

// Another local user may have put something in place of the shared lock file before us: a link,
// a FIFO, a file we cannot open. The lock then moves to a file in our own runtime directory, and
// two of our processes still never interleave their work.
TEST_F(NamedLockTest, ForeignFileInPlaceFallsBackToThePerUserFileAndStillSerialises) {
    const std::string runtime = dir_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    SetNamedLockRuntimeDirectory(runtime);
    struct Case {
        const char* what;
        std::function<int(const std::string&)> place;
        bool fallsBack;
    } cases[] = {
        {"link", [&](const std::string& path) { return symlink((dir_ + "/elsewhere").c_str(), path.c_str()); }, true},
        {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0666); }, true},
        {"unreadable file",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0000);
             if (fd < 0) return -1;
             close(fd);
             return chmod(path.c_str(), 0000);
         },
         geteuid() != 0},   // root opens it all the same: then the shared file simply works
    };
    for (const Case& c : cases) {
        const std::string name = name_ + "_" + std::to_string(&c - cases);
        NamedLock* lock = NamedLock::Get(name);
        ASSERT_EQ(c.place(lock->FilePath()), 0) << c.what;
        EXPECT_TRUE(lock->Open()) << c.what;
        if (c.fallsBack) {
            EXPECT_EQ(lock->CurrentScope(), NamedLock::Scope::PerUser) << c.what;
            EXPECT_EQ(lock->ActiveFilePath().rfind(runtime + "/", 0), 0u) << c.what;
            struct stat st;
            ASSERT_EQ(lstat(lock->ActiveFilePath().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_TRUE(lock->TakeFallbackNotice()) << c.what;
            EXPECT_FALSE(lock->TakeFallbackNotice()) << "noticed once only";
        }
        EXPECT_NE(access((dir_ + "/elsewhere").c_str(), F_OK), 0) << "the link was followed";

        const std::string order = dir_ + "/order_" + std::to_string(&c - cases);
        auto worker = [&](char mark) {
            return Spawn([&, mark] {
                NamedLock* mine = NamedLock::Get(name);   // the child opens its own file
                for (int round = 0; round < 30; ++round) {
                    mine->Acquire();
                    if (!mine->HoldsFileLock()) _exit(2);
                    AppendMark(order, mark);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    AppendMark(order, mark);
                    mine->Release();
                }
            });
        };
        const pid_t first = worker('A');
        const pid_t second = worker('B');
        EXPECT_EQ(WaitExit(first), 0) << c.what;
        EXPECT_EQ(WaitExit(second), 0) << c.what;
        const std::string marks = ReadFile(order);
        ASSERT_EQ(marks.size(), 120u) << c.what;
        for (size_t i = 0; i < marks.size(); i += 2) {
            ASSERT_EQ(marks[i], marks[i + 1]) << c.what << ": interleaved at " << i << " in " << marks;
        }
    }
}

// The runtime directory must be ours and closed to others; otherwise only this process is covered.
TEST_F(NamedLockTest, RuntimeDirectoryOpenToOthersIsNotUsed) {
    const std::string runtime = dir_ + "/open-run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
    SetNamedLockRuntimeDirectory(runtime);
    NamedLock* lock = NamedLock::Get(name_);
    ASSERT_EQ(mkfifo(lock->FilePath().c_str(), 0666), 0);
    EXPECT_FALSE(lock->Open());
    EXPECT_EQ(lock->CurrentScope(), NamedLock::Scope::ProcessOnly);
    EXPECT_TRUE(lock->TakeFallbackNotice());
    lock->Acquire();
    EXPECT_FALSE(lock->HoldsFileLock());
    lock->Release();
}

// Threads that queue for a held lock get it in the order they asked, and the holder that asks
// again right after its release goes behind them instead of taking it straight back.
TEST_F(NamedLockTest, ThreadsGetTheLockInTheOrderTheyAsked) {
    NamedLock* lock = NamedLock::Get(name_);
    constexpr int kWaiters = 6;
    std::mutex orderMutex;
    std::string order;
    auto note = [&](char mark) {
        std::lock_guard<std::mutex> hold(orderMutex);
        order += mark;
    };
    lock->Acquire();
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            lock->Acquire();
            note(static_cast<char>('0' + i));
            lock->Release();
        });
        // The next one starts only once this one is queued.
        bool queued = false;
        for (auto until = Clock::now() + kDeadline; Clock::now() < until;) {
            if (lock->WaitingThreads() == static_cast<uint32_t>(i + 1)) {
                queued = true;
                break;
            }
            std::this_thread::yield();
        }
        ASSERT_TRUE(queued) << "waiter " << i;
    }
    ASSERT_TRUE(lock->Release());
    lock->Acquire();   // straight back: behind every waiter
    note('M');
    EXPECT_TRUE(lock->HoldsFileLock());
    lock->Acquire();   // the owner still enters again at once
    EXPECT_TRUE(lock->Release());
    EXPECT_TRUE(lock->Release());
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(order, "012345M");
}

// A child forked while a thread of the parent waits for the lock starts with an empty queue: it
// does not wait for the turn of a thread it does not have.
TEST_F(NamedLockTest, ForkedChildDoesNotInheritTheQueue) {
    NamedLock* lock = NamedLock::Get(name_);
    lock->Acquire();
    std::thread waiter([&] {
        lock->Acquire();
        lock->Release();
    });
    for (auto until = Clock::now() + kDeadline; lock->WaitingThreads() != 1 && Clock::now() < until;) {
        std::this_thread::yield();
    }
    ASSERT_EQ(lock->WaitingThreads(), 1u);
    pid_t child = Spawn([&] {
        NamedLock* mine = NamedLock::Get(name_);
        mine->Acquire();   // waits for the parent's file lock only
        if (!mine->HoldsFileLock()) _exit(2);
        mine->Acquire();
        if (!mine->Release() || !mine->Release()) _exit(3);
    });
    ASSERT_GT(child, 0);
    ASSERT_TRUE(lock->Release());
    waiter.join();
    EXPECT_EQ(WaitExit(child), 0);
}
