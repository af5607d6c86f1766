/*
 * Checks SwitchFade, a gain that fades a section out for a change, holds it at zero and ramps
 * back. It also covers the rampStep and holdLengthSamples helpers and PendingValue's request and
 * apply bookkeeping. A randomized test compares every sample with ReferenceFade, the per-sample
 * rule written out, so the fade's shortcut for a fade at rest can never change the gain, the hold,
 * the pending flag or what advance returns.
 */
#include "circuits/core/SwitchFade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace ombrix::circuits;

TEST (SwitchFade, StepsAndHoldFromTimes)
{
    // The step is 1 / (time * rate): 0.02 s at 48 kHz is 960 samples, so the gain moves 1/960 per
    // sample.
    EXPECT_DOUBLE_EQ (rampStep (0.02, 48000.0), 1.0 / 960.0);
    EXPECT_EQ (rampStep (0.0005, 1000.0), 1.0); // half a sample: jump
    EXPECT_EQ (rampStep (0.001, 1000.0), 1.0);  // exactly one sample: jump
    EXPECT_EQ (holdLengthSamples (0.01, 48000.0), 480);
    // Hold lengths round up and a negative time gives 0.
    EXPECT_EQ (holdLengthSamples (0.003, 44100.0), 133); // 132.3 rounds up
    EXPECT_EQ (holdLengthSamples (-1.0, 48000.0), 0);
}

TEST (SwitchFade, ArmedChangeFadesOutAppliesOnceHoldsAndReturns)
{
    SwitchFade fade;
    fade.prepare (48000.0, 0.02, 0.0015, 0.01); // 960-sample ramp, 72-sample fade-out, 480-sample hold
    EXPECT_EQ (fade.gain(), 1.0);

    // armHold starts the hold and marks a change pending. advance then returns true once, when the
    // gain has reached zero.
    fade.armHold();
    EXPECT_TRUE (fade.isPending());

    int appliedAt = -1, applications = 0;
    for (int n = 0; n < 480; ++n)
    {
        if (fade.advance())
        {
            ++applications;
            appliedAt = n;
        }
        EXPECT_LE (fade.gain(), 1.0);
    }
    EXPECT_EQ (applications, 1);
    // The fade-out step is rampStep(0.0015, 48000) = 1/72, so zero arrives after about 72
    // advances. The range 70 to 72 allows for rounding.
    EXPECT_GE (appliedAt, 70);
    EXPECT_LE (appliedAt, 72);
    // The 480-sample hold counts down during the fade-out as well, so after 480 calls it has just
    // run out.
    EXPECT_EQ (fade.gain(), 0.0);
    EXPECT_FALSE (fade.isPending());

    // The hold has run out: the gain ramps back over 960 samples.
    for (int n = 0; n < 959; ++n)
        EXPECT_FALSE (fade.advance());
    // 959 steps of 1/960 leave the gain just short of 1. The 960th lands within rounding of 1 and
    // the 961st clamps it to exactly 1.
    EXPECT_LT (fade.gain(), 1.0);
    fade.advance();
    EXPECT_NEAR (fade.gain(), 1.0, 1e-12);
    fade.advance();
    EXPECT_EQ (fade.gain(), 1.0);
}

TEST (SwitchFade, DisabledSectionPassesItsInput)
{
    SwitchFade fade;
    fade.prepare (1000.0, 0.01, 0.001, 0.0);
    fade.setEnabled (false);
    for (int n = 0; n < 11; ++n) // ten steps of 0.1 leave rounding residue; the eleventh lands on 0
        fade.advance();
    EXPECT_EQ (fade.gain(), 0.0);
    // mix weights its second argument by the gain and its first by 1 - gain. At gain 0 only 0.3
    // passes, and at gain 0.1, mix(1, 0) gives 0.9.
    EXPECT_EQ (fade.mix (0.3, -5.0), 0.3);

    fade.setEnabled (true);
    fade.advance();
    EXPECT_DOUBLE_EQ (fade.gain(), 0.1);
    EXPECT_DOUBLE_EQ (fade.mix (1.0, 0.0), 0.9);
}

TEST (SwitchFade, SnapClearsHoldAndPendingButSnapGainKeepsHold)
{
    SwitchFade fade;
    fade.prepare (48000.0, 0.02, 0.02, 0.003);
    fade.armHold();
    fade.advance();
    // snapGain jumps only the gain. The hold of 0.003 * 48000 = 144 samples, less the one advance,
    // stays at 143, and the change stays pending.
    fade.snapGain();
    EXPECT_EQ (fade.gain(), 1.0);
    EXPECT_EQ (fade.getHoldSamples(), 143);
    EXPECT_TRUE (fade.isPending());

    // snap also clears the hold and the pending change, so no application will be reported.
    fade.snap();
    EXPECT_EQ (fade.gain(), 1.0);
    EXPECT_EQ (fade.getHoldSamples(), 0);
    EXPECT_FALSE (fade.isPending());
}

