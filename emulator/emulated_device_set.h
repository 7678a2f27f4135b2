#pragma once
// Several emulated tokens at once, each with its own device path and USB identifier, seen through
// the two platform seams the transport uses: the device tree (enumeration) and the SCSI link
// (requests routed by handle to the token whose path was opened). Tokens can be taken out and put
// back in; a handle opened before a removal stays dead.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/emulated_token.h"
#include "platform/device_tree.h"
#include "platform/scsi_link.h"

class EmulatedDeviceSet : public DeviceTree, public ScsiLink {
 public:
  EmulatedDeviceSet();
  ~EmulatedDeviceSet() override;
  EmulatedDeviceSet(const EmulatedDeviceSet&) = delete;
  EmulatedDeviceSet& operator=(const EmulatedDeviceSet&) = delete;

  // Adds a present token. An empty path gives "/emulated/sg<N>" (N counting from 0); `usbId` is
  // the pair as the tree reports it, e.g. "vid_1ea8&pid_c011". Null `key` shares the set's key.
  EmulatedToken& AddToken(const std::string& usbId, std::string path = std::string(),
                          std::shared_ptr<const EmulatedTokenKey> key = nullptr, bool secureChannel = true);
  // The token of that path (present or not), or null.
  EmulatedToken* Find(const std::string& path);
  std::vector<EmulatedToken*> Tokens();

  // Takes the token out: it leaves the tree, its open handles fail from now on.
  bool Remove(const std::string& path);
  // Puts it back: present again after a power cycle; old handles stay dead.
  bool Insert(const std::string& path);
  bool IsPresent(const std::string& path);
  // Makes the USB device walk itself fail (every enumeration then finds nothing).
  void SetListFails(bool fails);
  // Opens that fail (the node exists but cannot be opened).
  void SetOpenFails(bool fails);
  size_t OpenHandleCount();

  // The key shared by the set's tokens (generated on first use).
  std::shared_ptr<const EmulatedTokenKey> SharedKey();

  // DeviceTree
  bool ListUsbDevices(std::vector<UsbDeviceEntry>& devices) override;
  bool FindStorageFunction(const std::string& deviceName, std::string& functionName) override;
  bool ListCdromNodes(const std::string& functionName, std::vector<std::string>& nodes) override;

  // ScsiLink
  bool Open(const std::string& path, uint32_t& handle) override;
  void Close(uint32_t handle) override;
  bool Execute(uint32_t handle, const uint8_t* cdb, size_t cdbLength, ScsiDirection direction,
               uint8_t* data, size_t length, uint32_t timeoutSeconds, size_t& moved) override;

  // Used only by the fork handlers (emulated_fork.h).
  void LockForFork() { mutex_.lock(); }
  void UnlockAfterFork() { mutex_.unlock(); }

 private:
  struct Slot {
    std::unique_ptr<EmulatedToken> token;
    bool present = true;
    uint32_t generation = 0;
  };
  struct OpenHandle {
    size_t slot;
    uint32_t generation;
  };
  Slot* FindSlotLocked(const std::string& path, size_t* index);

  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::map<uint32_t, OpenHandle> handles_;
  uint32_t nextHandle_ = 1;
  size_t nextPathNumber_ = 0;
  bool listFails_ = false;
  bool openFails_ = false;
  std::shared_ptr<const EmulatedTokenKey> sharedKey_;
};

// Installs the set as the device tree and SCSI link of the process (not owned). nullptr restores
// the Linux implementations.
void InstallEmulatedDeviceSet(EmulatedDeviceSet* set);
