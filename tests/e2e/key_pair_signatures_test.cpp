// Signatures through the exported functions, checked both ways with OpenSSL: the token's
// signatures verify under OpenSSL, OpenSSL's verify through SKF_RSAVerify and SKF_ECCVerify.
#include "key_pair_fixture.h"

namespace {

const Bytes kMessage{'t', 'h', 'e', ' ', 'm', 'e', 's', 's', 'a', 'g', 'e'};

// Puts the fixed header for the hash in front of the raw digest. Anything that is neither SHA-1
// nor SHA-256 falls through to the MD5 header, so another hash needs its own branch here.
Bytes DigestInfo(const EVP_MD* md, const Bytes& digest) {
    static const Bytes sha1{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                            0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const Bytes sha256{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    static const Bytes md5{0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                           0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    // Compares pointers, which works because OpenSSL returns the same static object on every
    // EVP_sha1() or EVP_sha256() call. An EVP_MD obtained through EVP_MD_fetch would match
    // neither.
    Bytes out = md == EVP_sha1() ? sha1 : md == EVP_sha256() ? sha256 : md5;
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

using RsaSignatures = KeyPairTest;

TEST_F(RsaSignatures, TokenSignaturesVerifyWithOpenSsl) {
    PrepareRsaKeyPairs(2048, 1);
    for (ULONG bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        RSAPUBLICKEYBLOB blob{};
        HCONTAINER container = RsaContainer(bits == 1024 ? "R1024" : "R2048", bits, blob);
        const ossl::Key key = OpenSslKey(blob);
        ASSERT_TRUE(key);
        for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_md5()}) {
            const Bytes digest = ossl::Digest(md, kMessage);
            // MD5 travels only with its DigestInfo (the host builds its block).
            const bool md5 = md == EVP_md5();
            for (bool withInfo : {false, true}) {
                if (md5 && !withInfo) continue;
                SCOPED_TRACE(std::string(EVP_MD_get0_name(md)) + (withInfo ? " DigestInfo" : " bare"));
                Bytes data = withInfo ? DigestInfo(md, digest) : digest;
                // Sized for the larger modulus (2048 / 8 = 256). The 1024-bit key fills 128 bytes,
                // and the resize below trims the rest before the signature is verified.
                Bytes signature(256, 0);
                ULONG length = static_cast<ULONG>(signature.size());
                ASSERT_EQ(SKF_RSASignData(container, data.data(), static_cast<ULONG>(data.size()),
                                          signature.data(), &length),
                          SAR_OK);
                ASSERT_EQ(length, bits / 8);
                signature.resize(length);
                // OpenSSL gets the bare digest even when the token was given the DigestInfo form,
                // so both inputs have to produce a signature over the same digest.
                EXPECT_TRUE(ossl::RsaVerify(key, md, digest, signature));
                // And the library's own check agrees, with either form of the data.
                EXPECT_EQ(SKF_RSAVerify(device_, &blob, data.data(), static_cast<ULONG>(data.size()),
                                        signature.data(), length),
                          SAR_OK);
            }
        }
        // A null buffer asks for the size alone. Starting from 0 means a matching value can only
        // have come from the call.
        ULONG size = 0;
        Bytes hash(20, 0x77);
        ASSERT_EQ(SKF_RSASignData(container, hash.data(), 20, nullptr, &size), SAR_OK);
        EXPECT_EQ(size, bits / 8);
    }
}

TEST_F(RsaSignatures, OpenSslSignaturesVerifyThroughTheLibrary) {
    const ossl::Key key = ossl::RsaKey(1024);
    // Same size as the first key, so a rejection under it comes from the key and not from a
    // signature of the wrong length.
    const ossl::Key other = ossl::RsaKey(1024);
    Bytes blob = ossl::RsaPublicBlob(key);
    Bytes otherBlob = ossl::RsaPublicBlob(other);
    const Bytes digest = ossl::Digest(EVP_sha256(), kMessage);
    const Bytes signature = ossl::RsaSign(key, EVP_sha256(), digest);
    Bytes changedDigest = digest;
    changedDigest[0] ^= 0x01;
    Bytes changedSignature = signature;
    // Byte 127 is the last of the 128-byte signature, so the flip changes the value by one and
    // keeps its length.
    changedSignature[127] ^= 0x01;
    // A block that only ends with the digest: no padding ahead of it.
    Bytes bare(128 - digest.size(), 0);
    // 96 zero bytes and the 32-byte digest fill the 128-byte block. A check that compared just the
    // tail of the recovered block would accept it.
    bare.insert(bare.end(), digest.begin(), digest.end());
    const Bytes unpadded = ossl::RsaRaw(key, bare);
    // Takes data and sig by value because the call wants mutable pointers while the shared test
    // vectors are const.
    auto verify = [&](Bytes& publicBlob, Bytes data, Bytes sig) {
        return SKF_RSAVerify(device_, reinterpret_cast<RSAPUBLICKEYBLOB*>(publicBlob.data()),
                             data.data(), static_cast<ULONG>(data.size()), sig.data(),
                             static_cast<ULONG>(sig.size()));
    };
    EXPECT_EQ(verify(blob, digest, signature), SAR_OK);
    EXPECT_EQ(verify(blob, DigestInfo(EVP_sha256(), digest), signature), SAR_OK);
    EXPECT_EQ(verify(otherBlob, digest, signature), SAR_UNKNOWNERR);
    EXPECT_EQ(verify(blob, changedDigest, signature), SAR_UNKNOWNERR);
    EXPECT_EQ(verify(blob, digest, changedSignature), SAR_UNKNOWNERR);
    EXPECT_EQ(verify(blob, digest, unpadded), SAR_UNKNOWNERR);
    // A PKCS#1 v1.5 signature over a message's digest, checked against another message.
    EXPECT_EQ(verify(blob, ossl::Digest(EVP_sha256(), Bytes{1}), signature), SAR_UNKNOWNERR);
}

using Sm2Signatures = KeyPairTest;

TEST_F(Sm2Signatures, TokenSignaturesVerifyWithOpenSslAtFullWidth) {
    ECCPUBLICKEYBLOB blob{};
    HCONTAINER container = Sm2Container("SM2", blob);
    EXPECT_EQ(blob.BitLen, 256u);
    const ossl::Key key = OpenSslKey(blob);
    ASSERT_TRUE(key);
    // The SM2 digest covers the signer's public key as well as the message, so e cannot be
    // computed without this point.
    const Bytes point = ossl::Sm2Point(key);
    // Enough signatures that r or s starts with a zero byte (about 1 in 128 each time).
    bool leadingZero = false;
    Token().SetLogging(false);
    // Makes at least 50 signatures, then stops once a leading zero has been seen. A zero at i = 12
    // still runs through i = 49, one first seen at i = 200 ends the loop there, and 3000 caps it.
    for (int i = 0; i < 3000 && !(leadingZero && i >= 50); ++i) {
        Bytes message = kMessage;
        // Two counter bytes keep the messages distinct past 255: i = 300 appends 0x2C, 0x01.
        message.push_back(static_cast<uint8_t>(i));
        message.push_back(static_cast<uint8_t>(i >> 8));
        Bytes e = ossl::Sm2E(point, message);
        ECCSIGNATUREBLOB signature;
        // The nonzero fill proves that the call itself clears the upper 32 bytes of r and s, which
        // are checked below.
        std::memset(&signature, 0xEE, sizeof(signature));
        ASSERT_EQ(SKF_ECCSignData(container, e.data(), 32, &signature), SAR_OK);
        EXPECT_EQ(BlobBytes(signature.r, 32), Bytes(32, 0));
        EXPECT_EQ(BlobBytes(signature.s, 32), Bytes(32, 0));
        const Bytes rs = Rs(signature);
        // OpenSSL hashes the message itself, so this also confirms the e that was handed to the
        // token.
        ASSERT_TRUE(ossl::Sm2VerifyMessage(key, message, rs)) << i;
        ASSERT_EQ(SKF_ECCVerify(device_, &blob, e.data(), 32, &signature), SAR_OK) << i;
        // Rs puts r in bytes 0 to 31 and s from byte 32, so these are the top bytes of the two
        // values.
        leadingZero = leadingZero || rs[0] == 0 || rs[32] == 0;
    }
    // Fails the test if the loop ran out without meeting a short r or s, since that case would
    // then be untested.
    EXPECT_TRUE(leadingZero);
}

TEST_F(Sm2Signatures, OpenSslSignaturesVerifyThroughTheLibrary) {
    const ossl::Key key = ossl::Sm2Key();
    Bytes blob = ossl::Sm2PublicBlob(key);
    Bytes otherBlob = ossl::Sm2PublicBlob(ossl::Sm2Key());
    const Bytes e = ossl::Sm2E(ossl::Sm2Point(key), kMessage);
    const Bytes rs = ossl::Sm2SignMessage(key, kMessage);
    auto verify = [&](Bytes& publicBlob, Bytes digest, const Bytes& sig) {
        ECCSIGNATUREBLOB signature{};
        // Each value sits right-aligned in its field: the 32 bytes go in at offset 32, and the
        // zeroed blob supplies the leading half.
        std::copy(sig.begin(), sig.begin() + 32, signature.r + 32);
        std::copy(sig.begin() + 32, sig.end(), signature.s + 32);
        return SKF_ECCVerify(device_, reinterpret_cast<ECCPUBLICKEYBLOB*>(publicBlob.data()),
                             digest.data(), static_cast<ULONG>(digest.size()), &signature);
    };
    Bytes changedDigest = e;
    changedDigest[3] ^= 0x20;
    Bytes changedR = rs;
    // Byte 31 is the last byte of r, so s stays intact.
    changedR[31] ^= 0x01;
    EXPECT_EQ(verify(blob, e, rs), SAR_OK);
    EXPECT_EQ(verify(otherBlob, e, rs), SAR_UNKNOWNERR);
    EXPECT_EQ(verify(blob, changedDigest, rs), SAR_UNKNOWNERR);
    EXPECT_EQ(verify(blob, e, changedR), SAR_UNKNOWNERR);
    EXPECT_EQ(verify(blob, ossl::Sm2E(ossl::Sm2Point(key), Bytes{'x'}), rs), SAR_UNKNOWNERR);
    // The first 20 bytes of the right e: a shortened digest must be refused, not matched on its
    // prefix.
    EXPECT_EQ(verify(blob, Bytes(e.begin(), e.begin() + 20), rs), SAR_UNKNOWNERR);
}

}  // namespace
