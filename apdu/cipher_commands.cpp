/*
 * Builds the cipher commands and sends them to the token. Two init commands carry an IV and
 * padding settings under a one-byte-form Lc (Lc1); the six data commands differ only in their
 * instruction byte and share one layout under Lc3. Each cipher send function first checks that the
 * data field fits its Lc form, then builds the command in a local buffer and hands it to
 * ApduExchange. The builders return nothing and make no range check, so a caller that uses one
 * directly must check the lengths itself. No cipher state is kept here between init, update and
 * final.
 */
#include "apdu/cipher_commands.h"

#include "apdu/framing.h"
#include "apdu/framing_internal.h"
#include "common/status.h"
#include "transport/transport.h"

using apdu_internal::DataLength;
using apdu_internal::SumLengths;

namespace {

// Used for the IV length field, for the number of zero bytes written and for the Lc sum, in both
// the builder and the send function; these must agree or the data field no longer matches its Lc.
constexpr uint32_t kDefaultIvLength = 16;

void BuildData(ByteArray& command, uint8_t ins, const ByteArray& k1, const ByteArray& k2,
               const ByteArray& k3, const ByteArray& input) {
    ApduBeginCommand(command, ins, 0x00, 0x00);
    // Lc3 goes out ahead of the data, so the sum must name exactly the four arrays appended below;
    // a field added to one place must be added to the other.
    ApduAppendLc3(command, SumLengths({&k1, &k2, &k3, &input}, 0));
    command.Append(k1);
    command.Append(k2);
    command.Append(k3);
    command.Append(input);
}

int SendData(const DeviceOpenInfo& info, uint8_t ins, const ByteArray& k1, const ByteArray& k2,
             const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    uint32_t total = 0;
    // The check comes before building because BuildData cannot report a failure. Only the yes or
    // no matters here; the builder works out the length again for itself.
    if (!DataLength({&k1, &k2, &k3, &input}, 0, APDU_LC3_MAX, total)) return ST_FAILED;
    ByteArray command;
    BuildData(command, ins, k1, k2, k3, input);
    return ApduExchange(info, command, &output);
}

}  // namespace

// Because 1 is mapped to 3 and 3 stays 3, both inputs look the same to the token; 0 stays 0.
uint32_t ApduPaddingCode(uint32_t paddingType) {
    return paddingType == 1 ? 3 : paddingType;
}

void BuildEncryptInitApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                          const ByteArray& k3, uint32_t algId, const ByteArray& iv,
                          uint32_t paddingType) {
    const uint32_t ivField = iv.IsEmpty() ? kDefaultIvLength : iv.Length();
    ApduBeginCommand(command, INS_ENCRYPT_INIT, 0x00, 0x00);
    // The fixed 14 bytes are the algorithm (4), the IV length (2), the padding code (4) and the
    // closing zero word (4). With three 2-byte references and an empty IV the sum is 6 + 14 + 16 =
    // 36, so Lc1 is 0x24.
    ApduAppendLc1(command, SumLengths({&k1, &k2, &k3}, 14 + ivField));
    command.Append(k1);
    command.Append(k2);
    command.Append(k3);
    ApduAppendBE32(command, algId);
    // An empty IV still takes up its full place: the length field says 16 and 16 zero bytes
    // follow, which is what ivField counted above.
    if (iv.IsEmpty()) {
        ApduAppendBE16(command, kDefaultIvLength);
        for (uint32_t i = 0; i < kDefaultIvLength; ++i) command.AppendByte(0x00);
    } else {
        ApduAppendBE16(command, iv.Length());
        command.Append(iv);
    }
    ApduAppendBE32(command, ApduPaddingCode(paddingType));
    // The last word is fixed at zero here, in the position where the decrypt init command carries
    // the feedback bit length.
    ApduAppendBE32(command, 0);
}

void BuildEncryptApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input) {
    BuildData(command, INS_ENCRYPT, k1, k2, k3, input);
}

void BuildEncryptUpdateApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                            const ByteArray& k3, const ByteArray& input) {
    BuildData(command, INS_ENCRYPT_UPDATE, k1, k2, k3, input);
}

void BuildEncryptFinalApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                           const ByteArray& k3, const ByteArray& input) {
    BuildData(command, INS_ENCRYPT_FINAL, k1, k2, k3, input);
}

void BuildDecryptInitApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                          const ByteArray& k3, const ByteArray& iv, uint32_t paddingType,
                          uint32_t feedBitLen) {
    ApduBeginCommand(command, INS_DECRYPT_INIT, 0x00, 0x00);
    // The fixed 10 bytes are the IV length (2), the padding code (4) and the feedback length (4);
    // no algorithm is sent. An empty IV is not replaced by zeros as in encrypt init: it gives a
    // length of 0 and no IV bytes. With three 2-byte references and a 16-byte IV, Lc1 is 6 + 16 +
    // 10 = 32.
    ApduAppendLc1(command, SumLengths({&k1, &k2, &k3, &iv}, 10));
    command.Append(k1);
    command.Append(k2);
    command.Append(k3);
    ApduAppendBE16(command, iv.Length());
    command.Append(iv);
    ApduAppendBE32(command, ApduPaddingCode(paddingType));
    ApduAppendBE32(command, feedBitLen);
}

void BuildDecryptApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input) {
    BuildData(command, INS_DECRYPT, k1, k2, k3, input);
}

void BuildDecryptUpdateApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                            const ByteArray& k3, const ByteArray& input) {
    BuildData(command, INS_DECRYPT_UPDATE, k1, k2, k3, input);
}

void BuildDecryptFinalApdu(ByteArray& command, const ByteArray& k1, const ByteArray& k2,
                           const ByteArray& k3, const ByteArray& input) {
    BuildData(command, INS_DECRYPT_FINAL, k1, k2, k3, input);
}

int ApduEncryptInit(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                    const ByteArray& k3, uint32_t algId, const ByteArray& iv,
                    uint32_t paddingType) {
    uint32_t total = 0;
    const uint32_t ivField = iv.IsEmpty() ? kDefaultIvLength : iv.Length();
    // The IV length is tested alone first, since 14 + ivField is a 32-bit sum that could wrap:
    // 0xFFFFFFF8 + 14 would become 6 and pass. The ivField rule must stay the same as in
    // BuildEncryptInitApdu, or the length checked is not the length sent.
    if (ivField > APDU_LC1_MAX || !DataLength({&k1, &k2, &k3}, 14 + ivField, APDU_LC1_MAX, total))
        return ST_FAILED;
    ByteArray command;
    BuildEncryptInitApdu(command, k1, k2, k3, algId, iv, paddingType);
    return ApduExchange(info, command, nullptr);
}

int ApduEncrypt(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    return SendData(info, INS_ENCRYPT, k1, k2, k3, input, output);
}

int ApduEncryptUpdate(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    return SendData(info, INS_ENCRYPT_UPDATE, k1, k2, k3, input, output);
}

int ApduEncryptFinal(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                     const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    return SendData(info, INS_ENCRYPT_FINAL, k1, k2, k3, input, output);
}

int ApduDecryptInit(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                    const ByteArray& k3, const ByteArray& iv, uint32_t paddingType,
                    uint32_t feedBitLen) {
    uint32_t total = 0;
    // The IV is passed as one of the fields, so no sum is formed here before DataLength sees it,
    // and an empty IV counts as 0.
    if (!DataLength({&k1, &k2, &k3, &iv}, 10, APDU_LC1_MAX, total)) return ST_FAILED;
    ByteArray command;
    BuildDecryptInitApdu(command, k1, k2, k3, iv, paddingType, feedBitLen);
    return ApduExchange(info, command, nullptr);
}

int ApduDecrypt(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    return SendData(info, INS_DECRYPT, k1, k2, k3, input, output);
}

int ApduDecryptUpdate(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                      const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    return SendData(info, INS_DECRYPT_UPDATE, k1, k2, k3, input, output);
}

int ApduDecryptFinal(const DeviceOpenInfo& info, const ByteArray& k1, const ByteArray& k2,
                     const ByteArray& k3, const ByteArray& input, ByteArray& output) {
    return SendData(info, INS_DECRYPT_FINAL, k1, k2, k3, input, output);
}

int ApduTransmit(const DeviceOpenInfo& info, const ByteArray& command, ByteArray& answer) {
    // Goes straight to the transport and not through ApduExchange, so no Lc is computed or
    // checked; the caller supplies a complete command.
    return TransportExchange(info, command, answer);
}
