// Operations on caller-held keys through the exported functions: the published SM2 samples,
// cross-checks with OpenSSL EVP (SM2 both ways, raw RSA on generated and on EVP keys), size
// queries, argument checks and records that must be refused.
#include <openssl/bn.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/sm2/sm2_random.h"
#include "emulated_fixture.h"
#include "openssl_reference.h"

namespace {

using reference::Bytes;
using reference::FromHex;
using reference::ToHex;

// Checks SM2, RSA and digest calls whose keys the caller passes in as records. Helpers place
// 32-byte numbers in the last half of 64-byte fields and build fresh sample records, which each
// test may spoil freely. Fixed samples come first, with the nonce pinned; then results are
// exchanged with OpenSSL in both directions, so that an error shared by our two halves cannot
// hide. The remaining tests cover buffer sizes, the order of argument checks, the absence of token
// traffic and malformed records. Many prefill outputs with 0xEE to tell written bytes from
// untouched ones.
const std::string kId = "1234567812345678";
// The private number of the sample key; kSampleX and kSampleY are its public point. Each is 64 hex
// digits, so 32 bytes.
const char kSampleD[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
const char kSampleX[] = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char kSampleY[] = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
// The one-time number behind the sample signature and the sample ciphertext. Without it both
// results would differ from run to run and could not be compared with constants.
const char kSampleK[] = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
const char kSampleE[] = "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640";
// Lower case matters in r and s: the signature test compares them as text with what ToHex returns.
const char kSampleR[] = "f5a03b0648d2c4630eeac513e1bb81a15944da3827d5b74143ac7eaceee720b3";
const char kSampleS[] = "b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa";
// Order n of the SM2 curve. Valid r and s lie in 1 to n - 1, so n itself is the smallest value
// that is too large.
const char kCurveN[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
// The prime p of the SM2 field. Coordinates must be below it, so p is the smallest one to refuse.
const char kCurveP[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";

// Right-aligns a big-endian number and clears the rest, so its value is kept: 32 bytes land at
// offset 32, and 31 bytes would land at offset 33. `value` must not be longer than the 64-byte
// field.
void PutLastHalf(uint8_t field[64], const Bytes& value) {
    std::memset(field, 0, 64);
    std::memcpy(field + 64 - value.size(), value.data(), value.size());
}

// Returned by value, so a test that spoils its copy does not affect another. The braces zero the
// record before the fields are set.
ECCPUBLICKEYBLOB SamplePublic() {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    PutLastHalf(blob.XCoordinate, FromHex(kSampleX));
    PutLastHalf(blob.YCoordinate, FromHex(kSampleY));
    return blob;
}

ECCPRIVATEKEYBLOB SamplePrivate() {
    ECCPRIVATEKEYBLOB blob{};
    blob.BitLen = 256;
    PutLastHalf(blob.PrivateKey, FromHex(kSampleD));
    return blob;
}

// Valid for the digest kSampleE under the sample public key; the tests for bad signatures and bad
// keys start from it and break one thing.
ECCSIGNATUREBLOB SampleSignature() {
    ECCSIGNATUREBLOB blob{};
    PutLastHalf(blob.r, FromHex(kSampleR));
    PutLastHalf(blob.s, FromHex(kSampleS));
    return blob;
}

// The sample's k as the engine's nonce.
int SampleNonce(void*, uint8_t* out, uint32_t length) {
    const Bytes k = FromHex(kSampleK);
    // The sample's k fits one request size, 32 bytes. Another length returns 1 and leaves `out`
    // unwritten instead of giving a cut or padded nonce.
    if (length != k.size()) return 1;
    std::memcpy(out, k.data(), k.size());
    return 0;
}

Bytes Last32(const uint8_t field[64]) { return Bytes(field + 32, field + 64); }

// Views the bytes as a record without copying. The pointer holds until the vector is resized or
// destroyed, and the vector must have the size CipherStorage gives.
ECCCIPHERBLOB* AsCipher(std::vector<uint8_t>& storage) {
    return reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
}
// The record ends in the ciphertext, so its size is the offset of Cipher plus the message length;
// sizeof would also count the declared Cipher member and padding. With exactly this size, a write
// past the message leaves the vector, where a memory checker can notice it.
std::vector<uint8_t> CipherStorage(size_t messageLength) {
    return std::vector<uint8_t>(offsetof(ECCCIPHERBLOB, Cipher) + messageLength, 0);
}

class HostKeyExports : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        device_ = Connect(*token_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null device.
        ASSERT_NE(device_, nullptr);
    }

    // The ciphertext record of `plain` under the key, in storage of the right size.
    std::vector<uint8_t> Encrypt(ECCPUBLICKEYBLOB& key, Bytes plain) {
        // `plain` is taken by value because the call below needs a non-const pointer, which a
        // const vector would not give.
        std::vector<uint8_t> storage = CipherStorage(plain.size());
        // ASSERT macros return without a value and so cannot be used in a function that returns
        // one. After a failed call the storage is still returned and the caller goes on.
        EXPECT_EQ(SKF_ExtECCEncrypt(device_, &key, plain.data(), static_cast<ULONG>(plain.size()),
                                    AsCipher(storage)),
                  SAR_OK);
        return storage;
    }

    DEVHANDLE device_ = nullptr;
    // The fixed seed and a new fixture for each test make messages, digests and RSA inputs the
    // same on each run and independent of test order. The key objects are not given this
    // generator.
    std::mt19937 rng_{0x12e2026};
};

// ---- the published samples ----

TEST_F(HostKeyExports, SampleSignatureWithItsNonceAndItsVerification) {
    ECCPUBLICKEYBLOB publicKey = SamplePublic();
    ECCPRIVATEKEYBLOB privateKey = SamplePrivate();
    Bytes e = FromHex(kSampleE);
    ECCSIGNATUREBLOB signature;
    // Prefilled so that the zero first halves checked below must have been written by the call and
    // not left over from initialization.
    std::memset(&signature, 0xEE, sizeof(signature));
    {
        // The fixed nonce is limited to this block. With digest, key and nonce all given, the
        // signature has just one correct value and can be compared byte for byte.
        ScopedSm2NonceSource nonce(SampleNonce, nullptr);
        ASSERT_EQ(SKF_ExtECCSign(device_, &privateKey, e.data(), 32, &signature), SAR_OK);
    }
    EXPECT_EQ(ToHex(Last32(signature.r)), kSampleR);
    EXPECT_EQ(ToHex(Last32(signature.s)), kSampleS);
    EXPECT_EQ(Bytes(signature.r, signature.r + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(signature.s, signature.s + 32), Bytes(32, 0));

    ECCSIGNATUREBLOB sample = SampleSignature();
    EXPECT_EQ(SKF_ExtECCVerify(device_, &publicKey, e.data(), 32, &sample), SAR_OK);
    // Flips the lowest bit of the digest, turning its last byte from 0x40 to 0x41. A well-formed
    // signature that does not match gives SAR_UNKNOWNERR, not a parameter error.
    e[31] ^= 1;
    EXPECT_EQ(SKF_ExtECCVerify(device_, &publicKey, e.data(), 32, &sample), SAR_UNKNOWNERR);
    // Only the last halves count: the sample moved to the first halves is no signature.
    ECCSIGNATUREBLOB moved{};
    std::memcpy(moved.r, sample.r + 32, 32);
    std::memcpy(moved.s, sample.s + 32, 32);
    // Flips the same bit back, so the digest is right again and the misplaced halves are the one
    // reason left for a refusal.
    e[31] ^= 1;
    EXPECT_EQ(SKF_ExtECCVerify(device_, &publicKey, e.data(), 32, &moved), SAR_UNKNOWNERR);
}

TEST_F(HostKeyExports, SampleEncryptionWithItsNonce) {
    ECCPUBLICKEYBLOB publicKey = SamplePublic();
    const std::string text = "encryption standard";
    Bytes plain(text.begin(), text.end());
    std::vector<uint8_t> storage = CipherStorage(plain.size());
    // Covers CipherLen and the first halves too, so the length and the zero padding checked below
    // must come from the call.
    std::memset(storage.data(), 0xEE, storage.size());
    {
        ScopedSm2NonceSource nonce(SampleNonce, nullptr);
        ASSERT_EQ(SKF_ExtECCEncrypt(device_, &publicKey, plain.data(), static_cast<ULONG>(plain.size()), AsCipher(storage)), SAR_OK);
    }
    const ECCCIPHERBLOB* blob = AsCipher(storage);
    // This point is the nonce times the curve's generator, so its coordinates do not depend on the
    // key or the text. A mismatch here points to the nonce or the curve arithmetic; one in HASH or
    // Cipher alone points to the later steps.
    EXPECT_EQ(ToHex(Last32(blob->XCoordinate)), "04ebfc718e8d1798620432268e77feb6415e2ede0e073c0f4f640ecd2e149a73");
    EXPECT_EQ(ToHex(Last32(blob->YCoordinate)), "e858f9d81e5430a57b36daab8f950a3c64e6ee6a63094d99283aff767e124df0");
    EXPECT_EQ(Bytes(blob->XCoordinate, blob->XCoordinate + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(blob->YCoordinate, blob->YCoordinate + 32), Bytes(32, 0));
    EXPECT_EQ(ToHex(blob->HASH, 32), "59983c18f809e262923c53aec295d30383b54e39d609d160afcb1908d0bd8766");
    EXPECT_EQ(blob->CipherLen, plain.size());
    // The ciphertext is as long as the text: 19 characters give 19 bytes, or 38 hex digits.
    EXPECT_EQ(ToHex(blob->Cipher, plain.size()), "21886ca989ca9c7d58087307ca93092d651efa");

    ECCPRIVATEKEYBLOB privateKey = SamplePrivate();
    Bytes back(plain.size());
    // Carries the room in the buffer into the call, here exactly the 19 bytes needed.
    ULONG length = static_cast<ULONG>(back.size());
    ASSERT_EQ(SKF_ExtECCDecrypt(device_, &privateKey, AsCipher(storage), back.data(), &length), SAR_OK);
    EXPECT_EQ(back, plain);
}

// ---- cross-checks with EVP ----

// Our SM3-with-Z digest, signed by ours, verifies in EVP over the message with the ID.
TEST_F(HostKeyExports, DigestWithZSignedHereVerifiesInEvpOverTheMessage) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        reference::Sm2Key key;
        ASSERT_TRUE(key.ok);
        // Lengths run from 1 to 500. The 1 + keeps the message from being empty, which also makes
        // message[0] below valid.
        Bytes message = reference::RandomBytes(rng_, 1 + rng_() % 500);
        HANDLE hash = nullptr;
        // Passing a public key and an ID is what adds Z to the digest; the SHA-256 digest further
        // down passes null for both. 16 is the length of kId, and the cast is there because the
        // parameter is not const.
        ASSERT_EQ(SKF_DigestInit(device_, SGD_SM3, &key.publicBlob,
                                 reinterpret_cast<unsigned char*>(const_cast<char*>(kId.data())), 16, &hash),
                  SAR_OK);
        BYTE e[32];
        ULONG length = sizeof(e);
        ASSERT_EQ(SKF_Digest(hash, message.data(), static_cast<ULONG>(message.size()), e, &length), SAR_OK);
        EXPECT_EQ(ToHex(e, 32), ToHex(reference::Sm3WithZ(kId, key.publicKey, message)));

        ECCSIGNATUREBLOB signature{};
        ASSERT_EQ(SKF_ExtECCSign(device_, &key.privateBlob, e, 32, &signature), SAR_OK);
        // EVP gets the message and the ID, not our digest, and hashes for itself. It accepts the
        // signature only if both our digest and our signing are right.
        EXPECT_TRUE(reference::EvpVerifyMessage(key, kId, message, reference::SignatureDer(signature)));
        message[0] ^= 1;
        EXPECT_FALSE(reference::EvpVerifyMessage(key, kId, message, reference::SignatureDer(signature)));
    }
}

TEST_F(HostKeyExports, DigestSignaturesAcceptedBothWays) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        reference::Sm2Key key;
        ASSERT_TRUE(key.ok);
        // A random 32-byte value serves as the digest, so signing and verifying are compared here
        // without hashing or Z.
        Bytes digest = reference::RandomBytes(rng_, 32);
        ECCSIGNATUREBLOB ours{};
        ASSERT_EQ(SKF_ExtECCSign(device_, &key.privateBlob, digest.data(), 32, &ours), SAR_OK);
        EXPECT_TRUE(reference::EvpVerifyDigest(key, digest, reference::SignatureDer(ours)));

        Bytes der;
        ASSERT_TRUE(reference::EvpSignDigest(key, digest, der));
        // EVP delivers a DER sequence, while the exported function reads fixed fields, so the
        // numbers are moved across before the check.
        ECCSIGNATUREBLOB theirs{};
        ASSERT_TRUE(reference::SignatureFromDer(der, theirs));
        EXPECT_EQ(SKF_ExtECCVerify(device_, &key.publicBlob, digest.data(), 32, &theirs), SAR_OK);
        // Index 50 lies in the last half, bytes 32 to 63, so this really changes s.
        theirs.s[50] ^= 0x04;
        EXPECT_EQ(SKF_ExtECCVerify(device_, &key.publicBlob, digest.data(), 32, &theirs), SAR_UNKNOWNERR);
    }
}

TEST_F(HostKeyExports, CiphertextsDecryptBothWays) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        reference::Sm2Key key;
        ASSERT_TRUE(key.ok);
        // Between 1 and 300 bytes, so a plaintext is never empty and often spans several 32-byte
        // blocks of the key stream.
        const Bytes plain = reference::RandomBytes(rng_, 1 + rng_() % 300);
        std::vector<uint8_t> ours = Encrypt(key.publicBlob, plain);
        Bytes recovered;
        ASSERT_TRUE(reference::EvpSm2Decrypt(key, reference::CipherDer(*AsCipher(ours)), recovered));
        EXPECT_EQ(recovered, plain);

