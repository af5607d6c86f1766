/*
 * Tests a stereo transformer stage, the two per-channel cores it drives, and the tables of model
 * constants. Most tests build a Transformer, either through makeTransformer or by hand, and push
 * samples through processSample. They then check exact zeros, level ranges, clamped setters, when
 * deferred changes land, and seeded parameter draws. An attached PowerSupply sags its rails under
 * load and hands each core a drive factor, while the transformer either adds its own load back
 * into the supply or keeps it for the caller. The faster paths (paired cores, block runs,
 * processBlock, and the split control and core halves alone or side by side) each run against a
 * twin driven sample by sample with the same inputs, and outputs, taps and final state must match
 * exactly, mostly compared by bit pattern.
 */
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/Transformer.h"
#include "support/AllocationCounter.h"
#include "support/WideLanesSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace ombrix::circuits;

namespace
{
// Default rate used by makeTransformer and most tests; tests that prepare at 96 or 192 kHz pass
// their own rate to sine so the tone keeps its frequency.
constexpr double rate = 48000.0;

// Returns sample i of a sine with the given peak. 6.283185307179586 is 2π, so 1000 Hz repeats
// every 48 samples at 48 kHz and every 96 samples at 96 kHz.
double sine (int i, double frequency, double amplitude, double sampleRate = rate)
{
    return amplitude * std::sin (6.283185307179586 * frequency * i / sampleRate);
}

bool sameParams (const TransformerModelParams& a, const TransformerModelParams& b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

// Builds a transformer in the order the tests rely on: position and model first, then prepare at
// 48 kHz with 4 sub-steps, then reset, and only then setSeed with full spread. The result is
// returned by value, so these tests also need Transformer to be copyable or movable.
Transformer makeTransformer (int position, int model, std::uint64_t seed)
{
    Transformer t;
    t.setStagePosition (position);
    t.setModel (model);
    t.prepare (rate, 4);
    t.reset();
    t.setSeed (seed, 1.0);
    return t;
}
} // namespace

// Checks six constants and the makeup gain for each model index. Indices 5 and -1 fall outside
// 0..4, and both must give the default set with a makeup of exactly 1.0.
TEST (TransformerModel, TableColumnsAndMakeupGains)
{
    struct Row
    {
        int model;
        double saturation, pinning, inputScale, outputScale, cubic, pinningScale, makeup;
    };
    const Row rows[] = {
        { 0, 1.0, 0.03, 0.021, 69.54, 0.0, 0.7238, 1.479 },
        { 1, 0.96, 0.028, 0.021, 96.53, -1000.0, 0.7238, 1.349 },
        { 2, 1.05, 0.033, 0.022, 62.97, 0.0, 0.7238, 1.318 },
        { 3, 1.2, 0.005, 0.008, 300.0, 0.0, 1.0, 1.023 },
        { 4, 1.05, 0.006, 0.0845, 15.1, 0.0, 1.0, 1.064 },
        { 5, 1.0, 0.15, 0.22, 8.0, 0.0, 1.0, 1.0 }, // outside the list: default constants
        { -1, 1.0, 0.15, 0.22, 8.0, 0.0, 1.0, 1.0 },
    };
    for (const auto& r : rows)
    {
        const auto p = getTransformerModelParams (r.model);
        // EXPECT_EQ on doubles demands exact equality, so each expected literal must be the same
        // decimal value the table stores, not a rounded one.
        EXPECT_EQ (p.saturation, r.saturation) << r.model;
        EXPECT_EQ (p.pinning, r.pinning) << r.model;
        EXPECT_EQ (p.inputScale, r.inputScale) << r.model;
        EXPECT_EQ (p.outputScale, r.outputScale) << r.model;
        EXPECT_EQ (p.cubicAmount, r.cubic) << r.model;
        EXPECT_EQ (p.pinningScale, r.pinningScale) << r.model;
        EXPECT_EQ (getTransformerMakeupGain (r.model), r.makeup) << r.model;
    }
    // Spot checks of fields the Row struct leaves out: the low cubic term of model 2, the zero
    // even term of model 3 and the high resonance of model 4.
    EXPECT_EQ (getTransformerModelParams (2).lowCubicAmount, -3.0);
    EXPECT_EQ (getTransformerModelParams (3).evenAmount, 0.0);
    EXPECT_EQ (getTransformerModelParams (4).highResonanceHz, 60000.0);
}

// For both positions and all five models, a seeded transformer fed 4800 samples (0.1 s at 48 kHz)
// of exact zero must return exact zero on both channels. Nothing the seeded cores carry may leak
// into a silent output, not even a tiny offset.
TEST (Transformer, SilenceStaysExactlyZero)
{
    for (int position = 0; position < 2; ++position)
        for (int model = 0; model < 5; ++model)
        {
            auto t = makeTransformer (position, model, 42);
            for (int i = 0; i < 4800; ++i)
            {
                double l = 0.0, r = 0.0;
                t.processSample (l, r);
                ASSERT_EQ (l, 0.0) << position << " " << model;
                ASSERT_EQ (r, 0.0) << position << " " << model;
            }
        }
}

// A half-scale 1 kHz tone at 96 kHz. Only the second half of the one-second run is measured, so
// the drive glide and filters have settled, and the peak must land between 0.45 and 0.56, about
// -10% to +12% around the input.
TEST (Transformer, RunsNearUnityGainAtModerateLevel)
{
    for (int position = 0; position < 2; ++position)
        for (int model = 0; model < 5; ++model)
        {
            auto t = makeTransformer (position, model, 7);
            // Re-prepares at 96 kHz after makeTransformer already prepared at 48 kHz, so prepare
            // must be repeatable on a configured, seeded transformer.
            t.prepare (96000.0, 4);
            double peak = 0.0;
            for (int i = 0; i < 96000; ++i)
            {
                double l = sine (i, 1000.0, 0.5, 96000.0), r = l;
                t.processSample (l, r);
                if (i > 48000)
                    peak = std::max (peak, std::abs (l));
            }
            EXPECT_GT (peak, 0.45) << position << " " << model;
            EXPECT_LT (peak, 0.56) << position << " " << model;
        }
}

// Drive is given in percent and kept as a target of percent × 0.01, clamped to [0, 2]. So 250
// gives 2.0, -5 gives 0, and NaN also gives 0 instead of spreading into the audio path.
TEST (Transformer, DriveClampsAndZeroDriveStillPassesThroughTheFloor)
{
    Transformer t;
    t.setDrive (250.0);
    EXPECT_EQ (t.getDriveTarget(), 2.0);
    t.setDrive (-5.0);
    EXPECT_EQ (t.getDriveTarget(), 0.0);
    t.setDrive (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (t.getDriveTarget(), 0.0);

    // At 0 % the core is fed through the 0.01 drive floor and divided by the same floor:
    // the transformer turns linear rather than silent.
    t.setDrive (0.0);
    // reset makes the drive glide jump to its target of 0, so the run starts at the drive floor
    // instead of gliding down from an earlier value.
    t.reset();
    double peak = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        double l = sine (i, 1000.0, 0.5), r = l;
        t.processSample (l, r);
        ASSERT_TRUE (std::isfinite (l));
        if (i > 24000)
            peak = std::max (peak, std::abs (l));
    }
    // A loose band around the 0.5 input: the test checks that the zero-drive path stays finite and
    // audible, not its exact gain.
    EXPECT_GT (peak, 0.3);
    EXPECT_LT (peak, 0.7);
}

// Termination is clamped to 0..2: 5 becomes 2 with factor 0.6, and -3 becomes 0 with factor 1.0.
// With no circuit selected the change lands at once, nothing is pending, and the first sample
// already runs at full enable gain.
TEST (Transformer, TerminationBeforeAnyCircuitAppliesAtOnce)
{
    Transformer t;
    t.setTermination (5);
    EXPECT_EQ (t.getTermination(), 2);
    EXPECT_EQ (t.getTerminationFactor(), 0.6);
    EXPECT_FALSE (t.hasPendingChanges());
    t.setTermination (-3);
    EXPECT_EQ (t.getTermination(), 0);
    EXPECT_EQ (t.getTerminationFactor(), 1.0);

    double l = 0.1, r = 0.1;
    t.processSample (l, r);
    EXPECT_EQ (t.getEnableGain(), 1.0);
}

TEST (Transformer, DeferredChangesFadeOutHoldAndFadeIn)
{
    // At 48 kHz: fade-out 72 samples, hold 480 samples from the request, fade-in 960 samples.
    struct Case
    {
        const char* name;
        bool model;
    };
    // The same fade timing is checked for a deferred termination change and for a deferred model
    // change.
    for (const Case c : { Case { "termination", false }, Case { "model", true } })
    {
        Transformer t;
        t.prepare (rate, 4);
        // With a circuit selected, the change made just below is queued as pending, unlike in
        // TerminationBeforeAnyCircuitAppliesAtOnce where it applied at once.
        t.setCircuit (1);
        if (c.model)
            t.setModel (2);
        else
            t.setTermination (1);
        EXPECT_TRUE (t.hasPendingChanges()) << c.name;

        // Records the enable gain after every sample, and the first index at which the getter
        // reports the requested value.
        std::vector<double> gains;
        int appliedAt = -1;
        for (int i = 0; i < 1600; ++i)
        {
            double l = 0.2, r = 0.2;
            t.processSample (l, r);
            gains.push_back (t.getEnableGain());
            // The getter reports the applied value, not the request, so appliedAt marks the sample
            // on which the fade actually swaps the setting.
            const bool applied = c.model ? t.getModel() == 2 : t.getTermination() == 1;
            if (applied && appliedAt < 0)
                appliedAt = i;
        }
        // The change lands on index 71, the last sample of the 72-sample fade-out. The gain falls
        // as 1 - (i + 1) / 72, so index 35 sits at exactly 0.5 and index 71 at zero.
        EXPECT_EQ (appliedAt, 71) << c.name;
        EXPECT_NEAR (gains[35], 1.0 - 36.0 / 72.0, 1e-12) << c.name;
        EXPECT_LE (gains[71], 1e-6) << c.name;
        // The gain stays at zero through index 479, so the hold is counted from the request, not
        // from the end of the fade-out. The fade-in then rises as (i - 479) / 960: 1/960 at index
        // 480, and exactly 1.0 from index 1439.
        EXPECT_EQ (gains[479], 0.0) << c.name;
        EXPECT_NEAR (gains[480], 1.0 / 960.0, 1e-12) << c.name;
        EXPECT_LT (gains[1438], 1.0) << c.name;
        EXPECT_EQ (gains[1439], 1.0) << c.name;
    }

    // A default transformer with no circuit set: requesting the model already applied must not
    // queue anything.
    Transformer t;
    t.setModel (0);
    EXPECT_FALSE (t.hasPendingChanges()); // already the applied model
    t.setModel (3);
    // Once 3 is pending, asking for 0 again still leaves a change pending. After 200 samples the
    // applied model is 0, so the latest request is the one that lands.
    t.setModel (0); // back to the applied one while 3 is pending
    EXPECT_TRUE (t.hasPendingChanges());
    for (int i = 0; i < 200; ++i)
    {
        double l = 0.0, r = 0.0;
        t.processSample (l, r);
    }
    EXPECT_EQ (t.getModel(), 0);
}

// Each circuit sets a low resonance scale and a bandwidth scale on both cores, and the termination
// factor multiplies the low scale. Circuit 1 with termination 1 gives 0.92 × 1.4, circuit 2 with
// termination 2 gives 1.0 × 0.6, and an unknown circuit 9 leaves both scales at 1.
TEST (Transformer, CircuitSetsResonanceAndBandwidthScales)
{
    struct Case
    {
        int circuit, termination;
        double low, bandwidth;
    };
    const Case cases[] = {
        { 0, 0, 0.8, 0.46 },
        { 1, 1, 0.92 * 1.4, 0.5 },
        { 2, 2, 1.0 * 0.6, 0.4 },
        { 3, 0, 0.78, 0.52 },
        { 9, 0, 1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        Transformer t;
        // Termination is set before the circuit so that it applies at once, and the scales can be
        // read back without running any fade.
        t.setTermination (c.termination);
        t.setCircuit (c.circuit);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_DOUBLE_EQ (t.getCore (ch).getLowResonanceScale(), c.low) << c.circuit;
            EXPECT_DOUBLE_EQ (t.getCore (ch).getBandwidthScale(), c.bandwidth) << c.circuit;
        }
    }
}

TEST (Transformer, BypassedOutputTransformerRemovesDc)
{
    // Both stages are bypassed from the start by setEnabled(false) followed by reset, then fed a
    // constant 0.25 for one second at 48 kHz.
    Transformer out;
    out.setStagePosition (1);
    out.setEnabled (false);
    out.reset();
    Transformer in;
    in.setEnabled (false);
    in.reset();

    double lo = 0.0, ro = 0.0, li = 0.0, ri = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        lo = ro = li = ri = 0.25;
        out.processSample (lo, ro);
        in.processSample (li, ri);
    }
    // At the output position the bypassed path still blocks DC: after 48000 samples the constant
    // has decayed below 1e-9.
    EXPECT_LT (std::abs (lo), 1e-9);
    EXPECT_EQ (li, 0.25); // at input position the dry path is the input itself
}

