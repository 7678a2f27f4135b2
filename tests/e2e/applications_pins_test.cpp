// Applications (create, list, open twice, close, delete) and PINs (verify, wrong, locked,
// changed, unblocked, information, clear state) through the exported functions.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emulated_fixture.h"

namespace {

// Runs application and PIN management against an emulated token through the exported SKF calls.
// The base fixture provides token_, SetUp connects device_ to it, and the tests then work on
// application handles, mostly obtained with CreateApp. Results are judged from three sides: the
// return codes and output values, the application list read back with Applications(), and the
// token's instruction log, which shows whether a call reached the token at all. Tests that inspect
// the log clear it just before the calls they care about, since connecting, authenticating and
// creating are not what they measure.
class ApplicationTest : public EmulatedTokenTest {
protected:
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        device_ = Connect(*token_);
    }
    // Disconnects before the base fixture is torn down. The handle may be a later one than SetUp
    // obtained, because the power cycle case reconnects and stores its new handle in device_.
    void TearDown() override {
        if (device_ != nullptr) SKF_DisConnectDev(device_);
        EmulatedTokenTest::TearDown();
    }
    // Asks for the size with a null buffer, then fetches that many bytes. The string is built from
    // pointer and size, so the NUL after each name and the final NUL stay in the result and can be
    // compared.
    std::string Applications() {
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumApplication(device_, nullptr, &size), SAR_OK);
        // A second call with size 0 would be refused as too small a buffer, as
        // EmptyListAndShortBuffer shows, so the empty list has to return here.
        if (size == 0) return std::string();   // the token's empty list
        // The vector has one byte more than is announced to the call, which still sees only the
        // reported size.
        std::vector<char> list(size + 1, 0);
        EXPECT_EQ(SKF_EnumApplication(device_, list.data(), &size), SAR_OK);
        return std::string(list.data(), size);
    }
    ULONG Verify(HAPPLICATION app, ULONG type, const char* pin, ULONG* retries) {
        return SKF_VerifyPIN(app, type, const_cast<char*>(pin), retries);
    }

    DEVHANDLE device_ = nullptr;
};

TEST_F(ApplicationTest, CreateListOpenCloseDelete) {
    char name[] = "APP_ONE";
    EXPECT_EQ(Applications(), "");
    HAPPLICATION app = CreateApp(device_, name);
    ASSERT_NE(app, nullptr);
    // The upper half of the handle is that of the device plus the bit 0x10000; the low 16 bits are
    // masked off and left open. The comparison also requires the device handle itself to have
    // zeros in its low 16 bits.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(app) & 0xFFFF0000u,
              (reinterpret_cast<uintptr_t>(device_) | 0x10000u));
    HAPPLICATION second = CreateApp(device_, "APP_TWO");
    // The explicit length keeps the embedded NULs: 7 + 1 for each of the two names and 1 for the
    // end of the list make 17.
    EXPECT_EQ(Applications(), std::string("APP_ONE\0APP_TWO\0\0", 17));

    // Opened twice: the same handle, and no command the second time.
    HAPPLICATION again = nullptr;
    token_->ClearLogs();
    ASSERT_EQ(SKF_OpenApplication(device_, name, &again), SAR_OK);
    EXPECT_EQ(again, app);
    EXPECT_TRUE(InsLog(*token_).empty());

    // One close is enough although the application was both created and opened: both calls gave
    // the same handle and no count of openings is kept, so the second close finds it invalid.
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
    EXPECT_EQ(SKF_CloseApplication(app), SAR_INVALIDPARAMERR);
    ASSERT_EQ(SKF_OpenApplication(device_, name, &again), SAR_OK);   // sent anew
    EXPECT_NE(InsLog(*token_).size(), 0u);

    // Deleted while the handle in again is still open, so the verification below shows that
    // deletion invalidates open handles too.
    ASSERT_EQ(SKF_DeleteApplication(device_, name), SAR_OK);
    ULONG retries = 0;
    EXPECT_EQ(Verify(again, USER_TYPE, kUserPin, &retries), SAR_INVALIDPARAMERR);   // gone
    EXPECT_EQ(Applications(), std::string("APP_TWO\0\0", 9));
    HAPPLICATION missing = nullptr;
    EXPECT_EQ(SKF_OpenApplication(device_, name, &missing), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_DeleteApplication(device_, name), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_CloseApplication(second), SAR_OK);
}

