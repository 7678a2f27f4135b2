// Key-pair, signature, agreement and session-key commands: layouts, the reshaped public key, the
// re-encoded SM2 wrapped key and the outputs left after failures.
#include "apdu/key_commands.h"

#include <functional>

#include "common/status.h"
#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {
namespace {

using KeyCommands = CardTest;

const Bytes kAppId{0x00, 0x01};
const Bytes kCid{0x00, 0x07};

// The rows fix the bytes of each key command, including where the length form changes and how the
// key kind is encoded. The lambdas capture the locals by reference and run before the test
// returns.
TEST_F(KeyCommands, BytesOnTheWire) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const ByteArray appId(BA(kAppId));
    const ByteArray cid(BA(kCid));
    const Bytes x = Seq(64, 0x10), y = Seq(64, 0x60), key = Seq(128, 1), temp = Seq(128, 2);
    ByteArray out;
    // RSA signing and both private-key decryptions switch length form with the data size: 251
    // bytes plus the two ids make 255, sent as FF, and 252 make 256, sent as 00 01 00. The key
    // imports use three bytes even for 9 bytes of data. The key kind is encoded differently per
    // command: decryption sends 2 for signing and 1 for encryption in header byte 3, but EXPORT
    // PUBLIC KEY sends 0 for signing and 1 for encryption in header byte 2, the reverse of the
    // certificate export.
    const std::vector<WireCase> cases = {
        {"GEN RSA 2048", [&] { return ApduGenRsaKeyPair(info, appId, cid, 2048); },
         Cat({{0x80, 0x54, 0x00, 0x00, 0x06}, kAppId, kCid, {0x08, 0x00}})},
        {"GEN RSA 1024", [&] { return ApduGenRsaKeyPair(info, appId, cid, 1024); },
         Cat({{0x80, 0x54, 0x00, 0x00, 0x06}, kAppId, kCid, {0x04, 0x00}})},
        {"IMPORT RSA", [&] { return ApduImportRsaKeyPair(info, appId, cid, BA(Seq(5))); },
         Cat({{0x80, 0x56, 0x00, 0x00, 0x00, 0x00, 0x09}, kAppId, kCid, Seq(5)})},
        {"RSA SIGN sha1", [&] { return ApduRsaSignData(info, appId, cid, 2, BA(Seq(20)), out); },
         Cat({{0x80, 0x58, 0x02, 0x02, 0x18}, kAppId, kCid, Seq(20)})},
        {"RSA SIGN 128", [&] { return ApduRsaSignData(info, appId, cid, 1, BA(Seq(128)), out); },
         Cat({{0x80, 0x58, 0x02, 0x01, 0x84}, kAppId, kCid, Seq(128)})},
        {"RSA SIGN 256", [&] { return ApduRsaSignData(info, appId, cid, 1, BA(Seq(256)), out); },
         Cat({{0x80, 0x58, 0x02, 0x01, 0x00, 0x01, 0x04}, kAppId, kCid, Seq(256)})},
        {"RSA SIGN 255 data",
         [&] { return ApduRsaSignData(info, appId, cid, 1, BA(Seq(251)), out); },
         Cat({{0x80, 0x58, 0x02, 0x01, 0xFF}, kAppId, kCid, Seq(251)})},
        {"RSA SIGN 256 data",
         [&] { return ApduRsaSignData(info, appId, cid, 1, BA(Seq(252)), out); },
         Cat({{0x80, 0x58, 0x02, 0x01, 0x00, 0x01, 0x00}, kAppId, kCid, Seq(252)})},
        {"RSA DECRYPT signing",
         [&] { return ApduRsaPriKeyDecrypt(info, 1, appId, cid, BA(Seq(128)), out); },
         Cat({{0x80, 0x59, 0x02, 0x02, 0x84}, kAppId, kCid, Seq(128)})},
        {"RSA DECRYPT encryption",
         [&] { return ApduRsaPriKeyDecrypt(info, 0, appId, cid, BA(Seq(256)), out); },
         Cat({{0x80, 0x59, 0x02, 0x01, 0x00, 0x01, 0x04}, kAppId, kCid, Seq(256)})},
        {"RSA EXPORT SESSION KEY",
         [&] {
             // The key size is not an argument. The 128-byte modulus appears as 1024 bits, 00 00
             // 04 00, after the algorithm id, and the exponent goes out last in the order it was
             // passed. The data is 2 + 2 + 4 + 4 + 128 + 4 = 144 bytes, or 0x90.
             return ApduRsaExportSessionKey(info, appId, cid, 0x401, BA(Seq(128)),
                                            BA(Bytes{1, 0, 1, 0}), out);
         },
         Cat({{0x80, 0x5A, 0x00, 0x00, 0x90},
              kAppId,
              kCid,
              {0, 0, 4, 1, 0, 0, 4, 0},
              Seq(128),
              {1, 0, 1, 0}})},
        {"GEN ECC", [&] { return ApduGenEccKeyPair(info, appId, cid); },
         Cat({{0x80, 0x70, 0x00, 0x00, 0x08}, kAppId, kCid, {0, 0, 1, 0}})},
        {"IMPORT ECC", [&] { return ApduImportEccKeyPair(info, appId, cid, BA(Seq(300))); },
         Cat({{0x80, 0x72, 0x00, 0x00, 0x00, 0x01, 0x30}, kAppId, kCid, Seq(300)})},
        {"ECC SIGN", [&] { return ApduEccSignData(info, appId, cid, BA(Seq(32)), out); },
         Cat({{0x80, 0x74, 0x02, 0x00, 0x24}, kAppId, kCid, Seq(32)})},
        {"ECC EXPORT SESSION KEY",
         [&] { return ApduEccExportSessionKey(info, appId, cid, 0x402, BA(x), BA(y), out); },
         Cat({{0x80, 0x78, 0x00, 0x00, 0x8C}, kAppId, kCid, {0, 0, 1, 0}, x, y, {0, 0, 4, 2}})},
        {"ECC DECRYPT signing",
         [&] { return ApduEccPriKeyDecrypt(info, 1, appId, cid, BA(Seq(10)), out); },
         Cat({{0x80, 0x7B, 0x00, 0x02, 0x0E}, kAppId, kCid, Seq(10)})},
        {"ECC DECRYPT encryption",
         [&] { return ApduEccPriKeyDecrypt(info, 0, appId, cid, BA(Seq(300)), out); },
         Cat({{0x80, 0x7B, 0x00, 0x01, 0x00, 0x01, 0x30}, kAppId, kCid, Seq(300)})},
        {"GEN AGREEMENT DATA",
         [&] { return ApduGenAgreementData(info, appId, cid, 0x401, BA(Seq(3)), out); },
         Cat({{0x80, 0x82, 0x00, 0x00, 0x0F}, kAppId, kCid, {0, 0, 4, 1, 0, 0, 0, 3}, Seq(3)})},
        {"GEN AGREEMENT DATA AND KEY",
         [&] {
             // Each 128-byte key is preceded by 00 00 01 00, while the two byte strings carry
             // their own lengths, 3 and 2. Together this makes 285 bytes, sent as 00 01 1D.
             // Different contents for key and temp make a swap of the two visible.
             return ApduGenAgreementDataAndKey(info, appId, cid, 0x401, BA(key), BA(temp),
                                               BA(Seq(3)), BA(Seq(2)), out);
         },
         Cat({{0x80, 0x84, 0x00, 0x00, 0x00, 0x01, 0x1D},
              kAppId,
              kCid,
              {0, 0, 4, 1, 0, 0, 1, 0},
              key,
              {0, 0, 1, 0},
              temp,
              {0, 0, 0, 3},
              Seq(3),
              {0, 0, 0, 2},
              Seq(2)})},
        {"GEN KEY WITH ECC",
         [&] {
             // The layout is that of the command above without the second byte string, which
             // leaves 279 bytes, or 00 01 17.
             return ApduGenKeyWithEcc(info, appId, cid, 0x401, BA(key), BA(temp), BA(Seq(3)), out);
         },
         Cat({{0x80, 0x86, 0x00, 0x00, 0x00, 0x01, 0x17},
              kAppId,
              kCid,
              {0, 0, 4, 1, 0, 0, 1, 0},
              key,
              {0, 0, 1, 0},
              temp,
              {0, 0, 0, 3},
              Seq(3)})},
        {"EXPORT PUBLIC KEY signing", [&] { return ApduExportPublicKey(info, appId, cid, 1, out); },
         Cat({{0x80, 0x88, 0x00, 0x00, 0x04}, kAppId, kCid})},
        {"EXPORT PUBLIC KEY encryption",
         [&] { return ApduExportPublicKey(info, appId, cid, 0, out); },
         Cat({{0x80, 0x88, 0x01, 0x00, 0x04}, kAppId, kCid})},
        {"IMPORT SESSION KEY rsa",
         [&] { return ApduImportSessionKey(info, appId, cid, 1, 0x401, BA(Seq(256)), out); },
         Cat({{0x80, 0xA0, 0x00, 0x00, 0x00, 0x01, 0x0C},
              kAppId,
              kCid,
              {0, 0, 4, 1, 0, 0, 1, 0},
              Seq(256)})},
        {"SET SYMM KEY", [&] { return ApduSetSymmKey(info, appId, cid, 0x401, BA(Seq(16)), out); },
         Cat({{0x80, 0xA2, 0x00, 0x00, 0x1A}, kAppId, kCid, {0, 0, 4, 1, 0, 0x10}, Seq(16)})},
        {"SET SYMM KEY virtual",
         [&] {
             // With both ids zero the layout does not change: the zeros are sent where the AppId
             // and container id would stand. The key length takes two bytes here, 00 10, not four
             // as in the session-key import.
             return ApduSetSymmKey(info, BA(Bytes{0, 0}), BA(Bytes{0, 0}), 0x401, BA(Seq(16)), out);
         },
         Cat({{0x80, 0xA2, 0x00, 0x00, 0x1A, 0, 0, 0, 0}, {0, 0, 4, 1, 0, 0x10}, Seq(16)})},
    };
    ExpectOnTheWire(token, cases);
}