TEST (Transformer, SeedingIsDeterministicAndLeftDiffersFromRight)
{
    const std::uint64_t seed = 0xfeedfacecafebeefULL;
    auto a = makeTransformer (0, 1, seed);
    auto b = makeTransformer (0, 1, seed);
    // Two transformers built with the same seed draw identical constants, while the left and right
    // cores of one transformer draw different ones.
    EXPECT_TRUE (sameParams (a.getCore (0).getParams(), b.getCore (0).getParams()));
    EXPECT_FALSE (sameParams (a.getCore (0).getParams(), a.getCore (1).getParams()));

    // The draws, in order, with the eighth only for a model with a cubic term ("C9049").
    auto state = saltIndexKey (seed, 29009, 1, kTransformerCoreFallback);
    auto expected = getTransformerModelParams (1);
    // Tolerances per drawn field, in draw order. Each field is scaled by 1 + draw × spread ×
    // tolerance; for example, a draw of 0.5 moves model 1's saturation of 0.96 up by 0.96 ×
    // 0.00075 = 0.00072.
    const double tolerances[] = { 0.0015, 0.0015, 0.002, 0.002, 0.003, 0.0015, 0.002, 0.003 };
    // The pointer list must follow the order of the draws, because each loop step takes the next
    // value from the same stream.
    double* fields[] = { &expected.saturation, &expected.shape, &expected.pinning, &expected.lowCornerHz,
                         &expected.bandwidthHz, &expected.outputLevel, &expected.evenAmount, &expected.cubicAmount };
    // Model 1 has cubicAmount -1000, so all eight draws apply here.
    for (int k = 0; k < 8; ++k)
        *fields[k] *= 1.0 + nextBipolar (state) * 1.0 * tolerances[k];
    EXPECT_TRUE (sameParams (a.getCore (1).getParams(), expected));

    // The output position draws from another stream.
    auto c = makeTransformer (1, 1, seed);
    // The output position takes its draws from another stream, so the same seed gives different
    // constants there.
    EXPECT_FALSE (sameParams (a.getCore (0).getParams(), c.getCore (0).getParams()));

    double la = 0, ra = 0, lb = 0, rb = 0;
    bool channelsDiffer = false;
    // The twin transformers must agree on every sample, and some sample must differ between left
    // and right. Both channels get the same input, so the difference shows the per-channel draws
    // reaching the audio.
    for (int i = 0; i < 4800; ++i)
    {
        la = ra = lb = rb = sine (i, 200.0, 0.8);
        a.processSample (la, ra);
        b.processSample (lb, rb);
        ASSERT_EQ (la, lb);
        ASSERT_EQ (ra, rb);
        channelsDiffer = channelsDiffer || la != ra;
    }
    EXPECT_TRUE (channelsDiffer);
}

TEST (Transformer, SpreadZeroKeepsNominalConstantsAboveThePinningFloor)
{
    // The pinning floor of 0.01 lies above the nominal pinning of "L1544" and "A2503":
    // a seeded core of those runs at the floor even without spread.
    for (int model = 0; model < 5; ++model)
    {
        Transformer t;
        t.setModel (model);
        t.reset();
        // With spread 0, both cores must keep the nominal constants. The one change is that
        // pinning is raised to at least 0.01; among the five models only 3 and 4 (0.005 and 0.006)
        // lie below that floor.
        t.setSeed (123, 0.0);
        auto nominal = getTransformerModelParams (model);
        nominal.pinning = std::max (nominal.pinning, 0.01);
        EXPECT_TRUE (sameParams (t.getCore (0).getParams(), nominal)) << model;
        EXPECT_TRUE (sameParams (t.getCore (1).getParams(), nominal)) << model;
    }
}

TEST (Transformer, ReversibleFractionStopsAtOne)
{
    // "L1544" has c = 0.995: a reversibility trim above 1.005 would make the irreversible
    // weight negative, run the loop backwards and latch the core at saturation.
    TransformerCore core;
    core.setModel (3);
    core.prepare (96000.0, 4);
    // On model 3 a trim of 1.1 would give 0.995 × 1.1 = 1.0945, but the fraction must stop at
    // exactly 1.0.
    core.setReversibilityTrim (1.1);
    core.setDrive (4.0);
    EXPECT_EQ (core.getReversibleFraction(), 1.0);

    // With a fully reversible core, a unit 20 Hz sine at drive 4 must come out with a peak near 1
    // over the second second. The magnetisation must stay under a tenth of the saturation constant
    // rather than latch.
    double peak = 0.0, peakM = 0.0;
    for (int i = 0; i < 96000 * 2; ++i)
    {
        const double y = core.process (sine (i, 20.0, 1.0, 96000.0));
        if (i > 96000)
        {
            peak = std::max (peak, std::abs (y));
            peakM = std::max (peakM, std::abs (core.getMagnetisation()));
        }
    }
    EXPECT_NEAR (peak, 1.0, 0.05);
    EXPECT_LT (peakM, 0.1 * core.getParams().saturation);
}

TEST (Transformer, SupplyLoadIsAddedOrDeferred)
{
    PowerSupply direct, manual;
    direct.prepare (rate);
    manual.prepare (rate);

    // The same first sample goes into one transformer that adds its load straight into a supply
    // and into one that only keeps it.
    Transformer added, deferred;
    added.setPowerSupply (&direct);
    // deferSupplyLoad is set and no supply is attached, so the load is only kept for
    // getDeferredLoadLeft and getDeferredLoadRight.
    deferred.deferSupplyLoad = true;

    double la = 0.3, ra = -0.1, ld = 0.3, rd = -0.1;
    added.processSample (la, ra);
    deferred.processSample (ld, rd);

    // For inputs 0.3 and -0.1, the kept loads are 0.4 × 0.02 + 0.01 = 0.018 on the left and 0.2 ×
    // 0.02 = 0.004 on the right, each multiplied by unit factors.
    EXPECT_DOUBLE_EQ (deferred.getDeferredLoadLeft(), 1.0 * (1.0 * (0.3 + 0.1) * 0.02 + 0.01));
    EXPECT_DOUBLE_EQ (deferred.getDeferredLoadRight(), (0.3 - 0.1) * 1.0 * 1.0 * 0.02);

    // Passing the kept loads to a second supply through addLoad must give the same load level
    // after update as the direct path, exactly.
    manual.addLoad (deferred.getDeferredLoadLeft(), deferred.getDeferredLoadRight());
    direct.update();
    manual.update();
    EXPECT_EQ (direct.getLoadLevel(), manual.getLoadLevel());
    EXPECT_GT (direct.getLoadLevel(), 0.0);

    // A transformer faded out completely adds nothing.
    deferred.setEnabled (false);
    // reset makes the bypass land at once, so the next sample already runs fully faded out.
    deferred.reset();
    deferred.processSample (ld, rd);
    EXPECT_EQ (deferred.getDeferredLoadLeft(), 0.0);
    EXPECT_EQ (deferred.getDeferredLoadRight(), 0.0);
}

