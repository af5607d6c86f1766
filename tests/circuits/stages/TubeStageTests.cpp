/*
 * Tests for TubeStage, a triode gain stage with grid charging and seeded part tolerances. They pin
 * the nominal tube constants and check that the solved operating point sits both on the load line
 * and on an independent Koren evaluation. They also cover the fast log1p, behaviour at silence,
 * inversion and limiting, grid-charge timing, setter clamping and the order of the seeded
 * tolerance draws. The rest check that processPair, processEightPairs and the four-lane kernel
 * reproduce single-stage processing bit for bit. In those tests both stages of each compared set
 * are prepared, randomised and given heater settings identically before any processing, so only
 * the processing path differs.
 */
#include "circuits/core/RandomStream.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/TubeStage.h"

#include "circuits/stages/EightPairKernelCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

using namespace ombrix::circuits;

namespace
{
// The Koren triode with the standard library, to check the stage's operating point.
double referencePlateCurrent (double vp, double vg, const TubeParams& p)
{
    // The soft-plus term is log1p(exp(kp * (1/mu + vg / sqrt(kvb + vp^2)))), scaled by vp / kp. It
    // is computed here with the standard library only, so the stage's own solver and its fast
    // logarithm are checked against something independent.
    const double e1 = vp / p.kp * std::log1p (std::exp (p.kp * (1.0 / p.mu + vg / std::sqrt (p.kvb + vp * vp))));
    // Plate current is E1 raised to the exponent over kg1. Any non-positive E1, as from a zero or
    // negative plate voltage, gives no current, which is the cut-off.
    return e1 > 0.0 ? std::pow (e1, p.exponent) / p.kg1 : 0.0;
}

// Estimates transconductance by a central difference of the stage's own plate current in grid
// voltage, at the quiescent plate voltage held fixed. The step is ±0.05, 0.1 wide, so multiplying
// by 10 divides by the step. The result is used only as a ratio against the nominal stage.
double smallSignalGain (const TubeStage& stage)
{
    const auto& p = stage.getParams();
    const double gm = (tubePlateCurrent (stage.getQuiescentPlate(), p.gridBias + 0.05, p)
                       - tubePlateCurrent (stage.getQuiescentPlate(), p.gridBias - 0.05, p))
                      * 10.0;
    return gm / p.outputScale;
}
} // namespace

TEST (TubeStage, TypeZeroConstants)
{
    // Type 0 constants are compared with exact equality, so any change to a literal shows here.
    const auto p = getTubeParams (0);
    EXPECT_EQ (p.mu, 35.0);
    EXPECT_EQ (p.exponent, 1.4);
    EXPECT_EQ (p.kg1, 780.0);
    EXPECT_EQ (p.kp, 320.0);
    EXPECT_EQ (p.kvb, 50.0);
    EXPECT_EQ (p.plateSupply, 250.0);
    EXPECT_EQ (p.plateResistor, 27000.0);
    EXPECT_EQ (p.gridBias, -2.0);
    EXPECT_EQ (p.inputScale, 2.5);
    EXPECT_EQ (p.outputScale, 0.08);
    // Only mu is checked for type 3.
    EXPECT_EQ (getTubeParams (3).mu, 35.0);
}

TEST (TubeStage, NominalOperatingPointLiesOnTheLoadLine)
{
    TubeStage stage;
    const auto p = stage.getParams();
    const double vp = stage.getQuiescentPlate();
    const double ip = stage.getQuiescentCurrent();

    // Load-line check in numbers: 250 - 0.0038378 * 27000 = 250 - 103.62 = 146.38, matching the
    // plate voltage.
    EXPECT_NEAR (vp, 146.3785, 1e-3);
    EXPECT_NEAR (ip, 0.0038378, 1e-6);
    EXPECT_NEAR (vp, p.plateSupply - ip * p.plateResistor, 1e-4);
    // The current must also equal the Koren formula at that plate voltage and the bias, to a
    // relative 1e-5, so the point lies on both curves at once.
    EXPECT_NEAR (ip, referencePlateCurrent (vp, p.gridBias, p), 1e-5 * ip);
}

