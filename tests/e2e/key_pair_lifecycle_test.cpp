// Key pairs through the exported functions over their life: export forms and size queries,
// imports wrapped by OpenSSL under the exported signing key, persistence across a reconnect and
// a power cycle, and a certificate that OpenSSL issues for a generated key.
#include <openssl/x509.h>

#include "key_pair_fixture.h"

namespace {

using KeyPairLife = KeyPairTest;

// Instruction byte of the public key export, used to pick those commands out of the token's log.
constexpr uint8_t kExportIns = 0x88;

// A null buffer asks for the size alone and is answered without the card; a real export costs one
// command and must give back the blob that generation returned.
TEST_F(KeyPairLife, ExportFormsAndSizeQueries) {
    HCONTAINER empty = NewContainer("EMPTY");
    RSAPUBLICKEYBLOB rsa{};
    HCONTAINER rsaContainer = RsaContainer("RSA", 1024, rsa);
    ECCPUBLICKEYBLOB sm2{};
    HCONTAINER sm2Container = Sm2Container("SM2", sm2);
    token_->ClearLogs();

    ULONG length = 0;
    ASSERT_EQ(SKF_ExportPublicKey(rsaContainer, TRUE, nullptr, &length), SAR_OK);
    // 268 is 4 for AlgID, 4 for BitLen, 256 for the modulus field and 4 for the exponent. The
    // field has room for 2048 bits, so a 1024-bit key gets the same size.
    EXPECT_EQ(length, 268u);
    // FALSE selects the encryption key. The container has none yet, but the size follows from its
    // type, so the query still succeeds with 4 + 64 + 64 = 132.
    ASSERT_EQ(SKF_ExportPublicKey(sm2Container, FALSE, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 132u);
    // With no key pair there is no type to derive a size from, so even the query fails.
    EXPECT_EQ(SKF_ExportPublicKey(empty, TRUE, nullptr, &length), SAR_UNKNOWNERR);
    EXPECT_TRUE(InsLog(*token_).empty());   // no command for any of them

    // RSA-1024: zeros before the modulus, the generated key byte for byte.
    RSAPUBLICKEYBLOB exported;
    // Filled with 0xEE so that the zeros expected before the modulus must have been written by the
    // export and cannot be left over from initialisation.
    std::memset(&exported, 0xEE, sizeof(exported));
    length = sizeof(exported);
    ASSERT_EQ(SKF_ExportPublicKey(rsaContainer, TRUE, reinterpret_cast<BYTE*>(&exported), &length),
              SAR_OK);
    EXPECT_EQ(length, 268u);
    EXPECT_EQ(exported.AlgID, SGD_RSA);
    EXPECT_EQ(exported.BitLen, 1024u);
    EXPECT_EQ(BlobBytes(exported.Modulus, 128), Bytes(128, 0));
    // The exponent is 65537, stored big-endian.
    EXPECT_EQ(BlobBytes(exported.PublicExponent, 4), (Bytes{0, 1, 0, 1}));
    EXPECT_EQ(BlobBytes(&exported, 268), BlobBytes(&rsa, 268));
    EXPECT_EQ(Commands(kExportIns).size(), 1u);

    ECCPUBLICKEYBLOB exportedSm2;
    length = sizeof(exportedSm2);
    ASSERT_EQ(SKF_ExportPublicKey(sm2Container, TRUE, reinterpret_cast<BYTE*>(&exportedSm2), &length),
              SAR_OK);
    EXPECT_EQ(length, 132u);
    EXPECT_EQ(BlobBytes(&exportedSm2, 132), BlobBytes(&sm2, 132));
    EXPECT_EQ(exportedSm2.BitLen, 256u);

    // A blob one byte short, and no encryption pair yet.
    Bytes shortBlob(131, 0xEE);
    // The refusal must come before any copy: a partial blob would show up in the 0xEE bytes.
    length = 131;
    EXPECT_EQ(SKF_ExportPublicKey(sm2Container, TRUE, shortBlob.data(), &length), SAR_UNKNOWNERR);
    EXPECT_EQ(shortBlob, Bytes(131, 0xEE));
    length = sizeof(exported);
    // The buffer is large enough here, so the missing encryption pair is the cause. The size query
    // for such a pair can succeed where the export itself fails.
    EXPECT_EQ(SKF_ExportPublicKey(rsaContainer, FALSE, reinterpret_cast<BYTE*>(&exported), &length),
              SAR_UNKNOWNERR);
    EXPECT_EQ(ContainerType(empty), 0u);
    EXPECT_EQ(ContainerType(rsaContainer), 1u);
    EXPECT_EQ(ContainerType(sm2Container), 2u);
}

// The wrapped RSA key: a 16-byte SM4 key under the signing public key (PKCS#1 v1.5), the
// RSAPRIVATEKEYBLOB under that key, SM4-ECB with PKCS#7 padding.
struct RsaImport {
    Bytes wrapped, encrypted;
};
// The wrapped key comes first and the encrypted blob second, in the order of the fields of
// RsaImport. The last argument, true, asks for the padding.
RsaImport WrapRsa(const ossl::Key& signingPublic, const Bytes& blob) {
    const Bytes symmetric{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return {ossl::RsaEncrypt(signingPublic, symmetric), ossl::Sm4Ecb(symmetric, blob, true)};
}

// Two bad imports come before the good one in the same container, which shows that a failed import
// neither stores a pair nor blocks a later one.
TEST_F(KeyPairLife, RsaImportBringsInTheEncryptionPair) {
    RSAPUBLICKEYBLOB signing{};
    HCONTAINER container = RsaContainer("RSA", 1024, signing);
    const ossl::Key signingPublic = OpenSslKey(signing);
    const ossl::Key pair = ossl::RsaKey(1024);
    const ossl::Key stranger = ossl::RsaKey(1024);

    auto import = [&](const RsaImport& wrapped) {
        return SKF_ImportRSAKeyPair(container, SGD_SM4_ECB, const_cast<BYTE*>(wrapped.wrapped.data()),
                                    static_cast<ULONG>(wrapped.wrapped.size()),
                                    const_cast<BYTE*>(wrapped.encrypted.data()),
                                    static_cast<ULONG>(wrapped.encrypted.size()));
    };
    Bytes broken = ossl::RsaPrivateBlob(pair);
    // Prime2 starts at 4 + 4 + 256 + 4 + 256 + 128 = 652 and ends at 780, so its last 64 bytes
    // begin at 716 and offset 750 falls inside q.
    broken[750] ^= 0x01;   // q (the last 64 bytes of Prime2) no longer belongs to the modulus
    EXPECT_EQ(import(WrapRsa(signingPublic, broken)), SAR_UNKNOWNERR);
    // The blob is intact, but its SM4 key is encrypted for another RSA key, so the container's
    // private key cannot recover it.
    EXPECT_EQ(import(WrapRsa(stranger, ossl::RsaPrivateBlob(pair))), SAR_UNKNOWNERR);
    RSAPUBLICKEYBLOB encryption{};
    ULONG length = sizeof(encryption);
    EXPECT_EQ(SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&encryption), &length),
              SAR_UNKNOWNERR);   // nothing imported yet

    ASSERT_EQ(import(WrapRsa(signingPublic, ossl::RsaPrivateBlob(pair))), SAR_OK);
    // The length is not set again after the failed export above, so this call relies on that
    // failure having left it at 268.
    ASSERT_EQ(SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&encryption), &length),
              SAR_OK);
    EXPECT_EQ(BlobBytes(&encryption, 268), ossl::RsaPublicBlob(pair));
    // The second pair does not change the type: a container with both RSA pairs still reports 1.
    EXPECT_EQ(ContainerType(container), 1u);
}

