// File and container commands: layouts, the 256-byte pieces of READ FILE and WRITE FILE, the
// 16-bit offset limit and the certificate answer.
#include "apdu/file_container_commands.h"

#include <functional>

#include "common/status.h"
#include "tests/apdu/apdu_fixture.h"

namespace apdu_test {
namespace {

using FileCommands = CardTest;

// The id goes out high byte first. In the file commands without a data length of their own beyond
// the name it fills header bytes 2 and 3, while the container commands carry the same two bytes at
// the start of the data.
const Bytes kAppId{0x00, 0x01};
const Bytes kContainerId{0x00, 0x07};

// Each row pairs a call with the exact command it must put on the wire. The expected bytes are
// written out by hand instead of being built with the production helpers, so an error in a builder
// cannot cancel itself out here.
TEST_F(FileCommands, BytesOnTheWire) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    const ByteArray appId(BA(kAppId));
    const ByteArray cid(BA(kContainerId));
    // Padded fills the name to 32 bytes, which is why DELETE FILE expects a length of 0x20 and
    // CREATE FILE 0x2C, that is 32 for the name plus three 4-byte numbers.
    const Bytes name = Padded("abc");
    const ByteArray n(BA(name));
    const Bytes cert = Seq(1000);
    ByteArray out;
    // READ FILE, WRITE FILE and the certificate commands use the three-byte length form even for
    // short data. READ FILE with a 31-byte name has 2 + 2 + 2 + 2 + 31 = 39 bytes, sent as 00 00
    // 27. IMPORT CERTIFICATE adds 9 bytes in front of the certificate, so 1000 becomes 1009, or 00
    // 03 F1, while the inner length stays 00 00 03 E8. The certificate kind, 1 for signing and 0
    // for encryption, is a data byte on import but header byte 2 on export.
    const std::vector<WireCase> cases = {
        {"CREATE FILE", [&] { return ApduCreateFile(info, appId, n, 100, 0xFF, 0x01); },
         Cat({{0x80, 0x30, 0x00, 0x01, 0x2C},
              name,
              {0, 0, 0, 0x64, 0, 0, 0, 0xFF, 0, 0, 0, 0x01}})},
        {"DELETE FILE", [&] { return ApduDeleteFile(info, appId, n); },
         Cat({{0x80, 0x32, 0x00, 0x01, 0x20}, name})},
        {"ENUM FILES",
         [&] { return ApduEnumFiles(info, appId, out); },
         {0x80, 0x34, 0x00, 0x01, 0x00}},
        {"GET FILE INFO", [&] { return ApduGetFileInfo(info, appId, n, out); },
         Cat({{0x80, 0x36, 0x00, 0x01, 0x20}, name})},
        {"READ FILE", [&] { return ApduReadFile(info, appId, BA(Padded("idx", 31)), 0, 256, out); },
         Cat({{0x80, 0x38, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
               0x1F},
              Padded("idx", 31)})},
        {"WRITE FILE", [&] { return ApduWriteFile(info, appId, n, 0x0102, BA(Seq(5))); },
         Cat({{0x80, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x00, 0x01, 0x01, 0x02, 0x00, 0x20},
              name,
              {0x00, 0x05},
              Seq(5)})},
        {"CREATE CONTAINER", [&] { return ApduCreateContainer(info, appId, n, out); },
         Cat({{0x80, 0x40, 0x00, 0x00, 0x22}, kAppId, name})},
        {"OPEN CONTAINER", [&] { return ApduOpenContainer(info, appId, n, out); },
         Cat({{0x80, 0x42, 0x00, 0x00, 0x22}, kAppId, name})},
        {"CLOSE CONTAINER", [&] { return ApduCloseContainer(info, appId, cid); },
         Cat({{0x80, 0x44, 0x00, 0x00, 0x04}, kAppId, kContainerId})},
        {"ENUM CONTAINER", [&] { return ApduEnumContainer(info, appId, out); },
         Cat({{0x80, 0x46, 0x00, 0x00, 0x02}, kAppId})},
        {"DELETE CONTAINER", [&] { return ApduDeleteContainer(info, appId, n); },
         Cat({{0x80, 0x48, 0x00, 0x00, 0x22}, kAppId, name})},
        {"GET CONTAINER INFO", [&] { return ApduGetContainerInfo(info, appId, n, out); },
         Cat({{0x80, 0x4A, 0x00, 0x00, 0x22}, kAppId, name})},
        {"IMPORT CERTIFICATE", [&] { return ApduImportCertificate(info, appId, cid, 1, BA(cert)); },
         Cat({{0x80, 0x4C, 0x00, 0x00, 0x00, 0x03, 0xF1},
              kAppId,
              kContainerId,
              {0x01, 0x00, 0x00, 0x03, 0xE8},
              cert})},
        {"IMPORT CERTIFICATE encryption",
         [&] { return ApduImportCertificate(info, appId, cid, 0, BA(Seq(3))); },
         Cat({{0x80, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x0C},
              kAppId,
              kContainerId,
              {0x00, 0x00, 0x00, 0x00, 0x03},
              Seq(3)})},
        {"EXPORT CERTIFICATE signing",
         [&] { return ApduExportCertificate(out, info, appId, cid, 1); },
         Cat({{0x80, 0x4E, 0x01, 0x00, 0x00, 0x00, 0x04}, kAppId, kContainerId})},
        {"EXPORT CERTIFICATE encryption",
         [&] { return ApduExportCertificate(out, info, appId, cid, 0); },
         Cat({{0x80, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x04}, kAppId, kContainerId})},
    };
    // The lambdas hold references to the locals above, so the table has to be run inside this
    // test.
    ExpectOnTheWire(token, cases);
}

// The split yields the number of full 256-byte blocks and the rest: 600 gives 2 blocks and 88
// bytes. An exact multiple leaves a rest of 0, and a length of 0 gives no block at all, so a
// caller that must still send one command has to handle that case itself.
TEST(FilePieces, SplitInto256Blocks) {
    struct Case {
        uint32_t n, whole, remainder;
    } cases[] = {{0, 0, 0}, {255, 0, 0}, {256, 1, 0}, {257, 1, 1}, {600, 2, 88}, {65536, 256, 0}};
    for (const Case& c : cases) {
        // Both outputs start at 99, a value no row expects, so an output that is left unwritten
        // shows up as a failure.
        uint32_t whole = 99, remainder = 99;
        SplitInto256Blocks(c.n, whole, remainder);
        EXPECT_EQ(whole, c.whole) << c.n;
        EXPECT_EQ(remainder, c.remainder) << c.n;
    }
}

// Offset and count of every READ FILE piece (bytes 7-8 and 9-10 after the 2-byte AppId).
std::vector<std::pair<uint32_t, uint32_t>> ReadPieces(const std::vector<Bytes>& sent) {
    // Pieces are collected in the order sent, which lets the caller compare order and boundaries
    // in a single equality.
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (const Bytes& c : sent) {
        // Reading up to index 12 needs 13 bytes, and other instructions are skipped because their
        // data has a different layout.
        if (c.size() < 13 || c[1] != INS_READ_FILE) continue;
        // Four header bytes and three length bytes put the AppId at indexes 7 and 8, so the offset
        // is at 9 and 10 and the count at 11 and 12, high byte first. The bytes 01 0A give offset
        // 266.
        pieces.emplace_back((c[9] << 8) | c[10], (c[11] << 8) | c[12]);
    }
    return pieces;
}

// A read is cut into commands of at most 256 bytes, each with its own offset, and the answers are
// joined in the caller's buffer.
TEST_F(FileCommands, ReadFilePiecesAndAppendedAnswers) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    // Every READ FILE gets the same one-byte body whatever count it asks for, so the number of
    // 0xAB bytes collected equals the number of pieces answered.
    applet.SetInsAnswer(INS_READ_FILE, {0xAB, 0x90, 0x00});
    using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;
    // A count of 0 still sends one command with count 0, and an exact 256 sends no empty piece
    // after it. For offset 100 and count 600 the pieces start at 100, 356 and 612, the last one
    // with 88 bytes. The last row ends exactly at 65536, the highest end that is allowed.
    struct Case {
        uint32_t offset, count;
        Pieces pieces;
    } cases[] = {
        {0, 0, {{0, 0}}},
        {0, 255, {{0, 255}}},
        {0, 256, {{0, 256}}},
        {10, 257, {{10, 256}, {266, 1}}},
        {100, 600, {{100, 256}, {356, 256}, {612, 88}}},
        {65280, 256, {{65280, 256}}},
    };
    for (const Case& c : cases) {
        // The log keeps growing across calls, so it is emptied to leave only this row's commands
        // for the comparison.
        token.ClearLogs();
        // The buffer starts with one byte to show that ApduReadFile appends to what is there. A
        // caller that wants only the file's bytes must pass an empty array.
        ByteArray data(BA(Bytes{0x01}));
        EXPECT_EQ(ApduReadFile(info, BA(kAppId), BA(Padded("f")), c.offset, c.count, data), 0x9000)
            << c.count;
        EXPECT_EQ(ReadPieces(Sent(token)), c.pieces) << c.count;
        Bytes expected{0x01};
        expected.insert(expected.end(), c.pieces.size(), 0xAB);
        EXPECT_EQ(B(data), expected) << c.count;
    }
}

