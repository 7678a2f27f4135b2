// The caller-blob helper: field positions of every record against the interface's structures,
// right alignment, the SM2 point check and the cipher record's length rules.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "skf.h"
#include "token/key_blobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, high digit first: "09F9" gives 09 F9. A single digit left at the end
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Rising bytes reveal a value that was shifted, reversed or cut, which a constant fill would hide.
// The cast wraps after 255, so 256 bytes starting at 1 end in 0.
Bytes Sequence(size_t n, uint8_t start) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}

Bytes ToBytes(const ByteArray& a) { return Bytes(a.Data(), a.Data() + a.Length()); }
ByteArray ToArray(const Bytes& b) { return ByteArray(b.data(), static_cast<uint32_t>(b.size())); }

// The published sample public key of the recommended curve.
const Bytes kPx = FromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
// The y coordinate that belongs to kPx; changing either one takes the point off the curve.
const Bytes kPy = FromHex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
// The prime of the curve's field, big-endian. Valid coordinates lie below it, which the range
// tests further down rely on.
const Bytes kP = FromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");

// Each coordinate field has 64 bytes, but a coordinate fills just 32. By default it goes into the
// last half, which right-aligns it as a big-endian number; firstHalves selects the other
// placement. The unused half stays zero through the initializer, and the choice between halves
// depends on that.
ECCPUBLICKEYBLOB SampleKeyBlob(bool firstHalves = false) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + (firstHalves ? 0 : 32), kPx.data(), 32);
    std::memcpy(blob.YCoordinate + (firstHalves ? 0 : 32), kPy.data(), 32);
    return blob;
}

// Two overloads keep constness intact: a const blob can go to the reading functions, while the
// writing ones need a mutable pointer.
const uint8_t* Bytes8(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes8(void* p) { return static_cast<uint8_t*>(p); }

// The helpers work on raw bytes while callers pass structures, so both must agree on every size;
// padding added to a structure would shift its fields. The cipher record is measured up to Cipher
// because its data has a variable length, and sizeof could count part of it.
TEST(KeyBlobs, SizesMatchTheInterfaceRecords) {
    EXPECT_EQ(sizeof(RSAPUBLICKEYBLOB), RSA_PUBLIC_KEY_BLOB_SIZE);
    EXPECT_EQ(sizeof(RSAPRIVATEKEYBLOB), RSA_PRIVATE_KEY_BLOB_SIZE);
    EXPECT_EQ(sizeof(ECCPUBLICKEYBLOB), ECC_PUBLIC_KEY_BLOB_SIZE);
    EXPECT_EQ(sizeof(ECCPRIVATEKEYBLOB), ECC_PRIVATE_KEY_BLOB_SIZE);
    EXPECT_EQ(offsetof(ECCCIPHERBLOB, Cipher), ECC_CIPHER_BLOB_FIXED_SIZE);
    EXPECT_EQ(sizeof(ECCSIGNATUREBLOB), ECC_SIGNATURE_BLOB_SIZE);
}

// Every value lands at the end of its own field of the interface's structure, and reads back.
TEST(KeyBlobs, RsaPrivateRecordRoundTripsRightAligned) {
    for (uint32_t bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        RsaPrivateKey key;
        key.bits = bits;
        // Each value starts with a different byte, so two fields that were swapped could not pass.
        // The modulus and private exponent have bits / 8 bytes and the five prime-sized values
        // half of that: 128 and 64, or 256 and 128.
        key.modulus = ToArray(Sequence(bits / 8, 1));
        key.privateExponent = ToArray(Sequence(bits / 8, 2));
        key.p = ToArray(Sequence(bits / 16, 3));
        key.q = ToArray(Sequence(bits / 16, 4));
        key.dp = ToArray(Sequence(bits / 16, 5));
        key.dq = ToArray(Sequence(bits / 16, 6));
        key.qinv = ToArray(Sequence(bits / 16, 7));
        RSAPRIVATEKEYBLOB blob;
        // With this fill, leading bytes that the writer skipped would show as EE instead of the
        // required zeros.
        std::memset(&blob, 0xEE, sizeof(blob));
        ASSERT_TRUE(WriteRsaPrivateKeyBlob(key, Bytes8(&blob)));

        EXPECT_EQ(blob.AlgID, SGD_RSA);
        EXPECT_EQ(blob.BitLen, bits);
        EXPECT_EQ(Bytes(blob.PublicExponent, blob.PublicExponent + 4), Bytes({0, 1, 0, 1}));
        // Pairs each field with its capacity and the value expected at its end. The value is a
        // reference, so it stays valid no longer than key does.
        struct Field {
            const uint8_t* field;
            size_t size;
            const ByteArray& value;
        } fields[] = {{blob.Modulus, 256, key.modulus},     {blob.PrivateExponent, 256, key.privateExponent},
                      {blob.Prime1, 128, key.p},            {blob.Prime2, 128, key.q},
                      {blob.Prime1Exponent, 128, key.dp},   {blob.Prime2Exponent, 128, key.dq},
                      {blob.Coefficient, 128, key.qinv}};
        for (const Field& f : fields) {
            // The number of zeros in front. For 1024 bits the modulus has 256 - 128 = 128; for
            // 2048 bits it is 0 and the first comparison is between two empty ranges.
            const size_t lead = f.size - f.value.Length();
            EXPECT_EQ(Bytes(f.field, f.field + lead), Bytes(lead, 0));
            EXPECT_EQ(Bytes(f.field + lead, f.field + f.size), ToBytes(f.value));
        }

        RsaPrivateKey back;
        ASSERT_TRUE(ReadRsaPrivateKeyBlob(Bytes8(&blob), back));
        EXPECT_EQ(back.bits, bits);
        EXPECT_EQ(ToBytes(back.modulus), ToBytes(key.modulus));
        EXPECT_EQ(ToBytes(back.privateExponent), ToBytes(key.privateExponent));
        EXPECT_EQ(ToBytes(back.p), ToBytes(key.p));
        EXPECT_EQ(ToBytes(back.qinv), ToBytes(key.qinv));
        // The private record also reads as its public part.
        RsaPublicKey publicPart;
        ASSERT_TRUE(ReadRsaPublicKeyBlob(Bytes8(&blob), publicPart));
        EXPECT_EQ(ToBytes(publicPart.modulus), ToBytes(key.modulus));
    }
}

TEST(KeyBlobs, RsaPublicRecordWritesShortModulusRightAligned) {
    RsaPublicKey key;
    key.bits = 1024;
    key.modulus = ToArray(Sequence(100, 9));   // leading zeros left out by the caller
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0xEE, sizeof(blob));
    ASSERT_TRUE(WriteRsaPublicKeyBlob(key, Bytes8(&blob)));
    EXPECT_EQ(Bytes(blob.Modulus, blob.Modulus + 156), Bytes(156, 0));
    EXPECT_EQ(Bytes(blob.Modulus + 156, blob.Modulus + 256), ToBytes(key.modulus));
    RsaPublicKey back;
    ASSERT_TRUE(ReadRsaPublicKeyBlob(Bytes8(&blob), back));
    // Reading takes the last 128 bytes of the field whatever the writer was given. The 100 bytes
    // written therefore come back with 28 zeros in front, and the length tells nothing about the
    // leading zeros of the original value.
    Bytes expected(28, 0);
    const Bytes tail = ToBytes(key.modulus);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ToBytes(back.modulus), expected);   // always bits / 8 bytes
}

