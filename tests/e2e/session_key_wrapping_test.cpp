// Session keys wrapped both ways and private-key decryption through the exported functions, with
// OpenSSL as the independent check: keys the token exports under a caller's RSA or SM2 key
// unwrap in OpenSSL and encrypt there as their handles do; keys OpenSSL wraps for a container's
// encryption pair import and encrypt alike; OpenSSL ciphertexts decrypt through all five
// decryptions with the pair each names; the functions' checks and codes.
#include <algorithm>
#include <functional>

#include "cipher_fixture.h"
#include "emulator/commands/rsa_key_pool.h"
#include "file_container_fixture.h"
#include "openssl_reference.h"
#include "tests/support/openssl_keys.h"

namespace {

// Fills output buffers before a call. Bytes that still hold it afterwards show that the call kept
// within the length it reported, or wrote nothing when it refused.
constexpr uint8_t kGuard = 0xEE;

// Undoes PKCS#1 v1.5 encryption with a key whose private half the test holds. Any failure gives an
// empty result rather than a test failure, so callers have to check the size before they use the
// bytes.
Bytes RsaDecrypt(const ossl::Key& key, const Bytes& cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    // The plaintext cannot be longer than the modulus, so this is room enough. EVP_PKEY_decrypt
    // reads `length` as the capacity and replaces it with the real size, to which `out` is then
    // cut.
    Bytes out(ossl::RsaBytes(key));
    size_t length = out.size();
    const bool ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(ctx, out.data(), &length, cipher.data(), cipher.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? length : 0);
    return out;
}

// An ECCCIPHERBLOB image of an OpenSSL SM2 encryption, with `extra` bytes behind it.
Bytes CipherImage(const ossl::Key& key, const Bytes& message, size_t extra = 0) {
    const ossl::Sm2Cipher parts = ossl::Sm2Encrypt(key, message);
    // The record is X (64 bytes), Y (64), hash (32), CipherLen (4), then the ciphertext, so the
    // fixed part is 164 bytes. Coordinates are 32 bytes right-aligned in their 64-byte fields,
    // which puts them at 32 and 64 + 32 = 96, with zeros in front. A 16-byte message gives 180
    // bytes in all.
    Bytes image(164 + parts.cipher.size() + extra, 0);
    std::copy(parts.x.begin(), parts.x.end(), image.begin() + 32);
    std::copy(parts.y.begin(), parts.y.end(), image.begin() + 96);
    std::copy(parts.hash.begin(), parts.hash.end(), image.begin() + 128);
    ossl::PutWord(image, 160, static_cast<uint32_t>(parts.cipher.size()));
    std::copy(parts.cipher.begin(), parts.cipher.end(), image.begin() + 164);
    return image;
}

// A view, not a copy: writing through the pointer changes `image`, and the pointer holds only as
// long as the vector is neither resized nor destroyed.
ECCCIPHERBLOB* AsCipher(Bytes& image) { return reinterpret_cast<ECCCIPHERBLOB*>(image.data()); }

// An empty range counts as untouched, so a caller has to leave real guard bytes between the two
// iterators for the check to mean something.
bool AllGuard(Bytes::const_iterator from, Bytes::const_iterator to) {
    return std::all_of(from, to, [](uint8_t b) { return b == kGuard; });
}

// Builds containers whose encryption pair is also known to OpenSSL, so that either side can undo
// what the other wrapped. The helpers that return a handle use EXPECT, because ASSERT needs a void
// function; after a failed step they still return, possibly with a null container.
// ExpectSameCipher does use ASSERT, but that leaves only the helper and not the test that called
// it.
class SessionKeyWrapping : public FileContainerTest {
protected:
    void SetUp() override {
        // The base class has to run first, since the login needs `app_`. Decryption with a private
        // key depends on this login, as the end of the decryption test shows by clearing it.
        FileContainerTest::SetUp();
        LoginUser(app_);
    }
    HCONTAINER NewContainer(const char* name) {
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>(name), &container), SAR_OK);
        return container;
    }
    // A container whose signing pair the token made and whose encryption pair OpenSSL made and
    // the container imported.
    HCONTAINER RsaPairs(const char* name, ossl::Key& signing, ossl::Key& encryption) {
        HCONTAINER container = NewContainer(name);
        RSAPUBLICKEYBLOB blob{};
        // The signing pair must exist before the import below, because the symmetric key that
        // protects the imported pair is encrypted for it.
        EXPECT_EQ(SKF_GenRSAKeyPair(container, 1024, &blob), SAR_OK);
        // Only the public half leaves the token, so `signing` can encrypt for the container but
        // cannot decrypt. `encryption`, made outside, is a whole pair.
        signing = ossl::RsaPublicFromBlob(reinterpret_cast<const uint8_t*>(&blob));
        encryption = TakeRsaKeyPair(1024);
        const Bytes symmetric = RandomBytes(16);
        Bytes wrapped = ossl::RsaEncrypt(signing, symmetric);
        // Two layers: the private key blob is encrypted under `symmetric`, and `symmetric` under
        // the signing key. The container needs its own signing private key to get at either.
        Bytes encrypted = ossl::Sm4Ecb(symmetric, ossl::RsaPrivateBlob(encryption), true);
        EXPECT_EQ(SKF_ImportRSAKeyPair(container, SGD_SM4_ECB, wrapped.data(),
                                       static_cast<ULONG>(wrapped.size()), encrypted.data(),
                                       static_cast<ULONG>(encrypted.size())),
                  SAR_OK);
        return container;
    }
    HCONTAINER Sm2Pairs(const char* name, ossl::Key& signing, ossl::Key& encryption) {
        HCONTAINER container = NewContainer(name);
        ECCPUBLICKEYBLOB blob{};
        // As with RSA, the signing pair comes first: the envelope built below can be opened only
        // with its private key.
        EXPECT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_1, &blob), SAR_OK);
        signing = ossl::Sm2PublicFromBlob(reinterpret_cast<const uint8_t*>(&blob));
        encryption = ossl::Sm2Key();
        // ENVELOPEDKEYBLOB: an SM4 key SM2-encrypted for the signing key, the private value under
        // it, the pair's public key.
        const Bytes symmetric = RandomBytes(16);
        // The private value sits right-aligned in a 64-byte field: 32 zero bytes, then the 32
        // bytes of `d`.
        Bytes value(32, 0);
        const Bytes d = ossl::Sm2Private(encryption);
        value.insert(value.end(), d.begin(), d.end());
        // The result has to stay 64 bytes long, since its field runs from 12 to 75 and the public
        // key blob begins at 76. Padding would add a block and not fit.
        const Bytes encrypted = ossl::Sm4Ecb(symmetric, value, false);
        const ossl::Sm2Cipher cipher = ossl::Sm2Encrypt(signing, symmetric);
        // The fixed part ends at 372. Three words take 0 to 11, the encrypted private value 12 to
        // 75, and the public blob 76 to 207 (4 + 64 + 64 bytes). The cipher record starts at 208,
        // so its offsets are those of CipherImage plus 208: X at 240, Y at 304, hash at 336,
        // CipherLen at 368 and ciphertext at 372. With a 16-byte key the envelope is 388 bytes.
        Bytes envelope(372 + cipher.cipher.size(), 0);
        ossl::PutWord(envelope, 0, 1);
        ossl::PutWord(envelope, 4, SGD_SM4_ECB);
        ossl::PutWord(envelope, 8, 256);
        std::copy(encrypted.begin(), encrypted.end(), envelope.begin() + 12);
        const Bytes publicBlob = ossl::Sm2PublicBlob(encryption);
        std::copy(publicBlob.begin(), publicBlob.end(), envelope.begin() + 76);
        std::copy(cipher.x.begin(), cipher.x.end(), envelope.begin() + 240);
        std::copy(cipher.y.begin(), cipher.y.end(), envelope.begin() + 304);
        std::copy(cipher.hash.begin(), cipher.hash.end(), envelope.begin() + 336);
        ossl::PutWord(envelope, 368, static_cast<uint32_t>(cipher.cipher.size()));
        std::copy(cipher.cipher.begin(), cipher.cipher.end(), envelope.begin() + 372);
        EXPECT_EQ(SKF_ImportECCKeyPair(container, reinterpret_cast<ENVELOPEDKEYBLOB*>(envelope.data())),
                  SAR_OK);
        return container;
    }
    // The key behind `handle` encrypts as `key` does in OpenSSL (CBC, PKCS#7).
    void ExpectSameCipher(HANDLE handle, const Bytes& key) {
        // 45 bytes are two full blocks and a partial one, so both the chaining and the padding
        // affect the result, which comes to 48 bytes.
        const Bytes iv = RandomBytes(16), plain = RandomBytes(45);
        ASSERT_EQ(SKF_EncryptInit(handle, CipherParam(iv, 1)), SAR_OK);
        Bytes out(plain.size() + 16);
        // Capacity on the way in, bytes written on the way out; `out` is cut to it before the
        // comparison, which would otherwise fail on the unused tail.
        ULONG length = static_cast<ULONG>(out.size());
        ASSERT_EQ(SKF_Encrypt(handle, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(plain.size()),
                              out.data(), &length),
                  SAR_OK);
        out.resize(length);
        // The handle does not show its key, so equal ciphertext under a fresh random IV is the
        // evidence that both sides hold the same one.
        EXPECT_EQ(out, EvpSm4(true, true, true, key, iv, plain));
    }
};

