// The device's operations on caller-held keys where the export layer cannot reach: the checks
// the device repeats, a failing random source, and the curve released after signing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/sm2/sm2_engine.h"
#include "platform/host_random.h"
#include "skf.h"
#include "token/device.h"
#include "token/key_blobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passing through void* lets one helper hand over any of the blob structures as the plain bytes
// that the device calls take.
uint8_t* Raw(void* blob) { return static_cast<uint8_t*>(blob); }

// Reports failure without touching the buffer.
int FailingSource(void*, uint8_t*, std::size_t) { return -1; }

class HostKeyOperations : public ::testing::Test {
protected:
    // Has no token connection set; the operations tested here work on host memory.
    Device device_;
};

TEST_F(HostKeyOperations, KeyGenerationRefusesSizesAndFailingRandomLeavesTheBlob) {
    RSAPRIVATEKEYBLOB blob;
    // The pattern makes any write visible. The checks at the end look at the first field and at
    // the last byte of Coefficient, so a partly written blob would be noticed.
    std::memset(&blob, 0xEE, sizeof(blob));
    for (uint32_t bits : {512u, 1536u, 3072u, 4096u}) {
        EXPECT_EQ(device_.GenExtRSAKey(bits, Raw(&blob)), ST_ALG_NOT_SUPPORTED) << bits;
    }
    {
        // The inner block limits how long the failing source is installed, so that later key
        // generation draws real random bytes again.
        ScopedHostRandom failing(FailingSource, nullptr);
        EXPECT_EQ(device_.GenExtRSAKey(1024, Raw(&blob)), ST_FAILED);
    }
    EXPECT_EQ(blob.AlgID, 0xEEEEEEEEu);
    EXPECT_EQ(blob.Coefficient[127], 0xEE);
}

TEST_F(HostKeyOperations, GeneratedKeyLayoutAndRawOperationsInvertEachOther) {
    RSAPRIVATEKEYBLOB key;
    std::memset(&key, 0xEE, sizeof(key));
    ASSERT_EQ(device_.GenExtRSAKey(1024, Raw(&key)), ST_OK);
    EXPECT_EQ(key.AlgID, SGD_RSA);
    EXPECT_EQ(key.BitLen, 1024u);
    // Values are right-aligned: 1024 bits are 128 bytes, which leaves the first 128 of the
    // 256-byte field zero. The prime-sized values below take 64 of their 128 bytes in the same
    // way.
    EXPECT_EQ(Bytes(key.Modulus, key.Modulus + 128), Bytes(128, 0));
    EXPECT_NE(key.Modulus[128] & 0x80, 0);   // a full 1024-bit modulus right after the zeros
    EXPECT_EQ(Bytes(key.PublicExponent, key.PublicExponent + 4), Bytes({0, 1, 0, 1}));
    for (const uint8_t* field : {key.Prime1, key.Prime2, key.Prime1Exponent, key.Prime2Exponent,
                                 key.Coefficient}) {
        EXPECT_EQ(Bytes(field, field + 64), Bytes(64, 0));
    }
    EXPECT_EQ(key.Prime1[127] & 1, 1);
    EXPECT_EQ(key.Prime2[127] & 1, 1);

    RSAPUBLICKEYBLOB pub{};
    // Works because the private record starts with the same fields, in the same order, as the
    // public one.
    std::memcpy(&pub, &key, sizeof(pub));
    pub.PublicExponent[3] = 3;   // not read: every operation uses 65537
    Bytes message(128);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
    // Raw RSA gives back the message only if it is smaller than the modulus. The modulus has its
    // top bit set, so a first byte of 01 guarantees that.
    message[0] = 0x01;   // below the modulus
    Bytes encrypted(128), decrypted(128);
    uint32_t length = 128;
    ASSERT_EQ(device_.ExtRSAPubKeyOperation(Raw(&pub), message.data(), 128, encrypted.data(), &length), ST_OK);
    EXPECT_NE(encrypted, message);
    ASSERT_EQ(device_.ExtRSAPriKeyOperation(Raw(&key), encrypted.data(), 128, decrypted.data(), &length), ST_OK);
    EXPECT_EQ(decrypted, message);
}

