#include "platform/named_lock.h"

#include "platform/fork_guard.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifndef SKF_NAMED_LOCK_DIR
#define SKF_NAMED_LOCK_DIR "/tmp"
#endif

struct NamedLock::State {
    std::string name;
    std::mutex mutex;                  // guards every field below
    std::condition_variable released;  // signalled when count drops to 0
    std::thread::id owner;
    uint32_t count = 0;                // recursion depth of the owner
    uint32_t waiting = 0;
    // The threads of this process take the lock in the order they asked for it: each draws a
    // ticket and waits until its number is served, so a thread that releases and asks again
    // queues behind those already waiting.
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
    int fd = -1;                       // lock file, -1 while not open
    bool fileLocked = false;
    NamedLock::Scope scope = NamedLock::Scope::ProcessOnly;  // what the open file (if any) covers
    std::string activePath;            // the lock file in use, empty while none
    bool fallbackSeen = false;         // the shared file was found unusable at least once
    bool fallbackReported = false;
};

namespace {

std::mutex g_directoryMutex;   // a leaf: taken while a lock's state is held, never the other way
[[maybe_unused]] const bool g_directoryMutexAtFork = (AddForkLeafMutex(g_directoryMutex), true);
std::string* g_directory = nullptr;   // null: the built-in directory
std::string* g_runtimeDirectory = nullptr;  // null: XDG_RUNTIME_DIR

// Created once and never destroyed: the locks live for the whole process.
std::mutex& RegistryMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<std::string, NamedLock*>& Registry() {
    static auto* r = new std::map<std::string, NamedLock*>;
    return *r;
}

// Fork handlers (fork_guard.h): the child is another process, so it must not share our open lock
// files (a flock belongs to the open file) nor believe it owns what a thread of the parent owned.
void PrepareFork() {
    RegistryMutex().lock();
    for (auto& entry : Registry()) entry.second->LockStateForFork();
}
void ParentAfterFork() {
    for (auto& entry : Registry()) entry.second->UnlockStateAfterFork(false);
    RegistryMutex().unlock();
}
void ChildAfterFork() {
    for (auto& entry : Registry()) entry.second->UnlockStateAfterFork(true);
    RegistryMutex().unlock();
}

// Lock names become file names: bytes outside [A-Za-z0-9_-] are written as %XX.
std::string EncodeName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

int OpenLockFile(const std::string& path) {
    const int common = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | common, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666);   // the umask must not keep other users out
    } else if (errno == EEXIST) {
        // Opened without O_CREAT: a file of another user in a sticky directory can still be used.
        fd = ::open(path.c_str(), O_RDWR | common);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | common);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The per-user fallback: a lock file in the user's runtime directory, which must be a real
// directory owned by this user and closed to everybody else (mode 0700), so nobody else can put
// anything in place there. The file itself is private (0600), a regular file of this user.
int OpenPerUserLockFile(const std::string& directory, const std::string& fileName) {
    if (directory.empty() || directory[0] != '/') return -1;
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat ds;
    if (::fstat(dir, &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_uid != ::geteuid() || (ds.st_mode & 0777) != 0700) {
        ::close(dir);
        return -1;
    }
    const int fd = ::openat(dir, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    ::close(dir);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string NamedLockRuntimeDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_directoryMutex);
        if (g_runtimeDirectory != nullptr) return *g_runtimeDirectory;
    }
    const char* value = ::secure_getenv("XDG_RUNTIME_DIR");
    return value != nullptr ? std::string(value) : std::string();
}

void SetNamedLockRuntimeDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    delete g_runtimeDirectory;
    g_runtimeDirectory = new std::string(directory);
}

void ResetNamedLockRuntimeDirectory() {
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    delete g_runtimeDirectory;
    g_runtimeDirectory = nullptr;
}

std::string NamedLockDirectory() {
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    return g_directory != nullptr ? *g_directory : std::string(SKF_NAMED_LOCK_DIR);
}

void SetNamedLockDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    delete g_directory;
    g_directory = directory.empty() ? nullptr : new std::string(directory);
}

NamedLock* NamedLock::Get(const std::string& name) {
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { AddForkHandlers(PrepareFork, ParentAfterFork, ChildAfterFork); });
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& registry = Registry();
    auto it = registry.find(name);
    if (it != registry.end()) return it->second;
    NamedLock* created = new NamedLock(name);
    registry.emplace(name, created);
    return created;
}

NamedLock::NamedLock(const std::string& name) : state_(new State) { state_->name = name; }

const std::string& NamedLock::Name() const { return state_->name; }

std::string NamedLock::FilePath() const {
    return NamedLockDirectory() + "/" + EncodeName(state_->name) + ".lock";
}

// Called with the state mutex held while no file is open: the shared file when it can be used,
// else the per-user file. Neither leaves the lock to this process alone (retried later).
void NamedLock::OpenFileLocked() {
    State& s = *state_;
    const std::string shared = FilePath();
    s.fd = OpenLockFile(shared);
    if (s.fd >= 0) {
        s.scope = Scope::Shared;
        s.activePath = shared;
        return;
    }
    s.fallbackSeen = true;
    const std::string runtime = NamedLockRuntimeDirectory();
    const std::string fileName = "skf-" + EncodeName(s.name) + ".lock";
    s.fd = OpenPerUserLockFile(runtime, fileName);
    if (s.fd >= 0) {
        s.scope = Scope::PerUser;
        s.activePath = runtime + "/" + fileName;
    } else {
        s.scope = Scope::ProcessOnly;
        s.activePath.clear();
    }
}

bool NamedLock::Open() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->fd < 0) OpenFileLocked();
    return state_->fd >= 0;
}

NamedLock::Scope NamedLock::CurrentScope() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->scope;
}

std::string NamedLock::ActiveFilePath() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->activePath;
}

bool NamedLock::TakeFallbackNotice() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->fallbackSeen || state_->fallbackReported) return false;
    state_->fallbackReported = true;
    return true;
}

void NamedLock::Acquire() {
    State& s = *state_;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.count > 0 && s.owner == me) {
        ++s.count;
        return;
    }
    const uint64_t ticket = s.nextTicket++;
    ++s.waiting;
    s.released.wait(lock, [&s, ticket] { return s.count == 0 && s.serving == ticket; });
    --s.waiting;
    s.owner = me;
    s.count = 1;
    // First-level acquisition: (re)try the file, then wait for the other processes. The other
    // threads of this process wait on `released` meanwhile.
    if (s.fd < 0) OpenFileLocked();
    const int fd = s.fd;
    lock.unlock();
    bool locked = false;
    if (fd >= 0) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        locked = rc == 0;
    }
    lock.lock();
    s.fileLocked = locked;
}

bool NamedLock::Release() {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.count == 0 || s.owner != std::this_thread::get_id()) return false;
    if (--s.count > 0) return true;
    if (s.fileLocked && s.fd >= 0) ::flock(s.fd, LOCK_UN);
    s.fileLocked = false;
    s.owner = std::thread::id();
    ++s.serving;
    s.released.notify_all();   // every waiter checks whether its ticket is the one served now
    return true;
}

bool NamedLock::HoldsFileLock() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->fileLocked;
}

uint32_t NamedLock::WaitingThreads() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waiting;
}

void NamedLock::LockStateForFork() { state_->mutex.lock(); }

void NamedLock::UnlockStateAfterFork(bool inChild) {
    State& s = *state_;
    if (inChild) {
        if (s.fd >= 0) ::close(s.fd);   // the parent's flock stays with the parent
        s.fd = -1;
        s.scope = Scope::ProcessOnly;
        s.activePath.clear();
        s.fileLocked = false;
        s.owner = std::thread::id();
        s.count = 0;
        s.waiting = 0;
        s.nextTicket = 0;
        s.serving = 0;
        new (&s.released) std::condition_variable();   // no thread of the parent waits here
    }
    s.mutex.unlock();
}
