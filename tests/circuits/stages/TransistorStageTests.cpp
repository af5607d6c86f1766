/*
 * Unit tests for TransistorStage: the type-zero constants and quiescent collector, the residue
 * after reset, the saturation and cut-off limits, small-signal gain, setter clamping, seeded
 * tolerance draws, and recovery from hostile input. The remaining tests hold the multi-lane entry
 * points (processPair, processTwoPairs, processEightPairs and the four-lane kernel) to the bits of
 * the narrower path. They do this by building twin stages that get the same prepare rate, seed,
 * index and temperature offset. Any difference in output or stored state can then only come from
 * the processing path.
 */
#include "circuits/core/FastMath.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/TransistorStage.h"

#include "circuits/stages/EightPairKernelCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

using namespace ombrix::circuits;

namespace
{
// Exact comparison of every parameter field, used where two parameter sets must come from
// identical draws or the same table entry; a field holding NaN would make the sets compare
// unequal.
bool sameParams (const TransistorParams& a, const TransistorParams& b)
{
    return a.saturationCurrent == b.saturationCurrent && a.thermalVoltage == b.thermalVoltage
           && a.beta == b.beta && a.biasCurrentMa == b.biasCurrentMa && a.supplyVolts == b.supplyVolts
           && a.collectorOhms == b.collectorOhms && a.emitterOhms == b.emitterOhms && a.vbeBias == b.vbeBias
           && a.inputScale == b.inputScale && a.outputScale == b.outputScale
           && a.minCollectorVolts == b.minCollectorVolts;
}
} // namespace

TEST (TransistorStage, TypeZeroConstantsAndOperatingPoint)
{
    // EXPECT_EQ rather than a tolerance, so the table must store these literals exactly.
    const auto p = getTransistorParams (0);
    EXPECT_EQ (p.saturationCurrent, 1e-14);
    EXPECT_EQ (p.thermalVoltage, 0.02585);
    EXPECT_EQ (p.beta, 500.0);
    EXPECT_EQ (p.biasCurrentMa, 2.0);
    EXPECT_EQ (p.supplyVolts, 24.0);
    EXPECT_EQ (p.collectorOhms, 4700.0);
    EXPECT_EQ (p.emitterOhms, 1000.0);
    EXPECT_EQ (p.vbeBias, 0.673);
    EXPECT_EQ (p.inputScale, 0.25);
    EXPECT_EQ (p.outputScale, 0.000125);
    EXPECT_EQ (p.minCollectorVolts, 0.2);
    // Type 7 must give exactly the same parameters as type 0.
    EXPECT_TRUE (sameParams (getTransistorParams (7), p));

    TransistorStage stage;
    // 24 V minus 2 mA through 4.7k is 14.6 V, the quiescent collector that the saturation and
    // cut-off swings below are measured from.
    EXPECT_DOUBLE_EQ (stage.getQuiescentCollector(), 24.0 - 2.0 * 0.001 * 4700.0);
}

TEST (TransistorStage, SilenceAfterResetGivesOnlyTheSolvedBiasResidue)
{
    // The quiescent collector is set from the nominal bias current, the solved current
    // differs from it by a few microamps: the first samples carry that residue, which the
    // coupling high-pass then removes.
    TransistorStage stage;
    stage.reset();
    // A default-constructed stage, reset and fed silence, may move at first only by the bias
    // residue, bounded here at 0.005.
    const double first = stage.process (0.0);
    EXPECT_LT (std::abs (first), 0.005);

    double y = first;
    // Half a second at 96 kHz, or a full second at 48 kHz, of silence lets the coupling high-pass
    // drain that residue below 1e-8.
    for (int i = 0; i < 48000; ++i)
        y = stage.process (0.0);
    EXPECT_LT (std::abs (y), 1e-8);
}

