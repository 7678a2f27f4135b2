#include "emulator/emulated_device_set.h"

#include <cctype>
#include <cstdlib>

#include "emulator/emulated_fork.h"

namespace {

// The number after the prefix is the slot's index in slots_, so slot 3 is device "emu-3" and its
// storage function "emu-3:1.1".
constexpr const char* kDevicePrefix = "emu-";
constexpr const char* kFunctionSuffix = ":1.1";

bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts to unsigned
    // char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "emu-<n>" (device) or "emu-<n>:1.1" (storage function) into n.
bool ParseSlot(const std::string& name, const std::string& suffix, size_t& slot) {
  const std::string prefix = kDevicePrefix;
  // This length check must come first, or the subtractions below could wrap around. It also
  // demands at least one digit: "emu-:1.1" has 8 characters, no more than 4 + 4, and is refused.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Six digits give at most 999999, so the conversion below cannot overflow.
  if (digits.empty() || digits.size() > 6) return false;
  for (char c : digits) {
    // With an empty suffix this refuses a function name passed as a device name: "emu-3:1.1"
    // leaves "3:1.1", which fails at the colon.
    if (c < '0' || c > '9') return false;
  }
  slot = static_cast<size_t>(std::strtoul(digits.c_str(), nullptr, 10));
  return true;
}

}  // namespace

EmulatedDeviceSet::EmulatedDeviceSet() { EnterEmulatedDeviceSet(this); }
EmulatedDeviceSet::~EmulatedDeviceSet() { LeaveEmulatedDeviceSet(this); }

std::shared_ptr<const EmulatedTokenKey> EmulatedDeviceSet::SharedKey() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The key is generated on first need, under the lock, so simultaneous first callers share one
  // key.
  if (!sharedKey_) sharedKey_ = EmulatedTokenKey::Generate();
  return sharedKey_;
}

EmulatedToken& EmulatedDeviceSet::AddToken(const std::string& usbId, std::string path,
                                           std::shared_ptr<const EmulatedTokenKey> key, bool secureChannel) {
  // SharedKey locks mutex_ itself, so it must be called before the lock is taken here.
  if (!key) key = SharedKey();
  std::lock_guard<std::mutex> lock(mutex_);
  if (path.empty()) {
    // Generated names skip paths already in the set, including those of removed tokens. If
    // "/emulated/sg2" is taken when the counter is at 2, the token gets "/emulated/sg3".
    do {
      path = "/emulated/sg" + std::to_string(nextPathNumber_++);
    } while (FindSlotLocked(path, nullptr) != nullptr);
  }
  Slot slot;
  // The token lives on the heap, so the returned reference stays valid when slots_ grows and moves
  // its elements.
  slot.token = std::make_unique<EmulatedToken>(path, usbId, std::move(key), secureChannel);
  slots_.push_back(std::move(slot));
  return *slots_.back().token;
}

// The caller must hold mutex_ and use the result only while holding it, since adding a token may
// move the slots. Absent slots are found too, so callers check present themselves. index may be
// null.
EmulatedDeviceSet::Slot* EmulatedDeviceSet::FindSlotLocked(const std::string& path, size_t* index) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (SamePath(slots_[i].token->DevicePath(), path)) {
      if (index != nullptr) *index = i;
      return &slots_[i];
    }
  }
  return nullptr;
}

// A removed token is still returned; IsPresent tells whether it is plugged in.
EmulatedToken* EmulatedDeviceSet::Find(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = FindSlotLocked(path, nullptr);
  return slot != nullptr ? slot->token.get() : nullptr;
}

std::vector<EmulatedToken*> EmulatedDeviceSet::Tokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<EmulatedToken*> tokens;
  for (Slot& slot : slots_) tokens.push_back(slot.token.get());
  return tokens;
}