// An ENVELOPEDKEYBLOB for `pair`: an SM4 key SM2-encrypted under the signing public key, the
// private value (in the last 32 of 64 bytes) SM4-ECB under it, and `pairPublic` as PubKey.
Bytes Envelope(const ossl::Key& signingPublic, const ossl::Key& pair, const ossl::Key& pairPublic) {
    const Bytes symmetric{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                          0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x01};
    Bytes value(32, 0);
    const Bytes d = ossl::Sm2Private(pair);
    value.insert(value.end(), d.begin(), d.end());
    // The 64-byte value is already four whole SM4 blocks, so no padding is asked for. The result
    // fills offsets 12 to 75 exactly; a padding block would make it 80 bytes and run into PubKey
    // at 76.
    const Bytes encrypted = ossl::Sm4Ecb(symmetric, value, false);
    const ossl::Sm2Cipher cipher = ossl::Sm2Encrypt(signingPublic, symmetric);
    // SM2 encryption keeps the length of the plaintext, so the 16-byte key gives a blob of 372 +
    // 16 = 388 bytes.
    Bytes blob(372 + cipher.cipher.size(), 0);
    ossl::PutWord(blob, 0, 1);
    ossl::PutWord(blob, 4, SGD_SM4_ECB);
    ossl::PutWord(blob, 8, 256);
    std::copy(encrypted.begin(), encrypted.end(), blob.begin() + 12);
    const Bytes publicBlob = ossl::Sm2PublicBlob(pairPublic);
    std::copy(publicBlob.begin(), publicBlob.end(), blob.begin() + 76);
    // Coordinates are 32 bytes in 64-byte fields, right-aligned: x lands at 240 to 271 and y at
    // 304 to 335, just before the hash at 336.
    std::copy(cipher.x.begin(), cipher.x.end(), blob.begin() + 208 + 32);
    std::copy(cipher.y.begin(), cipher.y.end(), blob.begin() + 272 + 32);
    std::copy(cipher.hash.begin(), cipher.hash.end(), blob.begin() + 336);
    ossl::PutWord(blob, 368, static_cast<uint32_t>(cipher.cipher.size()));
    std::copy(cipher.cipher.begin(), cipher.cipher.end(), blob.begin() + 372);
    return blob;
}

