/*
 * Exercises scoped named locks against real lock files and checks what the locks report about
 * themselves. A global test environment creates a temporary directory before the tests and makes
 * it the lock directory; guards then open a lock through a mutex cache, and the tests read the
 * NamedLock behind that cache. The token and pipe caches are shared by the whole process, so a
 * handle opened in one test is still there in the next. The fallback test works in a second
 * directory and listens to trace notices instead.
 */
#include "common/lock_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "common/trace.h"
#include "platform/named_lock.h"

namespace {

// Lock files of these tests live in a fresh temporary directory.
class LockDirectoryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/skf-lockguard-XXXXXX";
        const char* dir = mkdtemp(pattern);
        // A failed assertion returns from SetUp with dir_ still empty, which is what TearDown
        // tests before it removes anything.
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        SetNamedLockDirectory(dir_);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        // rmdir removes only an empty directory, so the lock files go first. A file that was never
        // created just makes unlink fail, and that result is ignored.
        for (const char* cache : {kTokenAccessMutexName, kPipeAccessMutexName}) {
            std::string file = dir_ + "/KZ_MUTEX_" + cache + ".lock";
            unlink(file.c_str());
        }
        rmdir(dir_.c_str());
        SetNamedLockDirectory("");
    }

private:
    std::string dir_;
};

// Registration has to happen before the tests are run, hence the initializer at namespace scope.
// googletest takes ownership of the object, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LockDirectoryEnvironment);

std::string Text(const ByteArray& a) { return std::string(reinterpret_cast<const char*>(a.Data()), a.Length()); }

}  // namespace

TEST(MutexNames, PrefixAndSlashes) {
    // The argument is three characters, a, backslash and b; the backslash comes out as a forward
    // slash behind the prefix.
    EXPECT_EQ(Text(MakeMutexName(ByteArray("a\\b"))), "KZ_MUTEX_a/b");
    EXPECT_EQ(Text(MakeMutexName(ByteArray(kTokenAccessMutexName))),
              "KZ_MUTEX__TAVR_TOKEN_ACCESS_MUTEX_");
    EXPECT_EQ(Text(MakeMutexName(ByteArray())), "KZ_MUTEX_");
}

TEST(LockGuard, EachCacheOpensOnlyItsOwnMutex) {
    // Refused: a name other than the cache's own.
    EXPECT_EQ(OpenOrCreateNamedMutex(&PipeAccessMutexCache(), ByteArray(kTokenAccessMutexName)), 0);
    EXPECT_EQ(OpenOrCreateNamedMutex(nullptr, ByteArray(kTokenAccessMutexName)), 0);
    {
        LockGuard pipe(PipeAccessMutexCache());
        ASSERT_NE(PipeAccessMutexCache().Handle(), nullptr);
        EXPECT_EQ(PipeAccessMutexCache().Handle()->Name(), "KZ_MUTEX__TAVR_PIPE_ACCESS_MUTEX_");
        EXPECT_TRUE(PipeAccessMutexCache().Handle()->HoldsFileLock());
    }
    {
        LockGuard token;
        ASSERT_NE(TokenAccessMutexCache().Handle(), nullptr);
        EXPECT_EQ(TokenAccessMutexCache().Handle()->Name(), "KZ_MUTEX__TAVR_TOKEN_ACCESS_MUTEX_");
        EXPECT_TRUE(TokenAccessMutexCache().Handle()->HoldsFileLock());
        // Token first, pipe second, as the pipe path nests them.
        LockGuard pipe(&PipeAccessMutexCache());
        EXPECT_TRUE(PipeAccessMutexCache().Handle()->HoldsFileLock());
    }
    // Both guards have ended here, the pipe guard first because it was declared last. The handles
    // outlive the guards, so they can still be asked whether the file lock is held.
    EXPECT_FALSE(TokenAccessMutexCache().Handle()->HoldsFileLock());
    EXPECT_FALSE(PipeAccessMutexCache().Handle()->HoldsFileLock());
    NamedLock* cached = TokenAccessMutexCache().Handle();
    { LockGuard again(nullptr); }
    EXPECT_EQ(TokenAccessMutexCache().Handle(), cached);   // opened once per process
}

TEST(LockGuard, OwnerReentersAndOtherThreadsWait) {
    NamedLock* lock = nullptr;
    // Atomic because the second thread writes it while this one may be reading it.
    std::atomic<bool> otherRan{false};
    std::thread other;
    {
        LockGuard outer;
        lock = TokenAccessMutexCache().Handle();
        {
            LockGuard inner;   // the owning thread is not blocked
            other = std::thread([&otherRan] {
                LockGuard guard;
                otherRan = true;
            });
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The other thread must be seen waiting before the inner guard ends, or the later
            // check that it has not run would prove little. The 20 second limit turns a lock that
            // does not block into a failed test instead of a hang.
            while (lock->WaitingThreads() == 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            EXPECT_EQ(lock->WaitingThreads(), 1u);
        }
        EXPECT_FALSE(otherRan);       // one release of two: still held
        EXPECT_TRUE(lock->HoldsFileLock());
    }
    // Joining has to wait until the outer guard is gone: inside the block the other thread would
    // wait for the lock while this one waited for the thread.
    other.join();
    EXPECT_TRUE(otherRan);
}

namespace {
std::vector<std::string> g_notices;
void RecordNotice(const char* what, const char* detail) { g_notices.push_back(std::string(what) + " " + detail); }
}  // namespace

// The fallback of a lock never goes quietly: one trace notice per process, naming the file used.
TEST(LockGuard, FallbackIsReportedOnceThroughTheTrace) {
    char pattern[] = "/tmp/skf-lockrun-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    const std::string runtime = made;
    SetNamedLockRuntimeDirectory(runtime);
    static MutexCache cache("_TEST_FALLBACK_MUTEX_");
    // Fetching the lock by its full name gives its file path before a guard has opened it, so the
    // path can be occupied first.
    NamedLock* lock = NamedLock::Get(Text(MakeMutexName(ByteArray(cache.Name()))));
    // The dangling link sits where the lock file belongs, which pushes the first guard to the
    // fallback file.
    ASSERT_EQ(symlink("/nonexistent", lock->FilePath().c_str()), 0);
    SetTraceNoticeObserver(RecordNotice);
    { LockGuard first(cache); }
    { LockGuard second(cache); }
    // Observer and runtime directory are reset before the next ASSERT, which would return early
    // and leave them set for later tests.
    SetTraceNoticeObserver(nullptr);
    ResetNamedLockRuntimeDirectory();
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_NE(g_notices[0].find(runtime + "/"), std::string::npos) << g_notices[0];
    unlink(lock->FilePath().c_str());
    unlink(lock->ActiveFilePath().c_str());
    rmdir(runtime.c_str());
}
