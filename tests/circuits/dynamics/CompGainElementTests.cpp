/*
 * Checks a single gain cell against closed-form expectations: the per-type constant table, the
 * output polynomial with its clip and leakage terms at unity and reduced gain, the clamping of
 * control, stress and wear, the slow wear modulation, and the noise floor that rises with level.
 * It also traces seeding through the shared random stream to confirm the tolerance draws and the
 * per-channel noise states. The noise generator must keep advancing even while muted. A final test
 * requires that `CompGainCellPair` reproduce two independently run cells bit for bit.
 * `quietElement` turns noise off so that outputs can be compared with exact formulas.
 */
#include "circuits/dynamics/CompGainElement.h"
#include "circuits/core/RandomStream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using ombrix::circuits::CompGainElement;

namespace
{
// The type is set before `prepare`, and noise is disabled so that `processSample` is
// deterministic.
CompGainElement quietElement (int type)
{
    CompGainElement e;
    e.setType (type);
    e.prepare (48000.0);
    e.noiseEnabled = false;
    return e;
}
} // namespace

TEST (CompGainElement, TypeTableRowsAndConstants)
{
    CompGainElement e;
    e.setType (0);
    EXPECT_EQ (e.drive, 0.0025);
    EXPECT_EQ (e.leakAt0Db, 0.5);
    EXPECT_EQ (e.leakAtRange, 1.0);
    EXPECT_EQ (e.clipAmount, 0.003);
    e.setType (1);
    EXPECT_EQ (e.drive, 0.01);
    EXPECT_EQ (e.leakAt0Db, 1.0);
    EXPECT_EQ (e.leakAtRange, 1.5);
    EXPECT_EQ (e.clipAmount, 0.024);
    EXPECT_EQ (e.noiseFloorDb, -98.0);
    EXPECT_EQ (e.noiseRiseDb, 4.0);
    EXPECT_EQ (e.clipKnee, 0.001);
    e.prepare (96000.0);
    // `prepare` derives the modulation step by dividing a fixed constant by the rate, here 96000.
    EXPECT_DOUBLE_EQ (e.lfoStep, 0.010471975511965978 / 96000.0);
    EXPECT_EQ (e.pink.getBlend(), 0.3);
}

TEST (CompGainElement, UnityControlStillDistortsAndLeaks)
{
    for (int type : { 0, 1 })
    {
        auto e = quietElement (type);
        const auto& row = CompGainElement::kTypeTable[type];

        // Silence leaves only the fixed control-leakage offset.
        EXPECT_NEAR (e.processSample (0.0), 0.0001 * row.leakAt0Db, 1e-15);

        // At 0 dB and no stress the distortion base is 0.01 * drive.
        const double x = 0.5;
        const double d = 0.01 * row.drive;
        // For type 1 (drive 0.01, so d = 0.0001) at x = 0.5: 0.5 + 0.000025 + 0.00000875 +
        // 0.000024 + 0.0001 = 0.50015775.
        const double expected = x + d * x * x + 0.7 * d * x * x * x + row.clipAmount * 0.001 + 0.0001 * row.leakAt0Db;
        EXPECT_NEAR (e.processSample (x), expected, 1e-12);

        // The negative half-wave takes 0.85 of the even term.
        const double expectedNeg = -x - 0.85 * d * x * x - 0.7 * d * x * x * x - row.clipAmount * 0.001 + 0.0001 * row.leakAt0Db;
        EXPECT_NEAR (e.processSample (-x), expectedNeg, 1e-12);

        // The slow modulation stands still without wear.
        EXPECT_EQ (e.lfoPhase, 0.0);
    }
}