TEST (TubeStage, Log1pFastMatchesTheLibrary)
{
    // Tolerance is 2e-6 relative where |log1p(x)| exceeds 1 and 2e-6 absolute below that. The
    // points run from close to -0.5 up to 1e6.
    for (double x : { -0.4999, -0.3, -1e-9, 0.0, 1e-12, 0.2, 0.4999, 0.5, 3.0, 1e6 })
        EXPECT_NEAR (log1pFast (x), std::log1p (x), 2e-6 * std::max (1.0, std::abs (std::log1p (x)))) << x;
    // An absolute error of 1e-20 at 1e-9 demands about eleven significant digits, which a plain
    // log(1 + x) would lose to cancellation.
    EXPECT_NEAR (log1pFast (1e-9), std::log1p (1e-9), 1e-20); // no cancellation near 0
    EXPECT_EQ (log1pFast (0.0), 0.0);
}

TEST (TubeStage, SilenceFromResetStaysAtTheQuiescentPoint)
{
    // The operating point is solved to the last bit, so silence swings by rounding only.
    TubeStage stage;
    // reset puts the stage at its solved quiescent point, so zero input should produce only
    // rounding-level output from the first sample on.
    stage.reset();
    for (int i = 0; i < 100; ++i)
        EXPECT_LT (std::abs (stage.process (0.0)), 1e-14);
}

TEST (TubeStage, InvertsAndLimits)
{
    TubeStage stage;
    stage.reset();
    // A positive input gives a negative output, so the stage inverts. Resetting between the two
    // probes keeps the grid charge of the first from affecting the second.
    EXPECT_LT (stage.process (0.01), 0.0);
    stage.reset();
    EXPECT_GT (stage.process (-0.01), 0.0);

    stage.reset();
    // For 4800 samples of alternating ±1e6, every output must stay finite and within [-1, 1]. The
    // ASSERT stops at the first failure.
    for (int i = 0; i < 4800; ++i)
    {
        const double y = stage.process (i % 2 == 0 ? 1e6 : -1e6);
        ASSERT_TRUE (std::isfinite (y));
        ASSERT_LE (std::abs (y), 1.0);
    }
}

TEST (TubeStage, GridChargeBuildsAndDecaysWithATenthOfASecond)
{
    TubeStage stage;
    stage.reset();
    // Driving the grid with 1.0 for 480 samples must build a charge above 0.1.
    for (int i = 0; i < 480; ++i)
        stage.process (1.0);
    const double charged = stage.getGridCharge();
    EXPECT_GT (charged, 0.1);

    // 4800 samples of silence must shrink the charge by exactly e^-1 to a relative 1e-9, so with
    // zero input the charge decays as a pure exponential with a 4800-sample time constant.
    for (int i = 0; i < 4800; ++i)
        stage.process (0.0);
    EXPECT_NEAR (stage.getGridCharge(), charged * std::exp (-1.0), charged * 1e-9);
}

TEST (TubeStage, SettersClamp)
{
    TubeStage stage;
    // Heater is clamped to [0.9, 1.1] and drive to [0, 2], as the four probes show.
    stage.setHeater (1.2);
    EXPECT_EQ (stage.getHeater(), 1.1);
    stage.setHeater (0.5);
    EXPECT_EQ (stage.getHeater(), 0.9);

    stage.setDrive (-1.0);
    EXPECT_EQ (stage.getDrive(), 0.0);
    stage.setDrive (3.0);
    EXPECT_EQ (stage.getDrive(), 2.0);

    // No drive leaves the grid at its bias: nothing passes.
    stage.setHeater (1.0);
    // A drive of -1 clamps to 0. With the grid held at its bias, ±0.9 input must stay below 1e-7
    // at the output.
    stage.setDrive (-1.0);
    stage.reset();
    for (int i = 0; i < 100; ++i)
        EXPECT_LT (std::abs (stage.process (i % 2 ? 0.9 : -0.9)), 1e-7);
}

