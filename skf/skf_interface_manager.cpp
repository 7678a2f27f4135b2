/*
 * Keeps the process's view of its tokens and turns the 32-bit handles callers hold into device,
 * application and container objects. EnumDev and GetDevState refill the enumeration, and
 * ConnectDev does so when a name is missing from it. ConnectDev opens a listed token and appends a
 * counted entry to the connected list; DisConnectDev removes that entry when its count runs out.
 * The Find methods start from the connected list and walk down one level at a time, and the
 * forwarding methods below pass the call to whatever object they return.
 */
#include "skf/skf_interface_manager.h"


#include "apdu/device_adapters.h"
#include "apdu/device_commands.h"
#include "token/handle_layout.h"

// Free slots are judged from the entries in `devices` alone, so a handle counts as taken once it
// is stored in an entry's deviceHandle, not when it is handed out here.
bool AllocDeviceHandleIn(const std::list<DeviceEntry>& devices, uint32_t& handle) {
    return AllocateHandle(
        devices, [](const DeviceEntry& entry) { return entry.deviceHandle; }, kDeviceLevel,
        HANDLE_TOP_BIT, handle);
}

CSkfInterfaceManager::~CSkfInterfaceManager() {
    // Every record of the tree goes with its list, all buffers wiped; no token is touched.
    connected_.clear();
    enumerated_.clear();
}

void CSkfInterfaceManager::RefreshEnumeration() {
    // Emptied first so that a token removed since the last call cannot linger when the adapter
    // reports nothing. This also invalidates references into the vector, so none may be held
    // across a refresh.
    enumerated_.clear();
    EnumDevicesAdapter(enumerated_);
}

// Copies the first record whose path equals the name exactly; `device` is left as it was when
// nothing matches. The copy lets the caller keep the record after a later refresh empties the
// vector.
bool CSkfInterfaceManager::FindEnumerated(const ByteArray& name, EnumeratedDevice& device) const {
    for (const auto& listed : enumerated_) {
        if (listed.path == name) {
            device = listed;
            return true;
        }
    }
    return false;
}

void CSkfInterfaceManager::EnumDev(ByteArray& nameList) {
    RefreshEnumeration();
    ByteArray list;
    for (const auto& device : enumerated_) {
        // Two tokens with paths "A" and "B" give the bytes 'A' 0 'B' 0 0: one zero after each name
        // and one to close the list.
        if (!device.path.IsEmpty()) list.Append(device.path);
        list.AppendByte(0);
    }
    if (!enumerated_.empty()) list.AppendByte(0);
    // Appended, not assigned: whatever the caller already had in nameList stays in front.
    nameList.Append(list);
}

InternalStatus CSkfInterfaceManager::ConnectDev(uint32_t* deviceHandle, const ByteArray& name) {
    // 1. An entry of that name whose token still answers is shared.
    for (auto& entry : connected_) {
        if (entry.device.path != name) continue;
        uint8_t probe[8];
        // Asking for eight random bytes is a live exchange with the token, which the list alone
        // cannot replace: an entry stays in connected_ after its token has been pulled out. The
        // bytes themselves are dropped.
        const InternalStatus answered = entry.object.GenRandom(probe, sizeof(probe));
        if (answered == ST_OK) {
            // Sharing hands out the same handle again, so each successful connect must be matched
            // by one DisConnectDev.
            entry.referenceCount += 1;
            *deviceHandle = entry.deviceHandle;
            return ST_OK;
        }
        // The entry that failed the probe is not erased here; it keeps its handle and count until
        // DisConnectDev is called for it.
        break;   // only the first entry of the name is probed; connect anew
    }

    // 2. The token as the last enumeration listed it (an empty record is refused below). A name
    // the caller remembered from elsewhere (a setting, an earlier run) may be missing from that
    // list, or there is no list yet: enumerate once more before refusing it.
    EnumeratedDevice device;
    if (!FindEnumerated(name, device)) {
        RefreshEnumeration();
        FindEnumerated(name, device);
    }

    // 3. Open and connect.
    DeviceOpenInfo info;
    if (!ConnectDeviceAdapter(device, info)) return ST_CONNECT_FAILED;

    // 4. A free slot; without one the token is closed again.
    uint32_t handle = 0;
    // The handle is only reserved by the entry added below, so nothing that allocates device
    // handles may run between this call and that one.
    if (!AllocDeviceHandle(handle)) {
        DisconnectDeviceAdapter(info);
        return ST_CONNECT_FAILED;
    }

    // 5. The new entry.
    connected_.emplace_back();
    DeviceEntry& entry = connected_.back();
    entry.device = device;
    // DisConnectDev later takes the connection from this copy to close the token, so it must be
    // filled from the info that the connect returned.
    entry.object.openInfo = info;
    // The handle is kept twice and both copies must agree: lookups in this class compare the
    // entry's copy, while the object sees its own.
    entry.object.deviceHandle = handle;
    entry.deviceHandle = handle;
    entry.referenceCount = 1;
    *deviceHandle = handle;
    return ST_OK;
}

