/*
 * Links the exported interface to the token manager through 32-bit handles, each kind obtained
 * from the one above it. T_ConnectDev gives the device handle that application calls take, an
 * application handle leads to files and containers, and a container handle leads to key pairs,
 * certificates and key agreements. Digests, MACs and agreements get handles of their own from
 * their opening call, and the later calls of that operation take that handle, not its parent's.
 * Results leave through out parameters while CallResult carries the outcome. Records of a fixed
 * layout pass without a size argument, so the caller must supply buffers of the full record size.
 */
#pragma once
// Dispatch functions of the device, PIN and application families. Each takes its exported
// function's arguments (handles as 32-bit values, PIN texts as PinRecords, name lists into a
// ByteArray), holds the token lock for its whole body, checks the arguments again and calls the
// manager or the object.
#include <cstdint>

#include "common/byte_array.h"
#include "common/pin_record.h"
#include "common/status.h"

// ---- devices ----
CallResult T_EnumDev(ByteArray& nameList);
// Start of the handle chain: the value written to `*deviceHandle` is what the other device calls
// and the application calls take. A null name or a null out pointer gives ST_INVALID_PARAM.
CallResult T_ConnectDev(const char* name, uint32_t* deviceHandle);
// Gives ST_INVALID_HANDLE both for handle 0 and for a handle the manager turns down, so the caller
// cannot tell the two apart.
CallResult T_DisConnectDev(uint32_t deviceHandle);
// Asks by name, so no device handle is needed. The answer is in `*state` alone; the status does
// not reflect it.
CallResult T_GetDevState(const char* name, uint32_t* state);
// The label must have 1 to 32 bytes before its zero. An empty or longer one gives
// ST_INVALID_PARAM, and so does handle 0.
CallResult T_SetLabel(uint32_t deviceHandle, const char* label);
CallResult T_GetDevInfo(uint32_t deviceHandle, uint8_t* devInfo);   // DEVINFO_SIZE bytes
// `length` must be exactly 16; any other value gives ST_INVALID_PARAM before the device is
// involved.
CallResult T_DevAuth(uint32_t deviceHandle, const uint8_t* authData, uint32_t length);
CallResult T_ChangeDevAuthKey(uint32_t deviceHandle, const uint8_t* newKey, uint32_t length);
// A `count` of 0 is not refused at this level, but `buffer` must not be null even then.
CallResult T_GenRandom(uint32_t deviceHandle, uint8_t* buffer, uint32_t count);
// `outputLength` must not be null, while a null `output` is passed on to the device object.
CallResult T_Transmit(uint32_t deviceHandle, const uint8_t* command, uint32_t commandLength,
                      uint8_t* output, uint32_t* outputLength);

// ---- PINs ----
CallResult T_ChangePIN(uint32_t applicationHandle, uint32_t pinType, const PinRecord& oldPin,
                       const PinRecord& newPin, uint32_t* retries);
// Takes no PIN record: the counters and the default-PIN mark are asked for without presenting a
// PIN.
CallResult T_GetPINInfo(uint32_t applicationHandle, uint32_t pinType, uint32_t* maxRetries,
                        uint32_t* remainingRetries, uint32_t* defaultPin);
CallResult T_VerifyPIN(uint32_t applicationHandle, uint32_t pinType, const PinRecord& pin,
                       uint32_t* retries);
// Has no `pinType`, because the two parameters fix the roles. Both are of type PinRecord, so the
// compiler does not notice if a caller swaps them.
CallResult T_UnblockPIN(uint32_t applicationHandle, const PinRecord& adminPin,
                        const PinRecord& newUserPin, uint32_t* retries);
// Takes the application handle alone, so a caller cannot limit the call to one PIN type.
CallResult T_ClearSecureState(uint32_t applicationHandle);

// ---- applications ----
CallResult T_CreateApplication(uint32_t deviceHandle, const char* name, const char* adminPin,
                               uint32_t adminRetries, const char* userPin, uint32_t userRetries,
                               uint32_t createFileRights, uint32_t* applicationHandle);
CallResult T_EnumApplication(uint32_t deviceHandle, ByteArray& nameList);
CallResult T_DeleteApplication(uint32_t deviceHandle, const char* name);
// Gives the application handle that the PIN, file and container calls below expect; a device
// handle is not a substitute for it.
CallResult T_OpenApplication(uint32_t deviceHandle, const char* name,
                             uint32_t* applicationHandle);
CallResult T_CloseApplication(uint32_t applicationHandle);

