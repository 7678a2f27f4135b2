// Device-level operations and application management on an emulated token: the serial-number
// rewrite, random pieces, raw commands, creation with its roll-back, open, close and delete.
#include <cstring>
#include <string>
#include <vector>

#include "token/exchange_status.h"
#include "token_fixture.h"
#include "transport/transport.h"

namespace {

using DeviceOps = TokenTest;

static_assert(EXCHANGE_FAILED == TR_EXCHANGE_FAILED,
              "the object operations must see the transport's failure code");

// Builds a successful scripted answer: the data followed by the status word 90 00. Failing answers
// in these tests are the bare two status bytes. The vector is taken by value, so the caller's data
// keeps its length.
std::vector<uint8_t> WithOk(std::vector<uint8_t> data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

struct SerialCase {
    const char* what;
    // The two reserved bytes choose the form of the serial number. In the table the hexadecimal
    // form appears with reserved3 0x91 and reserved1 of 0x40 or 0x41; reserved3 0x90, or reserved1
    // 0x3F, gives the text form.
    uint8_t reserved1;
    uint8_t reserved3;
    std::vector<uint8_t> serialHead;   // SN[0..]
    std::string text;                  // at SN[20]
    const char* expected;
};

// The expected serials have at most 13 characters. The hexadecimal form takes the letters at
// SN[3..7] and then SN[11..15] as hex digits: "ABCDE" and "123456789a" are cut to "ABCDE12345678".
// The text form is 'J' and up to 12 characters from SN[20], so "SERIAL-TEXT-LONG" ends after
// "SERIAL-TEXT-". An empty text becomes twelve zeros, while a short one such as "AB" is not
// padded.
TEST_F(DeviceOps, SerialNumberRewrite) {
    const std::vector<uint8_t> hexHead = {0, 0, 0, 'A', 'B', 'C', 'D', 'E', 7, 7, 7,
                                          0x12, 0x34, 0x56, 0x78, 0x9A};
    // Clears SN[0..7] only, so the prefix letters vanish and the bytes behind the hex digits stay.
    // The ten digits then fit without being cut.
    std::vector<uint8_t> zeroHead(hexHead);
    std::fill(zeroHead.begin(), zeroHead.begin() + 8, 0);
    const SerialCase cases[] = {
        {"hexadecimal", 0x40, 0x91, hexHead, "", "ABCDE12345678"},
        {"hexadecimal, no prefix", 0x41, 0x91, zeroHead, "", "123456789a"},
        {"text", 0x40, 0x90, hexHead, "SERIAL-TEXT-LONG", "JSERIAL-TEXT-"},
        {"empty text", 0x40, 0x90, hexHead, "", "J000000000000"},
        {"low version byte", 0x3F, 0x91, hexHead, "AB", "JAB"},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image(DEVINFO_SIZE, 0);
        std::memcpy(&image[130], "LabelText", 9);   // the label field
        std::copy(c.serialHead.begin(), c.serialHead.end(), image.begin() + DEVINFO_SERIAL_OFFSET);
        std::copy(c.text.begin(), c.text.end(), image.begin() + DEVINFO_SERIAL_OFFSET + 20);
        image[DEVINFO_RESERVED_OFFSET + 1] = c.reserved1;
        image[DEVINFO_RESERVED_OFFSET + 3] = c.reserved3;
        Card().SetInsAnswer(0x04, WithOk(image));

        // Filled with 0xEE so that the zeros expected behind the serial must have been written by
        // the call and cannot be left over from the buffer.
        std::vector<uint8_t> info(DEVINFO_SIZE, 0xEE);
        ASSERT_EQ(device_.GetDevInfo(info.data()), ST_OK);
        const char* serial = reinterpret_cast<const char*>(&info[DEVINFO_SERIAL_OFFSET]);
        // The length is bounded by the field, so a missing terminator shows up as a wrong string
        // instead of a read past the serial.
        EXPECT_EQ(std::string(serial, strnlen(serial, DEVINFO_SERIAL_SIZE)), c.expected);
        // Everything behind the 13 characters must be cleared. In the hexadecimal cases the card's
        // raw byte at SN[13] is 0x56, and in the text cases the source text starts at SN[20];
        // neither may show through.
        for (uint32_t i = 13; i < DEVINFO_SERIAL_SIZE; ++i) {
            EXPECT_EQ(info[DEVINFO_SERIAL_OFFSET + i], 0) << i;
        }
        // The label and the reserved byte sit outside the serial field and have to come through
        // the rewrite unchanged.
        EXPECT_EQ(std::memcmp(&info[130], "LabelText", 9), 0);
        EXPECT_EQ(info[DEVINFO_RESERVED_OFFSET + 3], c.reserved3);
    }
}

// An error status must be noticed before anything is copied out: the caller's record keeps its
// 0xEE fill to the last byte.
TEST_F(DeviceOps, FailingDeviceInformationLeavesTheRecord) {
    Card().SetInsAnswer(0x04, {0x6A, 0x82});
    std::vector<uint8_t> info(DEVINFO_SIZE, 0xEE);
    EXPECT_EQ(device_.GetDevInfo(info.data()), ST_FAILED);
    EXPECT_EQ(info, std::vector<uint8_t>(DEVINFO_SIZE, 0xEE));
}

TEST_F(DeviceOps, RandomPieces) {
    struct Case {
        uint32_t count;
        size_t requests;
        uint8_t le;
    };
    // The piece size depends on the total. Up to 4096 bytes the requests ask for 8 each: 10 bytes
    // take 2 requests and 4096 take 512. At 4097 the piece grows to 64, and since 64 * 64 is only
    // 4096, a 65th request is needed.
    for (const Case& c : {Case{10, 2, 8}, Case{4096, 512, 8}, Case{4097, 65, 64}}) {
        SCOPED_TRACE(c.count);
        token_->ClearLogs();
        std::vector<uint8_t> buffer(c.count);
        ASSERT_EQ(device_.GenRandom(buffer.data(), c.count), ST_OK);
        const auto log = token_->PlainApduLog();
        ASSERT_EQ(log.size(), c.requests);
        EXPECT_EQ(log.front(), (std::vector<uint8_t>{0x80, 0x50, 0x00, 0x00, c.le}));
    }
    // The very first request fails here, so no byte of the buffer may change.
    Card().SetInsAnswer(0x50, {0x6A, 0x82});
    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(device_.GenRandom(buffer.data(), 16), ST_FAILED);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));
}