TEST_F(SessionKeyWrapping, RsaExportedKeysUnwrapInOpenSsl) {
    HCONTAINER container = NewContainer("EXPORT");
    for (uint32_t bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        const ossl::Key recipient = TakeRsaKeyPair(bits);
        // `record` below points into this vector, so it has to stay alive and unresized for all
        // three exports.
        Bytes blob = ossl::RsaPublicBlob(recipient);
        auto* record = reinterpret_cast<RSAPUBLICKEYBLOB*>(blob.data());
        const ULONG keyLength = bits / 8;
        HANDLE handle = nullptr;
        ULONG length = 0;
        // Cleared in each pass, so that the check for an empty command list covers just the length
        // query and the short-buffer call, not the container's creation or the previous key size.
        token_->ClearLogs();
        // A null output buffer asks for the length only. It succeeds, yet leaves `handle` null, as
        // the check after the next call confirms for both.
        ASSERT_EQ(SKF_RSAExportSessionKey(container, SGD_SM4_CBC, record, nullptr, &length, &handle),
                  SAR_OK);
        EXPECT_EQ(length, keyLength);
        Bytes out(keyLength + 8, kGuard);
        // One byte short: 127 for a 1024-bit key. The call must refuse, report the 128 it needs
        // and leave the whole buffer as it was.
        length = keyLength - 1;
        EXPECT_EQ(SKF_RSAExportSessionKey(container, SGD_SM4_CBC, record, out.data(), &length, &handle),
                  SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, keyLength);
        EXPECT_TRUE(AllGuard(out.begin(), out.end()));
        EXPECT_TRUE(Commands(0x5A).empty());   // no key made for either
        EXPECT_EQ(handle, nullptr);

        // The capacity passed is 8 bytes more than needed, so the reported length must come from
        // the key and not from the buffer.
        length = static_cast<ULONG>(out.size());
        ASSERT_EQ(SKF_RSAExportSessionKey(container, SGD_SM4_CBC, record, out.data(), &length, &handle),
                  SAR_OK);
        EXPECT_EQ(length, keyLength);
        EXPECT_TRUE(AllGuard(out.begin() + keyLength, out.end()));
        // An RSA ciphertext is exactly as long as the modulus, so the guard bytes behind it have
        // to be left out or the decryption would fail.
        const Bytes key = RsaDecrypt(recipient, Bytes(out.begin(), out.begin() + keyLength));
        // A failed decryption shows up here as size 0, and stopping keeps an empty key out of the
        // cipher comparison.
        ASSERT_EQ(key.size(), 16u);
        ExpectSameCipher(handle, key);
    }
    // An SM2 container exports under RSA keys no more.
    ECCPUBLICKEYBLOB sm2{};
    HCONTAINER sm2Container = NewContainer("SM2");
    // The key pair makes the difference: the container used above has none and exports under RSA
    // keys, while this one is refused once it holds an SM2 pair.
    ASSERT_EQ(SKF_GenECCKeyPair(sm2Container, SGD_SM2_1, &sm2), SAR_OK);
    Bytes blob = ossl::RsaPublicBlob(TakeRsaKeyPair(1024));
    Bytes out(128);
    ULONG length = 128;
    HANDLE handle = nullptr;
    token_->ClearLogs();
    EXPECT_EQ(SKF_RSAExportSessionKey(sm2Container, SGD_SM4_CBC,
                                      reinterpret_cast<RSAPUBLICKEYBLOB*>(blob.data()), out.data(),
                                      &length, &handle),
              SAR_UNKNOWNERR);
    // The refusal comes before any command is sent, which is why the log was cleared after the
    // pair was generated.
    EXPECT_TRUE(token_->PlainApduLog().empty());
}