// ---- files, containers and certificates (dispatch_file_container.cpp) ----
// What T_GetContainerInfo fills for SKF_GetContainerType: the type byte, then the four words of
// the container information as host-order words (the first is the key length in bits).
#pragma pack(push, 1)
struct ContainerTypeInfo {
    // Packing removes the three padding bytes that would normally follow this byte, so `keyBits`
    // sits at offset 1 instead of 4. The words are therefore unaligned: copy their values rather
    // than keep uint32_t pointers to them.
    uint8_t type = 0;
    uint32_t keyBits = 0;
    uint32_t secondWord = 0;
    uint32_t thirdWord = 0;
    uint32_t fourthWord = 0;
};
#pragma pack(pop)
static_assert(sizeof(ContainerTypeInfo) == 17, "ContainerTypeInfo is packed");

// `fileSize` may be 0 to 6144; more gives ST_NO_ROOM. Each rights value must be 0x00, 0x01, 0x10
// or 0xFF, and the name must not be empty.
CallResult T_CreateFile(uint32_t applicationHandle, const char* name, uint32_t fileSize,
                        uint32_t readRights, uint32_t writeRights);
// Unlike T_CreateFile, an empty name is not refused here but handed to the manager.
CallResult T_DeleteFile(uint32_t applicationHandle, const char* name);
CallResult T_EnumFiles(uint32_t applicationHandle, ByteArray& nameList);
// `fileAttribute`: a FILE_ATTRIBUTE_SIZE-byte record, written whole on success only.
CallResult T_GetFileInfo(uint32_t applicationHandle, const char* name, uint8_t* fileAttribute);
// `output` must not be null, so this call cannot be used with a null buffer to ask for a size.
CallResult T_ReadFile(uint32_t applicationHandle, const char* name, uint32_t offset,
                      uint32_t count, uint8_t* output, uint32_t* outputLength);
// `offset` and `length` are not held against the file's size at this level; the manager receives
// them as given.
CallResult T_WriteFile(uint32_t applicationHandle, const char* name, uint32_t offset,
                       const uint8_t* data, uint32_t length);
// On success the new container's handle comes back as well, so no T_OpenContainer call is needed
// to get one.
CallResult T_CreateContainer(uint32_t applicationHandle, const char* name,
                             uint32_t* containerHandle);
CallResult T_DeleteContainer(uint32_t applicationHandle, const char* name);
CallResult T_OpenContainer(uint32_t applicationHandle, const char* name,
                           uint32_t* containerHandle);
CallResult T_CloseContainer(uint32_t containerHandle);
CallResult T_EnumContainer(uint32_t applicationHandle, ByteArray& nameList);
CallResult T_GetContainerInfo(uint32_t containerHandle, ContainerTypeInfo* info);
// An empty certificate (`length` 0) gives ST_INVALID_PARAM. `signFlag` is forwarded without a
// range check.
CallResult T_ImportCertificate(uint32_t containerHandle, int signFlag, const uint8_t* certificate,
                               uint32_t length);
// `length` must not be null, but `certificate` may be: it reaches the manager unchecked.
CallResult T_ExportCertificate(uint32_t containerHandle, int signFlag, uint8_t* certificate,
                               uint32_t* length);

// ---- digests (dispatch_digest.cpp) ----
CallResult T_DigestInit(uint32_t deviceHandle, uint32_t algorithmId, const uint8_t* publicKeyBlob,
                        const uint8_t* id, uint32_t idLength, uint32_t* hashHandle);
// One-shot form on the handle from T_DigestInit. Empty input gives ST_INVALID_PARAM.
CallResult T_Digest(uint32_t hashHandle, const uint8_t* data, uint32_t length, uint8_t* output,
                    uint32_t* outputLength);
// Feeds one piece of a longer message. A piece of length 0 gives ST_INVALID_PARAM, so callers must
// skip empty pieces.
CallResult T_DigestUpdate(uint32_t hashHandle, const uint8_t* data, uint32_t length);
CallResult T_DigestFinal(uint32_t hashHandle, uint8_t* output, uint32_t* outputLength);

// ---- caller-held keys (dispatch_host_key.cpp); blobs are the interface's records ----
CallResult T_GenExtRSAKey(uint32_t deviceHandle, uint32_t bits, uint8_t* privateKeyBlob);
// The key comes in the caller's blob, so the call takes a device handle and no container.
CallResult T_ExtRSAPubKeyOperation(uint32_t deviceHandle, const uint8_t* publicKeyBlob,
                                   const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                   uint32_t* outputLength);
CallResult T_ExtRSAPriKeyOperation(uint32_t deviceHandle, const uint8_t* privateKeyBlob,
                                   const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                   uint32_t* outputLength);