TEST_F(KeyCommands, ExportPublicKeyReshapesByLength) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    const ByteArray appId(BA(kAppId));
    const ByteArray cid(BA(kCid));
    auto reversed = [](Bytes b) {
        std::reverse(b.begin(), b.end());
        return b;
    };
    // The bit length in either byte order; the blob holds it as a little-endian word.
    const Bytes low1024{0x00, 0x04, 0x00, 0x00}, high1024{0x00, 0x00, 0x04, 0x00};
    const Bytes low2048{0x00, 0x08, 0x00, 0x00}, high2048{0x00, 0x00, 0x08, 0x00};
    const Bytes exponent{0x01, 0x00, 0x01, 0x00};  // 65537, least significant first
    const Bytes mod128 = Seq(128, 1), mod256 = Seq(256, 7);
    const Bytes sm2 = Cat({{0, 0, 1, 0}, Seq(128, 3)});
    const Bytes blob1024 =
        Cat({{0, 0, 1, 0}, low1024, Fill(128, 0), reversed(mod128), reversed(exponent)});
    const Bytes blob2048 = Cat({{0, 0, 1, 0}, low2048, reversed(mod256), reversed(exponent)});
    struct Case {
        Bytes answer;
        int result;
        Bytes blob;
    } cases[] = {
        {sm2, 0x9000, sm2},
        {Cat({low1024, mod128, exponent}), 0x9000, blob1024},
        {Cat({high1024, mod128, exponent}), 0x9000, blob1024},
        {Cat({low2048, mod256, exponent}), 0x9000, blob2048},
        {Cat({high2048, mod256, exponent}), 0x9000, blob2048},
        // A bit length that no order makes the modulus's size.
        {Cat({high2048, mod128, exponent}), ST_FAILED, {0xEE}},
        {Cat({low1024, mod256, exponent}), ST_FAILED, {0xEE}},
        {Cat({{0x00, 0x00, 0x02, 0x00}, mod128, exponent}), ST_FAILED, {0xEE}},
        {Cat({{0x04, 0x00, 0x00, 0x00}, mod128, exponent}), ST_FAILED, {0xEE}},
        {Seq(100), ST_FAILED, {0xEE}},
    };
    for (const Case& c : cases) {
        applet.SetInsAnswer(INS_EXPORT_PUBLIC_KEY, Cat({c.answer, {0x90, 0x00}}));
        ByteArray blob(BA(c.result == ST_FAILED ? Bytes{0xEE} : Bytes{}));
        EXPECT_EQ(ApduExportPublicKey(info, appId, cid, 1, blob), c.result) << c.answer.size();
        EXPECT_EQ(B(blob), c.blob) << c.answer.size();
    }
    applet.SetInsAnswer(INS_EXPORT_PUBLIC_KEY, {0x6A, 0x88});
    ByteArray blob(BA(Bytes{0xEE}));
    EXPECT_EQ(ApduExportPublicKey(info, appId, cid, 1, blob), 0x6A88);
    EXPECT_EQ(B(blob), Bytes{0xEE});
}