// The device compares the input with BitLen / 8 again; a long announced length is refused
// without a byte of the input being read.
TEST_F(HostKeyOperations, RawOperationsRecheckTheInputLength) {
    RSAPRIVATEKEYBLOB key{};
    key.AlgID = SGD_RSA;
    key.BitLen = 1024;
    uint8_t input[129] = {};
    uint8_t output[256];
    // 0x20000080 is chosen for its overflow: times 8 it is 0x100000400, which in 32 bits becomes
    // 1024 and would equal BitLen. Comparing against BitLen / 8 = 128 avoids this. 127 and 129 are
    // the direct neighbours of the valid length.
    for (uint32_t length : {0u, 127u, 129u, 0x20000080u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        uint32_t outLength = sizeof(output);
        EXPECT_EQ(device_.ExtRSAPubKeyOperation(Raw(&key), input, length, output, &outLength),
                  ST_INVALID_PARAM);
        EXPECT_EQ(device_.ExtRSAPriKeyOperation(Raw(&key), input, length, output, &outLength),
                  ST_INVALID_PARAM);
        // A refused call must leave the caller's buffer size as it was.
        EXPECT_EQ(outLength, sizeof(output));
    }
    key.BitLen = 0x20000000u;   // 0x20000000 * 8 wraps to 0 in 32 bits
    uint32_t outLength = sizeof(output);
    EXPECT_EQ(device_.ExtRSAPubKeyOperation(Raw(&key), input, 0, output, &outLength), ST_BAD_INPUT);
}

TEST_F(HostKeyOperations, SigningReleasesTheCurveEitherWay) {
    ECCPRIVATEKEYBLOB key{};
    key.BitLen = 256;
    // The key is big-endian and right-aligned in its 64-byte field, so this sets the scalar to 5.
    key.PrivateKey[63] = 5;
    ECCSIGNATUREBLOB signature;
    const Bytes digest(32, 0x42);
    for (uint32_t length : {32u, 20u}) {
        SCOPED_TRACE(length);
        std::memset(&signature, 0xEE, sizeof(signature));
        // Installed anew in each round, because signing releases the curve on success as well as
        // on failure.
        ASSERT_EQ(Sm2InitCurve(), 0);
        const InternalStatus status =
            device_.ExtECCSign(Raw(&key), digest.data(), length, Raw(&signature));
        EXPECT_EQ(status, length == 32 ? ST_OK : ST_FAILED);
        EXPECT_FALSE(Sm2CurveInstalled());
        if (length == 32) {
            EXPECT_EQ(Bytes(signature.r, signature.r + 32), Bytes(32, 0));   // first halves zeroed
            EXPECT_EQ(Bytes(signature.s, signature.s + 32), Bytes(32, 0));
        } else {
            EXPECT_EQ(signature.r[0], 0xEE);   // untouched on failure
        }
    }
}

TEST_F(HostKeyOperations, DecryptionRefusesImpossibleCipherLengthsBeforeReadingCipher) {
    ECCPRIVATEKEYBLOB key{};
    key.PrivateKey[63] = 5;
    for (uint32_t cipherLength : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(cipherLength);
        // Exactly the fixed part is allocated, so there is no cipher data behind it to read.
        std::vector<uint8_t> fixedPart(ECC_CIPHER_BLOB_FIXED_SIZE, 0);
        // CipherLen follows two coordinates of 64 bytes and a hash of 32: 64 + 64 + 32 = 160. Of
        // the tested values, 0xFFFFFFFF wraps as soon as an overhead is added to it in 32 bits.
        std::memcpy(fixedPart.data() + 160, &cipherLength, 4);
        uint32_t length = 0;
        EXPECT_EQ(device_.ExtECCDecrypt(Raw(&key), fixedPart.data(), nullptr, &length), ST_FAILED);
        EXPECT_EQ(length, 0u);
    }
}

}  // namespace
