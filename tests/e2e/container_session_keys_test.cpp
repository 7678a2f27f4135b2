// Session keys of a real container through the exported functions: a caller's key, a generated
// key and its export under a caller's SM2 key (unwrapped by OpenSSL, which then encrypts as the
// key's handle does), the algorithm rule, two keys of one container apart, and the checks.
#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "cipher_fixture.h"
#include "file_container_fixture.h"

namespace {

// An SM2 key pair made by OpenSSL, as an ECCPUBLICKEYBLOB and as an EVP key for decryption.
struct OpensslSm2Key {
    // Members are initialised in the order of declaration, so the key exists before the
    // constructor body reads its public point.
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    ECCPUBLICKEYBLOB blob{};
    // Checks with EXPECT, because the ASSERT macros return from the enclosing function and cannot
    // be used in a constructor.
    OpensslSm2Key() {
        // An uncompressed point: the byte 04, 32 bytes of X and 32 bytes of Y, 65 in all.
        uint8_t point[65];
        size_t length = 0;
        EXPECT_NE(pkey, nullptr);
        EXPECT_EQ(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point,
                                                  sizeof(point), &length),
                  1);
        blob.BitLen = 256;
        // The coordinate fields are 64 bytes wide and hold the number at their right end. The
        // first 32 bytes stay zero from the initialiser of blob; point + 1 skips the leading 04.
        std::memcpy(blob.XCoordinate + 32, point + 1, 32);
        std::memcpy(blob.YCoordinate + 32, point + 33, 32);
    }
    ~OpensslSm2Key() { EVP_PKEY_free(pkey); }
    // The object owns pkey, and a copy would free the same key a second time.
    OpensslSm2Key(const OpensslSm2Key&) = delete;
    OpensslSm2Key& operator=(const OpensslSm2Key&) = delete;

    // The plaintext of an ECCCIPHERBLOB image, through OpenSSL's DER form
    // SEQUENCE { x1 INTEGER, y1 INTEGER, C3 OCTET STRING, C2 OCTET STRING }.
    Bytes Decrypt(const uint8_t* image) const {
        // The cipher length is little-endian at offset 160, after two 64-byte coordinates and the
        // 32-byte hash. The top byte is widened before the shift so that it cannot run into the
        // sign bit of an int. The image must hold 164 + cipherLength bytes, which is 180 for a
        // 16-byte key.
        const uint32_t cipherLength = image[160] | (image[161] << 8) | (image[162] << 16) |
                                      (uint32_t{image[163]} << 24);
        Bytes content;
        // The x1 value fills the right half of its 64-byte field, hence offset 32; y1 lies another
        // 64 bytes further on.
        PutTlv(content, 0x02, Integer(image + 32));
        PutTlv(content, 0x02, Integer(image + 64 + 32));
        PutTlv(content, 0x04, Bytes(image + 128, image + 160));
        PutTlv(content, 0x04, Bytes(image + 164, image + 164 + cipherLength));
        Bytes der;
        PutTlv(der, 0x30, content);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        size_t length = 0;
        Bytes out;
        // The first call, with a null output, gives the largest length the plaintext can have. The
        // second call sets the real one, and out is cut to it.
        if (EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_decrypt(ctx, nullptr, &length, der.data(), der.size()) == 1) {
            out.resize(length);
            // A failed decryption is turned into an empty result, which the caller sees as a wrong
            // size.
            if (EVP_PKEY_decrypt(ctx, out.data(), &length, der.data(), der.size()) != 1) length = 0;
            out.resize(length);
        }
        EVP_PKEY_CTX_free(ctx);
        return out;
    }

private:
    // Appends one DER element. Lengths below 0x80 take one byte, and 0x81 announces one more byte
    // for lengths up to 255, so value must not be longer. For a 16-byte key the sequence content
    // is at most 35 + 35 + 34 + 18 = 122 bytes and still uses the short form.
    static void PutTlv(Bytes& out, uint8_t tag, const Bytes& value) {
        out.push_back(tag);
        if (value.size() >= 0x80) out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    // DER wants an INTEGER in its shortest form and reads a set top bit as a minus sign. Leading
    // zeros are therefore dropped, and one is put back if the first remaining byte is 0x80 or
    // more, which gives at most 33 bytes.
    static Bytes Integer(const uint8_t* value32) {
        // Stops before the last byte, so a value of zero still yields one byte and v[0] below
        // exists.
        size_t i = 0;
        while (i + 1 < 32 && value32[i] == 0) ++i;
        Bytes v(value32 + i, value32 + 32);
        if (v[0] & 0x80) v.insert(v.begin(), 0);
        return v;
    }
};

// Each test gets a logged-in application with one new container, KEYS, and an empty log.
class ContainerKeys : public FileContainerTest {
protected:
    void SetUp() override {
        // The base set-up comes first, as it provides app_ and token_ for the steps below.
        FileContainerTest::SetUp();
        LoginUser(app_);
        ASSERT_EQ(SKF_CreateContainer(app_, const_cast<char*>("KEYS"), &container_), SAR_OK);
        // Drops the commands of login and container creation, so the tests can count commands from
        // zero.
        token_->ClearLogs();
    }
    // One-call CBC encryption with PKCS#7 padding under a key handle.
    Bytes EncryptWith(HANDLE key, const Bytes& iv, const Bytes& plain) {
        EXPECT_EQ(SKF_EncryptInit(key, CipherParam(iv, 1)), SAR_OK);
        // PKCS#7 adds 1 to 16 bytes, so 16 extra bytes are enough for any plaintext; 50 bytes, for
        // instance, become 64.
        Bytes out(plain.size() + 16);
        ULONG length = static_cast<ULONG>(out.size());
        EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(plain.size()),
                              out.data(), &length),
                  SAR_OK);
        out.resize(length);
        return out;
    }
    HCONTAINER container_ = nullptr;
};

