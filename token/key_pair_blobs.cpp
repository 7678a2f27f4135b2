/*
 * Reads and writes host-order words and builds SM2 public keys and signatures by joining two
 * 32-byte halves, both taken from the same side of their 64-byte fields.
 */
#include "token/key_pair_blobs.h"

#include <cstring>

uint32_t ReadHostWord(const uint8_t* field) {
    uint32_t value = 0;
    std::memcpy(&value, field, sizeof(value));
    return value;
}

void WriteHostWord(uint8_t* field, uint32_t value) {
    std::memcpy(field, &value, sizeof(value));
}

namespace {

// Returns a pointer into the caller's record, not a copy; the last half starts 64 - 32 = 32 bytes
// in.
const uint8_t* Half(const uint8_t* field, bool first) {
    return first ? field : LastBytes(field, ECC_FIELD_SIZE, SM2_VALUE_SIZE);
}

}  // namespace

ByteArray Sm2PublicKeyFromBlob(const uint8_t* blob, bool firstHalves) {
    ByteArray key;
    key.AppendByte(0x04);
    key.Append(Half(blob + ECC_BLOB_X_OFFSET, firstHalves), SM2_VALUE_SIZE);
    key.Append(Half(blob + ECC_BLOB_Y_OFFSET, firstHalves), SM2_VALUE_SIZE);
    return key;
}

ByteArray Sm2SignatureFromBlob(const uint8_t* blob, bool firstHalves) {
    ByteArray signature;
    signature.Append(Half(blob, firstHalves), SM2_VALUE_SIZE);
    signature.Append(Half(blob + ECC_FIELD_SIZE, firstHalves), SM2_VALUE_SIZE);
    return signature;
}