// A raw command reaches the card with its first two bytes replaced: 00 84 is logged as 80 50. Two
// bytes are therefore the least that can be sent, and a single byte is refused before any
// exchange.
TEST_F(DeviceOps, RawCommandOfTwoBytesAndShorter) {
    const uint8_t command[] = {0x00, 0x84};
    uint32_t length = 0;
    device_.Transmit(command, 2, nullptr, &length);
    ASSERT_FALSE(token_->PlainApduLog().empty());
    EXPECT_EQ(token_->PlainApduLog().back(), (std::vector<uint8_t>{0x80, 0x50}));
    token_->ClearLogs();
    EXPECT_EQ(device_.Transmit(command, 1, nullptr, &length), ST_INVALID_PARAM);
    EXPECT_TRUE(token_->PlainApduLog().empty());
    // The script is set for 0x50, not 0x84, because that is the instruction the card sees after
    // the replacement.
    Card().SetInsAnswer(0x50, {0x6A, 0x86});
    const uint8_t full[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    EXPECT_EQ(device_.Transmit(full, 5, nullptr, &length), ST_FAILED);   // no status word
}

TEST_F(DeviceOps, CreationRollsBackOnlyWhatItCreated) {
    Authenticate();
    uint32_t handle = 0;
    const ByteArray admin("admin-pin-0"), user("user-pin-0");

    // OPEN fails after a fresh creation: the application is deleted again.
    Card().SetInsAnswer(0x26, {0x6A, 0x82});
    // Clearing the log here limits Ins() below to the commands of this one creation.
    token_->ClearLogs();
    EXPECT_EQ(device_.CreateApplication(ByteArray("NEW"), admin, 5, user, 3, 0, &handle),
              ST_FAILED);
    // Create, open, then the delete that undoes the creation.
    EXPECT_EQ(Ins(), (std::vector<uint8_t>{0x20, 0x26, 0x24}));
    Card().ClearScripts();
    EXPECT_TRUE(device_.applications.empty());
    uint32_t length = 0;
    ASSERT_EQ(device_.EnumApplication(nullptr, &length), ST_OK);
    // An entry for "NEW" would need at least its three letters, so a length of at most 2 shows
    // that the token lists no application.
    EXPECT_LE(length, 2u);

    // An application that existed before is opened, and never deleted when the open fails.
    ASSERT_EQ(device_.CreateApplication(ByteArray("OLD"), admin, 5, user, 3, 0, &handle), ST_OK);
    ASSERT_EQ(device_.CloseApplication(handle), ST_OK);
    // Creating a name that already exists succeeds and hands out a handle, as an open would.
    ASSERT_EQ(device_.CreateApplication(ByteArray("OLD"), admin, 5, user, 3, 0, &handle), ST_OK);
    EXPECT_EQ(handle, 0x80110000u);
    Card().SetInsAnswer(0x26, {0x6A, 0x82});
    token_->ClearLogs();
    EXPECT_EQ(device_.CreateApplication(ByteArray("OLD"), admin, 5, user, 3, 0, &handle),
              ST_FAILED);
    // The same failure as for "NEW", but without 0x24: deleting here would destroy an application
    // this call did not create. The create command is still sent first, even though "OLD" is open
    // at this point.
    EXPECT_EQ(Ins(), (std::vector<uint8_t>{0x20, 0x26}));

    // Status 69 82 on the create command has its own result code, apart from the general
    // ST_FAILED.
    Card().SetInsAnswer(0x20, {0x69, 0x82});
    EXPECT_EQ(device_.CreateApplication(ByteArray("X"), admin, 5, user, 3, 0, &handle),
              ST_CREATE_APP_DENIED);
}

// The device keeps at most 15 open applications. The limit shows only after the token has carried
// out both create and open for the sixteenth, so the new application has to be deleted again with
// 0x24.
TEST_F(DeviceOps, SixteenthApplicationIsRolledBack) {
    Authenticate();
    const ByteArray admin("admin-pin-0"), user("user-pin-0");
    uint32_t handle = 0;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(device_.CreateApplication(ByteArray(("APP" + std::to_string(i)).c_str()), admin,
                                            5, user, 3, 0, &handle),
                  ST_OK);
    }
    token_->ClearLogs();
    EXPECT_EQ(device_.CreateApplication(ByteArray("APP15"), admin, 5, user, 3, 0, &handle),
              ST_FAILED);
    EXPECT_EQ(Ins(), (std::vector<uint8_t>{0x20, 0x26, 0x24}));
    EXPECT_EQ(device_.applications.size(), 15u);
}

