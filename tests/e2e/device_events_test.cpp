// Waiting for device events: insertion, removal (of the last and of an earlier token), a short
// name buffer, and cancellation. The waiting thread polls; the test changes the device set only
// once the poller has taken its first two device lists.
#include <future>
#include <string>
#include <thread>

#include "emulated_fixture.h"

namespace {

struct WaitResult {
    ULONG result = 0xFFFFFFFF;
    ULONG event = 0xFFFFFFFF;
    ULONG length = 0;
    std::string name;
};

class DeviceEventTest : public EmulatedTokenTest {
protected:
    // Starts a wait with a buffer of `capacity` bytes and returns once the poller has
    // enumerated twice.
    std::future<WaitResult> StartWait(ULONG capacity) {
        const uint64_t before = set_->Listings();
        auto future = std::async(std::launch::async, [capacity] {
            WaitResult r;
            std::string buffer(capacity, '\x7f');
            r.length = capacity;
            r.result = SKF_WaitForDevEvent(&buffer[0], &r.length, &r.event);
            r.name = buffer.substr(0, r.result == SAR_OK ? r.length : 0);
            return r;
        });
        set_->WaitForListings(before + 2);
        return future;
    }
};

TEST_F(DeviceEventTest, InsertionIntoAnEmptyListGivesTheWholeList) {
    const std::string path = PathOf(*token_);
    set_->Remove(path);
    auto future = StartWait(256);
    set_->Insert(path);
    const WaitResult r = future.get();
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
        auto future = StartWait(256);
        set_->Remove(gone->DevicePath());
        const WaitResult r = future.get();
        EXPECT_EQ(r.result, static_cast<ULONG>(SAR_OK));
        EXPECT_EQ(r.event, 2u);
        EXPECT_EQ(r.name, gone->DevicePath());
    }
    (void)second;
}

TEST_F(DeviceEventTest, ShortBufferIsNeverOverrun) {
    AddToken();
    const std::string path = PathOf(*token_);
    auto future = StartWait(4);
    set_->Remove(path);
    const WaitResult r = future.get();
    EXPECT_EQ(r.result, static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(r.event, 2u);
    EXPECT_EQ(r.length, path.size() + 1);   // the name and its zero byte
}

TEST_F(DeviceEventTest, CancelEndsAWaitInProgress) {
    auto future = StartWait(64);
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), SAR_OK);
    const WaitResult r = future.get();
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
