#pragma once
// The one process-wide object behind the dispatch functions: the tokens of the last enumeration,
// the list of connected devices that roots the handle tree, connection and disconnection, and
// the forwarding methods that resolve a handle and call the object's operation.
// Every method runs inside a dispatch function that holds the token lock; it has no lock of its
// own.
#include <cstdint>
#include <list>
#include <vector>

#include "common/byte_array.h"
#include "common/pin_record.h"
#include "common/status.h"
#include "token/device.h"
#include "token/singleton.h"
#include "transport/device_records.h"

// A new device handle among the connected devices (slots 1..255); false and 0 when full.
bool AllocDeviceHandleIn(const std::list<DeviceEntry>& devices, uint32_t& handle);

class CSkfInterfaceManager : public Singleton<CSkfInterfaceManager> {
public:
    ~CSkfInterfaceManager() override;

    // Refreshes the enumerated devices and appends their names to `nameList` as a name list
    // (each name, a zero byte, one more zero byte at the end; nothing when no token is present).
    void EnumDev(ByteArray& nameList);
    // ST_OK with the handle (shared with an earlier connection of the same name whose token still
    // answers), or ST_CONNECT_FAILED.
    InternalStatus ConnectDev(uint32_t* deviceHandle, const ByteArray& name);
    // False when no connected device has the handle.
    bool DisConnectDev(uint32_t deviceHandle);
    // 1 when the name is among the tokens present, else 0 (refreshes the enumeration).
    void GetDevState(const ByteArray& name, uint32_t* state);

    bool AllocDeviceHandle(uint32_t& handle) const;
    Device* FindDevice(uint32_t handle);
    // The device by handle & DEVICE_PART_MASK, then its application by the whole handle.
    Application* FindApplication(uint32_t handle);
    // Device, application and container by their masks: a container handle or any session-key,
    // agreement or MAC handle under it finds the container.
    Container* FindContainer(uint32_t handle);

    // ---- forwarding: a handle that does not resolve gives ST_INVALID_PARAM ----
    InternalStatus SetLabel(uint32_t deviceHandle, const ByteArray& label);
    InternalStatus ChangeDevAuthKey(uint32_t deviceHandle, const ByteArray& newKey);
    InternalStatus DevAuth(uint32_t deviceHandle, const ByteArray& authData);
    InternalStatus GenRandom(uint32_t deviceHandle, uint8_t* buffer, uint32_t count);

    InternalStatus CreateApplication(uint32_t deviceHandle, const ByteArray& name,
                                     const ByteArray& adminPin, uint32_t adminRetries,
                                     const ByteArray& userPin, uint32_t userRetries,
                                     uint32_t createFileRights, uint32_t* applicationHandle);
    InternalStatus EnumApplication(uint32_t deviceHandle, uint8_t* buffer, uint32_t* length);
    InternalStatus DeleteApplication(uint32_t deviceHandle, const ByteArray& name);
    InternalStatus OpenApplication(uint32_t deviceHandle, const ByteArray& name,
                                   uint32_t* applicationHandle);

    InternalStatus ChangePIN(uint32_t applicationHandle, uint32_t pinType, const PinRecord& oldPin,
                             const PinRecord& newPin, uint32_t* retries);
    InternalStatus GetPINInfo(uint32_t applicationHandle, uint32_t pinType, uint32_t* maxRetries,
                              uint32_t* remainingRetries, uint32_t* defaultPin);
    InternalStatus VerifyPIN(uint32_t applicationHandle, uint32_t pinType, const PinRecord& pin,
                             uint32_t* retries);
    InternalStatus UnblockPIN(uint32_t applicationHandle, const PinRecord& adminPin,
                              const PinRecord& newUserPin, uint32_t* retries);
    // Host state cleared, then CLEAR SECURE STATE: ST_OK when the token accepts it, else
    // ST_FAILED (the host state is cleared in either case).
    InternalStatus ClearSecureState(uint32_t applicationHandle);

