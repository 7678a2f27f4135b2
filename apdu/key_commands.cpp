#include "apdu/key_commands.h"

#include "apdu/framing.h"
#include "apdu/framing_internal.h"
#include "common/status.h"

using apdu_internal::DataLength;
using apdu_internal::SumLengths;

namespace {

// Sent as a BE32 field this becomes 00 00 01 00. It is written as a constant wherever a command
// states the bit length of an elliptic curve key, so the lengths of the arrays passed in have no
// influence on it.
constexpr uint32_t kSm2Bits = 256;

// The form decides two things that must agree: the ceiling tested before sending and the width of
// the length field written. A command's builder and its send function therefore have to name the
// same form.
enum class LengthForm { Lc1, Lc3, Lc13 };

// Lc13 shares the three-byte ceiling because it widens by itself once the length passes 255.
uint32_t Limit(LengthForm form) {
    return form == LengthForm::Lc1 ? APDU_LC1_MAX : APDU_LC3_MAX;
}

void AppendLength(ByteArray& command, LengthForm form, uint32_t length) {
    switch (form) {
        case LengthForm::Lc1:
            ApduAppendLc1(command, length);
            break;
        case LengthForm::Lc3:
            ApduAppendLc3(command, length);
            break;
        case LengthForm::Lc13:
            ApduAppendLc13(command, length);
            break;
    }
}

// Header and length of a command whose data is AppId, ContainerId and more.
void Begin(ByteArray& command, uint8_t ins, uint8_t p1, uint8_t p2, LengthForm form,
           uint32_t length, const ByteArray& appId, const ByteArray& containerId) {
    // The length goes out before the data it counts, so the caller must work it out in advance and
    // then append exactly the bytes left after the two identifiers. Beginning the command also
    // discards whatever the buffer held.
    ApduBeginCommand(command, ins, p1, p2);
    AppendLength(command, form, length);
    command.Append(appId);
    command.Append(containerId);
}

// The sum is taken in 64 bits inside DataLength, so large arrays cannot wrap around to a small
// total. Once this has passed, the 32-bit SumLengths in the builder gives the same number, and the
// one-byte length field loses nothing to its modulo.
bool Fits(LengthForm form, std::initializer_list<const ByteArray*> fields, uint32_t fixed) {
    uint32_t total = 0;
    return DataLength(fields, fixed, Limit(form), total);
}

// Testing i before subtracting keeps the unsigned counter from wrapping, and n = 0 appends
// nothing. Bytes 01 02 03 come out as 03 02 01.
void AppendReversed(ByteArray& out, const uint8_t* data, uint32_t n) {
    for (uint32_t i = n; i > 0; --i) out.AppendByte(data[i - 1]);
}

// Whether the RSA answer's bit-length word says `bits`, read high byte first or low byte first:
// tokens differ in the order they send it, and the modulus the answer carries settles which.
bool BitLengthWordSays(const uint8_t* word, uint32_t bits) {
    const uint32_t high = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) |
                          (uint32_t{word[2]} << 8) | word[3];
    const uint32_t low = (uint32_t{word[3]} << 24) | (uint32_t{word[2]} << 16) |
                         (uint32_t{word[1]} << 8) | word[0];
    return high == bits || low == bits;
}

void AppendLittleEndian32(ByteArray& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.AppendByte(static_cast<uint8_t>(value >> shift));
}

// Any non-zero flag counts as set, not just 1. Both decrypt commands send the result as P2.
uint8_t KeySelector(int keyFlag) {
    return keyFlag != 0 ? 0x02 : 0x01;
}

}  // namespace

void BuildGenRsaKeyPairApdu(ByteArray& command, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t bits) {
    // The fixed 2 is the BE16 bit count appended below; 2048 bits travel as 08 00. A count above
    // 65535 would lose its high bits.
    Begin(command, INS_GEN_RSA_KEY_PAIR, 0x00, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId}, 2), appId, containerId);
    ApduAppendBE16(command, bits);
}

void BuildImportRsaKeyPairApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& keyBlock) {
    Begin(command, INS_IMPORT_RSA_KEY_PAIR, 0x00, 0x00, LengthForm::Lc3,
          SumLengths({&appId, &containerId, &keyBlock}, 0), appId, containerId);
    command.Append(keyBlock);
}

void BuildRsaSignDataApdu(ByteArray& command, const ByteArray& appId, const ByteArray& containerId,
                          uint8_t inputKind, const ByteArray& input) {
    // P2 carries the caller's input kind unchanged; the input itself has no length field of its
    // own and simply fills the data after the two identifiers.
    Begin(command, INS_RSA_SIGN, 0x02, inputKind, LengthForm::Lc13,
          SumLengths({&appId, &containerId, &input}, 0), appId, containerId);
    command.Append(input);
}

void BuildRsaPriKeyDecryptApdu(ByteArray& command, int keyFlag, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& block) {
    Begin(command, INS_RSA_PRIVATE_DECRYPT, 0x02, KeySelector(keyFlag), LengthForm::Lc13,
          SumLengths({&appId, &containerId, &block}, 0), appId, containerId);
    command.Append(block);
}

void BuildRsaExportSessionKeyApdu(ByteArray& command, const ByteArray& appId,
                                  const ByteArray& containerId, uint32_t algId,
                                  const ByteArray& modulus, const ByteArray& exponent) {
    // The fixed 8 stands for two BE32 fields, the algorithm and the modulus bit length. Modulus
    // and exponent follow without separate byte counts.
    Begin(command, INS_RSA_EXPORT_SESSION_KEY, 0x00, 0x00, LengthForm::Lc13,
          SumLengths({&appId, &containerId, &modulus, &exponent}, 8), appId, containerId);
    ApduAppendBE32(command, algId);
    // The bit length comes from the array size, so leading zero bytes count too: 128 bytes give
    // 1024, sent as 00 00 04 00.
    ApduAppendBE32(command, modulus.Length() * 8);
    command.Append(modulus);
    command.Append(exponent);
}

void BuildGenEccKeyPairApdu(ByteArray& command, const ByteArray& appId,
                            const ByteArray& containerId) {
    Begin(command, INS_GEN_ECC_KEY_PAIR, 0x00, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId}, 4), appId, containerId);
    ApduAppendBE32(command, kSm2Bits);
}

void BuildImportEccKeyPairApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& keyBlock) {
    Begin(command, INS_IMPORT_ECC_KEY_PAIR, 0x00, 0x00, LengthForm::Lc3,
          SumLengths({&appId, &containerId, &keyBlock}, 0), appId, containerId);
    command.Append(keyBlock);
}

void BuildEccSignDataApdu(ByteArray& command, const ByteArray& appId, const ByteArray& containerId,
                          const ByteArray& digest) {
    Begin(command, INS_ECC_SIGN, 0x02, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId, &digest}, 0), appId, containerId);
    command.Append(digest);
}

void BuildEccExportSessionKeyApdu(ByteArray& command, const ByteArray& appId,
                                  const ByteArray& containerId, uint32_t algId, const ByteArray& x,
                                  const ByteArray& y) {
    // The field order differs from the RSA variant: here the bit length and the point come first
    // and the algorithm comes last. The fixed 8 covers the two BE32 fields.
    Begin(command, INS_ECC_EXPORT_SESSION_KEY, 0x00, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId, &x, &y}, 8), appId, containerId);
    ApduAppendBE32(command, kSm2Bits);
    command.Append(x);
    command.Append(y);
    ApduAppendBE32(command, algId);
}

void BuildEccPriKeyDecryptApdu(ByteArray& command, int keyFlag, const ByteArray& appId,
                               const ByteArray& containerId, const ByteArray& cipherBlock) {
    Begin(command, INS_ECC_PRIVATE_DECRYPT, 0x00, KeySelector(keyFlag), LengthForm::Lc13,
          SumLengths({&appId, &containerId, &cipherBlock}, 0), appId, containerId);
    command.Append(cipherBlock);
}

void BuildGenAgreementDataApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, uint32_t algId, const ByteArray& id) {
    // The fixed 8 is the algorithm plus the length of the id. An empty id is still announced, with
    // a length of zero.
    Begin(command, INS_GEN_AGREEMENT_DATA, 0x00, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId, &id}, 8), appId, containerId);
    ApduAppendBE32(command, algId);
    ApduAppendBE32(command, id.Length());
    command.Append(id);
}

void BuildGenAgreementDataAndKeyApdu(ByteArray& command, const ByteArray& appId,
                                     const ByteArray& containerId, uint32_t algId,
                                     const ByteArray& sponsorKey, const ByteArray& sponsorTempKey,
                                     const ByteArray& sponsorId, const ByteArray& ownId) {
    // The fixed 20 is five BE32 fields: the algorithm, a bit length before each of the two keys,
    // and a byte length before each of the two ids. Adding or dropping a field means changing this
    // number here and in ApduGenAgreementDataAndKey.
    Begin(command, INS_GEN_AGREEMENT_DATA_AND_KEY, 0x00, 0x00, LengthForm::Lc3,
          SumLengths({&appId, &containerId, &sponsorKey, &sponsorTempKey, &sponsorId, &ownId}, 20),
          appId, containerId);
    ApduAppendBE32(command, algId);
    ApduAppendBE32(command, kSm2Bits);
    command.Append(sponsorKey);
    ApduAppendBE32(command, kSm2Bits);
    command.Append(sponsorTempKey);
    ApduAppendBE32(command, sponsorId.Length());
    command.Append(sponsorId);
    ApduAppendBE32(command, ownId.Length());
    command.Append(ownId);
}

void BuildGenKeyWithEccApdu(ByteArray& command, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t algId,
                            const ByteArray& responderKey, const ByteArray& responderTempKey,
                            const ByteArray& id) {
    // Only one id travels here, so four BE32 fields make up the fixed 16: algorithm, two bit
    // lengths and one id length.
    Begin(command, INS_GEN_KEY_WITH_ECC, 0x00, 0x00, LengthForm::Lc3,
          SumLengths({&appId, &containerId, &responderKey, &responderTempKey, &id}, 16), appId,
          containerId);
    ApduAppendBE32(command, algId);
    ApduAppendBE32(command, kSm2Bits);
    command.Append(responderKey);
    ApduAppendBE32(command, kSm2Bits);
    command.Append(responderTempKey);
    ApduAppendBE32(command, id.Length());
    command.Append(id);
}

void BuildExportPublicKeyApdu(ByteArray& command, const ByteArray& appId,
                              const ByteArray& containerId, int signFlag) {
    // The flag is inverted on the wire: a non-zero signFlag gives P1 = 00 and zero gives 01, the
    // opposite of what the certificate export command does with its flag.
    Begin(command, INS_EXPORT_PUBLIC_KEY, signFlag != 0 ? 0x00 : 0x01, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId}, 0), appId, containerId);
}

void BuildImportSessionKeyApdu(ByteArray& command, const ByteArray& appId,
                               const ByteArray& containerId, uint32_t algId,
                               const ByteArray& wrappedKey) {
    // With identifiers of 4 bytes in total, a 128-byte wrapped key makes 4 + 128 + 8 = 140 and a
    // one-byte length 8C; a 256-byte key makes 268 and the three-byte length 00 01 0C.
    Begin(command, INS_IMPORT_SESSION_KEY, 0x00, 0x00, LengthForm::Lc13,
          SumLengths({&appId, &containerId, &wrappedKey}, 8), appId, containerId);
    ApduAppendBE32(command, algId);
    ApduAppendBE32(command, wrappedKey.Length());
    command.Append(wrappedKey);
}

void BuildSetSymmKeyApdu(ByteArray& command, const ByteArray& appId, const ByteArray& containerId,
                         uint32_t algId, const ByteArray& key) {
    // The fixed 6 is a BE32 algorithm plus a BE16 key length, narrower than the BE32 length used
    // when importing a wrapped key.
    Begin(command, INS_SET_SYMM_KEY, 0x00, 0x00, LengthForm::Lc1,
          SumLengths({&appId, &containerId, &key}, 6), appId, containerId);
    ApduAppendBE32(command, algId);
    ApduAppendBE16(command, key.Length());
    command.Append(key);
}

int ApduGenRsaKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                      const ByteArray& containerId, uint32_t bits) {
    // A command too long for its length form ends here before anything is built or sent. The null
    // output below means that only the status comes back and answer data is dropped.
    if (!Fits(LengthForm::Lc1, {&appId, &containerId}, 2)) return ST_FAILED;
    ByteArray command;
    BuildGenRsaKeyPairApdu(command, appId, containerId, bits);
    return ApduExchange(info, command, nullptr);
}

int ApduImportRsaKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& keyBlock) {
    if (!Fits(LengthForm::Lc3, {&appId, &containerId, &keyBlock}, 0)) return ST_FAILED;
    ByteArray command;
    BuildImportRsaKeyPairApdu(command, appId, containerId, keyBlock);
    return ApduExchange(info, command, nullptr);
}

int ApduRsaSignData(const DeviceOpenInfo& info, const ByteArray& appId,
                    const ByteArray& containerId, uint8_t inputKind, const ByteArray& input,
                    ByteArray& signature) {
    // Emptying the output before the size check means that a refused request also leaves no old
    // signature behind. The input must therefore be a different array from the output, or it would
    // be emptied before it is sent.
    signature.Clear();
    if (!Fits(LengthForm::Lc13, {&appId, &containerId, &input}, 0)) return ST_FAILED;
    ByteArray command;
    BuildRsaSignDataApdu(command, appId, containerId, inputKind, input);
    const int result = ApduExchange(info, command, &signature);
    if (result != SW_SUCCESS) signature.Clear();
    return result;
}

int ApduRsaPriKeyDecrypt(const DeviceOpenInfo& info, int keyFlag, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& block,
                         ByteArray& plaintext) {
    // The same rule as for signing: the output is emptied before the block is read, so the two
    // must not be one array, and every result other than 0x9000 leaves it empty.
    plaintext.Clear();
    if (!Fits(LengthForm::Lc13, {&appId, &containerId, &block}, 0)) return ST_FAILED;
    ByteArray command;
    BuildRsaPriKeyDecryptApdu(command, keyFlag, appId, containerId, block);
    const int result = ApduExchange(info, command, &plaintext);
    if (result != SW_SUCCESS) plaintext.Clear();
    return result;
}

int ApduRsaExportSessionKey(const DeviceOpenInfo& info, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t algId, const ByteArray& modulus,
                            const ByteArray& exponent, ByteArray& answer) {
    // Unlike signing and decryption, this function does not empty its output first; on a failure
    // the caller still finds the earlier contents in it and has to go by the return value.
    if (!Fits(LengthForm::Lc13, {&appId, &containerId, &modulus, &exponent}, 8)) return ST_FAILED;
    if (modulus.Length() > 0x1FFFFFFF) return ST_FAILED;  // its bit length must fit 32 bits
    ByteArray command;
    BuildRsaExportSessionKeyApdu(command, appId, containerId, algId, modulus, exponent);
    return ApduExchange(info, command, &answer);
}

int ApduGenEccKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                      const ByteArray& containerId) {
    if (!Fits(LengthForm::Lc1, {&appId, &containerId}, 4)) return ST_FAILED;
    ByteArray command;
    BuildGenEccKeyPairApdu(command, appId, containerId);
    return ApduExchange(info, command, nullptr);
}

int ApduImportEccKeyPair(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& keyBlock) {
    if (!Fits(LengthForm::Lc3, {&appId, &containerId, &keyBlock}, 0)) return ST_FAILED;
    ByteArray command;
    BuildImportEccKeyPairApdu(command, appId, containerId, keyBlock);
    return ApduExchange(info, command, nullptr);
}

int ApduEccSignData(const DeviceOpenInfo& info, const ByteArray& appId,
                    const ByteArray& containerId, const ByteArray& digest, ByteArray& answer) {
    // Only the total is limited: the digest may take what the two identifiers leave of 255 bytes.
    // Its own length is not compared with any hash size.
    if (!Fits(LengthForm::Lc1, {&appId, &containerId, &digest}, 0)) return ST_FAILED;
    ByteArray command;
    BuildEccSignDataApdu(command, appId, containerId, digest);
    return ApduExchange(info, command, &answer);
}

