#pragma once
// Token-access lock: one named lock shared by every process and thread on the machine serialises
// all work with the token. The pipe-access lock of the device-service path is built the same way
// under its own name and has its own cache.
#include <atomic>
#include <cstdint>

#include "common/byte_array.h"

class NamedLock;

extern const char kTokenAccessMutexName[];   // "_TAVR_TOKEN_ACCESS_MUTEX_"
extern const char kPipeAccessMutexName[];    // "_TAVR_PIPE_ACCESS_MUTEX_"

// Process-wide handle cache of one named mutex. It knows its own name, so a guard on a cache can
// only ever take that cache's mutex. Once opened the handle stays for the life of the process.
class MutexCache {
public:
    explicit MutexCache(const char* name) : name_(name) {}
    MutexCache(const MutexCache&) = delete;
    MutexCache& operator=(const MutexCache&) = delete;

    const char* Name() const { return name_; }
    NamedLock* Handle() const { return handle_.load(std::memory_order_acquire); }
    void SetHandle(NamedLock* handle) { handle_.store(handle, std::memory_order_release); }

private:
    const char* name_;
    std::atomic<NamedLock*> handle_{nullptr};
};

MutexCache& TokenAccessMutexCache();
MutexCache& PipeAccessMutexCache();

// "KZ_MUTEX_" followed by the name, every backslash replaced by a slash.
ByteArray MakeMutexName(const ByteArray& name);

// Opens (or creates) the named mutex into the cache. 1 when the cache holds a handle that also
// excludes other processes; 0 when only this process is covered (the lock file could not be
// opened; it is tried again on the next guard).
int OpenOrCreateNamedMutex(MutexCache* cache, const ByteArray& name);
// The same with the cache's own name.
int OpenOrCreateNamedMutex(MutexCache& cache);

// Holds a cache's mutex from construction to destruction. Recursive for the owning thread.
class LockGuard {
public:
    LockGuard();                              // the token-access mutex
    explicit LockGuard(MutexCache& cache);    // that cache's own mutex
    explicit LockGuard(MutexCache* cache);    // null: the token-access mutex
    virtual ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    static void ReportFallback(NamedLock& lock);
    NamedLock* held_;
};