TEST_F(ApplicationTest, CreateNeedsDeviceAuthentication) {
    // SetUp only connects, so the call is made directly on an unauthenticated device instead of
    // through CreateApp.
    HAPPLICATION app = nullptr;
    char name[] = "APP";
    EXPECT_EQ(SKF_CreateApplication(device_, name, const_cast<char*>(kAdminPin), 3,
                                    const_cast<char*>(kUserPin), 3, 0, &app),
              SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Applications(), "");
}

// Deleting takes an application's files, containers and keys: the token refuses it, as it
// refuses creating one, unless the device is authenticated, and everything stays.
TEST_F(ApplicationTest, DeleteNeedsDeviceAuthenticationAndLeavesEverythingWhenRefused) {
    char name[] = "KEEP_ME";
    char fileName[] = "notes";
    char containerName[] = "keys";
    const std::string content = "nothing of this may go";
    HAPPLICATION app = CreateApp(device_, name);
    ASSERT_NE(app, nullptr);
    // Anyone may read and write this file, so the loop below can read it back after a power cycle
    // without verifying a PIN.
    ASSERT_EQ(SKF_CreateFile(app, fileName, static_cast<ULONG>(content.size()),
                             SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
              SAR_OK);
    ASSERT_EQ(SKF_WriteFile(app, fileName, 0,
                            reinterpret_cast<BYTE*>(const_cast<char*>(content.data())),
                            static_cast<ULONG>(content.size())),
              SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(Verify(app, USER_TYPE, kUserPin, &retries), SAR_OK);
    HCONTAINER container = nullptr;
    ASSERT_EQ(SKF_CreateContainer(app, containerName, &container), SAR_OK);
    ECCPUBLICKEYBLOB made{};
    ASSERT_EQ(SKF_GenECCKeyPair(container, SGD_SM2_1, &made), SAR_OK);
    ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
    ASSERT_EQ(SKF_CloseApplication(app), SAR_OK);

    // Captures by reference, so the new handle replaces the one in device_ and the rest of the
    // test and TearDown use it.
    auto reconnectAfterPowerCycle = [&] {
        ASSERT_EQ(SKF_DisConnectDev(device_), SAR_OK);
        token_->PowerCycle();
        device_ = Connect(*token_);
    };
    // Authenticates correctly first, then answers a fresh challenge with a key that differs in one
    // bit. The refusal that follows shows that a failed attempt also ends the earlier successful
    // one.
    auto wrongAuthentication = [&] {
        Authenticate(device_);
        uint8_t challenge[8] = {};
        ASSERT_EQ(SKF_GenRandom(device_, challenge, 8), SAR_OK);
        std::vector<uint8_t> wrongKey = FactoryDevAuthKey();
        wrongKey[0] ^= 1;
        std::vector<uint8_t> cryptogram = DevAuthCryptogram(wrongKey, challenge);
        EXPECT_NE(SKF_DevAuth(device_, cryptogram.data(), 16), SAR_OK);
    };
    const struct {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"never authenticated since the power came", reconnectAfterPowerCycle},
        {"after a wrong authentication that followed a right one", wrongAuthentication},
    };
    // The cases run in order on the same token. Each pass closes the container and the application
    // again, so the next one starts with nothing open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        EXPECT_EQ(SKF_DeleteApplication(device_, name), SAR_UNKNOWNERR);
        EXPECT_EQ(Applications(), std::string("KEEP_ME\0\0", 9));

        ASSERT_EQ(SKF_OpenApplication(device_, name, &app), SAR_OK);
        std::vector<BYTE> read(content.size());
        ULONG size = static_cast<ULONG>(read.size());
        ASSERT_EQ(SKF_ReadFile(app, fileName, 0, size, read.data(), &size), SAR_OK);
        EXPECT_EQ(std::string(read.begin(), read.end()), content);
        ASSERT_EQ(SKF_OpenContainer(app, containerName, &container), SAR_OK);
        ECCPUBLICKEYBLOB kept{};
        ULONG length = sizeof kept;
        ASSERT_EQ(SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&kept), &length),
                  SAR_OK);
        // Both blobs start zeroed and are compared whole, so a regenerated key or a change in the
        // unused bytes would show.
        EXPECT_EQ(std::memcmp(&kept, &made, sizeof made), 0);
        ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
        ASSERT_EQ(SKF_CloseApplication(app), SAR_OK);
    }

    // The same deletion now succeeds, so the refusals above came from the missing authentication
    // and not from the application's contents.
    Authenticate(device_);
    EXPECT_EQ(SKF_DeleteApplication(device_, name), SAR_OK);
    EXPECT_EQ(Applications(), "");
}