TEST(KeyBlobs, RsaRecordsRefuseUnsupportedSizesAndOversizedValues) {
    // Tested are zero, sizes on both sides of the two supported ones, a value that is no multiple
    // of 8, and the largest 32-bit number.
    for (uint32_t bits : {0u, 512u, 1023u, 3072u, 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bits);
        RSAPRIVATEKEYBLOB blob{};
        blob.AlgID = SGD_RSA;
        blob.BitLen = bits;
        RsaPrivateKey key;
        EXPECT_FALSE(ReadRsaPrivateKeyBlob(Bytes8(&blob), key));
        // A refused record must leave the key empty, without a partly read modulus.
        EXPECT_EQ(key.modulus.Length(), 0u);
        RsaPublicKey pub;
        EXPECT_FALSE(ReadRsaPublicKeyBlob(Bytes8(&blob), pub));
        pub.bits = bits;
        EXPECT_FALSE(WriteRsaPublicKeyBlob(pub, Bytes8(&blob)));
    }
    RsaPublicKey tooLong;
    tooLong.bits = 1024;
    // 129 bytes would fit the 256-byte field, but they exceed the 1024 / 8 = 128 bytes that the
    // stated key size allows. The limit comes from bits, not from the room in the record.
    tooLong.modulus = ToArray(Bytes(129, 1));
    RSAPUBLICKEYBLOB untouched;
    std::memset(&untouched, 0xEE, sizeof(untouched));
    EXPECT_FALSE(WriteRsaPublicKeyBlob(tooLong, Bytes8(&untouched)));
    // The length is checked before the first field is written, so a refused call leaves the record
    // as it was.
    EXPECT_EQ(untouched.AlgID, 0xEEEEEEEEu);
}