TEST_F(KeyPairLife, Sm2ImportBringsInTheEncryptionPair) {
    ECCPUBLICKEYBLOB signing{};
    HCONTAINER container = Sm2Container("SM2", signing);
    const ossl::Key signingPublic = OpenSslKey(signing);
    const ossl::Key pair = ossl::Sm2Key();
    const ossl::Key other = ossl::Sm2Key();
    // The envelope is taken by value because the import wants a writable pointer; the call then
    // works on a copy of its own.
    auto import = [&](Bytes envelope) {
        return SKF_ImportECCKeyPair(container, reinterpret_cast<ENVELOPEDKEYBLOB*>(envelope.data()));
    };
    EXPECT_EQ(import(Envelope(signingPublic, pair, other)), SAR_UNKNOWNERR);    // mismatched key
    EXPECT_EQ(import(Envelope(other, pair, pair)), SAR_UNKNOWNERR);             // wrong wrapping
    // Both ends of the range for the declared cipher length. Added to 372 in 32 bits, 0xFFFFFFFF
    // would wrap to 371 and look like a small blob, so the length has to be checked before it is
    // used in a sum.
    for (uint32_t declared : {0u, 0xFFFFFFFFu}) {
        Bytes envelope = Envelope(signingPublic, pair, pair);
        ossl::PutWord(envelope, 368, declared);
        // Cleared on each pass, so the check below sees the commands of this import alone.
        token_->ClearLogs();
        EXPECT_EQ(import(envelope), SAR_INVALIDPARAMERR) << declared;
        EXPECT_TRUE(Commands(0x72).empty());
    }
    ASSERT_EQ(import(Envelope(signingPublic, pair, pair)), SAR_OK);
    ECCPUBLICKEYBLOB encryption{};
    ULONG length = sizeof(encryption);
    ASSERT_EQ(SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&encryption), &length),
              SAR_OK);
    EXPECT_EQ(BlobBytes(&encryption, 132), ossl::Sm2PublicBlob(pair));
    EXPECT_EQ(ContainerType(container), 2u);
}

