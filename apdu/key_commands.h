#pragma once
// Key-pair, signature, agreement and session-key commands of a container. Builders clear the
// command and lay it out; send functions return the token's status word (0x9000 for success),
// -1, a transport code, or the code named below. RSA numbers travel least significant byte
// first (the callers reverse them); SM2 coordinates as the 64-byte blob fields.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr uint8_t INS_GEN_RSA_KEY_PAIR = 0x54;
constexpr uint8_t INS_IMPORT_RSA_KEY_PAIR = 0x56;
constexpr uint8_t INS_RSA_SIGN = 0x58;
constexpr uint8_t INS_RSA_PRIVATE_DECRYPT = 0x59;
constexpr uint8_t INS_RSA_EXPORT_SESSION_KEY = 0x5A;
constexpr uint8_t INS_GEN_ECC_KEY_PAIR = 0x70;
constexpr uint8_t INS_IMPORT_ECC_KEY_PAIR = 0x72;
constexpr uint8_t INS_ECC_SIGN = 0x74;
constexpr uint8_t INS_ECC_EXPORT_SESSION_KEY = 0x78;
constexpr uint8_t INS_ECC_PRIVATE_DECRYPT = 0x7B;
constexpr uint8_t INS_GEN_AGREEMENT_DATA = 0x82;
constexpr uint8_t INS_GEN_AGREEMENT_DATA_AND_KEY = 0x84;
constexpr uint8_t INS_GEN_KEY_WITH_ECC = 0x86;
constexpr uint8_t INS_EXPORT_PUBLIC_KEY = 0x88;
constexpr uint8_t INS_IMPORT_SESSION_KEY = 0xA0;
constexpr uint8_t INS_SET_SYMM_KEY = 0xA2;

// Container types as the container information gives them.
constexpr uint32_t CONTAINER_TYPE_NONE = 0;
constexpr uint32_t CONTAINER_TYPE_RSA = 1;
constexpr uint32_t CONTAINER_TYPE_SM2 = 2;

// RSA SIGN input kinds (P2).
constexpr uint8_t RSA_SIGN_INPUT_PKCS1_BLOCK = 0x01;
constexpr uint8_t RSA_SIGN_INPUT_HASH20 = 0x02;
constexpr uint8_t RSA_SIGN_INPUT_HASH32 = 0x03;

// The head of an ECCCIPHERBLOB image: X 64, Y 64, HASH 32, CipherLen (little-endian).
constexpr uint32_t ECC_CIPHER_BLOB_HEAD = 164;
constexpr uint32_t RSA_PUBLIC_KEY_BLOB_LENGTH = 268;

// 80 54 00 00 Lc1 AppId, ContainerId, BE16 bits
void BuildGenRsaKeyPairApdu(ByteArray& command, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t bits);
// 80 56 00 00 Lc3 AppId, ContainerId, key block
void BuildImportRsaKeyPairApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& keyBlock);
// 80 58 02 <kind> Lc1/3 AppId, ContainerId, input
void BuildRsaSignDataApdu(ByteArray& command, const ByteArray& appId, const ByteArray& containerId,
                          uint8_t inputKind, const ByteArray& input);
// 80 59 02 <02 signing key / 01 encryption key> Lc1/3 AppId, ContainerId, block
void BuildRsaPriKeyDecryptApdu(ByteArray& command, int keyFlag, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& block);
// 80 5A 00 00 Lc1/3 AppId, ContainerId, BE32 alg, BE32 8 * modulus length, modulus, exponent
void BuildRsaExportSessionKeyApdu(ByteArray& command, const ByteArray& appId,
                                  const ByteArray& containerId, uint32_t algId,
                                  const ByteArray& modulus, const ByteArray& exponent);
// 80 70 00 00 Lc1 AppId, ContainerId, BE32 256
void BuildGenEccKeyPairApdu(ByteArray& command, const ByteArray& appId,
                            const ByteArray& containerId);
// 80 72 00 00 Lc3 AppId, ContainerId, key block
void BuildImportEccKeyPairApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& keyBlock);
// 80 74 02 00 Lc1 AppId, ContainerId, digest
void BuildEccSignDataApdu(ByteArray& command, const ByteArray& appId, const ByteArray& containerId,
                          const ByteArray& digest);
// 80 78 00 00 Lc1 AppId, ContainerId, BE32 256, X, Y, BE32 alg
void BuildEccExportSessionKeyApdu(ByteArray& command, const ByteArray& appId,
                                  const ByteArray& containerId, uint32_t algId, const ByteArray& x,
                                  const ByteArray& y);
// 80 7B 00 <02 signing key / 01 encryption key> Lc1/3 AppId, ContainerId, cipher block
void BuildEccPriKeyDecryptApdu(ByteArray& command, int keyFlag, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& cipherBlock);
// 80 82 00 00 Lc1 AppId, ContainerId, BE32 alg, BE32 ID length, ID
void BuildGenAgreementDataApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, uint32_t algId, const ByteArray& id);
// 80 84 00 00 Lc3 AppId, ContainerId, BE32 alg, BE32 256, sponsor key (X Y), BE32 256, sponsor
// temporary key (X Y), BE32 length, sponsor ID, BE32 length, own ID
void BuildGenAgreementDataAndKeyApdu(ByteArray& command, const ByteArray& appId,
                                     const ByteArray& containerId, uint32_t algId,
                                     const ByteArray& sponsorKey, const ByteArray& sponsorTempKey,
                                     const ByteArray& sponsorId, const ByteArray& ownId);