TEST_F(SessionKeyWrapping, Sm2ExportedKeysUnwrapInOpenSsl) {
    ossl::Key signing, encryption;
    HCONTAINER container = Sm2Pairs("SM2", signing, encryption);
    reference::Sm2Key recipient;
    ASSERT_TRUE(recipient.ok);
    // 164 fixed bytes plus a 16-byte ciphertext make 180; the other 8 are guards. SM2 ciphertext
    // is as long as its message, hence the CipherLen of 16 expected below.
    Bytes image(180 + 8, kGuard);
    HANDLE handle = nullptr;
    ASSERT_EQ(SKF_ECCExportSessionKey(container, SGD_SM4_MAC, &recipient.publicBlob, AsCipher(image),
                                      &handle),
              SAR_OK);
    EXPECT_EQ(AsCipher(image)->CipherLen, 16u);
    EXPECT_TRUE(AllGuard(image.begin() + 180, image.end()));
    Bytes key;
    // The recipient's private key exists only on the test's side, so getting 16 bytes back shows
    // that the token encrypted for the given public key and not for one of the container's own
    // pairs.
    ASSERT_TRUE(reference::EvpSm2Decrypt(recipient, reference::CipherDer(*AsCipher(image)), key));
    ASSERT_EQ(key.size(), 16u);
    ExpectSameCipher(handle, key);
    // Read before the refused exports further down, so that the count of one concerns the
    // successful export alone.
    const auto sent = Commands(0x78);
    ASSERT_EQ(sent.size(), 1u);
    // The command ends with the algorithm as four bytes, high byte first: 0x00000402 is
    // SGD_SM4_CBC, although the caller passed SGD_SM4_MAC.
    EXPECT_EQ(Bytes(sent[0].end() - 4, sent[0].end()), (Bytes{0, 0, 0x04, 0x02}));   // MAC as CBC

    // A point off the curve is refused by the token; an RSA container does not export SM2-wise.
    ECCPUBLICKEYBLOB offCurve = recipient.publicBlob;
    // The last byte is the lowest of the big-endian coordinate. For one X only Y and p - Y lie on
    // the curve, so changing Y by one leaves it. The change is made on a copy because the valid
    // blob is needed again below.
    offCurve.YCoordinate[63] ^= 1;
    EXPECT_EQ(SKF_ECCExportSessionKey(container, SGD_SM4_ECB, &offCurve, AsCipher(image), &handle),
              SAR_UNKNOWNERR);
    ossl::Key rsaSigning, rsaEncryption;
    HCONTAINER rsa = RsaPairs("RSA", rsaSigning, rsaEncryption);
    // Building the RSA container sent commands of its own; without clearing them the empty-log
    // check would fail.
    token_->ClearLogs();
    EXPECT_EQ(SKF_ECCExportSessionKey(rsa, SGD_SM4_ECB, &recipient.publicBlob, AsCipher(image), &handle),
              SAR_UNKNOWNERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
}

TEST_F(SessionKeyWrapping, KeysOpenSslWrapsForTheEncryptionPairImport) {
    ossl::Key rsaSigning, rsaEncryption, sm2Signing, sm2Encryption;
    HCONTAINER rsa = RsaPairs("RSA", rsaSigning, rsaEncryption);
    HCONTAINER sm2 = Sm2Pairs("SM2", sm2Signing, sm2Encryption);
    const Bytes key = RandomBytes(16);
    HANDLE handle = nullptr;

    // The token did not make this key, so a match in ExpectSameCipher shows that the import
    // recovered precisely these 16 bytes.
    Bytes wrapped = ossl::RsaEncrypt(rsaEncryption, key);
    ASSERT_EQ(SKF_ImportSessionKey(rsa, SGD_SM4_CBC, wrapped.data(), 128, &handle), SAR_OK);
    ExpectSameCipher(handle, key);
    // The same key in a well-formed block, only encrypted for the signing pair: the refusal shows
    // that import does not fall back to that pair.
    Bytes forSigning = ossl::RsaEncrypt(rsaSigning, key);
    EXPECT_EQ(SKF_ImportSessionKey(rsa, SGD_SM4_CBC, forSigning.data(), 128, &handle), SAR_UNKNOWNERR);

    // Bytes behind the cipher record are not read.
    Bytes image = CipherImage(sm2Encryption, key, 20);
    // The length passed is 200, while the record takes 164 + 16 = 180. CipherLen decides where the
    // ciphertext ends.
    ASSERT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_CBC, image.data(), static_cast<ULONG>(image.size()),
                                   &handle),
              SAR_OK);
    ExpectSameCipher(handle, key);
    Bytes imageForSigning = CipherImage(sm2Signing, key);
    // Here 180 is the exact record size, so the length cannot be the reason for the refusal; the
    // pair is.
    EXPECT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_CBC, imageForSigning.data(), 180, &handle),
              SAR_UNKNOWNERR);

    // Lengths that would read past the caller's data, or that no RSA key has, send nothing.
    token_->ClearLogs();
    EXPECT_EQ(SKF_ImportSessionKey(rsa, SGD_SM4_CBC, wrapped.data(), 100, &handle), SAR_INVALIDPARAMERR);
    // One byte less than 164 + CipherLen, so the ciphertext would be cut short. The 163 on the
    // next line is one byte less than the fixed part, which cuts into the CipherLen field itself.
    EXPECT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_CBC, image.data(), 179, &handle), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_CBC, image.data(), 163, &handle), SAR_INVALIDPARAMERR);
    // The length is right this time and the mode is what gets refused, hence the different code.
    EXPECT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_OFB, image.data(), 180, &handle), SAR_UNKNOWNERR);
    EXPECT_TRUE(Commands(0xA0).empty());
}