int ApduEccExportSessionKey(const DeviceOpenInfo& info, const ByteArray& appId,
                            const ByteArray& containerId, uint32_t algId, const ByteArray& x,
                            const ByteArray& y, ByteArray& answer) {
    if (!Fits(LengthForm::Lc1, {&appId, &containerId, &x, &y}, 8)) return ST_FAILED;
    ByteArray command;
    BuildEccExportSessionKeyApdu(command, appId, containerId, algId, x, y);
    return ApduExchange(info, command, &answer);
}

int ApduEccPriKeyDecrypt(const DeviceOpenInfo& info, int keyFlag, const ByteArray& appId,
                         const ByteArray& containerId, const ByteArray& cipherBlock,
                         ByteArray& answer) {
    // Cleared up front so that a request refused for its size cannot leave an earlier result in
    // place.
    answer.Clear();
    if (!Fits(LengthForm::Lc13, {&appId, &containerId, &cipherBlock}, 0)) return ST_FAILED;
    ByteArray command;
    BuildEccPriKeyDecryptApdu(command, keyFlag, appId, containerId, cipherBlock);
    const int result = ApduExchange(info, command, &answer);
    if (result != SW_SUCCESS) answer.Clear();
    return result;
}

int ApduGenAgreementData(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, uint32_t algId, const ByteArray& id,
                         ByteArray& answer) {
    if (!Fits(LengthForm::Lc1, {&appId, &containerId, &id}, 8)) return ST_FAILED;
    ByteArray command;
    BuildGenAgreementDataApdu(command, appId, containerId, algId, id);
    return ApduExchange(info, command, &answer);
}

int ApduGenAgreementDataAndKey(const DeviceOpenInfo& info, const ByteArray& appId,
                               const ByteArray& containerId, uint32_t algId,
                               const ByteArray& sponsorKey, const ByteArray& sponsorTempKey,
                               const ByteArray& sponsorId, const ByteArray& ownId,
                               ByteArray& answer) {
    // All six arrays and the fixed 20 bytes have to fit the three-byte form. The arguments are the
    // same as in the builder's SumLengths call, which keeps the check and the transmitted length
    // equal.
    if (!Fits(LengthForm::Lc3,
              {&appId, &containerId, &sponsorKey, &sponsorTempKey, &sponsorId, &ownId}, 20)) {
        return ST_FAILED;
    }
    ByteArray command;
    BuildGenAgreementDataAndKeyApdu(command, appId, containerId, algId, sponsorKey, sponsorTempKey,
                                    sponsorId, ownId);
    return ApduExchange(info, command, &answer);
}

int ApduGenKeyWithEcc(const DeviceOpenInfo& info, const ByteArray& appId,
                      const ByteArray& containerId, uint32_t algId, const ByteArray& responderKey,
                      const ByteArray& responderTempKey, const ByteArray& id,
                      ByteArray& keyReference) {
    if (!Fits(LengthForm::Lc3, {&appId, &containerId, &responderKey, &responderTempKey, &id}, 16))
        return ST_FAILED;
    ByteArray command;
    BuildGenKeyWithEccApdu(command, appId, containerId, algId, responderKey, responderTempKey, id);
    return ApduExchange(info, command, &keyReference);
}

int ApduExportPublicKey(const DeviceOpenInfo& info, const ByteArray& appId,
                        const ByteArray& containerId, int signFlag, ByteArray& blob) {
    if (!Fits(LengthForm::Lc1, {&appId, &containerId}, 0)) return ST_FAILED;
    ByteArray command;
    ByteArray answer;
    BuildExportPublicKeyApdu(command, appId, containerId, signFlag);
    const int result = ApduExchange(info, command, &answer);
    if (result != SW_SUCCESS) return result;
    const uint32_t n = answer.Length();
    if (n == 132) {
        blob = answer;
        return result;
    }
    if (n != 136 && n != 264) return ST_FAILED;
    const uint32_t modulusLength = n - 8;
    const uint8_t* a = answer.Data();
    const uint32_t bits = modulusLength * 8;
    if (!BitLengthWordSays(a, bits)) return ST_FAILED;
    ByteArray image;
    const uint8_t algId[4] = {0x00, 0x00, 0x01, 0x00};
    image.Append(algId, sizeof algId);
    AppendLittleEndian32(image, bits);
    for (uint32_t i = modulusLength; i < 256; ++i) image.AppendByte(0x00);
    AppendReversed(image, a + 4, modulusLength);
    AppendReversed(image, a + 4 + modulusLength, 4);
    if (image.Length() != RSA_PUBLIC_KEY_BLOB_LENGTH || !blob.Append(image)) return ST_FAILED;
    return result;
}