TEST (CompGainElement, ControlGainStressWearAndLeakage)
{
    auto e = quietElement (1);
    e.setControlDb (-12.0);
    e.setStress (0.25);
    e.setWearA (0.5);
    const double x = 0.2;
    const double y = e.processSample (x);

    const double g = std::pow (10.0, -12.0 / 20.0);
    // The distortion grows with both reduction and stress; at 12 dB and a stress of 0.25 it is 12
    // × 0.002 × 0.01 + 0.015 × 0.01 = 0.00039.
    const double d = 12.0 * (0.0013333333333333333 + 0.0026666666666666666 * 0.25) * 0.01 + (0.01 + 0.02 * 0.25) * 0.01;
    // Here wearA adds an even term of 1e-4 × wearA × x², and the gain scales everything except the
    // leakage, which is 1e-4 × (1 − 0.4) = 6e-5.
    const double expected = g * (x + d * x * x + 0.7 * d * x * x * x + 0.0001 * 0.5 * x * x + 0.024 * 0.001)
                            + 0.0001 * (1.0 + 0.5 * (-12.0 / 15.0));
    // The gain is only required to match the exact power within one part in 100000.
    EXPECT_NEAR (e.gain, g, 1e-5 * g);
    EXPECT_NEAR (y, expected, 1e-6);

    // Gains are held to -60..+40 dB and the leakage factor to -2..4.
    e.setControlDb (-200.0);
    e.processSample (0.0);
    EXPECT_NEAR (e.gain, 0.001, 1e-8);
    EXPECT_NEAR (e.processSample (0.0), 0.0001 * (1.0 + 0.5 * -2.0), 1e-15);
    // A NaN control leaves the gain at the -60 dB floor.
    e.setControlDb (std::nan (""));
    e.processSample (0.0);
    EXPECT_NEAR (e.gain, 0.001, 1e-8);

    // Stress is capped at 1, and wear values that are negative or NaN become 0.
    e.setStress (7.0);
    EXPECT_EQ (e.stress, 1.0);
    e.setWearA (-1.0);
    EXPECT_EQ (e.wearA, 0.0);
    e.setWearB (std::nan (""));
    EXPECT_EQ (e.wearB, 0.0);
}

TEST (CompGainElement, WearModulatesSlowly)
{
    auto e = quietElement (1);
    e.setWearB (1.0);
    e.setControlDb (-10.0);
    for (int i = 0; i < 1000; ++i)
        e.processSample (0.0);
    // After 1000 samples the phase equals 1000 steps of the size `prepare` set at 48 kHz.
    EXPECT_NEAR (e.lfoPhase, 1000.0 * 0.010471975511965978 / 48000.0, 1e-15);
    const double m = 1.0 + 0.015 * std::sin (e.lfoPhase);
    // The control dB is divided by the modulation factor m before it is converted to a gain.
    EXPECT_NEAR (e.gain, std::exp (-10.0 / m * 0.11512925464970229), 1e-5);
}

TEST (CompGainElement, NoiseFloorRisesWithLevel)
{
    CompGainElement e;
    e.prepare (48000.0);
    // Noise is on here; at silence the floor is -98 + sqrt(0.002) × 4 ≈ -97.82 dB.
    e.processSample (0.0);
    // At silence only the leakage offset (1e-4) lifts the floor a little above -98 dB.
    EXPECT_NEAR (e.noiseDb, -98.0 + std::sqrt (20.0 * 1e-4) * 4.0, 1e-3);
    e.processSample (0.1);
    // At an input of 0.1 the rise is full, giving the floor plus 4 dB.
    EXPECT_EQ (e.noiseDb, -94.0);

    // The noise is that quiet: well below -80 dB at silence.
    double sumSquares = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        // Removing the fixed 1e-4 leakage offset leaves only the noise to be measured.
        const double n = e.processSample (0.0) - 0.0001;
        sumSquares += n * n;
    }
    // This is the mean power in dB over one second, which must fall between -115 and -95.
    const double rmsDb = 10.0 * std::log10 (sumSquares / 48000.0);
    EXPECT_LT (rmsDb, -95.0);
    EXPECT_GT (rmsDb, -115.0);
}

TEST (CompGainElement, NoiseStreamAdvancesWhetherHeardOrNot)
{
    CompGainElement a, b;
    // Both cells share one seed, but only b is heard with noise at first.
    a.setSeed (1234, 77, 0, 1.0, 0);
    b.setSeed (1234, 77, 0, 1.0, 0);
    a.noiseEnabled = false;
    for (int i = 0; i < 100; ++i)
    {
        const double ya = a.processSample (0.01);
        const double yb = b.processSample (0.01);
        // Muted and unmuted outputs differ, but by less than 1e-4.
        EXPECT_NE (ya, yb);
        EXPECT_NEAR (ya, yb, 1e-4);
    }
    a.noiseEnabled = true;
    // Exact equality after unmuting holds only if a's generator kept drawing while it was muted.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (a.processSample (0.01), b.processSample (0.01));
}

