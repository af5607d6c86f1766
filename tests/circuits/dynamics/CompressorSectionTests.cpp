/*
 * Checks CompressorSection through its public setters and meters, mostly by feeding it sines
 * through runSine with a shared sample clock, so successive runs keep their phase. The tests cover
 * the bypass that a threshold of 5.9 dB or more selects, the makeup glide and its cap, and changes
 * that apply at once or wait behind the switch fade. They also cover which state prepare keeps and
 * reset snaps, the crossover clamp, auto gain and the draw on an attached PowerSupply. The last
 * test shows that skipping settled glides changes no output bit.
 */
#include "CompTestSignals.h"
#include "circuits/dynamics/CompressorSection.h"
#include "circuits/core/FastMath.h"
#include "circuits/analog/PowerSupply.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

using namespace ombrix::circuits;
using ombrix::circuits::testing::ProgrammeSignal;
using ombrix::circuits::testing::sineAt;

namespace
{
// Feeds a 1 kHz sine with 48 kHz timing, the same value on both channels. clock advances per
// sample, so a following call continues the waveform instead of restarting it.
void runSine (CompressorSection& section, int samples, double amplitude, long& clock)
{
    for (int n = 0; n < samples; ++n, ++clock)
    {
        double left = sineAt (amplitude, 1000.0, 48000.0, clock), right = left;
        section.processSample (left, right);
    }
}
} // namespace

// Both thresholds must bypass compression entirely, so the output is only the blend of the dry
// signal and the makeup-scaled wet signal. With 6 dB makeup (about 2 linear) and mix 0.75, left
// becomes input * (0.75 * makeup + 0.25), about 1.75 times the input.
TEST (CompressorSection, ThresholdAtOrAbove5_9AppliesOnlyMakeupAndParallel)
{
    for (double threshold : { 5.9, 6.0 })
    {
        CompressorSection section;
        section.setThresholdDb (threshold);
        section.setMakeupDb (6.0);
        section.setParallelMix (0.75);
        section.autoGainEnabled = true;
        // reset after the settings makes the makeup start at its target, so the exact formula
        // holds from the first sample.
        section.reset();

        const double makeup = fastExp (6.0 * kDbToNeper);
        ProgrammeSignal programme (3, 48000.0);
        for (int n = 0; n < 9600; ++n)
        {
            // The right channel carries the negated input; only the left output is checked against
            // the formula.
            double left = programme.next(), right = -left;
            const double input = left;
            section.processSample (left, right);
            ASSERT_NEAR (left, input * (0.75 * makeup + 0.25), 1.0e-12);
            // Even with auto gain on, the meters and the auto gain must read exactly zero while
            // bypassed.
            ASSERT_EQ (section.gainReductionDb(), 0.0);
            ASSERT_EQ (section.gainReductionLeftDb(), 0.0);
            ASSERT_EQ (section.gainReductionRightDb(), 0.0);
            ASSERT_EQ (section.getAutoGainDb(), 0.0);
        }
    }
}

TEST (CompressorSection, MeterReadsNoStaleCharacterReductionOnceBypassed)
{
    CompressorSection section;
    section.setThresholdDb (-18.0);
    section.reset();
    long clock = 0;
    runSine (section, 9600, 0.9, clock);
    // After 0.2 s, a 0.9 sine against a -18 dB threshold drives the left meter above 3 dB of
    // reduction.
    EXPECT_GT (section.gainReductionLeftDb(), 3.0);

    section.setThresholdDb (6.0);
    // A single sample after the move into bypass must already clear every meter, with no release
    // tail.
    runSine (section, 1, 0.9, clock);
    EXPECT_EQ (section.gainReductionDb(), 0.0);
    EXPECT_EQ (section.gainReductionLeftDb(), 0.0);
    EXPECT_EQ (section.gainReductionRightDb(), 0.0);
}