        Bytes der;
        ASSERT_TRUE(reference::EvpSm2Encrypt(key, plain, der));
        // Starts empty: CipherFromDer receives the vector itself, and the record is viewed through
        // AsCipher only after it has been filled.
        std::vector<uint8_t> theirs;
        ASSERT_TRUE(reference::CipherFromDer(der, theirs));
        Bytes back(plain.size());
        ULONG length = static_cast<ULONG>(back.size());
        ASSERT_EQ(SKF_ExtECCDecrypt(device_, &key.privateBlob, AsCipher(theirs), back.data(), &length), SAR_OK);
        EXPECT_EQ(length, plain.size());
        EXPECT_EQ(back, plain);
    }
}

// Raw RSA equals EVP's unpadded operations, on keys generated here and on keys made by EVP.
TEST_F(HostKeyExports, RawRsaMatchesEvpOnGeneratedAndOnEvpKeys) {
    for (ULONG bits : {1024u, 2048u}) {
        for (bool generatedHere : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + (generatedHere ? " generated here" : " from EVP"));
            RSAPRIVATEKEYBLOB key{};
            EVP_PKEY* pkey = nullptr;
            if (generatedHere) {
                ASSERT_EQ(SKF_GenExtRSAKey(device_, bits, &key), SAR_OK);
                // Unused bytes at the front of the 256-byte modulus field: 128 for a 1024-bit key,
                // 0 for 2048 bits. The prime fields are half as long and so have half the lead, 64
                // or 0; with 0 the two comparisons are of empty vectors.
                const size_t lead = 256 - bits / 8;
                EXPECT_EQ(Bytes(key.Modulus, key.Modulus + lead), Bytes(lead, 0));
                EXPECT_EQ(Bytes(key.Prime1, key.Prime1 + lead / 2), Bytes(lead / 2, 0));
                // From here pkey is owned by the loop body on either branch and freed at its end.
                pkey = reference::EvpRsaFromBlob(key);
                ASSERT_NE(pkey, nullptr);
                EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(pkey, nullptr);
                EXPECT_EQ(EVP_PKEY_check(check), 1);   // n = pq, d, CRT values consistent
                EVP_PKEY_CTX_free(check);
            } else {
                pkey = EVP_RSA_gen(bits);
                ASSERT_NE(pkey, nullptr);
                ASSERT_TRUE(reference::BlobFromEvpRsa(pkey, bits, key));
            }
            RSAPUBLICKEYBLOB publicKey{};
            // Works because the public record has the same layout as the start of the private one.
            // A field added to either in front of the exponent would break this copy here and in
            // the tests below.
            std::memcpy(&publicKey, &key, sizeof(publicKey));

            Bytes input = reference::RandomBytes(rng_, bits / 8);
            // A modulus of exactly `bits` bits has its top bit set. With that bit cleared in the
            // input, a first byte 0xFF becomes 0x7F and the number is smaller than any such
            // modulus.
            input[0] &= 0x7F;   // below the modulus
            Bytes expected, ours(bits / 8);
            ULONG length = bits / 8;
            ASSERT_TRUE(reference::EvpRsaRaw(pkey, true, input, expected));
            ASSERT_EQ(SKF_ExtRSAPubKeyOperation(device_, &publicKey, input.data(), bits / 8, ours.data(), &length), SAR_OK);
            EXPECT_EQ(length, bits / 8);
            EXPECT_EQ(ours, expected);

            // The private operation runs on the same input and not on the public result. A round
            // trip could succeed with two errors that cancel out; comparing each direction with
            // EVP cannot.
            ASSERT_TRUE(reference::EvpRsaRaw(pkey, false, input, expected));
            ASSERT_EQ(SKF_ExtRSAPriKeyOperation(device_, &key, input.data(), bits / 8, ours.data(), &length), SAR_OK);
            EXPECT_EQ(ours, expected);
            EVP_PKEY_free(pkey);
        }
    }
}

