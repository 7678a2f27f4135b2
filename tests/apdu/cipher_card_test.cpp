// The emulated card's session keys and cipher commands, driven through the library's send
// functions: SET SYMM KEY and its locations, the session a key carries, and every refusal.
#include "apdu/cipher_commands.h"
#include "apdu/key_commands.h"
#include "tests/apdu/card_support.h"

namespace apdu_test {
namespace {

// Sent in both the application and the container field. In the tests below the card keeps a
// session key at this location, while 00 01 in both fields is answered with 0x6A88.
const Bytes kTokenWide{0x00, 0x00};

// Each test follows the card's own order: SetKey stores a key and yields its reference,
// EncryptInit or DecryptInit starts a session on that reference, and Data sends the input.
// Expected ciphertext comes from OpenSSL under the same key_, so an error shared by the library
// and the card would still show.
class CipherCard : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        token_ = &AddCard();
        info_ = &Connect(*token_);
    }
    // Returns the reference that later commands use to name the key. A refusal is recorded without
    // stopping the test, because a fatal assertion cannot be used in a function that returns a
    // value.
    Bytes SetKey(uint32_t algorithm, const Bytes& key) {
        ByteArray reference;
        EXPECT_EQ(ApduSetSymmKey(*info_, BA(kTokenWide), BA(kTokenWide), algorithm, BA(key),
                                 reference),
                  0x9000);
        return B(reference);
    }
    int EncryptInit(const Bytes& ref, uint32_t algorithm, const Bytes& iv, uint32_t padding) {
        return ApduEncryptInit(*info_, BA(kTokenWide), BA(kTokenWide), BA(ref), algorithm, BA(iv),
                               padding);
    }
    // Takes no algorithm, unlike EncryptInit, because the command has no field for one. The key
    // set as 0x402 is therefore decrypted in CBC without the caller saying so.
    int DecryptInit(const Bytes& ref, const Bytes& iv, uint32_t padding) {
        return ApduDecryptInit(*info_, BA(kTokenWide), BA(kTokenWide), BA(ref), BA(iv), padding, 0);
    }
    using Send = int (*)(const DeviceOpenInfo&, const ByteArray&, const ByteArray&,
                         const ByteArray&, const ByteArray&, ByteArray&);
    // Overwrites output whatever the status word is, so a caller must check the returned status
    // before it uses the bytes.
    int Data(Send send, const Bytes& ref, const Bytes& input, Bytes* output = nullptr) {
        ByteArray out;
        const int sw = send(*info_, BA(kTokenWide), BA(kTokenWide), BA(ref), BA(input), out);
        if (output != nullptr) *output = B(out);
        return sw;
    }

    // SM4-CBC without padding through OpenSSL, under key_.
    Bytes EvpSm4Cbc(const Bytes& iv, const Bytes& in) {
        // OpenSSL reads 16 bytes through the bare pointer, so iv must hold at least that many. The
        // input must be whole blocks, since padding is off and the helper does not report a failed
        // final step.
        return EvpEncrypt(EVP_sm4_cbc(), key_, iv.data(), in);
    }
    Bytes EvpCbc(const Bytes& in) { return EvpSm4Cbc(iv_, in); }

    EmulatedToken* token_ = nullptr;
    DeviceOpenInfo* info_ = nullptr;
    const Bytes key_ = Seq(16, 0x40);
    const Bytes iv_ = Seq(16, 0x90);
};