TEST_F(ApplicationTest, OverlongNamesAndPinsOfTheCreationRecordAreRefused) {
    // Authenticated first, so the refusals can only come from the lengths: 33 bytes of name, then
    // 17 bytes of administrator PIN with a short name.
    Authenticate(device_);
    HAPPLICATION app = nullptr;
    std::string longName(33, 'N');
    std::string longPin(17, 'p');
    EXPECT_EQ(SKF_CreateApplication(device_, &longName[0], const_cast<char*>(kAdminPin), 3,
                                    const_cast<char*>(kUserPin), 3, 0, &app),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_CreateApplication(device_, const_cast<char*>("APP"), &longPin[0], 3,
                                    const_cast<char*>(kUserPin), 3, 0, &app),
              SAR_INVALIDPARAMERR);
    EXPECT_EQ(Applications(), "");
}

// A PIN shorter than the 6 bytes that logging in needs would make an application nobody can
// ever use: refused, nothing sent.
TEST_F(ApplicationTest, ShortPinsAreRefusedBeforeAnythingIsSent) {
    Authenticate(device_);
    // Authentication sends commands of its own, so the log is cleared after it; otherwise the
    // check for an empty log would fail.
    token_->ClearLogs();
    HAPPLICATION app = nullptr;
    char shortPin[] = "12345";
    char emptyPin[] = "";
    char name[] = "APP";
    struct Case {
        char* admin;
        char* user;
    } cases[] = {{shortPin, const_cast<char*>(kUserPin)},
                 {const_cast<char*>(kAdminPin), shortPin},
                 {emptyPin, const_cast<char*>(kUserPin)}};
    for (const Case& c : cases) {
        EXPECT_EQ(SKF_CreateApplication(device_, name, c.admin, 3, c.user, 3, 0, &app), SAR_PIN_LEN_RANGE)
            << c.admin << " / " << c.user;
    }
    EXPECT_TRUE(InsLog(*token_).empty());
    // Exactly six bytes is the lower limit and is accepted for both PINs, where the five bytes
    // above were not.
    char sixBytes[] = "123456";
    ASSERT_EQ(SKF_CreateApplication(device_, name, sixBytes, 3, sixBytes, 3, 0, &app), SAR_OK);
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

TEST_F(ApplicationTest, LongApplicationListIsDeliveredWhole) {
    HAPPLICATION app = CreateApp(device_, "A");
    // 1800 name bytes and two NULs make a list of 1802 bytes; the status word 90 00 is appended
    // only to the token's answer and must not appear in the result.
    std::string list(1800, 'n');
    list.push_back('\0');
    list.push_back('\0');
    std::vector<uint8_t> answer(list.begin(), list.end());
    answer.push_back(0x90);
    answer.push_back(0x00);
    FindTokenApplet(*token_)->SetInsAnswer(0x22, answer);
    EXPECT_EQ(Applications(), list);
    FindTokenApplet(*token_)->ClearScripts();
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

TEST_F(ApplicationTest, EmptyListAndShortBuffer) {
    ULONG size = 0;
    std::vector<char> buffer(64, 'x');
    // The token's empty list (00 00): size 0, yet it needs two bytes of buffer.
    ASSERT_EQ(SKF_EnumApplication(device_, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    // size is still 0 from the query, so the call is refused and reports the two bytes it needs.
    EXPECT_EQ(SKF_EnumApplication(device_, buffer.data(), &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u);

    HAPPLICATION app = CreateApp(device_, "APP_ONE");
    size = 8;   // one byte short of "APP_ONE\0\0"
    EXPECT_EQ(SKF_EnumApplication(device_, buffer.data(), &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 9u);
    // A refused call leaves the caller's buffer untouched, with no partial list in it.
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

TEST_F(ApplicationTest, VerifyWrongRightAndLocked) {
    HAPPLICATION app = CreateApp(device_, "APP");
    ULONG retries = 99;
    EXPECT_EQ(Verify(app, USER_TYPE, "wrong-pin", &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, kUserRetries - 1);
    // A correct PIN restores the full count, so the loop below starts from kUserRetries again.
    ASSERT_EQ(Verify(app, USER_TYPE, kUserPin, &retries), SAR_OK);
    EXPECT_EQ(retries, kUserRetries);

    // The attempt that uses up the last retry still reports an incorrect PIN, with 0 left. Only
    // the next call reports the lock, and it does so even for the right PIN.
    for (ULONG left = kUserRetries; left > 0; --left) {
        EXPECT_EQ(Verify(app, USER_TYPE, "wrong-pin", &retries), SAR_PIN_INCORRECT);
        EXPECT_EQ(retries, left - 1);
    }
    EXPECT_EQ(Verify(app, USER_TYPE, kUserPin, &retries), SAR_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);

    // The starting values differ from the expected answers, so a call that leaves them unwritten
    // is noticed.
    ULONG maxRetries = 0, remaining = 9;
    BOOL isDefault = 7;
    ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &maxRetries, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(maxRetries, kUserRetries);
    EXPECT_EQ(remaining, 0u);
    // The administrator PIN has its own counter, which locking the user PIN does not touch.
    ASSERT_EQ(SKF_GetPINInfo(app, ADMIN_TYPE, &maxRetries, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(maxRetries, kAdminRetries);
    EXPECT_EQ(remaining, kAdminRetries);
    EXPECT_EQ(isDefault, TRUE);

    // Unblocking with the administrator PIN sets a new user PIN and resets its counter.
    EXPECT_EQ(SKF_UnblockPIN(app, const_cast<char*>("wrong-admin"), const_cast<char*>("new-user"),
                             &retries),
              SAR_PIN_INCORRECT);
    // A wrong administrator PIN costs an administrator retry, not a user one.
    EXPECT_EQ(retries, kAdminRetries - 1);
    ASSERT_EQ(SKF_UnblockPIN(app, const_cast<char*>(kAdminPin), const_cast<char*>("new-user"),
                             &retries),
              SAR_OK);
    EXPECT_EQ(Verify(app, USER_TYPE, "new-user", &retries), SAR_OK);
    EXPECT_EQ(retries, kUserRetries);
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

TEST_F(ApplicationTest, ChangePin) {
    HAPPLICATION app = CreateApp(device_, "APP");
    ULONG retries = 0;
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, const_cast<char*>("wrong-pin"),
                            const_cast<char*>("next-pin"), &retries),
              SAR_PIN_INCORRECT);
    EXPECT_EQ(retries, kUserRetries - 1);   // from the status word
    // Needs no earlier login: the correct old PIN is enough, and it also restores the retry lost
    // above.
    ASSERT_EQ(SKF_ChangePIN(app, USER_TYPE, const_cast<char*>(kUserPin),
                            const_cast<char*>("next-pin"), &retries),
              SAR_OK);
    EXPECT_EQ(retries, kUserRetries);
    EXPECT_EQ(Verify(app, USER_TYPE, kUserPin, &retries), SAR_PIN_INCORRECT);
    EXPECT_EQ(Verify(app, USER_TYPE, "next-pin", &retries), SAR_OK);
    ASSERT_EQ(SKF_ChangePIN(app, ADMIN_TYPE, const_cast<char*>(kAdminPin),
                            const_cast<char*>("next-admin"), &retries),
              SAR_OK);
    EXPECT_EQ(Verify(app, ADMIN_TYPE, "next-admin", &retries), SAR_OK);
    ULONG maxRetries = 0, remaining = 0;
    // Starts as true, so the FALSE below must have been written by the call;
    // VerifyWrongRightAndLocked sees TRUE for an unchanged administrator PIN.
    BOOL isDefault = 1;
    ASSERT_EQ(SKF_GetPINInfo(app, ADMIN_TYPE, &maxRetries, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(isDefault, FALSE);
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

TEST_F(ApplicationTest, ClearSecureStateForgetsTheLogin) {
    HAPPLICATION app = CreateApp(device_, "APP");
    ULONG retries = 0;
    ASSERT_EQ(Verify(app, USER_TYPE, kUserPin, &retries), SAR_OK);
    token_->ClearLogs();
    ASSERT_EQ(SKF_ClearSecureState(app), SAR_OK);
    EXPECT_EQ(InsLog(*token_), std::vector<uint8_t>{0x1C});
    // Scripts an error status, 6D 00, for the same instruction to show that a refusal by the token
    // reaches the caller.
    FindTokenApplet(*token_)->SetInsAnswer(0x1C, {0x6D, 0x00});
    EXPECT_EQ(SKF_ClearSecureState(app), SAR_UNKNOWNERR);
    FindTokenApplet(*token_)->ClearScripts();
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

TEST_F(ApplicationTest, PinLengthLimits) {
    HAPPLICATION app = CreateApp(device_, "APP");
    ULONG retries = 0;
    const std::string longest(512, 'p');
    const std::string tooLong(513, 'p');
    // Cleared after the creation, so the empty log below covers just the three refused
    // verifications.
    token_->ClearLogs();
    EXPECT_EQ(Verify(app, USER_TYPE, "12345", &retries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Verify(app, 2, "12345", &retries), SAR_INVALIDPARAMERR);   // type first
    // A PIN too long for a PIN record is refused, never turned into an empty one.
    EXPECT_EQ(Verify(app, USER_TYPE, tooLong.c_str(), &retries), SAR_PIN_LEN_RANGE);
    EXPECT_TRUE(InsLog(*token_).empty());
    // 512 bytes pass the entry checks; the cryptogram has no room for them.
    EXPECT_EQ(Verify(app, USER_TYPE, longest.c_str(), &retries), SAR_UNKNOWNERR);
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, const_cast<char*>(kUserPin),
                            const_cast<char*>(tooLong.c_str()), &retries),
              SAR_PIN_LEN_RANGE);
    EXPECT_EQ(SKF_UnblockPIN(app, const_cast<char*>(kAdminPin), const_cast<char*>("12345"),
                             &retries),
              SAR_PIN_LEN_RANGE);
    // After a verification, a cached PIN is never used in place of a refused one.
    ASSERT_EQ(Verify(app, USER_TYPE, kUserPin, &retries), SAR_OK);
    // The correct PIN was verified just before, so success here would mean that the remembered PIN
    // had stood in for the overlong one.
    EXPECT_EQ(Verify(app, USER_TYPE, tooLong.c_str(), &retries), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

}  // namespace