bool EmulatedDeviceSet::Remove(const std::string& path) {
  EmulatedToken* token = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = FindSlotLocked(path, nullptr);
    if (slot == nullptr || !slot->present) return false;
    slot->present = false;
    // The new generation cuts off the handles opened before the removal. A handle opened at
    // generation 3 no longer matches 4, and Insert does not bring the old number back.
    ++slot->generation;
    token = slot->token.get();
  }
  // The power cycle runs after the lock is released; the pointer is still good because the slot
  // remains.
  token->PowerCycle();
  return true;
}

bool EmulatedDeviceSet::Insert(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = FindSlotLocked(path, nullptr);
  if (slot == nullptr || slot->present) return false;
  slot->present = true;
  return true;
}

bool EmulatedDeviceSet::IsPresent(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = FindSlotLocked(path, nullptr);
  return slot != nullptr && slot->present;
}

void EmulatedDeviceSet::SetListFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  listFails_ = fails;
}

void EmulatedDeviceSet::SetOpenFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  openFails_ = fails;
}

size_t EmulatedDeviceSet::OpenHandleCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles made stale by a removal still count until they are closed.
  return handles_.size();
}

bool EmulatedDeviceSet::ListUsbDevices(std::vector<UsbDeviceEntry>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listFails_) return false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    // Entries are appended, and absent slots keep their numbers: with slot 0 removed, the first
    // name listed is "emu-1".
    if (slots_[i].present) devices.push_back(UsbDeviceEntry{kDevicePrefix + std::to_string(i), slots_[i].token->UsbId()});
  }
  return true;
}

bool EmulatedDeviceSet::FindStorageFunction(const std::string& deviceName, std::string& functionName) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t slot = 0;
  // A name that parses may still point past the end or at a removed token, so both are checked
  // before the slot is used.
  if (!ParseSlot(deviceName, "", slot) || slot >= slots_.size() || !slots_[slot].present) return false;
  functionName = deviceName + kFunctionSuffix;
  return true;
}

bool EmulatedDeviceSet::ListCdromNodes(const std::string& functionName, std::vector<std::string>& nodes) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t slot = 0;
  if (!ParseSlot(functionName, kFunctionSuffix, slot) || slot >= slots_.size() || !slots_[slot].present) return false;
  nodes.push_back(slots_[slot].token->DevicePath());
  return true;
}

bool EmulatedDeviceSet::Open(const std::string& path, uint32_t& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t index = 0;
  Slot* slot = FindSlotLocked(path, &index);
  if (slot == nullptr || !slot->present || openFails_) return false;
  uint32_t number = nextHandle_++;
  // After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, so 0 is not handed out after a
  // wrap.
  if (nextHandle_ == 0) nextHandle_ = 1;
  // The generation is stored with the index so that Execute can tell this insertion of the token
  // from a later one.
  handles_[number] = OpenHandle{index, slot->generation};
  handle = number;
  return true;
}

void EmulatedDeviceSet::Close(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  handles_.erase(handle);
}

bool EmulatedDeviceSet::Execute(uint32_t handle, const uint8_t* cdb, size_t cdbLength, ScsiDirection direction,
                                uint8_t* data, size_t length, uint32_t timeoutSeconds, size_t& moved) {
  EmulatedToken* token = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto open = handles_.find(handle);
    if (open == handles_.end()) return false;
    Slot& slot = slots_[open->second.slot];
    // Being present is not enough: a token removed and inserted again needs a new Open. On these
    // early returns moved is left unchanged.
    if (!slot.present || slot.generation != open->second.generation) return false;
    token = slot.token.get();
  }
  const bool ok =
      token->HandleScsi(cdb, cdbLength, direction == ScsiDirection::ToDevice, data, length, timeoutSeconds, moved);
  // Remove locks mutex_ itself, so it can run only now that the block above has released it. The
  // caller still gets the result of the command during which the token was pulled.
  if (token->TakePulled()) Remove(token->DevicePath());  // a fault switch pulled it
  return ok;
}

// Both roles get the same object, so a path found through the device tree can be opened through
// the SCSI link.
void InstallEmulatedDeviceSet(EmulatedDeviceSet* set) {
  InstallDeviceTree(set);
  InstallScsiLink(set);
}