TEST(KeyBlobs, EccPublicKeyReadsTheChosenHalvesAndChecksThePoint) {
    const ECCPUBLICKEYBLOB last = SampleKeyBlob();
    uint8_t point[SM2_POINT_SIZE];
    ASSERT_TRUE(ReadEccPublicKeyBlob(Bytes8(&last), point));
    // The result is an uncompressed point of 65 bytes: the marker 04, then x in bytes 1 to 32 and
    // y in bytes 33 to 64.
    EXPECT_EQ(point[0], 0x04);
    EXPECT_EQ(Bytes(point + 1, point + 33), kPx);
    EXPECT_EQ(Bytes(point + 33, point + 65), kPy);
    EXPECT_EQ(EccPublicKeyHalf(Bytes8(&last)), Sm2FieldHalf::kLast);

    const ECCPUBLICKEYBLOB first = SampleKeyBlob(true);
    EXPECT_EQ(EccPublicKeyHalf(Bytes8(&first)), Sm2FieldHalf::kFirst);
    EXPECT_TRUE(ReadEccPublicKeyBlob(Bytes8(&first), point, Sm2FieldHalf::kFirst));
    EXPECT_FALSE(ReadEccPublicKeyBlob(Bytes8(&first), point));   // the last halves are zero

    ECCPUBLICKEYBLOB out;
    std::memset(&out, 0xEE, sizeof(out));
    // The point still comes from the successful read of the first halves, because the refused read
    // after it writes nothing. The writer puts it into the last halves, so the whole record must
    // equal the default sample, including BitLen and the zeroed first halves.
    WriteEccPublicKeyBlob(point, Bytes8(&out));
    EXPECT_EQ(std::memcmp(&out, &last, sizeof(out)), 0);
}

