// Key pairs of a container: generation, import, signing and public-key export on the token.
// Every answer is checked against the form of its key type before anything reaches the caller.
#include <cstring>

#include "apdu/file_container_commands.h"
#include "apdu/key_commands.h"
#include "common/byte_reader.h"
#include "crypto/padding.h"
#include "token/container.h"
#include "token/enveloped_key_blob.h"
#include "token/key_blobs.h"

namespace {

constexpr int SW_OK = 0x9000;
constexpr int SW_NOT_LOGGED_IN = 0x6982;
constexpr int SW_KEY_NOT_FOUND = 0x6A95;
constexpr uint32_t kSha1Length = 20;
constexpr uint32_t kSha256Length = 32;
constexpr uint32_t kEccField = 64;
constexpr uint32_t kSm2SignAnswerLength = 4 + 2 * kEccField;
constexpr uint8_t kSm2KeyBlockLead[4] = {0x00, 0x02, 0x02, 0x00};
// Big-endian 64, the length of the encrypted private key field that follows it in the import
// block.
constexpr uint8_t kSm2PrivateKeyLength[4] = {0x00, 0x00, 0x00, 0x40};

// Only a missing login keeps its own status; other failure words all become ST_FAILED.
InternalStatus KeyCommandStatus(int sw) {
    if (sw == SW_NOT_LOGGED_IN) return ST_USER_NOT_LOGGED_IN;
    return ST_FAILED;
}

// Answer length of EXPORT PUBLIC KEY (after reshaping) for a container type.
uint32_t PublicBlobLength(uint32_t type) {
    // Any type other than RSA counts as SM2, so the caller must rule out an empty container first.
    return type == CONTAINER_TYPE_RSA ? RSA_PUBLIC_KEY_BLOB_SIZE : ECC_PUBLIC_KEY_BLOB_SIZE;
}

void PutHostWord(uint8_t* field, uint32_t value) { std::memcpy(field, &value, sizeof(value)); }

void AppendBE32(ByteArray& out, uint32_t value) {
    // Shifts give the same bytes on any host: 256 becomes 00 00 01 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out.Append(bytes, sizeof(bytes));
}

// The SM2 blob's bit length from the token's big-endian field, as a host word.
void Sm2BitLengthToHost(uint8_t* blob, const ByteArray& answer) {
    // Stays 0 if the read fails. On a little-endian host the token's 00 00 01 00 ends up in the
    // blob as 00 01 00 00.
    uint32_t bits = 0;
    ByteReader reader(answer);
    reader.ReadU32BE(bits);
    PutHostWord(blob, bits);
}

}  // namespace

InternalStatus Container::GenRSAKeyPair(uint32_t bits, uint8_t* publicKeyBlob) {
    // Cleared first, so a failure at any later step leaves the caller zeros rather than old
    // contents.
    std::memset(publicKeyBlob, 0, RSA_PUBLIC_KEY_BLOB_SIZE);
    const int sw = ApduGenRsaKeyPair(openInfo, AppId, ContainerId, bits);
    if (sw != SW_OK) return KeyCommandStatus(sw);
    ByteArray blob;
    if (ApduExportPublicKey(openInfo, AppId, ContainerId, 1, blob) != SW_OK) return ST_FAILED;
    if (blob.Length() != RSA_PUBLIC_KEY_BLOB_SIZE) return ST_FAILED;
    // The container's type and size change only after the new public key was read back with the
    // right length.
    type = CONTAINER_TYPE_RSA;
    keyBits = bits;
    std::memcpy(publicKeyBlob, blob.Data(), RSA_PUBLIC_KEY_BLOB_SIZE);
    return ST_OK;
}

