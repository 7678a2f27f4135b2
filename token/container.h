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

#include "apdu/key_commands.h"   // CONTAINER_TYPE_NONE, _RSA, _SM2: defined once, there
struct Struct_BLOCKCIPHERPARAM;   // the interface's BLOCKCIPHERPARAM (skf.h)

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

    // ---- session keys and their cipher and MAC sessions ----
    // Appends the record of a key the token has just set.
    void AddSessionKey(uint32_t handle, const ByteArray& keyReference, uint32_t algorithm);
    // Forgets the record of a session-key, agreement or MAC handle (its buffers wiped); false
    // when no record has the handle. Nothing is sent to the token.
    bool ReleaseSessionKey(uint32_t handle);
    // What closing a key-level handle does: with the key's MAC handle out, ends that MAC
    // session only (the MAC calls refuse the value until the next MacInit; the key stays and
    // works); otherwise releases the record as ReleaseSessionKey does. False when no record has
    // the handle. Nothing is sent to the token.
    bool CloseKeyHandle(uint32_t handle);
    // A caller's key of any length, set in this container (the plaintext is not kept).
    InternalStatus SetSymmKeyInContainer(uint32_t algorithm, const uint8_t* key,
                                         uint32_t keyLength, uint32_t* keyHandle);
    // A key of 16 token random bytes, whose plaintext the record keeps for the export below.
    InternalStatus GenerateKey(uint32_t algorithm, uint32_t* keyHandle);
    // Selector 1: appends the ECCCIPHERBLOB image (164 + key length bytes) of the generated key
    // encrypted with SM2 under the caller's ECCPUBLICKEYBLOB (a point off the curve, or a key
    // that keeps no plaintext: ST_FAILED, nothing appended). Selector 0 (the RSA form, which
    // has nothing to produce): ST_NOT_SUPPORTED.
    InternalStatus ExportSessionKeyByHandle(ByteArray& output, int selector, uint32_t keyHandle,
                                            const uint8_t* publicKeyBlob);
    // Handles whose key is not in this container give ST_INVALID_HANDLE, also for size queries.
    // A null output is the size query and sends nothing. Nothing is ever written past the
    // caller's length: ST_BUFFER_TOO_SMALL with the length needed.
    InternalStatus EncryptInit(uint32_t keyHandle, const Struct_BLOCKCIPHERPARAM& param);
    InternalStatus Encrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                           uint8_t* output, uint32_t* outputLength);
    InternalStatus EncryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                                 uint8_t* output, uint32_t* outputLength);
    InternalStatus EncryptFinal(uint32_t keyHandle, uint8_t* output, uint32_t* outputLength);
    InternalStatus DecryptInit(uint32_t keyHandle, const Struct_BLOCKCIPHERPARAM& param);
    InternalStatus Decrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                           uint8_t* output, uint32_t* outputLength);
    InternalStatus DecryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                                 uint8_t* output, uint32_t* outputLength);
    InternalStatus DecryptFinal(uint32_t keyHandle, uint8_t* output, uint32_t* outputLength);
    // Writes PaddingType 2 into the caller's record; the MAC handle is the key handle. The MAC
    // calls refuse a key whose MAC handle was closed (ST_INVALID_HANDLE).
    InternalStatus MacInit(uint32_t keyHandle, Struct_BLOCKCIPHERPARAM* param,
                           uint32_t* macHandle);
    InternalStatus Mac(uint32_t macHandle, const uint8_t* data, uint32_t length, uint8_t* mac,
                       uint32_t* macLength);
    InternalStatus MacUpdate(uint32_t macHandle, const uint8_t* data, uint32_t length);
    InternalStatus MacFinal(uint32_t macHandle, uint8_t* mac, uint32_t* macLength);
    // K1 and K2 of the cipher commands: AppId and ContainerId, or 00 00 and 00 00 for the
    // virtual container (both empty).
    ByteArray CipherKeyField1() const;
    ByteArray CipherKeyField2() const;

    void SetDeviceOpenInfo(const DeviceOpenInfo& info) { openInfo = info; }
    ByteArray GetContainerId() const { return ContainerId; }

    // ---- SM2 key agreement (key_agreement.cpp) ----
    // Public keys travel as ECCPUBLICKEYBLOBs (132 bytes); their X and Y fields go to the token
    // unchanged. The sponsor's first step stores the algorithm, after the algorithm rule, as the
    // container's agreement algorithm; the final step uses that of the last first step.
    InternalStatus GenerateAgreementDataWithECC(uint32_t algorithm, const uint8_t* id,
                                                uint32_t idLength, uint8_t* temporaryBlob,
                                                uint32_t* agreementHandle);
    InternalStatus GenerateAgreementDataAndKeyWithECC(
        uint32_t algorithm, const uint8_t* sponsorKeyBlob, const uint8_t* sponsorTemporaryBlob,
        uint8_t* temporaryBlob, const uint8_t* id, uint32_t idLength, const uint8_t* sponsorId,
        uint32_t sponsorIdLength, uint32_t* keyHandle);
    InternalStatus GenerateKeyWithECC(const uint8_t* responderKeyBlob,
                                      const uint8_t* responderTemporaryBlob,
                                      const uint8_t* responderId, uint32_t responderIdLength,
                                      uint32_t* keyHandle);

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

    // ---- key pairs and signatures (key_pair_operations.cpp) ----
    // Records travel as bytes of their interface sizes (token/key_blobs.h,
    // token/enveloped_key_blob.h). The type and key bits change only on success; a failed RSA
    // generation leaves the blob all zeros.
    // The signing pair: the blob receives its public key (RSAPUBLICKEYBLOB).
    InternalStatus GenRSAKeyPair(uint32_t bits, uint8_t* publicKeyBlob);
    // The encryption pair, its private key under a symmetric key wrapped for the signing key.
    InternalStatus ImportRSAKeyPair(uint32_t algId, const uint8_t* wrappedKey,
                                    uint32_t wrappedLength, const uint8_t* encryptedKey,
                                    uint32_t encryptedLength);
    // 20 and 32 bytes are SHA-1 and SHA-256 hashes, 16 an MD5 digest; the signature comes back
    // least significant byte first. Null signature: the size query (asks the token).
    InternalStatus RSASignData(const uint8_t* data, uint32_t length, uint8_t* signature,
                               uint32_t* signatureLength);
    // The SM2 signing pair: the blob receives its public key (ECCPUBLICKEYBLOB).
    InternalStatus GenECCKeyPair(uint8_t* publicKeyBlob);
    // The SM2 encryption pair from an ENVELOPEDKEYBLOB (372 bytes + CipherLen, 1..256).
    InternalStatus ImportECCKeyPair(const uint8_t* envelope);
    // Signs a 32-byte digest into an ECCSIGNATUREBLOB.
    InternalStatus ECCSignData(const uint8_t* digest, uint32_t length, uint8_t* signatureBlob);
    // The signing (flag non-zero) or encryption public key; null blob: the size query (no
    // command).
    InternalStatus ExportPublicKey(uint8_t* blob, int signFlag, uint32_t* blobLength);
    void SetKeyIdRecord(const KeyIdRecord& record) { keyId = record; }

    // ---- session-key wrapping and private-key decryption (session_key_wrapping.cpp,
    // private_key_decryption.cpp) ----
    // Records as bytes of their interface sizes (token/key_blobs.h). CFB and OFB identifiers give
    // ST_ALG_NOT_SUPPORTED and MAC identifiers become CBC ones before anything is sent. The key's
    // handle is taken before the command that makes the key (none free: ST_FAILED, nothing sent);
    // answers of the wrong size give ST_FAILED with the caller's records untouched.
    // A new key wrapped under a caller's RSA public key, written most significant byte first.
    // Null output: the size query (bits / 8, nothing sent); a shorter length: ST_BUFFER_TOO_SMALL
    // with that length, no key made.
    InternalStatus RSAExportSessionKey(uint32_t algorithm, const uint8_t* publicKeyBlob,
                                       uint8_t* wrapped, uint32_t* wrappedLength,
                                       uint32_t* keyHandle);
    // A new key SM2-encrypted under a caller's point into an ECCCIPHERBLOB of 164 + CipherLen
    // bytes (CipherLen at most 32: the record carries no room).
    InternalStatus ECCExportSessionKey(uint32_t algorithm, const uint8_t* publicKeyBlob,
                                       uint8_t* cipherBlob, uint32_t* keyHandle);
    // A key wrapped for this container's encryption pair: an RSA container takes 128 or 256
    // bytes, an SM2 container an ECCCIPHERBLOB image whose 164 + CipherLen bytes lie within
    // `length` (else ST_INVALID_PARAM, nothing sent); a container without keys: ST_FAILED.
    InternalStatus ImportSessionKey(uint32_t algorithm, const uint8_t* wrapped, uint32_t length,
                                    uint32_t* keyHandle);
    // Decryption with the signing pair (flag non-zero) or the encryption pair. Null output: the
    // size query, nothing sent. A plaintext longer than the caller's length:
    // ST_BUFFER_TOO_SMALL with the length needed, nothing written.
    InternalStatus RsaPriKeyDecrypt(int keyFlag, const uint8_t* block, uint32_t length,
                                    uint8_t* plaintext, uint32_t* plaintextLength);
    // `blobSize` is 164 + the blob's CipherLen, computed without wrapping; a size the command
    // cannot carry, or under 164, gives ST_INVALID_PARAM before the blob is read.
    InternalStatus EccPriKeyDecrypt(const uint8_t* cipherBlob, int keyFlag, uint64_t blobSize,
                                    uint8_t* plaintext, uint32_t* plaintextLength);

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
    ByteArray pendingInput;                // unused: pending input lives in each key's record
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
