// The two frames shared by every exported and dispatch function.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>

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

}  // namespace