// Builds one import block: algId, wrapped length, wrapped key in reversed byte order, key bits,
// encrypted length, encrypted key. The numbers are big-endian words.
InternalStatus Container::ImportRSAKeyPair(uint32_t algId, const uint8_t* wrappedKey,
                                           uint32_t wrappedLength, const uint8_t* encryptedKey,
                                           uint32_t encryptedLength) {
    ByteArray wrapped(wrappedKey, wrappedLength);
    wrapped.Reverse();
    // The key size is derived from the wrapped key's length: 256 bytes mean 2048 bits, and every
    // other length counts as 1024.
    const uint32_t bits = wrappedLength == 256 ? 2048 : 1024;
    ByteArray block;
    AppendBE32(block, algId);
    AppendBE32(block, wrappedLength);
    block.Append(wrapped);
    AppendBE32(block, bits);
    AppendBE32(block, encryptedLength);
    block.Append(encryptedKey, encryptedLength);
    // The appends are not tested one by one; a missing piece shows up here. Four words make 16, so
    // 128 wrapped and 608 encrypted bytes need 752. The 64-bit sum cannot wrap.
    if (block.Length() != 16 + uint64_t{wrappedLength} + encryptedLength) return ST_FAILED;
    if (ApduImportRsaKeyPair(openInfo, AppId, ContainerId, block) != SW_OK) return ST_FAILED;
    type = CONTAINER_TYPE_RSA;
    keyBits = bits;
    return ST_OK;
}

// Takes the key size from the token's container info, not from keyBits, so the size query and the
// buffer test follow what the token reports. A null signature only asks for the length, and
// nothing is signed.
InternalStatus Container::RSASignData(const uint8_t* data, uint32_t length, uint8_t* signature,
                                      uint32_t* signatureLength) {
    ByteArray info;
    if (ApduGetContainerInfo(openInfo, AppId, name, info) != SW_OK) return ST_FAILED;
    ByteReader reader(info);
    uint32_t bits = 0;
    if (!reader.Skip(1) || !reader.ReadU32BE(bits)) return ST_FAILED;
    const uint32_t keyLength = bits / 8;
    if (keyLength != 128 && keyLength != 256) return ST_FAILED;
    if (signature == nullptr) {
        *signatureLength = keyLength;
        return ST_OK;
    }
    // Tested before the token is asked to sign, so a short buffer costs no signing operation.
    if (*signatureLength < keyLength) return ST_FAILED;

    uint8_t kind = 0;
    ByteArray input;
    // The length alone selects the form: 20 or 32 bytes go to the token as a hash, and any other
    // length is first padded here to a PKCS#1 type 1 block for this key size.
    if (length == kSha1Length || length == kSha256Length) {
        kind = length == kSha1Length ? RSA_SIGN_INPUT_HASH20 : RSA_SIGN_INPUT_HASH32;
        input = ByteArray(data, length);
    } else {
        kind = RSA_SIGN_INPUT_PKCS1_BLOCK;
        if (!Pkcs1Type1PadMd5(keyLength, ByteArray(data, length), input)) return ST_FAILED;
    }
    ByteArray answer;
    const int sw = ApduRsaSignData(openInfo, AppId, ContainerId, kind, input, answer);
    if (sw != SW_OK) return KeyCommandStatus(sw);
    // Exactly one signature of the key's size reaches the caller's buffer, never more.
    if (answer.Length() != keyLength) return ST_FAILED;
    std::memcpy(signature, answer.Data(), keyLength);
    *signatureLength = keyLength;
    return ST_OK;
}

// The caller's blob is written only after generation, export and the length test have all
// succeeded; on failure it keeps its earlier contents.
InternalStatus Container::GenECCKeyPair(uint8_t* publicKeyBlob) {
    const int sw = ApduGenEccKeyPair(openInfo, AppId, ContainerId);
    if (sw != SW_OK) return KeyCommandStatus(sw);
    ByteArray blob;
    if (ApduExportPublicKey(openInfo, AppId, ContainerId, 1, blob) != SW_OK) return ST_FAILED;
    if (blob.Length() != ECC_PUBLIC_KEY_BLOB_SIZE) return ST_FAILED;
    type = CONTAINER_TYPE_SM2;
    std::memcpy(publicKeyBlob, blob.Data(), ECC_PUBLIC_KEY_BLOB_SIZE);
    // Replaces the first four bytes just copied, because the record needs the bit length as a
    // host-order word.
    PutHostWord(publicKeyBlob, SM2_BITS);
    return ST_OK;
}