TEST (TransistorStage, LargeInputsSaturateAndCutOff)
{
    TransistorStage stage;
    // The collector can fall to 0.2 V or rise to the 24 V supply: (14.6 - 0.2) / 0.5875 is about
    // 24.5 and (14.6 - 24) / 0.5875 is -16, both in output units.
    const double saturatedSwing = (14.6 - 0.2) / (4700.0 * 0.000125);
    const double cutOffSwing = (14.6 - 24.0) / (4700.0 * 0.000125);

    // Each input is run from reset, so the high-pass starts from rest and the limits show unmixed
    // with history.
    for (double x : { 100.0, 1e3, 1e6 })
    {
        stage.reset();
        // Far beyond the swing, the output sits exactly at +2 and -2, while getLastSwing still
        // reports the clamped collector swing.
        EXPECT_EQ (stage.process (x), 2.0) << x;
        EXPECT_NEAR (stage.getLastSwing(), saturatedSwing, 1e-9) << x;

        stage.reset();
        EXPECT_EQ (stage.process (-x), -2.0) << x;
        EXPECT_NEAR (stage.getLastSwing(), cutOffSwing, 1e-6) << x;
    }
}

TEST (TransistorStage, SmallSignalGainIsSetByTheResistorRatio)
{
    // With 1k of emitter degeneration the stage gain is close to Rc / Re in collector volts,
    // i.e. inputScale * Rc / Re / (Rc * outputScale) = 2 at the output.
    TransistorStage stage;
    stage.reset();
    // The stage is settled for 48000 samples first, so that the step is measured from the solved
    // rest point rather than from the reset residue.
    for (int i = 0; i < 48000; ++i)
        stage.process (0.0);
    const double rest = stage.getLastSwing();
    stage.process (0.01);
    // The ideal ratio gives 0.25 * 4700 / 1000 / (4700 * 0.000125) = 2, so the measured gain must
    // fall just short of it.
    const double gain = (stage.getLastSwing() - rest) / 0.01;
    EXPECT_GT (gain, 1.8);
    EXPECT_LT (gain, 2.0);
}

