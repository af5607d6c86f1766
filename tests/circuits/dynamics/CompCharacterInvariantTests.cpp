/*
 * Runs one set of typed tests over five compressor characters, checking properties every character
 * must keep: reduction never below zero and output finite across ordinary and extreme settings,
 * unlinked channels that do not affect each other, plain-value types, NaN settings that fall back
 * to floors, identical output from identical seeds, and a seamless link switch when both channels
 * carry the same signal. Each test builds its characters through `configure`, which prepares at
 * the given rate before applying a `Setting` row and fixes the seed. Every run feeds generated
 * programme or sine signals sample by sample and checks outputs and both per-channel reductions
 * after each sample.
 */
#include "circuits/dynamics/AmokComp.h"
#include "circuits/dynamics/ApyComp.h"
#include "circuits/dynamics/ManeyComp.h"
#include "circuits/dynamics/NevyComp.h"
#include "circuits/dynamics/SllComp.h"
#include "CompTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using namespace ombrix::circuits;
using ombrix::circuits::testing::ProgrammeSignal;

namespace
{
// The fixture is empty; it exists only so that each test below is instantiated once for every type
// in `AllCharacters`.
template <typename C>
class CompCharacterInvariants : public ::testing::Test
{
};

using AllCharacters = ::testing::Types<SllComp, NevyComp, AmokComp, ManeyComp, ApyComp>;
TYPED_TEST_SUITE (CompCharacterInvariants, AllCharacters);

struct Setting
{
    // These are the values passed one-to-one to the setters in `configure`.
    double thresholdDb, ratio, attackMs, releaseMs, cornerHz;
    bool soft, link;
    // Linear multiplier on the test signal, so 2.0 drives about +6 dB and 8.0 about +18 dB hotter
    // than the programme signal.
    double gain; // input scale
};

// The rows run from a moderate soft-knee linked setting, through a fast hard-knee one with doubled
// input and a threshold above 0 dB with very slow times, to values past every range.
const Setting kSettings[] = {
    { -18.0, 4.0, 10.0, 200.0, 120.0, true, true, 1.0 },
    { -30.0, 20.0, 0.1, 50.0, 20.0, false, false, 2.0 },
    { 6.0, 1.5, 500.0, 8000.0, 400.0, true, false, 0.5 },
    { -60.0, 100.0, 0.05, 5.0, 1000.0, false, true, 8.0 }, // far beyond every range, +18 dBFS
};

template <typename C>
void configure (C& c, const Setting& s, double rate)
{
    c.prepare (rate);
    // The last argument is 1.0 here; the link test reseeds with 0.0 so that both channels are
    // built alike.
    c.setSeed (0x9e3779b97f4a7c15ULL, 24697, 1.0);
    c.setThresholdDb (s.thresholdDb);
    c.setRatio (s.ratio);
    c.setAttackMs (s.attackMs);
    c.setReleaseMs (s.releaseMs);
    c.setSidechainFilterHz (s.cornerHz);
    c.setSoftKnee (s.soft);
    c.link = s.link;
}
} // namespace

TYPED_TEST (CompCharacterInvariants, ReductionNeverNegativeAndOutputFinite)
{
    int settingIndex = 0;
    for (const auto& s : kSettings)
    {
        for (double rate : { 44100.0, 192000.0 })
        {
            TypeParam c;
            configure (c, s, rate);
            // Even rows run with the supply factor at 1.05 and odd rows at 0.95, so both sides of
            // unity are covered.
            c.supplyFactor = settingIndex % 2 == 0 ? 1.05 : 0.95;
            // The left seed changes with the row and the right seed stays at 99, and the right
            // side is scaled by 0.7 below, so the two channels always differ.
            ProgrammeSignal left (11 + static_cast<std::uint64_t> (settingIndex), rate), right (99, rate);
            for (int i = 0; i < static_cast<int> (rate * 0.5); ++i)
            {
                // The reduction starts at -1 so that a call that never writes it fails the
                // `ASSERT_GE` below.
                double l = s.gain * left.next(), r = s.gain * 0.7 * right.next(), reduction = -1.0;
                c.processSample (l, r, reduction);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << "setting " << settingIndex << " sample " << i;
                ASSERT_GE (reduction, 0.0) << "setting " << settingIndex << " sample " << i;
                ASSERT_GE (c.gainReductionLeftDb, 0.0);
                ASSERT_GE (c.gainReductionRightDb, 0.0);
                // The reported reduction must be exactly the larger of the two channel reductions,
                // not an average of them.
                ASSERT_EQ (reduction, std::max (c.gainReductionLeftDb, c.gainReductionRightDb));
                // Nothing here ever makes the signal much louder than it came in.
                ASSERT_LT (std::abs (l), 4.0 * s.gain + 0.01);
            }
        }
        ++settingIndex;
    }
}

