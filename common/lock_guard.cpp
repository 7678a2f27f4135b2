/*
 * Serialises work through named locks held for the lifetime of a guard. A guard takes the lock
 * from its cache, opens it by name on first use, acquires it, and releases it on destruction. The
 * two caches are function-local statics, so guards on the same cache share one handle within the
 * process.
 */
#include "common/lock_guard.h"

#include <cstring>
#include <string>

#include "common/trace.h"
#include "platform/named_lock.h"

const char kTokenAccessMutexName[] = "_TAVR_TOKEN_ACCESS_MUTEX_";
const char kPipeAccessMutexName[] = "_TAVR_PIPE_ACCESS_MUTEX_";

MutexCache& TokenAccessMutexCache() {
    static MutexCache cache(kTokenAccessMutexName);
    return cache;
}

MutexCache& PipeAccessMutexCache() {
    static MutexCache cache(kPipeAccessMutexName);
    return cache;
}

ByteArray MakeMutexName(const ByteArray& name) {
    ByteArray kernelName = ByteArray("KZ_MUTEX_") + name;
    kernelName.Replace(ByteArray("\\"), ByteArray("/"));
    return kernelName;
}

int OpenOrCreateNamedMutex(MutexCache* cache, const ByteArray& name) {
    if (cache == nullptr) return 0;
    // A cache only ever holds its own mutex.
    if (!(cache->Name() == name)) return 0;
    ByteArray kernelName = MakeMutexName(name);
    std::string text(reinterpret_cast<const char*>(kernelName.Data()), kernelName.Length());
    NamedLock* lock = NamedLock::Get(text);
    // The handle is cached before Open is tried, so a failed Open gives 0 but still leaves the
    // guard a lock to acquire.
    cache->SetHandle(lock);
    return lock->Open() ? 1 : 0;
}

int OpenOrCreateNamedMutex(MutexCache& cache) {
    return OpenOrCreateNamedMutex(&cache, ByteArray(cache.Name()));
}

LockGuard::LockGuard() : LockGuard(TokenAccessMutexCache()) {}

LockGuard::LockGuard(MutexCache* cache)
    : LockGuard(cache != nullptr ? *cache : TokenAccessMutexCache()) {}

LockGuard::LockGuard(MutexCache& cache) {
    if (cache.Handle() == nullptr) OpenOrCreateNamedMutex(cache);
    held_ = cache.Handle();
    // Covers an open that left the cache empty. Both cache names are free of backslashes, so this
    // text equals the one MakeMutexName builds and names the same lock.
    if (held_ == nullptr) held_ = NamedLock::Get(std::string("KZ_MUTEX_") + cache.Name());
    held_->Acquire();
    ReportFallback(*held_);
}

// The shared lock file was unusable: say once which lock serialises us instead.
void LockGuard::ReportFallback(NamedLock& lock) {
    if (!lock.TakeFallbackNotice()) return;
    const std::string active = lock.ActiveFilePath();
    if (lock.CurrentScope() == NamedLock::Scope::PerUser) {
        TraceNotice("lock: shared lock file unusable, using the per-user lock file", active.c_str());
    } else {
        TraceNotice("lock: no lock file usable, only this process is serialised", lock.FilePath().c_str());
    }
}

LockGuard::~LockGuard() {
    if (held_ != nullptr) held_->Release();
    held_ = nullptr;
}