TEST_F(CipherCard, SetSymmKeyLocationsAndRefusals) {
    const Bytes first = SetKey(0x401, key_);
    const Bytes second = SetKey(0x102, key_);
    ASSERT_EQ(first.size(), 2u);
    // The same key bytes set twice still get two different references, so a reference names one
    // stored key and not its value.
    EXPECT_NE(first, second);
    ByteArray reference;
    // Each case changes one thing from the accepted call with 0x401, so the status word can be put
    // down to that field. A wrong length in an identifier field gives 0x6700, but a wrong key
    // length gives 0x6A80.
    const struct {
        const char* what;
        Bytes appId, containerId;
        uint32_t algorithm;
        Bytes key;
        int sw;
    } cases[] = {
        {"container location", {0x00, 0x01}, {0x00, 0x01}, 0x401, key_, 0x6A88},
        {"CFB", kTokenWide, kTokenWide, 0x404, key_, 0x6A80},
        {"MAC identifier", kTokenWide, kTokenWide, 0x410, key_, 0x6A80},
        {"unknown cipher", kTokenWide, kTokenWide, 0x1001, key_, 0x6A80},
        {"24-byte key", kTokenWide, kTokenWide, 0x401, Seq(24), 0x6A80},
        {"one-byte container field", kTokenWide, {0x00}, 0x401, key_, 0x6700},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApduSetSymmKey(*info_, BA(c.appId), BA(c.containerId), c.algorithm, BA(c.key),
                                 reference),
                  c.sw)
            << c.what;
    }
    // Still the two keys set at the start: none of the refused commands left an entry behind.
    EXPECT_EQ(Applet(*token_).WithState([](CardState& s) { return s.sessionKeys.Count(); }), 2u);
}

TEST_F(CipherCard, DataCommandsNeedAStartOfTheirDirection) {
    const Bytes ref = SetKey(0x402, key_);
    const Bytes block = Seq(16);
    // The reference is known but no session has been started, so the answer is 0x6985 and not the
    // 0x6A88 of an unknown reference.
    for (Send send : {ApduEncrypt, ApduEncryptUpdate, ApduEncryptFinal, ApduDecrypt,
                      ApduDecryptUpdate, ApduDecryptFinal}) {
        EXPECT_EQ(Data(send, ref, block), 0x6985);
    }
    ASSERT_EQ(EncryptInit(ref, 0x402, iv_, 0), 0x9000);
    // The wrong direction is refused without ending the encryption session, which the next command
    // still uses with its IV intact.
    EXPECT_EQ(Data(ApduDecryptUpdate, ref, block), 0x6985);
    Bytes out;
    ASSERT_EQ(Data(ApduEncrypt, ref, block, &out), 0x9000);
    EXPECT_EQ(out, EvpCbc(block));
    EXPECT_EQ(Data(ApduEncrypt, ref, block), 0x6985);   // the one-shot ended the session
    EXPECT_EQ(Data(ApduEncrypt, Bytes{0x7F, 0x7F}, block), 0x6A88);

    // A power cycle forgets every session key.
    Applet(*token_).PowerCycle();
    // The same start succeeded before the power cycle. Refusing it with 0x6A88 shows that the key
    // itself is gone, not only its session.
    EXPECT_EQ(EncryptInit(ref, 0x402, iv_, 0), 0x6A88);
}

TEST_F(CipherCard, PiecesAndBlocksTheCardRefuses) {
    const Bytes ref = SetKey(0x402, key_);
    ASSERT_EQ(EncryptInit(ref, 0x402, iv_, 0), 0x9000);
    // 208 bytes are 13 whole blocks, so only the size limit can refuse them. The 17 bytes below
    // are well under the limit and fail on the block rule alone.
    EXPECT_EQ(Data(ApduEncryptUpdate, ref, Seq(208)), 0x6700);   // over 192 bytes
    EXPECT_EQ(Data(ApduEncryptUpdate, ref, Seq(17)), 0x6700);    // not whole blocks
    Bytes out, all;
    // 192 bytes, or 12 blocks, is the largest piece accepted.
    ASSERT_EQ(Data(ApduEncryptUpdate, ref, Seq(192), &out), 0x9000);   // the state is unchanged
    all = out;
    EXPECT_EQ(Data(ApduEncryptFinal, ref, Seq(5)), 0x6700);   // no padding: whole blocks only
    // The refused final command above did not end the session, so a correct one can still finish
    // it.
    ASSERT_EQ(Data(ApduEncryptFinal, ref, Seq(16, 7), &out), 0x9000);
    all.insert(all.end(), out.begin(), out.end());
    // The two answers joined must equal one CBC run over all 208 bytes. This holds only if the
    // chaining value passes from the update to the final command and the refused pieces never
    // touched it.
    EXPECT_EQ(all, EvpCbc(Cat({Seq(192), Seq(16, 7)})));
}