// `cipherBlob` has no size argument: the caller must provide room for the record's 164 fixed bytes
// plus its CipherLen.
CallResult T_ExtECCEncrypt(uint32_t deviceHandle, const uint8_t* publicKeyBlob,
                           const uint8_t* plaintext, uint32_t length, uint8_t* cipherBlob);
// No argument gives the size of `cipherBlob`, so the bytes behind the pointer must match the
// CipherLen the record itself states.
CallResult T_ExtECCDecrypt(uint32_t deviceHandle, const uint8_t* privateKeyBlob,
                           const uint8_t* cipherBlob, uint8_t* plaintext,
                           uint32_t* plaintextLength);
CallResult T_ExtECCSign(uint32_t deviceHandle, const uint8_t* privateKeyBlob, const uint8_t* data,
                        uint32_t length, uint8_t* signatureBlob);
// `signatureBlob` is input here, and with no out parameter the verdict can reach the caller
// through CallResult alone.
CallResult T_ExtECCVerify(uint32_t deviceHandle, const uint8_t* publicKeyBlob, const uint8_t* data,
                          uint32_t length, const uint8_t* signatureBlob);

// ---- session keys, ciphers and MACs ----
struct Struct_BLOCKCIPHERPARAM;   // BLOCKCIPHERPARAM of skf.h, passed by value as the interface does
// Has no key length argument, unlike T_SetSymmKeyInContainer, so `key` must point to as many bytes
// as `algorithm` calls for.
CallResult T_SetSymmKey(uint32_t deviceHandle, const uint8_t* key, uint32_t algorithm,
                        uint32_t* keyHandle);
CallResult T_SetSymmKeyInContainer(uint32_t containerHandle, const uint8_t* key,
                                   uint32_t keyLength, uint32_t algorithm, uint32_t* keyHandle);
CallResult T_GenerateKey(uint32_t containerHandle, uint32_t algorithm, uint32_t* keyHandle);
// Selector 1 the SM2 form (the ECCCIPHERBLOB image appended to `output`), 0 the RSA form.
CallResult T_ExportSessionKeyByHandle(uint32_t keyHandle, int selector,
                                      const uint8_t* publicKeyBlob, ByteArray& output);
CallResult T_CloseHandle(uint32_t handle);
// The parameter type is still incomplete at this point. That is enough for a declaration, but a
// file that defines or calls this function must include skf.h for the full type.
CallResult T_EncryptInit(uint32_t keyHandle, Struct_BLOCKCIPHERPARAM param);
CallResult T_Encrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length, uint8_t* output,
                     uint32_t* outputLength);
// For data in pieces: T_EncryptInit first, then this call for each non-empty piece, then
// T_EncryptFinal on the same key handle.
CallResult T_EncryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                           uint8_t* output, uint32_t* outputLength);
CallResult T_EncryptFinal(uint32_t keyHandle, uint8_t* output, uint32_t* outputLength);
CallResult T_DecryptInit(uint32_t keyHandle, Struct_BLOCKCIPHERPARAM param);
CallResult T_Decrypt(uint32_t keyHandle, const uint8_t* data, uint32_t length, uint8_t* output,
                     uint32_t* outputLength);
CallResult T_DecryptUpdate(uint32_t keyHandle, const uint8_t* data, uint32_t length,
                           uint8_t* output, uint32_t* outputLength);
CallResult T_DecryptFinal(uint32_t keyHandle, uint8_t* output, uint32_t* outputLength);
// Takes the parameter by pointer where the cipher calls take it by value, and null is refused. The
// result is a separate `macHandle`; the MAC calls below take that, not `keyHandle`.
CallResult T_MacInit(uint32_t keyHandle, Struct_BLOCKCIPHERPARAM* param, uint32_t* macHandle);
CallResult T_Mac(uint32_t macHandle, const uint8_t* data, uint32_t length, uint8_t* mac,
                 uint32_t* macLength);
CallResult T_MacUpdate(uint32_t macHandle, const uint8_t* data, uint32_t length);
CallResult T_MacFinal(uint32_t macHandle, uint8_t* mac, uint32_t* macLength);

// ---- key pairs and signatures (dispatch_key_pair.cpp) ----
// Records pass as bytes of their interface sizes: RSAPUBLICKEYBLOB 268, ECCPUBLICKEYBLOB 132,
// ECCSIGNATUREBLOB 128, ENVELOPEDKEYBLOB 372 + CipherLen.
CallResult T_GenRSAKeyPair(uint32_t containerHandle, uint32_t bits, uint8_t* blob);
// Two inputs with their own lengths: the wrapped key, and the key pair encrypted under it.
CallResult T_ImportRSAKeyPair(uint32_t containerHandle, uint32_t algId, const uint8_t* wrappedKey,
                              uint32_t wrappedLength, const uint8_t* encryptedKey,
                              uint32_t encryptedLength);