TEST (TubeStage, TolerancesFollowTheSeededStreamAndKeepTheGain)
{
    const std::uint64_t seed = 987654321;
    TubeStage stage;
    // The arguments are the seed, the 54046 key, stage index 0 and spread 1.0. The next lines
    // rebuild the same draws by hand.
    stage.randomise (seed, 54046, 0, 1.0);

    // The draws must come in this order, mu, kg1, kp, bias, exponent, because each consumes the
    // shared stream state. Reordering them in the stage would change every parameter after the
    // first moved one.
    auto state = saltIndexKey (seed, 54046, 0, kTubeStageFallback);
    const auto n = getTubeParams (0);
    const double mu = n.mu * (1.0 + nextBipolar (state) * 1.0 * 0.1);
    const double kg1 = n.kg1 * (1.0 + nextBipolar (state) * 1.0 * 0.15);
    const double kp = n.kp * (1.0 + nextBipolar (state) * 1.0 * 0.08);
    // The bias offset works out to 0.2 * u - 0.1 for the uniform draw u.
    const double bias = n.gridBias + 1.0 * 100.0 * (nextUniform (state) * 0.002 - 0.001);
    const double ex = n.exponent * (1.0 + nextBipolar (state) * 1.0 * 0.02);
    EXPECT_EQ (stage.getParams().mu, mu);
    EXPECT_EQ (stage.getParams().kg1, kg1);
    EXPECT_EQ (stage.getParams().kp, kp);
    EXPECT_EQ (stage.getParams().gridBias, bias);
    EXPECT_EQ (stage.getParams().exponent, ex);

    TubeStage twin, nominal, reference;
    twin.randomise (seed, 54046, 0, 1.0);
    // A twin randomised with the same arguments must match exactly, including the calibrated
    // output scale and the solved plate voltage, so randomise is deterministic.
    EXPECT_EQ (twin.getParams().outputScale, stage.getParams().outputScale);
    EXPECT_EQ (twin.getQuiescentPlate(), stage.getQuiescentPlate());

    // A spread of 0 must leave every parameter nominal, and it must solve the same operating point
    // as a stage that was never randomised.
    nominal.randomise (seed, 54046, 0, 0.0);
    EXPECT_EQ (nominal.getParams().mu, 35.0);
    EXPECT_EQ (nominal.getParams().gridBias, -2.0);
    EXPECT_EQ (nominal.getParams().outputScale, 0.08); // calibration factor 1
    EXPECT_EQ (nominal.getQuiescentPlate(), reference.getQuiescentPlate());

    // Whatever the draw, the small-signal gain stays within +-0.2 dB of the nominal tube.
    const double nominalGain = smallSignalGain (reference);
    int calibrated = 0;
    // 0.97724 and 1.02329 are 10^(∓0.2/20), the ±0.2 dB bounds in the comment above, checked
    // across 60 seeds.
    for (std::uint64_t s = 1; s <= 60; ++s)
    {
        TubeStage varied;
        varied.randomise (s * 0x9e3779b97f4a7c15ULL, 54046, 0, 1.0);
        const double ratio = smallSignalGain (varied) / nominalGain;
        EXPECT_GT (ratio, 0.97724 - 1e-9) << s;
        EXPECT_LT (ratio, 1.02329 + 1e-9) << s;
        // Counts draws whose output scale moved away from nominal. At least one must, so the bound
        // is met by calibration and not just by lucky draws.
        calibrated += varied.getParams().outputScale != 0.08;
    }
    EXPECT_GT (calibrated, 0);
}

TEST (TubeStage, ZeroStreamKeyFallsBackToTheStageConstant)
{
    // This seed is built so that the stream key comes out zero, which makes the stage fall back to
    // its fixed stage constant.
    const std::uint64_t seed = 54046ULL * 0xd1b54a32d192ed03ULL;
    TubeStage stage;
    stage.randomise (seed, 54046, 0, 1.0);
    // The fallback state used by the stage; its first bipolar draw must set mu.
    std::uint64_t state = 0x5a5a5a5a5a5a5a5aULL;
    EXPECT_EQ (stage.getParams().mu, 35.0 * (1.0 + nextBipolar (state) * 1.0 * 0.1));
}