TEST(KeyBlobs, EccPublicKeyOffTheCurveOrNotBelowPIsRefused) {
    // Each case damages a valid sample through a function pointer; the lambdas capture nothing and
    // so convert to one. The single-byte changes are at offsets 40 and 63, inside the last halves,
    // because a change in the first 32 bytes would not be read.
    struct Case {
        const char* name;
        void (*spoil)(ECCPUBLICKEYBLOB&);
    } cases[] = {
        {"y changed", [](ECCPUBLICKEYBLOB& b) { b.YCoordinate[63] ^= 1; }},
        {"x changed", [](ECCPUBLICKEYBLOB& b) { b.XCoordinate[40] ^= 0x80; }},
        {"zero point", [](ECCPUBLICKEYBLOB& b) { std::memset(b.XCoordinate, 0, 64); std::memset(b.YCoordinate, 0, 64); }},
        {"x = p", [](ECCPUBLICKEYBLOB& b) { std::memcpy(b.XCoordinate + 32, kP.data(), 32); }},
        {"all ones", [](ECCPUBLICKEYBLOB& b) { std::memset(b.XCoordinate, 0xFF, 64); std::memset(b.YCoordinate, 0xFF, 64); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ECCPUBLICKEYBLOB blob = SampleKeyBlob();
        c.spoil(blob);
        uint8_t point[SM2_POINT_SIZE];
        // The marker differs from 04, so even a write of the first byte before the check failed
        // would be seen.
        std::memset(point, 0xAB, sizeof(point));
        EXPECT_FALSE(ReadEccPublicKeyBlob(Bytes8(&blob), point));
        EXPECT_EQ(point[0], 0xAB);   // nothing written
    }
}

// A point with a small x, and the same point with x + p: equal modulo p, so only the range check
// tells them apart.
TEST(KeyBlobs, EccCoordinateCongruentButNotBelowPIsRefused) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = BN_bin2bn(kP.data(), 32, nullptr);
    BIGNUM* a = BN_new();
    BIGNUM* b = nullptr;
    // BN_hex2bn allocates the number itself because b is null. Together with a it completes the
    // equation y^2 = x^3 + ax + b modulo p.
    BN_hex2bn(&b, "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93");
    BN_sub(a, p, BN_value_one());
    BN_sub_word(a, 2);   // a = p - 3
    BIGNUM* x = BN_new();
    BIGNUM* rhs = BN_new();
    BIGNUM* t = BN_new();
    BIGNUM* y = nullptr;
    // Tries small x values until the right side has a square root; BN_mod_sqrt returns null when
    // there is none, and y == nullptr keeps the loop going. About half of all x values have a
    // root, so 99 attempts are ample. A small x is essential: x + p has to fit into 32 bytes, and
    // p lies close below 2^256.
    for (BN_ULONG candidate = 1; y == nullptr && candidate < 100; ++candidate) {
        BN_set_word(x, candidate);
        // Builds the right side step by step: x squared, times x, plus a times x, plus b, with
        // each step reduced modulo p.
        BN_mod_sqr(rhs, x, p, ctx);
        BN_mod_mul(rhs, rhs, x, p, ctx);
        BN_mod_mul(t, a, x, p, ctx);
        BN_mod_add(rhs, rhs, t, p, ctx);
        BN_mod_add(rhs, rhs, b, p, ctx);
        y = BN_mod_sqrt(nullptr, rhs, p, ctx);
    }
    ASSERT_NE(y, nullptr);
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    // The padded form is needed because x is a single byte in value; it writes 31 zeros first, so
    // the number stays right-aligned in its half.
    BN_bn2binpad(x, blob.XCoordinate + 32, 32);
    BN_bn2binpad(y, blob.YCoordinate + 32, 32);
    uint8_t point[SM2_POINT_SIZE];
    EXPECT_TRUE(ReadEccPublicKeyBlob(Bytes8(&blob), point));
    BN_add(x, x, p);   // still below 2^256
    // BN_bn2binpad returns -1 if the number needs more than 32 bytes, so this confirms that x + p
    // was stored whole. With y unchanged the equation still holds modulo p, and just the
    // comparison with p can refuse the point.
    ASSERT_EQ(BN_bn2binpad(x, blob.XCoordinate + 32, 32), 32);
    EXPECT_FALSE(ReadEccPublicKeyBlob(Bytes8(&blob), point));
    for (BIGNUM* n : {p, a, b, x, rhs, t, y}) BN_free(n);
    BN_CTX_free(ctx);
}

TEST(KeyBlobs, HalfRulesOfThePublicKeyAndTheSignatureDiffer) {
    // Public key: both coordinates must start with a non-zero word for the first halves.
    ECCPUBLICKEYBLOB key = SampleKeyBlob(true);
    // Clears just the first four bytes of y. The x coordinate still begins with a non-zero word
    // and the rest of y is intact, yet the answer changes to the last halves.
    key.YCoordinate[0] = key.YCoordinate[1] = key.YCoordinate[2] = key.YCoordinate[3] = 0;
    EXPECT_EQ(EccPublicKeyHalf(Bytes8(&key)), Sm2FieldHalf::kLast);
    // Signature: one of r and s suffices.
    ECCSIGNATUREBLOB sig{};
    // An all-zero signature gives no hint of the first halves, so the last ones are the default.
    EXPECT_EQ(EccSignatureHalf(Bytes8(&sig)), Sm2FieldHalf::kLast);
    // The lowest byte of the first word of s is enough, although r is zero throughout. A signature
    // is thus taken as using the first halves more readily than a public key is.
    sig.s[3] = 1;
    EXPECT_EQ(EccSignatureHalf(Bytes8(&sig)), Sm2FieldHalf::kFirst);
}

TEST(KeyBlobs, SignatureAndPrivateKeyUseTheLastHalves) {
    // The first 32 bytes, 40 to 5F, serve as r and the next 32, 60 to 7F, as s, so exchanging the
    // two would be noticed.
    const Bytes rs = Sequence(64, 0x40);
    ECCSIGNATUREBLOB blob;
    std::memset(&blob, 0xEE, sizeof(blob));
    WriteEccSignatureBlob(rs.data(), Bytes8(&blob));
    EXPECT_EQ(Bytes(blob.r, blob.r + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(blob.r + 32, blob.r + 64), Bytes(rs.begin(), rs.begin() + 32));
    EXPECT_EQ(Bytes(blob.s, blob.s + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(blob.s + 32, blob.s + 64), Bytes(rs.begin() + 32, rs.end()));
    uint8_t back[64];
    ReadEccSignatureBlob(Bytes8(&blob), back);
    EXPECT_EQ(Bytes(back, back + 64), rs);

    ECCSIGNATUREBLOB first{};
    std::memcpy(first.r, rs.data(), 32);
    std::memcpy(first.s, rs.data() + 32, 32);
    // The reader does not detect the placement by itself; the caller names the half, and without
    // the argument it takes the last one.
    ReadEccSignatureBlob(Bytes8(&first), back, Sm2FieldHalf::kFirst);
    EXPECT_EQ(Bytes(back, back + 64), rs);

    ECCPRIVATEKEYBLOB priv{};
    priv.BitLen = 256;
    // Non-zero bytes in the first half must be ignored. A reader that chose the half by looking
    // for data, as the public key test does, would return the 11 bytes instead of the key.
    std::memset(priv.PrivateKey, 0x11, 32);
    std::memcpy(priv.PrivateKey + 32, rs.data(), 32);
    ByteArray d;
    ReadEccPrivateKeyBlob(Bytes8(&priv), d);
    EXPECT_EQ(ToBytes(d), Bytes(rs.begin(), rs.begin() + 32));
}

TEST(KeyBlobs, CipherRecordRoundTripsAndZeroesItsHead) {
    const uint32_t messageLength = 10;
    // The engine's form is 04, x1, y1, the encrypted message and then the hash, 1 + 32 + 32 + 10 +
    // 32 = 107 bytes. The record stores the hash before the message instead, so writing and
    // reading both have to reorder the parts.
    Bytes ciphertext{0x04};
    const Bytes x1 = Sequence(32, 0x10), y1 = Sequence(32, 0x30), c2 = Sequence(messageLength, 0x80),
                c3 = Sequence(32, 0xC0);
    for (const Bytes* part : {&x1, &y1, &c2, &c3}) ciphertext.insert(ciphertext.end(), part->begin(), part->end());

    // The record is allocated as bytes because its size depends on the message: the fixed part of
    // 164 bytes plus 10 for Cipher. The fill makes first halves that were not zeroed visible.
    std::vector<uint8_t> storage(ECC_CIPHER_BLOB_FIXED_SIZE + messageLength, 0xEE);
    ASSERT_TRUE(WriteEccCipherBlob(ciphertext.data(), static_cast<uint32_t>(ciphertext.size()), storage.data()));
    const auto* blob = reinterpret_cast<const ECCCIPHERBLOB*>(storage.data());
    EXPECT_EQ(Bytes(blob->XCoordinate, blob->XCoordinate + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(blob->XCoordinate + 32, blob->XCoordinate + 64), x1);
    EXPECT_EQ(Bytes(blob->YCoordinate, blob->YCoordinate + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(blob->YCoordinate + 32, blob->YCoordinate + 64), y1);
    EXPECT_EQ(Bytes(blob->HASH, blob->HASH + 32), c3);
    EXPECT_EQ(blob->CipherLen, messageLength);
    EXPECT_EQ(Bytes(blob->Cipher, blob->Cipher + messageLength), c2);
    EXPECT_EQ(EccCipherBlobLength(storage.data()), messageLength);

    ByteArray back;
    ASSERT_TRUE(ReadEccCipherBlob(storage.data(), back));
    // Equality with the input shows that the marker 04, which the record does not store, is put
    // back and that the hash returns to the end.
    EXPECT_EQ(ToBytes(back), ciphertext);
}

TEST(KeyBlobs, CipherRecordLengthsOutsideTheEngineRangeAreRefused) {
    // Zero, the first length above the maximum, and a value that would wrap in 32 bits once the
    // overhead is added.
    for (uint32_t cipherLength : {0u, ECC_CIPHER_MAX_LENGTH + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(cipherLength);
        // Only the fixed part exists: a refused length must not lead to any read of Cipher.
        std::vector<uint8_t> storage(ECC_CIPHER_BLOB_FIXED_SIZE, 0);
        std::memcpy(storage.data() + 160, &cipherLength, 4);
        // Starts non-empty, so the length of 0 below shows that a refusal clears the output.
        ByteArray out("x");
        EXPECT_FALSE(ReadEccCipherBlob(storage.data(), out));
        EXPECT_EQ(out.Length(), 0u);
    }
    uint8_t head[ECC_CIPHER_BLOB_FIXED_SIZE + 1];
    std::memset(head, 0xEE, sizeof(head));
    // Exactly the overhead means a message of 0 bytes, which is refused although the first byte is
    // a valid marker.
    Bytes shortCipher(SM2_CIPHER_OVERHEAD, 0x04);
    EXPECT_FALSE(WriteEccCipherBlob(shortCipher.data(), SM2_CIPHER_OVERHEAD, head));
    // One byte longer, so the length is now acceptable and the refusal comes from the first byte,
    // 02 instead of 04. The buffer has room for that one message byte, and its first byte shows
    // that neither call wrote there.
    Bytes notUncompressed(SM2_CIPHER_OVERHEAD + 1, 0x02);
    EXPECT_FALSE(WriteEccCipherBlob(notUncompressed.data(), SM2_CIPHER_OVERHEAD + 1, head));
    EXPECT_EQ(head[0], 0xEE);
}

}  // namespace