// The five decryptions and the pair each names for its argument.
struct Decryption {
    const char* what;
    bool rsa;
    bool signing;   // the pair the argument names
    // One shape for every function: the input, the output buffer or null to ask for the length,
    // and a length that is capacity going in and size coming out.
    std::function<ULONG(HCONTAINER, Bytes&, BYTE*, ULONG*)> call;
};

// The selector is not uniform. SKF_AsyPrvKeyDecrypt and SKF_PrvKeyDecrypt take 2 for the signing
// pair and 1 or 0 for the encryption pair. SKF_RSAPriDecrypt and SKF_ECCDecrypt take 0 for the
// encryption pair, and the 7 and 5 used here name the signing pair. SKF_RSADecrypt has no selector
// and uses the encryption pair. The two flags of a row index the keys and containers of the test
// below, so they must match its call.
const Decryption kDecryptions[] = {
    {"AsyPrvKeyDecrypt 2", true, true,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_AsyPrvKeyDecrypt(c, 2, in.data(), static_cast<ULONG>(in.size()), out, n);
     }},
    {"AsyPrvKeyDecrypt 1", true, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_AsyPrvKeyDecrypt(c, 1, in.data(), static_cast<ULONG>(in.size()), out, n);
     }},
    {"AsyPrvKeyDecrypt 0", true, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_AsyPrvKeyDecrypt(c, 0, in.data(), static_cast<ULONG>(in.size()), out, n);
     }},
    {"RSAPriDecrypt 7", true, true,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_RSAPriDecrypt(c, in.data(), static_cast<ULONG>(in.size()), out, n, 7);
     }},
    {"RSAPriDecrypt 0", true, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_RSAPriDecrypt(c, in.data(), static_cast<ULONG>(in.size()), out, n, 0);
     }},
    {"RSADecrypt", true, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_RSADecrypt(c, in.data(), static_cast<ULONG>(in.size()), out, n);
     }},
    {"PrvKeyDecrypt 2", false, true,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         // No input length is passed for SM2: the function has only the CipherLen inside the
         // record to go by.
         return SKF_PrvKeyDecrypt(c, 2, AsCipher(in), out, n);
     }},
    {"PrvKeyDecrypt 1", false, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_PrvKeyDecrypt(c, 1, AsCipher(in), out, n);
     }},
    {"PrvKeyDecrypt 0", false, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) {
         return SKF_PrvKeyDecrypt(c, 0, AsCipher(in), out, n);
     }},
    {"ECCDecrypt 5", false, true,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) { return SKF_ECCDecrypt(c, 5, AsCipher(in), out, n); }},
    {"ECCDecrypt 0", false, false,
     [](HCONTAINER c, Bytes& in, BYTE* out, ULONG* n) { return SKF_ECCDecrypt(c, 0, AsCipher(in), out, n); }},
};

