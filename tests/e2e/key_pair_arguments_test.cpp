// Arguments, container-type gates and status codes of the key-pair functions, and scripted token
// answers of the wrong size that must not be copied past the caller's buffers.
#include "key_pair_fixture.h"

namespace {

using KeyPairGates = KeyPairTest;

// The calls run while the array is being initialised, in list order, so the loop at the end only
// compares stored results. Most rows spoil one argument; the RSA verify row spoils two, to show
// which check comes first.
TEST_F(KeyPairGates, ArgumentsAreCheckedInOrder) {
    HCONTAINER container = NewContainer("ARGS");
    // Zeroed on purpose: BitLen 0 is the bad value that the RSA verify row relies on.
    RSAPUBLICKEYBLOB rsa{};
    ECCPUBLICKEYBLOB ecc{};
    ECCSIGNATUREBLOB signature{};
    // The 33-byte row declares one byte more than this buffer holds, so that call has to refuse on
    // the length before it reads the data.
    Bytes data(32, 0x11);
    ULONG length = 0;
    // Creating the container sends commands of its own; clearing here makes the later empty-log
    // check cover just the rows of the table.
    token_->ClearLogs();
    struct Case {
        const char* what;
        ULONG result;
        ULONG expected;
    } cases[] = {
        {"gen RSA 512", SKF_GenRSAKeyPair(container, 512, &rsa), SAR_INVALIDPARAMERR},
        {"gen RSA 4096", SKF_GenRSAKeyPair(container, 4096, &rsa), SAR_INVALIDPARAMERR},
        {"gen RSA null blob", SKF_GenRSAKeyPair(container, 1024, nullptr), SAR_INVALIDPARAMERR},
        {"gen RSA null handle", SKF_GenRSAKeyPair(nullptr, 1024, &rsa), SAR_INVALIDHANDLEERR},
        {"gen ECC null blob", SKF_GenECCKeyPair(container, SGD_SM2_1, nullptr), SAR_INVALIDPARAMERR},
        {"sign ECC null data", SKF_ECCSignData(container, nullptr, 32, &signature), SAR_INDATAERR},
        {"sign ECC 0 bytes", SKF_ECCSignData(container, data.data(), 0, &signature), SAR_INDATALENERR},
        {"sign ECC 20 bytes", SKF_ECCSignData(container, data.data(), 20, &signature), SAR_INDATALENERR},
        {"sign ECC 33 bytes", SKF_ECCSignData(container, data.data(), 33, &signature), SAR_INDATALENERR},
        {"sign ECC null signature", SKF_ECCSignData(container, data.data(), 32, nullptr),
         SAR_INVALIDPARAMERR},
        {"sign RSA null data", SKF_RSASignData(container, nullptr, 20, nullptr, &length), SAR_INDATAERR},
        {"sign RSA 0 bytes", SKF_RSASignData(container, data.data(), 0, nullptr, &length),
         SAR_INVALIDPARAMERR},
        {"sign RSA null length", SKF_RSASignData(container, data.data(), 20, nullptr, nullptr),
         SAR_INVALIDPARAMERR},
        {"verify RSA bad BitLen, null handle", SKF_RSAVerify(nullptr, &rsa, data.data(), 20,
                                                             data.data(), 20),
         SAR_INVALIDPARAMERR},
        {"import ECC null envelope", SKF_ImportECCKeyPair(container, nullptr), SAR_INVALIDPARAMERR},
        {"import RSA zero length", SKF_ImportRSAKeyPair(container, SGD_SM4_ECB, data.data(), 0,
                                                        data.data(), 32),
         SAR_INVALIDPARAMERR},
        {"export null length", SKF_ExportPublicKey(container, TRUE, nullptr, nullptr),
         SAR_INVALIDPARAMERR},
        {"verify ECC null signature", SKF_ECCVerify(device_, &ecc, data.data(), 32, nullptr),
         SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Every refusal in the table is decided on the host, before the token is sent a command.
    EXPECT_TRUE(InsLog(*token_).empty());
    rsa.BitLen = 1024;
    // The handle is still null, but BitLen is now valid, so the result moves from the parameter
    // error to the handle error. Together with the table row this fixes the order: blob first,
    // then handle.
    EXPECT_EQ(SKF_RSAVerify(nullptr, &rsa, data.data(), 20, data.data(), 128), SAR_INVALIDHANDLEERR);
    rsa.AlgID = 0x12345;
    // 128 bytes is 1024 / 8, the signature size that BitLen calls for, so the AlgID is the one
    // field left to refuse.
    Bytes signatureBytes(128, 1);
    EXPECT_EQ(SKF_RSAVerify(device_, &rsa, data.data(), 20, signatureBytes.data(), 128),
              SAR_UNKNOWNERR);   // not an RSA blob
}

// Uses one container of each kind: RSA, SM2 and empty. The first group of calls must fail on the
// host by container type alone; the second group passes that gate and is refused by the card.
TEST_F(KeyPairGates, EachCallOnTheWrongContainerType) {
    RSAPUBLICKEYBLOB rsa{};
    HCONTAINER rsaContainer = RsaContainer("RSA", 1024, rsa);
    ECCPUBLICKEYBLOB ecc{};
    HCONTAINER sm2Container = Sm2Container("SM2", ecc);
    HCONTAINER empty = NewContainer("EMPTY");
    Bytes digest(32, 0x22);
    Bytes envelope(372 + 16, 0);
    // The word at offset 368 declares the cipher length, and 16 matches the bytes that follow the
    // 372-byte fixed part. A zero here would be refused as a bad parameter and the call would
    // never reach the container-type gate.
    ossl::PutWord(envelope, 368, 16);
    Bytes wrapped(128, 1), encrypted(32, 2);
    ECCSIGNATUREBLOB signature{};
    Bytes rsaSignature(128);
    ULONG length = 128;
    token_->ClearLogs();
    EXPECT_EQ(SKF_GenRSAKeyPair(sm2Container, 1024, &rsa), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_ImportRSAKeyPair(sm2Container, SGD_SM4_ECB, wrapped.data(), 128, encrypted.data(), 32),
              SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_RSASignData(sm2Container, digest.data(), 32, rsaSignature.data(), &length),
              SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_GenECCKeyPair(rsaContainer, SGD_SM2_1, &ecc), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(rsaContainer, reinterpret_cast<ENVELOPEDKEYBLOB*>(envelope.data())),
              SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_ECCSignData(rsaContainer, digest.data(), 32, &signature), SAR_UNKNOWNERR);
    // RSA signing on an empty container is stopped on the host, unlike ECC signing below, which
    // goes on to the card for the same container.
    EXPECT_EQ(SKF_RSASignData(empty, digest.data(), 32, rsaSignature.data(), &length), SAR_UNKNOWNERR);
    EXPECT_TRUE(InsLog(*token_).empty());   // the gates stop them before any command

    // On an empty container the card answers: nothing to sign with, nothing to import under.
    EXPECT_EQ(SKF_ECCSignData(empty, digest.data(), 32, &signature), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_ImportECCKeyPair(empty, reinterpret_cast<ENVELOPEDKEYBLOB*>(envelope.data())),
              SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_ImportRSAKeyPair(empty, SGD_SM4_ECB, wrapped.data(), 128, encrypted.data(), 32),
              SAR_UNKNOWNERR);
    // The refused calls must leave no trace: the types are still 0 for empty, 1 for RSA and 2 for
    // SM2.
    EXPECT_EQ(ContainerType(empty), 0u);
    EXPECT_EQ(ContainerType(rsaContainer), 1u);
    EXPECT_EQ(ContainerType(sm2Container), 2u);
    // Any algorithm identifier makes an SM2 pair.
    HCONTAINER other = NewContainer("ANY_ID");
    ASSERT_EQ(SKF_GenECCKeyPair(other, 0, &ecc), SAR_OK);
    EXPECT_EQ(ContainerType(other), 2u);
}

// The key pairs have to be made first, while the fixture's login still holds, because generation
// needs that login too.
TEST_F(KeyPairGates, NoLoginNoKeyWork) {
    RSAPUBLICKEYBLOB rsa{};
    HCONTAINER rsaContainer = RsaContainer("RSA", 1024, rsa);
    ECCPUBLICKEYBLOB ecc{};
    HCONTAINER sm2Container = Sm2Container("SM2", ecc);
    HCONTAINER empty = NewContainer("EMPTY");
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    Bytes digest(32, 0x33);
    Bytes signature(128);
    ULONG length = 128;
    ECCSIGNATUREBLOB eccSignature{};
    EXPECT_EQ(SKF_RSASignData(rsaContainer, digest.data(), 32, signature.data(), &length),
              SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_ECCSignData(sm2Container, digest.data(), 32, &eccSignature), SAR_USER_NOT_LOGGED_IN);
    // An empty container passes the type gate for both kinds of pair, so the missing login is what
    // refuses these two calls.
    EXPECT_EQ(SKF_GenRSAKeyPair(empty, 1024, &rsa), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_GenECCKeyPair(empty, SGD_SM2_1, &ecc), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(ContainerType(empty), 0u);
    // Export needs no login.
    length = sizeof(rsa);
    // The length is set again beforehand because it held 128 from the signing call, too little for
    // the 268-byte blob.
    EXPECT_EQ(SKF_ExportPublicKey(rsaContainer, TRUE, reinterpret_cast<BYTE*>(&rsa), &length), SAR_OK);
}

TEST_F(KeyPairGates, RsaInputsTheHostCannotSend) {
    RSAPUBLICKEYBLOB rsa{};
    HCONTAINER container = RsaContainer("RSA", 1024, rsa);
    token_->ClearLogs();
    Bytes signature(128, 0xEE);
    // None of these sizes may reach the card: 48 and 64 are the lengths of SHA-384 and SHA-512
    // digests, and 15 is a short odd length.
    for (ULONG size : {48u, 64u, 15u}) {
        Bytes data(size, 0x44);
        ULONG length = 128;
        EXPECT_EQ(SKF_RSASignData(container, data.data(), size, signature.data(), &length),
                  SAR_UNKNOWNERR)
            << size;
        EXPECT_EQ(signature, Bytes(128, 0xEE));
    }
    // Checked before the short-buffer call below, so it speaks for the three data sizes only.
    EXPECT_TRUE(Commands(0x58).empty());
    Bytes data(20, 0x45);
    // One byte less than the 128 a 1024-bit key produces. The call fails and leaves the length at
    // 127; it does not report the size needed.
    ULONG length = 127;
    EXPECT_EQ(SKF_RSASignData(container, data.data(), 20, signature.data(), &length), SAR_UNKNOWNERR);
    EXPECT_EQ(length, 127u);
}

TEST_F(KeyPairGates, ScriptedAnswersOfTheWrongSizeAreRefused) {
    RSAPUBLICKEYBLOB rsa{};
    HCONTAINER rsaContainer = RsaContainer("RSA", 1024, rsa);
    ECCPUBLICKEYBLOB ecc{};
    HCONTAINER sm2Container = Sm2Container("SM2", ecc);

    // An RSA SIGN answer of 300 bytes into a buffer of exactly 128: refused, nothing written.
    Bytes overLong(300, 0x5A);
    // The status word 90 00 means success, so the size of the answer is the one thing wrong with
    // it.
    overLong.push_back(0x90);
    overLong.push_back(0x00);
    Card().SetInsAnswer(0x58, overLong);
    // The vector holds exactly 128 bytes, so even one byte too many would land outside its
    // storage.
    std::vector<uint8_t> exact(128, 0xEE);
    ULONG length = 128;
    Bytes digest(32, 0x55);
    EXPECT_EQ(SKF_RSASignData(rsaContainer, digest.data(), 32, exact.data(), &length), SAR_UNKNOWNERR);
    EXPECT_EQ(exact, Bytes(128, 0xEE));
    EXPECT_EQ(length, 128u);

    // An ECC SIGN answer of 100 bytes: refused before the signature record is touched.
    Bytes shortAnswer(100, 0x5B);
    shortAnswer.push_back(0x90);
    shortAnswer.push_back(0x00);
    Card().SetInsAnswer(0x74, shortAnswer);
    ECCSIGNATUREBLOB signature;
    // The fill pattern makes a partial copy visible: r and s take 64 bytes each, and all 128 must
    // still read 0xEE afterwards.
    std::memset(&signature, 0xEE, sizeof(signature));
    EXPECT_EQ(SKF_ECCSignData(sm2Container, digest.data(), 32, &signature), SAR_UNKNOWNERR);
    EXPECT_EQ(BlobBytes(&signature, 128), Bytes(128, 0xEE));

    // An SM2-form export answer for an RSA container, and the other way round.
    Bytes sm2Answer(132, 0x01);
    sm2Answer.push_back(0x90);
    sm2Answer.push_back(0x00);
    // 132 bytes is a complete SM2 public key blob, yet an RSA container needs 268. The host must
    // judge the answer by the container's type, not accept it because its status is good.
    Card().SetInsAnswer(0x88, sm2Answer);
    RSAPUBLICKEYBLOB exported;
    std::memset(&exported, 0xEE, sizeof(exported));
    length = sizeof(exported);
    EXPECT_EQ(SKF_ExportPublicKey(rsaContainer, TRUE, reinterpret_cast<BYTE*>(&exported), &length),
              SAR_UNKNOWNERR);
    EXPECT_EQ(BlobBytes(&exported, 268), Bytes(268, 0xEE));
    // Scripted answers replace the card's own for their instruction, so they are removed before
    // anything else talks to the token.
    Card().ClearScripts();
}

}  // namespace
