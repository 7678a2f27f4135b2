// File and container operations of an application on an emulated token where the token's
// answers are out of the ordinary: lists without their terminator, short index tables, odd
// attribute answers, a token that cannot be reached; and the hidden application with its
// virtual container, which live in memory only.
#include <cstring>
#include <string>
#include <vector>

#include "apdu/file_container_commands.h"
#include "token/index_file.h"
#include "token_fixture.h"

namespace {

// The match is on the whole name: the list cases show this name left out, while the same text with
// an X behind it stays in the list.
constexpr const char* kIndexFile = "A80D86DC51044459473694CE5A3F649";

PinRecord Pin(const char* text) {
    PinRecord record;
    record.Assign(ByteArray(text));
    return record;
}

// Takes the data by value, so the success status 90 00 that ends an ISO 7816 answer is appended to
// a copy. With no data the answer is the two status bytes alone.
std::vector<uint8_t> WithOk(std::vector<uint8_t> data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

// Turns a built command into a vector, the form in which AddScript takes it.
std::vector<uint8_t> Bytes(const ByteArray& array) {
    return std::vector<uint8_t>(array.Data(), array.Data() + array.Length());
}

class FileContainerOps : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        app_ = &CreateApp("APP");
    }
    // Asks twice, as a caller would: a null buffer yields the size, the second call fills the
    // list. The extra byte keeps list.data() non-null when the size is 0; a null pointer would
    // turn the second call into another size query. The string is built with its length, so the
    // zero bytes between names survive.
    std::string FileList() {
        uint32_t size = 0;
        EXPECT_EQ(app_->EnumFiles(nullptr, &size), ST_OK);
        std::vector<uint8_t> list(size + 1);
        EXPECT_EQ(app_->EnumFiles(list.data(), &size), ST_OK);
        return std::string(reinterpret_cast<const char*>(list.data()), size);
    }
    Application* app_ = nullptr;
};

TEST_F(FileContainerOps, FileListsAsTheTokenSendsThem) {
    const std::string index(kIndexFile);
    // Both fields are std::string with explicit lengths because the data holds zero bytes; answer
    // excludes the status bytes.
    struct Case {
        std::string answer;
        std::string list;
    };
    // In the first case the answer is A, the index file, B and an end mark; dropping the index
    // file leaves A 00 B 00 00, five bytes. When the index file was the sole name, the result is
    // empty, without even the end mark.
    const std::vector<Case> cases = {
        {"A" + std::string(1, '\0') + index + std::string(1, '\0') + "B" + std::string(2, '\0'),
         std::string("A\0B\0\0", 5)},
        {index + std::string(2, '\0'), ""},
        {"", ""},
        {std::string("A\0B", 3), std::string("A\0B\0\0", 5)},   // unterminated last name
        {std::string("A\0\0C\0", 5), std::string("A\0\0", 3)},    // ends at the empty name
        {index + "X" + std::string(1, '\0'), index + "X" + std::string(2, '\0')},
    };
    for (const Case& c : cases) {
        Card().SetInsAnswer(INS_ENUM_FILES, WithOk(std::vector<uint8_t>(c.answer.begin(), c.answer.end())));
        EXPECT_EQ(FileList(), c.list) << c.answer.size();
    }
}

TEST_F(FileContainerOps, AttributeAnswersOfOtherLengthsFail) {
    uint8_t record[FILE_ATTRIBUTE_SIZE];
    std::memset(record, 0x5A, sizeof(record));
    // Thirteen data bytes with a good status: one more than the twelve that the next answer
    // carries, so the length alone causes the failure.
    Card().SetInsAnswer(INS_GET_FILE_INFO, WithOk(std::vector<uint8_t>(13, 0)));
    EXPECT_EQ(app_->GetFileInfo(ByteArray("F"), record), ST_FAILED);
    Card().SetInsAnswer(INS_GET_FILE_INFO,
                        WithOk({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x10}));
    // A name of 40 bytes from a caller inside the library: only 32 land in the record.
    const std::string longName(40, 'N');
    ASSERT_EQ(app_->GetFileInfo(ByteArray(longName.c_str()), record), ST_OK);
    EXPECT_EQ(std::memcmp(record, longName.data(), 32), 0);
    // After the 32 name bytes come three words in host order, while the token sent them high byte
    // first: 00 00 01 00 becomes 256. They are copied out because the byte array gives no
    // alignment for a 32-bit read.
    uint32_t words[3];
    std::memcpy(words, record + 32, sizeof(words));
    EXPECT_EQ(words[0], 256u);
    EXPECT_EQ(words[1], 0xFFu);
    EXPECT_EQ(words[2], 0x10u);
}