TEST (Transformer, SaggingRailDrivesTheCoreHarder)
{
    PowerSupply supply;
    supply.prepare (rate);
    Transformer t;
    t.setPowerSupply (&supply);

    // The factor each core should receive: the rail over its nominal value, clamped to [0.9,
    // 1.05], with its distance from 1 scaled by railSensitivity. A rail at 95% of nominal gives 1
    // - 0.05 × railSensitivity.
    const auto expectedFactor = [&supply] (double rail) {
        const double ratio = std::clamp (rail / supply.getRailPositiveNominal(), 0.9, 1.05);
        return 1.0 + (ratio - 1.0) * Transformer::railSensitivity;
    };

    // 4800 samples of uneven load, 30 on the left and 10 on the right, sag the left rail by more
    // than 1% and pull the two rails apart before the transformer runs.
    for (int i = 0; i < 4800; ++i)
    {
        supply.addChannelLoads (30.0, 10.0, 0.0, 0.0);
        supply.update();
    }
    double l = 0.0, r = 0.0;
    // One sample is enough, because processSample reads the rails and hands each core the factor
    // for its own side.
    t.processSample (l, r);
    EXPECT_LT (supply.getRailLeft(), supply.getRailPositiveNominal() * 0.99);
    EXPECT_NE (supply.getRailLeft(), supply.getRailRight());
    EXPECT_DOUBLE_EQ (t.getCore (0).getSupplyFactor(), expectedFactor (supply.getRailLeft()));
    EXPECT_DOUBLE_EQ (t.getCore (1).getSupplyFactor(), expectedFactor (supply.getRailRight()));
    EXPECT_LT (t.getCore (0).getSupplyFactor(), 1.0);

    // Without a supply the factor keeps its last value and no load goes anywhere.
    t.setPowerSupply (nullptr);
    t.processSample (l, r);
    EXPECT_DOUBLE_EQ (t.getCore (0).getSupplyFactor(), expectedFactor (supply.getRailLeft()));
}

TEST (Transformer, CoresTakeTheGlidingDriveAndTheRailAsTheirSettersMakeThem)
{
    // Every sample, both cores hold what setDrive and setSupplyFactor make of the gliding
    // drive (30 ms) times the position's scale and of each rail, bit for bit: while the
    // drive rests, when the position or the target changes it, and with the rails inside
    // and beyond the clamp.
    struct Phase
    {
        int position;
        double drivePercent;
        bool snap;   // reset: the glide jumps to its target
        double load; // supply draw per sample, left (the right draws a third)
        int samples;
    };
    // The phases run in order on one transformer. A reset happens only where snap is set, so the
    // glide carries over between the other phases. The fourth phase loads 3000 per sample to drag
    // the rail ratio below the 0.9 clamp, and the last phase lets the rails recover with no load.
    const Phase phases[] = {
        { 0, 150.0, true, 0.0, 64 },      // resting, in the progressive part above 1
        { 1, 150.0, false, 30.0, 64 },    // only the position's scale changes
        { 1, 40.0, false, 30.0, 400 },    // gliding down
        { 1, 40.0, false, 3000.0, 4000 }, // the rails sag past the clamp
        { 1, 0.0, true, 0.0, 16 },
        { 1, -0.0, true, 0.0, 16 },
        { 0, 200.0, true, 0.0, 2000 }, // the rails come back
    };

    PowerSupply supply;
    supply.prepare (rate);
    Transformer t;
    t.setPowerSupply (&supply);
    t.prepare (rate, 4);
    // A reference core that never processes audio; it only turns the expected drive and rail into
    // what setDrive and setSupplyFactor make of them, for the bit comparison.
    TransformerCore reference;

    // One-pole glide coefficient. 33.333... per second is 1 / 0.03 s, so at 48 kHz each sample
    // moves the drive about 0.000694 of the way to its target.
    const double glide = 1.0 - std::exp (-33.333333333333336 / rate);
    double smoothed = 1.0;
    double lowestRatio = 2.0, highestRatio = 0.0;
    for (const auto& phase : phases)
    {
        t.setStagePosition (phase.position);
        t.setDrive (phase.drivePercent);
        // The same clamp and percent scaling the transformer applies; -0.0 gives a zero target
        // just as 0.0 does.
        const double target = clampSafe (phase.drivePercent, 0.0, 200.0) * 0.01;
        if (phase.snap)
        {
            t.reset();
            smoothed = target;
        }
        // The output position scales the drive by 0.88 and the input position by 1.14.
        const double scale = phase.position == 1 ? 0.88 : 1.14;
        for (int i = 0; i < phase.samples; ++i)
        {
            double l = 0.0, r = 0.0;
            t.processSample (l, r);
            // The expected glide steps after each processSample, so the transformer must advance
            // its own glide exactly once per sample before handing the drive to its cores.
            smoothed += (target - smoothed) * glide;
            reference.setDrive (smoothed * scale);
            for (int ch = 0; ch < 2; ++ch)
            {
                // Rails are read before this sample's load and update below, which is what the
                // transformer saw during processSample.
                const double ratio = (ch == 0 ? supply.getRailLeft() : supply.getRailRight()) / supply.getRailPositiveNominal();
                lowestRatio = std::min (lowestRatio, ratio);
                highestRatio = std::max (highestRatio, ratio);
                reference.setSupplyFactor (1.0 + (clampSafe (ratio, 0.9, 1.05) - 1.0) * Transformer::railSensitivity);
                ASSERT_EQ (std::bit_cast<std::uint64_t> (t.getCore (ch).getEffectiveDrive()),
                           std::bit_cast<std::uint64_t> (reference.getEffectiveDrive()))
                    << phase.drivePercent << " " << phase.position << " " << i << " " << ch;
                ASSERT_EQ (std::bit_cast<std::uint64_t> (t.getCore (ch).getSupplyFactor()),
                           std::bit_cast<std::uint64_t> (reference.getSupplyFactor()))
                    << phase.load << " " << i << " " << ch;
            }
            supply.addChannelLoads (phase.load, phase.load / 3.0, 0.0, 0.0);
            supply.update();
        }
    }
    // Confirms the run really crossed the lower clamp and also spent time inside the clamped
    // range.
    EXPECT_LT (lowestRatio, 0.9);
    EXPECT_GT (highestRatio, 0.9);
}

TEST (Transformer, OverdrivenBassLevelsOffInsteadOfMuting)
{
    // At full drive a 30 Hz tone 12 dB over full scale pushes the level-dependent gain of
    // the first three models past zero; the output must level off, never collapse.
    for (int model = 0; model < 5; ++model)
    {
        double previousPeak = 0.0;
        // 0, 6, 12 and 18 dB give amplitudes of 1, about 2, about 4 and about 7.94. Each peak,
        // taken over the second second, must exceed half the previous one and stay above 0.4.
        for (double db : { 0.0, 6.0, 12.0, 18.0 })
        {
            Transformer t;
            t.prepare (96000.0, 4);
            // Circuit 0, then the model, then drive 200% (a target of 2.0); reset makes the glide
            // start at that drive.
            t.setCircuit (0);
            t.setModel (model);
            t.setDrive (200.0);
            t.reset();
            const double amplitude = std::pow (10.0, db / 20.0);
            double peak = 0.0;
            for (int i = 0; i < 96000 * 2; ++i)
            {
                double l = sine (i, 30.0, amplitude, 96000.0), r = l;
                t.processSample (l, r);
                if (i > 96000)
                    peak = std::max (peak, std::abs (l));
            }
            EXPECT_GT (peak, previousPeak * 0.5) << model << " " << db;
            EXPECT_GT (peak, 0.4) << model << " " << db;
            previousPeak = peak;
        }
    }
}

TEST (Transformer, StaysFiniteOnHugeInputsAndReturnsToSilence)
{
    for (int model = 0; model < 5; ++model)
    {
        // Alternates input and output position with the model index; 200% is the highest drive
        // target.
        auto t = makeTransformer (model % 2, model, 99);
        t.setDrive (200.0);
        for (int i = 0; i < 9600; ++i)
        {
            // A ±1e6 square wave that flips every 7 samples, inverted on the right; outputs must
            // stay finite and below 1e9 throughout.
            double l = (i / 7) % 2 ? 1e6 : -1e6, r = -l;
            t.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << model;
            ASSERT_LT (std::abs (l), 1e9) << model;
        }
        double l = 0.0, r = 0.0;
        // Four seconds of silence afterwards must bring both outputs below 1e-4, so the overload
        // leaves no lasting state at an audible level.
        for (int i = 0; i < 48000 * 4; ++i)
        {
            l = r = 0.0;
            t.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << model;
        }
        EXPECT_LT (std::abs (l), 1e-4) << model;
        EXPECT_LT (std::abs (r), 1e-4) << model;
    }
}

