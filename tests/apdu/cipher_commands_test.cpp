// Cipher and MAC commands and the raw pass-through.
#include "apdu/cipher_commands.h"

#include <functional>

#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {
namespace {

using CipherCommands = CardTest;

// Three different values, so that identifiers passed in the wrong order would change the bytes
// sent.
const Bytes kK1{0x00, 0x01}, kK2{0x00, 0x07}, kK3{0x12, 0x34};

// Data commands carry a three-byte length, 00 and then the high and low byte, which counts the six
// identifier bytes too: 300 bytes of input give 306, sent as 00 01 32. Empty identifiers add
// nothing, so 1000 bytes alone give 00 03 E8.
TEST_F(CipherCommands, BytesOnTheWire) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const ByteArray k1(BA(kK1)), k2(BA(kK2)), k3(BA(kK3));
    const ByteArray empty;
    const Bytes keys = Cat({kK1, kK2, kK3});
    ByteArray out;
    // An encryption start holds 6 identifier bytes, 4 of algorithm, 2 of IV length, the IV, 4 of
    // padding code and 4 zeros: 36 (0x24) with a 16-byte IV, 28 (0x1C) with 8. An empty IV goes
    // out as 16 zero bytes there, but as length 0 with no bytes in a decryption start, which is
    // then 16 long. Padding 1 is sent as 3 in both, while 0 and 2 are sent as they are.
    const std::vector<WireCase> cases = {
        {"ENCRYPT INIT empty IV",
         [&] { return ApduEncryptInit(info, k1, k2, k3, 0x401, empty, 1); },
         Cat({{0x80, 0xA4, 0x00, 0x00, 0x24},
              keys,
              {0, 0, 4, 1, 0x00, 0x10},
              Fill(16, 0),
              {0, 0, 0, 3, 0, 0, 0, 0}})},
        {"ENCRYPT INIT 16-byte IV",
         [&] { return ApduEncryptInit(info, k1, k2, k3, 0x402, BA(Seq(16)), 2); },
         Cat({{0x80, 0xA4, 0x00, 0x00, 0x24},
              keys,
              {0, 0, 4, 2, 0x00, 0x10},
              Seq(16),
              {0, 0, 0, 2, 0, 0, 0, 0}})},
        {"ENCRYPT INIT 8-byte IV",
         [&] { return ApduEncryptInit(info, k1, k2, k3, 0x102, BA(Seq(8)), 0); },
         Cat({{0x80, 0xA4, 0x00, 0x00, 0x1C},
              keys,
              {0, 0, 1, 2, 0x00, 0x08},
              Seq(8),
              {0, 0, 0, 0, 0, 0, 0, 0}})},
        {"DECRYPT INIT empty IV", [&] { return ApduDecryptInit(info, k1, k2, k3, empty, 0, 0); },
         Cat({{0x80, 0xAC, 0x00, 0x00, 0x10}, keys, {0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
        {"DECRYPT INIT 16-byte IV",
         [&] { return ApduDecryptInit(info, k1, k2, k3, BA(Seq(16)), 1, 128); },
         Cat({{0x80, 0xAC, 0x00, 0x00, 0x20},
              keys,
              {0, 0x10},
              Seq(16),
              {0, 0, 0, 3},
              {0, 0, 0, 0x80}})},
        {"ENCRYPT", [&] { return ApduEncrypt(info, k1, k2, k3, BA(Seq(5)), out); },
         Cat({{0x80, 0xA6, 0x00, 0x00, 0x00, 0x00, 0x0B}, keys, Seq(5)})},
        {"ENCRYPT UPDATE", [&] { return ApduEncryptUpdate(info, k1, k2, k3, BA(Seq(192)), out); },
         Cat({{0x80, 0xA8, 0x00, 0x00, 0x00, 0x00, 0xC6}, keys, Seq(192)})},
        {"ENCRYPT FINAL empty", [&] { return ApduEncryptFinal(info, k1, k2, k3, empty, out); },
         Cat({{0x80, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x06}, keys})},
        {"DECRYPT", [&] { return ApduDecrypt(info, k1, k2, k3, BA(Seq(300)), out); },
         Cat({{0x80, 0xAE, 0x00, 0x00, 0x00, 0x01, 0x32}, keys, Seq(300)})},
        {"DECRYPT UPDATE", [&] { return ApduDecryptUpdate(info, k1, k2, k3, BA(Seq(16)), out); },
         Cat({{0x80, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x16}, keys, Seq(16)})},
        {"DECRYPT FINAL", [&] { return ApduDecryptFinal(info, k1, k2, k3, BA(Seq(1)), out); },
         Cat({{0x80, 0xB2, 0x00, 0x00, 0x00, 0x00, 0x07}, keys, Seq(1)})},
        {"ENCRYPT virtual container",
         [&] {
             // Zero identifiers are still sent, unlike empty ones: 4 zero bytes, 2 for the third
             // identifier and 2 of input make the length 8.
             return ApduEncrypt(info, BA(Bytes{0, 0}), BA(Bytes{0, 0}), k3, BA(Seq(2)), out);
         },
         Cat({{0x80, 0xA6, 0x00, 0x00, 0x00, 0x00, 0x08, 0, 0, 0, 0}, kK3, Seq(2)})},
        {"ENCRYPT all empty",
         [&] { return ApduEncrypt(info, empty, empty, empty, empty, out); },
         {0x80, 0xA6, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"DECRYPT one byte",
         [&] { return ApduDecrypt(info, empty, empty, empty, BA(Bytes{0x5A}), out); },
         {0x80, 0xAE, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5A}},
        {"DECRYPT 1000 bytes",
         [&] { return ApduDecrypt(info, empty, empty, empty, BA(Fill(1000, 1)), out); },
         Cat({{0x80, 0xAE, 0x00, 0x00, 0x00, 0x03, 0xE8}, Fill(1000, 1)})},
        {"TRANSMIT",
         [&] {
             // The caller supplies the whole command, header included. Nothing is added, so the
             // five bytes given are the five bytes expected.
             return ApduTransmit(info, BA(Bytes{0x80, 0x50, 0x00, 0x00, 0x08}), out);
         },
         {0x80, 0x50, 0x00, 0x00, 0x08}},
    };
    // The lambdas hold references to this test's locals, so they have to run before it returns.
    ExpectOnTheWire(token, cases);
}

TEST_F(CipherCommands, AnswersReachTheOutputOnlyWithSuccess) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    const ByteArray k(BA(kK1));
    // A marker value that shows whether a refused command touched the output.
    ByteArray out(BA(Bytes{7}));
    // The answer carries two data bytes ahead of the refusal. They must be dropped, leaving the
    // marker in place.
    applet.SetInsAnswer(INS_ENCRYPT, {0x01, 0x02, 0x6A, 0x80});
    EXPECT_EQ(ApduEncrypt(info, k, k, k, BA(Seq(16)), out), 0x6A80);
    EXPECT_EQ(B(out), Bytes{7});
    // Now the status is success: the 16 data bytes replace the marker and the trailing 90 00 is
    // cut off.
    applet.SetInsAnswer(INS_ENCRYPT, Cat({Seq(16, 9), {0x90, 0x00}}));
    EXPECT_EQ(ApduEncrypt(info, k, k, k, BA(Seq(16)), out), 0x9000);
    EXPECT_EQ(B(out), Seq(16, 9));

    // The pass-through hands the answer and status word over untouched.
    ByteArray answer;
    EXPECT_EQ(ApduTransmit(info, BA(Bytes{0x80, 0x50, 0x00, 0x00, 0x04}), answer), 0x9000);
    // Four bytes are the requested random data alone. The status word is the return value and is
    // not left at the end of the answer.
    EXPECT_EQ(answer.Length(), 4u);
}

}  // namespace
}  // namespace apdu_test