namespace
{
// The fade's rule written out for every sample, with no shortcut for a fade at rest.
struct ReferenceFade
{
    double enableStep, fadeOutStep;
    int holdLength, holdSamples = 0;
    double gain = 1.0;
    bool enabled = true, pending = false;

    bool advance()
    {
        // The target follows the enabled flag unless a hold is running. A hold forces the target
        // to 0 and uses the fade-out step instead.
        double target = enabled ? 1.0 : 0.0, step = enableStep;
        if (holdSamples > 0)
        {
            --holdSamples;
            target = 0.0;
            step = fadeOutStep;
        }
        // Moves by at most one step and lands on the target rather than overshooting it.
        if (gain < target)
            gain = gain + step < target ? gain + step : target;
        else if (gain > target)
            gain = gain - step > target ? gain - step : target;
        // A pending change is reported on the first sample with gain at or below 1e-6, even while
        // the hold is still counting.
        if (pending && gain <= 1.0e-6)
        {
            pending = false;
            return true;
        }
        return false;
    }
};
} // namespace

TEST (SwitchFade, RestingShortcutNeverChangesTheRamp)
{
    // Random switching, holds, snaps and preparations between runs of samples: the fade
    // must follow the written-out rule sample for sample, bit for bit.
    std::mt19937 random (5);
    for (int trial = 0; trial < 40; ++trial)
    {
        SwitchFade fade;
        // These steps and the zero hold are overwritten by prepare below.
        ReferenceFade reference { 1.0, 1.0, 0 };
        const auto prepare = [&] (double rate) {
            fade.prepare (rate, 0.002, 0.0005, 0.001);
            reference.enableStep = rampStep (0.002, rate);
            reference.fadeOutStep = rampStep (0.0005, rate);
            reference.holdLength = holdLengthSamples (0.001, rate);
        };
        prepare (48000.0);

        for (int step = 0; step < 60; ++step)
        {
            switch (random() % 7)
            {
                case 0:
                    fade.setEnabled (false);
                    reference.enabled = false;
                    break;
                case 1:
                    fade.setEnabled (true);
                    reference.enabled = true;
                    break;
                case 2:
                    fade.armHold();
                    // Arming or starting a hold never shortens a longer hold already running; the
                    // counter becomes the larger of the two.
                    reference.holdSamples = std::max (reference.holdSamples, reference.holdLength);
                    reference.pending = true;
                    break;
                case 3:
                    fade.startHold();
                    reference.holdSamples = std::max (reference.holdSamples, reference.holdLength);
                    break;
                case 4:
                    fade.snap();
                    reference.gain = reference.enabled ? 1.0 : 0.0;
                    reference.holdSamples = 0;
                    reference.pending = false;
                    break;
                case 5:
                    fade.snapGain();
                    reference.gain = reference.enabled ? 1.0 : 0.0;
                    break;
                // prepare changes the steps and the hold length mid-run while the reference keeps
                // its gain, hold and pending flag, so SwitchFade::prepare must keep them too.
                default: prepare (random() % 2 == 0 ? 44100.0 : 96000.0); break;
            }

            const int samples = (int) (random() % 300);
            for (int n = 0; n < samples; ++n)
            {
                ASSERT_EQ (fade.advance(), reference.advance()) << trial << " " << step << " " << n;
                ASSERT_EQ (fade.gain(), reference.gain) << trial << " " << step << " " << n;
                ASSERT_EQ (fade.getHoldSamples(), reference.holdSamples);
                ASSERT_EQ (fade.isPending(), reference.pending);
                // isSettled means nothing is left to do: no hold, no pending change, and the gain
                // sitting on its target.
                ASSERT_EQ (fade.isSettled(), reference.holdSamples == 0 && ! reference.pending
                                                 && reference.gain == (reference.enabled ? 1.0 : 0.0));
            }
        }
    }
}

TEST (SwitchFade, PendingValueBookkeeping)
{
    PendingValue<int> model (0);
    EXPECT_FALSE (model.request (0)); // equal to the applied value: nothing

    EXPECT_TRUE (model.request (3));
    EXPECT_FALSE (model.request (3)); // twice the same value arms the hold once
    EXPECT_EQ (model.get(), 0);

    EXPECT_TRUE (model.request (0)); // back to the applied value while 3 is pending
    EXPECT_TRUE (model.hasPending());
    EXPECT_EQ (model.getPending(), 0);

    EXPECT_TRUE (model.request (2));
    // apply moves the pending value into the applied one and reports whether there was one. A
    // second apply finds nothing to move.
    EXPECT_TRUE (model.apply());
    EXPECT_EQ (model.get(), 2);
    EXPECT_FALSE (model.apply());

    model.request (4);
    // setNow sets the applied value directly and drops the pending 4.
    model.setNow (1);
    EXPECT_EQ (model.get(), 1);
    EXPECT_FALSE (model.hasPending());
}