TEST (CompressorSection, MakeupGlidesToItsGain)
{
    CompressorSection section;
    section.setThresholdDb (6.0);
    section.setParallelMix (1.0);
    section.reset();
    // This is set after reset, so the makeup glides from its reset value toward -6 dB instead of
    // jumping.
    section.setMakeupDb (-6.0);
    long clock = 0;
    runSine (section, 48000, 0.1, clock);
    // One second at 48 kHz brings the glide within 1e-6 of 10^(-6/20), about 0.501.
    EXPECT_NEAR (section.getMakeupGain(), std::pow (10.0, -6.0 / 20.0), 1.0e-6);

    section.setMakeupDb (20.0);
    runSine (section, 48000, 0.1, clock);
    // A 20 dB request ends at 12 dB, about 3.98 linear, so the makeup is held to at most 12 dB.
    EXPECT_NEAR (section.getMakeupGain(), std::pow (10.0, 12.0 / 20.0), 1.0e-5);
}

TEST (CompressorSection, AmokLimiterSwitchesAtOnceWhileAnotherCharacterRuns)
{
    CompressorSection section;
    ASSERT_EQ (section.getModel(), CompressorCharacters::kSll);
    section.setAmokLimiter (false);
    EXPECT_FALSE (section.isAmokLimiterEnabled());
    EXPECT_FALSE (section.getCharacters().amok.limiterEnabled);
    // While the default kSll character runs, the Amok limiter setting changes at once and nothing
    // is queued.
    EXPECT_FALSE (section.isChangePending());

    long clock = 0;
    runSine (section, 10, 0.5, clock);
    // No switch fade starts, so the enable gain stays at 1.0.
    EXPECT_EQ (section.getEnableGain(), 1.0);
}

TEST (CompressorSection, AmokLimiterChangesBehindTheFadeWhileAmokRuns)
{
    CompressorSection section;
    section.setModel (CompressorCharacters::kAmok);
    section.reset();

    section.setAmokLimiter (true); // already on: nothing
    EXPECT_FALSE (section.isChangePending());

    section.setAmokLimiter (false);
    // While Amok runs, the new limiter setting is only queued, and the character keeps the old one
    // for now.
    EXPECT_TRUE (section.isChangePending());
    EXPECT_TRUE (section.getCharacters().amok.limiterEnabled);

    long clock = 0;
    runSine (section, 71, 0.5, clock);
    EXPECT_TRUE (section.getCharacters().amok.limiterEnabled);
    // The queued value is applied on the 72nd processed sample, after 71 samples of fade.
    runSine (section, 1, 0.5, clock);
    EXPECT_FALSE (section.getCharacters().amok.limiterEnabled);
    EXPECT_FALSE (section.isAmokLimiterEnabled());
}

TEST (CompressorSection, LaterPreparationKeepsFadeAndSmoothedLevels)
{
    CompressorSection section;
    section.setThresholdDb (6.0);
    section.setMakeupDb (6.0);
    section.setEnabled (false);

    long clock = 0;
    runSine (section, 240, 0.5, clock);
    // Disabling without a reset fades the enable gain; after 240 samples it stands at 0.75.
    const double gain = section.getEnableGain();
    const double makeup = section.getMakeupGain();
    EXPECT_NEAR (gain, 0.75, 1.0e-9);

    // prepare changes only the rate: the fade position and the smoothed makeup carry over
    // unchanged.
    section.prepare (96000.0);
    EXPECT_EQ (section.getSampleRate(), 96000.0);
    EXPECT_EQ (section.getEnableGain(), gain);
    EXPECT_EQ (section.getMakeupGain(), makeup);

    // reset snaps both values: the disabled section's enable gain goes to 0 and the makeup goes to
    // its 6 dB target.
    section.reset();
    EXPECT_EQ (section.getEnableGain(), 0.0);
    EXPECT_NEAR (section.getMakeupGain(), fastExp (6.0 * kDbToNeper), 1.0e-15);
}

