// Containers through the exported functions against the emulated token: the life cycle, the
// login they need, names longer than a name field, the container type, and the hidden index
// file records wiped when an open container is deleted.
#include <cstring>
#include <string>
#include <vector>

#include "file_container_fixture.h"

namespace {

// Checks container handling from both ends: each step goes through an exported SKF call, and its
// effect is then compared with the command log or with the state of the emulated card. The list
// and create helpers use the exported functions, while the id and index-file helpers reach into
// the card directly and send nothing. The wipe tests build on this by planting records in the
// card's index file before the delete. Logs are cleared just before the step under test, so the
// counts that follow belong to that step alone.
constexpr const char* kIndexFile = "A80D86DC51044459473694CE5A3F649";

class ContainerTest : public FileContainerTest {
protected:
    // Asks for the size first, then fetches the list. The spare byte keeps the vector non-empty
    // when the size is 0, so the second call never passes a null pointer and turns into another
    // size query. The result is built with its length, which keeps the zero bytes between the
    // names.
    std::string ContainerList() {
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
        std::vector<char> list(size + 1, 0);
        EXPECT_EQ(SKF_EnumContainer(app_, list.data(), &size), SAR_OK);
        return std::string(list.data(), size);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns
    // void. A failed create is therefore reported here, but the test runs on with whatever handle
    // came back.
    HCONTAINER CreateContainer(const char* name) {
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>(name), &container), SAR_OK);
        return container;
    }
    // Looks the name up in the card's own state, so the answer does not depend on what the library
    // remembers. 0 stands for "no such container".
    uint16_t CardContainerId(const std::string& name) {
        return WithApp([&](CardApplication& app) {
            const CardContainer* container = app.FindContainerByName(name);
            return container ? container->id : uint16_t{0};
        });
    }
    std::vector<uint8_t> IndexFile() {
        return WithApp([](CardApplication& app) { return app.FindFile(kIndexFile)->content; });
    }
    void SetIndexFile(const std::vector<uint8_t>& content) {
        WithApp([&](CardApplication& app) { app.FindFile(kIndexFile)->content = content; });
    }
};

TEST_F(ContainerTest, LifeCycle) {
    HCONTAINER container = nullptr;
    // The refusal must leave the handle null and send no command. The log is not cleared
    // beforehand, so the fixture's set-up has to leave it empty as well.
    EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>("C1"), &container),
              SAR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    EXPECT_EQ(container, nullptr);

    LoginUser(app_);
    container = CreateContainer("C1");
    ASSERT_NE(container, nullptr);
    // The upper half of a container handle's low 32 bits repeats the application handle, whose own
    // low 16 bits must be zero for this to hold: 0x00120001 would fit an application 0x00120000,
    // but not 0x00130000.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(container) & 0xFFFF0000u,
              reinterpret_cast<uintptr_t>(app_));
    HCONTAINER second = CreateContainer("C2");
    // Each name ends in a zero byte and one more closes the list: 3 + 3 + 1 = 7. The length must
    // be given, or the string would stop after the first "C1".
    EXPECT_EQ(ContainerList(), std::string("C1\0C2\0\0", 7));
    HCONTAINER duplicate = nullptr;
    EXPECT_EQ(SKF_CreateContainer(app_, const_cast<char*>("C1"), &duplicate), SAR_UNKNOWNERR);

    // Starts at a value other than the expected 0, so the check passes only if the call writes the
    // type.
    ULONG type = 7;
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
    EXPECT_EQ(type, 0u);

    // Open while open: the same handle, no command.
    token_->ClearLogs();
    HCONTAINER again = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app_, const_cast<char*>("C1"), &again), SAR_OK);
    EXPECT_EQ(again, container);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    // Closed, then opened anew: OPEN and GET CONTAINER INFO are sent.
    ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_INVALIDPARAMERR);
    token_->ClearLogs();
    ASSERT_EQ(SKF_OpenContainer(app_, const_cast<char*>("C1"), &again), SAR_OK);
    EXPECT_EQ(InsLog(*token_), (std::vector<uint8_t>{0x42, 0x4A}));

    // Deleting needs the user login; the ContainerId of a deleted container is not given again.
    const uint16_t firstId = CardContainerId("C2");
    // Drops the user login. The refused delete must leave C2 in place, because the same delete has
    // to succeed after the next login.
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    EXPECT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("C2")), SAR_USER_NOT_LOGGED_IN);
    LoginUser(app_);
    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("C2")), SAR_OK);
    // This handle was never closed; deleting the container by name is enough to make it invalid.
    EXPECT_EQ(SKF_GetContainerType(second, &type), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("C2")), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_OpenContainer(app_, const_cast<char*>("C2"), &duplicate), SAR_UNKNOWNERR);
    CreateContainer("C2");
    EXPECT_NE(CardContainerId("C2"), firstId);
    // Rules out the helper's "not found" value, which would also differ from the first id.
    EXPECT_NE(CardContainerId("C2"), 0u);
    EXPECT_EQ(ContainerList(), std::string("C1\0C2\0\0", 7));

    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("C1")), SAR_OK);
    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("C2")), SAR_OK);
    ULONG size = 9;
    EXPECT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
    // An empty list has no closing zero byte, so its size is 0 and not 1.
    EXPECT_EQ(size, 0u);
}

