#pragma once
// The link to a token's CD-ROM unit: vendor SCSI requests through a SCSI generic node.
// Plain C++ types only.
//
// The Linux implementation uses SG_IO on "/dev/sgN" nodes; it opens nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

enum class ScsiDirection { ToDevice, FromDevice };

class ScsiLink {
 public:
  virtual ~ScsiLink() = default;
  // Opens the node; a handle of 0 is never given out. False when the node cannot be opened.
  virtual bool Open(const std::string& path, uint32_t& handle) = 0;
  virtual void Close(uint32_t handle) = 0;
  // One request: the CDB (cdbLength bytes), the data direction, `length` bytes at `data` (sent,
  // or room for what the device returns) and a time-out in seconds. On success `moved` receives
  // the bytes moved (the requested length minus the residual, never more than `length`).
  virtual bool Execute(uint32_t handle, const uint8_t* cdb, size_t cdbLength, ScsiDirection direction,
                       uint8_t* data, size_t length, uint32_t timeoutSeconds, size_t& moved) = 0;
};

class LinuxScsiLink : public ScsiLink {
 public:
  bool Open(const std::string& path, uint32_t& handle) override;
  void Close(uint32_t handle) override;
  bool Execute(uint32_t handle, const uint8_t* cdb, size_t cdbLength, ScsiDirection direction,
               uint8_t* data, size_t length, uint32_t timeoutSeconds, size_t& moved) override;
};

// True for "/dev/sg" followed by decimal digits only.
bool IsScsiGenericNodePath(const std::string& path);

// The link in use: the installed one, else the Linux link.
ScsiLink& GetScsiLink();
// Installs a substitute (not owned; it must outlive its use). nullptr restores the Linux link.
void InstallScsiLink(ScsiLink* link);
