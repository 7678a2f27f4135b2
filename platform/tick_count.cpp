#include "platform/tick_count.h"

#include "platform/fork_guard.h"

#include <time.h>

#include <mutex>

namespace {

struct InstalledClock {
  TickCountSource source = nullptr;
  void* context = nullptr;
};

std::mutex& ClockLock() {
  static std::mutex lock;
  [[maybe_unused]] static const bool atFork = (AddForkLeafMutex(lock), true);
  return lock;
}

InstalledClock& Installed() {
  static InstalledClock installed;
  return installed;
}

void Install(TickCountSource source, void* context) {
  std::lock_guard<std::mutex> guard(ClockLock());
  Installed().source = source;
  Installed().context = source != nullptr ? context : nullptr;
}

}  // namespace

uint32_t SystemTickCount32() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // Unsigned arithmetic: the count wraps modulo 2^32 like a millisecond tick counter.
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4294967296 ms becomes 0 and 4294967301 ms becomes 5.
  return static_cast<uint32_t>(ms);
}

uint32_t GetTickCount32() {
  InstalledClock current;
  {
    std::lock_guard<std::mutex> guard(ClockLock());
    // Copying under the lock keeps function and context matched; calling after its release lets
    // the clock function use this API without deadlock.
    current = Installed();
  }
  if (current.source == nullptr) return SystemTickCount32();
  return current.source(current.context);
}

void InstallTickCount(TickCountSource source, void* context) { Install(source, context); }

ScopedTickCount::ScopedTickCount(TickCountSource source, void* context) {
  // Saving and replacing happen under one lock, so no other install can slip in between. Install
  // takes the same lock and therefore cannot be called here.
  std::lock_guard<std::mutex> guard(ClockLock());
  previous_source_ = Installed().source;
  previous_context_ = Installed().context;
  Installed().source = source;
  Installed().context = source != nullptr ? context : nullptr;
}

ScopedTickCount::~ScopedTickCount() { Install(previous_source_, previous_context_); }