// ---- sizes ----

TEST_F(HostKeyExports, SizeQueriesAndOneByteShort) {
    RSAPRIVATEKEYBLOB key{};
    ASSERT_EQ(SKF_GenExtRSAKey(device_, 1024, &key), SAR_OK);
    RSAPUBLICKEYBLOB publicKey{};
    std::memcpy(&publicKey, &key, sizeof(publicKey));
    Bytes input(128, 0x11);
    // One byte more than the 128-byte result, so a write past the end would show as well.
    Bytes guarded(129, 0xEE);
    // Both operations are wrapped to the same signature so that one loop can put them through the
    // same size checks.
    const std::function<ULONG(BYTE*, ULONG*)> raw[] = {
        [&](BYTE* out, ULONG* length) { return SKF_ExtRSAPubKeyOperation(device_, &publicKey, input.data(), 128, out, length); },
        [&](BYTE* out, ULONG* length) { return SKF_ExtRSAPriKeyOperation(device_, &key, input.data(), 128, out, length); },
    };
    for (const auto& call : raw) {
        ULONG length = 0;
        // A null output turns the call into a size query: it succeeds and stores the 128 bytes
        // needed.
        ASSERT_EQ(call(nullptr, &length), SAR_OK);
        EXPECT_EQ(length, 128u);
        // One byte short of 128. The call must fail, leave `length` at 127 instead of storing the
        // needed size, and write nothing, not even a partial result.
        length = 127;
        EXPECT_EQ(call(guarded.data(), &length), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 127u);
        EXPECT_EQ(guarded, Bytes(129, 0xEE));
    }

    reference::Sm2Key sm2;
    ASSERT_TRUE(sm2.ok);
    const Bytes plain = reference::RandomBytes(rng_, 40);
    std::vector<uint8_t> cipher = Encrypt(sm2.publicBlob, plain);
    ULONG length = 0;
    // The query answers with the exact plaintext length, 40, since an SM2 ciphertext part is as
    // long as its plaintext.
    ASSERT_EQ(SKF_ExtECCDecrypt(device_, &sm2.privateBlob, AsCipher(cipher), nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 40u);
    Bytes out(41, 0xEE);
    length = 39;
    EXPECT_EQ(SKF_ExtECCDecrypt(device_, &sm2.privateBlob, AsCipher(cipher), out.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 39u);
    EXPECT_EQ(out, Bytes(41, 0xEE));
    // An exact fit is enough. The buffer has 41 bytes, and the last must keep its 0xEE.
    length = 40;
    ASSERT_EQ(SKF_ExtECCDecrypt(device_, &sm2.privateBlob, AsCipher(cipher), out.data(), &length), SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), plain);
    EXPECT_EQ(out[40], 0xEE);
}

// ---- argument checks ----

TEST_F(HostKeyExports, ArgumentChecksInTheirOrder) {
    RSAPRIVATEKEYBLOB rsa{};
    // Just the algorithm and bit length are filled in; the modulus stays zero. That is enough,
    // because each row is refused and no operation has to succeed.
    rsa.AlgID = SGD_RSA;
    rsa.BitLen = 1024;
    RSAPUBLICKEYBLOB rsaPublic{};
    rsaPublic.AlgID = SGD_RSA;
    rsaPublic.BitLen = 1024;
    RSAPRIVATEKEYBLOB rsa3072 = rsa;
    rsa3072.BitLen = 3072;
    ECCPUBLICKEYBLOB eccPublic = SamplePublic();
    ECCPRIVATEKEYBLOB eccPrivate = SamplePrivate();
    ECCSIGNATUREBLOB signature = SampleSignature();
    std::vector<uint8_t> cipher = CipherStorage(16);
    Bytes data(128, 1), out(256);
    ULONG length = 256;
    const DEVHANDLE dev = device_;
    // Two RSA rows hold two faults each: a null or 3072-bit record together with a null device
    // gives SAR_INVALIDPARAMERR, so those two functions check the record before the handle.
    // Signing and verifying tell two bad lengths apart: 0 bytes is a parameter error, while 20
    // bytes gives SAR_UNKNOWNERR.
    const struct {
        const char* what;
        std::function<ULONG()> call;
        ULONG expected;
    } cases[] = {
        {"gen: null device", [&] { return SKF_GenExtRSAKey(nullptr, 1024, &rsa); }, SAR_INVALIDHANDLEERR},
        {"gen: null blob", [&] { return SKF_GenExtRSAKey(dev, 1024, nullptr); }, SAR_INVALIDPARAMERR},
        {"gen: 512 bits", [&] { return SKF_GenExtRSAKey(dev, 512, &rsa); }, SAR_INVALIDPARAMERR},
        {"gen: 4096 bits", [&] { return SKF_GenExtRSAKey(dev, 4096, &rsa); }, SAR_INVALIDPARAMERR},
        {"pub: null blob, null device", [&] { return SKF_ExtRSAPubKeyOperation(nullptr, nullptr, data.data(), 128, out.data(), &length); }, SAR_INVALIDPARAMERR},
        {"pri: 3072 bits, null device", [&] { return SKF_ExtRSAPriKeyOperation(nullptr, &rsa3072, data.data(), 128, out.data(), &length); }, SAR_INVALIDPARAMERR},
        {"pub: null device", [&] { return SKF_ExtRSAPubKeyOperation(nullptr, &rsaPublic, data.data(), 128, out.data(), &length); }, SAR_INVALIDHANDLEERR},
        {"pub: null input", [&] { return SKF_ExtRSAPubKeyOperation(dev, &rsaPublic, nullptr, 128, out.data(), &length); }, SAR_INVALIDPARAMERR},
        {"pub: no input", [&] { return SKF_ExtRSAPubKeyOperation(dev, &rsaPublic, data.data(), 0, out.data(), &length); }, SAR_INVALIDPARAMERR},
        {"pub: null length", [&] { return SKF_ExtRSAPubKeyOperation(dev, &rsaPublic, data.data(), 128, out.data(), nullptr); }, SAR_INVALIDPARAMERR},
        {"enc: null device", [&] { return SKF_ExtECCEncrypt(nullptr, &eccPublic, data.data(), 16, AsCipher(cipher)); }, SAR_INVALIDHANDLEERR},
        {"enc: null key", [&] { return SKF_ExtECCEncrypt(dev, nullptr, data.data(), 16, AsCipher(cipher)); }, SAR_INVALIDPARAMERR},
        {"enc: null plaintext", [&] { return SKF_ExtECCEncrypt(dev, &eccPublic, nullptr, 16, AsCipher(cipher)); }, SAR_INVALIDPARAMERR},
        {"enc: no plaintext", [&] { return SKF_ExtECCEncrypt(dev, &eccPublic, data.data(), 0, AsCipher(cipher)); }, SAR_INVALIDPARAMERR},
        {"enc: null cipher", [&] { return SKF_ExtECCEncrypt(dev, &eccPublic, data.data(), 16, nullptr); }, SAR_INVALIDPARAMERR},
        {"dec: null device", [&] { return SKF_ExtECCDecrypt(nullptr, &eccPrivate, AsCipher(cipher), out.data(), &length); }, SAR_INVALIDHANDLEERR},
        {"dec: null key", [&] { return SKF_ExtECCDecrypt(dev, nullptr, AsCipher(cipher), out.data(), &length); }, SAR_INVALIDPARAMERR},
        {"dec: null cipher", [&] { return SKF_ExtECCDecrypt(dev, &eccPrivate, nullptr, out.data(), &length); }, SAR_INVALIDPARAMERR},
        {"dec: null length", [&] { return SKF_ExtECCDecrypt(dev, &eccPrivate, AsCipher(cipher), out.data(), nullptr); }, SAR_INVALIDPARAMERR},
        {"sign: null device", [&] { return SKF_ExtECCSign(nullptr, &eccPrivate, data.data(), 32, &signature); }, SAR_INVALIDHANDLEERR},
        {"sign: null key", [&] { return SKF_ExtECCSign(dev, nullptr, data.data(), 32, &signature); }, SAR_INVALIDPARAMERR},
        {"sign: null data", [&] { return SKF_ExtECCSign(dev, &eccPrivate, nullptr, 32, &signature); }, SAR_INVALIDPARAMERR},
        {"sign: no data", [&] { return SKF_ExtECCSign(dev, &eccPrivate, data.data(), 0, &signature); }, SAR_INVALIDPARAMERR},
        {"sign: null signature", [&] { return SKF_ExtECCSign(dev, &eccPrivate, data.data(), 32, nullptr); }, SAR_INVALIDPARAMERR},
        {"sign: 20-byte data", [&] { return SKF_ExtECCSign(dev, &eccPrivate, data.data(), 20, &signature); }, SAR_UNKNOWNERR},
        {"verify: null device", [&] { return SKF_ExtECCVerify(nullptr, &eccPublic, data.data(), 32, &signature); }, SAR_INVALIDHANDLEERR},
        {"verify: null key", [&] { return SKF_ExtECCVerify(dev, nullptr, data.data(), 32, &signature); }, SAR_INVALIDPARAMERR},
        {"verify: null data", [&] { return SKF_ExtECCVerify(dev, &eccPublic, nullptr, 32, &signature); }, SAR_INVALIDPARAMERR},
        {"verify: no data", [&] { return SKF_ExtECCVerify(dev, &eccPublic, data.data(), 0, &signature); }, SAR_INVALIDPARAMERR},
        {"verify: null signature", [&] { return SKF_ExtECCVerify(dev, &eccPublic, data.data(), 32, nullptr); }, SAR_INVALIDPARAMERR},
        {"verify: 20-byte data", [&] { return SKF_ExtECCVerify(dev, &eccPublic, data.data(), 20, &signature); }, SAR_UNKNOWNERR},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// The work is the host's: neither the digests nor the seven key functions send a command.
TEST_F(HostKeyExports, NoCommandReachesTheToken) {
    RSAPRIVATEKEYBLOB rsa{};
    ECCPUBLICKEYBLOB eccPublic = SamplePublic();
    ECCPRIVATEKEYBLOB eccPrivate = SamplePrivate();
    ECCSIGNATUREBLOB signature{};
    Bytes e = FromHex(kSampleE);
    // 128 bytes of value 1. The leading 0x01 keeps this input below a 1024-bit modulus, so both
    // RSA operations can accept it.
    Bytes data(128, 1), out(256);
    // Cleared after SetUp, so commands sent while connecting do not count against the calls below.
    token_->ClearLogs();

    ASSERT_EQ(SKF_GenExtRSAKey(device_, 1024, &rsa), SAR_OK);
    RSAPUBLICKEYBLOB rsaPublic{};
    std::memcpy(&rsaPublic, &rsa, sizeof(rsaPublic));
    ULONG length = 256;
    EXPECT_EQ(SKF_ExtRSAPubKeyOperation(device_, &rsaPublic, data.data(), 128, out.data(), &length), SAR_OK);
    EXPECT_EQ(SKF_ExtRSAPriKeyOperation(device_, &rsa, data.data(), 128, out.data(), &length), SAR_OK);
    std::vector<uint8_t> cipher = Encrypt(eccPublic, Bytes(16, 7));
    // `length` goes in as room and comes out as the result size, so it is set back to the full 256
    // after the RSA calls.
    length = 256;
    EXPECT_EQ(SKF_ExtECCDecrypt(device_, &eccPrivate, AsCipher(cipher), out.data(), &length), SAR_OK);
    EXPECT_EQ(SKF_ExtECCSign(device_, &eccPrivate, e.data(), 32, &signature), SAR_OK);
    EXPECT_EQ(SKF_ExtECCVerify(device_, &eccPublic, e.data(), 32, &signature), SAR_OK);
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(device_, SGD_SHA256, nullptr, nullptr, 0, &hash), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(hash, data.data(), 128), SAR_OK);
    // Room for exactly one SHA-256 digest of 32 bytes.
    length = 32;
    ASSERT_EQ(SKF_DigestFinal(hash, out.data(), &length), SAR_OK);

    EXPECT_TRUE(InsLog(*token_).empty());
}

// A device handle that no connected device has: refused although the device is not used.
TEST_F(HostKeyExports, DisconnectedDeviceIsRefusedByAllSeven) {
    RSAPRIVATEKEYBLOB rsa{};
    // Key and ciphertext are made while the device is still connected, because these calls need a
    // live handle themselves. After the disconnect the handle is the only thing wrong.
    ASSERT_EQ(SKF_GenExtRSAKey(device_, 1024, &rsa), SAR_OK);
    RSAPUBLICKEYBLOB rsaPublic{};
    std::memcpy(&rsaPublic, &rsa, sizeof(rsaPublic));
    ECCPUBLICKEYBLOB eccPublic = SamplePublic();
    ECCPRIVATEKEYBLOB eccPrivate = SamplePrivate();
    ECCSIGNATUREBLOB signature = SampleSignature();
    Bytes e = FromHex(kSampleE);
    std::vector<uint8_t> cipher = Encrypt(eccPublic, Bytes(16, 7));
    ASSERT_EQ(SKF_DisConnectDev(device_), SAR_OK);

    Bytes data(128, 1), out(256);
    ULONG length = 256;
    const DEVHANDLE dev = device_;
    const std::function<ULONG()> calls[] = {
        [&] { return SKF_GenExtRSAKey(dev, 1024, &rsa); },
        [&] { return SKF_ExtRSAPubKeyOperation(dev, &rsaPublic, data.data(), 128, out.data(), &length); },
        [&] { return SKF_ExtRSAPriKeyOperation(dev, &rsa, data.data(), 128, out.data(), &length); },
        [&] { return SKF_ExtECCEncrypt(dev, &eccPublic, data.data(), 16, AsCipher(cipher)); },
        [&] { return SKF_ExtECCDecrypt(dev, &eccPrivate, AsCipher(cipher), out.data(), &length); },
        [&] { return SKF_ExtECCSign(dev, &eccPrivate, e.data(), 32, &signature); },
        [&] { return SKF_ExtECCVerify(dev, &eccPublic, e.data(), 32, &signature); },
    };
    // A stale handle gives SAR_INVALIDPARAMERR, where the table above expects SAR_INVALIDHANDLEERR
    // for a null one. The index names the failing call.
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), SAR_INVALIDPARAMERR) << i;
}