TEST_F(DeviceOps, OpenCloseAndDelete) {
    Application& app = CreateApp("APP");
    const uint32_t handle = app.applicationHandle;
    uint32_t again = 0;
    // Opening a name that is already open returns the existing handle and sends no command.
    ASSERT_EQ(device_.OpenApplication(ByteArray("APP"), &again), ST_OK);
    EXPECT_EQ(again, handle);
    EXPECT_TRUE(Ins().empty());

    // Adding 0x10000 gives a handle that belongs to no open application; it is refused without
    // asking the token.
    EXPECT_EQ(device_.CloseApplication(handle + 0x10000u), ST_INVALID_PARAM);
    EXPECT_TRUE(Ins().empty());
    EXPECT_EQ(device_.OpenApplication(ByteArray("NONE"), &again), ST_APPLICATION_NOT_FOUND);

    // Closed while the token cannot be reached: the handle goes all the same.
    token_->SetExchangeFails(true);
    EXPECT_EQ(device_.CloseApplication(handle), ST_FAILED);
    token_->SetExchangeFails(false);
    EXPECT_EQ(device_.FindApplication(handle), nullptr);

    // A refused close keeps the entry.
    ASSERT_EQ(device_.OpenApplication(ByteArray("APP"), &again), ST_OK);
    // Unlike the lost exchange above, here the token answers and says no, so the application
    // counts as still open and its entry must stay.
    Card().SetInsAnswer(0x28, {0x6A, 0x82});
    EXPECT_EQ(device_.CloseApplication(again), ST_FAILED);
    EXPECT_NE(device_.FindApplication(again), nullptr);
    // Without this the scripted refusal of 0x28 would also hit the close of "B" further down.
    Card().ClearScripts();

    // Deleting drops the open entry; deleting an application that is not open changes none.
    ASSERT_EQ(device_.DeleteApplication(ByteArray("APP")), ST_OK);
    EXPECT_EQ(device_.FindApplication(again), nullptr);
    EXPECT_EQ(device_.DeleteApplication(ByteArray("APP")), ST_APPLICATION_NOT_FOUND);
    uint32_t other = 0;
    ASSERT_EQ(device_.CreateApplication(ByteArray("B"), ByteArray("admin-pin-0"), 5,
                                        ByteArray("user-pin-0"), 3, 0, &other),
              ST_OK);
    ASSERT_EQ(device_.CloseApplication(other), ST_OK);
    EXPECT_EQ(device_.DeleteApplication(ByteArray("B")), ST_OK);
    EXPECT_TRUE(device_.applications.empty());
}

}  // namespace