    // ---- files, containers and certificates (skf_interface_manager_files.cpp) ----
    InternalStatus CreateFile(uint32_t applicationHandle, const ByteArray& name,
                              uint32_t fileSize, uint32_t readRights, uint32_t writeRights);
    InternalStatus DeleteFile(uint32_t applicationHandle, const ByteArray& name);
    InternalStatus EnumFiles(uint32_t applicationHandle, uint8_t* buffer, uint32_t* size);
    InternalStatus GetFileInfo(uint32_t applicationHandle, const ByteArray& name,
                               uint8_t* fileAttribute);
    InternalStatus ReadFile(uint32_t applicationHandle, const ByteArray& name, uint32_t offset,
                            uint32_t count, uint8_t* buffer, uint32_t* length);
    InternalStatus WriteFile(uint32_t applicationHandle, const ByteArray& name, uint32_t offset,
                             const uint8_t* data, uint32_t length);
    InternalStatus CreateContainer(uint32_t applicationHandle, const ByteArray& name,
                                   uint32_t* containerHandle);
    InternalStatus DeleteContainer(uint32_t applicationHandle, const ByteArray& name);
    InternalStatus OpenContainer(uint32_t applicationHandle, const ByteArray& name,
                                 uint32_t* containerHandle);
    // The application by the container handle's upper parts, then its container by the whole
    // handle.
    InternalStatus CloseContainer(uint32_t containerHandle);
    InternalStatus EnumContainer(uint32_t applicationHandle, uint8_t* buffer, uint32_t* size);
    InternalStatus ImportCertificate(uint32_t containerHandle, int signFlag,
                                     const ByteArray& certificate);
    InternalStatus ExportCertificate(uint32_t containerHandle, int signFlag, uint8_t* certificate,
                                     uint32_t* length);

    // ---- digests and caller-held keys (skf_interface_manager_host.cpp) ----
    // The device of a hash handle in its digest slot (else ST_INVALID_PARAM); a handle there
    // that names no running session gives ST_INVALID_HANDLE.
    InternalStatus Digest(uint32_t hashHandle, const uint8_t* data, uint32_t length,
                          uint8_t* output, uint32_t* outputLength);
    InternalStatus DigestUpdate(uint32_t hashHandle, const uint8_t* data, uint32_t length);
    InternalStatus DigestFinal(uint32_t hashHandle, uint8_t* output, uint32_t* outputLength);
    // An RSA record whose AlgID is not RSA's gives ST_BAD_INPUT.
    InternalStatus ExtRSAPubKeyOperation(uint32_t deviceHandle, const uint8_t* publicKeyBlob,
                                         const uint8_t* input, uint32_t inputLength,
                                         uint8_t* output, uint32_t* outputLength);
    InternalStatus ExtRSAPriKeyOperation(uint32_t deviceHandle, const uint8_t* privateKeyBlob,
                                         const uint8_t* input, uint32_t inputLength,
                                         uint8_t* output, uint32_t* outputLength);
    // Installs the SM2 curve for the device operation, which releases it.
    InternalStatus ExtECCSign(uint32_t deviceHandle, const uint8_t* privateKeyBlob,
                              const uint8_t* data, uint32_t length, uint8_t* signatureBlob);

    // ---- session keys, ciphers and MACs: the container of the key or MAC handle ----
    InternalStatus SetSymmKey(uint32_t deviceHandle, const uint8_t* key, uint32_t algorithm,
                              uint32_t* keyHandle);
    InternalStatus SetSymmKeyInContainer(uint32_t containerHandle, const uint8_t* key,
                                         uint32_t keyLength, uint32_t algorithm,
                                         uint32_t* keyHandle);
    // Ends the digest session of a hash handle; ends the MAC session of a key whose MAC handle
    // is out and keeps the key; otherwise releases the session key or agreement. Any other value
    // is left alone.
    void CloseHandle(uint32_t handle);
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
    InternalStatus MacInit(uint32_t keyHandle, Struct_BLOCKCIPHERPARAM* param,
                           uint32_t* macHandle);
    InternalStatus Mac(uint32_t macHandle, const uint8_t* data, uint32_t length, uint8_t* mac,
                       uint32_t* macLength);
    InternalStatus MacUpdate(uint32_t macHandle, const uint8_t* data, uint32_t length);
    InternalStatus MacFinal(uint32_t macHandle, uint8_t* mac, uint32_t* macLength);