TEST (TransformerCore, PairedProcessingMatchesSingleCoresBitForBit)
{
    // For each model and sub-step count, two cores run together through processPair must match two
    // cores run alone. ASSERT_EQ compares values here, so it cannot tell +0 from -0; the later
    // tests compare bit patterns.
    for (int model = 0; model < 5; ++model)
        for (int subSteps : { 4, 2, 1 })
        {
            TransformerCore pairA, pairB, singleA, singleB;
            for (auto* core : { &pairA, &pairB, &singleA, &singleB })
            {
                core->setModel (model);
                // Odd models put every core at the output position, even models at the input
                // position.
                core->setOutputPosition (model % 2 == 1);
                core->prepare (96000.0, subSteps);
                core->setDrive (1.7);
            }
            // The paired and single core of each channel get the same randomise arguments, so
            // their constants match, and indices 0 and 1 give the two channels different draws.
            pairA.randomise (5, 39770, 0, 1.0);
            singleA.randomise (5, 39770, 0, 1.0);
            pairB.randomise (5, 39770, 1, 1.0);
            singleB.randomise (5, 39770, 1, 1.0);

            for (int i = 0; i < 20000; ++i)
            {
                // Level, saturation (with a burst that drives the core far past its knee) and,
                // on the second channel, silence that lets the core relax.
                const double burst = i >= 15000 && i < 15200 ? 1e5 * ((i / 20) % 2 ? 1.0 : -1.0) : 0.0;
                const double xa = sine (i, 55.0, 0.9, 96000.0) + sine (i, 3100.0, 0.2, 96000.0) + burst;
                const double xb = i < 10000 ? sine (i, 70.0, 0.6, 96000.0) : 0.0;
                double ya, yb;
                TransformerCore::processPair (pairA, pairB, xa, xb, ya, yb);
                ASSERT_EQ (ya, singleA.process (xa)) << model << " " << subSteps << " " << i;
                ASSERT_EQ (yb, singleB.process (xb)) << model << " " << subSteps << " " << i;
            }
        }
}

TEST (TransformerCore, PairedStepMatchesSingleStepsWhenTheLanesBranchApart)
{
    // Each channel runs one of these scenarios, against every scenario on the other channel, so
    // the two cores sit on different sides of the step's branches: silence (zero rate, the quiet
    // relaxation), subnormal inputs (subnormal rates), fields through the series limit and
    // |H / a| = 18, fields far beyond saturation, steps whose rate hits its limit, a burst into
    // silence.
    const auto scenario = [] (int kind, int i, double shape, double& x, double& field) {
        // The kind is added to the phase, so each scenario's sine starts at a different point.
        const double s = std::sin (0.0123 * i + kind);
        field = 0.0;
        switch (kind)
        {
            case 0: x = 0.0; break;
            // (i % 7 - 3) × 1e-310 gives subnormal doubles, or exact zero when i % 7 is 3.
            case 1: x = (i % 7 - 3) * 1e-310; break;
            case 2: x = 1e-3 * s; break;
            case 3: x = 1.5 * s; break;
            case 4:
                x = 0.3 * s;
                // The field ramps from 0 toward 40 × shape over each 200 samples and flips sign on
                // every sample.
                field = shape * 40.0 * (i % 200) / 200.0 * (i % 2 ? 1.0 : -1.0);
                break;
            case 5:
                x = 0.3 * s;
                // The field cycles through 400, -1e4 and 0.04 times the shape.
                field = shape * (i % 3 == 0 ? 400.0 : (i % 3 == 1 ? -1e4 : 0.04));
                break;
            case 6:
                x = 0.2 * s;
                // A nearly constant field of 0.05 × shape with a small wobble.
                field = shape * (0.05 + 1e-3 * s);
                break;
            // A ±1e5 square wave with a period of 40 samples.
            case 7: x = i % 40 < 20 ? 1e5 : -1e5; break;
            // Kind 8 and above: an amplitude-2 sine for the first 120 samples, then silence.
            default: x = i < 120 ? 2.0 * s : 0.0; break;
        }
    };
    constexpr int kinds = 9;

    for (int model : { 0, 1, 3 })
        for (int kindA = 0; kindA < kinds; ++kindA)
            for (int kindB = 0; kindB < kinds; ++kindB)
            {
                TransformerCore pairA, pairB, singleA, singleB;
                for (auto* core : { &pairA, &pairB, &singleA, &singleB })
                {
                    core->setModel (model);
                    core->prepare (192000.0, 4);
                    // Drive 4 whenever either channel runs kind 3, so its 1.5 sine drives the core
                    // hard; otherwise 1.2.
                    core->setDrive (kindA == 3 || kindB == 3 ? 4.0 : 1.2);
                }
                // Output position on both channels for one model and on one channel only for
                // another (the end of the sample then runs per channel).
                for (auto* core : { &pairA, &singleA })
                    core->setOutputPosition (model == 1);
                for (auto* core : { &pairB, &singleB })
                    core->setOutputPosition (model != 0);
                pairA.randomise (9, 29009, 0, 1.0);
                singleA.randomise (9, 29009, 0, 1.0);
                pairB.randomise (9, 29009, 1, 1.0);
                singleB.randomise (9, 29009, 1, 1.0);
                // Shapes are read after randomise, so each scenario's field scales with that
                // core's drawn shape.
                const double shapeA = pairA.getParams().shape, shapeB = pairB.getParams().shape;

                for (int i = 0; i < 600; ++i)
                {
                    double xa, xb, fieldA, fieldB;
                    scenario (kindA, i, shapeA, xa, fieldA);
                    scenario (kindB, i, shapeB, xb, fieldB);
                    // externalField is a plain member, set to the same value on the paired and
                    // single core of each channel before every step.
                    pairA.externalField = singleA.externalField = fieldA;
                    pairB.externalField = singleB.externalField = fieldB;

                    double ya, yb;
                    TransformerCore::processPair (pairA, pairB, xa, xb, ya, yb);
                    const double sa = singleA.process (xa), sb = singleB.process (xb);
                    ASSERT_EQ (std::bit_cast<std::uint64_t> (ya), std::bit_cast<std::uint64_t> (sa))
                        << model << " " << kindA << " " << kindB << " " << i;
                    ASSERT_EQ (std::bit_cast<std::uint64_t> (yb), std::bit_cast<std::uint64_t> (sb))
                        << model << " " << kindA << " " << kindB << " " << i;
                    // Magnetisation must also match bit for bit, so the paired step must leave the
                    // same internal state, not just the same output.
                    ASSERT_EQ (std::bit_cast<std::uint64_t> (pairA.getMagnetisation()),
                               std::bit_cast<std::uint64_t> (singleA.getMagnetisation()));
                    ASSERT_EQ (std::bit_cast<std::uint64_t> (pairB.getMagnetisation()),
                               std::bit_cast<std::uint64_t> (singleB.getMagnetisation()));
                }
            }
}

