// Waiting for device events: insertion, removal (of the last and of an earlier token), a short
// name buffer, and cancellation. The waiting thread polls; the test changes the device set only
// once the poller has taken its first two device lists. A wait that does not end in time is
// reported and then ended (by cancelling it and, failing that, by changing the device list), so
// no failure leaves a thread behind or the test hanging.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "emulated_fixture.h"

namespace {

constexpr std::chrono::seconds kBound{30};   // generous: the wait ends far sooner on success

struct WaitResult {
    ULONG result = 0xFFFFFFFF;
    ULONG event = 0xFFFFFFFF;
    ULONG length = 0;
    std::string name;
};

class DeviceEventTest : public EmulatedTokenTest {
protected:
    void TearDown() override {
        if (pending_.valid()) {
            EndWait();
            pending_.get();
        }
        EmulatedTokenTest::TearDown();
    }

    // Starts a wait with a buffer of `capacity` bytes and returns once the poller has
    // enumerated twice.
    void StartWait(ULONG capacity) {
        ASSERT_FALSE(pending_.valid());
        const uint64_t before = set_->Listings();
        pending_ = std::async(std::launch::async, [capacity] {
            WaitResult r;
            std::string buffer(capacity, '\x7f');
            r.length = capacity;
            r.result = SKF_WaitForDevEvent(&buffer[0], &r.length, &r.event);
            r.name = buffer.substr(0, r.result == SAR_OK ? r.length : 0);
            return r;
        });
        EXPECT_TRUE(set_->WaitForListings(before + 2, kBound)) << "the wait never polled";
    }

    // The result of the wait started last.
    WaitResult Finish() {
        if (pending_.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end";
            EndWait();
        }
        return pending_.get();
    }

    // Ends the running wait: cancels it (again and again, since a cancel that comes before the
    // wait has started does not reach it), then changes the device list; aborts the test
    // process if even that does not end it, rather than leave it hanging.
    void EndWait() {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        bool added = false;
        while (pending_.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            SKF_CancelWaitForDevEvent();
            const auto now = std::chrono::steady_clock::now();
            if (!added && now > deadline - kBound / 2) {
                // A path longer than any other, so the list cannot keep its length.
                AddCardToken(*set_, "vid_1ea8&pid_c011", "/emulated/" + std::string(200, 'w'));
                added = true;
            }
            if (now > deadline) {
                std::fprintf(stderr, "the device-event wait cannot be ended\n");
                std::abort();
            }
        }
    }

    std::future<WaitResult> pending_;
};

TEST_F(DeviceEventTest, InsertionIntoAnEmptyListGivesTheWholeList) {
    const std::string path = PathOf(*token_);
    set_->Remove(path);
    StartWait(256);
    set_->Insert(path);
    const WaitResult r = Finish();
    EXPECT_EQ(r.result, static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(r.event, 1u);
    EXPECT_EQ(r.length, path.size() + 2);
    EXPECT_EQ(r.name, path + std::string(2, '\0'));
}

TEST_F(DeviceEventTest, RemovalNamesTheTokenThatWent) {
    EmulatedToken& second = AddToken();
    EmulatedToken& third = AddToken();
    for (EmulatedToken* gone : {&third, token_}) {
        SCOPED_TRACE(gone->DevicePath());
        StartWait(256);
        set_->Remove(gone->DevicePath());
        const WaitResult r = Finish();
        EXPECT_EQ(r.result, static_cast<ULONG>(SAR_OK));
        EXPECT_EQ(r.event, 2u);
        EXPECT_EQ(r.name, gone->DevicePath());
    }
    (void)second;
}

TEST_F(DeviceEventTest, ShortBufferIsNeverOverrun) {
    AddToken();
    const std::string path = PathOf(*token_);
    StartWait(4);
    set_->Remove(path);
    const WaitResult r = Finish();
    EXPECT_EQ(r.result, static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(r.event, 2u);
    EXPECT_EQ(r.length, path.size() + 1);   // the name and its zero byte
}

TEST_F(DeviceEventTest, CancelEndsAWaitInProgress) {
    StartWait(64);
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK);
    const WaitResult r = Finish();
    EXPECT_EQ(r.result, static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(r.event, 0u);
    EXPECT_EQ(r.length, 0u);
}

TEST_F(DeviceEventTest, NullArgumentsAreRefused) {
    char name[8];
    ULONG length = sizeof(name), event = 0;
    EXPECT_EQ(SKF_WaitForDevEvent(nullptr, &length, &event), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_WaitForDevEvent(name, nullptr, &event), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_WaitForDevEvent(name, &length, nullptr), SAR_INVALIDPARAMERR);
}

}  // namespace
