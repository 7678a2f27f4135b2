#pragma once
// What a container handle designates, and its element of an application's container list.
// The container operations themselves are added with their family; this is the record shell
// with its session-key allocator.
#include <cstdint>
#include <list>

#include "common/byte_array.h"
#include "common/byte_array_buffer.h"
#include "common/status.h"
#include "token/key_id_record.h"
#include "token/session_key_record.h"
#include "transport/device_records.h"

constexpr uint32_t CONTAINER_TYPE_NONE = 0;
constexpr uint32_t CONTAINER_TYPE_RSA = 1;
constexpr uint32_t CONTAINER_TYPE_SM2 = 2;

// The container information answer: type byte, key bits, three more words (all big-endian).
constexpr uint32_t CONTAINER_INFO_SIZE = 17;
constexpr uint32_t CONTAINER_INFO_MIN = 5;   // type and key bits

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

    // ---- certificates and container information (certificate_operations.cpp) ----
    // Stores the signing (flag non-zero) or encryption certificate: ST_OK or ST_FAILED.
    InternalStatus ImportCertificate(const ByteArray& certificate, int signFlag);
    // Reads the certificate from the token on every call; size query with a null buffer; a
    // short buffer gives ST_BUFFER_TOO_SMALL with the size needed.
    InternalStatus ExportCertificate(int signFlag, uint8_t* certificate, uint32_t* length);
    // The GET CONTAINER INFO answer in a CONTAINER_INFO_SIZE record, zeroed first; a longer
    // answer is cut, one under CONTAINER_INFO_MIN bytes is ST_FAILED.
    InternalStatus GetContainerInfo(uint8_t* info);

    // ---- hidden index file (index_file.cpp) ----
    // Wipes this container's record of `recordType` tagged 00 01 (selector non-zero) or 00 02:
    // 0 when wiped, -1 otherwise.
    int RemoveIndexEntry(uint32_t recordType, int selector);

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