// When a piece fails, its status word becomes the result, no further piece is sent, and the bytes
// already read stay in the buffer. Callers therefore have to look at the result before using the
// data.
TEST_F(FileCommands, ReadFileStopsAtTheFirstFailingPiece) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    ByteArray appId(BA(kAppId));
    ByteArray name(BA(Padded("f")));
    ByteArray first, second;
    // The builder supplies the exact commands that the scripts below are matched against, so the
    // two pieces can be given different answers although they share one instruction.
    BuildReadFileApdu(first, appId, name, 0, 256);
    BuildReadFileApdu(second, appId, name, 256, 256);
    applet.AddScript(B(first), Cat({Fill(256, 0x11), {0x90, 0x00}}));
    applet.AddScript(B(second), {0x6B, 0x00});
    ByteArray data;
    // 700 bytes would need pieces of 256, 256 and 188; the second one fails, so the third is never
    // sent and the log holds two commands.
    EXPECT_EQ(ApduReadFile(info, appId, name, 0, 700, data), 0x6B00);
    EXPECT_EQ(Sent(token).size(), 2u);
    EXPECT_EQ(B(data), Fill(256, 0x11));
}

// Writing uses the same 256-byte split as reading, here from offset 7 so that a file offset cannot
// be confused with a position in the data.
TEST_F(FileCommands, WriteFilePieces) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    applet.SetInsAnswer(INS_WRITE_FILE, {0x90, 0x00});
    const ByteArray appId(BA(kAppId));
    const Bytes name = Padded("f");
    struct Case {
        size_t n;
        // Writing no bytes still sends one command with a zero length, and 512 bytes make exactly
        // two pieces with no empty third one.
        std::vector<std::pair<uint32_t, size_t>> pieces;  // offset, piece length
    } cases[] = {{0, {{7, 0}}},
                 {200, {{7, 200}}},
                 {512, {{7, 256}, {263, 256}}},
                 {600, {{7, 256}, {263, 256}, {519, 88}}}};
    for (const Case& c : cases) {
        token.ClearLogs();
        const Bytes data = Seq(c.n, 3);
        EXPECT_EQ(ApduWriteFile(info, appId, BA(name), 7, BA(data)), 0x9000) << c.n;
        const std::vector<Bytes> sent = Sent(token);
        // The loop below indexes the expected pieces by the number of commands sent, so a mismatch
        // has to stop the test here.
        ASSERT_EQ(sent.size(), c.pieces.size()) << c.n;
        for (size_t i = 0; i < sent.size(); ++i) {
            const auto& piece = c.pieces[i];
            // The file offset minus the starting offset 7 gives the position in the source: the
            // piece at 263 takes its bytes from 256 on.
            const uint32_t position = piece.first - 7;
            const Bytes chunk(data.begin() + position,
                              data.begin() + position + static_cast<long>(piece.second));
            // AppId, offset, name length, name, piece length and piece are counted. A full piece
            // gives 2 + 2 + 2 + 32 + 2 + 256 = 296, sent as 00 01 28.
            const uint32_t length =
                static_cast<uint32_t>(2 + 2 + 2 + name.size() + 2 + piece.second);
            const Bytes expected =
                Cat({{0x80, 0x3A, 0x00, 0x00, 0x00, static_cast<uint8_t>(length >> 8),
                      static_cast<uint8_t>(length)},
                     kAppId,
                     {static_cast<uint8_t>(piece.first >> 8), static_cast<uint8_t>(piece.first)},
                     {0x00, 0x20},
                     name,
                     {static_cast<uint8_t>(piece.second >> 8), static_cast<uint8_t>(piece.second)},
                     chunk});
            EXPECT_EQ(sent[i], expected) << c.n << " piece " << i;
        }
    }
    // The first failing piece ends the transfer.
    token.ClearLogs();
    applet.SetInsAnswer(INS_WRITE_FILE, {0x6A, 0x82});
    // 600 bytes would take three commands, so a single logged command proves that the status word
    // of the first ended the loop.
    EXPECT_EQ(ApduWriteFile(info, appId, BA(name), 0, BA(Seq(600))), 0x6A82);
    EXPECT_EQ(Sent(token).size(), 1u);
}

