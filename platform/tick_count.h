#pragma once
// A 32-bit millisecond tick count (milliseconds since an arbitrary start; it wraps after ~49 days).
//
// Tests replace the clock with InstallTickCount(); passing a null function restores the system
// clock (CLOCK_MONOTONIC). The installed clock is process-wide.
#include <cstdint>

using TickCountSource = uint32_t (*)(void* context);

// The current tick count from the installed clock.
uint32_t GetTickCount32();

// The system clock itself, regardless of what is installed.
uint32_t SystemTickCount32();

// Installs a substitute clock; a null source restores the system clock.
void InstallTickCount(TickCountSource source, void* context);

// Scope object for tests: installs a clock and restores the previous one on destruction.
class ScopedTickCount {
 public:
  ScopedTickCount(TickCountSource source, void* context);
  ~ScopedTickCount();
  ScopedTickCount(const ScopedTickCount&) = delete;
  ScopedTickCount& operator=(const ScopedTickCount&) = delete;

 private:
  TickCountSource previous_source_;
  void* previous_context_;
};