// Undoes one ConnectDev. After two connects of the same name the count is 2: the first call lowers
// it to 1 and returns true with the handle still valid, the second reaches 0, closes the token and
// drops the entry with its whole subtree.
bool CSkfInterfaceManager::DisConnectDev(uint32_t deviceHandle) {
    for (auto it = connected_.begin(); it != connected_.end(); ++it) {
        if (it->deviceHandle != deviceHandle) continue;
        it->referenceCount -= 1;
        if (it->referenceCount > 0) return true;
        // The connection is copied out and closed before the erase, because erasing destroys the
        // object that holds it. Pointers obtained from the Find methods for this device are dead
        // afterwards.
        DeviceOpenInfo info(it->object.openInfo);
        DisconnectDeviceAdapter(info);
        connected_.erase(it);
        // Returning at once matters: the erased iterator must not be advanced by the loop.
        return true;
    }
    return false;
}

// Presence is judged from a fresh enumeration by exact name; connected_ is not consulted, so a
// connected entry does not by itself make the state 1.
void CSkfInterfaceManager::GetDevState(const ByteArray& name, uint32_t* state) {
    RefreshEnumeration();
    *state = 0;
    for (const auto& device : enumerated_) {
        if (device.path == name) {
            *state = 1;
            return;
        }
    }
}

bool CSkfInterfaceManager::AllocDeviceHandle(uint32_t& handle) const {
    return AllocDeviceHandleIn(connected_, handle);
}

Device* CSkfInterfaceManager::FindDevice(uint32_t handle) {
    // Zero means "no handle" and is refused before the search. Other values must equal an entry's
    // handle in full, so callers holding a lower-level handle mask it first.
    if (handle == 0) return nullptr;
    for (auto& entry : connected_) {
        // The address stays valid while other devices are added or removed, since std::list does
        // not move its elements; it ends with this entry's own removal.
        if (entry.deviceHandle == handle) return &entry.object;
    }
    return nullptr;
}

// The lower bits are stripped for the device lookup but not for the application lookup, unlike in
// FindContainer, so a handle from a deeper level is passed to the device unreduced.
Application* CSkfInterfaceManager::FindApplication(uint32_t handle) {
    Device* device = FindDevice(handle & DEVICE_PART_MASK);
    return device ? device->FindApplication(handle) : nullptr;
}

Container* CSkfInterfaceManager::FindContainer(uint32_t handle) {
    // The device part with bits 28..30 kept: a handle with any of them set finds nothing.
    Device* device = FindDevice(handle & DEVICE_PART_MASK);
    if (device == nullptr) return nullptr;
    Application* application = device->FindApplication(handle & APPLICATION_HANDLE_MASK);
    if (application == nullptr) return nullptr;
    // Each level receives the handle cut to its own mask, so the bits below the container part
    // play no role in the search.
    return application->FindContainer(handle & CONTAINER_HANDLE_MASK);
}

// ---- forwarding ----

