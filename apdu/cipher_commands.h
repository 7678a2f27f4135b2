#pragma once
// Cipher and MAC commands on a session key the token holds, and the raw pass-through. Every
// cipher command begins its data with K1 (AppId, or 00 00 for the virtual container), K2
// (ContainerId, or 00 00) and K3 (the KeyReference), sent as received. Send functions return the
// token's status word (0x9000 for success), -1 or a transport code; an answer replaces the
// output only with 0x9000.
#include <cstdint>

#include "common/byte_array.h"
#include "transport/device_records.h"

constexpr uint8_t INS_ENCRYPT_INIT = 0xA4;
constexpr uint8_t INS_ENCRYPT = 0xA6;
constexpr uint8_t INS_ENCRYPT_UPDATE = 0xA8;
constexpr uint8_t INS_ENCRYPT_FINAL = 0xAA;
constexpr uint8_t INS_DECRYPT_INIT = 0xAC;
constexpr uint8_t INS_DECRYPT = 0xAE;
constexpr uint8_t INS_DECRYPT_UPDATE = 0xB0;
constexpr uint8_t INS_DECRYPT_FINAL = 0xB2;

// The padding code as sent: 1 becomes 3, every other value unchanged.
uint32_t ApduPaddingCode(uint32_t paddingType);

// 80 A4 00 00 Lc1 K1 K2 K3, BE32 alg, BE16 IV length and IV (an empty IV: 00 10 and 16 zeros),
// BE32 padding code, BE32 0
void BuildEncryptInitApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                          const ByteArray& k3, uint32_t algId, const ByteArray& iv,
                          uint32_t paddingType);
// 80 A6/A8/AA 00 00 Lc3 K1 K2 K3 input
void BuildEncryptApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input);
void BuildEncryptUpdateApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                            const ByteArray& k3, const ByteArray& input);
void BuildEncryptFinalApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                           const ByteArray& k3, const ByteArray& input);
// 80 AC 00 00 Lc1 K1 K2 K3, BE16 IV length, IV, BE32 padding code, BE32 feedback bit length
void BuildDecryptInitApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                          const ByteArray& k3, const ByteArray& iv, uint32_t paddingType,
                          uint32_t feedBitLen);
// 80 AE/B0/B2 00 00 Lc3 K1 K2 K3 input
void BuildDecryptApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input);
void BuildDecryptUpdateApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                            const ByteArray& k3, const ByteArray& input);
void BuildDecryptFinalApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                           const ByteArray& k3, const ByteArray& input);

int ApduEncryptInit(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                    const ByteArray& k3, uint32_t algId, const ByteArray& iv, uint32_t paddingType);
int ApduEncrypt(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                const ByteArray& k3, const ByteArray& input, ByteArray& output);
int ApduEncryptUpdate(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input, ByteArray& output);
int ApduEncryptFinal(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                     const ByteArray& k3, const ByteArray& input, ByteArray& output);
int ApduDecryptInit(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                    const ByteArray& k3, const ByteArray& iv, uint32_t paddingType,
                    uint32_t feedBitLen);
int ApduDecrypt(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                const ByteArray& k3, const ByteArray& input, ByteArray& output);
int ApduDecryptUpdate(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input, ByteArray& output);
int ApduDecryptFinal(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                     const ByteArray& k3, const ByteArray& input, ByteArray& output);

// The caller's command goes to the token unchanged, with `answer` as the answer buffer; the
// transport's result is returned unchanged (the answer is meaningful only after 0x9000).
int ApduTransmit(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer);