TEST_F(SessionKeyWrapping, OpenSslCiphertextsDecryptWithTheNamedPair) {
    ossl::Key keys[2][2];   // [rsa][signing]
    HCONTAINER containers[2];
    // The helpers take the signing key first, so it goes to index 1 and the encryption key to
    // index 0, matching `Decryption::signing`.
    containers[1] = RsaPairs("RSA", keys[1][1], keys[1][0]);
    containers[0] = Sm2Pairs("SM2", keys[0][1], keys[0][0]);
    // 37 bytes fit a 1024-bit PKCS#1 block, which holds at most 128 - 11 = 117. The length also
    // differs from 128, so the estimate and the true size cannot be confused.
    const Bytes message = RandomBytes(37);
    for (const Decryption& d : kDecryptions) {
        SCOPED_TRACE(d.what);
        HCONTAINER container = containers[d.rsa];
        auto encrypt = [&](const ossl::Key& key) {
            return d.rsa ? ossl::RsaEncrypt(key, message) : CipherImage(key, message);
        };
        Bytes input = encrypt(keys[d.rsa][d.signing]);
        ULONG length = 0;
        // For RSA the query can only give an upper bound, as the message length is hidden until
        // the padding is removed. SM2 can give the exact 37 from the record.
        ASSERT_EQ(d.call(container, input, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, d.rsa ? 128u : message.size());   // the block's length, or CipherLen
        Bytes out(message.size() + 8, kGuard);
        // With 36 bytes of room the RSA functions must now report 37 and not the 128 of the query,
        // so they have to know the decrypted length before they refuse.
        length = static_cast<ULONG>(message.size() - 1);
        EXPECT_EQ(d.call(container, input, out.data(), &length), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, message.size());
        EXPECT_TRUE(AllGuard(out.begin(), out.end()));
        // Exactly 37 bytes must be enough. A function that insisted on the 128 from the query
        // would fail here.
        length = static_cast<ULONG>(message.size());
        ASSERT_EQ(d.call(container, input, out.data(), &length), SAR_OK);
        EXPECT_EQ(length, message.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(message.size())), message);
        EXPECT_TRUE(AllGuard(out.begin() + static_cast<long>(message.size()), out.end()));
        // The other pair's ciphertext does not decrypt: the argument chose the pair.
        Bytes other = encrypt(keys[d.rsa][!d.signing]);
        // The full 45 bytes are offered, so a short buffer cannot explain the refusal.
        length = static_cast<ULONG>(out.size());
        EXPECT_EQ(d.call(container, other, out.data(), &length), SAR_UNKNOWNERR);
        // A container of the other key type decrypts nothing.
        length = static_cast<ULONG>(out.size());
        // `input` is still valid for its own container; only the container's key type differs.
        EXPECT_EQ(d.call(containers[!d.rsa], input, out.data(), &length), SAR_UNKNOWNERR);
    }
    // Private keys need the user's PIN.
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    Bytes block = ossl::RsaEncrypt(keys[1][0], message);
    Bytes out(128);
    ULONG length = 128;
    EXPECT_EQ(SKF_RSADecrypt(containers[1], block.data(), 128, out.data(), &length), SAR_UNKNOWNERR);
}