// An ECCCIPHERBLOB image: X, Y, HASH, CipherLen (little-endian), cipher.
Bytes EccBlob(size_t cipherLength, uint32_t declared) {
    // The declared length and the real cipher length are separate arguments so that a test can
    // make them disagree. The 160 bytes in front are 64 for X, 64 for Y and 32 for HASH; with the
    // length word the head is 164 bytes.
    return Cat({Seq(160, 0x20),
                {static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8),
                 static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 24)},
                Fill(cipherLength, 0xC5)});
}

// The container type, not the length of the wrapped key, decides how the input is read: an SM2
// image is checked and re-encoded, an RSA one must have a fitting length and goes out unchanged.
TEST_F(KeyCommands, ImportSessionKeyFollowsTheContainerType) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    // The two body bytes are what the caller must find in its output after a successful import.
    Applet(token).SetInsAnswer(INS_IMPORT_SESSION_KEY, {0x00, 0x05, 0x90, 0x00});
    const ByteArray appId(BA(kAppId));
    const ByteArray cid(BA(kCid));

    // SM2, 16-byte cipher: re-encoded to 184 bytes, data 196 bytes under one length byte.
    ByteArray reference;
    token.ClearLogs();
    EXPECT_EQ(ApduImportSessionKey(info, appId, cid, CONTAINER_TYPE_SM2, 0x401, BA(EccBlob(16, 16)),
                                   reference),
              0x9000);
    EXPECT_EQ(B(reference), (Bytes{0x00, 0x05}));
    // The re-encoded key is 4 + 160 + 4 + 16 = 184 bytes, declared as 00 00 00 B8, and with the
    // ids, algorithm and length the data is 196 bytes, or C4. The cipher length changes its byte
    // order on the way: 10 00 00 00 in the image becomes 00 00 00 10 on the wire.
    const Bytes expected = Cat({{0x80, 0xA0, 0x00, 0x00, 0xC4},
                                kAppId,
                                kCid,
                                {0, 0, 4, 1, 0, 0, 0, 0xB8},
                                {0, 0, 1, 0},
                                Seq(160, 0x20),
                                {0, 0, 0, 0x10},
                                Fill(16, 0xC5)});
    // The next line takes the first entry, so an empty log has to end the test here.
    ASSERT_EQ(Sent(token).size(), 1u);
    EXPECT_EQ(Sent(token)[0], expected);

    // An SM2 image that happens to be 256 bytes long is still an SM2 image.
    token.ClearLogs();
    // The image is 164 + 92 = 256 bytes, the same as an RSA 2048 wrapped key, so a choice by
    // length would send it without re-encoding.
    EXPECT_EQ(ApduImportSessionKey(info, appId, cid, CONTAINER_TYPE_SM2, 0x401, BA(EccBlob(92, 92)),
                                   reference),
              0x9000);
    ASSERT_EQ(Sent(token).size(), 1u);
    // Re-encoding adds 4 bytes to the 256, and the data of 272 bytes no longer fits one length
    // byte, so the header grows from 5 to 7 bytes.
    EXPECT_EQ(Sent(token)[0].size(), 7u + 2 + 2 + 8 + 260);

    // Malformed inputs are refused before anything is sent.
    token.ClearLogs();
    // The declared cipher length must match the bytes present exactly, in both directions. With
    // 0xFFFFFFFF, adding the 164-byte head in 32 bits would wrap to 163 and look short enough. 163
    // bytes are one less than the head, and 180 is the size of a valid SM2 image with a 16-byte
    // cipher, which does not help under the RSA type. The last row has a length that RSA accepts,
    // but no container type to go with it.
    struct Refused {
        uint32_t type;
        Bytes key;
    } refused[] = {
        {CONTAINER_TYPE_SM2, EccBlob(16, 17)},  // CipherLen longer than the cipher
        {CONTAINER_TYPE_SM2, EccBlob(16, 15)},  // shorter
        {CONTAINER_TYPE_SM2, Seq(163)},         // no complete head
        {CONTAINER_TYPE_SM2, EccBlob(16, 0xFFFFFFFF)},
        {CONTAINER_TYPE_RSA, Seq(180)},
        {CONTAINER_TYPE_RSA, Seq(127)},
        {CONTAINER_TYPE_NONE, Seq(128)},
    };
    for (const Refused& r : refused) {
        // A fresh output with one byte is used per row, so each refusal is shown to leave it
        // alone.
        ByteArray keep(BA(Bytes{0x99}));
        EXPECT_EQ(ApduImportSessionKey(info, appId, cid, r.type, 0x401, BA(r.key), keep),
                  ST_INVALID_PARAM)
            << r.type << " " << r.key.size();
        EXPECT_EQ(B(keep), Bytes{0x99});
    }
    EXPECT_TRUE(Sent(token).empty());
    // The same call with the RSA type and 128 bytes is accepted, which shows that the rows above
    // fail because of their type or length and not because of the ids or the algorithm.
    EXPECT_EQ(
        ApduImportSessionKey(info, appId, cid, CONTAINER_TYPE_RSA, 0x401, BA(Seq(128)), reference),
        0x9000);
}