TEST_F(FileContainerOps, IndexSearchStopsAtRecordsNotWhollyRead) {
    uint32_t retries = 0;
    ASSERT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_OK);
    // The length is given explicitly, since the value starts with a zero byte and would be empty
    // as a C string.
    const ByteArray containerId("\x00\x03", 2);
    const ByteArray name("KEYS");

    // Table 4 read as 256 + 44 bytes: its third record (220..329) is cut, though its key fits.
    std::vector<uint8_t> table(330, 0);
    // Records of this table are 110 bytes long, so the third starts at 2 * 110 = 220. Its first
    // two bytes hold the ContainerId and the name starts at byte 4, which is 224.
    table[220] = 0x00;
    table[221] = 0x03;
    std::memcpy(&table[224], "KEYS", 4);
    ByteArray first, second;
    // The scripts are tied to complete commands, so these two must equal what the search sends:
    // 330 bytes from offset 3000, split into 256 and then 74 from 3256.
    BuildReadFileApdu(first, app_->AppId, ByteArray(kIndexFile), 3000, 256);
    BuildReadFileApdu(second, app_->AppId, ByteArray(kIndexFile), 3256, 74);
    Card().AddScript(Bytes(first), WithOk(std::vector<uint8_t>(table.begin(), table.begin() + 256)));
    Card().AddScript(Bytes(second), WithOk(std::vector<uint8_t>(table.begin() + 256, table.begin() + 300)));
    EXPECT_EQ(FindIndexRecordByName(app_->openInfo, app_->AppId, containerId, name), -1);
    // The second piece now has all its 74 bytes, which makes the third record complete. The result
    // is a position in the file, not in the table: 3000 + 220 + 36 = 3256, that is 36 bytes into
    // the record.
    Card().AddScript(Bytes(second), WithOk(std::vector<uint8_t>(table.begin() + 256, table.end())));
    EXPECT_EQ(FindIndexRecordByName(app_->openInfo, app_->AppId, containerId, name), 3000 + 220 + 36);
    EXPECT_EQ(FindIndexRecordByName(app_->openInfo, app_->AppId, ByteArray("\x00\x03\x00", 3), name),
              -1);   // only a 2-byte ContainerId matches

    // Table 1 answered with 100 bytes per piece (400 in all): records from 420 on are not read.
    Card().ClearScripts();
    Card().WithState([](CardState& state) {
        // Written straight into the card's file, so no command is needed. The record at 560 gets
        // ContainerId 00 03 followed by tag 00 01, and the search returns the position behind
        // these four bytes, 564.
        std::vector<uint8_t>& index = state.applications[0].FindFile(kIndexFile)->content;
        index[560] = 0x00;
        index[561] = 0x03;
        index[562] = 0x00;
        index[563] = 0x01;
    });
    const ByteArray tag("\x00\x01", 2);
    EXPECT_EQ(FindIndexRecord(app_->openInfo, 1, app_->AppId, containerId, tag), 560 + 4);
    Card().SetInsAnswer(INS_READ_FILE, WithOk(std::vector<uint8_t>(100, 0)));
    EXPECT_EQ(FindIndexRecord(app_->openInfo, 1, app_->AppId, containerId, tag), -1);
    // The wipe depends on the same search, so a record it can't see gives an error status. The
    // record is still in the card's file; the short answers merely hide it.
    const IndexWipeResult wipe = WipeIndexRecord(1, app_->openInfo, app_->AppId, containerId, tag);
    EXPECT_EQ(wipe.status, ST_INVALID_INDATA);
    // This also drops the fixed answer for reads, so the following search sees the card's own file
    // again.
    Card().ClearScripts();

    // Found: the whole record is zeroed, one write.
    token_->ClearLogs();
    const IndexWipeResult wiped = WipeIndexRecord(1, app_->openInfo, app_->AppId, containerId, tag);
    EXPECT_EQ(wiped.status, ST_OK);
    // Four reads (38) locate the record and a single write (3A) clears it.
    EXPECT_EQ(Ins(), (std::vector<uint8_t>{0x38, 0x38, 0x38, 0x38, 0x3A}));
    // The key bytes are zeroed along with the rest, so the search no longer matches.
    EXPECT_EQ(FindIndexRecord(app_->openInfo, 1, app_->AppId, containerId, tag), -1);
}