// 80 86 00 00 Lc3 AppId, ContainerId, BE32 alg, BE32 256, responder key (X Y), BE32 256,
// responder temporary key (X Y), BE32 length, ID
void BuildGenKeyWithEccApdu(ByteArray& command, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t algId,
                            const ByteArray& responderKey, const ByteArray& responderTempKey,
                            const ByteArray& id);
// 80 88 <00 signing / 01 encryption> 00 Lc1 AppId, ContainerId
void BuildExportPublicKeyApdu(ByteArray& command, const ByteArray& appId,
                              const ByteArray& containerId, int signFlag);
// 80 A0 00 00 Lc1/3 AppId, ContainerId, BE32 alg, BE32 key length, wrapped key (as given)
void BuildImportSessionKeyApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, uint32_t algId,
                               const ByteArray& wrappedKey);
// 80 A2 00 00 Lc1 AppId, ContainerId, BE32 alg, BE16 key length, key
void BuildSetSymmKeyApdu(ByteArray& command, const ByteArray& appId, const ByteArray& containerId,
                         uint32_t algId, const ByteArray& key);

int ApduGenRsaKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                      const ByteArray& containerId, uint32_t bits);
int ApduImportRsaKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& keyBlock);
// `signature` is emptied first and again on any result but 0x9000.
int ApduRsaSignData(const DeviceOpenInfo& info, const ByteArray& appId,
                    const ByteArray& containerId, uint8_t inputKind, const ByteArray& input,
                    ByteArray& signature);
// `plaintext` is emptied first and again on any result but 0x9000.
int ApduRsaPriKeyDecrypt(const DeviceOpenInfo& info, int keyFlag, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& block,
                         ByteArray& plaintext);
int ApduRsaExportSessionKey(const DeviceOpenInfo& info, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t algId, const ByteArray& modulus,
                            const ByteArray& exponent, ByteArray& answer);
int ApduGenEccKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                      const ByteArray& containerId);
int ApduImportEccKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& keyBlock);
int ApduEccSignData(const DeviceOpenInfo& info, const ByteArray& appId,
                    const ByteArray& containerId, const ByteArray& digest, ByteArray& answer);
int ApduEccExportSessionKey(const DeviceOpenInfo& info, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t algId, const ByteArray& x,
                            const ByteArray& y, ByteArray& answer);
// `answer` is emptied first and again on any result but 0x9000.
int ApduEccPriKeyDecrypt(const DeviceOpenInfo& info, int keyFlag, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& cipherBlock,
                         ByteArray& answer);
int ApduGenAgreementData(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, uint32_t algId, const ByteArray& id,
                         ByteArray& answer);
int ApduGenAgreementDataAndKey(const DeviceOpenInfo& info, const ByteArray& appId,
                               const ByteArray& containerId, uint32_t algId,
                               const ByteArray& sponsorKey, const ByteArray& sponsorTempKey,
                               const ByteArray& sponsorId, const ByteArray& ownId,
                               ByteArray& answer);
int ApduGenKeyWithEcc(const DeviceOpenInfo& info, const ByteArray& appId,
                      const ByteArray& containerId, uint32_t algId, const ByteArray& responderKey,
                      const ByteArray& responderTempKey, const ByteArray& id,
                      ByteArray& keyReference);
// On 0x9000 the answer is reshaped by its length: 132 (SM2) replaces `blob` unchanged; 136
// (RSA-1024) and 264 (RSA-2048) append the 268-byte RSAPUBLICKEYBLOB image; any other length
// gives -1 and leaves `blob` as it was. The RSA bit-length word is taken in whichever byte order
// makes it the modulus's size (1024 or 2048 bits); an answer where neither order does gives -1.
int ApduExportPublicKey(const DeviceOpenInfo& info, const ByteArray& appId,
                        const ByteArray& containerId, int signFlag, ByteArray& blob);
// The container's type decides the form of `wrappedKey`: CONTAINER_TYPE_RSA takes a 128- or
// 256-byte RSA-wrapped key (already reversed) and sends it unchanged; CONTAINER_TYPE_SM2 takes an
// ECCCIPHERBLOB image (164-byte head, then CipherLen cipher bytes, CipherLen little-endian at
// bytes 160..163) and sends it re-encoded: 00 00 01 00, bytes 0..159, CipherLen big-endian, the
// cipher. Any other type, an RSA key of another length, an SM2 image shorter than 164 bytes or
// whose CipherLen disagrees with its length give ST_INVALID_PARAM and nothing is sent.
int ApduImportSessionKey(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, uint32_t containerType, uint32_t algId,
                         const ByteArray& wrappedKey, ByteArray& keyReference);
int ApduSetSymmKey(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& containerId,
                   uint32_t algId, const ByteArray& key, ByteArray& keyReference);
