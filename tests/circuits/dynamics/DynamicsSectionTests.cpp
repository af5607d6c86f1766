// Behaviour the four dynamics sections share: the switch fade, the disabled path,
// allocation-free preparation and the invariants over programme material.

#include "DynamicsTestRig.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <vector>

using namespace ombrix::circuits;
using ombrix::circuits::testing::modelCount;
using ombrix::circuits::testing::StereoProgramme;

namespace
{
// Empty typed fixture: every TYPED_TEST below runs once for each of the four types in Sections, so
// each behaviour is required of all of them.
template <typename Section>
class DynamicsSection : public ::testing::Test
{
};

using Sections = ::testing::Types<SubCompressorSection, HFCompressorSection, CompressorSection, HFSoftClipSection>;
TYPED_TEST_SUITE (DynamicsSection, Sections);

// Drives a section into heavy reduction with a -18 dB threshold and full parallel mix. The ratio
// is set only where the type has setRatio; the requires-expression checks this at compile time, so
// types without it still build.
template <typename Section>
void pushHard (Section& section)
{
    section.setThresholdDb (-18.0);
    if constexpr (requires { section.setRatio (10.0); })
        section.setRatio (10.0);
    section.setParallelMix (1.0);
}

// Feeds a constant 0.25 / -0.25 pair and records the enable gain after every sample, so the trace
// follows only the fade state and not the signal.
template <typename Section>
std::vector<double> enableGainTrace (Section& section, int samples)
{
    std::vector<double> trace;
    for (int n = 0; n < samples; ++n)
    {
        double left = 0.25, right = -0.25;
        section.processSample (left, right);
        trace.push_back (section.getEnableGain());
    }
    return trace;
}
} // namespace

TYPED_TEST (DynamicsSection, ModelSwitchFadesOutAppliesHoldsAndFadesBack)
{
    TypeParam section;
    section.prepare (48000.0); // 72-sample fade-out, 480-sample hold, 960-sample fade back

    // On a fresh section the request is only queued. The model switches once the fade-out reaches
    // silence, and appliedAt below finds that sample.
    section.setModel (1);
    EXPECT_TRUE (section.isChangePending());

    int appliedAt = -1;
    std::vector<double> trace;
    for (int n = 0; n < 1500; ++n)
    {
        double left = 0.25, right = -0.25;
        section.processSample (left, right);
        trace.push_back (section.getEnableGain());
        if (appliedAt < 0 && section.getModel() == 1)
            appliedAt = n;
    }

    EXPECT_EQ (appliedAt, 71); // the 72nd sample reaches silence: 1.5 ms
    // One sample before the switch the gain is still above 0.01, so the fade does not reach
    // silence early.
    EXPECT_GT (trace[70], 0.01);
    EXPECT_LE (trace[71], 1.0e-6);
    EXPECT_EQ (trace[479], 0.0); // dry until the 10 ms hold has run out
    // The fade back is a straight ramp of 960 steps. Index 480 is step 1 (1/960), index 959 is
    // step 480 (0.5), and index 1439 is step 960 (1.0).
    EXPECT_DOUBLE_EQ (trace[480], 1.0 / 960.0);
    EXPECT_NEAR (trace[959], 0.5, 1.0e-9);
    EXPECT_NEAR (trace[1439], 1.0, 1.0e-9); // back after 20 ms
    EXPECT_EQ (trace[1441], 1.0);
    EXPECT_FALSE (section.isChangePending());
}

TYPED_TEST (DynamicsSection, SeveralChangesInOneBlockMakeOneDip)
{
    TypeParam single, several;
    single.setModel (1);
    several.setModel (1);
    several.setLink (false);
    several.setSoftKnee (false);
    several.setModel (1); // repeated request: nothing more

    // Both traces are compared element by element with exact equality, so the extra requests must
    // share the one dip of a single request rather than add a second fade.
    EXPECT_EQ (enableGainTrace (single, 1500), enableGainTrace (several, 1500));
    // Every queued setting, not just the model, is applied at that one silent point.
    EXPECT_EQ (several.getModel(), 1);
    EXPECT_FALSE (several.isLinked());
    EXPECT_FALSE (several.isSoftKnee());
}