TEST (CompressorSection, CrossoverIsTheCharactersDetectorCorner)
{
    CompressorSection section;
    section.setCrossoverHz (300.0);
    long clock = 0;
    runSine (section, 48000, 0.1, clock);
    // After a second of settling, the first detector feed of the SLL character has its corner at
    // the crossover frequency.
    EXPECT_NEAR (section.getCharacters().sll.getFeed (0).cornerHz, 300.0, 1.0e-9);

    section.setCrossoverHz (5.0);
    // The crossover is clamped to the range 20 to 400 Hz.
    EXPECT_EQ (section.getCrossoverHz(), 20.0);
    section.setCrossoverHz (1000.0);
    EXPECT_EQ (section.getCrossoverHz(), 400.0);
}

TEST (CompressorSection, AutoGainCompensatesASteadyReduction)
{
    CompressorSection section;
    // At 8 kHz the 30 s loop below is 240000 samples.
    section.prepare (8000.0);
    section.setThresholdDb (-18.0);
    section.setParallelMix (1.0);
    section.autoGainEnabled = true;
    section.reset();

    for (long n = 0; n < 8000L * 30; ++n)
    {
        double left = sineAt (0.5, 300.0, 8000.0, n), right = left;
        section.processSample (left, right);
    }
    const double reduction = section.gainReductionDb();
    EXPECT_GT (reduction, 3.0);
    // After 30 s of a steady 300 Hz tone, the auto gain must match the measured reduction within 2
    // %.
    EXPECT_NEAR (section.getAutoGainDb(), reduction, 0.02 * reduction);
}

TEST (CompressorSection, DrawsOnBothSupplyChannelsOnlyWhileWet)
{
    PowerSupply supply;
    supply.prepare (48000.0);
    supply.reset();

    CompressorSection section;
    // The section draws on this supply, and update is called once per processed sample.
    section.supply = &supply;
    section.setEnabled (false);
    section.reset();
    long clock = 0;
    for (int n = 0; n < 4800; ++n)
    {
        runSine (section, 1, 0.8, clock);
        supply.update();
    }
    // A disabled section adds no load at all, so the level is exactly zero after 0.1 s.
    EXPECT_EQ (supply.getLoadLevel(), 0.0);

    section.setEnabled (true);
    for (int n = 0; n < 4800; ++n)
    {
        runSine (section, 1, 0.8, clock);
        supply.update();
    }
    // Once the section is enabled, 0.1 s of a 0.8 sine raises the load above 0.01.
    EXPECT_GT (supply.getLoadLevel(), 0.01);
}

