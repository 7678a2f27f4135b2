#pragma once
// Strong random bytes from the host (getrandom on Linux).
//
// Every draw returns a status: 0 when all requested bytes were written, -1 otherwise.
// A caller never goes on with bytes that were not filled.
//
// Tests replace the source with InstallHostRandom(); passing a null function restores the
// system source. The installed source is process-wide.
#include <cstddef>
#include <cstdint>

// A random source: fills length bytes at out and returns 0, or returns non-zero on failure.
using HostRandomSource = int (*)(void* context, uint8_t* out, std::size_t length);

// Fills length bytes from the installed source (the system source unless a test installed one).
// Returns 0 on success, -1 on failure (including a null out with a non-zero length).
int HostRandomFill(uint8_t* out, std::size_t length);

// The system source itself (getrandom), regardless of what is installed. 0 or -1.
int HostRandomSystemFill(uint8_t* out, std::size_t length);

// Installs a substitute source; a null source restores the system source.
void InstallHostRandom(HostRandomSource source, void* context);

// Scope object for tests: installs a source and restores the previous one on destruction.
class ScopedHostRandom {
 public:
  ScopedHostRandom(HostRandomSource source, void* context);
  ~ScopedHostRandom();
  ScopedHostRandom(const ScopedHostRandom&) = delete;
  ScopedHostRandom& operator=(const ScopedHostRandom&) = delete;

 private:
  HostRandomSource previous_source_;
  void* previous_context_;
};
