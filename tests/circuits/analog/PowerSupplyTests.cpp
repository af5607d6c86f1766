/*
 * Checks PowerSupply, a per-sample model of supply rails. The rails sag with load and partly
 * recover, carry rectifier ripple and a hum oscillator, and give a sag gain from the relative rail
 * deviation. Each sample, addDraw, addLoad or addChannelLoads build up load, update consumes and
 * clears it, and the getters then read the new state. setCircuit picks a preset, falling back to
 * one shared row for indices outside the table, as 4, 9 and -1 show. setSeed fixes the hum phase,
 * which reset loads into the phasor.
 */
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/RandomStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix::circuits;

namespace
{
/** Runs n updates with a constant draw per sample and returns the mean positive rail. */
double runLoaded (PowerSupply& supply, double draw, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // A zero draw makes no call, so the supply runs unloaded; the recovery check in the last
        // test uses this.
        if (draw != 0.0)
            supply.addDraw (draw);
        supply.update();
        sum += supply.getRailPositive();
    }
    return sum / n;
}
} // namespace

TEST (PowerSupply, ConstructedOnCircuitZeroAtNominalRails)
{
    PowerSupply supply;
    EXPECT_EQ (supply.getCircuit(), 0);
    EXPECT_EQ (supply.getRailPositive(), 18.5);
    EXPECT_EQ (supply.getRailNegative(), -18.5);
    EXPECT_EQ (supply.getRailLeft(), 18.0); // until the first update
    EXPECT_EQ (supply.getSagGain(), 1.0);
    // The default rate of 48 kHz is what the sample counts in the timing tests assume.
    EXPECT_EQ (supply.getSampleRate(), 48000.0);
}

TEST (PowerSupply, PresetTableAndFallback)
{
    // One row per circuit. Circuits 4 and -1 share the fallback values, and the rectifier rate and
    // ripple gain are the same in every row.
    const struct
    {
        int circuit;
        double vPlus, vMinus, sagPerLoad, attack, release, ripple, recovery, recoveryAmount;
        bool single;
        double threshold, signalRipple;
    } rows[] = {
        { 0, 18.5, -18.5, 0.092, 0.005, 0.0055, 0.0003, 0.001, 0.2, false, 0.75, 0.015 },
        { 1, 24.0, 0.0, 0.238, 0.008, 0.022, 0.006, 0.005, 0.2, true, 0.85, 0.3 },
        { 2, 17.5, -17.5, 0.363, 0.006, 0.0105, 0.002, 0.01, 0.4, false, 0.9, 0.1 },
        { 3, 16.0, -16.0, 0.08, 0.004, 0.0045, 0.00025, 0.001, 0.25, false, 0.75, 0.01 },
        { 4, 18.0, -18.0, 0.05, 0.005, 0.005, 0.0003, 0.0, 0.0, false, 0.75, 0.05 },
        { -1, 18.0, -18.0, 0.05, 0.005, 0.005, 0.0003, 0.0, 0.0, false, 0.75, 0.05 },
    };
    for (const auto& r : rows)
    {
        const auto& p = getSupplyPreset (r.circuit);
        EXPECT_EQ (p.railPositiveNominal, r.vPlus) << r.circuit;
        EXPECT_EQ (p.railNegativeNominal, r.vMinus) << r.circuit;
        EXPECT_EQ (p.sagPerLoad, r.sagPerLoad) << r.circuit;
        EXPECT_EQ (p.loadAttackSeconds, r.attack) << r.circuit;
        EXPECT_EQ (p.loadReleaseSeconds, r.release) << r.circuit;
        EXPECT_EQ (p.rippleAmount, r.ripple) << r.circuit;
        EXPECT_EQ (p.recoverySeconds, r.recovery) << r.circuit;
        EXPECT_EQ (p.recoveryAmount, r.recoveryAmount) << r.circuit;
        EXPECT_EQ (p.singleRail, r.single) << r.circuit;
        EXPECT_EQ (p.conductionThreshold, r.threshold) << r.circuit;
        EXPECT_EQ (p.signalRippleAmount, r.signalRipple) << r.circuit;
        EXPECT_EQ (p.rectifierRate, 100.0);
        EXPECT_EQ (p.rippleGain, 10.0);
    }
    // Sag gains per rail: circuit 2 uses 0.03 on both rails, the single-rail circuit 1 has none on
    // its negative rail, and the fallback has none at all.
    EXPECT_EQ (getSupplyPreset (2).sagGainPositive, 0.03);
    EXPECT_EQ (getSupplyPreset (2).sagGainNegative, 0.03);
    EXPECT_EQ (getSupplyPreset (1).sagGainNegative, 0.0);
    EXPECT_EQ (getSupplyPreset (0).sagGainPositive, getSupplyPreset (0).sagGainNegative);
    EXPECT_EQ (getSupplyPreset (0).sagGainPositive, getSupplyPreset (3).sagGainPositive);
    EXPECT_GT (getSupplyPreset (0).sagGainPositive, 0.0);
    EXPECT_GT (getSupplyPreset (1).sagGainPositive, 0.0);
    EXPECT_EQ (getSupplyPreset (4).sagGainPositive, 0.0);
    EXPECT_EQ (getSupplyPreset (4).sagGainNegative, 0.0);
}