// The block run of two cores against single cores sample by sample, bit for bit: the drive,
// the rail factor and the stray field move every sample, the lanes branch apart (silence and
// the quiet relaxation, subnormal inputs, fields through the series limit and far beyond
// saturation, rates at their limit), blocks of every length hand their state on to the next,
// and the output overwrites the input. Positions that differ between the cores, and more
// sub-steps than the run keeps a table for, take the per-sample path inside the run.
TEST (TransformerCore, BlockRunMatchesSingleCoresBitForBit)
{
    // Input kinds: 0 a sine that stops at sample 300, 1 subnormals, 2 a 1.5 sine with a 1e5 spike
    // for 20 of every 500 samples, and any other kind a quiet two-tone signal.
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    const auto input = [] (int kind, int i) {
        const double s = std::sin (0.0123 * i + kind);
        switch (kind)
        {
            case 0: return i < 300 ? 0.8 * s : 0.0;
            case 1: return (i % 7 - 3) * 1e-310;
            case 2: return 1.5 * s + (i % 500 < 20 ? 1e5 : 0.0);
            default: return 0.3 * s + 0.05 * std::sin (0.31 * i);
        }
    };
    // Block lengths, repeated over three rounds, so runs of 1 to 200 samples follow one another
    // and must pass their state on.
    const int lengths[] = { 1, 2, 64, 7, 128, 33, 1, 200 };

    struct Case
    {
        int model, subSteps, kindA, kindB;
        bool outputA, outputB;
    };
    // The 20-sub-step case and the model 2 case with differing output positions are the ones
    // expected to go per sample inside runPair.
    const Case cases[] = {
        // clang-format off
        { 0, 4, 3, 3, false, false }, { 1, 2, 3, 0, true, true },  { 2, 2, 2, 3, true, true },
        { 3, 4, 1, 2, true, true },   { 4, 2, 0, 1, true, true },  { 4, 1, 3, 2, false, false },
        { 2, 4, 0, 3, false, true },  { 3, 2, 2, 2, false, false }, { 1, 20, 3, 1, true, true },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "model " << c.model << ", sub-steps " << c.subSteps << ", kinds "
                                           << c.kindA << " " << c.kindB);
        TransformerCore runA, runB, singleA, singleB;
        for (auto* core : { &runA, &runB, &singleA, &singleB })
        {
            core->setModel (c.model);
            core->prepare (192000.0, c.subSteps);
        }
        for (auto* core : { &runA, &singleA })
            core->setOutputPosition (c.outputA);
        for (auto* core : { &runB, &singleB })
            core->setOutputPosition (c.outputB);
        runA.randomise (21, 39770, 0, 1.0);
        singleA.randomise (21, 39770, 0, 1.0);
        runB.randomise (21, 39770, 1, 1.0);
        singleB.randomise (21, 39770, 1, 1.0);
        // canRunPaired must hold for every case, including those runPair handles per sample
        // internally.
        ASSERT_TRUE (TransformerCore::canRunPaired (runA, runB));

        int sample = 0;
        for (int round = 0; round < 3; ++round)
            for (const int n : lengths)
            {
                std::vector<double> io[2], drive[2], factor[2], field[2], mag[2], level[2];
                for (int ch = 0; ch < 2; ++ch)
                    for (auto* v : { &io[ch], &drive[ch], &factor[ch], &field[ch], &mag[ch], &level[ch] })
                        v->resize ((size_t) n);

                // First pass: set a per-sample drive, rail factor and field on the single cores,
                // only to record what their setters produce. No sample is processed yet.
                for (int i = 0; i < n; ++i, ++sample)
                {
                    const auto j = (size_t) i;
                    io[0][j] = input (c.kindA, sample);
                    io[1][j] = input (c.kindB, sample);
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        auto& single = ch == 0 ? singleA : singleB;
                        single.setDrive (0.5 + 3.0 * (0.5 + 0.5 * std::sin (0.002 * sample + ch)));
                        single.setSupplyFactor (1.0 + 0.04 * std::sin (0.005 * sample - ch));
                        // The field on channel A follows shape × a sine, and on channel B -40 ×
                        // shape. Only round 1 runs it at full size; the other rounds scale it by
                        // 1e-3.
                        single.externalField = (ch == 0 ? 1.0 : -40.0) * single.getParams().shape
                                               * std::sin (0.004 * sample) * (round == 1 ? 1.0 : 1e-3);
                        drive[ch][j] = single.getEffectiveDrive();
                        factor[ch][j] = single.getSupplyFactor();
                        field[ch][j] = single.externalField;
                    }
                }

                // expected copies the input before runPair overwrites io. The magnetisation and
                // level vectors are still all zero and are copied only for their size.
                std::vector<double> expected[2] = { io[0], io[1] }, expectedMag[2] = { mag[0], mag[1] },
                                    expectedLevel[2] = { level[0], level[1] };
                // Rewinds the sample counter so the replay covers the same samples the first pass
                // recorded.
                sample -= n;
                for (int i = 0; i < n; ++i, ++sample)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        auto& single = ch == 0 ? singleA : singleB;
                        const auto j = (size_t) i;
                        // Restores the recorded values directly, so the single core sees exactly
                        // the per-sample drive and factor that runPair is handed.
                        single.restoreDriveAndSupplyFactor (drive[ch][j], factor[ch][j]);
                        single.externalField = field[ch][j];
                        expected[ch][j] = single.process (expected[ch][j]);
                        expectedMag[ch][j] = single.getMagnetisation();
                        expectedLevel[ch][j] = single.getSmoothedLevel();
                    }

                TransformerCore::PairRun run;
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Input and output point at the same buffer, so runPair must work in place.
                    run.input[ch] = run.output[ch] = io[ch].data();
                    run.drive[ch] = drive[ch].data();
                    run.supplyFactor[ch] = factor[ch].data();
                    run.externalField[ch] = field[ch].data();
                    run.magnetisation[ch] = mag[ch].data();
                    run.smoothedLevel[ch] = level[ch].data();
                }
                TransformerCore::runPair (runA, runB, run, n);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const auto j = (size_t) i;
                        ASSERT_EQ (bits (io[ch][j]), bits (expected[ch][j])) << "channel " << ch << ", sample " << sample - n + i;
                        ASSERT_EQ (bits (mag[ch][j]), bits (expectedMag[ch][j])) << "channel " << ch << ", sample " << sample - n + i;
                        ASSERT_EQ (bits (level[ch][j]), bits (expectedLevel[ch][j])) << "channel " << ch << ", sample " << sample - n + i;
                    }
                // After the run, the cores must hold the last sample's drive, rail factor and
                // field, matching the single cores that were set sample by sample.
                ASSERT_EQ (bits (runA.getEffectiveDrive()), bits (singleA.getEffectiveDrive()));
                ASSERT_EQ (bits (runB.getSupplyFactor()), bits (singleB.getSupplyFactor()));
                ASSERT_EQ (bits (runB.externalField), bits (singleB.externalField));
            }
    }
}

TEST (Transformer, OwnOversamplingIsTakenOverBetweenBlocks)
{
    Transformer t;
    // Seeded but not prepared: the transformer starts at oversampler index 0 and reports no
    // latency.
    t.setSeed (8, 1.0);
    EXPECT_EQ (t.getLatencySamples(), 0);
    EXPECT_EQ (t.getCore (0).getOversamplerSet().getCurrentIndex(), 0);

    // A core oversampled 4x runs its hysteresis at the raised rate and reports its latency;
    // the paired path falls back to one core at a time.
    t.getCore (0).getOversamplerSet().request (2);
    // Requests alone change nothing; applyPendingOversampling is what switches both cores and
    // makes the latency nonzero.
    t.getCore (1).getOversamplerSet().request (2);
    t.applyPendingOversampling();
    EXPECT_GT (t.getLatencySamples(), 0);

    double peak = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        double l = sine (i, 440.0, 0.5), r = l;
        t.processSample (l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        if (i > 4800)
            peak = std::max (peak, std::abs (l));
    }
    // The 0.5 input must still come out at roughly unity, between 0.4 and 0.6, with the cores
    // oversampled.
    EXPECT_GT (peak, 0.4);
    EXPECT_LT (peak, 0.6);

    t.setEnabled (false);
    // A disabled stage reports zero latency even though its cores were oversampled.
    EXPECT_EQ (t.getLatencySamples(), 0);
}

TEST (Transformer, PreparingAndSwitchingModelsNeverAllocates)
{
    // The processor re-prepares on the audio thread when the oversampling factor changes,
    // and model changes are applied from inside the sample loop.
    Transformer t;
    t.setCircuit (1);
    t.setSeed (3, 1.0);
    // Created after setCircuit and setSeed. The zero count checked below covers prepare at a new
    // rate with 2 sub-steps, the deferred model and termination changes landing inside the loop,
    // and reset.
    ombrix::test::AllocationCounter counter;
    t.prepare (192000.0, 2);
    t.setModel (4);
    t.setTermination (2);
    for (int i = 0; i < 4000; ++i)
    {
        double l = sine (i, 100.0, 0.5), r = l;
        t.processSample (l, r);
    }
    t.reset();
    EXPECT_EQ (counter.count(), 0u);
    // After the loop and reset, both deferred changes must have been applied.
    EXPECT_EQ (t.getModel(), 4);
    EXPECT_EQ (t.getTermination(), 2);
}

TEST (TransformerModel, EveryConstantOfEveryModel)
{
    // Row by row as the models were characterised: default, "M1166", "C9049", "K1166", "L1544", "A2503".
    using P = TransformerModelParams;
    struct Row
    {
        // A pointer to member, so one loop can read any field of the parameter set.
        double P::*field;
        double values[6];
    };
    const Row rows[] = {
        // clang-format off
        { &P::saturation,        { 1.0, 1.0, 0.96, 1.05, 1.2, 1.05 } },
        { &P::shape,             { 0.7, 0.7, 0.95, 0.58, 1.2, 0.45 } },
        { &P::coupling,          { 0.0016, 0.0016, 0.0011, 0.0018, 0.0005, 0.0017 } },
        { &P::pinning,           { 0.15, 0.03, 0.028, 0.033, 0.005, 0.006 } },
        { &P::reversibility,     { 0.2, 0.9, 0.88, 0.92, 0.995, 0.97 } },
        { &P::lowCornerHz,       { 6, 12, 12, 9, 2, 2 } },
        { &P::lowResonanceHz,    { 19, 19, 15.5, 21, 5, 7 } },
        { &P::lowResonanceGain,  { 1.25, 2.0, 1.15, 1.32, 1.0, 1.15 } },
        { &P::lowResonanceQ,     { 1.0, 1.0, 1.0, 1.0, 0.5, 0.7 } },
        { &P::bandwidthHz,       { 45000, 50000, 55000, 48000, 70000, 60000 } },
        { &P::highResonanceHz,   { 30000, 30000, 26000, 33000, 40000, 60000 } },
        // clang-format on
        { &P::highResonanceGain, { 1.0, 1.109, 1.084, 1.129, 1.06, 1.03 } },
        // clang-format off
        { &P::highResonanceQ,    { 0.707, 2.2, 2.2, 2.2, 1.2, 1.2 } },
        { &P::outputLevel,       { 0.89, 0.89, 0.91, 0.88, 0.977, 0.94 } },
        { &P::compressionDepth,  { 0, 0.01, 0.02, 0.03, 0.005, 0.02 } },
        { &P::fastPowerHz,       { 5, 5, 5, 5, 5, 5 } },
        { &P::slowPowerHz,       { 0.05, 0.05, 0.05, 0.05, 0.05, 0.05 } },
        { &P::slowPowerWeight,   { 0, 0.25, 0.25, 0.25, 0.1, 0.25 } },
        { &P::inputScale,        { 0.22, 0.021, 0.021, 0.022, 0.008, 0.0845 } },
        { &P::outputScale,       { 8, 69.54, 96.53, 62.97, 300, 15.1 } },
        { &P::evenScale,         { 1, 0.010644, 0.004934, 0.012765, 1, 0.01 } },
        { &P::scaleRatio,        { 1, 1, 1, 1, 1, 1 } },
        { &P::evenAmount,        { 0.5, 0.353, 0.5745, 0.201, 0, 0.006 } },
        { &P::cubicAmount,       { 0, 0, -1000, 0, 0, 0 } },
        { &P::lowCubicAmount,    { 0, -8, 0, -3, 0, 0 } },
        { &P::remanence,         { 0, 0.0005, 0.0005, 0.0005, 0, 0.0005 } },
        { &P::eddyLoss,          { 0, 3e-7, 1.5e-7, 3e-7, 3e-8, 3e-7 } },
        { &P::excessLoss,        { 0, 3e-6, 1.5e-6, 3e-6, 3e-7, 3e-6 } },
        { &P::pinningScale,      { 1, 0.7238, 0.7238, 0.7238, 1, 1 } },
        // clang-format on
    };
    // Rows × sizeof(double) must equal the struct size, so a field added to TransformerModelParams
    // without a matching row here fails to compile.
    static_assert (sizeof (rows) / sizeof (rows[0]) * sizeof (double) == sizeof (P));

    for (int model = -1; model <= 5; ++model)
    {
        // Column 0 holds the defaults. Model m in 0..4 reads column m + 1, and -1 and 5 both read
        // column 0.
        const int column = model >= 0 && model < 5 ? model + 1 : 0;
        const auto params = getTransformerModelParams (model);
        for (std::size_t r = 0; r < sizeof (rows) / sizeof (rows[0]); ++r)
            EXPECT_EQ (params.*(rows[r].field), rows[r].values[column]) << "model " << model << " row " << r;
    }
}