// The commands differ in what a failure does to the output: RSA signing and both private-key
// decryptions empty it, while ECC signing leaves the old bytes. Callers that reuse a buffer depend
// on this difference, so it is fixed here per command.
TEST_F(KeyCommands, OutputsAfterFailures) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    for (uint8_t ins :
         {INS_RSA_SIGN, INS_RSA_PRIVATE_DECRYPT, INS_ECC_PRIVATE_DECRYPT, INS_ECC_SIGN}) {
        applet.SetInsAnswer(ins, {0x69, 0x82});
    }
    const ByteArray appId(BA(kAppId));
    const ByteArray cid(BA(kCid));
    const ByteArray input(BA(Seq(32)));
    ByteArray out(BA(Bytes{1, 2}));
    EXPECT_EQ(ApduRsaSignData(info, appId, cid, 3, input, out), 0x6982);
    EXPECT_TRUE(out.IsEmpty());
    // The call before emptied the array, so it is filled again; otherwise the next check for
    // emptiness would pass without proving anything.
    out = BA(Bytes{1, 2});
    EXPECT_EQ(ApduRsaPriKeyDecrypt(info, 1, appId, cid, input, out), 0x6982);
    EXPECT_TRUE(out.IsEmpty());
    out = BA(Bytes{1, 2});
    EXPECT_EQ(ApduEccPriKeyDecrypt(info, 1, appId, cid, input, out), 0x6982);
    EXPECT_TRUE(out.IsEmpty());
    out = BA(Bytes{1, 2});
    EXPECT_EQ(ApduEccSignData(info, appId, cid, input, out), 0x6982);
    // The old bytes are still there, so after a failed ECC signature only the result code tells
    // that they are not a signature.
    EXPECT_EQ(B(out), (Bytes{1, 2}));

    // The array still holds the two bytes from the failed call, and the exact comparison shows
    // that a successful signature replaces them.
    applet.SetInsAnswer(INS_RSA_SIGN, Cat({Seq(128), {0x90, 0x00}}));
    EXPECT_EQ(ApduRsaSignData(info, appId, cid, 3, input, out), 0x9000);
    EXPECT_EQ(B(out), Seq(128));
}

}  // namespace
}  // namespace apdu_test