InternalStatus CSkfInterfaceManager::SetLabel(uint32_t deviceHandle, const ByteArray& label) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->SetLabel(label) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::ChangeDevAuthKey(uint32_t deviceHandle,
                                                      const ByteArray& newKey) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->ChangeDevAuthKey(newKey) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::DevAuth(uint32_t deviceHandle, const ByteArray& authData) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->DevAuth(authData) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::GenRandom(uint32_t deviceHandle, uint8_t* buffer,
                                               uint32_t count) {
    Device* device = FindDevice(deviceHandle);
    // An unresolved handle leaves the buffer unwritten, so the caller must check the status before
    // using the bytes.
    return device ? device->GenRandom(buffer, count) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::CreateApplication(
    uint32_t deviceHandle, const ByteArray& name, const ByteArray& adminPin,
    uint32_t adminRetries, const ByteArray& userPin, uint32_t userRetries,
    uint32_t createFileRights, uint32_t* applicationHandle) {
    Device* device = FindDevice(deviceHandle);
    if (device == nullptr) return ST_INVALID_PARAM;
    return device->CreateApplication(name, adminPin, adminRetries, userPin, userRetries,
                                     createFileRights, applicationHandle);
}

InternalStatus CSkfInterfaceManager::EnumApplication(uint32_t deviceHandle, uint8_t* buffer,
                                                     uint32_t* length) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->EnumApplication(buffer, length) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::DeleteApplication(uint32_t deviceHandle,
                                                       const ByteArray& name) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->DeleteApplication(name) : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::OpenApplication(uint32_t deviceHandle, const ByteArray& name,
                                                     uint32_t* applicationHandle) {
    Device* device = FindDevice(deviceHandle);
    return device ? device->OpenApplication(name, applicationHandle) : ST_INVALID_PARAM;
}

// The PIN type moves behind the two PINs in the application's argument order. `retries` is not
// written when the handle does not resolve.
InternalStatus CSkfInterfaceManager::ChangePIN(uint32_t applicationHandle, uint32_t pinType,
                                               const PinRecord& oldPin, const PinRecord& newPin,
                                               uint32_t* retries) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->ChangePIN(oldPin, newPin, pinType, retries)
                       : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::GetPINInfo(uint32_t applicationHandle, uint32_t pinType,
                                                uint32_t* maxRetries, uint32_t* remainingRetries,
                                                uint32_t* defaultPin) {
    Application* application = FindApplication(applicationHandle);
    return application
               ? application->GetPINInfo(pinType, maxRetries, remainingRetries, defaultPin)
               : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::VerifyPIN(uint32_t applicationHandle, uint32_t pinType,
                                               const PinRecord& pin, uint32_t* retries) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->VerifyPIN(pin, pinType, retries) : ST_INVALID_PARAM;
}

// Takes no PIN type: the two records have fixed roles, the administrator's PIN first and the new
// user PIN second, and swapping them would still compile.
InternalStatus CSkfInterfaceManager::UnblockPIN(uint32_t applicationHandle,
                                                const PinRecord& adminPin,
                                                const PinRecord& newUserPin, uint32_t* retries) {
    Application* application = FindApplication(applicationHandle);
    return application ? application->UnblockPIN(adminPin, newUserPin, retries)
                       : ST_INVALID_PARAM;
}

InternalStatus CSkfInterfaceManager::ClearSecureState(uint32_t applicationHandle) {
    Application* application = FindApplication(applicationHandle);
    if (application == nullptr) return ST_INVALID_PARAM;
    // Host state goes first so that a refused or failed command cannot leave it standing. The
    // connection and AppId are read from the application afterwards, so this call must leave both
    // usable.
    application->ClearSecureState();
    const int sw = ApduClearSecureState(application->openInfo, application->AppId);
    // 0x9000 is the smart-card status word for success; any other value, warnings included,
    // becomes ST_FAILED and the exact word is lost to the caller.
    return sw == 0x9000 ? ST_OK : ST_FAILED;
}
