#pragma once
// Machine-wide named lock, the stand-in for a named mutex.
//
// - Shared by every process of the machine and usable by every local user: a lock file under
//   NamedLockDirectory() (mode 0666, opened without following links) locked with flock(2).
// - Also serialises the threads of one process, and is recursive for the owning thread: each
//   Acquire by the owner must be matched by one Release.
// - The kernel drops the file lock when its holder dies, so a killed holder blocks nobody.
// - Acquire waits without a time-out.
// - When the lock file cannot be opened, the lock still excludes the threads of this process and
//   opening the file is tried again at the next first-level Acquire.
// There is one NamedLock object per name and process; it lives until the process ends.
#include <cstdint>
#include <string>

class NamedLock {
public:
    // The process-wide lock of that name (created on first use; never null, never freed).
    static NamedLock* Get(const std::string& name);

    // Tries to open the lock file when it is not open yet; true when it is open.
    bool Open();
    void Acquire();
    // Undoes one Acquire of the calling thread; false (nothing done) when it does not own the lock.
    bool Release();

    const std::string& Name() const;
    bool HoldsFileLock() const;          // the current holding also excludes other processes
    uint32_t WaitingThreads() const;     // threads of this process blocked in Acquire (diagnostics)
    std::string FilePath() const;        // path of the lock file for this name

    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Used only by the fork handlers of the implementation.
    void LockStateForFork();
    void UnlockStateAfterFork(bool inChild);

    struct State;

private:
    explicit NamedLock(const std::string& name);
    ~NamedLock() = delete;
    State* state_;
};

// Directory of the lock files: built in ("/tmp" unless the build defines SKF_NAMED_LOCK_DIR).
std::string NamedLockDirectory();
// Test seam: lock files opened from now on live in `directory` (an empty text restores the
// built-in directory). Locks whose file is already open keep it.
void SetNamedLockDirectory(const std::string& directory);