TEST_F(ContainerTest, ListSizeQueryAndShortBuffer) {
    LoginUser(app_);
    CreateContainer("ONE");
    CreateContainer("TWO");
    const std::string expected("ONE\0TWO\0\0", 9);
    // One byte short: the list takes 4 + 4 + 1 = 9 bytes and the buffer has 8. The call must
    // report 9 and leave the buffer untouched, with no partial list.
    std::vector<char> buffer(expected.size() - 1, 'x');
    ULONG size = static_cast<ULONG>(buffer.size());
    EXPECT_EQ(SKF_EnumContainer(app_, buffer.data(), &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(buffer, std::vector<char>(expected.size() - 1, 'x'));
    buffer.assign(expected.size(), 'x');
    // The size still holds the 9 written by the refused call, which now matches the enlarged
    // buffer.
    EXPECT_EQ(SKF_EnumContainer(app_, buffer.data(), &size), SAR_OK);
    EXPECT_EQ(std::string(buffer.data(), size), expected);
}

TEST_F(ContainerTest, NamesLongerThanTheFieldUseTheirFirst32Bytes) {
    LoginUser(app_);
    std::string longName = std::string(32, 'K') + "_TAIL_8";   // 40 bytes
    HCONTAINER created = nullptr;
    ASSERT_EQ(SKF_CreateContainer(app_, &longName[0], &created), SAR_OK);
    EXPECT_EQ(ContainerList(), std::string(32, 'K') + std::string("\0\0", 2));
    HCONTAINER opened = nullptr;
    token_->ClearLogs();
    ASSERT_EQ(SKF_OpenContainer(app_, &longName[0], &opened), SAR_OK);
    // The full long name finds the container that is already open without asking the card, so the
    // lookup among open containers has to compare the shortened name too.
    EXPECT_EQ(opened, created);
    EXPECT_TRUE(token_->PlainApduLog().empty());

    ASSERT_EQ(SKF_DeleteContainer(app_, &longName[0]), SAR_OK);
    const auto deletes = Commands(0x48);
    ASSERT_EQ(deletes.size(), 1u);
    // Byte 4 is the length of the command data: 2 + 32 = 34 = 0x22.
    EXPECT_EQ(deletes[0][4], 0x22);   // AppId and the 32-byte name
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(created, &type), SAR_INVALIDPARAMERR);   // forgotten
    EXPECT_EQ(ContainerList(), "");
}

TEST_F(ContainerTest, ContainerTypeFromTheInformation) {
    LoginUser(app_);
    HCONTAINER container = CreateContainer("TYPED");
    // One scripted answer to the information command, its last two bytes being the status word,
    // with the result and the type the call must give.
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        ULONG expected;
        ULONG type;   // after the call (starts at 77)
    };
    // The type is the first byte and the next four are the key bits, high byte first: 00 00 01 00
    // is 256. Five data bytes are therefore the least that will do, and extra ones are ignored. On
    // failure the caller's 77 must survive.
    const std::vector<Case> cases = {
        {"SM2, 256 bits", {0x02, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x00},
         SAR_OK, 2},
        {"five bytes", {0x01, 0x00, 0x00, 0x04, 0x00, 0x90, 0x00}, SAR_OK, 1},
        {"longer than 17 bytes", {0x01, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC,
                                  0x90, 0x00},
         SAR_OK, 1},
        {"four bytes", {0x02, 0x00, 0x00, 0x01, 0x90, 0x00}, SAR_UNKNOWNERR, 77},
        {"refused", {0x6A, 0x88}, SAR_UNKNOWNERR, 77},
    };
    for (const Case& c : cases) {
        // The same open handle serves all the cases, so each call has to ask the card again; a
        // type remembered from an earlier call would fail the next case.
        Card().SetInsAnswer(0x4A, c.answer);
        ULONG type = 77;
        EXPECT_EQ(SKF_GetContainerType(container, &type), c.expected) << c.what;
        EXPECT_EQ(type, c.type) << c.what;
    }

    // Opening reads the same information: an answer without type and key bits opens nothing.
    ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
    Card().SetInsAnswer(0x4A, {0x02, 0x00, 0x90, 0x00});
    HCONTAINER opened = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app_, const_cast<char*>("TYPED"), &opened), SAR_UNKNOWNERR);
    EXPECT_EQ(opened, nullptr);
    // Brings back the card's own answers, so the container opens again and shows type 0 as an
    // empty one does.
    Card().ClearScripts();
    ASSERT_EQ(SKF_OpenContainer(app_, const_cast<char*>("TYPED"), &opened), SAR_OK);
    ULONG type = 77;
    EXPECT_EQ(SKF_GetContainerType(opened, &type), SAR_OK);
    EXPECT_EQ(type, 0u);
}

