// Host-side verification with a caller's public key: OpenSSL makes the signatures, the device's
// RSA and SM2 checks must accept exactly the well-formed ones.
#include <gtest/gtest.h>

#include "tests/support/openssl_keys.h"
#include "token/device.h"

namespace {

using ossl::Bytes;

// The keys are generated once and shared by the tests, since making RSA keys is slow. The first
// call makes both sizes, and a value other than 1024 selects the 2048-bit key.
const ossl::Key& Rsa(uint32_t bits) {
    static const ossl::Key k1024 = ossl::RsaKey(1024);
    static const ossl::Key k2048 = ossl::RsaKey(2048);
    return bits == 1024 ? k1024 : k2048;
}

// A fresh Device with no connection is enough, because the check works from the key blob, the data
// and the signature.
InternalStatus RsaVerify(const Bytes& blob, const Bytes& data, const Bytes& signature) {
    Device device;
    return device.RSAVerify(blob.data(), data.data(), static_cast<uint32_t>(data.size()),
                            signature.data(), static_cast<uint32_t>(signature.size()));
}

// A type-1 block of the key's size around `payload`, with `filler` FF bytes where it fits.
Bytes Block(size_t k, const Bytes& payload, size_t filler) {
    Bytes block{0x00, 0x01};
    block.insert(block.end(), filler, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    // The subtraction is unsigned, so the block must not be longer than k. A 35-byte payload with
    // 90 filler bytes makes 3 + 90 + 35 = 128 and gets no zeros ahead.
    Bytes padded(k - block.size(), 0x00);   // anything short of k gets zeros ahead
    padded.insert(padded.end(), block.begin(), block.end());
    return padded;
}

const Bytes kSha1Prefix{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

TEST(RsaVerify, SignaturesOfOpenSslVerify) {
    const Bytes message{'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    for (uint32_t bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        const ossl::Key& key = Rsa(bits);
        const Bytes blob = ossl::RsaPublicBlob(key);
        for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_md5()}) {
            SCOPED_TRACE(EVP_MD_get0_name(md));
            const Bytes digest = ossl::Digest(md, message);
            const Bytes signature = ossl::RsaSign(key, md, digest);
            EXPECT_EQ(RsaVerify(blob, digest, signature), ST_OK);
            // One changed byte of the digest or of the signature.
            Bytes otherDigest = digest;
            // Index 5 exists even in the shortest digest used here, the 16 bytes of MD5.
            otherDigest[5] ^= 0x01;
            EXPECT_EQ(RsaVerify(blob, otherDigest, signature), ST_FAILED);
            Bytes otherSignature = signature;
            otherSignature[10] ^= 0x80;
            EXPECT_EQ(RsaVerify(blob, digest, otherSignature), ST_FAILED);
            // A key of the other size: the signature's length does not fit it.
            EXPECT_EQ(RsaVerify(ossl::RsaPublicBlob(Rsa(bits == 1024 ? 2048 : 1024)), digest,
                                signature),
                      ST_INVALID_PARAM);
        }
        // Bare data in the block, without a DigestInfo.
        const Bytes bare = ossl::Digest(EVP_sha256(), message);
        EXPECT_EQ(RsaVerify(blob, bare, ossl::RsaSign(key, nullptr, bare)), ST_OK);
    }
    // This key has the signer's size, so the length check passes and the mismatch shows up as
    // ST_FAILED, not ST_INVALID_PARAM.
    const ossl::Key other = ossl::RsaKey(1024);
    const Bytes digest = ossl::Digest(EVP_sha1(), message);
    EXPECT_EQ(RsaVerify(ossl::RsaPublicBlob(other), digest, ossl::RsaSign(Rsa(1024), EVP_sha1(), digest)),
              ST_FAILED);
}

// Blocks that end with the digest yet are no PKCS#1 v1.5 signature of it.
TEST(RsaVerify, MalformedBlocksFail) {
    const ossl::Key& key = Rsa(1024);
    const Bytes blob = ossl::RsaPublicBlob(key);
    const Bytes digest = ossl::Digest(EVP_sha1(), Bytes{1, 2, 3});
    Bytes prefixed = kSha1Prefix;
    prefixed.insert(prefixed.end(), digest.begin(), digest.end());
    // These are also the last 16 bytes of the block, so a check that compared just the tail would
    // accept them.
    Bytes shortTail(digest.begin() + 4, digest.end());   // 16 bytes the SHA-1 prefix does not declare
    Bytes zerosThenDigest(128 - digest.size(), 0x00);
    zerosThenDigest.insert(zerosThenDigest.end(), digest.begin(), digest.end());
    Bytes wrongType = Block(128, prefixed, 128 - 3 - prefixed.size());
    wrongType[1] = 0x02;
    Bytes brokenFiller = Block(128, prefixed, 128 - 3 - prefixed.size());
    // The filler covers indexes 2 to 91, so index 20 falls inside it.
    brokenFiller[20] = 0xFE;
    // The filler limit is tested with full blocks on both sides: 3 + 8 + 117 and 3 + 7 + 118 both
    // make 128, so no leading zeros blur the result.
    struct Case {
        const char* what;
        Bytes block;
        Bytes data;
        InternalStatus expected;
    } cases[] = {
        {"well formed with DigestInfo", Block(128, prefixed, 128 - 3 - prefixed.size()), digest, ST_OK},
        {"well formed, bare", Block(128, digest, 128 - 3 - digest.size()), digest, ST_OK},
        {"no padding at all", zerosThenDigest, digest, ST_FAILED},
        {"eight filler bytes", Block(128, Bytes(117, 0x5A), 8), Bytes(117, 0x5A), ST_OK},
        {"seven filler bytes", Block(128, Bytes(118, 0x5A), 7), Bytes(118, 0x5A), ST_FAILED},
        {"block type 2", wrongType, digest, ST_FAILED},
        {"filler interrupted", brokenFiller, digest, ST_FAILED},
        {"prefix declares another length", Block(128, prefixed, 128 - 3 - prefixed.size()),
         shortTail, ST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.block.size(), 128u);
        // The block is signed raw, without added padding, so that the verifier recovers these very
        // bytes. The blocks all start with 00, which keeps their value below the modulus.
        EXPECT_EQ(RsaVerify(blob, c.data, ossl::RsaRaw(key, c.block)), c.expected);
    }
}

TEST(RsaVerify, SizesAreChecked) {
    const ossl::Key& key = Rsa(1024);
    Bytes blob = ossl::RsaPublicBlob(key);
    const Bytes digest = ossl::Digest(EVP_sha1(), Bytes{9});
    const Bytes signature = ossl::RsaSign(key, EVP_sha1(), digest);
    EXPECT_EQ(RsaVerify(blob, digest, Bytes(signature.begin() + 1, signature.end())),
              ST_INVALID_PARAM);
    // The exponent field is not read: 65537 always.
    blob[267] = 0x03;
    // The exponent field now reads 3 instead of 65537, and the signature made with 65537 still
    // verifies.
    blob[266] = blob[265] = 0x00;
    EXPECT_EQ(RsaVerify(blob, digest, signature), ST_OK);
    // The word at offset 4 is the key's bit length. 512 is refused with ST_BAD_INPUT, a different
    // status from that of a signature whose length does not fit the key.
    ossl::PutWord(blob, 4, 512);
    EXPECT_EQ(RsaVerify(blob, digest, signature), ST_BAD_INPUT);
    // A signature not below the modulus.
    Bytes big(128, 0xFF);
    // The length is right here, so it is the value that is refused. A new blob is built because
    // `blob` now carries the changed bit length.
    EXPECT_EQ(RsaVerify(ossl::RsaPublicBlob(key), digest, big), ST_FAILED);
}

// ECCVerify takes no signature length, so the caller must pass the full 128-byte blob.
InternalStatus EccVerify(const Bytes& blob, const Bytes& data, const Bytes& signature) {
    Device device;
    return device.ECCVerify(blob.data(), data.data(), static_cast<uint32_t>(data.size()),
                            signature.data());
}

// r and s in the last (or first) halves of the 64-byte fields.
Bytes SignatureBlob(const Bytes& rs, bool firstHalves = false) {
    // `rs` is r followed by s, 32 bytes each. By default r lands at 32 to 63 and s at 96 to 127;
    // with firstHalves they land at 0 to 31 and 64 to 95. The unused halves stay zero.
    Bytes blob(128, 0);
    const size_t at = firstHalves ? 0 : 32;
    std::copy(rs.begin(), rs.begin() + 32, blob.begin() + at);
    std::copy(rs.begin() + 32, rs.end(), blob.begin() + 64 + at);
    return blob;
}

TEST(EccVerify, SignaturesOfOpenSslVerify) {
    const ossl::Key key = ossl::Sm2Key();
    const ossl::Key other = ossl::Sm2Key();
    const Bytes blob = ossl::Sm2PublicBlob(key);
    const Bytes message{'m', 'e', 's', 's', 'a', 'g', 'e'};
    // The verifier is given e, the digest that depends on the signer's public point as well as on
    // the message, not the message itself.
    const Bytes e = ossl::Sm2E(ossl::Sm2Point(key), message);
    const Bytes rs = ossl::Sm2SignMessage(key, message);
    // SignatureBlob splits at byte 32 and copies the rest into a fixed buffer, so another length
    // must stop the test here.
    ASSERT_EQ(rs.size(), 64u);
    EXPECT_EQ(EccVerify(blob, e, SignatureBlob(rs)), ST_OK);
    EXPECT_EQ(EccVerify(blob, e, SignatureBlob(rs, true)), ST_OK);   // first halves accepted too

    Bytes changedDigest = e;
    changedDigest[31] ^= 0x01;
    Bytes changedS = rs;
    // Index 40 lies in s, which takes 32 to 63, so r stays intact.
    changedS[40] ^= 0x01;
    struct Case {
        const char* what;
        Bytes blob, data, signature;
    } failures[] = {
        {"other key", ossl::Sm2PublicBlob(other), e, SignatureBlob(rs)},
        {"changed digest", blob, changedDigest, SignatureBlob(rs)},
        {"changed s", blob, e, SignatureBlob(changedS)},
        {"20-byte data", blob, Bytes(e.begin(), e.begin() + 20), SignatureBlob(rs)},
        {"digest of another message", blob, ossl::Sm2E(ossl::Sm2Point(key), Bytes{1}),
         SignatureBlob(rs)},
    };
    // Each row changes one input of the combination that verified above. Data of the wrong length
    // ends in ST_FAILED too, not in ST_INVALID_PARAM.
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EccVerify(c.blob, c.data, c.signature), ST_FAILED);
    }
}

}  // namespace
