// Zero handles, null pointers and stale handles on every function of the device, PIN and
// application families: each is refused with its code and never reaches a freed record.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulated_fixture.h"

namespace {

// Runs tables of SKF calls, each row holding a label, a closure and the return code it must give.
// The fixture opens a device and creates an application before each test. Its builders turn a pair
// of handles into rows whose other arguments are well formed, so the tests for zero, unknown and
// stale handles share one set of calls. Two further tests write their own rows: one spoils
// arguments behind live handles, the other spoils several at once to show which check comes first.
// The closures write into fixture members or test locals, so a table must run while those exist.
struct Case {
    const char* what;
    std::function<ULONG()> call;
    ULONG expected;
};

// Runs the rows in table order. EXPECT rather than ASSERT lets the rows after a mismatch still
// run, and the label tells which call gave the wrong code.
void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
}

// These are arrays and not string literals because a literal does not convert to a plain char* in
// C++.
char kName[] = "APP";
// Stands in for both the administrator and the user PIN in the tables. NullPointersAndBadValues
// ends by verifying it as the user PIN, so it has to equal the one CreateApp sets.
char kPin[] = "user-pin-0";
char kLabel[] = "label";

class ArgumentTest : public EmulatedTokenTest {
protected:
    // The order is fixed: Connect needs the token_ of the base fixture, and CreateApp needs the
    // connected device.
    void SetUp() override {
        EmulatedTokenTest::SetUp();
        device_ = Connect(*token_);
        app_ = CreateApp(device_, kName);
    }
    // Undoes SetUp in reverse. The result is not checked, because a test that stopped early at an
    // ASSERT may have left device_ already disconnected.
    void TearDown() override {
        SKF_DisConnectDev(device_);
        EmulatedTokenTest::TearDown();
    }

    // Every function of the two families called with handles `dev` and `app` and otherwise
    // sound arguments.
    std::vector<Case> AllWith(DEVHANDLE dev, HAPPLICATION app, ULONG devCode, ULONG appCode,
                              ULONG labelInfoCode, ULONG transmitCode) {
        // Ten device rows come first, then six application rows. The two extra codes exist because
        // SetLabel, GetDevInfo and Transmit answer a zero handle differently from the other device
        // functions, as ZeroHandles shows.
        std::vector<Case> cases = DeviceCases(dev, devCode, labelInfoCode, transmitCode);
        for (Case& c : AppCases(app, appCode)) cases.push_back(c);
        return cases;
    }
    // [=] copies `dev`, but it captures the fixture by pointer: buf_ and info_ are the members
    // themselves, not copies. The rows therefore share one buffer and must not outlive the test
    // object.
    std::vector<Case> DeviceCases(DEVHANDLE dev, ULONG devCode, ULONG labelInfoCode,
                                  ULONG transmitCode) {
        return {
            {"GenRandom", [=] { return SKF_GenRandom(dev, buf_, 8); }, devCode},
            {"DevAuth", [=] { return SKF_DevAuth(dev, buf_, 16); }, devCode},
            {"ChangeDevAuthKey", [=] { return SKF_ChangeDevAuthKey(dev, buf_, 16, buf_, 16); },
             devCode},
            {"SetLabel", [=] { return SKF_SetLabel(dev, kLabel); }, labelInfoCode},
            {"GetDevInfo", [=] { return SKF_GetDevInfo(dev, &info_); }, labelInfoCode},
            {"Transmit",
             [=] {
                 // Declared inside the closure because copies captured by [=] are const here,
                 // while the function needs a length it can write. It announces the full 32 bytes
                 // of buf_, so the handle stays the one thing wrong.
                 ULONG len = sizeof(buf_);
                 return SKF_Transmit(dev, buf_, 5, buf_, &len);
             },
             transmitCode},
            {"CreateApplication",
             [=] {
                 // Left unset, since just its address is passed. Both retry counts are 3 because 0
                 // is itself refused, which would hide the reason for the refusal.
                 HAPPLICATION h;
                 return SKF_CreateApplication(dev, kName, kPin, 3, kPin, 3, 0, &h);
             },
             devCode},
            {"EnumApplication",
             [=] {
                 // A null list with a valid size pointer is an acceptable request for the size; a
                 // null size pointer would be refused on its own account.
                 ULONG size = 0;
                 return SKF_EnumApplication(dev, nullptr, &size);
             },
             devCode},
            {"DeleteApplication", [=] { return SKF_DeleteApplication(dev, kName); }, devCode},
            {"OpenApplication",
             [=] {
                 HAPPLICATION h;
                 return SKF_OpenApplication(dev, kName, &h);
             },
             devCode},
        };
    }
    // Kept apart from DeviceCases so that a closed application can be tested while its device is
    // still connected. CloseApplication stands last, so no row follows a call that is meant to end
    // the handle's life.
    std::vector<Case> AppCases(HAPPLICATION app, ULONG appCode) {
        return {
            {"ChangePIN", [=] { return SKF_ChangePIN(app, USER_TYPE, kPin, kPin, &retries_); },
             appCode},
            {"GetPINInfo",
             [=] {
                 // Outputs the test never reads; they exist so that the three pointers are not
                 // null.
                 ULONG a, b;
                 BOOL c;
                 return SKF_GetPINInfo(app, USER_TYPE, &a, &b, &c);
             },
             appCode},
            {"VerifyPIN", [=] { return SKF_VerifyPIN(app, USER_TYPE, kPin, &retries_); },
             appCode},
            {"UnblockPIN", [=] { return SKF_UnblockPIN(app, kPin, kPin, &retries_); }, appCode},
            {"ClearSecureState", [=] { return SKF_ClearSecureState(app); }, appCode},
            {"CloseApplication", [=] { return SKF_CloseApplication(app); }, appCode},
        };
    }