TEST (CompGainElement, SeedGivesTolerancesAndDistinctChannelNoise)
{
    using namespace ombrix::circuits;
    const std::uint64_t seed = 0x0123456789abcdefULL;
    const std::uint32_t salt = 24697 + 20752;

    CompGainElement left, right;
    left.setType (1);
    right.setType (1);
    // With the fourth argument at 0.0, the type's leak values stay as they are in the table.
    left.setSeed (seed, salt, 0, 0.0, 0);
    EXPECT_EQ (left.leakAt0Db, 1.0);
    EXPECT_EQ (left.leakAtRange, 1.5);

    left.setSeed (seed, salt, 0, 1.0, 0);
    right.setSeed (seed, salt, 0, 1.0, 1);

    // This rebuilds the seeding stream: the first draw seeds the left noise, the second is
    // skipped, and the third and fourth scale the two leak values by up to ±10%.
    std::uint64_t stream = (std::uint64_t { salt } * 0xd1b54a32d192ed03ULL) ^ seed;
    const std::uint64_t leftNoise = next64 (stream);
    next64 (stream);
    const double u3 = nextBipolar (stream);
    const double u4 = nextBipolar (stream);
    EXPECT_DOUBLE_EQ (left.leakAt0Db, 1.0 * (1.0 + 0.1 * u3));
    EXPECT_DOUBLE_EQ (left.leakAtRange, 1.5 * (1.0 + 0.1 * u4));
    // The right cell differs from the left only in the channel index, so it draws the same
    // tolerances.
    EXPECT_EQ (right.leakAt0Db, left.leakAt0Db);

    GaussianNoise expectLeft;
    expectLeft.setState (leftNoise);
    // Drawing from a copy leaves the cell's own noise state untouched.
    GaussianNoise copy = left.noise;
    EXPECT_EQ (copy.next(), expectLeft.next());

    // The right channel's noise state comes from the left's state mixed with the channel index and
    // then drawn once.
    std::uint64_t mix = (1ULL * 0x9e3779b97f4a7c15ULL) ^ leftNoise;
    GaussianNoise expectRight;
    expectRight.setState (next64 (mix));
    GaussianNoise copyRight = right.noise;
    EXPECT_EQ (copyRight.next(), expectRight.next());

    // Seeding keeps running states.
    left.setControlDb (-6.0);
    left.processSample (0.3);
    const double gainBefore = left.gain;
    // Reseeding changes the tolerances and noise but keeps the running gain.
    left.setSeed (seed + 1, salt, 0, 1.0, 0);
    EXPECT_EQ (left.gain, gainBefore);
}