TEST (TransformerCore, CalibrationLevelsTheReversibleSlopeOfScaledModels)
{
    // (0.85 c S / 3a + 0.15) / (0.85 p c S / 3a + 0.15) with the nominal constants; the
    // models without a pinning scale keep unity.
    const double expected[] = { 1.243227002890503, 1.2093792239278034, 1.265152099201955, 1.0, 1.0 };
    for (int model = 0; model < 5; ++model)
    {
        TransformerCore core;
        core.setModel (model);
        EXPECT_NEAR (core.getCalibrationGain(), expected[model], 1e-14) << model;
    }
    TransformerCore other;
    other.setModel (9);
    EXPECT_EQ (other.getCalibrationGain(), 1.0);
}

TEST (TransformerCore, SettersClampAndDriveRisesProgressivelyPastOne)
{
    TransformerCore core;
    struct DriveCase
    {
        double set, effective;
    };
    // Up to 1 the effective drive equals the setting; above 1 it adds 1.5 (x - 1)². So 1.14 gives
    // 1.14 + 1.5 × 0.0196 = 1.1694, 2.0 gives 3.5, and 2.5 (5.875 before the cap) and 9 both stop
    // at 4. Negative and NaN settings give 0.
    const DriveCase drives[] = {
        { -1.0, 0.0 },
        { 0.5, 0.5 },
        { 1.0, 1.0 },
        { 1.14, 1.1693999999999998 },
        { 2.0, 3.5 },
        { 2.5, 4.0 },
        { 9.0, 4.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0 },
    };
    for (const auto& d : drives)
    {
        core.setDrive (d.set);
        EXPECT_DOUBLE_EQ (core.getEffectiveDrive(), d.effective) << d.set;
    }

    // Range clamps: supply factor [0.5, 2], low resonance scale [0.1, 4], bandwidth scale [0.25,
    // 4].
    core.setSupplyFactor (0.1);
    EXPECT_EQ (core.getSupplyFactor(), 0.5);
    core.setSupplyFactor (3.0);
    EXPECT_EQ (core.getSupplyFactor(), 2.0);
    core.setLowResonanceScale (0.0);
    EXPECT_EQ (core.getLowResonanceScale(), 0.1);
    core.setLowResonanceScale (5.0);
    EXPECT_EQ (core.getLowResonanceScale(), 4.0);
    core.setBandwidthScale (0.0);
    EXPECT_EQ (core.getBandwidthScale(), 0.25);
    core.setBandwidthScale (9.0);
    EXPECT_EQ (core.getBandwidthScale(), 4.0);

    // c = pinningScale x reversibility x trim, the trim held to [0.9, 1.1].
    core.setModel (0);
    // Model 0 has pinning scale 0.7238 and reversibility 0.9. A trim of 2.0 clamps to 1.1 and a
    // trim of 0.0 to 0.9.
    core.setReversibilityTrim (2.0);
    EXPECT_DOUBLE_EQ (core.getReversibleFraction(), 0.7238 * 0.9 * 1.1);
    core.setReversibilityTrim (0.0);
    EXPECT_DOUBLE_EQ (core.getReversibleFraction(), 0.7238 * 0.9 * 0.9);
}

TEST (Transformer, PositionScalesTheCoreDrive)
{
    for (int position = 0; position < 2; ++position)
    {
        Transformer t;
        t.setStagePosition (position);
        t.setDrive (100.0);
        // reset makes the glide jump to the 1.0 target, so one sample already shows the scaled
        // drive without waiting out the glide.
        t.reset();
        double l = 0.0, r = 0.0;
        t.processSample (l, r);
        // At the input, 1.14 passes through the progressive curve to 1.1694; at the output, 0.88
        // stays below 1 and passes unchanged.
        const double x = position == 1 ? 0.88 : 1.14;
        const double effective = x <= 1.0 ? x : x + 1.5 * (x - 1.0) * (x - 1.0);
        EXPECT_DOUBLE_EQ (t.getCore (0).getEffectiveDrive(), effective) << position;
        EXPECT_DOUBLE_EQ (t.getCore (1).getEffectiveDrive(), effective) << position;
    }
}

TEST (TransformerCore, LevelGainFollowsOneMinusUThenLevelsOff)
{
    // Up to a third the gain is the plain 1 - u, bit for bit.
    for (double u : { 0.0, 1e-9, 0.01, 0.1, 0.25, 0.3333333333333333 })
        EXPECT_EQ (transformerLevelGain (u), 1.0 - u) << u;

    // The continuation joins with the same value and slope.
    const double knee = 0.3333333333333333;
    EXPECT_NEAR (transformerLevelGain (std::nextafter (knee, 1.0)), 2.0 / 3.0, 1e-12);
    const double h = 1e-6;
    // A forward difference with h = 1e-6 estimates the slope just above the knee, which must be -1
    // within 1e-5.
    EXPECT_NEAR ((transformerLevelGain (knee + h) - transformerLevelGain (knee)) / h, -1.0, 1e-5);

    // With u growing as the output power (u = k F^2) the output F g(u) rises to its peak at
    // u = 1/3 and then stays there: it never folds back, and never reaches 0.
    const double k = 0.03;
    double previous = 0.0;
    // With k = 0.03 the knee u = 1/3 is reached at F = sqrt(1 / (3 × 0.03)) ≈ 3.33, so the peak
    // output is about 3.33 × 2/3 ≈ 2.22.
    const double peak = std::sqrt (knee / k) * (2.0 / 3.0);
    // F sweeps from 0.1 to about 1000 in 10% steps. Each output must be no lower than the previous
    // one, up to rounding, and never above the peak.
    for (double f = 0.1; f < 1000.0; f *= 1.1)
    {
        const double out = f * transformerLevelGain (k * f * f);
        EXPECT_GE (out, previous * (1.0 - 1e-12)) << f;
        EXPECT_LE (out, peak * (1.0 + 1e-12)) << f;
        previous = out;
    }
    // By the end of the sweep the output has settled on the peak within 1e-9.
    EXPECT_NEAR (previous, peak, 1e-9);
}

TEST (TransformerCore, ZeroStreamKeyFallsBackToTheCoreConstant)
{
    // The seed is built from the same key and index that are passed to randomise below.
    const std::uint64_t seed = (29009ULL * 0xd1b54a32d192ed03ULL) ^ (1ULL * 0xc4ceb9fe1a85ec53ULL);
    TransformerCore core;
    core.randomise (seed, 29009, 1, 1.0);
    // The expected first draw comes from a stream started at this fixed state rather than from the
    // seed. It is applied to a nominal saturation of 1.0 with tolerance 0.0015.
    std::uint64_t state = 0xa5a5a5a5a5a5a5a5ULL;
    EXPECT_EQ (core.getParams().saturation, 1.0 * (1.0 + nextBipolar (state) * 1.0 * 0.0015));
}

TEST (TransformerCore, LowResonancePeakFollowsItsScale)
{
    // The low resonance peaks at 1 + (gain - 1) x scale; the rest of a quiet core is the same
    // for both, so the ratio of their levels at the resonance is that of the two peaks.
    for (int model : { 0, 2, 4 })
    {
        const auto p = getTransformerModelParams (model);
        double peaks[2] = {};
        // The same quiet core run twice, once with the low resonance at full scale and once at a
        // tenth.
        const double scales[2] = { 1.0, 0.1 };
        for (int k = 0; k < 2; ++k)
        {
            TransformerCore core;
            core.setModel (model);
            core.prepare (96000.0, 4);
            core.setLowResonanceScale (scales[k]);
            // Four seconds at amplitude 0.01, with only the last second measured, so the filters
            // have settled and the core stays nearly linear.
            for (int i = 0; i < 96000 * 4; ++i)
            {
                const double y = core.process (sine (i, p.lowResonanceHz, 0.01, 96000.0));
                if (i > 96000 * 3)
                    peaks[k] = std::max (peaks[k], std::abs (y));
            }
        }
        // For example, model 0 (gain 1.25) expects 1.25 / 1.025 ≈ 1.220, and model 4 (gain 1.15)
        // expects 1.15 / 1.015 ≈ 1.133.
        const double expected = p.lowResonanceGain / (1.0 + (p.lowResonanceGain - 1.0) * 0.1);
        EXPECT_NEAR (peaks[0] / peaks[1], expected, 0.002 * expected) << model;
    }
}