InternalStatus Container::ImportECCKeyPair(const uint8_t* envelope) {
    // The cipher length is the caller's word: checked before any of the cipher is read.
    EnvelopedKey key;
    // A refused envelope is reported as a bad parameter, before anything is sent to the token;
    // later failures give ST_FAILED.
    if (!ReadEnvelopedKeyBlob(envelope, key)) return ST_INVALID_PARAM;
    ByteArray block;
    block.Append(kSm2KeyBlockLead, sizeof(kSm2KeyBlockLead));
    AppendBE32(block, key.symmetricAlgId);
    AppendBE32(block, key.bits);
    block.Append(key.cipherXYHash);
    AppendBE32(block, key.cipher.Length());
    block.Append(key.cipher);
    AppendBE32(block, key.publicKeyBits);
    block.Append(key.publicKeyXY);
    block.Append(kSm2PrivateKeyLength, sizeof(kSm2PrivateKeyLength));
    block.Append(key.encryptedPrivateKey);
    // Catches a failed append or a part of the wrong size. Fixed parts: lead 4, algorithm 4, bits
    // 4, X, Y and hash 160, cipher length 4, public bits 4, X and Y 128, private length 4, private
    // key 64, in total 376.
    if (block.Length() != 376 + key.cipher.Length()) return ST_FAILED;
    if (ApduImportEccKeyPair(openInfo, AppId, ContainerId, block) != SW_OK) return ST_FAILED;
    type = CONTAINER_TYPE_SM2;
    return ST_OK;
}

InternalStatus Container::ECCSignData(const uint8_t* digest, uint32_t length,
                                      uint8_t* signatureBlob) {
    ByteArray answer;
    const int sw = ApduEccSignData(openInfo, AppId, ContainerId, ByteArray(digest, length), answer);
    if (sw != SW_OK) return KeyCommandStatus(sw);
    // 4 bytes, then r and s right-aligned in 64 bytes each; a shorter answer holds no signature.
    const uint32_t n = answer.Length();
    if (n < kSm2SignAnswerLength) return ST_FAILED;
    std::memset(signatureBlob, 0, ECC_SIGNATURE_BLOB_SIZE);
    std::memcpy(signatureBlob, answer.Data() + 4, kEccField);
    // s is taken from the end of the answer: with n = 132 it starts at 68, right after r, and in a
    // longer answer the bytes between them are ignored.
    std::memcpy(signatureBlob + kEccField, answer.Data() + n - kEccField, kEccField);
    return ST_OK;
}

// A null blob asks only for the size, answered from the container's type without a token command.
// On failure neither blob nor blobLength is changed.
InternalStatus Container::ExportPublicKey(uint8_t* blob, int signFlag, uint32_t* blobLength) {
    if (type == CONTAINER_TYPE_NONE) return ST_KEY_NOT_FOUND;
    const uint32_t expected = PublicBlobLength(type);
    if (blob == nullptr) {
        *blobLength = expected;
        return ST_OK;
    }
    ByteArray answer;
    const int sw = ApduExportPublicKey(openInfo, AppId, ContainerId, signFlag, answer);
    // Kept apart from other failures so the caller can tell a missing key from a failed command.
    if (sw == SW_KEY_NOT_FOUND) return ST_KEY_NOT_FOUND;
    if (sw != SW_OK) return ST_FAILED;
    // Only the form of this container's key type, and only into a blob that holds it.
    if (answer.Length() != expected || *blobLength < expected) return ST_FAILED;
    std::memcpy(blob, answer.Data(), expected);
    // Must follow the copy, which would otherwise put the token's big-endian field back; an RSA
    // answer is passed on unchanged.
    if (type == CONTAINER_TYPE_SM2) Sm2BitLengthToHost(blob, answer);
    *blobLength = expected;
    return ST_OK;
}