// ---- records that must be refused ----

TEST_F(HostKeyExports, BadRsaRecordsAndInputs) {
    RSAPRIVATEKEYBLOB good{};
    ASSERT_EQ(SKF_GenExtRSAKey(device_, 1024, &good), SAR_OK);
    Bytes input(128, 0x22);
    // 2^1024 - 1, the largest 128-byte number, which no 1024-bit modulus exceeds.
    Bytes aboveModulus(128, 0xFF);
    Bytes out(256, 0xEE);
    // `length` is what the call is told and may differ from the real size of `data`: 129 is
    // announced for a 128-byte vector, so the refusal must come before the input is read. A BitLen
    // of 0x20000000 times 8 is 2^32, which is 0 in 32 bits, so a check that multiplies in 32 bits
    // would see it match the input length of 0.
    const struct {
        const char* what;
        void (*spoil)(RSAPRIVATEKEYBLOB&);
        const Bytes* data;
        ULONG length;
        ULONG expected;
        bool publicToo;   // the public operation reads no primes
    } cases[] = {
        {"BitLen 512", [](RSAPRIVATEKEYBLOB& b) { b.BitLen = 512; }, &input, 64, SAR_INVALIDPARAMERR, true},
        {"BitLen 3072", [](RSAPRIVATEKEYBLOB& b) { b.BitLen = 3072; }, &input, 128, SAR_INVALIDPARAMERR, true},
        {"BitLen wrapping x8", [](RSAPRIVATEKEYBLOB& b) { b.BitLen = 0x20000000; }, &input, 0, SAR_INVALIDPARAMERR, true},
        {"AlgID of an error code", [](RSAPRIVATEKEYBLOB& b) { b.AlgID = 0x0A000002; }, &input, 128, SAR_UNKNOWNERR, true},
        {"AlgID of SM2 signing", [](RSAPRIVATEKEYBLOB& b) { b.AlgID = 0x00020100; }, &input, 128, SAR_UNKNOWNERR, true},
        {"127-byte input", [](RSAPRIVATEKEYBLOB&) {}, &input, 127, SAR_INVALIDPARAMERR, true},
        {"129-byte input", [](RSAPRIVATEKEYBLOB&) {}, &input, 129, SAR_INVALIDPARAMERR, true},
        // x 8 in 32 bits would be 1024: half a gigabyte announced for a 128-byte buffer.
        {"0x20000080-byte input", [](RSAPRIVATEKEYBLOB&) {}, &input, 0x20000080u, SAR_INVALIDPARAMERR, true},
        {"input not below the modulus", [](RSAPRIVATEKEYBLOB&) {}, &aboveModulus, 128, SAR_UNKNOWNERR, true},
        {"zero primes", [](RSAPRIVATEKEYBLOB& b) {
             // Clears both whole 128-byte fields, although a 1024-bit key uses just their last 64
             // bytes.
             std::memset(b.Prime1, 0, 128);
             std::memset(b.Prime2, 0, 128);
         }, &input, 128, SAR_UNKNOWNERR, false},
        {"even primes", [](RSAPRIVATEKEYBLOB& b) {
             // Byte 127 is the lowest of the big-endian prime. A large prime is odd, so clearing
             // its last bit makes it even: 0xFB, say, becomes 0xFA.
             b.Prime1[127] &= 0xFE;
             b.Prime2[127] &= 0xFE;
         }, &input, 128, SAR_UNKNOWNERR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row spoils a fresh copy, so faults do not add up from one row to the next.
        RSAPRIVATEKEYBLOB key = good;
        c.spoil(key);
        // More room than the 128 bytes a result would need, so no refusal can be put down to the
        // buffer size.
        ULONG length = 256;
        const ULONG privateResult = SKF_ExtRSAPriKeyOperation(device_, &key, const_cast<BYTE*>(c.data->data()), c.length, out.data(), &length);
        EXPECT_EQ(privateResult, c.expected);
        EXPECT_EQ(length, 256u);
        EXPECT_EQ(out, Bytes(256, 0xEE));
        if (c.publicToo) {
            // Cuts the public part out of the record already spoiled, so the public operation
            // meets the same fault. The prime rows are left out because their damage would not be
            // in this copy.
            RSAPUBLICKEYBLOB publicKey{};
            std::memcpy(&publicKey, &key, sizeof(publicKey));
            EXPECT_EQ(SKF_ExtRSAPubKeyOperation(device_, &publicKey, const_cast<BYTE*>(c.data->data()), c.length, out.data(), &length), c.expected);
            EXPECT_EQ(out, Bytes(256, 0xEE));
        }
    }
}

TEST_F(HostKeyExports, PublicKeysOffTheCurveOrNotBelowPAreRefused) {
    const Bytes p = FromHex(kCurveP);
    const struct {
        const char* what;
        // A plain function pointer takes lambdas without captures only, so p is handed in as an
        // argument.
        void (*spoil)(ECCPUBLICKEYBLOB&, const Bytes&);
    } cases[] = {
        {"y changed", [](ECCPUBLICKEYBLOB& b, const Bytes&) { b.YCoordinate[63] ^= 1; }},
        {"x = p", [](ECCPUBLICKEYBLOB& b, const Bytes& p) { std::memcpy(b.XCoordinate + 32, p.data(), 32); }},
        {"y = p", [](ECCPUBLICKEYBLOB& b, const Bytes& p) { std::memcpy(b.YCoordinate + 32, p.data(), 32); }},
        {"zero point", [](ECCPUBLICKEYBLOB& b, const Bytes&) {
             std::memset(b.XCoordinate, 0, 64);
             std::memset(b.YCoordinate, 0, 64);
         }},
        {"in the first halves", [](ECCPUBLICKEYBLOB& b, const Bytes&) {
             // Copies the coordinates to the front and then clears the back. The copy has to come
             // first, or it would move zeros. Read from the last halves, the key is then the zero
             // point.
             std::memcpy(b.XCoordinate, b.XCoordinate + 32, 32);
             std::memcpy(b.YCoordinate, b.YCoordinate + 32, 32);
             std::memset(b.XCoordinate + 32, 0, 32);
             std::memset(b.YCoordinate + 32, 0, 32);
         }},
    };
    Bytes plain(16, 3);
    Bytes e = FromHex(kSampleE);
    ECCSIGNATUREBLOB signature = SampleSignature();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ECCPUBLICKEYBLOB key = SamplePublic();
        c.spoil(key, p);
        std::vector<uint8_t> cipher = CipherStorage(plain.size());
        // Prefilled so that the comparison of the whole record, CipherLen included, shows that a
        // refused key leaves nothing behind.
        std::memset(cipher.data(), 0xEE, cipher.size());
        EXPECT_EQ(SKF_ExtECCEncrypt(device_, &key, plain.data(), 16, AsCipher(cipher)), SAR_UNKNOWNERR);
        EXPECT_EQ(cipher, std::vector<uint8_t>(cipher.size(), 0xEE));
        // The signature is the right one for this digest and the unspoiled key, so the altered key
        // must be what causes the refusal.
        EXPECT_EQ(SKF_ExtECCVerify(device_, &key, e.data(), 32, &signature), SAR_UNKNOWNERR);
    }
}