// A DigestInfo prefix is taken off the data; the signature is handed out most significant byte
// first.
CallResult T_RSASignData(uint32_t containerHandle, const uint8_t* data, uint32_t length,
                         uint8_t* signature, uint32_t* signatureLength);
// The public key comes from `blob`, so a device handle is enough and no container has to be open.
CallResult T_RSAVerify(uint32_t deviceHandle, const uint8_t* blob, const uint8_t* data,
                       uint32_t length, const uint8_t* signature, uint32_t signatureLength);
// The algorithm identifier is not examined: the pair is always an SM2 pair.
CallResult T_GenECCKeyPair(uint32_t containerHandle, uint32_t algId, uint8_t* blob);
// `envelope` passes without a length; its real size must agree with the CipherLen inside it (372 +
// CipherLen bytes).
CallResult T_ImportECCKeyPair(uint32_t containerHandle, const uint8_t* envelope);
CallResult T_ECCSignData(uint32_t containerHandle, const uint8_t* digest, uint32_t length,
                         uint8_t* signature);
CallResult T_ECCVerify(uint32_t deviceHandle, const uint8_t* blob, const uint8_t* data,
                       uint32_t length, const uint8_t* signature);
// No parameter says whether the blob is the RSA record (268 bytes) or the ECC one (132 bytes).
CallResult T_ExportPublicKey(uint32_t containerHandle, int signFlag, uint8_t* blob,
                             uint32_t* blobLength);

// ---- session-key wrapping and private-key decryption (dispatch_session_key_wrap.cpp) ----
// Records pass as bytes: RSAPUBLICKEYBLOB 268, ECCPUBLICKEYBLOB 132, ECCCIPHERBLOB 164 +
// CipherLen.
CallResult T_RSAExportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                 const uint8_t* publicKeyBlob, uint8_t* wrapped,
                                 uint32_t* wrappedLength, uint32_t* keyHandle);
// Unlike the RSA form there is no length parameter for the wrapped key, so `cipherBlob` must be
// large enough for the whole record.
CallResult T_ECCExportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                                 const uint8_t* publicKeyBlob, uint8_t* cipherBlob,
                                 uint32_t* keyHandle);
CallResult T_ImportSessionKey(uint32_t containerHandle, uint32_t algorithm,
                              const uint8_t* wrapped, uint32_t length, uint32_t* keyHandle);
// Key flag non-zero: the signing pair; zero: the encryption pair.
CallResult T_RsaPriKeyDecrypt(uint32_t containerHandle, int keyFlag, const uint8_t* block,
                              uint32_t length, uint8_t* plaintext, uint32_t* plaintextLength);
// `blobSize`: 164 + the blob's CipherLen, summed in 64 bits.
CallResult T_EccPriKeyDecrypt(uint32_t containerHandle, int keyFlag, const uint8_t* cipherBlob,
                              uint64_t blobSize, uint8_t* plaintext, uint32_t* plaintextLength);

// ---- SM2 key agreement (dispatch_agreement.cpp); blobs are ECCPUBLICKEYBLOBs ----
CallResult T_GenerateAgreementDataWithECC(uint32_t containerHandle, uint32_t algorithm,
                                          uint8_t* temporaryBlob, const uint8_t* id,
                                          uint32_t idLength, uint32_t* agreementHandle);
// The responder's side in one call: the sponsor's two keys and identifier go in, the responder's
// temporary key and the session key handle come out, with no agreement handle in between.
CallResult T_GenerateAgreementDataAndKeyWithECC(uint32_t containerHandle, uint32_t algorithm,
                                                const uint8_t* sponsorKeyBlob,
                                                const uint8_t* sponsorTemporaryBlob,
                                                uint8_t* temporaryBlob, const uint8_t* id,
                                                uint32_t idLength, const uint8_t* sponsorId,
                                                uint32_t sponsorIdLength, uint32_t* keyHandle);
// The sponsor's closing step: `agreementHandle` is the one from T_GenerateAgreementDataWithECC.
CallResult T_GenerateKeyWithECC(uint32_t agreementHandle, const uint8_t* responderKeyBlob,
                                const uint8_t* responderTemporaryBlob,
                                const uint8_t* responderId, uint32_t responderIdLength,
                                uint32_t* keyHandle);