// Offsets travel as 16 bits: a transfer past 65536 is refused, never wrapped to offset 0.
TEST_F(FileCommands, TransfersPastTheSixteenBitOffsetAreRefusedUnsent) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    // The card would answer both instructions with success, so the refusals below can only come
    // from the host's own check.
    Applet(token).SetInsAnswer(INS_READ_FILE, {0x90, 0x00});
    Applet(token).SetInsAnswer(INS_WRITE_FILE, {0x90, 0x00});
    const ByteArray appId(BA(kAppId));
    const ByteArray name(BA(Padded("f")));
    ByteArray data(BA(Bytes{0x42}));
    // The end, 65535 + 2 = 65537, is one past the limit.
    EXPECT_EQ(ApduReadFile(info, appId, name, 65535, 2, data), SW_WRONG_PARAMETERS);
    // Here the end equals the limit and nothing is asked for, but the offset itself no longer fits
    // into 16 bits, so a check of the end alone would not be enough.
    EXPECT_EQ(ApduReadFile(info, appId, name, 65536, 0, data), SW_WRONG_PARAMETERS);
    // In 32 bits this sum wraps to 0x100 and would look like a small transfer, so the limit check
    // must not rely on a plain 32-bit addition.
    EXPECT_EQ(ApduReadFile(info, appId, name, 0xFFFFFF00u, 0x200, data), SW_WRONG_PARAMETERS);
    EXPECT_EQ(ApduReadFile(info, appId, name, 0, 0xFFFFFFFFu, data), SW_WRONG_PARAMETERS);
    EXPECT_EQ(ApduWriteFile(info, appId, name, 65000, BA(Seq(600))), SW_WRONG_PARAMETERS);
    // A refused read leaves the buffer as it was, and none of the transfers sends even its first
    // piece.
    EXPECT_EQ(B(data), Bytes{0x42});
    EXPECT_TRUE(Sent(token).empty());
    // Up to the limit is fine.
    EXPECT_EQ(ApduWriteFile(info, appId, name, 65536 - 600, BA(Seq(600))), 0x9000);
    // The start is 64936, so the pieces begin at 64936, 65192 and 65448, and the last 88 bytes end
    // exactly at 65536.
    EXPECT_EQ(Sent(token).size(), 3u);
}

