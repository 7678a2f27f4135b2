/*
 * Answers questions about the running process from Linux itself, unless a substitute has been
 * installed through an atomic pointer that GetHostFacts reads on each call.
 */
#include "platform/host_facts.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<HostFacts*> g_installedFacts{nullptr};
}  // namespace

std::string LinuxHostFacts::ExecutableName() {
  char path[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  std::string text(path, static_cast<size_t>(n));
  size_t slash = text.find_last_of('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

int LinuxHostFacts::OsMajorVersion() {
  struct utsname name {};
  if (uname(&name) != 0) return 0;
  int major = 0;
  // Release "6.8.0" gives 6, as the loop stops at the first dot.
  for (const char* p = name.release; *p >= '0' && *p <= '9'; ++p) {
    if (major > 100000) break;
    major = major * 10 + (*p - '0');
  }
  return major;
}

uint32_t LinuxHostFacts::CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

HostFacts& GetHostFacts() {
  static LinuxHostFacts linuxFacts;
  HostFacts* installed = g_installedFacts.load();
  return installed != nullptr ? *installed : linuxFacts;
}

void InstallHostFacts(HostFacts* facts) { g_installedFacts.store(facts); }