TEST (CompGainElement, CellPairMatchesTwoSingleCellsBitForBit)
{
    // The pair runs both cells' gains and noise filters in one register: every output, gain
    // and noise level must equal two cells run one by one, across the clip knee's saturation
    // bounds, zeros of both signs, steady and moving reductions (one lane or both), noise
    // off in both cells or in one, wear, the supply stress, and cells whose own values
    // differ (each lane must keep to its cell's).
    using ombrix::circuits::CompGainCellPair;
    const double knee = CompGainElement::kClipKnee;
    // The bound sits just past 18 knees, and `nextafter` places test values on both sides of it.
    const double bound = 18.0000001 * knee;
    const double specials[] = { 0.0, -0.0, 1e-300, -1e-300, bound, -bound, std::nextafter (bound, 0.0),
                                std::nextafter (-bound, 0.0), std::nextafter (bound, 1.0), knee, -knee, 3.0, -3.0, 1e6 };

    for (const int type : { 0, 1 })
    {
        CompGainCellPair pair (type), single (type);
        for (auto* cells : { &pair, &single })
        {
            cells->prepare (96000.0);
            cells->setSeed (0x0123456789abcdefULL, 4242, 1.0);
        }

        // A 64-bit linear congruential step gives u in [0, 1) from the top 53 bits of the state.
        std::uint64_t state = 0x13198a2e03707344ULL;
        double reductionLeft = 0.0, reductionRight = 0.0;
        for (int i = 0; i < 30000; ++i)
        {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double> (state >> 11) * 0x1.0p-53;
            // Every third left sample is tiny (span 0.02) and every fifth right sample is quiet
            // (0.001), so both small and large levels are covered.
            double l = (u - 0.5) * (i % 3 == 0 ? 0.02 : 2.0);
            double r = std::sin (i * 0.01) * (i % 5 == 0 ? 0.001 : 0.8);
            // On a cycle of 53 samples (left) and 41 samples (right), 14 samples are replaced by
            // the special values.
            if (i % 53 < 14)
                l = specials[i % 53];
            if (i % 41 < 14)
                r = specials[(i % 41 + 5) % 14];

            // Stretches where neither, one or both reductions move; out-of-range values clamp.
            const int phase = (i / 500) % 4;
            if (phase == 1 || phase == 3)
                reductionLeft = 30.0 * u - 5.0;
            if (phase == 2 || phase == 3)
                reductionRight = (i % 7 == 0) ? 80.0 : -50.0 * u;

            // From here the noise and aging settings change in stages at samples 12000, 15000,
            // 20000, 22000 and 24000, each applied to both the pair and the single cells.
            if (i == 12000)
                for (auto* cells : { &pair, &single })
                    cells->setNoiseEnabled (false);
            if (i == 15000)
                for (auto* cells : { &pair, &single })
                {
                    cells->setNoiseEnabled (true);
                    cells->setAgeWear (0.1, 0.5, 0.7); // the control law's drift joins in
                    cells->setAgeNoiseScale (2.0);
                }
            if (i == 20000)
                for (auto* cells : { &pair, &single })
                    cells->left.noiseEnabled = false;
            if (i == 22000)
                for (auto* cells : { &pair, &single })
                {
                    cells->left.noiseEnabled = true;
                    cells->right.noiseEnabled = false;
                }
            if (i == 24000)
                for (auto* cells : { &pair, &single })
                {
                    cells->right.noiseEnabled = true;
                    // From this point the two lanes carry different drive, clip, noise and wear
                    // values, so a shared value in the pair would show up.
                    cells->right.drive *= 3.0;
                    cells->right.clipKnee = 0.004;
                    cells->right.clipAmount = 0.01;
                    cells->left.noiseRiseDb = 6.0;
                    cells->left.noiseFloorDb = -90.0;
                    cells->right.setWearA (0.9);
                    cells->right.ageNoiseScale = 0.5;
                }
            // The supply factor alternates every 1000 samples between 1.0 and 1.15, changing the
            // stress.
            const double supplyFactor = (i % 2000 < 1000) ? 1.0 : 1.15;
            pair.updateStress (supplyFactor);
            single.updateStress (supplyFactor);

            double pl = l, pr = r;
            pair.process (pl, pr, reductionLeft, reductionRight);
            // The single cells receive the negated reductions as control dB.
            single.left.setControlDb (-reductionLeft);
            single.right.setControlDb (-reductionRight);
            const double sl = single.left.processSample (l);
            const double sr = single.right.processSample (r);

            // Comparing bit patterns means that 0.0 and -0.0 count as different.
            ASSERT_EQ (std::bit_cast<std::uint64_t> (pl), std::bit_cast<std::uint64_t> (sl)) << "type " << type << " sample " << i;
            ASSERT_EQ (std::bit_cast<std::uint64_t> (pr), std::bit_cast<std::uint64_t> (sr)) << "type " << type << " sample " << i;
            ASSERT_EQ (pair.left.gain, single.left.gain);
            ASSERT_EQ (pair.right.gain, single.right.gain);
            ASSERT_EQ (pair.left.noiseDb, single.left.noiseDb);
            ASSERT_EQ (pair.right.noiseDb, single.right.noiseDb);
        }
    }
}