TEST (PowerSupply, SagGainIsTheRelativeRailDeviationTimesItsGain)
{
    // The relative deviation is divided out per sample, exactly as written: a gain per volt
    // worked out in advance rounds differently in the last place.
    for (int circuit : { 0, 1, 2, 3 })
    {
        PowerSupply supply;
        supply.setCircuit (circuit);
        supply.reset();
        const auto& p = supply.getPreset();
        // A fixed starting state for nextUniform makes the random loads, scaled by 40, repeat on
        // every run.
        std::uint64_t source = 77;
        for (int i = 0; i < 20000; ++i)
        {
            supply.addLoad (40.0 * nextUniform (source), 0.0);
            supply.update();
            const double relPositive = (supply.getRailPositive() - p.railPositiveNominal) / p.railPositiveNominal;
            // A single rail adds no negative term.
            const double relNegative = p.singleRail ? 0.0 : (supply.getRailNegative() - p.railNegativeNominal) / p.railNegativeNominal;
            ASSERT_EQ (supply.getSagGain(), 1.0 + relPositive * p.sagGainPositive + relNegative * p.sagGainNegative)
                << circuit << " at " << i;
        }
    }
}

TEST (PowerSupply, SagGainNeverTurnsNegative)
{
    // Rails collapsed far below 0 V (a load no circuit draws) must not invert and amplify
    // the output.
    PowerSupply supply;
    supply.setCircuit (2);
    supply.reset();
    for (int i = 0; i < 48000; ++i)
    {
        // A draw of 1e5 per sample drives the rails far below zero, so the gain must clamp at 0.
        supply.addDraw (1.0e5);
        supply.update();
        ASSERT_GE (supply.getSagGain(), 0.0) << i;
    }
    EXPECT_EQ (supply.getSagGain(), 0.0);
}

TEST (PowerSupply, UnloadedRailsMoveOnlyByTheSymmetricRipple)
{
    // Only the dual-rail circuits are tested here; circuit 1 has no negative rail to mirror the
    // positive one.
    for (int circuit : { 0, 2, 3 })
    {
        PowerSupply supply;
        supply.setCircuit (circuit);
        // 96000 updates make one second at 96 kHz.
        supply.prepare (96000.0);
        supply.reset();
        EXPECT_EQ (supply.getSagGain(), 1.0);

        const double nominal = supply.getRailPositiveNominal();
        double worstAsymmetry = 0.0, worstDeviation = 0.0;
        for (int i = 0; i < 96000; ++i)
        {
            supply.update();
            // Positive plus negative rail stays zero while the ripple moves both rails equally and
            // oppositely.
            worstAsymmetry = std::max (worstAsymmetry, std::abs (supply.getRailPositive() + supply.getRailNegative()));
            worstDeviation = std::max (worstDeviation, std::abs (supply.getRailPositive() - nominal));
            ASSERT_EQ (supply.getRailLeft(), supply.getRailPositive());
            ASSERT_EQ (supply.getRailRight(), supply.getRailPositive());
        }
        EXPECT_LT (worstAsymmetry, 1e-12) << circuit;
        EXPECT_GT (worstDeviation, 0.0) << circuit;            // the rectifier ripple is there
        EXPECT_LT (worstDeviation, 0.01 * nominal) << circuit; // and small
        EXPECT_EQ (supply.getRippleValue(), 0.0);              // no signal current, no signal ripple
    }
}

TEST (PowerSupply, SingleRailNeverHasANegativeRail)
{
    PowerSupply supply;
    supply.setCircuit (1);
    supply.reset();
    EXPECT_EQ (supply.getRailNegative(), 0.0);
    for (int i = 0; i < 48000; ++i)
    {
        // A constant load with a signal current, on the single-rail circuit.
        supply.addLoad (2.0, 0.3);
        supply.update();
        ASSERT_EQ (supply.getRailNegative(), 0.0);
    }
    // The sag gain sees the positive rail alone.
    const double rel = (supply.getRailPositive() - 24.0) / 24.0;
    EXPECT_DOUBLE_EQ (supply.getSagGain(), 1.0 + rel * getSupplyPreset (1).sagGainPositive);
    EXPECT_LT (supply.getSagGain(), 1.0);
}

