/*
 * Reads an ENVELOPEDKEYBLOB from raw caller memory into an EnvelopedKey, fetching and
 * range-checking the length word at offset 368 first because it bounds the main reader, which then
 * takes the fields strictly in record order.
 */
#include "token/enveloped_key_blob.h"

#include "common/byte_reader.h"

namespace {

constexpr uint32_t kPrivateKeyField = 64;
constexpr uint32_t kCoordinateFields = 128;
constexpr uint32_t kCipherHead = 160;

}  // namespace

uint32_t EnvelopedKeyCipherLength(const uint8_t* envelope) {
    ByteReader reader(envelope + ENVELOPED_KEY_CIPHER_LENGTH_OFFSET, 4);
    uint32_t length = 0;
    reader.ReadU32LE(length);
    return length;
}

bool ReadEnvelopedKeyBlob(const uint8_t* envelope, EnvelopedKey& key) {
    const uint32_t cipherLength = EnvelopedKeyCipherLength(envelope);
    // With the length bounded here, the sum below is at most 372 + 256 = 628 bytes.
    if (cipherLength == 0 || cipherLength > ENVELOPED_KEY_CIPHER_MAX) return false;
    ByteReader reader(envelope, ENVELOPED_KEY_BLOB_HEAD_SIZE + cipherLength);
    uint32_t declared = 0;
    EnvelopedKey read;
    const bool ok = reader.Skip(4) &&   // Version
                    reader.ReadU32LE(read.symmetricAlgId) && reader.ReadU32LE(read.bits) &&
                    reader.ReadBytes(kPrivateKeyField, read.encryptedPrivateKey) &&
                    reader.ReadU32LE(read.publicKeyBits) &&
                    reader.ReadBytes(kCoordinateFields, read.publicKeyXY) &&
                    reader.ReadBytes(kCipherHead, read.cipherXYHash) &&
                    reader.ReadU32LE(declared) && reader.ReadBytes(cipherLength, read.cipher) &&
                    reader.remaining() == 0;
    if (!ok) return false;
    // Copied only once the whole record was read, so a failure leaves the caller's key as it was.
    key = read;
    return true;
}
