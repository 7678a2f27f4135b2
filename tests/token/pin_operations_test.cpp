// PIN operations of an application on an emulated token: login state, the PIN cache, the
// retries written back, the status words told apart, and no prompt ever (no PIN-entry module).
#include <algorithm>
#include <vector>

#include "token_fixture.h"

namespace {

// Wraps text as the record the PIN calls take. A default-constructed record, without this step, is
// the empty PIN of the prompt tests.
PinRecord Pin(const char* text) {
    PinRecord record;
    record.Assign(ByteArray(text));
    return record;
}

// Runs against the emulated token's own PIN counters unless a test scripts an answer. A scripted
// refusal replaces the token's answer, so it does not lower the emulated counter, which explains
// several retry values below.
class PinOps : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        app_ = &CreateApp("APP");
    }
    // Points at the application CreateApp returned by reference. SetUp sets it before each test
    // body runs.
    Application* app_ = nullptr;
};

TEST_F(PinOps, VerifySetsLoginStateAndCache) {
    // A value no PIN counter here has, so the check below proves that the call wrote it.
    uint32_t retries = 99;
    EXPECT_EQ(app_->VerifyPIN(Pin("wrong-pin"), PIN_TYPE_USER, &retries), ST_PIN_INCORRECT);
    // The user PIN starts with three tries and the wrong one used up the first. The correct PIN
    // below brings the counter back to 3.
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(app_->loginState, LOGIN_NONE);
    EXPECT_EQ(app_->pinCache.pin.Length(), 0u);

    ASSERT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_OK);
    EXPECT_EQ(retries, 3u);
    EXPECT_EQ(app_->loginState, LOGIN_USER);
    EXPECT_EQ(ByteArray(app_->pinCache.pin.Data(), app_->pinCache.pin.Length()),
              ByteArray("user-pin-0"));
    // Each verification sends 50, 18 and 14 in this order, with the PIN information last. The
    // refused attempt sends the same three as the accepted one.
    EXPECT_EQ(Ins(), (std::vector<uint8_t>{0x50, 0x18, 0x14, 0x50, 0x18, 0x14}));

    ASSERT_EQ(app_->VerifyPIN(Pin("admin-pin-0"), PIN_TYPE_ADMIN, &retries), ST_OK);
    EXPECT_EQ(app_->loginState, LOGIN_ADMIN);
}

// An empty PIN means the cached one, and without a cache a prompt. As no prompt can be shown, the
// call ends before a command is sent.
TEST_F(PinOps, EmptyPinUsesTheCacheThenNeedsAPrompt) {
    uint32_t retries = 0;
    const PinRecord empty;
    EXPECT_EQ(app_->VerifyPIN(empty, PIN_TYPE_USER, &retries), ST_UI_UNAVAILABLE);
    EXPECT_TRUE(Ins().empty());
    ASSERT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_OK);
    EXPECT_EQ(app_->VerifyPIN(empty, PIN_TYPE_USER, &retries), ST_OK);   // the cached PIN
    // Drops both the login state and the cached PIN, so the same empty PIN that worked one call
    // earlier now needs a prompt again.
    app_->ClearSecureState();
    EXPECT_EQ(app_->loginState, LOGIN_NONE);
    token_->ClearLogs();
    EXPECT_EQ(app_->VerifyPIN(empty, PIN_TYPE_USER, &retries), ST_UI_UNAVAILABLE);
    EXPECT_TRUE(Ins().empty());
    // The rule also holds for an empty new PIN, although the old one is given. UnblockPIN below is
    // tried with an empty administrator PIN instead.
    EXPECT_EQ(app_->ChangePIN(Pin("user-pin-0"), empty, PIN_TYPE_USER, &retries),
              ST_UI_UNAVAILABLE);
    EXPECT_EQ(app_->UnblockPIN(empty, Pin("user-pin-1"), &retries), ST_UI_UNAVAILABLE);
    EXPECT_TRUE(Ins().empty());
}

