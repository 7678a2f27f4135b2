// The two frames shared by every exported and dispatch function.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/lock_guard.h"

#include "platform/named_lock.h"
#include "skf.h"
#include "skf/dispatch_frame.h"
#include "skf/export_frame.h"
#include "token/handle_layout.h"

namespace {

TEST(ExportFrame, AnyExceptionBecomesUnknownError) {
    EXPECT_EQ(RunExport("SKF_Test", []() -> ULONG { throw std::runtime_error("x"); }),
              static_cast<ULONG>(SAR_UNKNOWNERR));
    EXPECT_EQ(RunExport("SKF_Test", []() -> ULONG { throw std::bad_alloc(); }),
              static_cast<ULONG>(SAR_UNKNOWNERR));
    EXPECT_EQ(RunExport("SKF_Test", []() -> ULONG { throw 1; }),   // what ByteArray::At throws
              static_cast<ULONG>(SAR_UNKNOWNERR));
    EXPECT_EQ(RunExport("SKF_Test", []() -> ULONG { return SAR_PIN_LOCKED; }),
              static_cast<ULONG>(SAR_PIN_LOCKED));
}

TEST(ExportFrame, HandlesTravelAsTheir32BitValues) {
    EXPECT_EQ(HandleValue(nullptr), 0u);
    EXPECT_EQ(HandleValue(HandlePointer(0x80110100u)), 0x80110100u);
    if (sizeof(void*) > 4) {
        // A pointer no handle value fits is non-zero and matches nothing.
        const void* wide = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x180100000ull));
        const uint32_t value = HandleValue(wide);
        EXPECT_NE(value, 0u);
        EXPECT_EQ(value & HANDLE_TOP_BIT, 0u);
    }
}

TEST(ExportFrame, TextLengthStopsOneByteAfterTheLimit) {
    EXPECT_EQ(TextLength("abc", 32), 3u);
    const std::string longText(600, 'x');
    EXPECT_EQ(TextLength(longText.c_str(), 512), 513u);
}

TEST(DispatchFrame, BodyRunsUnderTheTokenLockAndReportsItsStatus) {
    NamedLock* lock = nullptr;
    bool heldInside = false;
    const CallResult result = RunDispatch("T_Test", [&] {
        lock = TokenAccessMutexCache().Handle();
        if (lock == nullptr) return ST_FAILED;
        heldInside = lock->Release();   // only the owner can release ...
        lock->Acquire();                // ... and it takes the lock back
        return ST_PIN_INCORRECT;
    });
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(heldInside);
    EXPECT_EQ(result.status, ST_PIN_INCORRECT);
    EXPECT_EQ(result.reserved, 0);
    EXPECT_FALSE(lock->Release());   // released on return
}

// An exported function's own refusals come before the token lock: they answer while another
// thread holds it. (A frame that took the lock first would stay blocked until the holder lets go.)
TEST(ExportFrame, RefusalsDoNotWaitForTheTokenLock) {
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        LockGuard lock;
        held.set_value();
        release.get_future().wait_for(std::chrono::seconds(60));
    });
    held.get_future().wait();

    auto refusals = std::async(std::launch::async, [] {
        BYTE data[16] = {};
        ULONG retries = 0;
        char shortPin[] = "12345";
        void* device = HandlePointer(0x80100000u);
        void* application = HandlePointer(0x80110000u);
        return SKF_GenRandom(nullptr, data, 8) == SAR_INVALIDHANDLEERR &&
               SKF_DevAuth(device, data, 15) == SAR_INVALIDPARAMERR &&
               SKF_SetLabel(nullptr, shortPin) == SAR_INVALIDPARAMERR &&
               SKF_VerifyPIN(application, USER_TYPE, shortPin, &retries) == SAR_PIN_LEN_RANGE &&
               SKF_EnumApplication(nullptr, nullptr, &retries) == SAR_INVALIDHANDLEERR;
    });
    const bool answered =
        refusals.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(answered) << "a refusal waited for the token lock";
    EXPECT_TRUE(refusals.get());
}

}  // namespace
