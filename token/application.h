#pragma once
// What an application handle designates: its open containers, the host-side PIN cache and the
// login state, and the PIN operations.
#include <cstdint>
#include <list>

#include "common/byte_array.h"
#include "common/pin_record.h"
#include "common/status.h"
#include "token/container.h"
#include "transport/device_records.h"

constexpr uint32_t PIN_TYPE_ADMIN = 0;
constexpr uint32_t PIN_TYPE_USER = 1;

constexpr uint32_t LOGIN_NONE = 0;
constexpr uint32_t LOGIN_USER = 1;
constexpr uint32_t LOGIN_ADMIN = 2;

class Application {
public:
    Application() = default;
    Application(const Application&) = default;
    Application& operator=(const Application&) = default;
    ~Application();   // wipes the AppId and the PIN cache (members wipe themselves)

    // A new container handle under this application (indices 1..240); false and 0 when full.
    bool AllocContainerHandle(uint32_t& handle) const;
    // The container whose handle equals `handle` exactly (callers mask with
    // CONTAINER_HANDLE_MASK), or null.
    Container* FindContainer(uint32_t handle);

    void SetDeviceOpenInfo(const DeviceOpenInfo& info) { openInfo = info; }
    void SetAppId(const ByteArray& id) { AppId = id; }
    ByteArray GetAppId() const { return AppId; }

    // ---- PIN operations ----
    // The caller's PIN when it is not empty, else the cached PIN, else the PIN-entry module
    // (ST_UI_UNAVAILABLE here: no module is ever loaded; nothing is sent then). The remaining
    // retries come from GET PIN INFO after the verification, whatever its outcome.
    // Runs inside the token lock held by its dispatch function.
    InternalStatus VerifyPIN(const PinRecord& pin, uint32_t pinType, uint32_t* retries);
    InternalStatus ChangePIN(const PinRecord& oldPin, const PinRecord& newPin, uint32_t pinType,
                             uint32_t* retries);
    InternalStatus UnblockPIN(const PinRecord& adminPin, const PinRecord& newUserPin,
                              uint32_t* retries);
    InternalStatus GetPINInfo(uint32_t pinType, uint32_t* maxRetries, uint32_t* remainingRetries,
                              uint32_t* defaultPin);
    // Host side only: login state 0, PIN cache emptied and wiped. Sends nothing.
    void ClearSecureState();

    DeviceOpenInfo openInfo;
    uint32_t applicationHandle = 0;
    std::list<ContainerEntry> containers;
    PinRecord pinCache;               // the last PIN that verified, of either type
    uint32_t loginState = LOGIN_NONE;
    ByteArray AppId;                  // 2 bytes from OPEN APPLICATION
};

struct ApplicationEntry {
    ByteArray name;            // zero-padded to 32 bytes (a longer name is kept whole)
    Application application;
};