TEST_F(PinOps, StatusWordsAreToldApart) {
    uint32_t retries = 77;
    // Wrong PIN: Verify reports the counter from GET PIN INFO, Change the one in the status word.
    Card().SetInsAnswer(0x18, {0x63, 0xC2});
    EXPECT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_PIN_INCORRECT);
    // The status word says 2, but the count comes from the PIN information, where the emulated
    // counter is still at 3.
    EXPECT_EQ(retries, 3u);
    Card().SetInsAnswer(0x16, {0x63, 0xC2});
    EXPECT_EQ(app_->ChangePIN(Pin("user-pin-0"), Pin("user-pin-1"), PIN_TYPE_USER, &retries),
              ST_PIN_INCORRECT);
    // Here the low digit of 63 C2 is the result.
    EXPECT_EQ(retries, 2u);
    // Above 63CF it is no wrong-PIN answer.
    Card().SetInsAnswer(0x18, {0x63, 0xD1});
    EXPECT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_FAILED);
    Card().SetInsAnswer(0x18, {0x69, 0x83});
    EXPECT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_PIN_LOCKED);

    // Reset so that the zero expected for a locked PIN must have been written by UnblockPIN.
    retries = 77;
    Card().SetInsAnswer(0x1A, {0x69, 0x83});
    EXPECT_EQ(app_->UnblockPIN(Pin("admin-pin-0"), Pin("user-pin-1"), &retries), ST_PIN_LOCKED);
    EXPECT_EQ(retries, 0u);
    Card().SetInsAnswer(0x1A, {0x69, 0x88});
    // For UnblockPIN, 69 88 counts as a wrong administrator PIN. The other two operations treat it
    // as a plain failure.
    EXPECT_EQ(app_->UnblockPIN(Pin("admin-pin-0"), Pin("user-pin-1"), &retries),
              ST_PIN_INCORRECT);
    EXPECT_EQ(retries, 5u);   // the administrator PIN's counter
    EXPECT_EQ(app_->loginState, LOGIN_NONE);
}

// Status paths told apart per operation: what each returns, whether the retries are written (77
// means untouched) and whether GET PIN INFO (0x14) follows the PIN command.
TEST_F(PinOps, FurtherStatusPathsOfChangeVerifyAndUnblock) {
    enum Op { Verify, Change, Unblock };
    struct Case {
        const char* what;
        Op op;
        std::vector<uint8_t> pinAnswer;
        // Makes the PIN information answer 6A 82. UnblockPIN then returns a plain failure instead
        // of a wrong PIN, because it has no counter to report.
        bool pinInfoFails;
        InternalStatus expected;
        uint32_t retries;
        bool asksPinInfo;
    } cases[] = {
        {"change, PIN locked", Change, {0x69, 0x83}, false, ST_PIN_LOCKED, 77, false},
        {"change, data invalid (unlike unblock)", Change, {0x69, 0x88}, false, ST_FAILED, 77, false},
        {"verify, data invalid", Verify, {0x69, 0x88}, false, ST_FAILED, 3, true},
        {"unblock, wrong PIN, no PIN information", Unblock, {0x63, 0xC1}, true, ST_FAILED, 77, true},
        {"unblock, data invalid, no PIN information", Unblock, {0x69, 0x88}, true, ST_FAILED, 77, true},
    };
    for (const Case& c : cases) {
        // Without this, the failing PIN information of one row would still be in force for the
        // next.
        Card().ClearScripts();
        Card().SetInsAnswer(c.op == Verify ? 0x18 : c.op == Change ? 0x16 : 0x1A, c.pinAnswer);
        if (c.pinInfoFails) Card().SetInsAnswer(0x14, {0x6A, 0x82});
        token_->ClearLogs();
        uint32_t retries = 77;
        InternalStatus status = ST_OK;
        switch (c.op) {
            case Verify: status = app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries); break;
            case Change:
                status = app_->ChangePIN(Pin("user-pin-0"), Pin("user-pin-1"), PIN_TYPE_USER, &retries);
                break;
            case Unblock: status = app_->UnblockPIN(Pin("admin-pin-0"), Pin("user-pin-1"), &retries); break;
        }
        EXPECT_EQ(status, c.expected) << c.what;
        EXPECT_EQ(retries, c.retries) << c.what;
        const std::vector<uint8_t> ins = Ins();
        // A search and not an exact list, since the operations differ in the other commands they
        // send.
        EXPECT_EQ(std::find(ins.begin(), ins.end(), 0x14) != ins.end(), c.asksPinInfo) << c.what;
        EXPECT_EQ(app_->loginState, LOGIN_NONE) << c.what;
        // No failing path may leave a login or a cached PIN behind, whichever operation it was.
        EXPECT_EQ(app_->pinCache.pin.Length(), 0u) << c.what;
    }
}

