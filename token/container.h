#pragma once
// What a container handle designates, and its element of an application's container list.
// The container operations themselves are added with their family; this is the record shell
// with its session-key allocator.
#include <cstdint>
#include <list>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"
#include "token/key_id_record.h"
#include "token/session_key_record.h"
#include "transport/device_records.h"

constexpr uint32_t CONTAINER_TYPE_NONE = 0;
constexpr uint32_t CONTAINER_TYPE_RSA = 1;
constexpr uint32_t CONTAINER_TYPE_SM2 = 2;

struct ContainerKeySubRecord {   // copied with the container; nothing reads it
    ByteArray texts[3];
    int32_t words[4] = {0, 0, 0, 0};
};

class Container {
public:
    Container() = default;
    Container(const Container& other) = default;             // deep: every field
    Container& operator=(const Container& other) = default;
    ~Container();                                            // wipes every text and buffer

    // A new session-key handle under this container (indices 1..255); false and 0 when full.
    bool AllocSessionKeyHandle(uint32_t& handle) const;
    // The record of a session-key, agreement or MAC handle, or null.
    SessionKeyRecord* FindSessionKey(uint32_t handle);

    void SetDeviceOpenInfo(const DeviceOpenInfo& info) { openInfo = info; }
    ByteArray GetContainerId() const { return ContainerId; }

    uint32_t containerHandle = 0;
    DeviceOpenInfo openInfo;
    int32_t firstTriple[3] = {1, 0, 0};    // nothing reads them
    int32_t secondTriple[3] = {1, 0, 0};
    std::list<SessionKeyRecord> sessionKeys;
    uint32_t type = CONTAINER_TYPE_NONE;   // 0 no key pair, 1 RSA, 2 SM2
    uint32_t keyBits = 0;
    ByteArray name;
    ByteArray ContainerId;                 // from CREATE CONTAINER or OPEN CONTAINER
    ByteArray AppId;                       // its application's identifier
    ByteArray pendingInput;                // partial block of the running cipher or MAC session
    ContainerKeySubRecord keySubRecord;
    uint8_t reserveArea[132] = {};
    uint32_t agreementAlgorithm = 0;       // of the last GenerateAgreementDataWithECC
    KeyIdRecord keyId;
    int32_t reserveWords[2] = {0, 0};
    ByteArray reserveText;
};

// Per-container information slot of a container enumeration (kept with its defaults).
struct ContainerInfoRecord {
    ByteArrayBuffer buffer{257};
    int32_t words[6] = {1, 0, 0, 1, 0, 0};
};

struct ContainerEntry {
    ByteArray name;        // by which open containers are found
    Container container;
};