    DEVHANDLE device_ = nullptr;
    // TearDown does not close it. Disconnecting the device is enough to end it: StaleHandles
    // expects an open application handle to be refused after that.
    HAPPLICATION app_ = nullptr;
    // Shared scratch space: random output, authentication data, old and new key, and both command
    // and response of Transmit. The five listed bytes match the command length of 5 passed there;
    // the other 27 are zero.
    BYTE buf_[32] = {0x00, 0x84, 0x00, 0x00, 0x08};
    DEVINFO info_;
    ULONG retries_ = 0;
};

// A zero handle has its own code, SAR_INVALIDHANDLEERR, except in SetLabel, GetDevInfo and
// Transmit, which report it as a bad parameter.
TEST_F(ArgumentTest, ZeroHandles) {
    RunTable(AllWith(nullptr, nullptr, SAR_INVALIDHANDLEERR, SAR_INVALIDHANDLEERR,
                     SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
    EXPECT_EQ(SKF_DisConnectDev(nullptr), SAR_INVALIDHANDLEERR);
}

TEST_F(ArgumentTest, HandlesTheTreeNeverHeld) {
    // The last value keeps the live device's bits and sets bits 16 to 19: a device_ of 0x80100000,
    // for example, would give 0x801F0000. It is refused as a device too, so a live device part
    // alone does not make a handle valid.
    const std::vector<HANDLE> never = {
        reinterpret_cast<HANDLE>(0x8FF00000u),                  // a free slot
        reinterpret_cast<HANDLE>(0xF0100000u),                  // bits 28..30 set
        reinterpret_cast<HANDLE>(0x00100000u),                  // bit 31 clear
        reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(device_) | 0xFu << 16),  // no app
    };
    for (HANDLE h : never) {
        // A uintptr_t prints in decimal, so a failure message shows the handle as a decimal
        // number.
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        // Unlike zero, a nonzero handle that matches nothing gives SAR_INVALIDPARAMERR in all
        // sixteen rows. SKF_DisConnectDev below is the exception and keeps SAR_INVALIDHANDLEERR.
        RunTable(AllWith(h, h, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                         SAR_INVALIDPARAMERR));
        EXPECT_EQ(SKF_DisConnectDev(h), SAR_INVALIDHANDLEERR);
    }
    // Bit 40 lies above a 32-bit handle, so code that cut `wide` to 32 bits would find the live
    // device. Where pointers have 32 bits the cast itself drops that bit, `wide` would equal
    // device_, and the table would act on a live handle; hence the condition.
    if (sizeof(void*) > 4) {
        HANDLE wide = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1ull << 40) |
                                               reinterpret_cast<uintptr_t>(device_));
        RunTable(AllWith(wide, wide, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                         SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
    }
    // One level's handle is no handle of another level.
    RunTable(AllWith(app_, device_, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                     SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
}

TEST_F(ArgumentTest, StaleHandles) {
    // A closed application, then an application whose device was disconnected.
    ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
    // Just the application rows, because device_ is still live: the device rows would really run
    // on it, DeleteApplication included.
    RunTable(AppCases(app_, SAR_INVALIDPARAMERR));

    // Opened anew so that this application is still open when its device goes; the disconnect
    // alone must make the handle stale.
    HAPPLICATION reopened = nullptr;
    ASSERT_EQ(SKF_OpenApplication(device_, kName, &reopened), SAR_OK);
    ASSERT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    RunTable(AllWith(device_, reopened, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                     SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR));
    // A second disconnect of the same handle is refused like a zero handle, not with the parameter
    // code the other functions give for it.
    EXPECT_EQ(SKF_DisConnectDev(device_), SAR_INVALIDHANDLEERR);
    device_ = Connect(*token_);   // for TearDown
}

TEST_F(ArgumentTest, NullPointersAndBadValues) {
    DEVHANDLE d = device_;
    HAPPLICATION a = app_;
    ULONG n = 0, m = 0;
    BOOL b = 0;
    HAPPLICATION h = nullptr;
    DEVHANDLE dh = nullptr;
    char devName[] = "/emulated/none";
    // The vector made from this list lives until RunTable returns, so closures holding references
    // to the locals above stay valid. The outputs n, m, b and h are shared between rows and never
    // compared.
    RunTable({
        {"EnumDev size", [&] { return SKF_EnumDev(TRUE, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
        {"ConnectDev name", [&] { return SKF_ConnectDev(nullptr, &dh); }, SAR_INVALIDPARAMERR},
        {"ConnectDev handle", [&] { return SKF_ConnectDev(devName, nullptr); },
         SAR_INVALIDPARAMERR},
        {"GetDevState name", [&] { return SKF_GetDevState(nullptr, &n); }, SAR_INVALIDPARAMERR},
        {"SetLabel label", [&] { return SKF_SetLabel(d, nullptr); }, SAR_INVALIDPARAMERR},
        {"GetDevInfo record", [&] { return SKF_GetDevInfo(d, nullptr); }, SAR_INVALIDPARAMERR},
        {"DevAuth data", [&] { return SKF_DevAuth(d, nullptr, 16); }, SAR_INVALIDPARAMERR},
        {"DevAuth length 0", [&] { return SKF_DevAuth(d, buf_, 0); }, SAR_INVALIDPARAMERR},
        {"ChangeDevAuthKey old key", [&] { return SKF_ChangeDevAuthKey(d, nullptr, 16, buf_, 16); },
         SAR_INVALIDPARAMERR},
        {"ChangeDevAuthKey new key",
         [&] {
             // A key from the fixture goes in as the old one, so that the null new key is what
             // gets refused. The vector lives until the call has returned.
             std::vector<uint8_t> key = FactoryDevAuthKey();
             return SKF_ChangeDevAuthKey(d, key.data(), 16, nullptr, 16);
         },
         SAR_INVALIDPARAMERR},
        {"GenRandom buffer", [&] { return SKF_GenRandom(d, nullptr, 8); }, SAR_INVALIDPARAMERR},
        {"Transmit command", [&] { return SKF_Transmit(d, nullptr, 5, buf_, &n); },
         SAR_INVALIDPARAMERR},
        {"Transmit length", [&] { return SKF_Transmit(d, buf_, 5, buf_, nullptr); },
         SAR_INVALIDPARAMERR},
        {"ChangePIN old", [&] { return SKF_ChangePIN(a, USER_TYPE, nullptr, kPin, &n); },
         SAR_INVALIDPARAMERR},
        {"ChangePIN new", [&] { return SKF_ChangePIN(a, USER_TYPE, kPin, nullptr, &n); },
         SAR_INVALIDPARAMERR},
        {"ChangePIN retries", [&] { return SKF_ChangePIN(a, USER_TYPE, kPin, kPin, nullptr); },
         SAR_INVALIDPARAMERR},
        {"ChangePIN type", [&] { return SKF_ChangePIN(a, 2, kPin, kPin, &n); },
         SAR_INVALIDPARAMERR},
        {"GetPINInfo max", [&] { return SKF_GetPINInfo(a, USER_TYPE, nullptr, &m, &b); },
         SAR_INVALIDPARAMERR},
        {"GetPINInfo remaining", [&] { return SKF_GetPINInfo(a, USER_TYPE, &n, nullptr, &b); },
         SAR_INVALIDPARAMERR},
        {"GetPINInfo default", [&] { return SKF_GetPINInfo(a, USER_TYPE, &n, &m, nullptr); },
         SAR_INVALIDPARAMERR},
        {"GetPINInfo type", [&] { return SKF_GetPINInfo(a, 5, &n, &m, &b); },
         SAR_INVALIDPARAMERR},
        {"VerifyPIN pin", [&] { return SKF_VerifyPIN(a, USER_TYPE, nullptr, &n); },
         SAR_INVALIDPARAMERR},
        {"VerifyPIN retries", [&] { return SKF_VerifyPIN(a, USER_TYPE, kPin, nullptr); },
         SAR_INVALIDPARAMERR},
        {"UnblockPIN admin", [&] { return SKF_UnblockPIN(a, nullptr, kPin, &n); },
         SAR_INVALIDPARAMERR},
        {"UnblockPIN user", [&] { return SKF_UnblockPIN(a, kPin, nullptr, &n); },
         SAR_INVALIDPARAMERR},
        {"UnblockPIN retries", [&] { return SKF_UnblockPIN(a, kPin, kPin, nullptr); },
         SAR_INVALIDPARAMERR},
        {"CreateApplication name",
         [&] { return SKF_CreateApplication(d, nullptr, kPin, 3, kPin, 3, 0, &h); },
         SAR_INVALIDPARAMERR},
        {"CreateApplication admin PIN",
         [&] { return SKF_CreateApplication(d, kName, nullptr, 3, kPin, 3, 0, &h); },
         SAR_INVALIDPARAMERR},
        {"CreateApplication admin retries",
         [&] { return SKF_CreateApplication(d, kName, kPin, 0, kPin, 3, 0, &h); },
         SAR_INVALIDPARAMERR},
        {"CreateApplication user PIN",
         [&] { return SKF_CreateApplication(d, kName, kPin, 3, nullptr, 3, 0, &h); },
         SAR_INVALIDPARAMERR},
        {"CreateApplication user retries",
         [&] { return SKF_CreateApplication(d, kName, kPin, 3, kPin, 0, 0, &h); },
         SAR_INVALIDPARAMERR},
        {"CreateApplication handle",
         [&] { return SKF_CreateApplication(d, kName, kPin, 3, kPin, 3, 0, nullptr); },
         SAR_INVALIDPARAMERR},
        {"EnumApplication size", [&] { return SKF_EnumApplication(d, nullptr, nullptr); },
         SAR_INVALIDPARAMERR},
        {"DeleteApplication name", [&] { return SKF_DeleteApplication(d, nullptr); },
         SAR_INVALIDPARAMERR},
        {"OpenApplication name", [&] { return SKF_OpenApplication(d, nullptr, &h); },
         SAR_INVALIDPARAMERR},
        {"OpenApplication handle", [&] { return SKF_OpenApplication(d, kName, nullptr); },
         SAR_INVALIDPARAMERR},
    });
    // Nothing was changed by the refusals: the application still verifies.
    EXPECT_EQ(SKF_VerifyPIN(a, USER_TYPE, kPin, &n), SAR_OK);
}

// With several arguments wrong, the first check in order decides: the handle, then the pointers,
// then values and lengths. Nothing reaches the token.
TEST_F(ArgumentTest, FirstFailedCheckDecides) {
    HAPPLICATION a = app_;
    ULONG n = 0;
    // Five characters, against the ten of kPin. The "before length" rows pair it with a bad type
    // or a null pointer, whose code must win.
    char shortPin[] = "12345";
    // SetUp has already connected and created an application, so the logs are emptied for the last
    // check to see this table's calls alone.
    token_->ClearLogs();
    // Where the code is SAR_INVALIDHANDLEERR, the handle was checked before the equally bad
    // pointers. For SetLabel, GetDevInfo and Transmit both faults give SAR_INVALIDPARAMERR, so
    // these rows fix the code but cannot show the order.
    RunTable({
        {"DevAuth", [&] { return SKF_DevAuth(nullptr, nullptr, 0); }, SAR_INVALIDHANDLEERR},
        {"GenRandom", [&] { return SKF_GenRandom(nullptr, nullptr, 8); }, SAR_INVALIDHANDLEERR},
        {"ChangeDevAuthKey",
         [&] { return SKF_ChangeDevAuthKey(nullptr, nullptr, 0, nullptr, 0); },
         SAR_INVALIDHANDLEERR},
        {"SetLabel", [&] { return SKF_SetLabel(nullptr, nullptr); }, SAR_INVALIDPARAMERR},
        {"GetDevInfo", [&] { return SKF_GetDevInfo(nullptr, nullptr); }, SAR_INVALIDPARAMERR},
        {"Transmit", [&] { return SKF_Transmit(nullptr, nullptr, 0, nullptr, nullptr); },
         SAR_INVALIDPARAMERR},
        {"ChangePIN handle",
         [&] { return SKF_ChangePIN(nullptr, 2, nullptr, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"ChangePIN type before length",
         [&] { return SKF_ChangePIN(a, 2, shortPin, shortPin, &n); }, SAR_INVALIDPARAMERR},
        {"ChangePIN pointer before length",
         [&] { return SKF_ChangePIN(a, USER_TYPE, shortPin, nullptr, &n); },
         SAR_INVALIDPARAMERR},
        {"GetPINInfo", [&] { return SKF_GetPINInfo(nullptr, 5, nullptr, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"VerifyPIN handle", [&] { return SKF_VerifyPIN(nullptr, 2, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"VerifyPIN type before length", [&] { return SKF_VerifyPIN(a, 2, shortPin, &n); },
         SAR_INVALIDPARAMERR},
        {"UnblockPIN handle", [&] { return SKF_UnblockPIN(nullptr, nullptr, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"UnblockPIN pointer before length",
         [&] { return SKF_UnblockPIN(a, shortPin, nullptr, &n); }, SAR_INVALIDPARAMERR},
        {"CreateApplication",
         [&] { return SKF_CreateApplication(nullptr, nullptr, nullptr, 0, nullptr, 0, 0, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"EnumApplication", [&] { return SKF_EnumApplication(nullptr, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"DeleteApplication", [&] { return SKF_DeleteApplication(nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
        {"OpenApplication", [&] { return SKF_OpenApplication(nullptr, nullptr, nullptr); },
         SAR_INVALIDHANDLEERR},
    });
    EXPECT_TRUE(InsLog(*token_).empty());
}

}  // namespace