TEST_F(PinOps, FailingPinInformationAfterAVerification) {
    uint32_t retries = 0;
    Card().SetInsAnswer(0x14, {0x6A, 0x82});
    // The result is a failure because the retries could not be read, yet login state and cache
    // already follow the accepted PIN. A caller must not take this status to mean that nobody is
    // logged in.
    EXPECT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_FAILED);
    EXPECT_EQ(app_->loginState, LOGIN_USER);   // the token did accept the PIN
    EXPECT_NE(app_->pinCache.pin.Length(), 0u);

    // A two-byte answer: no default-PIN flag.
    Card().SetInsAnswer(0x14, {0x07, 0x05, 0x90, 0x00});
    // The flag starts at 9 so that a missing third byte must be turned into 0 and not just
    // skipped. The first byte is the maximum, 7, and the second the remaining tries, 5.
    uint32_t maxRetries = 0, remaining = 0, isDefault = 9;
    ASSERT_EQ(app_->GetPINInfo(PIN_TYPE_USER, &maxRetries, &remaining, &isDefault), ST_OK);
    EXPECT_EQ(maxRetries, 7u);
    EXPECT_EQ(remaining, 5u);
    EXPECT_EQ(isDefault, 0u);
    // Too short for the remaining retries after a PIN command: a failure, not a guess.
    Card().SetInsAnswer(0x14, {0x07, 0x90, 0x00});
    // Only the maximum is left in this answer. The remaining tries are missing, and the
    // verification fails although the PIN itself was accepted.
    EXPECT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_FAILED);
}

TEST_F(PinOps, ChangeAndUnblockKeepOrClearTheHostState) {
    uint32_t retries = 0;
    ASSERT_EQ(app_->VerifyPIN(Pin("user-pin-0"), PIN_TYPE_USER, &retries), ST_OK);
    ASSERT_EQ(app_->ChangePIN(Pin("user-pin-0"), Pin("user-pin-1"), PIN_TYPE_USER, &retries),
              ST_OK);
    EXPECT_EQ(retries, 3u);
    EXPECT_EQ(app_->loginState, LOGIN_USER);
    EXPECT_EQ(ByteArray(app_->pinCache.pin.Data(), app_->pinCache.pin.Length()),
              ByteArray("user-pin-0"));
    // Unblocking sets a new user PIN with the administrator's, so the earlier user login and its
    // cached PIN are dropped. The verification at the end shows that the new PIN works.
    ASSERT_EQ(app_->UnblockPIN(Pin("admin-pin-0"), Pin("user-pin-2"), &retries), ST_OK);
    EXPECT_EQ(app_->loginState, LOGIN_NONE);
    EXPECT_EQ(app_->pinCache.pin.Length(), 0u);
    EXPECT_EQ(app_->VerifyPIN(Pin("user-pin-2"), PIN_TYPE_USER, &retries), ST_OK);
}

}  // namespace