TEST (TubeStage, PairedProcessingMatchesSingleStagesBitForBit)
{
    TubeStage pairA, pairB, singleA, singleB;
    for (auto* stage : { &pairA, &pairB, &singleA, &singleB })
        stage->prepare (176400.0);
    pairA.randomise (21, 54046, 0, 1.0);
    singleA.randomise (21, 54046, 0, 1.0);
    pairB.randomise (21, 54046, 4, 1.0);
    singleB.randomise (21, 54046, 4, 1.0);
    pairB.setHeater (0.93);
    singleB.setHeater (0.93);

    // Comparing bit patterns tells -0.0 from 0.0 and lets NaN results compare equal, which ==
    // would not.
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    const auto runBoth = [&] (double xa, double xb, double drive) {
        for (auto* stage : { &pairA, &pairB, &singleA, &singleB })
            stage->setDrive (drive);
        double ya, yb;
        TubeStage::processPair (pairA, pairB, xa, xb, ya, yb);
        return bits (ya) == bits (singleA.process (xa)) && bits (yb) == bits (singleB.process (xb))
               && bits (pairA.getGridCharge()) == bits (singleA.getGridCharge())
               && bits (pairB.getGridCharge()) == bits (singleB.getGridCharge());
    };

    // Inputs that put the grid above 0 (charging it), the Koren argument on both sides of 0
    // and across the soft-plus branch edge, cut the tube off, overflow it, or are not finite;
    // each against each in the two lanes, state cleared every time.
    const double specials[] = { 0.0, -0.0, 4.9e-324, 0.8, 0.9, 0.95, 1.2, 2.0, -1.0, -3.0, -10.0, -1e3, 1e6,
                                -1e300, 1e300, INFINITY, -INFINITY, NAN };
    for (const double xa : specials)
    {
        for (const double xb : specials)
        {
            for (const double drive : { 0.0, 1.0, 2.0 })
            {
                for (auto* stage : { &pairA, &pairB, &singleA, &singleB })
                    stage->reset();
                ASSERT_TRUE (runBoth (xa, xb, drive)) << xa << " " << xb << " " << drive;
                // The swapped, negated second call runs without a reset, so it also checks state
                // carried over from the first call.
                ASSERT_TRUE (runBoth (xb, -xa, drive)) << xa << " " << xb << " " << drive;
            }
        }
    }

    // A programme that sweeps the Koren argument finely through the edges, state carried over.
    for (auto* stage : { &pairA, &pairB, &singleA, &singleB })
        stage->reset();
    for (int i = 0; i < 40000; ++i)
    {
        const double xa = 1.6 * std::sin (i * 0.0007) + 0.05 * std::sin (i * 0.3);
        // Every ninth right-lane sample is exactly zero. The drive cycles through 0.5 to 2.1, and
        // the setter clamps the top value to 2.
        const double xb = i % 9 == 0 ? 0.0 : 2.4 * std::sin (i * 0.0013 + 1.0);
        ASSERT_TRUE (runBoth (xa, xb, 0.5 + (i % 5) * 0.4)) << i;
    }
}

// processEightPairs takes 16 interleaved inputs, with left at 2s and right at 2s+1, plus one drive
// per sample. Its results are compared against eight sequential processPair calls, each preceded
// by setDrive.
TEST (TubeStage, EightPairsMatchEightPairedCallsBitForBit)
{
    TubeStage eightA, eightB, pairA, pairB;
    for (auto* stage : { &eightA, &eightB, &pairA, &pairB })
        stage->prepare (96000.0);
    eightA.randomise (33, 54046, 1, 1.0);
    pairA.randomise (33, 54046, 1, 1.0);
    eightB.randomise (33, 54046, 5, 1.0);
    pairB.randomise (33, 54046, 5, 1.0);
    eightA.setHeater (1.07);
    pairA.setHeater (1.07);

    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    const double specials[] = { 0.0, -0.0, 4.9e-324, 0.9, 1.2, 2.0, -3.0, -1e3, 1e6, -1e300, INFINITY, NAN };
    constexpr int count = static_cast<int> (std::size (specials));
    // The drives include negative and NaN values, so the eight-pair path must treat them exactly
    // as setDrive does.
    const double drives[] = { 0.0, 0.6, 1.0, 2.0, 2.5, -0.5, NAN };

    // The first rounds put the special inputs in every lane and sample (state cleared each
    // time); the rest drive the grid into charge and out again over a programme.
    for (int round = 0; round < 12000; ++round)
    {
        double x[16], d[8];
        if (round < 2000)
        {
            for (auto* stage : { &eightA, &eightB, &pairA, &pairB })
                stage->reset();
            for (int k = 0; k < 16; ++k)
                x[k] = specials[(round * (k + 1) + k * k * 3) % count];
        }
        else
        {
            for (int k = 0; k < 16; ++k)
                x[k] = (k % 2 == 0 ? 1.8 : -2.3) * std::sin ((8 * round + k / 2) * (0.0011 + 0.0007 * (k % 2)));
        }
        for (int s = 0; s < 8; ++s)
            d[s] = drives[(round + s * (round / 5)) % 7];

        double y[16];
        TubeStage::processEightPairs (eightA, eightB, x, d, y);
        for (int s = 0; s < 8; ++s)
        {
            double ya, yb;
            pairA.setDrive (d[s]);
            pairB.setDrive (d[s]);
            TubeStage::processPair (pairA, pairB, x[2 * s], x[2 * s + 1], ya, yb);
            ASSERT_EQ (bits (y[2 * s]), bits (ya)) << round << " " << s;
            ASSERT_EQ (bits (y[2 * s + 1]), bits (yb)) << round << " " << s;
        }
        // After the block, the stage must hold the same drive that the last setDrive left in the
        // paired stage.
        ASSERT_EQ (bits (eightA.getDrive()), bits (pairA.getDrive()));
        ASSERT_EQ (bits (eightB.getGridCharge()), bits (pairB.getGridCharge()));
    }
}

