// Files through the exported functions against the emulated token: creation limits, rights,
// reads and writes in 256-byte pieces, attributes, deletion and the file list without the hidden
// index file.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file_container_fixture.h"

namespace {

// Exercises file creation, transfer, attributes, deletion and listing through the exported
// functions, and checks the results from two sides: what the caller gets back and which commands
// the token logged. Create, Write, Read and FileList wrap the calls, while ReadPieces and
// WritePieces decode the logged commands into offsets and lengths. Since the log grows with each
// command, a test clears it right before the calls it wants to count. Some tests also change the
// emulated card directly, to shrink its space or script an answer.
constexpr const char* kIndexFile = "A80D86DC51044459473694CE5A3F649";

class FileTest : public FileContainerTest {
protected:
    // A null app stands for the fixture's application. The name is copied because the function
    // takes a writable pointer.
    ULONG Create(const std::string& name, ULONG size, ULONG read = SECURE_ANYONE_ACCOUNT,
                 ULONG write = SECURE_ANYONE_ACCOUNT, HAPPLICATION app = nullptr) {
        std::string text = name;
        return SKF_CreateFile(app ? app : app_, &text[0], size, read, write);
    }
    ULONG Write(const char* name, ULONG offset, std::vector<uint8_t> data, HAPPLICATION app = nullptr) {
        data.push_back(0);   // a valid pointer also for no data
        return SKF_WriteFile(app ? app : app_, const_cast<char*>(name), offset, data.data(),
                             static_cast<ULONG>(data.size() - 1));
    }
    // The size of out is the capacity offered. On success out shrinks to the length reported; on
    // failure it keeps its size and whatever the call left in it.
    ULONG Read(const char* name, ULONG offset, ULONG count, std::vector<uint8_t>& out,
               HAPPLICATION app = nullptr) {
        ULONG length = static_cast<ULONG>(out.size());
        const ULONG result =
            SKF_ReadFile(app ? app : app_, const_cast<char*>(name), offset, count, out.data(), &length);
        if (result == SAR_OK) out.resize(length);
        return result;
    }
    std::string FileList() {
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
        // The extra byte keeps the pointer valid for an empty list. The result is built with an
        // explicit size, because the list contains zero bytes between the names.
        std::vector<char> list(size + 1, 0);
        EXPECT_EQ(SKF_EnumFiles(app_, list.data(), &size), SAR_OK);
        return std::string(list.data(), size);
    }
    // (offset, count) of every READ FILE and (offset, piece length) of every WRITE FILE sent.
    std::vector<std::pair<uint16_t, uint16_t>> ReadPieces() {
        std::vector<std::pair<uint16_t, uint16_t>> pieces;
        // In a read command the offset stands at bytes 9 and 10 and the count at 11 and 12, both
        // big-endian.
        for (const auto& apdu : Commands(0x38)) pieces.emplace_back(Be16(apdu, 9), Be16(apdu, 11));
        return pieces;
    }
    std::vector<std::pair<uint16_t, uint16_t>> WritePieces() {
        std::vector<std::pair<uint16_t, uint16_t>> pieces;
        for (const auto& apdu : Commands(0x3A)) {
            // A write command carries the name between offset and piece length, so the length's
            // place depends on the name: for "DATA" it is at 13 + 4 = 17.
            const size_t nameLength = Be16(apdu, 11);
            pieces.emplace_back(Be16(apdu, 9), Be16(apdu, 13 + nameLength));
        }
        return pieces;
    }
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    // The i >> 8 term tells the 256-byte pieces apart. Without it the pattern would repeat every
    // 256 bytes and swapped pieces would go unnoticed; with seed 0, byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

TEST_F(FileTest, CreationLimits) {
    struct Case {
        const char* what;
        std::string name;
        ULONG size, read, write, expected;
        bool reachesToken;
    };
    // The order matters: the last row needs the file made by the first. "BIG2" breaks two rules
    // and shows that the size is checked before the rights.
    const std::vector<Case> cases = {
        {"32-byte name, 6144 bytes", std::string(32, 'A'), 6144, 0xFF, 0xFF, SAR_OK, true},
        {"33-byte name", std::string(33, 'B'), 10, 0xFF, 0xFF, SAR_INVALIDPARAMERR, false},
        {"empty name", "", 10, 0xFF, 0xFF, SAR_INVALIDPARAMERR, false},
        {"read rights 0x02", "R2", 10, 0x02, 0xFF, SAR_INVALIDPARAMERR, false},
        {"write rights 0x02", "W2", 10, 0xFF, 0x02, SAR_INVALIDPARAMERR, false},
        {"6145 bytes", "BIG", 6145, 0xFF, 0xFF, SAR_NO_ROOM, false},
        {"6145 bytes and rights 0x02", "BIG2", 6145, 0x02, 0x02, SAR_NO_ROOM, false},
        {"rights of every kind", "KINDS", 1, 0x00, 0x10, SAR_OK, true},
        {"existing file", std::string(32, 'A'), 1, 0xFF, 0xFF, SAR_FILE_ALREADY_EXIST, true},
    };
    for (const Case& c : cases) {
        token_->ClearLogs();
        EXPECT_EQ(Create(c.name, c.size, c.read, c.write), c.expected) << c.what;
        EXPECT_EQ(Commands(0x30).size(), c.reachesToken ? 1u : 0u) << c.what;
    }
    // The explicit 8 keeps the zero bytes of the literal: one ends the 32-character name, one ends
    // "KINDS" and the last one ends the list.
    EXPECT_EQ(FileList(), std::string(32, 'A') + std::string("\0KINDS\0\0", 8));
}

TEST_F(FileTest, CreationRightAndFullToken) {
    // An application whose files only the user may create and delete.
    HAPPLICATION userApp = nullptr;
    ASSERT_EQ(SKF_CreateApplication(device_, const_cast<char*>("USER_FILES"),
                                    const_cast<char*>(kAdminPin), 3, const_cast<char*>(kUserPin),
                                    3, SECURE_USER_ACCOUNT, &userApp),
              SAR_OK);
    EXPECT_EQ(Create("F", 10, 0xFF, 0xFF, userApp), SAR_USER_NOT_LOGGED_IN);
    // The right belongs to the user alone, so an administrator login does not satisfy it.
    LoginAdmin(userApp);
    EXPECT_EQ(Create("F", 10, 0xFF, 0xFF, userApp), SAR_USER_NOT_LOGGED_IN);
    LoginUser(userApp);
    EXPECT_EQ(Create("F", 10, 0xFF, 0xFF, userApp), SAR_OK);
    ASSERT_EQ(SKF_ClearSecureState(userApp), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(userApp, const_cast<char*>("F")), SAR_USER_NOT_LOGGED_IN);

    // Room for one more file of 100 bytes, not for two.
    const size_t used = Card().WithState([](CardState& s) { return s.UsedFileSpace(); });
    // The space in use is measured and not assumed. With 150 bytes on top, the first file of 100
    // fits and leaves at most 50, too little for the second.
    Card().WithState([&](CardState& s) { s.defaults.totalSpace = static_cast<uint32_t>(used + 150); });
    EXPECT_EQ(Create("ROOM", 100), SAR_OK);
    EXPECT_EQ(Create("NO_ROOM", 100), SAR_UNKNOWNERR);   // 6A84 from the token
    EXPECT_EQ(FileList(), std::string("ROOM\0\0", 6));
    EXPECT_EQ(SKF_DeleteFile(app_, const_cast<char*>("ROOM")), SAR_OK);
    EXPECT_EQ(Create("NO_ROOM", 100), SAR_OK);   // the room came back
}

TEST_F(FileTest, WritesAndReadsInPieces) {
    ASSERT_EQ(Create("DATA", 6144), SAR_OK);
    struct Case {
        ULONG offset, size;
        std::vector<std::pair<uint16_t, uint16_t>> pieces;   // (offset, length) sent
    };
    // Transfers are cut from their start offset, not at multiples of 256 in the file: 257 bytes at
    // 100 go as 256 at 100 and 1 at 356. An empty transfer still sends one command of length 0.
    const std::vector<Case> cases = {
        {0, 0, {{0, 0}}},
        {10, 255, {{10, 255}}},
        {0, 256, {{0, 256}}},
        {100, 257, {{100, 256}, {356, 1}}},
        {5000, 600, {{5000, 256}, {5256, 256}, {5512, 88}}},
        {0, 6144, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
        const std::vector<uint8_t> data = Pattern(c.size, static_cast<uint8_t>(c.offset));
        token_->ClearLogs();
        ASSERT_EQ(Write("DATA", c.offset, data), SAR_OK);
        // Ten bytes more than needed, so the comparison with data also proves that the reported
        // length is the count asked for and not the buffer's size.
        std::vector<uint8_t> back(c.size + 10, 0xEE);
        ASSERT_EQ(Read("DATA", c.offset, c.size, back), SAR_OK);
        EXPECT_EQ(back, data);
        if (c.size == 6144) {
            // 6144 / 256 = 24 pieces, the last one starting at 23 * 256 = 5888.
            EXPECT_EQ(WritePieces().size(), 24u);
            EXPECT_EQ(ReadPieces().size(), 24u);
            EXPECT_EQ(ReadPieces().back(), (std::pair<uint16_t, uint16_t>(5888, 256)));
        } else {
            EXPECT_EQ(WritePieces(), c.pieces);
            EXPECT_EQ(ReadPieces(), c.pieces);
        }
        // Looks into the card itself: the file keeps its created size whatever part of it is
        // written.
        EXPECT_EQ(WithApp([](CardApplication& app) {
                      const CardFile* file = app.FindFile("DATA");
                      return file ? file->content : std::vector<uint8_t>();
                  }).size(),
                  6144u);
    }
}

TEST_F(FileTest, TransfersOutsideTheFile) {
    ASSERT_EQ(Create("DATA", 600), SAR_OK);
    ASSERT_EQ(Write("DATA", 0, Pattern(600, 1)), SAR_OK);
    std::vector<uint8_t> out(1000, 0xEE);

    // Past the end of the file: the token refuses (6B00).
    EXPECT_EQ(Write("DATA", 500, Pattern(101, 2)), SAR_UNKNOWNERR);
    EXPECT_EQ(Read("DATA", 599, 2, out), SAR_UNKNOWNERR);

    // Offsets past 16 bits: refused before anything is sent.
    token_->ClearLogs();
    EXPECT_EQ(Write("DATA", 65000, Pattern(537, 3)), SAR_UNKNOWNERR);
    // In 32 bits 0xFFFFFFF0 + 32 wraps to 16, and 16 + 0xFFFFFFF8 in the last read wraps to 8.
    // Both ends would seem to lie inside the file, so the range check must not be fooled by the
    // wrapped sum.
    EXPECT_EQ(Write("DATA", 0xFFFFFFF0u, Pattern(32, 3)), SAR_UNKNOWNERR);
    EXPECT_EQ(Read("DATA", 65535, 2, out), SAR_UNKNOWNERR);
    EXPECT_EQ(Read("DATA", 16, 0xFFFFFFF8u, out), SAR_UNKNOWNERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // A short buffer: the whole file is read first, then SAR_NO_ROOM with the size; nothing copied.
    token_->ClearLogs();
    std::vector<uint8_t> small(100, 0xEE);
    ULONG length = 100;
    EXPECT_EQ(SKF_ReadFile(app_, const_cast<char*>("DATA"), 0, 600, small.data(), &length),
              SAR_NO_ROOM);
    EXPECT_EQ(length, 600u);
    EXPECT_EQ(small, std::vector<uint8_t>(100, 0xEE));
    EXPECT_EQ(ReadPieces().size(), 3u);

    // The middle piece refused: no third piece, nothing copied, nothing written.
    std::vector<uint8_t> secondPiece = Commands(0x38)[1];
    // Scripts a 6B00 answer for the second read command, whose bytes were taken from the log of
    // the read above. That has to happen before the log is cleared, and the next read must ask for
    // the same range to meet it.
    Card().AddScript(secondPiece, {0x6B, 0x00}, true);
    token_->ClearLogs();
    std::vector<uint8_t> whole(600, 0xEE);
    length = 600;
    EXPECT_EQ(SKF_ReadFile(app_, const_cast<char*>("DATA"), 0, 600, whole.data(), &length),
              SAR_UNKNOWNERR);
    EXPECT_EQ(ReadPieces().size(), 2u);
    EXPECT_EQ(whole, std::vector<uint8_t>(600, 0xEE));
    EXPECT_EQ(length, 600u);
}

TEST_F(FileTest, RightsAgainstLoginStates) {
    const ULONG rights[] = {SECURE_NEVER_ACCOUNT, SECURE_ADM_ACCOUNT, SECURE_USER_ACCOUNT,
                            SECURE_ANYONE_ACCOUNT};
    // The files are created before any login, which works because the fixture's application lets
    // anyone create files.
    for (ULONG right : rights) {
        const std::string name = "F" + std::to_string(right);
        ASSERT_EQ(Create(name, 16, right, right), SAR_OK);
    }
    enum Login { kNone, kUser, kAdmin };
    for (Login login : {kNone, kUser, kAdmin}) {
        // Starts each round without a login, so the user's login from one round cannot help the
        // administrator's in the next.
        ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
        if (login == kUser) LoginUser(app_);
        if (login == kAdmin) LoginAdmin(app_);
        for (ULONG right : rights) {
            SCOPED_TRACE(testing::Message() << "login " << login << " rights " << right);
            // The login must match the right exactly: an administrator cannot open a user file,
            // and SECURE_NEVER_ACCOUNT stays closed in all three states.
            const bool met = right == SECURE_ANYONE_ACCOUNT ||
                             (login == kUser && right == SECURE_USER_ACCOUNT) ||
                             (login == kAdmin && right == SECURE_ADM_ACCOUNT);
            const ULONG expected = met ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
            const std::string name = "F" + std::to_string(right);
            EXPECT_EQ(Write(name.c_str(), 0, Pattern(16, 9)), expected);
            std::vector<uint8_t> out(16);
            EXPECT_EQ(Read(name.c_str(), 0, 16, out), expected);
        }
    }
}

TEST_F(FileTest, AttributesAndDeletion) {
    ASSERT_EQ(Create("INFO", 256, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
    FILEATTRIBUTE info;
    // The 0x5A fill exposes bytes that the call does not write.
    std::memset(&info, 0x5A, sizeof(info));
    ASSERT_EQ(SKF_GetFileInfo(app_, const_cast<char*>("INFO"), &info), SAR_OK);
    // The initializer fills the rest of the array with zeros, so the comparison also requires the
    // returned name to be zero-padded to 32 bytes.
    char expectedName[32] = "INFO";
    EXPECT_EQ(std::memcmp(info.FileName, expectedName, 32), 0);   // all 44 bytes written
    EXPECT_EQ(info.FileSize, 256u);
    EXPECT_EQ(info.ReadRights, SECURE_ANYONE_ACCOUNT);
    EXPECT_EQ(info.WriteRights, SECURE_USER_ACCOUNT);

    // A missing file, and a name too long for any file (nothing sent).
    std::memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(SKF_GetFileInfo(app_, const_cast<char*>("MISSING"), &info), SAR_FILE_NOT_EXIST);
    token_->ClearLogs();
    std::string longName(40, 'L');
    EXPECT_EQ(SKF_GetFileInfo(app_, &longName[0], &info), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DeleteFile(app_, &longName[0]), SAR_INVALIDPARAMERR);
    std::vector<uint8_t> out(4);
    EXPECT_EQ(Read(longName.c_str(), 0, 4, out), SAR_INVALIDPARAMERR);
    EXPECT_EQ(Write(longName.c_str(), 0, {1}), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    // info was refilled with 0x5A before the failing calls, so these checks show that neither
    // refusal wrote to the record.
    const FILEATTRIBUTE& untouched = info;
    EXPECT_EQ(static_cast<uint8_t>(untouched.FileName[0]), 0x5A);
    EXPECT_EQ(untouched.FileSize, 0x5A5A5A5Au);

    EXPECT_EQ(SKF_DeleteFile(app_, const_cast<char*>("INFO")), SAR_OK);
    EXPECT_EQ(SKF_DeleteFile(app_, const_cast<char*>("INFO")), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(SKF_GetFileInfo(app_, const_cast<char*>("INFO"), &info), SAR_FILE_NOT_EXIST);
}

TEST_F(FileTest, FileListHidesTheIndexFile) {
    // Only the index file: an empty list.
    ULONG size = 99;
    EXPECT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    char buffer[8] = {'x'};
    size = sizeof(buffer);
    EXPECT_EQ(SKF_EnumFiles(app_, buffer, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    // The index file does exist on the card, so the empty list means it was filtered out.
    EXPECT_EQ(WithApp([](CardApplication& app) { return app.FindFile(kIndexFile) != nullptr; }),
              true);

    ASSERT_EQ(Create("A", 1), SAR_OK);
    ASSERT_EQ(Create("B", 1), SAR_OK);
    const std::string expected("A\0B\0\0", 5);
    size = 0;
    EXPECT_EQ(SKF_EnumFiles(app_, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, expected.size());
    // One byte less than the five needed. Unlike a short digest buffer, this refusal also reports
    // the required size.
    std::vector<char> shortList(4, 'x');
    size = 4;
    EXPECT_EQ(SKF_EnumFiles(app_, shortList.data(), &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(shortList, std::vector<char>(4, 'x'));
    EXPECT_EQ(FileList(), expected);

    // A list far longer than one answer piece arrives whole.
    std::string many;
    // Starting at 100 keeps the number at three digits, so each name has 29 + 3 = 32 characters,
    // the longest allowed. The 40 names with their zero bytes add 1320 bytes to the list.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "FILE_WITH_A_LONG_NAME_NUMBER_" + std::to_string(100 + i);
        ASSERT_EQ(Create(name, 1), SAR_OK);
        many += name + std::string(1, '\0');
    }
    EXPECT_EQ(FileList(), std::string("A\0B\0", 4) + many + std::string(1, '\0'));
}

}  // namespace
