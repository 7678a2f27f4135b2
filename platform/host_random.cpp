#include "platform/host_random.h"

#include "platform/fork_guard.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace {

struct InstalledSource {
  HostRandomSource source = nullptr;
  void* context = nullptr;
};

std::mutex& SourceLock() {
  static std::mutex lock;
  [[maybe_unused]] static const bool atFork = (AddForkLeafMutex(lock), true);
  return lock;
}

InstalledSource& Installed() {
  static InstalledSource installed;
  return installed;
}

InstalledSource Current() {
  std::lock_guard<std::mutex> guard(SourceLock());
  return Installed();
}

void Install(HostRandomSource source, void* context) {
  std::lock_guard<std::mutex> guard(SourceLock());
  Installed().source = source;
  Installed().context = source != nullptr ? context : nullptr;
}

}  // namespace

int HostRandomSystemFill(uint8_t* out, std::size_t length) {
  if (length == 0) return 0;
  if (out == nullptr) return -1;
  std::size_t done = 0;
  while (done < length) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at done.
    ssize_t got = getrandom(out + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) return -1;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

int HostRandomFill(uint8_t* out, std::size_t length) {
  if (length == 0) return 0;
  if (out == nullptr) return -1;
  InstalledSource current = Current();
  if (current.source == nullptr) return HostRandomSystemFill(out, length);
  return current.source(current.context, out, length) == 0 ? 0 : -1;
}

void InstallHostRandom(HostRandomSource source, void* context) { Install(source, context); }

ScopedHostRandom::ScopedHostRandom(HostRandomSource source, void* context) {
  // Saving the old pair and writing the new one is one step under the lock; calling Install here
  // would lock the non-recursive mutex twice.
  std::lock_guard<std::mutex> guard(SourceLock());
  previous_source_ = Installed().source;
  previous_context_ = Installed().context;
  Installed().source = source;
  Installed().context = source != nullptr ? context : nullptr;
}

// Nested scopes must end in reverse order, or an outdated source comes back.
ScopedHostRandom::~ScopedHostRandom() { Install(previous_source_, previous_context_); }