TYPED_TEST (DynamicsSection, RequestBackToAppliedValueWhilePendingChangesNothing)
{
    TypeParam section;
    section.setModel (1);
    // Asking again for the model already applied leaves it at 0 once samples have run.
    section.setModel (0);
    enableGainTrace (section, 100);
    EXPECT_EQ (section.getModel(), 0);

    TypeParam steady;
    steady.setLink (true); // already applied: no fade at all
    EXPECT_FALSE (steady.isChangePending());
    // All 100 gains must be exactly 1.0, with no dip at all.
    for (double gain : enableGainTrace (steady, 100))
        ASSERT_EQ (gain, 1.0);
}

TYPED_TEST (DynamicsSection, DisabledSectionPassesInputExactly)
{
    for (int model = 0; model < modelCount<TypeParam>(); ++model)
    {
        TypeParam section;
        pushHard (section);
        section.setModel (model);
        section.setMakeupDb (6.0);
        section.setEnabled (false);
        // reset takes the enable gain straight to its target, 0 here, instead of the 20 ms fade
        // that the later test sees.
        section.reset();
        EXPECT_EQ (section.getEnableGain(), 0.0);

        // The detector keeps running while disabled, so re-enabling starts from a settled
        // reduction.
        StereoProgramme programme (77 + model, 48000.0);
        double largest = 0.0;
        for (int n = 0; n < 20000; ++n)
        {
            double left, right;
            programme.next (left, right);
            const double inLeft = left, inRight = right;
            section.processSample (left, right);
            // Bit-exact equality: while disabled, makeup gain, hard settings and every model leave
            // the samples untouched.
            ASSERT_EQ (left, inLeft) << "model " << model << " sample " << n;
            ASSERT_EQ (right, inRight) << "model " << model << " sample " << n;
            largest = std::max (largest, section.gainReductionDb());
        }
        EXPECT_GT (largest, 1.0) << "model " << model;
    }
}

TYPED_TEST (DynamicsSection, DisabledSectionTakesAChangeOnTheNextSample)
{
    TypeParam section;
    section.setEnabled (false);
    section.reset();
    section.setModel (1);
    double left = 0.1, right = 0.1;
    // A disabled section is already dry, so a single sample applies the model with no fade-out or
    // hold.
    section.processSample (left, right);
    EXPECT_EQ (section.getModel(), 1);
    EXPECT_FALSE (section.isChangePending());
}

TYPED_TEST (DynamicsSection, DisablingFadesOverTwentyMilliseconds)
{
    TypeParam section;
    section.setEnabled (false);
    const auto trace = enableGainTrace (section, 1000);
    // Disabling is a linear ramp of 960 steps. Index 479 is step 480, half way, and index 960 is
    // past the end at exactly 0.
    EXPECT_NEAR (trace[479], 0.5, 1.0e-9);
    EXPECT_EQ (trace[960], 0.0);
}

TYPED_TEST (DynamicsSection, PrepareAndResetAllocateNothing)
{
    TypeParam section;
    // Counts allocations while the counter exists. Preparing at 768 kHz and then at 44.1 kHz, with
    // a pending model and two resets, must make none.
    ombrix::test::AllocationCounter counter;
    section.prepare (768000.0);
    section.reset();
    section.prepare (44100.0);
    section.setModel (1);
    section.reset();
    EXPECT_EQ (counter.count(), 0u);
}