TEST (TransistorStage, SettersClamp)
{
    TransistorStage stage;
    // Drive is held to the range 0 to 2, and a NaN drive lands on 0 rather than passing through.
    stage.setDrive (5.0);
    EXPECT_EQ (stage.getDrive(), 2.0);
    stage.setDrive (-1.0);
    EXPECT_EQ (stage.getDrive(), 0.0);
    stage.setDrive (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (stage.getDrive(), 0.0);

    // Temperature offset is limited to +-0.04 V, and the factor is fastExp(-offset / Vt). For 0.1,
    // that is fastExp(-0.04 / 0.02585), about 0.21, and it compares exactly only if the stage uses
    // the same fast exponential.
    stage.setTemperatureOffset (0.1);
    EXPECT_EQ (stage.getTemperatureFactor(), fastExp (-0.04 / 0.02585));
    stage.setTemperatureOffset (-0.1);
    EXPECT_EQ (stage.getTemperatureFactor(), fastExp (0.04 / 0.02585));
    stage.setTemperatureOffset (0.0);
    // Zero offset must give exactly 1, so nominal parts are unchanged.
    EXPECT_EQ (stage.getTemperatureFactor(), 1.0);
}

TEST (TransistorStage, TolerancesFollowTheSeededStream)
{
    const std::uint64_t seed = 0x0123456789abcdefULL;
    TransistorStage stage;
    stage.randomise (seed, 54046, 0, 1.0);

    // The expected values replay the stream in the order beta, vbe, saturation current, with
    // spread 1. Drawing in any other order, or with other scales (0.005, 0.04 times the shifted
    // uniform, 0.003), breaks the exact match.
    auto state = saltIndexKey (seed, 54046, 0, kTransistorStageFallback);
    const auto nominal = getTransistorParams (0);
    const double beta = nominal.beta * (1.0 + nextBipolar (state) * 1.0 * 0.005);
    const double vbe = nominal.vbeBias + (nextUniform (state) * 0.002 - 0.001) * 1.0 * 0.04;
    const double is = nominal.saturationCurrent * (1.0 + nextBipolar (state) * 1.0 * 0.003);
    EXPECT_EQ (stage.getParams().beta, beta);
    EXPECT_EQ (stage.getParams().vbeBias, vbe);
    EXPECT_EQ (stage.getParams().saturationCurrent, is);

    // The same seed and index reproduce the parameters; index 1 draws different ones; spread 0
    // leaves the nominal values untouched.
    TransistorStage twin, other, nominalStage;
    twin.randomise (seed, 54046, 0, 1.0);
    other.randomise (seed, 54046, 1, 1.0);
    nominalStage.randomise (seed, 54046, 0, 0.0);
    EXPECT_TRUE (sameParams (twin.getParams(), stage.getParams()));
    EXPECT_FALSE (sameParams (other.getParams(), stage.getParams()));
    EXPECT_TRUE (sameParams (nominalStage.getParams(), nominal));

    // An absurd spread cannot push the gain or the saturation current through zero.
    TransistorStage wild;
    // Nineteen seeds at a spread of 1e6, far past any physical tolerance, must still leave beta at
    // 10 or more, saturation current at 1e-20 or more, and a finite output.
    for (std::uint64_t s = 1; s < 20; ++s)
    {
        wild.randomise (s, 54046, 0, 1e6);
        EXPECT_GE (wild.getParams().beta, 10.0);
        EXPECT_GE (wild.getParams().saturationCurrent, 1e-20);
        EXPECT_TRUE (std::isfinite (wild.process (0.3)));
    }
}

TEST (TransistorStage, StaysBoundedAndReturnsToSilence)
{
    TransistorStage stage;
    stage.setDrive (2.0);
    // Six inputs cycle at the highest drive: huge values of both signs, NaN, ordinary levels and a
    // near-denormal. Every output must stay finite and within the +-2 limit.
    const double inputs[] = { 1e6, -1e6, std::numeric_limits<double>::quiet_NaN(), 0.5, -0.7, 1e-300 };
    for (int round = 0; round < 1000; ++round)
    {
        const double y = stage.process (inputs[round % 6]);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LE (std::abs (y), 2.0);
    }

    double y = 0.0;
    // After that abuse, 96000 samples of silence must bring the output below 1e-6, so a NaN input
    // must not have lodged in the stage's state.
    for (int i = 0; i < 96000; ++i)
        y = stage.process (0.0);
    EXPECT_LT (std::abs (y), 1e-6);
}

TEST (TransistorStage, PairedProcessingMatchesSingleStagesBitForBit)
{
    // Each paired stage has a single twin with the same seed and index; the B pair also gets a
    // 0.01 V offset so the two lanes differ in parameters.
    TransistorStage pairA, pairB, singleA, singleB;
    for (auto* stage : { &pairA, &pairB, &singleA, &singleB })
    {
        stage->prepare (96000.0);
        stage->setDrive (1.6);
    }
    pairA.randomise (11, 54046, 0, 1.0);
    singleA.randomise (11, 54046, 0, 1.0);
    pairB.randomise (11, 54046, 1, 1.0);
    singleB.randomise (11, 54046, 1, 1.0);
    pairB.setTemperatureOffset (0.01);
    singleB.setTemperatureOffset (0.01);

    // Both channels converge at different speeds, including inputs that hit the update limit.
    for (int i = 0; i < 20000; ++i)
    {
        // A 400 spike every 97 samples drives channel A into the update limit, while channel B
        // rests at zero every third sample, so the lanes settle after different numbers of
        // updates.
        const double xa = 3.0 * std::sin (i * 0.01) + (i % 97 == 0 ? 400.0 : 0.0);
        const double xb = i % 3 == 0 ? 0.0 : -2.0 * std::sin (i * 0.023);
        double ya, yb;
        TransistorStage::processPair (pairA, pairB, xa, xb, ya, yb);
        ASSERT_EQ (ya, singleA.process (xa)) << i;
        ASSERT_EQ (yb, singleB.process (xb)) << i;
    }

    // Every special input against every other, each stage at its own drive (out of range
    // ones clamped), state cleared every time: signed zeros, the tiniest values, the cut-off
    // and saturated ends, overflowing and non-finite inputs. The pair runs the lane kernel,
    // whose selects and masked updates have to give the branches' results lane by lane.
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    // Seventeen specials against seventeen under four drive pairs gives 1156 cases, each from
    // reset. The drive pairs include values above 2, below 0 and NaN, which the setters clamp.
    const double specials[] = { 0.0, -0.0, 4.9e-324, -1e-300, 1e-9, 0.003, -0.05, 0.4, -1.0, 2.5, -7.0, 400.0,
                                1e300, -1e300, INFINITY, -INFINITY, NAN };
    const double drives[][2] = { { 1.0, 1.0 }, { 0.0, 2.0 }, { 2.5, -0.5 }, { NAN, 0.7 } };
    for (const double xa : specials)
    {
        for (const double xb : specials)
        {
            for (const auto& drive : drives)
            {
                for (auto* stage : { &pairA, &pairB, &singleA, &singleB })
                    stage->reset();
                pairA.setDrive (drive[0]);
                singleA.setDrive (drive[0]);
                pairB.setDrive (drive[1]);
                singleB.setDrive (drive[1]);
                double ya, yb;
                TransistorStage::processPair (pairA, pairB, xa, xb, ya, yb);
                // Bit patterns are compared, so NaN outputs and the sign of zero must also match
                // the single stage.
                ASSERT_EQ (bits (ya), bits (singleA.process (xa))) << xa << " " << xb << " " << drive[0];
                ASSERT_EQ (bits (yb), bits (singleB.process (xb))) << xa << " " << xb << " " << drive[1];
                ASSERT_EQ (bits (pairA.getLastSwing()), bits (singleA.getLastSwing()));
                ASSERT_EQ (bits (pairB.getLastSwing()), bits (singleB.getLastSwing()));
            }
        }
    }
}

TEST (TransistorStage, TwoPairsMatchTwoPairedCallsBitForBit)
{
    TransistorStage twoA, twoB, pairA, pairB;
    for (auto* stage : { &twoA, &twoB, &pairA, &pairB })
        stage->prepare (192000.0);
    twoA.randomise (5, 54046, 0, 1.0);
    pairA.randomise (5, 54046, 0, 1.0);
    twoB.randomise (5, 54046, 3, 1.0);
    pairB.randomise (5, 54046, 3, 1.0);
    twoB.setTemperatureOffset (-0.02);
    pairB.setTemperatureOffset (-0.02);

    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    // processTwoPairs feeds x[0], x[1] to A and B with drive0, then x[2], x[3] with drive1. The
    // expected result is two processPair calls with those drives set in that order, so afterwards
    // each stage must hold drive1 and the second sample's swing.
    const auto runBoth = [&] (const double (&x)[4], double drive0, double drive1) {
        double y[4];
        TransistorStage::processTwoPairs (twoA, twoB, x, drive0, drive1, y);

        double expected[4];
        pairA.setDrive (drive0);
        pairB.setDrive (drive0);
        TransistorStage::processPair (pairA, pairB, x[0], x[1], expected[0], expected[1]);
        pairA.setDrive (drive1);
        pairB.setDrive (drive1);
        TransistorStage::processPair (pairA, pairB, x[2], x[3], expected[2], expected[3]);

        for (int k = 0; k < 4; ++k)
            if (bits (y[k]) != bits (expected[k]))
                return false;
        return bits (twoA.getDrive()) == bits (pairA.getDrive()) && bits (twoB.getDrive()) == bits (pairB.getDrive())
               && bits (twoA.getLastSwing()) == bits (pairA.getLastSwing())
               && bits (twoB.getLastSwing()) == bits (pairB.getLastSwing());
    };

    // Every lane on every special input against every other: signed zeros, the tiniest
    // values, the cut-off and saturated ends, overflowing and non-finite inputs. Lanes stop
    // at different updates, and some run into the update limit.
    const double specials[] = { 0.0, -0.0, 4.9e-324, -1e-300, 1e-9, 0.003, -0.05, 0.4, -1.0, 2.5, -7.0, 400.0,
                                1e300, -1e300, INFINITY, -INFINITY, NAN };
    constexpr int count = static_cast<int> (std::size (specials));
    // i runs over all 289 ordered pairs of specials for the first two lanes, while j takes every
    // seventh pair (42 of them) for the last two. drive0 steps from 1.0 to 2.0 with i % 11, and
    // drive1 takes 0, 0.5 up to 2.0 with j % 5.
    for (int i = 0; i < count * count; ++i)
    {
        for (int j = 0; j < count * count; j += 7)
        {
            for (auto* stage : { &twoA, &twoB, &pairA, &pairB })
                stage->reset();
            const double x[4] = { specials[i % count], specials[i / count], specials[j % count], specials[j / count] };
            ASSERT_TRUE (runBoth (x, 1.0 + 0.1 * (i % 11), (j % 5) * 0.5)) << i << " " << j;
        }
    }

    // A long programme with drives gliding and out of range, state carried over.
    for (auto* stage : { &twoA, &twoB, &pairA, &pairB })
        stage->reset();
    // No reset inside this loop, so state carries from sample to sample. The two drives cycle at
    // different rates through values out of range and NaN.
    const double drives[] = { 0.0, 0.7, 1.3, 2.0, 2.5, -0.5, NAN };
    for (int i = 0; i < 30000; ++i)
    {
        const double x[4] = { 3.0 * std::sin (i * 0.01) + (i % 97 == 0 ? 400.0 : 0.0), -2.0 * std::sin (i * 0.023),
                              0.2 * std::sin (i * 0.37), i % 5 == 0 ? 0.0 : 1.5 * std::cos (i * 0.011) };
        ASSERT_TRUE (runBoth (x, drives[i % 7], drives[(i / 7) % 7])) << i;
    }
}

TEST (TransistorStage, EightPairsMatchEightPairedCallsBitForBit)
{
    TransistorStage eightA, eightB, pairA, pairB;
    for (auto* stage : { &eightA, &eightB, &pairA, &pairB })
        stage->prepare (44100.0);
    eightA.randomise (9, 54046, 2, 1.0);
    pairA.randomise (9, 54046, 2, 1.0);
    eightB.randomise (9, 54046, 6, 1.0);
    pairB.randomise (9, 54046, 6, 1.0);
    eightA.setTemperatureOffset (0.03);
    pairA.setTemperatureOffset (0.03);

    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    const double specials[] = { 0.0, -0.0, 4.9e-324, 1e-9, -0.05, 0.4, -1.0, 2.5, 400.0, -1e300, INFINITY, NAN };
    constexpr int count = static_cast<int> (std::size (specials));
    const double drives[] = { 0.0, 0.7, 1.3, 2.0, 2.5, -0.5, NAN };

    // The first rounds put every special input in every lane (state cleared each time), the
    // rest carry state over a programme.
    for (int round = 0; round < 40000; ++round)
    {
        // Sixteen lanes are eight consecutive samples for two stages: x[2s] goes to A and x[2s+1]
        // to B, both at drive d[s].
        double x[16], d[8];
        // For 4000 rounds each lane takes a special chosen by (round * (k + 1) + 5k^2) mod 12,
        // from reset; later rounds keep state.
        if (round < 4000)
        {
            for (auto* stage : { &eightA, &eightB, &pairA, &pairB })
                stage->reset();
            for (int k = 0; k < 16; ++k)
                x[k] = specials[(round * (k + 1) + k * k * 5) % count];
        }
        else
        {
            // A and B get sines of different amplitude and rate, indexed by 8 * round + k / 2 so
            // time runs on without gaps. Every 61st round, lane 11 (B's sixth sample) gets a 300
            // spike.
            for (int k = 0; k < 16; ++k)
                x[k] = (k % 2 == 0 ? 3.0 : -1.7) * std::sin ((8 * round + k / 2) * (0.004 + 0.003 * (k % 2)))
                       + (round % 61 == 0 && k == 11 ? 300.0 : 0.0);
        }
        // Each sample's drive is picked with a stride that changes every 7 rounds, so drives vary
        // within a call as well as between calls.
        for (int s = 0; s < 8; ++s)
            d[s] = drives[(round + s * (round / 7)) % 7];

        double y[16];
        TransistorStage::processEightPairs (eightA, eightB, x, d, y);
        for (int s = 0; s < 8; ++s)
        {
            double ya, yb;
            pairA.setDrive (d[s]);
            pairB.setDrive (d[s]);
            TransistorStage::processPair (pairA, pairB, x[2 * s], x[2 * s + 1], ya, yb);
            ASSERT_EQ (bits (y[2 * s]), bits (ya)) << round << " " << s;
            ASSERT_EQ (bits (y[2 * s + 1]), bits (yb)) << round << " " << s;
        }
        ASSERT_EQ (bits (eightA.getDrive()), bits (pairA.getDrive()));
        ASSERT_EQ (bits (eightB.getLastSwing()), bits (pairB.getLastSwing()));
    }
}

TEST (TransistorStage, FourLaneEightPairsMatchTheTwoLaneKernelBitForBit)
{
    // The four-lane path exists only where the processor has wide registers; elsewhere there is
    // nothing to compare.
    if (! processorHasWideLanes())
        GTEST_SKIP() << "this processor has no four-lane registers";

    const double specials[] = { 0.0, -0.0, 4.9e-324, -1e-300, 1e-9, 0.003, -0.05, 0.4, -1.0, 2.5, -7.0, 400.0,
                                1e300, -1e300, INFINITY, -INFINITY, NAN };
    constexpr int specialCount = static_cast<int> (std::size (specials));
    const double drives[] = { 1.0, 0.0, -0.0, 0.7, 1.3, 2.0, 2.5, -0.5, NAN };
    constexpr int driveCount = static_cast<int> (std::size (drives));

    // Lane k of a round: k / 2 is the sample, k % 2 the stage (0 left, 1 right).
    enum class Input
    {
        quiet,
        programme,
        clipping,
        oneLaneLate,
        special
    };
    const auto input = [&] (Input kind, int round, int k) {
        // t is the sample's running time, shared by the two stages' lanes of the same sample.
        const double t = 8 * round + k / 2;
        switch (kind)
        {
            // clang-format off
            case Input::quiet:       return 1e-4 * std::sin (t * (0.01 + 0.002 * (k % 2)));
            case Input::programme:   return (k % 2 == 0 ? 3.0 : -1.7) * std::sin (t * (0.004 + 0.003 * (k % 2)));
            case Input::clipping:    return 60.0 * std::sin (t * 0.05 + k % 2);
            // clang-format on
            // All lanes settle at once except one, which takes the longest solve there is.
            case Input::oneLaneLate: return k == round % 16 ? (round % 2 == 0 ? 350.0 : -350.0) : 1e-3 * (k % 3);
            case Input::special: return specials[(round * (k + 1) + k * k * 5) % specialCount];
        }
        return 0.0;
    };

    struct Case
    {
        const char* name;
        double sampleRate;
        double spread;       // 0 keeps both stages nominal
        double temperatureA; // junction offsets in volts, beyond +-0.04 clamped
        double temperatureB;
        Input kind;
    };
    const Case cases[] = {
        { "nominal, quiet", 48000.0, 0.0, 0.0, 0.0, Input::quiet },
        { "toleranced, programme", 192000.0, 1.0, 0.01, -0.02, Input::programme },
        { "wide tolerances, programme", 44100.0, 300.0, 0.0, 0.03, Input::programme },
        { "hot and cold, clipping", 768000.0, 1.0, 0.5, -0.5, Input::clipping },
        { "one lane late", 96000.0, 1.0, -0.01, 0.0, Input::oneLaneLate },
        { "special values", 48000.0, 1.0, 0.02, 0.04, Input::special },
    };

    for (const auto& c : cases)
    {
        TransistorStage a, b;
        a.prepare (c.sampleRate);
        b.prepare (c.sampleRate);
        a.randomise (21, 54046, 0, c.spread);
        b.randomise (21, 54046, 1, c.spread);
        a.setTemperatureOffset (c.temperatureA);
        b.setTemperatureOffset (c.temperatureB);
        // The helper runs 3000 rounds with the per-lane input, a per-sample drive cycled through
        // the list (including -0.0 and NaN) and a state check comparing last-swing bits between
        // the wide and the narrow stage.
        ombrix::circuits::testing::expectFourLaneKernelMatchesTwoLane (
            c.name, a, b, 3000, [&] (int round, int k) { return input (c.kind, round, k); },
            [&] (int round, int s) { return drives[(round / 8 + s * (round % 5)) % driveCount]; },
            [] (const TransistorStage& wide, const TransistorStage& narrow) { return std::bit_cast<std::uint64_t> (wide.getLastSwing()) == std::bit_cast<std::uint64_t> (narrow.getLastSwing()); });
    }
}

TEST (TransistorStage, ZeroStreamKeyFallsBackToTheStageConstant)
{
    // A seed that cancels the salt term would start the stream at 0.
    const std::uint64_t seed = 54046ULL * 0xd1b54a32d192ed03ULL;
    TransistorStage stage;
    stage.randomise (seed, 54046, 0, 1.0);
    // The fixed state the stage must fall back to; beta must come from its first bipolar draw,
    // scaled like any other beta draw.
    std::uint64_t state = 0x8c8c8c8c8c8c8c8cULL;
    EXPECT_EQ (stage.getParams().beta, 500.0 * (1.0 + nextBipolar (state) * 1.0 * 0.005));
}