TEST_F(ContainerKeys, CallersKeyIsSetInTheContainer) {
    const Bytes keyBytes = RandomBytes(16), iv = RandomBytes(16), plain = RandomBytes(50);
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(keyBytes.data()), 16,
                                        SGD_SM4_MAC, &key),
              SAR_OK);
    // A key handle is its container's handle with the key's index in the low byte, so masking that
    // byte gives the container back.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(key) & ~0xFFu, reinterpret_cast<uintptr_t>(container_));
    EXPECT_EQ(EncryptWith(key, iv, plain), EvpSm4(true, true, true, keyBytes, iv, plain));
    // The SET SYMM KEY and the cipher commands carry the container's AppId and ContainerId, and
    // the MAC identifier went out as CBC.
    const auto set = Commands(0xA2);
    const auto init = Commands(0xA4);
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(init.size(), 1u);
    // Offsets 5 to 8 are the first four data bytes. They must agree between the two commands, and
    // below they must differ from the zeros that token-wide keys use.
    EXPECT_EQ(Bytes(set[0].begin() + 5, set[0].begin() + 9), Bytes(init[0].begin() + 5, init[0].begin() + 9));
    EXPECT_NE(Bytes(set[0].begin() + 5, set[0].begin() + 9), Bytes(4, 0));
    EXPECT_EQ(Bytes(set[0].begin() + 9, set[0].begin() + 13), (Bytes{0, 0, 0x04, 0x02}));

    // Identifiers outside the table pass unchanged and keys of any length go whole (this token
    // refuses both); CFB is refused before anything is sent.
    token_->ClearLogs();
    // 24 bytes is longer than an SM4 key; the call must pass it on and leave the refusal to the
    // token.
    const Bytes longKey = RandomBytes(24);
    HANDLE refused = nullptr;
    EXPECT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(keyBytes.data()), 16, 0x1001,
                                        &refused),
              SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(longKey.data()), 24,
                                        SGD_SM4_ECB, &refused),
              SAR_UNKNOWNERR);
    const auto sent = Commands(0xA2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Bytes(sent[0].begin() + 9, sent[0].begin() + 13), (Bytes{0, 0, 0x10, 0x01}));
    // 5 header bytes, 10 bytes of fields (4 container, 4 algorithm, 2 key length) and the 24 key
    // bytes, with nothing cut off.
    EXPECT_EQ(sent[1].size(), 5u + 10u + 24u);
    token_->ClearLogs();
    // OFB stops on the host, so in contrast to the two calls above the log stays empty.
    EXPECT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(keyBytes.data()), 16,
                                        SGD_SM4_OFB, &refused),
              SAR_UNKNOWNERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    EXPECT_EQ(refused, nullptr);
}