TEST_F(CipherCard, StartsCheckTheirFields) {
    const Bytes ref = SetKey(0x402, key_);
    EXPECT_EQ(EncryptInit(ref, 0x102, iv_, 0), 0x6A80);       // another cipher than the key's
    EXPECT_EQ(EncryptInit(ref, 0x404, iv_, 0), 0x6A80);       // no CFB
    EXPECT_EQ(EncryptInit(ref, 0x402, Seq(8), 0), 0x6700);    // CBC needs a 16-byte IV
    // The key was set as 0x402, yet a start with 0x401 is accepted: the mode may differ from the
    // one given with the key, the cipher may not.
    EXPECT_EQ(EncryptInit(ref, 0x401, Seq(8), 0), 0x9000);    // ECB ignores it
    EXPECT_EQ(EncryptInit(ref, 0x402, iv_, 5), 0x6A80);       // unknown padding code
    EXPECT_EQ(EncryptInit(ref, 0x401, iv_, 2), 0x6A80);       // a MAC needs CBC
    EXPECT_EQ(DecryptInit(ref, iv_, 2), 0x6A80);              // decryption has no MAC
    // Only an empty IV gets a default when decrypting in CBC. A short one is refused and not
    // filled up.
    EXPECT_EQ(DecryptInit(ref, Seq(4), 0), 0x6700);

    // An empty IV decrypts as 16 zero bytes.
    ASSERT_EQ(DecryptInit(ref, {}, 0), 0x9000);
    Bytes out;
    // Two blocks, so the check covers both the IV, which affects only the first block of
    // plaintext, and the chaining into the second.
    const Bytes cipher = EvpSm4Cbc(Fill(16, 0), Seq(32));
    ASSERT_EQ(Data(ApduDecrypt, ref, cipher, &out), 0x9000);
    EXPECT_EQ(out, Seq(32));
}

TEST_F(CipherCard, PaddingIsAddedAndCheckedByTheLastCommand) {
    const Bytes ref = SetKey(0x402, key_);
    Bytes out;
    ASSERT_EQ(EncryptInit(ref, 0x402, iv_, 1), 0x9000);   // sent as code 3
    ASSERT_EQ(Data(ApduEncrypt, ref, Seq(20), &out), 0x9000);
    // 20 bytes leave 4 in the last block, so 12 bytes of value 12 fill it up to 32.
    const Bytes padded = Cat({Seq(20), Fill(12, 12)});
    EXPECT_EQ(out, EvpCbc(padded));

    ASSERT_EQ(DecryptInit(ref, iv_, 1), 0x9000);
    ASSERT_EQ(Data(ApduDecrypt, ref, EvpCbc(padded), &out), 0x9000);
    EXPECT_EQ(out, Seq(20));
    ASSERT_EQ(DecryptInit(ref, iv_, 1), 0x9000);
    // The length is right and only the decrypted content is wrong, hence 0x6A80. The empty final
    // command below fails on length instead, with 0x6700.
    EXPECT_EQ(Data(ApduDecrypt, ref, EvpCbc(Seq(32))), 0x6A80);   // not valid padding
    ASSERT_EQ(DecryptInit(ref, iv_, 1), 0x9000);
    EXPECT_EQ(Data(ApduDecryptFinal, ref, {}), 0x6700);             // no padding block

    // The switch lives in the card's state and applies to the sessions that follow. With it set
    // the card hands back all 32 bytes, including the 12 of padding.
    Applet(*token_).WithState([](CardState& s) { s.sessionKeys.keepDecryptPadding = true; });
    ASSERT_EQ(DecryptInit(ref, iv_, 1), 0x9000);
    ASSERT_EQ(Data(ApduDecrypt, ref, EvpCbc(padded), &out), 0x9000);
    EXPECT_EQ(out, padded);

    // Code 2: CBC with the last partial block zero-filled.
    ASSERT_EQ(EncryptInit(ref, 0x402, iv_, 2), 0x9000);
    ASSERT_EQ(Data(ApduEncryptFinal, ref, Seq(20), &out), 0x9000);
    // The final command takes the whole message without an update before it and answers with the
    // full 32 bytes of ciphertext, not just the last block.
    EXPECT_EQ(out, EvpCbc(Cat({Seq(20), Fill(12, 0)})));
}

}  // namespace
}  // namespace apdu_test
