#pragma once
// What a device handle designates (its open applications, its copy of the open-device record,
// its digest sessions) and its element of the manager's list of connected devices.
#include <cstdint>
#include <list>
#include <memory>

#include "common/byte_array.h"
#include "common/status.h"
#include "crypto/hash_object.h"
#include "token/application.h"
#include "token/digest_sessions.h"
#include "token/key_id_record.h"
#include "transport/device_records.h"

// Size of the interface's DEVINFO record, which GetDevInfo fills.
constexpr uint32_t DEVINFO_SIZE = 294;
constexpr uint32_t DEVINFO_SERIAL_OFFSET = 162;
constexpr uint32_t DEVINFO_SERIAL_SIZE = 32;
constexpr uint32_t DEVINFO_RESERVED_OFFSET = 230;

// Longest raw command, application name and PIN the library passes on.
constexpr uint32_t NAME_FIELD_SIZE = 32;

constexpr const char* HIDDEN_APPLICATION_NAME = "B6916C415E74452b8F5F1F2755E1824F";

class Device {
public:
    Device() = default;
    Device(const Device&) = delete;             // owns its digest objects
    Device& operator=(const Device&) = delete;
    ~Device() = default;                        // deletes the digest objects

    // A new application handle under this device (indices 1..15); false and 0 when full.
    bool AllocApplicationHandle(uint32_t& handle) const;
    // The application whose handle equals `handle` exactly, or null.
    Application* FindApplication(uint32_t handle);

    DeviceOpenInfo GetDeviceOpenInfo() const { return openInfo; }
    KeyIdRecord GetKeyIdRecord() const { return keyId; }

    // ---- device operations ----
    // Label of 1..32 bytes, zero-padded to 32.
    InternalStatus SetLabel(const ByteArray& label);
    // Fills a DEVINFO_SIZE-byte record; untouched on failure.
    InternalStatus GetDevInfo(uint8_t* devInfo);
    InternalStatus ChangeDevAuthKey(const ByteArray& newKey);
    InternalStatus DevAuth(const ByteArray& authData);
    // `count` random bytes; the buffer is untouched on failure (also on a short answer).
    InternalStatus GenRandom(uint8_t* buffer, uint32_t count);
    // Raw pass-through: class and instruction become 80 50, the answer gets 90 00 appended.
    // Size query with a null output; a command shorter than 2 bytes is refused.
    InternalStatus Transmit(const uint8_t* command, uint32_t commandLength, uint8_t* output,
                            uint32_t* outputLength);

    // ---- signatures checked on the host (signature_verify_operations.cpp) ----
    // RSAPUBLICKEYBLOB (268 bytes); the data is what remains after a DigestInfo prefix was taken
    // off; the signature most significant byte first. ST_BAD_INPUT for a BitLen other than 1024
    // and 2048, ST_INVALID_PARAM for a signature of another length, ST_FAILED when it does not
    // verify.
    InternalStatus RSAVerify(const uint8_t* publicKeyBlob, const uint8_t* data, uint32_t length,
                             const uint8_t* signature, uint32_t signatureLength);
    // ECCPUBLICKEYBLOB (132 bytes), a 32-byte digest, ECCSIGNATUREBLOB (128 bytes).
    InternalStatus ECCVerify(const uint8_t* publicKeyBlob, const uint8_t* data, uint32_t length,
                             const uint8_t* signatureBlob);

    // ---- application management ----
    InternalStatus CreateApplication(const ByteArray& name, const ByteArray& adminPin,
                                     uint32_t adminRetries, const ByteArray& userPin,
                                     uint32_t userRetries, uint32_t createFileRights,
                                     uint32_t* applicationHandle);
    // The token's name list; size query with a null buffer; ST_BUFFER_TOO_SMALL keeps *length.
    InternalStatus EnumApplication(uint8_t* buffer, uint32_t* length);
    InternalStatus DeleteApplication(const ByteArray& name);
    InternalStatus OpenApplication(const ByteArray& name, uint32_t* applicationHandle);
    InternalStatus CloseApplication(uint32_t applicationHandle);

    // ---- hidden application (hidden_application.cpp) ----
    // Finds or makes, in memory only, the hidden application with its virtual container, which
    // hold the session keys of plaintext keys; nothing is sent. ST_FAILED when no application or
    // container index is free.
    InternalStatus FindOrMakeHiddenApplication(Application** application,
                                               uint32_t* virtualContainerHandle);