TEST_F(ContainerKeys, GeneratedKeyExportsUnderACallersSm2Key) {
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_GenerateKey(container_, SGD_SM4_CBC, &key), SAR_OK);
    // The key is made from the token's random bytes and then set like a caller's key, so
    // generation takes two commands.
    EXPECT_EQ(InsLog(*token_), (std::vector<uint8_t>{0x50, 0xA2}));   // GET RANDOM, SET SYMM KEY

    OpensslSm2Key recipient;
    Bytes image(180 + 8, 0xEE);
    ASSERT_EQ(SKF_ECCExportSessionKeyByHandle(key, &recipient.blob, image.data()), SAR_OK);
    EXPECT_EQ(Bytes(image.begin() + 180, image.end()), Bytes(8, 0xEE));   // 180 bytes, no more
    // Each 32-byte coordinate is right-aligned in its 64-byte field, so bytes 0 to 31 and 64 to 95
    // must be zero.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 32), Bytes(32, 0));
    EXPECT_EQ(Bytes(image.begin() + 64, image.begin() + 96), Bytes(32, 0));
    // The length of the wrapped key, 16, in little-endian order.
    EXPECT_EQ(Bytes(image.begin() + 160, image.begin() + 164), (Bytes{16, 0, 0, 0}));
    const Bytes unwrapped = recipient.Decrypt(image.data());
    ASSERT_EQ(unwrapped.size(), 16u);

    const Bytes iv = RandomBytes(16), plain = RandomBytes(70);
    // Encrypting with the unwrapped bytes must match the handle's output, which proves that the
    // exported key is the one the token uses and not merely 16 bytes of the right length.
    EXPECT_EQ(EncryptWith(key, iv, plain), EvpSm4(true, true, true, unwrapped, iv, plain));

    // The RSA form has nothing to produce.
    EXPECT_EQ(SKF_RSAExportSessionKeyByHandle(key, nullptr, 0, 0), SAR_NOTSUPPORTYETERR);
}

TEST_F(ContainerKeys, ExportByHandleRefusals) {
    OpensslSm2Key recipient;
    HANDLE generated = nullptr, given = nullptr;
    // Two keys that differ only in origin: the generated one can be exported, the caller's one is
    // refused below.
    ASSERT_EQ(SKF_GenerateKey(container_, SGD_SM4_ECB, &generated), SAR_OK);
    const Bytes keyBytes = RandomBytes(16);
    ASSERT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(keyBytes.data()), 16,
                                        SGD_SM4_ECB, &given),
              SAR_OK);
    ECCPUBLICKEYBLOB offCurve = recipient.blob;
    // Changing the lowest bit of Y while X stays the same takes the point off the curve; the blob
    // remains well-formed otherwise.
    offCurve.YCoordinate[63] ^= 0x01;
    // Index 1 under a container handle that is not open. Only the part above the low byte is
    // wrong.
    const HANDLE stale = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(container_) + 0x100 + 1);
    struct Case {
        const char* what;
        HANDLE key;
        ECCPUBLICKEYBLOB* blob;
        // False passes a null output pointer in place of the image buffer.
        bool output;
        ULONG expected;
    };
    const Case cases[] = {
        {"key without plaintext", given, &recipient.blob, true, SAR_UNKNOWNERR},
        {"point off the curve", generated, &offCurve, true, SAR_UNKNOWNERR},
        {"container not open", stale, &recipient.blob, true, SAR_INVALIDPARAMERR},
        {"null blob", generated, nullptr, true, SAR_INVALIDPARAMERR},
        {"null output", generated, &recipient.blob, false, SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) {
        Bytes image(200, 0xEE);
        EXPECT_EQ(SKF_ECCExportSessionKeyByHandle(c.key, c.blob, c.output ? image.data() : nullptr),
                  c.expected)
            << c.what;
        // A refused export must leave the caller's buffer as it was, whichever check stopped it.
        EXPECT_EQ(image, Bytes(200, 0xEE)) << c.what;
    }
    EXPECT_EQ(SKF_RSAExportSessionKeyByHandle(stale, nullptr, 0, 0), SAR_INVALIDPARAMERR);
}