// The block form against processSample, bit for bit, with every change a block may meet: the
// fade applying a model or termination change inside a block, bypass ramps, drive glides, a
// sagging supply and the cores' own oversampling (which runs sample by sample).
TEST (Transformer, BlockMatchesPerSampleBitForBit)
{
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    // Lengths mix single samples, odd lengths and 512-sample blocks, so changes meet blocks of
    // every size.
    const int lengths[] = { 1, 2, 7, 512, 1, 33, 255, 2, 512, 129, 1, 3 };

    for (int position = 0; position < 2; ++position)
        for (int withSupply = 0; withSupply < 2; ++withSupply)
        {
            SCOPED_TRACE (::testing::Message() << "position " << position << ", supply " << withSupply);
            PowerSupply supplyA, supplyB;
            Transformer perSample, block;
            for (auto* s : { &supplyA, &supplyB })
                s->prepare (rate);
            for (auto* t : { &perSample, &block })
            {
                t->setStagePosition (position);
                t->setCircuit (1);
                t->prepare (rate, 4);
                // Both transformers get identical setup and seed, so any difference below can only
                // come from the block path.
                t->setSeed (0x5eed1234abcdull, 1.0);
                t->setModel (2);
                t->setDrive (140.0);
                t->reset();
            }
            if (withSupply != 0)
            {
                perSample.setPowerSupply (&supplyA);
                block.setPowerSupply (&supplyB);
            }

            std::uint64_t stream = 77;
            int sample = 0;
            for (int round = 0; round < 3; ++round)
                for (int b = 0; b < (int) std::size (lengths); ++b)
                {
                    const int n = lengths[b];
                    // event = round × 100 + block index names the block before which a change is
                    // made. Both transformers receive each change at the same point in the stream.
                    const int event = round * 100 + b;
                    for (auto* t : { &perSample, &block })
                    {
                        // Changes between blocks; the fade lands the deferred ones mid-block.
                        if (event == 2)
                            t->setModel (4);
                        if (event == 5)
                            t->setTermination (2);
                        if (event == 7 || event == 104)
                            t->setEnabled (false);
                        if (event == 9 || event == 106)
                            t->setEnabled (true);
                        if (event == 3 || event == 102)
                            t->setDrive (event == 3 ? 60.0 : 190.0);
                        if (event == 101 || event == 200)
                        {
                            const int index = event == 101 ? 1 : 0;
                            t->getCore (0).getOversamplerSet().request (index);
                            t->getCore (1).getOversamplerSet().request (index);
                            t->applyPendingOversampling();
                        }
                        if (event == 203)
                            t->setModel (0);
                    }

                    std::vector<double> left ((size_t) n), right ((size_t) n);
                    for (int i = 0; i < n; ++i, ++sample)
                    {
                        // The left tone is silent in every fourth 300-sample window, with noise
                        // from its own stream added. The right tone drops to 1e-9 of its level for
                        // half of every 900 samples.
                        const double burst = (sample / 300) % 4 == 3 ? 0.0 : 0.8;
                        left[(size_t) i] = burst * std::sin (0.013 * sample) + 0.05 * nextBipolar (stream);
                        right[(size_t) i] = burst * std::sin (0.021 * sample + 1.0) * (sample % 900 < 450 ? 1.0 : 1e-9);
                    }

                    std::vector<double> expectedLeft = left, expectedRight = right;
                    std::vector<double> draw ((size_t) n), current ((size_t) n), magLeft ((size_t) n),
                        magRight ((size_t) n), levelLeft ((size_t) n), levelRight ((size_t) n);
                    std::vector<double> expectedTaps[6];
                    for (auto& v : expectedTaps)
                        v.resize ((size_t) n);
                    // Reference run, sample by sample, recording after each sample the kept loads,
                    // both magnetisations and both smoothed levels.
                    for (int i = 0; i < n; ++i)
                    {
                        perSample.processSample (expectedLeft[(size_t) i], expectedRight[(size_t) i]);
                        expectedTaps[0][(size_t) i] = perSample.getDeferredLoadLeft();
                        expectedTaps[1][(size_t) i] = perSample.getDeferredLoadRight();
                        expectedTaps[2][(size_t) i] = perSample.getCore (0).getMagnetisation();
                        expectedTaps[3][(size_t) i] = perSample.getCore (1).getMagnetisation();
                        expectedTaps[4][(size_t) i] = perSample.getCore (0).getSmoothedLevel();
                        expectedTaps[5][(size_t) i] = perSample.getCore (1).getSmoothedLevel();
                    }

                    // processBlock writes the same six values per sample into these taps. drawLeft
                    // and drawRight must match getDeferredLoadLeft and getDeferredLoadRight.
                    Transformer::BlockTaps taps;
                    taps.drawLeft = draw.data();
                    taps.drawRight = current.data();
                    taps.magnetisationLeft = magLeft.data();
                    taps.magnetisationRight = magRight.data();
                    taps.smoothedLevelLeft = levelLeft.data();
                    taps.smoothedLevelRight = levelRight.data();
                    block.processBlock (left.data(), right.data(), n, taps);

                    const std::vector<double>* got[6] = { &draw, &current, &magLeft, &magRight, &levelLeft, &levelRight };
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (bits (left[(size_t) i]), bits (expectedLeft[(size_t) i])) << "event " << event << " sample " << i;
                        ASSERT_EQ (bits (right[(size_t) i]), bits (expectedRight[(size_t) i])) << "event " << event << " sample " << i;
                        for (int t = 0; t < 6; ++t)
                            ASSERT_EQ (bits ((*got[t])[(size_t) i]), bits (expectedTaps[t][(size_t) i]))
                                << "tap " << t << ", event " << event << " sample " << i;
                    }
                    // After each block, the model, the termination and the enable gain must stand
                    // at the same point of their fades.
                    ASSERT_EQ (block.getModel(), perSample.getModel());
                    ASSERT_EQ (block.getTermination(), perSample.getTermination());
                    ASSERT_EQ (bits (block.getEnableGain()), bits (perSample.getEnableGain()));

                    // The rails move between blocks, so the supply factor changes.
                    for (auto* s : { &supplyA, &supplyB })
                    {
                        // Both supplies receive the same load between blocks, so their rails stay
                        // equal while the supply factor moves from block to block.
                        s->addChannelLoads (20.0 + b, 5.0, 0.1, 0.0);
                        s->update();
                    }
                }
            // By the end, the last requested model and termination have landed.
            EXPECT_EQ (perSample.getModel(), 0);
            EXPECT_EQ (perSample.getTermination(), 2);
        }
}

// The split run (the drive, rail, fade and supply load per sample in the owner's loop, the
// cores afterwards over the block) against processSample, bit for bit, with the rails moving
// every sample under the transformer's own load, a drive glide, a stray field, a bypass and
// its way back. Blocks in which the fade is not settled run per sample on both sides.
TEST (Transformer, SplitRunMatchesPerSampleBitForBit)
{
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    // Mostly 128-sample blocks, with short ones in between so the fades and glides start and end
    // at different places in a block.
    const int lengths[] = { 1, 128, 7, 128, 2, 100, 128, 33, 1, 128, 128, 64 };

    for (int position = 0; position < 2; ++position)
    {
        SCOPED_TRACE (::testing::Message() << "position " << position);
        PowerSupply supplyA, supplyB;
        Transformer perSample, split;
        for (auto* s : { &supplyA, &supplyB })
            s->prepare (rate);
        for (auto* t : { &perSample, &split })
        {
            t->setStagePosition (position);
            t->setCircuit (0);
            t->prepare (rate, 4);
            t->setSeed (0x5eed4321dcbaull, 1.0);
            t->setModel (3);
            t->setDrive (150.0);
            t->reset();
        }
        // Here each supply is loaded after every sample, so the rails move within a block and not
        // only between blocks.
        perSample.setPowerSupply (&supplyA);
        split.setPowerSupply (&supplyB);

        std::uint64_t stream = 99;
        int sample = 0, splitBlocks = 0, bypassedSplitBlocks = 0;
        for (int round = 0; round < 3; ++round)
            for (int b = 0; b < (int) std::size (lengths); ++b)
            {
                const int n = lengths[b];
                const int event = round * 100 + b;
                for (auto* t : { &perSample, &split })
                {
                    // Events 3 and 104 set the drive to 40% and 200%; event 6 bypasses the stage
                    // and event 200 brings it back.
                    if (event == 3 || event == 104)
                        t->setDrive (event == 3 ? 40.0 : 200.0);
                    if (event == 6)
                        t->setEnabled (false);
                    if (event == 200)
                        t->setEnabled (true);
                }

                std::vector<double> left ((size_t) n), right ((size_t) n), field ((size_t) n);
                for (int i = 0; i < n; ++i, ++sample)
                {
                    left[(size_t) i] = 0.9 * std::sin (0.011 * sample) + 0.05 * nextBipolar (stream);
                    right[(size_t) i] = 0.7 * std::sin (0.017 * sample + 2.0);
                    field[(size_t) i] = 1e-4 * std::sin (0.003 * sample);
                }
                std::vector<double> expectedLeft = left, expectedRight = right;

                // The same extra load follows every sample on both sides, so the rail values
                // depend on sample order. Any change in when the split path reads or loads the
                // rail shows up in the rail comparison below.
                const auto loadSupply = [] (PowerSupply& s, int i) {
                    s.addChannelLoads (3.0 + 0.01 * i, 1.0, 0.02, -0.01);
                    s.update();
                };
                for (int i = 0; i < n; ++i)
                {
                    // A stray field on each core, negated on the right, set before every sample.
                    perSample.getCore (0).externalField = field[(size_t) i];
                    perSample.getCore (1).externalField = -field[(size_t) i];
                    perSample.processSample (expectedLeft[(size_t) i], expectedRight[(size_t) i]);
                    loadSupply (supplyA, i);
                }

                // canRunSplit decides block by block. When it is false, this side also runs per
                // sample, so both sides stay in step either way.
                if (split.canRunSplit())
                {
                    ++splitBlocks;
                    // Counts split blocks that start fully bypassed, so the final check proves the
                    // bypass path ran through the split halves too.
                    if (split.getEnableGain() == 0.0)
                        ++bypassedSplitBlocks;
                    std::vector<double> fieldLeft ((size_t) n), fieldRight ((size_t) n), dryLeft ((size_t) n),
                        dryRight ((size_t) n), driveLeft ((size_t) n), driveRight ((size_t) n),
                        factorLeft ((size_t) n), factorRight ((size_t) n);
                    // The left and right buffers are both the input and the output, so runCoreHalf
                    // overwrites them in place once the control half has filled the other taps.
                    const Transformer::SplitTaps taps { left.data(), right.data(), fieldLeft.data(), fieldRight.data(),
                                                        dryLeft.data(), dryRight.data(), driveLeft.data(),
                                                        driveRight.data(), factorLeft.data(), factorRight.data() };
                    for (int i = 0; i < n; ++i)
                    {
                        fieldLeft[(size_t) i] = field[(size_t) i];
                        fieldRight[(size_t) i] = -field[(size_t) i];
                        // The control half runs per sample and the supply is loaded and updated
                        // straight after, in the same order as the reference loop.
                        split.runControlHalf (left[(size_t) i], right[(size_t) i], taps, i);
                        loadSupply (supplyB, i);
                    }
                    // The cores then run over the whole block using only what the control half
                    // left in the taps.
                    split.runCoreHalf (n, taps);
                }
                else
                {
                    for (int i = 0; i < n; ++i)
                    {
                        split.getCore (0).externalField = field[(size_t) i];
                        split.getCore (1).externalField = -field[(size_t) i];
                        split.processSample (left[(size_t) i], right[(size_t) i]);
                        loadSupply (supplyB, i);
                    }
                }

                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (bits (left[(size_t) i]), bits (expectedLeft[(size_t) i])) << "event " << event << " sample " << i;
                    ASSERT_EQ (bits (right[(size_t) i]), bits (expectedRight[(size_t) i])) << "event " << event << " sample " << i;
                }
                // Rails and ripple must match bit for bit, so the split path puts the same load
                // into the supply on the same samples.
                ASSERT_EQ (bits (supplyB.getRailLeft()), bits (supplyA.getRailLeft())) << "event " << event;
                ASSERT_EQ (bits (supplyB.getRailRight()), bits (supplyA.getRailRight())) << "event " << event;
                ASSERT_EQ (bits (supplyB.getRippleValue()), bits (supplyA.getRippleValue())) << "event " << event;
            }
        // A third of the blocks ran split, some of them bypassed.
        EXPECT_GE (splitBlocks, 10);
        EXPECT_GE (bypassedSplitBlocks, 2);
    }
}