TEST_F(FileContainerOps, ContainersNeedAFreeHandleBeforeAnythingIsSent) {
    uint32_t retries = 0;
    ASSERT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_OK);
    uint32_t handle = 0;
    // REAL is made and closed first, so it exists on the token without an entry in the host's
    // list. Its later failure to open therefore comes from the missing handle and not from a
    // missing container.
    ASSERT_EQ(app_->CreateContainer(ByteArray("REAL"), &handle), ST_OK);
    ASSERT_EQ(app_->CloseContainer(handle), ST_OK);
    // Fill every container index with records of the host only.
    for (uint32_t i = 1; i <= 240; ++i) {
        // The HOST names differ from NEW and REAL, so neither call can be answered from an entry
        // already in the list. The index sits in bits 8 to 15: 1 gives 0x100 and 240 gives 0xF000.
        app_->containers.emplace_back();
        app_->containers.back().name = PadName(ByteArray(("HOST" + std::to_string(i)).c_str()));
        app_->containers.back().container.containerHandle = app_->applicationHandle | (i << 8);
    }
    token_->ClearLogs();
    EXPECT_EQ(app_->CreateContainer(ByteArray("NEW"), &handle), ST_FAILED);
    EXPECT_EQ(app_->OpenContainer(ByteArray("REAL"), &handle), ST_FAILED);
    EXPECT_TRUE(Ins().empty());
    uint32_t size = 0;
    ASSERT_EQ(app_->EnumContainer(nullptr, &size), ST_OK);
    EXPECT_EQ(size, 6u);   // "REAL", 00, 00: nothing was made on the token
}

TEST_F(FileContainerOps, ACloseThatCannotReachTheTokenForgetsTheContainer) {
    uint32_t retries = 0;
    ASSERT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_OK);
    uint32_t kept = 0, lost = 0;
    ASSERT_EQ(app_->CreateContainer(ByteArray("KEPT"), &kept), ST_OK);
    ASSERT_EQ(app_->CreateContainer(ByteArray("LOST"), &lost), ST_OK);
    // An error status is still an answer from the token, so the entry for KEPT must survive the
    // failed close. A failed exchange, tried next with LOST, returns the same code but removes the
    // entry.
    Card().SetInsAnswer(INS_CLOSE_CONTAINER, {0x6A, 0x88});
    EXPECT_EQ(app_->CloseContainer(kept), ST_FAILED);
    EXPECT_NE(app_->FindContainer(kept), nullptr);
    token_->SetExchangeFails(true);
    EXPECT_EQ(app_->CloseContainer(lost), ST_FAILED);
    token_->SetExchangeFails(false);
    EXPECT_EQ(app_->FindContainer(lost), nullptr);
    // The 6A 88 answer is still set, so a command sent here would have made the call fail.
    EXPECT_EQ(app_->CloseContainer(0x12345600u), ST_OK);   // no such entry: nothing sent
}

TEST_F(FileContainerOps, HiddenApplicationAndVirtualContainerAreMadeOnceThenFound) {
    Device device;
    // Shares the token connection with the fixture's device, so a command sent through this second
    // device would show up in the same log.
    device.openInfo = device_.openInfo;
    device.deviceHandle = 0x80200000u;
    Application* hidden = nullptr;
    uint32_t container = 0;
    token_->ClearLogs();
    ASSERT_EQ(device.FindOrMakeHiddenApplication(&hidden, &container), ST_OK);
    ASSERT_NE(hidden, nullptr);
    // Index 1 on each level: 0x80200000 | 1 << 16 gives the application, and adding 1 << 8 gives
    // the container 0x80210100.
    EXPECT_EQ(hidden->applicationHandle, 0x80210000u);
    EXPECT_EQ(container, 0x80210100u);
    EXPECT_EQ(device.applications.size(), 1u);
    EXPECT_EQ(device.applications.front().name, ByteArray(HIDDEN_APPLICATION_NAME));
    EXPECT_TRUE(hidden->AppId.IsEmpty());
    const Container* virtualContainer = hidden->FindContainer(container);
    ASSERT_NE(virtualContainer, nullptr);
    EXPECT_EQ(virtualContainer->name, ByteArray(VIRTUAL_CONTAINER_NAME));
    EXPECT_TRUE(virtualContainer->ContainerId.IsEmpty());
    EXPECT_EQ(virtualContainer->type, CONTAINER_TYPE_NONE);

    Application* again = nullptr;
    uint32_t sameContainer = 0;
    ASSERT_EQ(device.FindOrMakeHiddenApplication(&again, &sameContainer), ST_OK);
    // The same object must come back, not an equal copy, and the counts below show that no second
    // entry was added.
    EXPECT_EQ(again, hidden);
    EXPECT_EQ(sameContainer, container);
    EXPECT_EQ(device.applications.size(), 1u);
    EXPECT_EQ(hidden->containers.size(), 1u);

    // Opening it by name finds it without a command.
    uint32_t opened = 0;
    ASSERT_EQ(device.OpenApplication(ByteArray(HIDDEN_APPLICATION_NAME), &opened), ST_OK);
    EXPECT_EQ(opened, hidden->applicationHandle);
    // The log was cleared before the first call, so this covers making, finding and opening.
    EXPECT_TRUE(Ins().empty());
}

}  // namespace