TEST (TubeStage, FourLaneEightPairsMatchTheTwoLaneKernelBitForBit)
{
    // The check can only run where four-lane registers exist.
    if (! processorHasWideLanes())
        GTEST_SKIP() << "this processor has no four-lane registers";

    const double specials[] = { 0.0, -0.0, 4.9e-324, 0.9, 1.2, 2.0, -0.85, -3.0, -1e3, 1e6, -1e300, INFINITY, -INFINITY, NAN };
    constexpr int specialCount = static_cast<int> (std::size (specials));
    const double drives[] = { 1.0, 0.0, -0.0, 0.6, 2.0, 2.5, -0.5, NAN };
    constexpr int driveCount = static_cast<int> (std::size (drives));

    // Lane k of a round: k / 2 is the sample, k % 2 the stage (0 left, 1 right).
    enum class Input
    {
        quiet,
        programme,
        gridCharging,
        throughCutOff,
        special
    };
    const auto input = [&] (Input kind, int round, int k) {
        // t is the running sample index at 8 samples per round, so sines stay continuous across
        // rounds.
        const double t = 8 * round + k / 2;
        switch (kind)
        {
            // clang-format off
            case Input::quiet:         return 1e-4 * std::sin (t * (0.01 + 0.002 * (k % 2)));
            case Input::programme:     return (k % 2 == 0 ? 1.8 : -2.3) * std::sin (t * (0.0011 + 0.0007 * (k % 2)));
            case Input::gridCharging:  return 40.0 * std::sin (t * 0.003 + k % 2);
            // clang-format on
            // Lanes spread over the knee where the tube cuts off, so that the soft-plus takes
            // its logarithm in some lanes of a register and its series in the others.
            case Input::throughCutOff: return -3.0 + 4.0 * std::fmod ((16 * round + 7 * k) / 997.0, 1.0);
            case Input::special: return specials[(round * (k + 1) + k * k * 3) % specialCount];
        }
        // Reached only for a value outside the enum.
        return 0.0;
    };

    struct Case
    {
        const char* name;
        double sampleRate;
        double spread;  // 0 keeps both stages nominal
        double heaterA; // beyond [0.9, 1.1] clamped
        double heaterB;
        Input kind;
    };
    // Heater values 1.2 and 0.5 fall outside the clamp range, and spread 3 widens the tolerances
    // beyond the usual 1.
    const Case cases[] = {
        { "nominal, quiet", 48000.0, 0.0, 1.0, 1.0, Input::quiet },
        { "toleranced, programme", 96000.0, 1.0, 1.07, 0.95, Input::programme },
        { "grid charging", 768000.0, 1.0, 1.0, 1.2, Input::gridCharging },
        { "through cut-off", 192000.0, 3.0, 0.9, 1.1, Input::throughCutOff },
        { "special values", 44100.0, 1.0, 1.03, 0.5, Input::special },
    };

    for (const auto& c : cases)
    {
        TubeStage a, b;
        a.prepare (c.sampleRate);
        b.prepare (c.sampleRate);
        a.randomise (33, 54046, 1, c.spread);
        b.randomise (33, 54046, 5, c.spread);
        a.setHeater (c.heaterA);
        b.setHeater (c.heaterB);
        // The shared check gets the two stages, 3000 rounds, a lane-input generator, a per-sample
        // drive generator and a bitwise grid-charge comparison for the state after each round.
        ombrix::circuits::testing::expectFourLaneKernelMatchesTwoLane (
            c.name, a, b, 3000, [&] (int round, int k) { return input (c.kind, round, k); },
            [&] (int round, int s) { return drives[(round / 8 + s * (round % 5)) % driveCount]; },
            [] (const TubeStage& wide, const TubeStage& narrow) { return std::bit_cast<std::uint64_t> (wide.getGridCharge()) == std::bit_cast<std::uint64_t> (narrow.getGridCharge()); });
    }
}
