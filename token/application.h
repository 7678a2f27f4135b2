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

// The interface's FILEATTRIBUTE record: a 32-byte name, then size, read and write rights as
// host-order 32-bit words.
constexpr uint32_t FILE_ATTRIBUTE_SIZE = 44;
constexpr uint32_t FILE_NAME_FIELD = 32;
// The container that holds the session keys of a device's plaintext keys, in memory only.
constexpr const char* VIRTUAL_CONTAINER_NAME =
    "TAVR_VIRTUAL_CONTAINER_146C7509B5FE43c499DBBD32C30B3013";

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

    // ---- files (file_operations.cpp) ----
    // Names are zero-padded to 32 bytes (the dispatch layer admits at most 32). Each sends one
    // file command (reads and writes in pieces of 256 bytes) and maps its status word.
    InternalStatus CreateFile(const ByteArray& name, uint32_t fileSize, uint32_t readRights,
                              uint32_t writeRights);
    InternalStatus DeleteFile(const ByteArray& name);
    // The file names without the hidden index file, each ended by a zero byte, then one more zero
    // byte (no bytes when no other file exists). Size query with a null buffer; a short buffer
    // gives ST_BUFFER_TOO_SMALL with the size needed.
    InternalStatus EnumFiles(uint8_t* buffer, uint32_t* size);
    // Fills the name (at most 32 bytes of it, as given), size and rights of a FILE_ATTRIBUTE_SIZE
    // record; the rest of the record is left as it is.
    InternalStatus GetFileInfo(const ByteArray& name, uint8_t* fileAttribute);
    // Reads `count` bytes from `offset` whole, then copies them when *length (the buffer's size)
    // holds them: ST_NO_ROOM otherwise, with *length set to the bytes read and the buffer
    // untouched.
    InternalStatus ReadFile(const ByteArray& name, uint32_t offset, uint32_t count, uint8_t* buffer,
                            uint32_t* length);
    InternalStatus WriteFile(const ByteArray& name, uint32_t offset, const uint8_t* data,
                             uint32_t length);

    // ---- containers (container_operations.cpp) ----
    // Names are cut to 32 bytes and zero-padded to 32, on the wire and as the open-entry key.
    // Create and delete need the user login (ST_USER_NOT_LOGGED_IN, nothing sent); create and
    // open need a free container handle before anything is sent (ST_FAILED).
    InternalStatus CreateContainer(const ByteArray& name, uint32_t* containerHandle);
    // Deleting an open container also wipes its records in the hidden index file and forgets it.
    InternalStatus DeleteContainer(const ByteArray& name);
    // An open container gives its handle again without a command.
    InternalStatus OpenContainer(const ByteArray& name, uint32_t* containerHandle);
    // A handle that no entry holds: ST_OK, nothing sent.
    InternalStatus CloseContainer(uint32_t containerHandle);
    // The token's name list as it comes; size query with a null buffer; a short buffer gives
    // ST_BUFFER_TOO_SMALL with the size needed.
    InternalStatus EnumContainer(uint8_t* buffer, uint32_t* size);
    // Finds or makes (in memory only) the virtual container of this application.
    bool GetVirtualContainer(uint32_t* containerHandle);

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