TEST_F(SessionKeyWrapping, ChecksAndCodes) {
    ossl::Key signing, encryption;
    HCONTAINER rsa = RsaPairs("RSA", signing, encryption);
    Bytes rsaBlob = ossl::RsaPublicBlob(encryption);
    auto* rsaRecord = reinterpret_cast<RSAPUBLICKEYBLOB*>(rsaBlob.data());
    RSAPUBLICKEYBLOB odd = *rsaRecord;
    // Changed on a copy: the later rows need `rsaRecord` with its true BitLen, or they would stop
    // at this check instead of their own.
    odd.BitLen = 1536;
    ECCPUBLICKEYBLOB eccBlob{};
    Bytes data(300, 1), image(200, 0);
    ULONG length = 300;
    HANDLE handle = nullptr;
    BYTE* p = data.data();
    ECCCIPHERBLOB* cipher = AsCipher(image);
    struct Case {
        const char* what;
        // The calls run while the table is being initialised, from top to bottom, and the results
        // are compared afterwards. Rows with several bad arguments fix the order of the checks:
        // RSA export with both container and blob null reports the parameter, so the blob is
        // checked first, while SM2 export with everything null reports the handle. Missing input
        // is SAR_INDATAERR for the decryptions but SAR_INVALIDPARAMERR for the import.
        ULONG result, expected;
    } cases[] = {
        {"RSA export: blob first", SKF_RSAExportSessionKey(nullptr, SGD_SM4_ECB, nullptr, p, &length, &handle),
         SAR_INVALIDPARAMERR},
        {"RSA export: BitLen", SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, &odd, p, &length, &handle),
         SAR_INVALIDPARAMERR},
        {"RSA export: handle", SKF_RSAExportSessionKey(nullptr, SGD_SM4_ECB, rsaRecord, p, &length, &handle),
         SAR_INVALIDHANDLEERR},
        {"RSA export: length", SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, rsaRecord, p, nullptr, &handle),
         SAR_INVALIDPARAMERR},
        {"RSA export: key handle", SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, rsaRecord, p, &length, nullptr),
         SAR_INVALIDPARAMERR},
        {"RSA export: CFB", SKF_RSAExportSessionKey(rsa, SGD_SM4_CFB, rsaRecord, p, &length, &handle),
         SAR_UNKNOWNERR},
        {"SM2 export: handle", SKF_ECCExportSessionKey(nullptr, SGD_SM4_ECB, nullptr, nullptr, nullptr),
         SAR_INVALIDHANDLEERR},
        {"SM2 export: key", SKF_ECCExportSessionKey(rsa, SGD_SM4_ECB, nullptr, cipher, &handle),
         SAR_INVALIDPARAMERR},
        {"SM2 export: blob", SKF_ECCExportSessionKey(rsa, SGD_SM4_ECB, &eccBlob, nullptr, &handle),
         SAR_INVALIDPARAMERR},
        {"SM2 export: key handle", SKF_ECCExportSessionKey(rsa, SGD_SM4_ECB, &eccBlob, cipher, nullptr),
         SAR_INVALIDPARAMERR},
        {"import: handle", SKF_ImportSessionKey(nullptr, SGD_SM4_ECB, nullptr, 0, nullptr), SAR_INVALIDHANDLEERR},
        {"import: key", SKF_ImportSessionKey(rsa, SGD_SM4_ECB, nullptr, 128, &handle), SAR_INVALIDPARAMERR},
        {"import: length", SKF_ImportSessionKey(rsa, SGD_SM4_ECB, p, 0, &handle), SAR_INVALIDPARAMERR},
        {"import: key handle", SKF_ImportSessionKey(rsa, SGD_SM4_ECB, p, 128, nullptr), SAR_INVALIDPARAMERR},
        {"AsyPrvKeyDecrypt: handle", SKF_AsyPrvKeyDecrypt(nullptr, 1, nullptr, 0, p, nullptr),
         SAR_INVALIDHANDLEERR},
        {"AsyPrvKeyDecrypt: input", SKF_AsyPrvKeyDecrypt(rsa, 1, nullptr, 128, p, &length), SAR_INDATAERR},
        {"AsyPrvKeyDecrypt: length 0", SKF_AsyPrvKeyDecrypt(rsa, 1, p, 0, p, &length), SAR_INVALIDPARAMERR},
        {"AsyPrvKeyDecrypt: out length", SKF_AsyPrvKeyDecrypt(rsa, 1, p, 128, p, nullptr),
         SAR_INVALIDPARAMERR},
        {"AsyPrvKeyDecrypt: 100 bytes", SKF_AsyPrvKeyDecrypt(rsa, 1, p, 100, p, &length),
         SAR_INVALIDPARAMERR},
        {"RSAPriDecrypt: input", SKF_RSAPriDecrypt(rsa, nullptr, 128, p, &length, 0), SAR_INDATAERR},
        {"RSAPriDecrypt: length 0", SKF_RSAPriDecrypt(rsa, p, 0, p, &length, 0), SAR_INVALIDPARAMERR},
        {"RSAPriDecrypt: out length", SKF_RSAPriDecrypt(rsa, p, 128, p, nullptr, 0), SAR_INVALIDPARAMERR},
        {"RSADecrypt: handle", SKF_RSADecrypt(nullptr, p, 128, p, &length), SAR_INVALIDHANDLEERR},
        {"RSADecrypt: input", SKF_RSADecrypt(rsa, nullptr, 128, p, &length), SAR_INDATAERR},
        {"RSADecrypt: length 0", SKF_RSADecrypt(rsa, p, 0, p, &length), SAR_INVALIDPARAMERR},
        {"RSADecrypt: out length", SKF_RSADecrypt(rsa, p, 128, p, nullptr), SAR_INVALIDPARAMERR},
        {"PrvKeyDecrypt: handle", SKF_PrvKeyDecrypt(nullptr, 1, nullptr, p, nullptr), SAR_INVALIDHANDLEERR},
        {"PrvKeyDecrypt: blob", SKF_PrvKeyDecrypt(rsa, 1, nullptr, p, &length), SAR_INDATAERR},
        {"PrvKeyDecrypt: out length", SKF_PrvKeyDecrypt(rsa, 1, cipher, p, nullptr), SAR_INVALIDPARAMERR},
        {"ECCDecrypt: handle", SKF_ECCDecrypt(nullptr, 1, cipher, p, &length), SAR_INVALIDHANDLEERR},
        {"ECCDecrypt: blob", SKF_ECCDecrypt(rsa, 1, nullptr, p, &length), SAR_INDATAERR},
        {"ECCDecrypt: out length", SKF_ECCDecrypt(rsa, 1, cipher, p, nullptr), SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // One variable serves all rows, so this shows that no refused export or import stored a
    // handle.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(SessionKeyWrapping, Sm2DecryptionRefusesCipherLengthsNoCommandCarries) {
    ossl::Key signing, encryption;
    HCONTAINER sm2 = Sm2Pairs("SM2", signing, encryption);
    // A valid 180-byte record. The loop changes nothing but CipherLen, so each refusal is due to
    // the declared length.
    Bytes image = CipherImage(encryption, RandomBytes(16));
    token_->ClearLogs();
    // 0xFFFFFF9C + 164 is 0 in 32 bits and 0xFFFFFFFF + 164 is 163: neither may pass as a size.
    for (ULONG declared : {0xFFFFFFFFu, 0xFFFFFF9Cu, 0x01000000u}) {
        SCOPED_TRACE(declared);
        AsCipher(image)->CipherLen = declared;
        // An arbitrary value that a length query would overwrite; finding 5 again shows that the
        // refused call left the caller's length alone.
        ULONG length = 5;
        // Even the query, which needs no decryption, must refuse instead of passing on the
        // declared length. 0x01000000 does not wrap when 164 is added, so it has to be refused for
        // its size.
        EXPECT_EQ(SKF_ECCDecrypt(sm2, 0, AsCipher(image), nullptr, &length), SAR_INVALIDPARAMERR);
        EXPECT_EQ(length, 5u);
        Bytes out(64);
        length = 64;
        EXPECT_EQ(SKF_PrvKeyDecrypt(sm2, 1, AsCipher(image), out.data(), &length), SAR_INVALIDPARAMERR);
    }
    // Both functions must decide from the record alone, before anything is sent; the log was
    // cleared after the container was set up.
    EXPECT_TRUE(token_->PlainApduLog().empty());
}

}  // namespace