int ApduImportSessionKey(const DeviceOpenInfo& info, const ByteArray& appId,
                         const ByteArray& containerId, uint32_t containerType, uint32_t algId,
                         const ByteArray& wrappedKey, ByteArray& keyReference) {
    ByteArray key;
    const uint32_t n = wrappedKey.Length();
    // The container type is not sent to the token; it only selects how the wrapped key is checked
    // and converted. An RSA key goes out unchanged and must be 128 or 256 bytes long.
    if (containerType == CONTAINER_TYPE_RSA) {
        if (n != 128 && n != 256) return ST_INVALID_PARAM;
        key = wrappedKey;
    } else if (containerType == CONTAINER_TYPE_SM2) {
        // This has to come before the reads at offsets 160 to 163, which a shorter array would not
        // contain.
        if (n < ECC_CIPHER_BLOB_HEAD) return ST_INVALID_PARAM;
        const uint8_t* w = wrappedKey.Data();
        // The length of the encrypted part is stored low byte first. Each byte is widened to 32
        // bits before shifting so that the top one cannot run into the sign bit of an int.
        const uint32_t cipherLength = uint32_t{w[160]} | (uint32_t{w[161]} << 8) |
                                      (uint32_t{w[162]} << 16) | (uint32_t{w[163]} << 24);
        // The stored length must match the bytes really present, with neither missing nor trailing
        // data. A 180-byte array with 10 00 00 00 at offset 160 passes, since 180 - 164 = 16.
        if (cipherLength != n - ECC_CIPHER_BLOB_HEAD) return ST_INVALID_PARAM;
        // The token's layout puts a BE32 bit length in front, which the caller's array does not
        // have, then takes the first 160 bytes unchanged.
        ApduAppendBE32(key, kSm2Bits);
        key.Append(w, 160);
        // The length is turned round to high byte first: 10 00 00 00 becomes 00 00 00 10.
        const uint8_t length[4] = {w[163], w[162], w[161], w[160]};
        key.Append(length, sizeof length);
        if (cipherLength != 0) key.Append(w + ECC_CIPHER_BLOB_HEAD, cipherLength);
        // The result is longer than the input by just the added bit length, so the 180-byte
        // example yields 4 + 160 + 4 + 16 = 184. A different total means that an append did not
        // take effect, and nothing is sent.
        if (key.Length() != n + 4) return ST_FAILED;
    } else {
        return ST_INVALID_PARAM;
    }
    // The converted key is measured, not the caller's array, because the SM2 form has grown by 4
    // bytes and the builder writes the converted length.
    if (!Fits(LengthForm::Lc13, {&appId, &containerId, &key}, 8)) return ST_FAILED;
    ByteArray command;
    BuildImportSessionKeyApdu(command, appId, containerId, algId, key);
    return ApduExchange(info, command, &keyReference);
}

int ApduSetSymmKey(const DeviceOpenInfo& info, const ByteArray& appId, const ByteArray& containerId,
                   uint32_t algId, const ByteArray& key, ByteArray& keyReference) {
    // The one-byte form leaves at most 249 bytes for the two identifiers and the key together, so
    // the BE16 key length in the builder cannot overflow. The key reference is assigned only when
    // the token answers 0x9000.
    if (!Fits(LengthForm::Lc1, {&appId, &containerId, &key}, 6)) return ST_FAILED;
    ByteArray command;
    BuildSetSymmKeyApdu(command, appId, containerId, algId, key);
    return ApduExchange(info, command, &keyReference);
}