TEST (CompressorSection, SkippingSettledControlsChangesNoOutputBit)
{
    // A settled section skips its glide and fade steps; the same section whose makeup is set
    // again before every sample never does (a setting clears the rest). Both must run bit for
    // bit alike through glides that end (makeup to -0, threshold, crossover, parallel), the
    // threshold's bypass and back, enable ramps, deferred discrete changes and a reset.
    constexpr double rate = 96000.0;
    // Comparing bit patterns also tells -0 from +0, which == would not.
    const auto bitsOf = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    CompressorSection skipping, stepping;
    PowerSupply supplyA, supplyB;
    for (auto* s : { &supplyA, &supplyB })
    {
        s->prepare (rate);
        s->reset();
    }
    for (auto* section : { &skipping, &stepping })
    {
        section->prepare (rate);
        section->setThresholdDb (-18.0);
        section->reset();
        // Auto gain is turned on after reset, in both sections alike.
        section->autoGainEnabled = true;
    }
    // Each section gets its own supply, updated in the same order, so both see the same supply
    // state.
    skipping.supply = &supplyA;
    stepping.supply = &supplyB;

    // The makeup's one-pole glide comes to rest bit for bit a little over a second after a
    // change, so the changes are further apart than that.
    const int gap = static_cast<int> (1.5 * rate);
    // Holds the current makeup target, so the stepping section can be given the same value before
    // every sample.
    double makeup = 0.0;
    struct Step
    {
        int at;
        std::function<void (CompressorSection&)> change;
    };
    // One setting per change, so each one's own wake-up is tested.
    const std::vector<Step> script = {
        { 1 * gap, [&] (CompressorSection& s) { s.setMakeupDb (makeup = -0.0); } },
        { 2 * gap, [&] (CompressorSection& s) { s.setMakeupDb (makeup = 3.0); } },
        { 3 * gap, [] (CompressorSection& s) { s.setThresholdDb (-6.0); } },
        { 4 * gap, [] (CompressorSection& s) { s.setCrossoverHz (400.0); } },
        { 5 * gap, [] (CompressorSection& s) { s.setParallelMix (0.3); } },
        { 6 * gap, [] (CompressorSection& s) { s.setThresholdDb (6.0); } },
        { 7 * gap, [] (CompressorSection& s) { s.setThresholdDb (-12.0); } },
        { 8 * gap, [] (CompressorSection& s) { s.setEnabled (false); } },
        { 9 * gap, [] (CompressorSection& s) { s.setEnabled (true); } },
        { 10 * gap, [] (CompressorSection& s) { s.setModel (CompressorCharacters::kAmok); } },
        { 11 * gap, [] (CompressorSection& s) { s.setAmokLimiter (false); } },
        { 12 * gap, [] (CompressorSection& s) { s.setLink (false); } },
        { 13 * gap, [] (CompressorSection& s) { s.setSoftKnee (false); } },
        { 14 * gap, [] (CompressorSection& s) { s.setNoiseEnabled (false); } },
        { 15 * gap, [&] (CompressorSection& s) { s.setModel (CompressorCharacters::kSll); } },
        { 16 * gap, [&] (CompressorSection& s) { s.setMakeupDb (makeup = -2.0); } },
        { 16 * gap + 1, [] (CompressorSection& s) { s.reset(); } },
    };
    // About one gap is left after the final reset.
    const int length = 17 * gap;

    // restingSamples counts samples after which the skipping section is at rest; changesAtRest
    // counts changes that found it at rest.
    int restingSamples = 0, changesAtRest = 0;
    std::size_t next = 0;
    for (int n = 0; n < length; ++n)
    {
        // Applies every step due at this sample to both sections in the same order. Rest is
        // checked on the skipping section just before its change.
        while (next < script.size() && script[next].at == n)
        {
            changesAtRest += skipping.areControlsAtRest() ? 1 : 0;
            script[next].change (skipping);
            script[next].change (stepping);
            ++next;
        }

        // This repeated setting is what keeps the stepping section off its resting path.
        stepping.setMakeupDb (makeup);
        const double t = static_cast<double> (n) / rate;
        const double swell = 0.5 + 0.5 * std::sin (6.283185307179586 * 2.0 * t);
        double left = swell * (0.8 * std::sin (6.283185307179586 * 60.0 * t) + 0.4 * std::sin (6.283185307179586 * 5000.0 * t));
        double right = swell * 0.7 * std::sin (6.283185307179586 * 90.0 * t + 1.0);
        double leftB = left, rightB = right;
        skipping.processSample (left, right);
        stepping.processSample (leftB, rightB);
        supplyA.update();
        supplyB.update();
        restingSamples += skipping.areControlsAtRest() ? 1 : 0;

        // Stops at the first sample where the outputs or meters differ in any bit, and names that
        // sample.
        ASSERT_EQ (bitsOf (left), bitsOf (leftB)) << "sample " << n;
        ASSERT_EQ (bitsOf (right), bitsOf (rightB)) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.gainReductionDb()), bitsOf (stepping.gainReductionDb())) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.getEnableGain()), bitsOf (stepping.getEnableGain())) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.getAutoGainDb()), bitsOf (stepping.getAutoGainDb())) << "sample " << n;
    }

    // Every change but the reset right after another finds the section at rest, so each one
    // has to wake it; the glides and fades leave the rest while they run.
    EXPECT_EQ (changesAtRest, static_cast<int> (script.size()) - 1);
    // The section must rest for more than three gaps in total, while the glides and fades keep it
    // busy for more than one gap.
    EXPECT_GT (restingSamples, 3 * gap);
    EXPECT_LT (restingSamples, length - gap);
}