TYPED_TEST (CompCharacterInvariants, UnlinkedChannelsAreIndependent)
{
    TypeParam a, b;
    // Link is false in this setting, which is what the test relies on.
    const Setting s { -24.0, 6.0, 5.0, 100.0, 120.0, true, false, 1.0 };
    configure (a, s, 96000.0);
    configure (b, s, 96000.0);
    ProgrammeSignal leftA (1, 96000.0), leftB (2, 96000.0), rightShared (3, 96000.0);
    double maxLeftDifference = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        const double shared = rightShared.next();
        // Both instances get the same right channel, while their left channels differ in source
        // and in level (a 0.3 scale).
        double la = leftA.next(), ra = shared, lb = 0.3 * leftB.next(), rb = shared, reduction = 0.0;
        a.processSample (la, ra, reduction);
        b.processSample (lb, rb, reduction);
        // With the link off, the right output and right reduction must match exactly whatever the
        // left side does.
        ASSERT_EQ (ra, rb) << "sample " << i;
        ASSERT_EQ (a.gainReductionRightDb, b.gainReductionRightDb);
        maxLeftDifference = std::max (maxLeftDifference, std::abs (a.gainReductionLeftDb - b.gainReductionLeftDb));
    }
    // Requiring more than 1 dB of left difference shows that the left channels really diverged, so
    // the exact right-side equality is not trivial.
    EXPECT_GT (maxLeftDifference, 1.0);
}

TYPED_TEST (CompCharacterInvariants, OwnNoHeapStateSoPrepareAndResetCannotAllocate)
{
    // Plain values only: the characters are prepared and reset on the audio thread when the
    // oversampling factor changes.
    static_assert (std::is_trivially_copyable_v<TypeParam>);
    // These are checked at compile time only; nothing runs.
    static_assert (std::is_trivially_destructible_v<TypeParam>);
    static_assert (std::is_nothrow_default_constructible_v<TypeParam>);
}

TYPED_TEST (CompCharacterInvariants, NonFiniteSettingsActAsLowerBounds)
{
    TypeParam c;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The setters get NaN before `prepare`, and then `prepare` itself gets NaN; the rate must fall
    // back to its 1000 Hz floor.
    c.setThresholdDb (nan);
    c.setRatio (nan);
    c.setAttackMs (nan);
    c.setReleaseMs (nan);
    c.setSidechainFilterHz (nan);
    c.prepare (nan);
    EXPECT_EQ (c.sampleRate, 1000.0);
    ProgrammeSignal signal (5, 1000.0);
    for (int i = 0; i < 2000; ++i)
    {
        // The right channel is the inverse of the left, so the two carry equal levels with
        // opposite signs.
        double l = signal.next(), r = -l, reduction = 0.0;
        c.processSample (l, r, reduction);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r) && std::isfinite (reduction));
        ASSERT_GE (reduction, 0.0);
    }
}

TYPED_TEST (CompCharacterInvariants, SameSeedSameOutput)
{
    TypeParam a, b;
    // Two instances with one configuration and one seed must agree exactly on every sample, so any
    // variation comes only from the seed.
    const Setting s { -20.0, 4.0, 5.0, 150.0, 120.0, true, true, 1.0 };
    configure (a, s, 48000.0);
    configure (b, s, 48000.0);
    ProgrammeSignal signal (8, 48000.0);
    for (int i = 0; i < 4800; ++i)
    {
        const double x = signal.next();
        double la = x, ra = -x, lb = x, rb = -x, reductionA = 0.0, reductionB = 0.0;
        a.processSample (la, ra, reductionA);
        b.processSample (lb, rb, reductionB);
        ASSERT_EQ (la, lb);
        ASSERT_EQ (ra, rb);
        ASSERT_EQ (reductionA, reductionB);
    }
}

// With the same signal in both channels the link changes nothing: switching it off and on
// again mid-stream keeps each channel's reduction on that of a character that stays linked,
// whatever state the character hands from one mode to the other.
TYPED_TEST (CompCharacterInvariants, LinkSwitchOnEqualChannelsIsSeamless)
{
    TypeParam switching, linked;
    const Setting s { -20.0, 4.0, 10.0, 200.0, 120.0, true, true, 1.0 };
    for (auto* c : { &switching, &linked })
    {
        configure (*c, s, 48000.0);
        c->setSeed (0x9e3779b97f4a7c15ULL, 24697, 0.0); // both channels built alike
        c->setNoiseEnabled (false);
    }

    double reduction = 0.0, linkedReduction = 0.0, largest = 0.0;
    for (long i = 0; i < 96000; ++i)
    {
        // The link is off from sample 48000 to 71999 (1 s to 1.5 s at 48 kHz), then on again for
        // the last half second.
        if (i == 48000)
            switching.link = false;
        if (i == 72000)
            switching.link = true;

        const double x = ombrix::circuits::testing::sineAt (0.5, 1000.0, 48000.0, i);
        double l = x, r = x, lRef = x, rRef = x;
        switching.processSample (l, r, reduction);
        linked.processSample (lRef, rRef, linkedReduction);
        // Each channel must stay within 0.01 dB of the always-linked reference, including on the
        // samples where the mode changes.
        ASSERT_NEAR (switching.gainReductionLeftDb, linkedReduction, 0.01) << "sample " << i;
        ASSERT_NEAR (switching.gainReductionRightDb, linkedReduction, 0.01) << "sample " << i;
        largest = std::max (largest, linkedReduction);
    }
    // More than 3 dB of peak reduction shows that the 0.5-amplitude sine really compressed, so the
    // comparison is not between two idle detectors.
    EXPECT_GT (largest, 3.0);
}