// Everything is closed from the inside out, containers, application, then device, before the power
// cycle. All handles are then obtained afresh, so what is read back comes from the token's
// storage.
TEST_F(KeyPairLife, KeysSurviveAReconnectAndAPowerCycle) {
    RSAPUBLICKEYBLOB rsa{};
    HCONTAINER rsaContainer = RsaContainer("KEEP_RSA", 1024, rsa);
    ECCPUBLICKEYBLOB sm2{};
    HCONTAINER sm2Container = Sm2Container("KEEP_SM2", sm2);
    ASSERT_EQ(SKF_CloseContainer(rsaContainer), SAR_OK);
    ASSERT_EQ(SKF_CloseContainer(sm2Container), SAR_OK);
    ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
    ASSERT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    token_->PowerCycle();

    // The new handles go into the fixture's own members, replacing those closed above.
    device_ = Connect(*token_);
    ASSERT_EQ(SKF_OpenApplication(device_, const_cast<char*>(kAppName), &app_), SAR_OK);
    // The signatures further down need a login, and the earlier one belonged to the closed
    // application handle.
    LoginUser(app_);
    ASSERT_EQ(SKF_OpenContainer(app_, const_cast<char*>("KEEP_RSA"), &rsaContainer), SAR_OK);
    ASSERT_EQ(SKF_OpenContainer(app_, const_cast<char*>("KEEP_SM2"), &sm2Container), SAR_OK);
    EXPECT_EQ(ContainerType(rsaContainer), 1u);
    EXPECT_EQ(ContainerType(sm2Container), 2u);

    RSAPUBLICKEYBLOB rsaAgain{};
    ULONG length = sizeof(rsaAgain);
    ASSERT_EQ(SKF_ExportPublicKey(rsaContainer, TRUE, reinterpret_cast<BYTE*>(&rsaAgain), &length),
              SAR_OK);
    EXPECT_EQ(BlobBytes(&rsaAgain, 268), BlobBytes(&rsa, 268));
    ECCPUBLICKEYBLOB sm2Again{};
    length = sizeof(sm2Again);
    ASSERT_EQ(SKF_ExportPublicKey(sm2Container, TRUE, reinterpret_cast<BYTE*>(&sm2Again), &length),
              SAR_OK);
    EXPECT_EQ(BlobBytes(&sm2Again, 132), BlobBytes(&sm2, 132));

    const Bytes digest = ossl::Digest(EVP_sha256(), Bytes{7, 7});
    Bytes signature(128);
    length = 128;
    // Equal public blobs do not prove that the private halves survived. A fresh signature,
    // verified by OpenSSL under the public key saved before the power cycle, does.
    ASSERT_EQ(SKF_RSASignData(rsaContainer, const_cast<BYTE*>(digest.data()), 32, signature.data(),
                              &length),
              SAR_OK);
    EXPECT_TRUE(ossl::RsaVerify(OpenSslKey(rsa), EVP_sha256(), digest, signature));
    ECCSIGNATUREBLOB eccSignature{};
    ASSERT_EQ(SKF_ECCSignData(sm2Container, const_cast<BYTE*>(digest.data()), 32, &eccSignature),
              SAR_OK);
    // Rs takes the significant 32 bytes of r and of s out of their 64-byte fields and joins them.
    EXPECT_EQ(ossl::Sm2VerifyDigest(OpenSslKey(sm2), digest, Rs(eccSignature)), true);
}

TEST_F(KeyPairLife, CertificateOfAGeneratedKeyRoundTrips) {
    RSAPUBLICKEYBLOB blob{};
    HCONTAINER container = RsaContainer("CERT", 1024, blob);
    const ossl::Key subject = OpenSslKey(blob);
    // The private half of the subject key is in the token and OpenSSL has only the public half, so
    // a separate key has to sign the certificate.
    const ossl::Key issuer = ossl::RsaKey(1024);
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 42);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("token key"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, subject.get());
    // X509_sign returns the signature size, or 0 on failure, hence the comparison with zero.
    ASSERT_GT(X509_sign(certificate, issuer.get(), EVP_sha256()), 0);
    // A null pointer makes i2d_X509 allocate the buffer itself. The bytes are copied into a vector
    // before OPENSSL_free releases it.
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(certificate, &der);
    X509_free(certificate);
    ASSERT_GT(derLength, 0);
    Bytes issued(der, der + derLength);
    OPENSSL_free(der);

    ASSERT_EQ(SKF_ImportCertificate(container, TRUE, issued.data(), static_cast<ULONG>(issued.size())),
              SAR_OK);
    Bytes exported(4096);
    ULONG length = static_cast<ULONG>(exported.size());
    ASSERT_EQ(SKF_ExportCertificate(container, TRUE, exported.data(), &length), SAR_OK);
    // The length went in as the capacity, 4096, and came back as the certificate's size; trimming
    // to it lets the comparison cover content and length together.
    exported.resize(length);
    EXPECT_EQ(exported, issued);
    // d2i_X509 moves the pointer it is given past what it has parsed, so it gets a separate
    // cursor.
    const unsigned char* cursor = exported.data();
    X509* parsed = d2i_X509(nullptr, &cursor, static_cast<long>(exported.size()));
    ASSERT_NE(parsed, nullptr);
    RSAPUBLICKEYBLOB current{};
    length = sizeof(current);
    ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&current), &length), SAR_OK);
    // The key returned by X509_get0_pubkey still belongs to the certificate, so the certificate is
    // freed only after the comparison. EVP_PKEY_eq returns 1 for equal keys and other values for
    // differences or errors.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(parsed), OpenSslKey(current).get()), 1);
    X509_free(parsed);
}

}  // namespace