// The answer body starts with a four-byte length, high byte first, which is removed before the
// certificate is handed over; 00 00 03 84 stands for 900.
TEST_F(FileCommands, ExportCertificateAnswer) {
    EmulatedToken& token = AddCard();
    DeviceOpenInfo& info = Connect(token);
    TokenApplet& applet = Applet(token);
    const ByteArray appId(BA(kAppId));
    const ByteArray cid(BA(kContainerId));
    struct Case {
        // In the second row the body is just the length word, which gives success with an empty
        // certificate, while three bytes cannot hold the word and give ST_FAILED despite the
        // 0x9000 status.
        Bytes reply;
        int result;
        Bytes certificate;
    } cases[] = {
        {Cat({{0, 0, 3, 0x84}, Seq(900), {0x90, 0x00}}), 0x9000, Seq(900)},
        {{1, 2, 3, 4, 0x90, 0x00}, 0x9000, {}},
        {{1, 2, 3, 0x90, 0x00}, ST_FAILED, {}},  // too short to hold the length word
        {{0x6A, 0x82}, 0x6A82, {}},
    };
    for (const Case& c : cases) {
        applet.SetInsAnswer(INS_EXPORT_CERTIFICATE, c.reply);
        // Old contents are present in every row and gone in every result, including the failures.
        // This output is replaced or emptied, unlike the buffer of ApduReadFile, which is appended
        // to.
        ByteArray certificate(BA(Bytes{9, 9, 9}));
        EXPECT_EQ(ApduExportCertificate(certificate, info, appId, cid, 1), c.result);
        EXPECT_EQ(B(certificate), c.certificate);
    }
}

}  // namespace
}  // namespace apdu_test
