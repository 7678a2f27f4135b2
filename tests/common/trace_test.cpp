/*
 * Checks that trace scopes raise the depth on entry and lower it on exit, both nested and from
 * several threads at once.
 */
#include "common/trace.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/status.h"

TEST(Trace, ScopesKeepTheDepthAcrossThreads) {
    // Depths are compared with this starting value, so the test does not depend on it being zero.
    const int32_t base = TraceDepth();
    {
        CallResult result{ST_FAILED, 0};
        TraceScope outer("T_Outer", &result);
        LogTrace("T_Outer", 1, "text", 2.5);
        {
            uint32_t sar = 0x0A000002;
            TraceScope inner("SKF_Inner", &sar);
            EXPECT_EQ(TraceDepth(), base + 2);
        }
        EXPECT_EQ(TraceDepth(), base + 1);
    }
    EXPECT_EQ(TraceDepth(), base);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20000; ++i) TraceScope scope("T_Thread");
        });
    }
    // The four threads open and close 80000 scopes in total; one lost update of a shared counter
    // would leave the depth off its base.
    for (auto& th : threads) th.join();
    EXPECT_EQ(TraceDepth(), base);
}