TEST (PowerSupply, LoadFollowerSettlesWithAttackTimeConstant)
{
    PowerSupply supply; // circuit 0: 5 ms attack, 240 samples at 48 kHz
    supply.reset();
    for (int i = 0; i < 240; ++i)
    {
        supply.addDraw (2.0);
        supply.update();
    }
    // 240 samples are one time constant, so the follower reaches 1 - e^-1 of the draw.
    EXPECT_NEAR (supply.getLoadLevel(), 2.0 * (1.0 - std::exp (-1.0)), 1e-12);
}

TEST (PowerSupply, SteadyStateSagWithSlowRecovery)
{
    const struct
    {
        int circuit;
        double draw;
    } cases[] = { { 0, 1.0 }, { 1, 0.5 }, { 2, 2.0 }, { 3, 3.0 } };
    for (const auto& c : cases)
    {
        PowerSupply supply;
        supply.setCircuit (c.circuit);
        supply.reset();
        // One second of load lets the follower and the sag settle before measuring.
        runLoaded (supply, c.draw, 48000); // settle
        const auto& p = supply.getPreset();
        EXPECT_NEAR (supply.getLoadLevel(), c.draw, 1e-9);

        // Averaged over whole mains cycles the ripple cancels.
        const double mean = runLoaded (supply, c.draw, 48000);
        // The expected mean is nominal minus draw × sagPerLoad, less the recovered share. Circuit
        // 0 with a draw of 1 gives 18.5 - 0.092 × 0.8 = 18.4264.
        EXPECT_NEAR (mean, p.railPositiveNominal - c.draw * p.sagPerLoad * (1.0 - p.recoveryAmount), 2e-4) << c.circuit;
    }
}

TEST (PowerSupply, EqualChannelLoadsGiveEqualRailsUnequalTilt)
{
    PowerSupply supply;
    supply.reset();
    for (int i = 0; i < 4800; ++i)
    {
        // Equal left and right loads: the last two arguments, ±0.1, must not split the rails.
        supply.addChannelLoads (0.7, 0.7, 0.1, -0.1);
        supply.update();
        ASSERT_EQ (supply.getRailLeft(), supply.getRailPositive());
        ASSERT_EQ (supply.getRailRight(), supply.getRailPositive());
    }
    for (int i = 0; i < 48000; ++i)
    {
        // Unequal loads of 1.5 and 0.5 tilt the channel rails apart.
        supply.addChannelLoads (1.5, 0.5, 0.0, 0.0);
        supply.update();
    }
    // The heavier-loaded left channel sees the lower rail: imbalance (1.5 - 0.5) * 0.092 * 0.1.
    EXPECT_NEAR (supply.getRailRight() - supply.getRailLeft(), 2.0 * 0.0092, 1e-9);
    // The tilt is split evenly around the positive rail.
    EXPECT_NEAR (supply.getRailLeft() + supply.getRailRight(), 2.0 * supply.getRailPositive(), 1e-12);
}

TEST (PowerSupply, SignalRippleFollowsTheCurrentOfTheSample)
{
    PowerSupply supply;
    supply.setCircuit (2);
    supply.addLoad (0.0, 0.5);
    supply.addLoad (0.1, 0.25);
    supply.update();
    // The second arguments add to 0.5 + 0.25 = 0.75, and circuit 2 scales that by 0.1.
    EXPECT_DOUBLE_EQ (supply.getRippleValue(), 0.75 * 0.1);
    supply.update(); // the accumulators were cleared
    EXPECT_EQ (supply.getRippleValue(), 0.0);
}

TEST (PowerSupply, HumOscillatorFrequencyAndSeamlessMainsSwitch)
{
    // Counts sign changes of the hum sine over n updates; a tone of f Hz crosses zero 2f times a
    // second.
    auto countZeroCrossings = [] (PowerSupply& s, int n) {
        int crossings = 0;
        double previous = s.getHumX();
        for (int i = 0; i < n; ++i)
        {
            s.update();
            if ((previous < 0.0) != (s.getHumX() < 0.0))
                ++crossings;
            previous = s.getHumX();
        }
        return crossings;
    };

    PowerSupply supply;
    supply.prepare (44100.0);
    supply.setSeed (0x0123456789abcdefULL);
    supply.reset();
    EXPECT_NEAR (countZeroCrossings (supply, 44100), 100, 1); // 50 Hz

    const double x = supply.getHumX(), y = supply.getHumY(), phase = supply.getHumPhase();
    // Switching the mains frequency keeps the phasor and the phase as they are.
    supply.setMains60Hz (true);
    EXPECT_EQ (supply.getHumX(), x); // no phase jump
    EXPECT_EQ (supply.getHumY(), y);
    EXPECT_EQ (supply.getHumPhase(), phase);
    EXPECT_NEAR (countZeroCrossings (supply, 44100), 120, 1); // 60 Hz

    // Two switches to 60 Hz and one back must leave the oscillator exactly like an unswitched one
    // after 1000 updates.
    PowerSupply other;
    other.prepare (44100.0);
    other.setMains60Hz (true);
    other.setMains60Hz (true);
    other.setMains60Hz (false);
    PowerSupply fresh;
    fresh.prepare (44100.0);
    for (int i = 0; i < 1000; ++i)
    {
        other.update();
        fresh.update();
    }
    EXPECT_EQ (other.getHumX(), fresh.getHumX());
}

