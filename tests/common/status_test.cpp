/*
 * Pins down the translation from internal status codes to SKF result codes. A table drives
 * MapStatusToSar through named and unnamed codes, and a second test shows that only the status
 * word of a CallResult counts.
 */
#include "common/status.h"

#include <gtest/gtest.h>

TEST(StatusMapping, TableOfCodes) {
    // Each row is an input status and its expected result. Several statuses share one result:
    // ST_CREATE_APP_DENIED gives 0x0A00002D just like ST_USER_NOT_LOGGED_IN, while ST_PIN_LOCKED
    // and ST_PIN_INCORRECT stay apart as 0x0A000025 and 0x0A000024.
    struct {
        int32_t status;
        uint32_t sar;
    } cases[] = {
        {ST_OK, 0x00000000},
        {ST_FAILED, 0x0A000002},
        {ST_INVALID_PARAM, 0x0A000006},
        {ST_INVALID_HANDLE, 0x0A000005},
        {ST_INVALID_INDATA, 0x0A000011},
        {ST_NOT_SUPPORTED, 0x0A000003},
        {ST_DEVICE_REMOVED, 0x0A000023},
        {ST_INDEX_WRITE_FAILED, 0x0A000002},
        {ST_RESERVED_801B, 0x0A000033},
        {ST_WRITE_WRONG_PARAM, 0x0A000002},
        {ST_READ_WRONG_PARAM, 0x0A000002},
        {ST_USER_NOT_LOGGED_IN, 0x0A00002D},
        {ST_FILE_ALREADY_EXIST, 0x0A00002F},
        {ST_FILE_NOT_EXIST, 0x0A000031},
        {ST_PIN_LEN_RANGE, 0x0A000027},
        {ST_NO_ROOM, 0x0A000030},
        {ST_BAD_INPUT, 0x0A000002},
        {ST_APPLICATION_EXISTS, 0x0A00002C},
        {ST_APPLICATION_NOT_FOUND, 0x0A000002},
        {ST_BUFFER_TOO_SMALL, 0x0A000020},
        {ST_ALG_NOT_SUPPORTED, 0x0A000002},
        {ST_KEY_NOT_FOUND, 0x0A000002},
        {ST_PIN_LOCKED, 0x0A000025},
        {ST_PIN_INCORRECT, 0x0A000024},
        {ST_UI_UNAVAILABLE, 0x0A000002},
        {ST_UI_CANCELLED, 0x0A000002},
        {ST_CONNECT_FAILED, 0x0A000002},
        {ST_CREATE_APP_DENIED, 0x0A00002D},
        // Unmapped: general failure, unnamed codes, status words, transport codes, negatives.
        {0x8000, 0x0A000002},
        {0x8006, 0x0A000002},
        {0x8036, 0x0A000002},
        {0x8301, 0x0A000002},
        {0x9000, 0x0A000002},
        {0x6A82, 0x0A000002},
        {0x10000001, 0x0A000002},
        {-2, 0x0A000002},
        {INT32_MIN, 0x0A000002},
    };
    for (const auto& c : cases) {
        // The failing status is printed in hex so that it can be matched to its row, as the loop
        // gives no other hint.
        EXPECT_EQ(MapStatusToSar(CallResult{c.status, 0}), c.sar) << std::hex << c.status;
    }
}

TEST(StatusMapping, SecondWordIsIgnored) {
    // With 0x1234 or -1 in the second word the result is the same as with 0.
    EXPECT_EQ(MapStatusToSar(CallResult{ST_PIN_INCORRECT, 0x1234}), 0x0A000024u);
    EXPECT_EQ(MapStatusToSar(CallResult{ST_OK, -1}), 0u);
    // A default-constructed result means success, so code that reports a failure has to set the
    // status itself.
    CallResult fresh;
    EXPECT_EQ(fresh.status, ST_OK);
    EXPECT_EQ(fresh.reserved, 0);
}