// The chain runs the split halves of up to three transformers side by side, over chunks of
// different lengths: each must come out as if it had run alone, taps and state included.
TEST (Transformer, SplitHalvesSideBySideMatchOneAtATime)
{
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    struct Case
    {
        int subSteps;
        // A block gives each transformer its own length, and may hold fewer than three
        // transformers.
        std::vector<std::vector<int>> lengths; // per block, one length per transformer
    };
    const Case cases[] {
        { 2, { { 128, 128 }, { 128, 37 }, { 5, 128 }, { 1, 1 } } },
        { 4, { { 32, 32, 32 }, { 32, 17, 32 }, { 32, 32, 9 }, { 3, 32, 32 } } },
        { 2, { { 64 }, { 1 }, { 64, 64, 64 }, { 20, 64, 1 } } },
        { 3, { { 33, 33, 33 }, { 33, 2, 33 } } },
    };
    // Models 0, 4 and 3 at positions 0, 1 and 1; setCircuit below also gives them circuits 0, 1
    // and 2.
    const int models[] = { 0, 4, 3 };
    const int positions[] = { 0, 1, 1 };

    // With the four-lane kernels on, two of the transformers share one runner's lanes.
    const ombrix::test::WideLanesRestorer restore;
    // Each case runs once per lane form the helper offers, with setWideLanesAllowed choosing the
    // kernels before the transformers are built.
    for (const bool wide : ombrix::test::laneFormsToTest())
        for (const auto& c : cases)
        {
            setWideLanesAllowed (wide);
            SCOPED_TRACE (::testing::Message() << c.subSteps << " sub-steps" << (wide ? ", four lanes" : ", two lanes"));
            Transformer alone[3], together[3];
            for (int t = 0; t < 3; ++t)
                for (auto* x : { &alone[t], &together[t] })
                {
                    x->setStagePosition (positions[t]);
                    x->setCircuit (t);
                    x->prepare (rate, c.subSteps);
                    x->setSeed (0x5eed0000ull + (std::uint64_t) t, 1.0);
                    x->setModel (models[t]);
                    x->setDrive (120.0 + 30.0 * t);
                    x->reset();
                }

            int sample = 0;
            for (const auto& block : c.lengths)
            {
                const int count = (int) block.size();
                // split holds raw pointers into the vectors. When tapsAlone or tapsTogether grows
                // and moves a Taps, the moved std::vector keeps its buffer, so those pointers stay
                // valid.
                struct Taps
                {
                    std::vector<double> io[2], field[2], dry[2], drive[2], factor[2], magnetisation[2], level[2];
                    Transformer::SplitTaps split;

                    explicit Taps (int n)
                    {
                        for (auto* v : { io, field, dry, drive, factor, magnetisation, level })
                            for (int ch = 0; ch < 2; ++ch)
                                v[ch].assign ((size_t) n, 0.0);
                        split = { io[0].data(), io[1].data(), field[0].data(), field[1].data(), dry[0].data(), dry[1].data(),
                                  drive[0].data(), drive[1].data(), factor[0].data(), factor[1].data(), magnetisation[0].data(),
                                  magnetisation[1].data(), level[0].data(), level[1].data() };
                    }
                };
                std::vector<Taps> tapsAlone, tapsTogether;
                for (int t = 0; t < count; ++t)
                {
                    const int n = block[(size_t) t];
                    tapsAlone.emplace_back (n);
                    tapsTogether.emplace_back (n);
                    // Each transformer's control half runs per sample as its inputs are written,
                    // on the alone and the together copy alike.
                    for (int i = 0; i < n; ++i)
                    {
                        const double s = sample + i;
                        for (auto* taps : { &tapsAlone.back(), &tapsTogether.back() })
                        {
                            taps->io[0][(size_t) i] = (0.6 + 0.2 * t) * std::sin (0.013 * s + t);
                            taps->io[1][(size_t) i] = 0.5 * std::sin (0.021 * s) + 1e-3 * t;
                            taps->field[0][(size_t) i] = 1e-4 * std::sin (0.002 * s);
                            taps->field[1][(size_t) i] = -1e-4 * std::sin (0.003 * s);
                        }
                        alone[t].runControlHalf (tapsAlone.back().io[0][(size_t) i], tapsAlone.back().io[1][(size_t) i],
                                                 tapsAlone.back().split, i);
                        together[t].runControlHalf (tapsTogether.back().io[0][(size_t) i],
                                                    tapsTogether.back().io[1][(size_t) i], tapsTogether.back().split, i);
                    }
                }
                // The counter advances by the first transformer's length only, so in every block
                // all transformers start their inputs from the same sample counter.
                sample += block[0];

                Transformer* transformers[3];
                const Transformer::SplitTaps* splitTaps[3];
                int n[3];
                for (int t = 0; t < count; ++t)
                {
                    // Every transformer must be able to run split after its control halves, before
                    // any core half runs.
                    ASSERT_TRUE (alone[t].canRunSplit() && together[t].canRunSplit());
                    alone[t].runCoreHalf (block[(size_t) t], tapsAlone[(size_t) t].split);
                    transformers[t] = &together[t];
                    splitTaps[t] = &tapsTogether[(size_t) t].split;
                    n[t] = block[(size_t) t];
                }
                // Runs the core halves of count transformers at once, each over its own length
                // n[t], against the alone copies run one by one above.
                Transformer::runCoreHalves (transformers, splitTaps, n, count);

                for (int t = 0; t < count; ++t)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < n[t]; ++i)
                        {
                            const auto j = (size_t) i;
                            const auto& a = tapsAlone[(size_t) t];
                            const auto& b = tapsTogether[(size_t) t];
                            // Outputs, magnetisation and smoothed level must all match for every
                            // transformer, channel and sample.
                            ASSERT_EQ (bits (b.io[ch][j]), bits (a.io[ch][j])) << "transformer " << t << " sample " << i;
                            ASSERT_EQ (bits (b.magnetisation[ch][j]), bits (a.magnetisation[ch][j])) << "transformer " << t;
                            ASSERT_EQ (bits (b.level[ch][j]), bits (a.level[ch][j])) << "transformer " << t;
                        }
            }

            // What the cores kept shows in the next samples, run one at a time.
            for (int t = 0; t < 3; ++t)
                for (int i = 0; i < 16; ++i)
                {
                    // Sixteen more samples through processSample check that the state the cores
                    // kept, not just the taps, came out the same.
                    double l1 = 0.3, r1 = -0.2, l2 = 0.3, r2 = -0.2;
                    alone[t].processSample (l1, r1);
                    together[t].processSample (l2, r2);
                    ASSERT_EQ (bits (l2), bits (l1)) << "transformer " << t;
                    ASSERT_EQ (bits (r2), bits (r1)) << "transformer " << t;
                }
        }
}