TEST_F(ContainerKeys, GenerateKeyFollowsItsTable) {
    HANDLE key = nullptr;
    // Generation refuses the MAC identifier before any command, although SKF_SetSymmKeyInContainer
    // accepts it and sends it as CBC.
    EXPECT_EQ(SKF_GenerateKey(container_, SGD_SM4_MAC, &key), SAR_UNKNOWNERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    EXPECT_EQ(SKF_GenerateKey(container_, SGD_SM4_OFB, &key), SAR_UNKNOWNERR);
    EXPECT_EQ(InsLog(*token_), (std::vector<uint8_t>{0x50}));   // drew the random bytes, no key
    token_->ClearLogs();
    EXPECT_EQ(SKF_GenerateKey(container_, SGD_SM4_ECB, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GenerateKey(nullptr, SGD_SM4_ECB, &key), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    EXPECT_EQ(key, nullptr);

    // A short random answer makes no key.
    Card().SetInsAnswer(0x50, {0x01, 0x02, 0x03, 0x90, 0x00});
    EXPECT_EQ(SKF_GenerateKey(container_, SGD_SM4_ECB, &key), SAR_UNKNOWNERR);
    EXPECT_EQ(Commands(0xA2).size(), 0u);
}

// Interleaves two operations, so pending bytes or an IV shared between the handles would spoil the
// result of the first.
TEST_F(ContainerKeys, TwoKeysOfOneContainerStayApart) {
    const Bytes keyA = RandomBytes(16), keyB = RandomBytes(16), iv = RandomBytes(16);
    HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(keyA.data()), 16,
                                        SGD_SM4_CBC, &a),
              SAR_OK);
    ASSERT_EQ(SKF_SetSymmKeyInContainer(container_, const_cast<BYTE*>(keyB.data()), 16,
                                        SGD_SM4_CBC, &b),
              SAR_OK);
    const Bytes plain = RandomBytes(40);
    ASSERT_EQ(SKF_EncryptInit(a, CipherParam(iv, 1)), SAR_OK);
    Bytes outA(64), outB(64);
    ULONG lengthA = 64, lengthB = 64;
    // 9 bytes are less than a block, so they are still pending under the first handle when the
    // second one starts and takes its 40 bytes.
    ASSERT_EQ(SKF_EncryptUpdate(a, const_cast<BYTE*>(plain.data()), 9, outA.data(), &lengthA),
              SAR_OK);
    ASSERT_EQ(SKF_EncryptInit(b, CipherParam(iv, 1)), SAR_OK);
    ASSERT_EQ(SKF_EncryptUpdate(b, const_cast<BYTE*>(plain.data()), 40, outB.data(), &lengthB),
              SAR_OK);
    Bytes cipherA(outA.begin(), outA.begin() + lengthA);
    // The length is both input and output: each call overwrites it with the bytes produced, so it
    // must be set back to the buffer size before the next one.
    lengthA = 64;
    // The remaining 31 bytes complete the message, 9 + 31 = 40. With the 9 pending bytes, two
    // blocks can go out and 8 bytes are left for the final, whose padded block brings the total to
    // 48.
    ASSERT_EQ(SKF_EncryptUpdate(a, const_cast<BYTE*>(plain.data() + 9), 31, outA.data(), &lengthA),
              SAR_OK);
    cipherA.insert(cipherA.end(), outA.begin(), outA.begin() + lengthA);
    lengthA = 64;
    ASSERT_EQ(SKF_EncryptFinal(a, outA.data(), &lengthA), SAR_OK);
    cipherA.insert(cipherA.end(), outA.begin(), outA.begin() + lengthA);
    EXPECT_EQ(cipherA, EvpSm4(true, true, true, keyA, iv, plain));

    // The card forgets a deleted container's keys.
    ASSERT_EQ(SKF_CloseContainer(container_), SAR_OK);
    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("KEYS")), SAR_OK);
    // Reads the count from the emulated card's own state, because the key handles can no longer be
    // used to ask once the container is gone.
    EXPECT_EQ(Card().WithState([](CardState& s) { return s.sessionKeys.Count(); }), 0u);
}

TEST_F(ContainerKeys, SetSymmKeyInContainerChecks) {
    BYTE key[16] = {};
    HANDLE handle = nullptr;
    EXPECT_EQ(SKF_SetSymmKeyInContainer(nullptr, key, 16, SGD_SM4_ECB, &handle),
              SAR_INVALIDHANDLEERR);
    // A null key gives SAR_INDATAERR here, while SKF_SetSymmKey answers SAR_INVALIDPARAMERR for
    // the same mistake.
    EXPECT_EQ(SKF_SetSymmKeyInContainer(container_, nullptr, 16, SGD_SM4_ECB, &handle),
              SAR_INDATAERR);
    EXPECT_EQ(SKF_SetSymmKeyInContainer(container_, key, 0, SGD_SM4_ECB, &handle),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_SetSymmKeyInContainer(container_, key, 16, SGD_SM4_ECB, nullptr),
              SAR_INVALIDPARAMERR);
    // A non-null value that matches no open container: it passes the null check and fails at the
    // lookup, hence a different code from the first call.
    EXPECT_EQ(SKF_SetSymmKeyInContainer(reinterpret_cast<HANDLE>(0x80F01100u), key, 16,
                                        SGD_SM4_ECB, &handle),
              SAR_INVALIDPARAMERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
