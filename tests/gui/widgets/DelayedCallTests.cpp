#include <gtest/gtest.h>

#include "gui/MessageLoopWaits.h"
#include "gui/widgets/DelayedCall.h"

#include <memory>

using ombrix::gui::DelayedCall;
using ombrix::testing::pump;
using ombrix::testing::waitUntil;

TEST (DelayedCall, FiresOnceAndAStartReplacesTheWaitingCall)
{
    DelayedCall call;
    int first = 0, second = 0;
    call.start (10, [&] { ++first; });
    call.start (10, [&] { ++second; });
    EXPECT_TRUE (waitUntil ([&] { return second > 0; }));
    pump (120);
    EXPECT_EQ (first, 0) << "the replaced call never runs";
    EXPECT_EQ (second, 1) << "one shot, not a repeating timer";

    // A call may start the next one.
    int chained = 0;
    call.start (5, [&] { ++chained; call.start (5, [&] { ++chained; }); });
    EXPECT_TRUE (waitUntil ([&] { return chained == 2; }));
}

TEST (DelayedCall, GoneWithItsOwnerBeforeItFires)
{
    // The owner (and what the call captured) is gone before the delay ends: nothing runs,
    // and nothing stays allocated for a leak checker to find.
    auto owner = std::make_unique<int> (0);
    bool called = false;
    {
        DelayedCall call;
        call.start (10, [&called, p = owner.get()] { called = true; ++*p; });
    }
    owner.reset();
    pump (60);
    EXPECT_FALSE (called);
}