    // ---- digest sessions (digest_session.cpp): computed on the host, several side by side ----
    // SM3, SHA-1, SHA-256, SHA-384, SHA-512 and MD5 by their identifiers.
    static bool IsDigestAlgorithm(uint32_t algorithmId);
    // A new session of the algorithm (SM3 with the SM2 Z value when the public key blob, the ID
    // and a non-zero ID length are given) under a hash handle of its own in the device's digest
    // slot; the running sessions are not touched. An unknown algorithm or an ID too long for Z
    // gives ST_INVALID_PARAM, no free hash handle ST_FAILED.
    InternalStatus DigestInit(uint32_t algorithmId, const uint8_t* publicKeyBlob, const uint8_t* id,
                              uint32_t idLength, uint32_t* hashHandle);
    // The session of `hashHandle`; ST_INVALID_HANDLE when none runs under it (never started, or
    // ended). The finishing calls answer the size query (null output) and refuse a short buffer
    // before they absorb or finish anything (ST_BUFFER_TOO_SMALL, *outputLength kept, session as
    // it was); a digest delivered ends the session.
    InternalStatus Digest(uint32_t hashHandle, const uint8_t* data, uint32_t length,
                          uint8_t* output, uint32_t* outputLength);
    InternalStatus DigestUpdate(uint32_t hashHandle, const uint8_t* data, uint32_t length);
    InternalStatus DigestFinal(uint32_t hashHandle, uint8_t* output, uint32_t* outputLength);
    // Ends the digest session of that hash handle; false when none runs under it.
    bool ReleaseHashHandle(uint32_t hashHandle);

    // ---- operations on caller-held keys (host_key_operations.cpp): host only, the device is
    // not used. Blobs are the interface's records (token/key_blobs.h). ----
    InternalStatus GenExtRSAKey(uint32_t bits, uint8_t* privateKeyBlob);
    // Raw RSA on exactly one modulus length of input; size query with a null output.
    InternalStatus ExtRSAPubKeyOperation(const uint8_t* publicKeyBlob, const uint8_t* input,
                                         uint32_t inputLength, uint8_t* output,
                                         uint32_t* outputLength);
    InternalStatus ExtRSAPriKeyOperation(const uint8_t* privateKeyBlob, const uint8_t* input,
                                         uint32_t inputLength, uint8_t* output,
                                         uint32_t* outputLength);
    // The cipher blob must have room for 164 + length bytes.
    InternalStatus ExtECCEncrypt(const uint8_t* publicKeyBlob, const uint8_t* plaintext,
                                 uint32_t length, uint8_t* cipherBlob);
    // Size query with a null plaintext buffer.
    InternalStatus ExtECCDecrypt(const uint8_t* privateKeyBlob, const uint8_t* cipherBlob,
                                 uint8_t* plaintext, uint32_t* plaintextLength);
    // Runs with the SM2 curve installed by the caller and releases it.
    InternalStatus ExtECCSign(const uint8_t* privateKeyBlob, const uint8_t* data, uint32_t length,
                              uint8_t* signatureBlob);
    InternalStatus ExtECCVerify(const uint8_t* publicKeyBlob, const uint8_t* data, uint32_t length,
                                const uint8_t* signatureBlob);

    // ---- session keys of the device ----
    // The 16 key bytes at `key` become a token-wide session key in the virtual container of the
    // hidden application (both made on first use, host side only).
    InternalStatus SetSymmKey(const uint8_t* key, uint32_t algorithm, uint32_t* keyHandle);

    std::list<ApplicationEntry> applications;
    DeviceOpenInfo openInfo;
    uint32_t deviceHandle = 0;
    DigestSessions digests;                     // the running digest sessions
    int32_t reserveWord = 0;
    KeyIdRecord keyId;

private:
    // Appends an entry for an application the token has just opened; false when no index is free.
    bool AddApplicationEntry(const ByteArray& paddedName, const ByteArray& appId,
                             uint32_t* applicationHandle);
};

// One element of the manager's list of connected devices.
struct DeviceEntry {
    EnumeratedDevice device;     // the token as it was named when connected
    Device object;
    uint32_t deviceHandle = 0;
    int32_t referenceCount = 1;  // connections not yet disconnected
};

// The name zero-padded to 32 bytes (a name of 32 bytes or more is kept whole).
ByteArray PadName(const ByteArray& name, uint32_t fieldSize = NAME_FIELD_SIZE);
