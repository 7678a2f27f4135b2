/*
 * Converts the fixed-layout RSA and SM2 key, signature and cipher records to the structures and
 * byte strings the crypto engines take, and back again. Readers walk a record field by field with
 * a ByteReader bounded to its size, while writers place values at computed offsets; the
 * right-aligning helpers serve both directions. For public keys and signatures, a caller can first
 * ask which half of the fields is in use and pass the answer to the matching reader. The only
 * state kept between calls is the set of SM2 curve constants, built at the first point check.
 */
#include "token/key_blobs.h"

#include <openssl/bn.h>

#include <cstring>

#include "common/byte_reader.h"
#include "common/secure_wipe.h"
#include "crypto/sm2/sm2_engine.h"

namespace {

// Field widths of the records.
constexpr uint32_t kWordSize = 4;
constexpr uint32_t kRsaModulusField = 256;
constexpr uint32_t kRsaPrimeField = 128;
constexpr uint32_t kEccField = 64;
constexpr uint32_t kEccHashField = 32;

// AlgID (4), BitLen (4) and the 256-byte modulus come first: 4 + 4 + 256 = 264.
constexpr uint32_t kRsaPublicExponentOffset = 264;
// 65537 as big-endian bytes; it is kept as bytes because, unlike AlgID and BitLen, it is not a
// host-order word.
constexpr uint8_t kRsaPublicExponent[kWordSize] = {0x00, 0x01, 0x00, 0x01};

// Copied with memcpy because a record may start at an address that is not aligned for a 32-bit
// load.
uint32_t HostWord(const uint8_t* bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

void PutHostWord(uint8_t* bytes, uint32_t word) { std::memcpy(bytes, &word, sizeof(word)); }

// The last `width` bytes of the next field of `fieldSize` bytes.
bool ReadRightAligned(ByteReader& reader, uint32_t fieldSize, uint32_t width, ByteArray& value) {
    // width must not exceed fieldSize, or the unsigned difference wraps. A 1024-bit modulus skips
    // 256 - 128 = 128 bytes and reads 128; the skipped bytes are not tested for zero.
    return reader.Skip(fieldSize - width) && reader.ReadBytes(width, value);
}

bool ReadRightAligned(ByteReader& reader, uint32_t fieldSize, uint32_t width, uint8_t* value) {
    return reader.Skip(fieldSize - width) && reader.ReadBytes(width, value);
}

// One SM2 value out of the next 64-byte field, from the chosen half.
bool ReadHalf(ByteReader& reader, Sm2FieldHalf half, uint8_t* value) {
    // Either branch uses up the whole 64-byte field, so the next read starts at the next field
    // whichever half was chosen.
    if (half == Sm2FieldHalf::kLast) return ReadRightAligned(reader, kEccField, SM2_VALUE_SIZE, value);
    return reader.ReadBytes(SM2_VALUE_SIZE, value) && reader.Skip(kEccField - SM2_VALUE_SIZE);
}

// Writes the value right-aligned into a field, zero bytes ahead of it; its length was checked.
void PutRightAligned(uint8_t* field, uint32_t fieldSize, const uint8_t* value, uint32_t length) {
    // A length above fieldSize would wrap here and clear far past the field, which is why the
    // writers test lengths first.
    std::memset(field, 0, fieldSize - length);
    // An empty value leaves an all-zero field; memcpy is skipped because it must not be given a
    // null pointer even for zero bytes.
    if (length != 0) std::memcpy(field + fieldSize - length, value, length);
}

void PutRightAligned(uint8_t* field, uint32_t fieldSize, const ByteArray& value) {
    PutRightAligned(field, fieldSize, value.Data(), value.Length());
}

bool LeadingWordZero(const uint8_t* field) {
    return field[0] == 0 && field[1] == 0 && field[2] == 0 && field[3] == 0;
}

// The curve's p, a and b, built once.
struct CurveField {
    BIGNUM* p = nullptr;
    BIGNUM* a = nullptr;
    BIGNUM* b = nullptr;
    bool ok = false;
    CurveField() {
        // BN_hex2bn allocates the number when its pointer is null and returns 0 on failure. The
        // chain stops at the first failure, and the destructor can still run because BN_free
        // accepts null.
        ok = BN_hex2bn(&p, kSm2CurveP) > 0 && BN_hex2bn(&a, kSm2CurveA) > 0 &&
             BN_hex2bn(&b, kSm2CurveB) > 0;
    }
    ~CurveField() {
        BN_free(p);
        BN_free(a);
        BN_free(b);
    }
    // A copy would free the same three numbers twice.
    CurveField(const CurveField&) = delete;
    CurveField& operator=(const CurveField&) = delete;
};

// X and Y below p and y^2 = x^3 + ax + b (mod p). The cofactor is 1, so a point on the curve has
// the order of the base point.
bool OnCurve(const uint8_t* x, const uint8_t* y) {
    // Initialised once, even with concurrent first calls, and only read afterwards. If building it
    // failed, ok stays false and every later point is refused.
    static const CurveField field;
    if (!field.ok) return false;
    BN_CTX* ctx = BN_CTX_new();
    if (ctx == nullptr) return false;
    BN_CTX_start(ctx);
    BIGNUM* bx = BN_CTX_get(ctx);
    BIGNUM* by = BN_CTX_get(ctx);
    BIGNUM* lhs = BN_CTX_get(ctx);
    BIGNUM* rhs = BN_CTX_get(ctx);
    // After one BN_CTX_get fails, the later ones return null too, so testing the last one, t,
    // covers all five.
    BIGNUM* t = BN_CTX_get(ctx);
    // The range test comes before the modular arithmetic, which would otherwise accept x + p as
    // another spelling of x.
    bool ok = t != nullptr && BN_bin2bn(x, SM2_VALUE_SIZE, bx) != nullptr &&
              BN_bin2bn(y, SM2_VALUE_SIZE, by) != nullptr && BN_cmp(bx, field.p) < 0 &&
              BN_cmp(by, field.p) < 0;
    // rhs becomes x^2, x^3, x^3 + ax, then x^3 + ax + b, reduced at each step. With toy values p =
    // 23, a = b = 1, x = 3, y = 10: 9, 4, 7, 8, and y^2 = 100 is also 8, so the point is accepted.
    ok = ok && BN_mod_sqr(rhs, bx, field.p, ctx) && BN_mod_mul(rhs, rhs, bx, field.p, ctx) &&
         BN_mod_mul(t, field.a, bx, field.p, ctx) && BN_mod_add(rhs, rhs, t, field.p, ctx) &&
         BN_mod_add(rhs, rhs, field.b, field.p, ctx) && BN_mod_sqr(lhs, by, field.p, ctx) &&
         BN_cmp(lhs, rhs) == 0;
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
    return ok;
}

}  // namespace

// ---- RSA ----

bool IsSupportedRsaBits(uint32_t bits) { return bits == 1024 || bits == 2048; }

uint32_t RsaBlobAlgId(const uint8_t* blob) { return HostWord(blob); }

uint32_t RsaBlobBits(const uint8_t* blob) { return HostWord(blob + kWordSize); }

bool ReadRsaPublicKeyBlob(const uint8_t* blob, RsaPublicKey& key) {
    key = RsaPublicKey();
    const uint32_t bits = RsaBlobBits(blob);
    if (!IsSupportedRsaBits(bits)) return false;
    ByteReader reader(blob, RSA_PUBLIC_KEY_BLOB_SIZE);
    if (!reader.Skip(2 * kWordSize) ||
        !ReadRightAligned(reader, kRsaModulusField, bits / 8, key.modulus)) {
        key = RsaPublicKey();
        return false;
    }
    // Set last, so a key with nonzero bits also has its modulus.
    key.bits = bits;
    return true;
}

bool ReadRsaPrivateKeyBlob(const uint8_t* blob, RsaPrivateKey& key) {
    key = RsaPrivateKey();
    const uint32_t bits = RsaBlobBits(blob);
    if (!IsSupportedRsaBits(bits)) return false;
    const uint32_t full = bits / 8;
    // The CRT values are half as wide as the modulus: 1024 bits give full = 128 and half = 64, so
    // each 128-byte prime field has 64 bytes skipped.
    const uint32_t half = bits / 16;
    ByteReader reader(blob, RSA_PRIVATE_KEY_BLOB_SIZE);
    // The reads must follow the record's order, as each starts where the last one ended: 8 + 256 +
    // 4 (exponent, skipped) + 256 + 5 * 128 = 1164 bytes.
    const bool ok = reader.Skip(2 * kWordSize) &&
                    ReadRightAligned(reader, kRsaModulusField, full, key.modulus) &&
                    reader.Skip(kWordSize) &&
                    ReadRightAligned(reader, kRsaModulusField, full, key.privateExponent) &&
                    ReadRightAligned(reader, kRsaPrimeField, half, key.p) &&
                    ReadRightAligned(reader, kRsaPrimeField, half, key.q) &&
                    ReadRightAligned(reader, kRsaPrimeField, half, key.dp) &&
                    ReadRightAligned(reader, kRsaPrimeField, half, key.dq) &&
                    ReadRightAligned(reader, kRsaPrimeField, half, key.qinv);
    if (!ok) {
        // Drops the values already read, so a failure never hands back part of a private key.
        key = RsaPrivateKey();
        return false;
    }
    key.bits = bits;
    return true;
}

bool WriteRsaPublicKeyBlob(const RsaPublicKey& key, uint8_t* blob) {
    if (!IsSupportedRsaBits(key.bits) || key.modulus.Length() > key.bits / 8) return false;
    PutHostWord(blob, RSA_ALG_ID);
    PutHostWord(blob + kWordSize, key.bits);
    PutRightAligned(blob + 2 * kWordSize, kRsaModulusField, key.modulus);
    std::memcpy(blob + kRsaPublicExponentOffset, kRsaPublicExponent, kWordSize);
    return true;
}

bool WriteRsaPrivateKeyBlob(const RsaPrivateKey& key, uint8_t* blob) {
    const uint32_t full = key.bits / 8;
    const uint32_t half = key.bits / 16;
    // All lengths are tested before the first write, so a refused key leaves the blob untouched.
    // Shorter values are accepted and gain zero bytes in front.
    if (!IsSupportedRsaBits(key.bits) || key.modulus.Length() > full ||
        key.privateExponent.Length() > full) {
        return false;
    }
    // Listed in record order; the same array drives both the length test and the writing loop.
    const ByteArray* crt[] = {&key.p, &key.q, &key.dp, &key.dq, &key.qinv};
    for (const ByteArray* value : crt) {
        if (value->Length() > half) return false;
    }
    RsaPublicKey publicPart;
    publicPart.bits = key.bits;
    publicPart.modulus = key.modulus;
    // Fills the first 268 bytes. It applies the same size and modulus limits as the tests above,
    // so its result is not used.
    WriteRsaPublicKeyBlob(publicPart, blob);
    uint8_t* field = blob + RSA_PUBLIC_KEY_BLOB_SIZE;
    PutRightAligned(field, kRsaModulusField, key.privateExponent);
    field += kRsaModulusField;
    for (const ByteArray* value : crt) {
        PutRightAligned(field, kRsaPrimeField, *value);
        field += kRsaPrimeField;
    }
    return true;
}

// ---- SM2 ----

Sm2FieldHalf EccPublicKeyHalf(const uint8_t* blob) {
    const uint8_t* x = blob + kWordSize;
    const uint8_t* y = x + kEccField;
    // A right-aligned value has zeros in front, so nonzero leading words point to the first half.
    // Here both fields must agree: X starting 00 00 00 00 and Y starting 5A give kLast.
    return (!LeadingWordZero(x) && !LeadingWordZero(y)) ? Sm2FieldHalf::kFirst
                                                        : Sm2FieldHalf::kLast;
}

Sm2FieldHalf EccSignatureHalf(const uint8_t* blob) {
    const uint8_t* r = blob;
    const uint8_t* s = blob + kEccField;
    // One nonzero leading word is enough here: r starting 00 00 00 00 and s starting 5A give
    // kFirst, where the public-key rule would give kLast.
    return (!LeadingWordZero(r) || !LeadingWordZero(s)) ? Sm2FieldHalf::kFirst
                                                       : Sm2FieldHalf::kLast;
}

bool ReadEccPublicKeyBlob(const uint8_t* blob, uint8_t point[SM2_POINT_SIZE], Sm2FieldHalf half) {
    // Collected in a local buffer, so the caller's point is unchanged when a read or the curve
    // test fails.
    uint8_t read[SM2_POINT_SIZE] = {0x04};
    ByteReader reader(blob, ECC_PUBLIC_KEY_BLOB_SIZE);
    const bool ok = reader.Skip(kWordSize) && ReadHalf(reader, half, read + 1) &&
                    ReadHalf(reader, half, read + 1 + SM2_VALUE_SIZE) &&
                    OnCurve(read + 1, read + 1 + SM2_VALUE_SIZE);
    if (!ok) return false;
    std::memcpy(point, read, SM2_POINT_SIZE);
    return true;
}

void WriteEccPublicKeyBlob(const uint8_t point[SM2_POINT_SIZE], uint8_t* blob) {
    PutHostWord(blob, SM2_BITS);
    // point[0] is passed over without being tested; the caller supplies the 04 form.
    PutRightAligned(blob + kWordSize, kEccField, point + 1, SM2_VALUE_SIZE);
    PutRightAligned(blob + kWordSize + kEccField, kEccField, point + 1 + SM2_VALUE_SIZE,
                    SM2_VALUE_SIZE);
}

void ReadEccPrivateKeyBlob(const uint8_t* blob, ByteArray& privateKey) {
    ByteReader reader(blob, ECC_PRIVATE_KEY_BLOB_SIZE);
    if (!reader.Skip(kWordSize) ||
        !ReadRightAligned(reader, kEccField, SM2_VALUE_SIZE, privateKey)) {
        // With no return value, an empty privateKey is how the caller sees a failure.
        privateKey.Clear();
    }
}

void ReadEccSignatureBlob(const uint8_t* blob, uint8_t signature[SM2_SIGNATURE_SIZE],
                          Sm2FieldHalf half) {
    ByteReader reader(blob, ECC_SIGNATURE_BLOB_SIZE);
    ReadHalf(reader, half, signature);
    ReadHalf(reader, half, signature + SM2_VALUE_SIZE);
}

void WriteEccSignatureBlob(const uint8_t signature[SM2_SIGNATURE_SIZE], uint8_t* blob) {
    PutRightAligned(blob, kEccField, signature, SM2_VALUE_SIZE);
    PutRightAligned(blob + kEccField, kEccField, signature + SM2_VALUE_SIZE, SM2_VALUE_SIZE);
}

uint32_t EccCipherBlobLength(const uint8_t* blob) {
    return HostWord(blob + 2 * kEccField + kEccHashField);
}

bool ReadEccCipherBlob(const uint8_t* blob, ByteArray& ciphertext) {
    ciphertext.Clear();
    const uint32_t cipherLength = EccCipherBlobLength(blob);
    // Tested before the length is used to size the reader. The caller must really hold that many
    // Cipher bytes, since the reader's bound comes from the record itself.
    if (cipherLength == 0 || cipherLength > ECC_CIPHER_MAX_LENGTH) return false;
    const uint64_t recordSize = uint64_t{ECC_CIPHER_BLOB_FIXED_SIZE} + cipherLength;
    ByteReader reader(blob, static_cast<size_t>(recordSize));
    uint8_t c1[1 + 2 * SM2_VALUE_SIZE] = {0x04};
    uint8_t c3[kEccHashField];
    // HASH precedes Cipher in the record but follows it in the engine form, so it waits in c3 and
    // is appended last. A CipherLen of 16 gives 65 + 16 + 32 = 113 bytes.
    const bool ok = ReadHalf(reader, Sm2FieldHalf::kLast, c1 + 1) &&
                    ReadHalf(reader, Sm2FieldHalf::kLast, c1 + 1 + SM2_VALUE_SIZE) &&
                    reader.ReadBytes(kEccHashField, c3) && reader.Skip(kWordSize) &&
                    reader.remaining() == cipherLength &&
                    ciphertext.EnsureCapacity(cipherLength + SM2_CIPHER_OVERHEAD + 1) &&
                    ciphertext.Append(c1, sizeof(c1)) &&
                    ciphertext.Append(reader.data(), cipherLength) && reader.Skip(cipherLength) &&
                    ciphertext.Append(c3, sizeof(c3));
    if (!ok) ciphertext.Clear();
    return ok;
}

bool WriteEccCipherBlob(const uint8_t* ciphertext, uint32_t length, uint8_t* blob) {
    if (ciphertext == nullptr || length <= SM2_CIPHER_OVERHEAD || ciphertext[0] != 0x04) {
        return false;
    }
    // Cannot wrap, as length is above 97 here; 113 bytes leave a C2 of 16, with C3 starting at 65
    // + 16 = 81.
    const uint32_t cipherLength = length - SM2_CIPHER_OVERHEAD;
    if (cipherLength > ECC_CIPHER_MAX_LENGTH) return false;
    const uint8_t* x1 = ciphertext + 1;
    const uint8_t* y1 = x1 + SM2_VALUE_SIZE;
    const uint8_t* c2 = y1 + SM2_VALUE_SIZE;
    const uint8_t* c3 = c2 + cipherLength;
    // Everything up to and including the first Cipher byte starts as zero.
    std::memset(blob, 0, ECC_CIPHER_BLOB_FIXED_SIZE + 1);
    PutRightAligned(blob, kEccField, x1, SM2_VALUE_SIZE);
    PutRightAligned(blob + kEccField, kEccField, y1, SM2_VALUE_SIZE);
    std::memcpy(blob + 2 * kEccField, c3, kEccHashField);
    PutHostWord(blob + 2 * kEccField + kEccHashField, cipherLength);
    // Overwrites the zeroed first Cipher byte. The ciphertext must not overlap blob, which was
    // cleared before C2 was copied.
    std::memcpy(blob + ECC_CIPHER_BLOB_FIXED_SIZE, c2, cipherLength);
    return true;
}