// [s]G + [r + s]P = O when r + s = -s / d (mod n): no x coordinate to compare with.
ECCSIGNATUREBLOB SignatureAtInfinity() {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = nullptr, *d = nullptr;
    // BN_hex2bn allocates the number when the pointer is null, which is why n and d start as null
    // and the others are created with BN_new.
    BN_hex2bn(&n, kCurveN);
    BN_hex2bn(&d, kSampleD);
    BIGNUM* s = BN_new();
    BIGNUM* t = BN_new();
    BIGNUM* r = BN_new();
    BN_one(s);
    BN_mod_inverse(t, d, n, ctx);
    // With s = 1, t is -1/d and r becomes t - 1, so r + s = t and s + (r + s)d = 1 - 1 = 0. In
    // small numbers, n = 7 and d = 3: the inverse is 5, t = 2, r = 1, and 1 + 2 * 3 = 7, which is
    // 0 mod 7.
    BN_mod_sub(t, n, t, n, ctx);   // t = -s / d with s = 1
    BN_mod_sub(r, t, s, n, ctx);   // r = t - s
    ECCSIGNATUREBLOB blob{};
    // Pads with leading zeros to 32 bytes. Without that, s = 1 would be a single byte at the front
    // of the half and mean a different number.
    BN_bn2binpad(r, blob.r + 32, 32);
    BN_bn2binpad(s, blob.s + 32, 32);
    for (BIGNUM* v : {n, d, s, t, r}) BN_free(v);
    BN_CTX_free(ctx);
    return blob;
}