TEST (PowerSupply, SeededHumPhaseTakenAtReset)
{
    PowerSupply supply;
    // setSeed sets the phase at once, but the phasor keeps its initial 0 and 1 until reset.
    supply.setSeed (0);
    EXPECT_DOUBLE_EQ (supply.getHumPhase(), 5.550005491840885);
    EXPECT_EQ (supply.getHumX(), 0.0); // the phasor waits for reset
    EXPECT_EQ (supply.getHumY(), 1.0);

    supply.setSeed (0x0123456789abcdefULL);
    EXPECT_DOUBLE_EQ (supply.getHumPhase(), 3.490717167039939);
    // reset loads the phasor as the sine and cosine of the seeded phase.
    supply.reset();
    EXPECT_DOUBLE_EQ (supply.getHumX(), std::sin (3.490717167039939));
    EXPECT_DOUBLE_EQ (supply.getHumY(), std::cos (3.490717167039939));

    supply.setSeed (0x9e3779b97f4a7c15ULL); // mixes to 0
    EXPECT_EQ (supply.getHumPhase(), 0.0);
}

TEST (PowerSupply, PhasorAmplitudeHeldOverTenMinutes)
{
    PowerSupply supply;
    supply.prepare (192000.0);
    supply.setSeed (42);
    supply.reset();
    double worst = 0.0;
    // 115.2 million updates make ten minutes at 192 kHz; the magnitude is sampled every 1024th
    // update.
    for (int i = 0; i < 192000 * 600; ++i)
    {
        supply.update();
        if ((i & 1023) == 0)
            worst = std::max (worst, std::abs (std::hypot (supply.getHumX(), supply.getHumY()) - 1.0));
    }
    EXPECT_LT (worst, 1e-9);
}

TEST (PowerSupply, SameCircuitKeepsSaggedRailsNewCircuitRestoresNominal)
{
    PowerSupply supply;
    supply.reset();
    // 0.1 s at a draw of 3 pulls the positive rail below 18.3 V.
    runLoaded (supply, 3.0, 4800);
    const double sagged = supply.getRailPositive();
    EXPECT_LT (sagged, 18.3);

    // Reselecting the current circuit keeps the sagged state.
    supply.setCircuit (0);
    EXPECT_EQ (supply.getRailPositive(), sagged);

    // A different circuit restarts at its own nominal rails.
    supply.setCircuit (2);
    EXPECT_EQ (supply.getRailPositive(), 17.5);
    EXPECT_EQ (supply.getRailNegative(), -17.5);

    // Index 9 uses the fallback 18 V preset, yet getCircuit still reports 9.
    supply.setCircuit (9);
    EXPECT_EQ (supply.getRailPositive(), 18.0);
    supply.setCircuit (9);
    EXPECT_EQ (supply.getCircuit(), 9);
}

TEST (PowerSupply, RailsStayFiniteUnderAnyLoadAtAnyRate)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    // Rates of 0, 1 kHz and 88.2 kHz, with loads up to infinity and NaN, must keep every output
    // finite.
    for (double rate : { 0.0, 1000.0, 88200.0 })
        for (double draw : { 3.0, 300.0, 1.0e5, 1.0e300, inf, nan })
        {
            PowerSupply supply;
            supply.setCircuit (2);
            supply.prepare (rate);
            supply.reset();
            for (int i = 0; i < 20000; ++i)
            {
                supply.addLoad (draw, draw);
                supply.update();
                ASSERT_TRUE (std::isfinite (supply.getRailPositive())) << rate << " " << draw << " at " << i;
                ASSERT_TRUE (std::isfinite (supply.getRailNegative()));
                ASSERT_TRUE (std::isfinite (supply.getRippleValue()));
                ASSERT_TRUE (std::isfinite (supply.getSagGain()));
                ASSERT_TRUE (std::isfinite (supply.getReservoirCharge()));
            }

            // Once the load is gone the supply recovers.
            runLoaded (supply, 0.0, 20000);
            // After 20000 unloaded samples the rail is back within 0.05 V of circuit 2's 17.5 V.
            EXPECT_NEAR (supply.getRailPositive(), 17.5, 0.05) << rate << " " << draw;
        }
}