// Index-file records of one container: types 1, 2 and 5, tags 00 01 and 00 02, at these offsets.
struct SeededRecord {
    uint32_t offset;
    uint32_t size;
};

// Starts each test with KEYS open and an index file holding its records next to others that must
// survive. Whether KEYS is still open at the delete decides if the wipe runs.
class IndexWipeTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        LoginUser(app_);
        container_ = CreateContainer("KEYS");
        CreateContainer("OTHER");
        const uint16_t id = CardContainerId("KEYS");
        const uint16_t other = CardContainerId("OTHER");
        // Table 1 starts at 0 with 140-byte records, table 2 at 840 and table 5 at 1920, both with
        // 180-byte records. The 110-byte records of tables 3 and 4 lie from 3000 on.
        std::vector<uint8_t> index(3990, 0);
        // Writes the owner id high byte first, then 00 and the tag, and fills the rest with a
        // running pattern from 0xC4, so that a wipe which stops early leaves visible bytes.
        auto put = [&](uint32_t offset, uint16_t owner, uint8_t tag, uint32_t size) {
            index[offset] = static_cast<uint8_t>(owner >> 8);
            index[offset + 1] = static_cast<uint8_t>(owner);
            index[offset + 2] = 0x00;
            index[offset + 3] = tag;
            for (uint32_t i = 4; i < size; ++i) index[offset + i] = static_cast<uint8_t>(0xC0 + i);
        };
        // The container's own records, not in the tables' first slots.
        mine_ = {{1 * 140, 140}, {2 * 180 + 840, 180}, {1920, 180},
                 {3 * 140, 140}, {840, 180}, {5 * 180 + 1920, 180}};
        put(mine_[0].offset, id, 0x01, 140);
        put(mine_[1].offset, id, 0x01, 180);
        put(mine_[2].offset, id, 0x01, 180);
        put(mine_[3].offset, id, 0x02, 140);
        put(mine_[4].offset, id, 0x02, 180);
        put(mine_[5].offset, id, 0x02, 180);
        // Records the wipe must leave: another container's, and tables 3 and 4.
        put(0, other, 0x01, 140);
        put(2 * 140, other, 0x02, 140);
        put(3330, id, 0x01, 110);
        put(3000, id, 0x01, 110);
        // Gives this record the container's name as well as its id, so only its place in the file
        // tells the wipe to leave it.
        std::memcpy(&index[3004], "KEYS", 4);
        SetIndexFile(index);
        seeded_ = index;
        token_->ClearLogs();
    }

    HCONTAINER container_ = nullptr;
    std::vector<SeededRecord> mine_;
    std::vector<uint8_t> seeded_;
};

TEST_F(IndexWipeTest, DeletingAnOpenContainerWipesItsSixRecordsInOrder) {
    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("KEYS")), SAR_OK);
    // Compares the whole file, so a wipe that runs past its record or hits a neighbour fails too.
    std::vector<uint8_t> expected = seeded_;
    for (const SeededRecord& record : mine_) {
        std::memset(&expected[record.offset], 0, record.size);
    }
    EXPECT_EQ(IndexFile(), expected);

    const auto writes = Commands(0x3A);
    ASSERT_EQ(writes.size(), mine_.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        // The file name has a variable length, so the size field is found behind it: 13 + 31 = 44.
        const size_t nameLength = Be16(writes[i], 11);
        EXPECT_EQ(nameLength, 31u);
        EXPECT_EQ(Be16(writes[i], 9), mine_[i].offset) << i;
        EXPECT_EQ(Be16(writes[i], 13 + nameLength), mine_[i].size) << i;
    }
    // One whole-table read per wipe: 840 bytes of table 1 in four pieces, 1080 of tables 2, 5.
    EXPECT_EQ(Commands(0x38).size(), 2 * (4 + 5 + 5));
}

TEST_F(IndexWipeTest, AClosedContainerLeavesTheIndexFileAlone) {
    ASSERT_EQ(SKF_CloseContainer(container_), SAR_OK);
    token_->ClearLogs();
    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("KEYS")), SAR_OK);
    // The delete command alone: no table is read and no record written.
    EXPECT_EQ(InsLog(*token_), std::vector<uint8_t>{0x48});
    EXPECT_EQ(IndexFile(), seeded_);
}

TEST_F(IndexWipeTest, AFailedWipeDoesNotFailTheDelete) {
    // Refuses the writes only. The reads still work, so all six records are found and tried
    // although each write fails.
    Card().SetInsAnswer(0x3A, {0x6A, 0x82});
    ASSERT_EQ(SKF_DeleteContainer(app_, const_cast<char*>("KEYS")), SAR_OK);
    EXPECT_EQ(Commands(0x3A).size(), 6u);   // every wipe tried
    EXPECT_EQ(IndexFile(), seeded_);
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(container_, &type), SAR_INVALIDPARAMERR);
    EXPECT_EQ(ContainerList(), std::string("OTHER\0\0", 7));
}

}  // namespace
