// Enumeration, connection with shared references, device state, information, label, device
// authentication and its key, random bytes and raw commands, through the exported functions.
#include <cstring>
#include <string>
#include <vector>

#include "emulated_fixture.h"

namespace {

// Drives the device-level functions and compares what they return with the emulated token's own
// state and its log of commands. NameList builds the form in which device names are expected: each
// name with its zero byte and one more at the end, or nothing at all for no names, so "AB" gives 4
// bytes. Most tests connect first and give the handle back at the end, since connections to one
// token are counted. Scripted card answers and cleared logs are used where a test must show what
// was sent or how a bad answer is handled.
std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names) {
        list += name;
        list.push_back('\0');
    }
    if (!names.empty()) list.push_back('\0');
    return list;
}

using DeviceTest = EmulatedTokenTest;

TEST_F(DeviceTest, EnumerationSizeQueryExactAndShortBuffer) {
    const std::string expected = NameList({PathOf(*token_)});
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, expected.size());

    std::vector<char> buffer(expected.size(), 'x');
    // A buffer one byte short is refused with the size left as the caller gave it, unlike
    // SKF_EnumContainer, which writes back the size needed. A caller has to use the null-buffer
    // query to learn it.
    ULONG shortSize = static_cast<ULONG>(expected.size() - 1);
    EXPECT_EQ(SKF_EnumDev(TRUE, buffer.data(), &shortSize), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortSize, expected.size() - 1);   // the caller's size is kept
    EXPECT_EQ(buffer[0], 'x');

    // The size still holds the answer to the first query, exactly the buffer's length, so an exact
    // fit must be accepted.
    ASSERT_EQ(SKF_EnumDev(TRUE, buffer.data(), &size), SAR_OK);
    EXPECT_EQ(std::string(buffer.data(), size), expected);
    EXPECT_EQ(SKF_EnumDev(TRUE, buffer.data(), nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(DeviceTest, EnumerationListsSeveralTokensAndNone) {
    EmulatedToken& second = AddToken();
    EmulatedToken& third = AddToken();
    // The names are expected in the order the tokens were added.
    const std::string expected = NameList({PathOf(*token_), PathOf(second), PathOf(third)});
    std::vector<char> buffer(expected.size());
    ULONG size = static_cast<ULONG>(buffer.size());
    ASSERT_EQ(SKF_EnumDev(TRUE, buffer.data(), &size), SAR_OK);
    EXPECT_EQ(std::string(buffer.data(), size), expected);

    for (EmulatedToken* token : set_->Tokens()) set_->Remove(token->DevicePath());
    // Set to a value other than 0 so the check proves the call wrote it. With no token the list is
    // empty, without even a closing zero byte.
    size = 77;
    ASSERT_EQ(SKF_EnumDev(TRUE, buffer.data(), &size), SAR_OK);
    EXPECT_EQ(size, 0u);
}

TEST_F(DeviceTest, LongDeviceListIsDeliveredWhole) {
    // Far more names than one 5120-byte list buffer holds.
    std::vector<std::string> names{PathOf(*token_)};
    // Each name is 210 bytes plus its number and a zero byte: 10 of 212 and 30 of 213 bytes make
    // 8510, well past 5120 even before the first token's name is counted.
    const std::string stem = "/emulated/" + std::string(200, 'n');
    for (int i = 0; i < 40; ++i) {
        names.push_back(stem + std::to_string(i));
        AddCardToken(*set_, "vid_1ea8&pid_c011", names.back());
    }
    const std::string expected = NameList(names);
    ASSERT_GT(expected.size(), 5120u);
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    ASSERT_EQ(size, expected.size());
    std::vector<char> buffer(size);
    ASSERT_EQ(SKF_EnumDev(TRUE, buffer.data(), &size), SAR_OK);
    EXPECT_EQ(std::string(buffer.data(), size), expected);
}

TEST_F(DeviceTest, TwoConnectsShareOneHandleAndItsReferences) {
    DEVHANDLE first = Connect(*token_);
    // A local copy, because the function takes a pointer to non-const characters.
    std::string path = PathOf(*token_);
    DEVHANDLE second = nullptr;
    ASSERT_EQ(SKF_ConnectDev(&path[0], &second), SAR_OK);
    EXPECT_EQ(first, second);

    uint8_t random[8];
    EXPECT_EQ(SKF_DisConnectDev(first), SAR_OK);
    EXPECT_EQ(SKF_GenRandom(second, random, 8), SAR_OK);   // one reference left
    EXPECT_EQ(SKF_DisConnectDev(second), SAR_OK);
    // Once the last reference is gone the handle is unknown, and the two functions report that
    // with different codes.
    EXPECT_EQ(SKF_GenRandom(second, random, 8), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DisConnectDev(second), SAR_INVALIDHANDLEERR);
}

// A name the caller remembered (no enumeration in this process, or a token plugged in after the
// last one) connects; only a name no fresh enumeration lists is refused.
TEST_F(DeviceTest, ConnectByARememberedNameEnumeratesAgain) {
    std::string path = PathOf(*token_);
    DEVHANDLE device = nullptr;
    ASSERT_EQ(SKF_ConnectDev(&path[0], &device), SAR_OK);   // never listed in this process
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);

    ULONG size = 0;
    // Only the listing matters here, not the size: it makes sure the token added next is missing
    // from the latest enumeration.
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    std::string later = PathOf(AddToken());                  // arrives after the enumeration
    DEVHANDLE second = nullptr;
    ASSERT_EQ(SKF_ConnectDev(&later[0], &second), SAR_OK);
    uint8_t random[8];
    // Shows that the handle really reaches the new token and was not merely handed out.
    EXPECT_EQ(SKF_GenRandom(second, random, sizeof(random)), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(second), SAR_OK);

    set_->Remove(path);
    EXPECT_EQ(SKF_ConnectDev(&path[0], &device), SAR_UNKNOWNERR);   // listed, then pulled
    char unknown[] = "/emulated/none";
    EXPECT_EQ(SKF_ConnectDev(unknown, &device), SAR_UNKNOWNERR);
}

TEST_F(DeviceTest, ReinsertedTokenGetsANewHandleWhileTheOldOneStays) {
    DEVHANDLE old = Connect(*token_);
    const std::string path = PathOf(*token_);
    // The same path goes and comes back while the old handle is still held. Matching by name alone
    // would hand out the old handle again, which no longer reaches a token.
    set_->Remove(path);
    set_->Insert(path);
    DEVHANDLE fresh = Connect(*token_);
    EXPECT_NE(fresh, old);
    uint8_t random[8];
    EXPECT_EQ(SKF_GenRandom(fresh, random, 8), SAR_OK);
    EXPECT_EQ(SKF_GenRandom(old, random, 8), SAR_UNKNOWNERR);   // held, but its token is gone
    // The dead handle still owns its reference and must be released like any other, apart from the
    // new one.
    EXPECT_EQ(SKF_DisConnectDev(old), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(fresh), SAR_OK);
}

TEST_F(DeviceTest, DeviceStateFollowsRemovalAndInsertion) {
    std::string path = PathOf(*token_);
    // Neither of the two expected states may be left over from the start value, hence the 7.
    ULONG state = 7;
    ASSERT_EQ(SKF_GetDevState(&path[0], &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_PRESENT_STATE));
    set_->Remove(path);
    // An absent token is a normal answer: the call succeeds and only the state tells the
    // difference.
    ASSERT_EQ(SKF_GetDevState(&path[0], &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));
    set_->Insert(path);
    ASSERT_EQ(SKF_GetDevState(&path[0], &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_PRESENT_STATE));
    EXPECT_EQ(SKF_GetDevState(&path[0], nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(DeviceTest, DeviceInformationAndLabel) {
    DEVHANDLE device = Connect(*token_);
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
    // A label may fill all 32 bytes and then has no ending zero, so its length is bounded before a
    // string is made from it.
    EXPECT_STREQ(std::string(info.Label, strnlen(info.Label, 32)).c_str(), "Emulated Token");
    EXPECT_NE(info.SerialNumber[0], 0);
    EXPECT_LE(strnlen(info.SerialNumber, 32), 13u);

    // Exactly fills the field, the longest label accepted. It is read back with a fixed length of
    // 32, since no zero byte ends it.
    std::string label32(32, 'L');
    ASSERT_EQ(SKF_SetLabel(device, &label32[0]), SAR_OK);
    ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
    EXPECT_EQ(std::string(info.Label, 32), label32);
    std::string label33(33, 'L');
    char empty[] = "";
    EXPECT_EQ(SKF_SetLabel(device, &label33[0]), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_SetLabel(device, empty), SAR_INVALIDPARAMERR);
    // Read from the card after the two refused calls, so it also shows that 33 bytes and an empty
    // label changed nothing.
    EXPECT_EQ(FindTokenApplet(*token_)->Label(), label32);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(DeviceTest, DeviceAuthenticationWithRightAndWrongKeys) {
    DEVHANDLE device = Connect(*token_);
    uint8_t challenge[8];
    // The cryptogram is computed over the token's latest random bytes, so a challenge must be
    // fetched before each attempt.
    ASSERT_EQ(SKF_GenRandom(device, challenge, 8), SAR_OK);
    std::vector<uint8_t> wrongKey(16, 0x11);
    std::vector<uint8_t> wrong = DevAuthCryptogram(wrongKey, challenge);
    EXPECT_EQ(SKF_DevAuth(device, wrong.data(), 16), SAR_UNKNOWNERR);
    EXPECT_FALSE(FindTokenApplet(*token_)->DeviceAuthenticated());

    Authenticate(device);
    EXPECT_TRUE(FindTokenApplet(*token_)->DeviceAuthenticated());
    // Large enough for both lengths tried below, so the stated length is the only thing wrong with
    // each call.
    std::vector<uint8_t> data(17, 0);
    EXPECT_EQ(SKF_DevAuth(device, data.data(), 15), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DevAuth(device, data.data(), 17), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(DeviceTest, DeviceKeyChange) {
    DEVHANDLE device = Connect(*token_);
    std::vector<uint8_t> oldKey = FactoryDevAuthKey();
    std::vector<uint8_t> newKey(16);
    for (size_t i = 0; i < newKey.size(); ++i) newKey[i] = static_cast<uint8_t>(0xA0 + i);

    // Stated key lengths other than 16 are refused before any byte is read: nothing is sent. The
    // huge ones would read far past the caller's 16 bytes if they were trusted.
    token_->ClearLogs();
    // Each length is tried once for the old key and once for the new one, with the other key
    // correct, so a check on only one of the two would be caught.
    for (ULONG oldLength : {0u, 15u, 17u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(SKF_ChangeDevAuthKey(device, oldKey.data(), oldLength, newKey.data(), 16),
                  SAR_INVALIDPARAMERR) << oldLength;
        EXPECT_EQ(SKF_ChangeDevAuthKey(device, oldKey.data(), 16, newKey.data(), oldLength),
                  SAR_INVALIDPARAMERR) << oldLength;
    }
    EXPECT_TRUE(InsLog(*token_).empty());
    EXPECT_EQ(FindTokenApplet(*token_)->DevAuthKeyForTest(), oldKey);
    std::vector<uint8_t> wrongKey(16, 0x33);
    // The length is right here, so the refusal is about the key itself. The old key must stay in
    // force, as the next change still relies on it.
    EXPECT_EQ(SKF_ChangeDevAuthKey(device, wrongKey.data(), 16, newKey.data(), 16),
              SAR_UNKNOWNERR);

    ASSERT_EQ(SKF_ChangeDevAuthKey(device, oldKey.data(), 16, newKey.data(), 16), SAR_OK);
    EXPECT_EQ(FindTokenApplet(*token_)->DevAuthKeyForTest(), newKey);
    // The new key authenticates; the old one no longer does.
    uint8_t challenge[8];
    ASSERT_EQ(SKF_GenRandom(device, challenge, 8), SAR_OK);
    std::vector<uint8_t> stale = DevAuthCryptogram(oldKey, challenge);
    EXPECT_EQ(SKF_DevAuth(device, stale.data(), 16), SAR_UNKNOWNERR);
    // A new challenge for the second attempt, so that the key is the only reason for the two
    // outcomes to differ.
    ASSERT_EQ(SKF_GenRandom(device, challenge, 8), SAR_OK);
    std::vector<uint8_t> good = DevAuthCryptogram(newKey, challenge);
    EXPECT_EQ(SKF_DevAuth(device, good.data(), 16), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(DeviceTest, RandomBytesOfSeveralSizes) {
    DEVHANDLE device = Connect(*token_);
    // The token is asked for 8 bytes at a time, so the requests are the count divided by 8 and
    // rounded up: 65 needs 9 and 1000 needs 125.
    struct Case {
        ULONG count;
        size_t requests;
    };
    for (const Case& c : {Case{1, 1}, Case{8, 1}, Case{64, 8}, Case{65, 9}, Case{1000, 125}}) {
        SCOPED_TRACE(c.count);
        token_->ClearLogs();
        // Eight guard bytes follow the wanted ones. With 65 bytes the ninth answer supplies only
        // one, and its other seven must not land in the buffer.
        std::vector<uint8_t> buffer(c.count + 8, 0xEE);
        ASSERT_EQ(SKF_GenRandom(device, buffer.data(), c.count), SAR_OK);
        const std::vector<uint8_t> ins = InsLog(*token_);
        EXPECT_EQ(ins, std::vector<uint8_t>(c.requests, 0x50));
        for (size_t i = c.count; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
        // The first two blocks must differ, which catches one answer being copied into every
        // block. Equal blocks by chance are practically impossible.
        if (c.count >= 64) {
            EXPECT_NE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8),
                      std::vector<uint8_t>(buffer.begin() + 8, buffer.begin() + 16));
        }
    }
    token_->ClearLogs();
    // A count of zero succeeds without asking the token for anything.
    uint8_t none = 0xEE;
    EXPECT_EQ(SKF_GenRandom(device, &none, 0), SAR_OK);
    EXPECT_TRUE(InsLog(*token_).empty());
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(DeviceTest, ShortRandomAnswerIsAFailure) {
    DEVHANDLE device = Connect(*token_);
    // The status says success but only three bytes come with it. The call must check the length,
    // fail, and leave the buffer as it was.
    FindTokenApplet(*token_)->SetInsAnswer(0x50, {0x01, 0x02, 0x03, 0x90, 0x00});
    std::vector<uint8_t> buffer(8, 0xEE);
    EXPECT_EQ(SKF_GenRandom(device, buffer.data(), 8), SAR_UNKNOWNERR);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE));
    FindTokenApplet(*token_)->ClearScripts();
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(DeviceTest, RawCommandPassThrough) {
    DEVHANDLE device = Connect(*token_);
    uint8_t command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    ULONG length = 0;
    token_->ClearLogs();
    // Even with a null answer buffer the command goes to the token; only then is the length known:
    // 8 random bytes and 2 status bytes.
    ASSERT_EQ(SKF_Transmit(device, command, sizeof(command), nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 10u);
    ASSERT_FALSE(token_->PlainApduLog().empty());
    // The token sees 80 50 where the caller passed 00 84; the other three bytes arrive unchanged.
    EXPECT_EQ(token_->PlainApduLog().back(),
              (std::vector<uint8_t>{0x80, 0x50, 0x00, 0x00, 0x08}));

    std::vector<uint8_t> answer(10, 0xEE);
    // One byte too few: the length needed is written back and none of the answer is copied.
    length = 9;
    EXPECT_EQ(SKF_Transmit(device, command, sizeof(command), answer.data(), &length),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(answer, std::vector<uint8_t>(10, 0xEE));
    length = 10;
    ASSERT_EQ(SKF_Transmit(device, command, sizeof(command), answer.data(), &length), SAR_OK);
    EXPECT_EQ(length, 10u);
    // The status word is delivered as the last two bytes of the answer, so the caller has to check
    // it even when the call returns SAR_OK.
    EXPECT_EQ(answer[8], 0x90);
    EXPECT_EQ(answer[9], 0x00);

    // A single byte is too short to be a command.
    EXPECT_EQ(SKF_Transmit(device, command, 1, answer.data(), &length), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_Transmit(nullptr, command, 5, answer.data(), &length), SAR_INVALIDPARAMERR);
    // A stated length beyond what one command carries is refused before the command is read.
    token_->ClearLogs();
    for (ULONG stated : {2049u, 0x80000000u, 0xFFFFFFFFu}) {
        // Reset for each turn so that the answer buffer is large enough and only the stated
        // command length can cause the refusal.
        length = 10;
        EXPECT_EQ(SKF_Transmit(device, command, stated, answer.data(), &length), SAR_INVALIDPARAMERR)
            << stated;
    }
    EXPECT_TRUE(InsLog(*token_).empty());
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(DeviceTest, FunctionsThatDoNothingAnswerOk) {
    EXPECT_EQ(SKF_CloseHandle(nullptr), SAR_OK);
    // An arbitrary value that no call returned: the handle is not checked, so SAR_OK here says
    // nothing about its validity.
    EXPECT_EQ(SKF_CloseHandle(reinterpret_cast<HANDLE>(0x80100000u)), SAR_OK);
    EXPECT_EQ(SKF_LockDev(nullptr, 0), SAR_OK);
    EXPECT_EQ(SKF_UnlockDev(nullptr), SAR_OK);
    // No wait is running, and cancelling is still not an error.
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK);
}

}  // namespace
