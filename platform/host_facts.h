#pragma once
// Facts about the host process that the transport's path rule and SCSI requests use.
// Plain C++ types only.
#include <cstdint>
#include <string>
#include <utility>

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  // The executable's file name without its directory ("" when it cannot be had).
  virtual std::string ExecutableName() = 0;
  // The operating system's major version (Linux: the kernel release's first number; 0 if unknown).
  virtual int OsMajorVersion() = 0;
  // The calling thread's identifier.
  virtual uint32_t CurrentThreadId() = 0;
};

// /proc/self/exe, uname, gettid.
class LinuxHostFacts : public HostFacts {
 public:
  std::string ExecutableName() override;
  int OsMajorVersion() override;
  uint32_t CurrentThreadId() override;
};

// Fixed answers for tests.
class FixedHostFacts : public HostFacts {
 public:
  FixedHostFacts(std::string executableName, int osMajorVersion, uint32_t threadId)
      : executableName_(std::move(executableName)), osMajorVersion_(osMajorVersion), threadId_(threadId) {}
  std::string ExecutableName() override { return executableName_; }
  int OsMajorVersion() override { return osMajorVersion_; }
  uint32_t CurrentThreadId() override { return threadId_; }

 private:
  std::string executableName_;
  int osMajorVersion_;
  uint32_t threadId_;
};

// The facts in use: the installed ones, else the Linux ones.
HostFacts& GetHostFacts();
// Installs a substitute (not owned; it must outlive its use). nullptr restores the Linux facts.
void InstallHostFacts(HostFacts* facts);