TEST_F(HostKeyExports, BadSignaturesAreRefused) {
    const Bytes n = FromHex(kCurveN);
    ECCPUBLICKEYBLOB key = SamplePublic();
    Bytes e = FromHex(kSampleE);
    // Each signature is built on the spot by a lambda that is called at once and alters a fresh
    // sample. The first five rows put r or s outside 1 to n - 1; in the last two both lie inside,
    // and only their combination is bad.
    const struct {
        const char* what;
        ECCSIGNATUREBLOB signature;
    } cases[] = {
        {"r zero", [] { auto b = SampleSignature(); std::memset(b.r, 0, 64); return b; }()},
        {"s zero", [] { auto b = SampleSignature(); std::memset(b.s, 0, 64); return b; }()},
        {"r = n", [&] { auto b = SampleSignature(); PutLastHalf(b.r, n); return b; }()},
        {"s = n", [&] { auto b = SampleSignature(); PutLastHalf(b.s, n); return b; }()},
        {"r all ones", [] { auto b = SampleSignature(); std::memset(b.r + 32, 0xFF, 32); return b; }()},
        {"r + s = n", [&] {
             auto b = SampleSignature();
             BIGNUM *bn = nullptr, *br = nullptr;
             BN_hex2bn(&bn, kCurveN);
             BN_hex2bn(&br, kSampleR);
             // s = n - r, so r + s is 0 mod n although each is valid alone; with n = 7 and r = 3,
             // s would be 4. A range check on the single values does not catch this.
             BN_sub(bn, bn, br);
             BN_bn2binpad(bn, b.s + 32, 32);
             BN_free(bn);
             BN_free(br);
             return b;
         }()},
        {"sum at infinity", SignatureAtInfinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are const, while the function takes a pointer to a record that is not, so it
        // gets a copy.
        ECCSIGNATUREBLOB signature = c.signature;
        EXPECT_EQ(SKF_ExtECCVerify(device_, &key, e.data(), 32, &signature), SAR_UNKNOWNERR);
    }
}

TEST_F(HostKeyExports, BadCipherRecordsAreRefusedWithoutTouchingTheBuffer) {
    reference::Sm2Key key;
    ASSERT_TRUE(key.ok);
    const Bytes plain = reference::RandomBytes(rng_, 24);
    std::vector<uint8_t> good = Encrypt(key.publicBlob, plain);
    const struct {
        const char* what;
        // The first two rows leave the curve point intact, so the damage shows only once the
        // plaintext has been recovered and its hash compared. The third breaks the point itself,
        // and the last two the announced length.
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"changed HASH", [](std::vector<uint8_t>& s) { AsCipher(s)->HASH[5] ^= 1; }},
        {"changed Cipher", [](std::vector<uint8_t>& s) { AsCipher(s)->Cipher[0] ^= 1; }},
        {"C1 off the curve", [](std::vector<uint8_t>& s) { AsCipher(s)->YCoordinate[63] ^= 1; }},
        {"CipherLen 0", [](std::vector<uint8_t>& s) { AsCipher(s)->CipherLen = 0; }},
        {"CipherLen 0xFFFFFFFF", [](std::vector<uint8_t>& s) { AsCipher(s)->CipherLen = 0xFFFFFFFFu; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> cipher = good;
        c.spoil(cipher);
        // Plenty of room claimed, but the buffer must not see anything of a refused plaintext.
        Bytes out(64, 0xEE);
        // Claims the largest room a ULONG can hold, although `out` has 64 bytes.
        // SAR_BUFFER_TOO_SMALL is thereby ruled out even for a CipherLen of 0xFFFFFFFF, so the
        // record itself must be judged, and a write made before that judgement would show in
        // `out`.
        ULONG length = 0xFFFFFFFFu;
        EXPECT_EQ(SKF_ExtECCDecrypt(device_, &key.privateBlob, AsCipher(cipher), out.data(), &length), SAR_UNKNOWNERR);
        EXPECT_EQ(out, Bytes(64, 0xEE));
        EXPECT_EQ(length, 0xFFFFFFFFu);
    }
}

}  // namespace
