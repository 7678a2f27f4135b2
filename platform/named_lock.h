#pragma once
// Machine-wide named lock, the stand-in for a named mutex.
//
// - Shared by every process of the machine and usable by every local user: a lock file under
//   NamedLockDirectory() (mode 0666, opened without following links) locked with flock(2).
// - Also serialises the threads of one process, and is recursive for the owning thread: each
//   Acquire by the owner must be matched by one Release.
// - The kernel drops the file lock when its holder dies, so a killed holder blocks nobody.
// - Acquire waits without a time-out. The threads of one process get the lock in the order they
//   asked for it (first come, first served), so no thread waits behind a neighbour that keeps
//   coming back.
// - When the shared lock file cannot be used (another local user put a link, a FIFO or a file we
//   cannot open in its place), a lock file in the user's runtime directory (XDG_RUNTIME_DIR, a
//   directory of this user with mode 0700) takes its place, so every process of the user is still
//   serialised. The fallback is noted once for the trace (TakeFallbackNotice).
// - When neither file can be opened, the lock still excludes the threads of this process and
//   opening a file is tried again at the next first-level Acquire.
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

    // What the open lock file covers: every process on the machine, every process of this user,
    // or (no file open) only this process.
    enum class Scope { Shared, PerUser, ProcessOnly };
    Scope CurrentScope() const;
    std::string ActiveFilePath() const;  // the lock file in use; empty when none is open
    // True exactly once per lock, the first time it is asked after the shared file was unusable.
    bool TakeFallbackNotice();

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
    void OpenFileLocked();
    ~NamedLock() = delete;
    State* state_;
};

// Directory of the lock files: built in ("/tmp" unless the build defines SKF_NAMED_LOCK_DIR).
std::string NamedLockDirectory();
// Test seam: lock files opened from now on live in `directory` (an empty text restores the
// built-in directory). Locks whose file is already open keep it.
void SetNamedLockDirectory(const std::string& directory);
// The per-user fallback directory: XDG_RUNTIME_DIR, unless a test set another (an empty text
// then means "none"); Reset returns to XDG_RUNTIME_DIR.
std::string NamedLockRuntimeDirectory();
void SetNamedLockRuntimeDirectory(const std::string& directory);
void ResetNamedLockRuntimeDirectory();