TYPED_TEST (DynamicsSection, RatesNotAbove1000HzRunAt1000Hz)
{
    TypeParam section;
    // Zero, negative and NaN rates are included. NaN fails every comparison, yet it must still end
    // at the 1000 Hz floor.
    for (double rate : { 1000.0, 500.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        section.prepare (rate);
        EXPECT_EQ (section.getSampleRate(), 1000.0) << rate;
    }
}

TYPED_TEST (DynamicsSection, NotANumberSettingsTakeTheLowerBound)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TypeParam section;
    section.setThresholdDb (nan);
    // A NaN threshold lands on the lower bound of -18 dB, and 40 dB is held at the upper bound of
    // 6 dB.
    EXPECT_EQ (section.getThresholdDb(), -18.0);
    section.setThresholdDb (40.0);
    EXPECT_EQ (section.getThresholdDb(), 6.0);
    section.setMakeupDb (nan);
    section.setParallelMix (nan);

    section.setCrossoverHz (nan);
    // NaN gives the lowest crossover, and 1 Hz must clamp to that same value.
    const double lowest = section.getCrossoverHz();
    section.setCrossoverHz (1.0);
    EXPECT_EQ (section.getCrossoverHz(), lowest);

    StereoProgramme programme (5, 48000.0);
    for (int n = 0; n < 5000; ++n)
    {
        double left, right;
        programme.next (left, right);
        section.processSample (left, right);
        ASSERT_TRUE (std::isfinite (left) && std::isfinite (right));
    }
}

TYPED_TEST (DynamicsSection, ReductionNeverNegativeAndOutputFiniteOverProgramme)
{
    // Every model, linked and unlinked, with auto gain on, runs one second of programme. The
    // output must stay finite, all three meters must never go negative, and at least 1 dB of
    // reduction must be reached.
    for (bool linked : { true, false })
    {
        for (int model = 0; model < modelCount<TypeParam>(); ++model)
        {
            TypeParam section;
            pushHard (section);
            section.setModel (model);
            section.setLink (linked);
            section.autoGainEnabled = true;
            section.reset();

            StereoProgramme programme (1234 + model, 48000.0);
            double largest = 0.0;
            for (int n = 0; n < 48000; ++n)
            {
                double left, right;
                programme.next (left, right);
                section.processSample (left, right);
                ASSERT_TRUE (std::isfinite (left) && std::isfinite (right)) << model << " at " << n;
                ASSERT_GE (section.gainReductionDb(), 0.0) << model << " at " << n;
                ASSERT_GE (section.gainReductionLeftDb(), 0.0) << model << " at " << n;
                ASSERT_GE (section.gainReductionRightDb(), 0.0) << model << " at " << n;
                largest = std::max (largest, section.gainReductionDb());
            }
            EXPECT_GT (largest, 1.0) << "model " << model << " never compressed";
        }
    }
}

TYPED_TEST (DynamicsSection, UnlinkedChannelsAreIndependent)
{
    for (int model = 0; model < modelCount<TypeParam>(); ++model)
    {
        TypeParam a, b;
        for (auto* section : { &a, &b })
        {
            pushHard (*section);
            section->setModel (model);
            section->setLink (false);
            section->reset();
        }

        StereoProgramme programme (99, 48000.0);
        StereoProgramme other (4242, 48000.0);
        for (int n = 0; n < 24000; ++n)
        {
            double left, right, unused, otherRight;
            programme.next (left, right);
            other.next (unused, otherRight);

            double leftA = left, rightA = right;
            // a and b share the left input. b's right is silent for 12000 samples and then carries
            // three times an unrelated programme, so any coupling from right to left would show.
            double leftB = left, rightB = n < 12000 ? 0.0 : 3.0 * otherRight;
            a.processSample (leftA, rightA);
            b.processSample (leftB, rightB);
            // Left output and left reduction must match bit for bit, so the unlinked left path is
            // unaffected by the right channel.
            ASSERT_EQ (leftA, leftB) << "model " << model << " sample " << n;
            ASSERT_EQ (a.gainReductionLeftDb(), b.gainReductionLeftDb()) << "model " << model << " sample " << n;
        }
    }
}