    // ---- key pairs and signatures (skf_interface_manager_key_pair.cpp) ----
    // Container-type gates: RSA generation and import refuse an SM2 container, RSA signing needs
    // an RSA container, SM2 generation, import and signing refuse an RSA container (ST_FAILED).
    InternalStatus GenRSAKeyPair(uint32_t containerHandle, uint32_t bits, uint8_t* blob);
    InternalStatus ImportRSAKeyPair(uint32_t containerHandle, uint32_t algId,
                                    const uint8_t* wrappedKey, uint32_t wrappedLength,
                                    const uint8_t* encryptedKey, uint32_t encryptedLength);
    // Hands the device's key-id record to the container first.
    InternalStatus RSASignData(uint32_t containerHandle, const uint8_t* data, uint32_t length,
                               uint8_t* signature, uint32_t* signatureLength);
    // ST_BAD_INPUT when the blob's AlgID is not RSA.
    InternalStatus RSAVerify(uint32_t deviceHandle, const uint8_t* blob, const uint8_t* data,
                             uint32_t length, const uint8_t* signature, uint32_t signatureLength);
    InternalStatus GenECCKeyPair(uint32_t containerHandle, uint8_t* blob);
    InternalStatus ImportECCKeyPair(uint32_t containerHandle, const uint8_t* envelope);
    InternalStatus ECCSignData(uint32_t containerHandle, const uint8_t* digest, uint32_t length,
                               uint8_t* signature);
    InternalStatus ExportPublicKey(uint32_t containerHandle, int signFlag, uint8_t* blob,
                                   uint32_t* blobLength);

    // ---- session-key wrapping and private-key decryption
    // (skf_interface_manager_session_key_wrap.cpp) ----
    // The RSA export refuses an SM2 container, the SM2 export an RSA container (ST_FAILED).
    InternalStatus RSAExportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                       const uint8_t* publicKeyBlob, uint8_t* wrapped,
                                       uint32_t* wrappedLength, uint32_t* keyHandle);
    InternalStatus ECCExportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                       const uint8_t* publicKeyBlob, uint8_t* cipherBlob,
                                       uint32_t* keyHandle);
    InternalStatus ImportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                    const uint8_t* wrapped, uint32_t length, uint32_t* keyHandle);
    InternalStatus RsaPriKeyDecrypt(uint32_t containerHandle, int keyFlag, const uint8_t* block,
                                    uint32_t length, uint8_t* plaintext,
                                    uint32_t* plaintextLength);
    InternalStatus EccPriKeyDecrypt(uint32_t containerHandle, int keyFlag,
                                    const uint8_t* cipherBlob, uint64_t blobSize,
                                    uint8_t* plaintext, uint32_t* plaintextLength);

    // ---- SM2 key agreement (skf_interface_manager_agreement.cpp) ----
    InternalStatus GenerateAgreementDataWithECC(uint32_t containerHandle, uint32_t algorithm,
                                                uint8_t* temporaryBlob, const uint8_t* id,
                                                uint32_t idLength, uint32_t* agreementHandle);
    InternalStatus GenerateAgreementDataAndKeyWithECC(
        uint32_t containerHandle, uint32_t algorithm, const uint8_t* sponsorKeyBlob,
        const uint8_t* sponsorTemporaryBlob, uint8_t* temporaryBlob, const uint8_t* id,
        uint32_t idLength, const uint8_t* sponsorId, uint32_t sponsorIdLength,
        uint32_t* keyHandle);
    // The container of the agreement handle; the handle itself goes no further.
    InternalStatus GenerateKeyWithECC(uint32_t agreementHandle, const uint8_t* responderKeyBlob,
                                      const uint8_t* responderTemporaryBlob,
                                      const uint8_t* responderId, uint32_t responderIdLength,
                                      uint32_t* keyHandle);

    const std::vector<EnumeratedDevice>& EnumeratedDevices() const { return enumerated_; }
    const std::list<DeviceEntry>& ConnectedDevices() const { return connected_; }

    uint8_t ready = 1;   // set once built; the dispatch functions check it

private:
    friend class Singleton<CSkfInterfaceManager>;
    CSkfInterfaceManager() = default;

    void RefreshEnumeration();
    // The record of that name in the last enumeration; false when it is not listed.
    bool FindEnumerated(const ByteArray& name, EnumeratedDevice& device) const;

    std::vector<EnumeratedDevice> enumerated_;   // in the order the transport reported them
    std::list<DeviceEntry> connected_;           // in order of connection
};
