/*
 * Tests for WidthSection, a mid/side stage that scales the side by a width factor, tilts it with a
 * space factor and sums low frequencies to mono. It is also covered for its seeded element, noise
 * with a switch dip, bypass, auto gain and coupling to a PowerSupply. The rms helper feeds a sine
 * as pure mid or pure side and reports output over input RMS. The reference-sample test runs the
 * section with a supply and a crosstalk model in a fixed per-sample order, so any reordering shows
 * as a mismatch. The rest check mappings, limits, glide, extreme inputs and sample rates, and that
 * no allocation happens after construction.
 */
#include "circuits/analog/CrosstalkModel.h"
#include "circuits/core/RandomStream.h"
#include "circuits/width/WidthSection.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix::circuits;

namespace
{
// Shared seed for the seeded tests.
constexpr std::uint64_t kSeed = 0x0123456789abcdefULL;

// Only the second half of the run is measured, so filter start-up is excluded. Input energy counts
// 2x² for the two channels, so an untouched signal gives exactly 1. With sideOnly the right
// channel is negated, which makes the input pure side.
double rms (WidthSection& width, double freqHz, double rate, int n, bool sideOnly, double amplitude = 0.1)
{
    double sumIn = 0.0, sumOut = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = amplitude * std::sin (2.0 * M_PI * freqHz * i / rate);
        double l = x, r = sideOnly ? -x : x;
        width.processSample (l, r);
        if (i >= n / 2)
        {
            sumIn += 2.0 * x * x;
            sumOut += l * l + r * r;
        }
    }
    return std::sqrt (sumOut / sumIn);
}
} // namespace

TEST (WidthSection, FactorsAndTheirProductLimit)
{
    const struct
    {
        double width, space, widthFactor, spaceFactor;
    } cases[] = {
        { 0.0, 0.0, 0.0, 0.0 },
        { 50.0, 50.0, 0.5 * std::sqrt (0.4), 0.5 * std::sqrt (0.4) }, // 0.316 each
        { 100.0, 10.0, 1.0, 0.1 },                                    // product exactly 0.1: untouched
        { -100.0, 100.0, -1.0, 1.0 },                                 // a negative width is never limited
        { 250.0, -300.0, 1.0, -1.0 },                                 // clamped
    };
    for (const auto& c : cases)
    {
        WidthSection width;
        width.setWidth (c.width);
        width.setSpace (c.space);
        // The factors are read after prepare, which applies the settings at once instead of
        // gliding.
        width.prepare (48000.0);
        EXPECT_NEAR (width.getWidthFactor(), c.widthFactor, 1e-15) << c.width << " " << c.space;
        EXPECT_NEAR (width.getSpaceFactor(), c.spaceFactor, 1e-15) << c.width << " " << c.space;
        // Side gain is 1 plus the width factor, drive is its magnitude, and tilt is 3 dB times the
        // space factor.
        EXPECT_DOUBLE_EQ (width.getSideGain(), 1.0 + c.widthFactor);
        EXPECT_DOUBLE_EQ (width.getDriveAmount(), std::abs (c.widthFactor));
        EXPECT_DOUBLE_EQ (width.getTiltDb(), 3.0 * c.spaceFactor);
    }
}

TEST (WidthSection, PrepareAppliesTheSettingsAtOnce)
{
    // Re-preparing (oversampling change, restored state) must not keep stale factors.
    WidthSection width;
    width.setWidth (80.0);
    width.setSpace (-40.0);
    width.prepare (192000.0);
    EXPECT_DOUBLE_EQ (width.getWidthFactor(), 0.8);
    EXPECT_DOUBLE_EQ (width.getSideGain(), 1.8);
    EXPECT_DOUBLE_EQ (width.getTiltDb(), -1.2);

    width.setWidth (-100.0);
    // Setting width to -100 and re-preparing must give side gain 0 immediately, with no glide left
    // over from the old 1.8.
    width.prepare (44100.0);
    EXPECT_EQ (width.getSideGain(), 0.0);
}

TEST (WidthSection, PercentTurnsIntoTheFactorByDivision)
{
    // 70 * 0.01 is 0.7000000000000001 in doubles; the factor is the percentage over 100.
    WidthSection width;
    width.setWidth (70.0);
    width.setSpace (-30.0); // a negative space is never limited against the width
    width.prepare (48000.0);
    // Exact equality is only met if the factor is the percentage divided by 100, not multiplied by
    // 0.01.
    EXPECT_EQ (width.getWidthFactor(), 0.7);
    EXPECT_EQ (width.getSpaceFactor(), -0.3);
    EXPECT_EQ (width.getSideGain(), 1.7);
    EXPECT_EQ (width.getDriveAmount(), 0.7);
    EXPECT_EQ (width.getTiltDb(), 3.0 * -0.3);
}

TEST (WidthSection, SeededChainWithSupplyAndCrosstalkGivesReferenceSamples)
{
    // Width (seeded, supply-coupled, noise, tilt, mono-sum, auto gain), the supply and the
    // crosstalk run as the block core runs them, on a seeded input. The expected samples
    // come from an independent step-by-step evaluation of the models in double precision,
    // so any change of a constant, a step or the order of operations shows here.
    constexpr double rate = 96000.0;
    // Circuit 2 is used for both the supply and the crosstalk model.
    PowerSupply supply;
    supply.setCircuit (2);
    supply.prepare (rate);
    supply.setSeed (kSeed);
    supply.reset();

    WidthSection width;
    width.setSupply (&supply);
    // Tolerance spread 0.2 for the seeded bias, gain and noise.
    width.setSeed (kSeed, 0.2);
    width.setWidth (70.0);
    width.setSpace (-30.0);
    width.setMonoSumHz (150.0);
    width.setAutoGain (true);
    width.prepare (rate);

    CrosstalkModel crosstalk;
    crosstalk.setCircuit (2);
    crosstalk.prepare (rate);
    crosstalk.reset();

    const struct
    {
        int at;
        double left, right, railPositive, railNegative, sagGain;
    } expected[] = {
        { 0, -0x1.625dc13897eecp-1, 0x1.3572fc9430769p-8, 0x1.17ff7d1a69ee6p+4, -0x1.17ff7d1a69ee6p+4, 0x1.fffff1a3850a0p-1 },
        { 1, -0x1.865f644391f90p-3, -0x1.3b6ec96bc4f74p-6, 0x1.17ff4a0dfbc4ep+4, -0x1.17ff4a0dfbc4ep+4, 0x1.ffffec09b9e76p-1 },
        { 1999, 0x1.1ee412c6d18e5p-1, 0x1.fd5afdc93e0bdp-3, 0x1.178fe0b1d735ap+4, -0x1.178fe0b1d735ap+4, 0x1.fff3b2d65d3e6p-1 },
        { 2999, -0x1.4e7db3256a892p-4, -0x1.25e07c7d47fc9p-4, 0x1.17a4893cf2a88p+4, -0x1.17a4893cf2a88p+4, 0x1.fff5f710ed464p-1 },
        { 3999, -0x1.9598592d2e02fp-3, 0x1.a72f67181c938p-3, 0x1.17a9950b71409p+4, -0x1.17a9950b71409p+4, 0x1.fff684cbb6feap-1 },
    };

    // Fixed input stream; a and b are drawn in that order every sample.
    std::uint64_t source = 0x5eed;
    std::size_t next = 0;
    for (int i = 0; i < 4000; ++i)
    {
        if (i == 2000)
        {
            // The settings change mid-run at sample 2000 and noise is switched off at 2500, so the
            // glide and the noise dip are covered by the reference samples.
            width.setWidth (-40.0);
            width.setSpace (80.0);
        }
        if (i == 2500)
            width.setNoiseEnabled (false);

        const double a = 0.6 * nextBipolar (source);
        const double b = 0.4 * nextBipolar (source);
        double l = a, r = b;
        // Per sample, the order is width, then the supply load from the raw input, then the
        // crosstalk level from the supply, then crosstalk, then the supply update. The expected
        // samples depend on exactly this order.
        width.processSample (l, r);
        supply.addLoad (0.3 * std::abs (a), 0.1 * b);
        crosstalk.setLevel (supply.getLoadLevel());
        crosstalk.processSample (l, r);
        supply.update();

        // Expected entries are in sample order, and next advances only on a match.
        if (next < std::size (expected) && expected[next].at == i)
        {
            const auto& e = expected[next++];
            EXPECT_EQ (l, e.left) << i;
            EXPECT_EQ (r, e.right) << i;
            EXPECT_EQ (supply.getRailPositive(), e.railPositive) << i;
            EXPECT_EQ (supply.getRailNegative(), e.railNegative) << i;
            EXPECT_EQ (supply.getSagGain(), e.sagGain) << i;
        }
    }
    // Ensures all five reference points were reached and checked.
    EXPECT_EQ (next, std::size (expected));
}

TEST (WidthSection, SettingsGlideBetweenPrepares)
{
    WidthSection width;
    width.prepare (48000.0);
    width.setWidth (100.0);
    double l = 0.0, r = 0.0;
    // After one sample following setWidth without prepare, the factor has barely moved. After
    // 48000 more it is within 1e-3 of its target, so the new value is reached by gliding.
    width.processSample (l, r);
    EXPECT_LT (width.getWidthFactor(), 0.01);
    for (int i = 0; i < 48000; ++i)
        width.processSample (l, r);
    EXPECT_NEAR (width.getWidthFactor(), 1.0, 1e-3);
    EXPECT_NEAR (width.getSideGain(), 2.0, 1e-3);
}

TEST (WidthSection, ElementIsThePowerLawWithinOnePartInAHundredThousand)
{
    // Across the element's input range: the seeded bias points (about 22 to 24.6), the
    // swing of a full-scale side around them, and the floor where the input is cut off.
    for (const double v : { 1.0e-200, 1.0e-12, 1.0e-3, 0.5, 1.0, 9.84251968503937, 22.876, 23.7, 24.5,
                            30.0, 61.0, 1.0e3, 1.0e6 })
    {
        // The literal reference uses long double pow, so the bound measures the element's error
        // rather than double rounding.
        const long double literal = std::pow (static_cast<long double> (v), 1.4L);
        const double element = WidthSection::elementPower (v);
        EXPECT_LE (std::abs (static_cast<long double> (element) - literal), 1.0e-5L * literal) << "v " << v;
    }

    // Below the cut-off the element gives nothing.
    for (const double v : { 0.0, -0.0, -1.0, -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN() })
        EXPECT_EQ (WidthSection::elementPower (v), 0.0) << "v " << v;
}

TEST (WidthSection, MonoInputPassesExactly)
{
    PowerSupply supply;
    for (double w : { -100.0, 0.0, 37.0, 100.0 })
        for (double s : { -100.0, 0.0, 100.0 })
        {
            WidthSection width;
            width.setSupply (&supply);
            // Spread 1.5 and every width/space combination are used, yet identical channels carry
            // no side, so nothing the section does to the side may reach the output.
            width.setSeed (kSeed, 1.5);
            width.setNoiseEnabled (false);
            width.setWidth (w);
            width.setSpace (s);
            width.setMonoSumHz (200.0);
            width.prepare (96000.0);
            for (int i = 0; i < 8000; ++i)
            {
                const double x = 0.8 * std::sin (0.013 * i) + 0.1 * std::sin (1.7 * i);
                double l = x, r = x;
                width.processSample (l, r);
                if (i < 3000) // the noise switch's short dip blends input with input: rounding only
                {
                    ASSERT_NEAR (l, x, 1e-15);
                    continue;
                }
                // After the first 3000 samples, the output must equal the input exactly, bit for
                // bit.
                ASSERT_EQ (l, x) << w << " " << s << " at " << i;
                ASSERT_EQ (r, x) << w << " " << s << " at " << i;
            }
        }
}

TEST (WidthSection, NoiseFloorIsFarBelowTheSignal)
{
    WidthSection width;
    width.setSeed (kSeed, 1.0);
    width.setWidth (100.0);
    width.prepare (48000.0);
    double worst = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        double l = 0.0, r = 0.0;
        width.processSample (l, r);
        worst = std::max (worst, std::abs (l));
    }
    // Full width with zero input must still show noise, but below 1e-4.
    EXPECT_GT (worst, 0.0);
    EXPECT_LT (worst, 1e-4); // below -80 dBFS
}

TEST (WidthSection, FullNegativeWidthGivesMidOnBothChannels)
{
    WidthSection width;
    width.setWidth (-100.0);
    width.prepare (48000.0);
    for (int i = 0; i < 2000; ++i)
    {
        const double a = std::sin (0.05 * i), b = 0.3 * std::cos (0.31 * i);
        double l = a, r = b;
        width.processSample (l, r);
        // With side gain 0, both channels carry the mid, (a + b) / 2, and must be identical.
        ASSERT_EQ (l, r);
        ASSERT_NEAR (l, (a + b) * 0.5, 1e-15);
    }
}

TEST (WidthSection, NeutralSettingsRemoveOnlyTheLowSide)
{
    const double rate = 48000.0;
    WidthSection width;
    width.setMonoSumHz (200.0);
    width.prepare (rate);
    // With neutral width and space, a 200 Hz mono sum cuts a 10 Hz side to below 0.06 and leaves
    // an 8 kHz side within 0.02 of unity. Mid at 10 Hz passes to 1e-9.
    EXPECT_LT (rms (width, 10.0, rate, 96000, true), 0.06);         // below the corner: about mono
    EXPECT_NEAR (rms (width, 8000.0, rate, 9600, true), 1.0, 0.02); // far above: nearly untouched
    EXPECT_NEAR (rms (width, 10.0, rate, 96000, false), 1.0, 1e-9); // mid is never touched
}

TEST (WidthSection, SpaceTiltsTheSideAtThreeKilohertz)
{
    const double rate = 96000.0;
    for (double space : { 100.0, -100.0 })
    {
        WidthSection width;
        width.setSpace (space);
        // The mono sum is moved to 20 Hz so its low cut does not reach 3 kHz.
        width.setMonoSumHz (20.0);
        width.prepare (rate);
        // 19200 samples at 96 kHz, of which the second half is measured.
        const double gainDb = 20.0 * std::log10 (rms (width, 3000.0, rate, 19200, true));
        EXPECT_NEAR (gainDb, space > 0.0 ? 3.0 : -3.0, 0.02) << space;
    }
}

TEST (WidthSection, SeedDerivesBiasGainAndNoiseStream)
{
    WidthSection a, b;
    a.setSeed (kSeed, 1.0);
    b.setSeed (kSeed, 1.0);
    // The derived values are fixed by the seed and spread, and a second section with the same seed
    // gets the same bias.
    EXPECT_DOUBLE_EQ (a.getBias(), 0.1637336273573569);
    EXPECT_DOUBLE_EQ (a.getGainTolerance(), 0.955074726587156);
    EXPECT_EQ (a.getNoiseState(), 0xced86f3f5aed02bdULL);
    EXPECT_EQ (a.getBias(), b.getBias());

    a.setSeed (kSeed, 2.0);
    EXPECT_DOUBLE_EQ (a.getBias(), 0.17746725471471375);

    // Spread 0 gives the nominal bias 0.15 and gain 1. A NaN spread also gives the nominal bias.
    a.setSeed (kSeed, 0.0);
    EXPECT_EQ (a.getBias(), 0.15);
    EXPECT_EQ (a.getGainTolerance(), 1.0);

    a.setSeed (0xcc59d25a401f0a6eULL, 1.0); // the tag itself: falls back
    // A seed equal to the section's tag makes the key fall back, giving this fixed noise state.
    EXPECT_EQ (a.getNoiseState(), 0x51f8a842ca4bef92ULL);

    a.setSeed (1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (a.getBias(), 0.15);
}

TEST (WidthSection, NoiseSwitchDipsTowardTheInput)
{
    WidthSection width;
    width.prepare (48000.0); // 20 ms ramp, 3 ms (144-sample) hold
    width.setNoiseEnabled (true);
    double l = 0.0, r = 0.0;
    width.processSample (l, r);
    // Setting the noise state it already has causes no dip.
    EXPECT_EQ (width.getEnableGain(), 1.0); // unchanged value: no dip

    width.setNoiseEnabled (false);
    EXPECT_FALSE (width.isNoiseEnabled());
    width.reset();           // the hold survives reset
    width.prepare (48000.0); // and prepare
    double lowest = 1.0;
    for (int i = 0; i < 2000; ++i)
    {
        width.processSample (l, r);
        lowest = std::min (lowest, width.getEnableGain());
    }
    // At 48 kHz the ramp is 960 samples. Ramping down through the 144-sample hold reaches 1 -
    // 144/960 = 0.85 before ramping back to 1.
    EXPECT_NEAR (lowest, 1.0 - 144.0 / 960.0, 1e-12);
    EXPECT_EQ (width.getEnableGain(), 1.0);
}

TEST (WidthSection, DisabledPassesInputAfterTheRamp)
{
    WidthSection width;
    width.setWidth (100.0);
    width.setSpace (60.0);
    width.prepare (48000.0);
    // Disabling ramps the enable gain to 0 over the 960-sample ramp. After that, input must pass
    // through exactly.
    width.setEnabled (false);
    for (int i = 0; i < 960; ++i)
    {
        double l = 0.5, r = -0.25;
        width.processSample (l, r);
    }
    EXPECT_EQ (width.getEnableGain(), 0.0);
    double l = 0.5, r = -0.25;
    width.processSample (l, r);
    EXPECT_EQ (l, 0.5);
    EXPECT_EQ (r, -0.25);
}

TEST (WidthSection, AutoGainCorrectsOneDecibelButNotTwoTenths)
{
    const double rate = 48000.0;
    auto settledLevelDb = [&] (double widthPercent, bool autoGain) {
        WidthSection width;
        width.setAutoGain (autoGain);
        width.setNoiseEnabled (false);
        width.setMonoSumHz (20.0);
        width.setWidth (widthPercent);
        width.prepare (rate);
        rms (width, 2000.0, rate, 10 * 48000, true); // settle the 0.5 s followers
        return 20.0 * std::log10 (rms (width, 2000.0, rate, 48000, true));
    };

    // 12.2% width makes the side gain 1.122, which is about +1.0 dB.
    const double oneDb = settledLevelDb (12.2, false);
    EXPECT_NEAR (oneDb, 1.0, 0.05);
    EXPECT_NEAR (settledLevelDb (12.2, true), 0.0, 0.05);

    // 2.33% gives 1.0233, about +0.2 dB. Auto gain must leave that unchanged to 1e-6 while it
    // corrects the 1 dB case to 0, so small level changes are left uncorrected.
    const double fifthDb = settledLevelDb (2.33, false);
    EXPECT_NEAR (fifthDb, 0.2, 0.05);
    EXPECT_NEAR (settledLevelDb (2.33, true), fifthDb, 1e-6);
}

TEST (WidthSection, DrawsFromAndFollowsTheSupply)
{
    PowerSupply supply;
    supply.reset();
    WidthSection width;
    width.setSupply (&supply);
    width.setWidth (100.0);
    width.prepare (48000.0);
    for (int i = 0; i < 4800; ++i)
    {
        const double x = 0.5 * std::sin (2.0 * M_PI * 1000.0 * i / 48000.0);
        double l = x, r = -x;
        width.processSample (l, r);
        // The supply is updated after each sample, as in the block core.
        supply.update();
    }
    // Mean |S| of a 0.5 sine is 1/pi: draw 0.03 / pi + 0.04 at full drive.
    EXPECT_GT (supply.getLoadLevel(), 0.04);
    // The upper bound 0.055 lies above the expected 0.03 / pi + 0.04, about 0.0495.
    EXPECT_LT (supply.getLoadLevel(), 0.03 * 0.5 + 0.04);

    // A heavily loaded, sagging rail raises the amplifier's gain factor toward 1.1.
    for (int i = 0; i < 4800; ++i)
    {
        double l = 0.1, r = -0.1;
        width.processSample (l, r);
        // Each sample adds a heavy draw of 20. The supply factor must rise above 1.05 but never
        // pass 1.1.
        supply.addDraw (20.0);
        supply.update();
    }
    EXPECT_GT (width.getSupplyFactor(), 1.05);
    EXPECT_LE (width.getSupplyFactor(), 1.1);
}

TEST (WidthSection, ExtremeInputStaysFinite)
{
    WidthSection width;
    width.setWidth (100.0);
    width.setSpace (100.0);
    width.setAutoGain (true);
    // 1000 Hz is the lowest rate accepted, per the absurd-rate test below.
    width.prepare (1000.0);
    for (double x : { 1e6, -1e6, 1e200, 0.0, -3.0 })
        for (int i = 0; i < 100; ++i)
        {
            double l = x, r = -x * 0.5;
            width.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << x;
        }
}

TEST (WidthSection, PrepareAndProcessingNeverAllocateAfterConstruction)
{
    WidthSection width;
    PowerSupply supply;
    // The counter is created after both objects are constructed, so only allocations from here on
    // count. That covers prepare at three rates, the oversampler index, seeding, processing and
    // reset.
    ombrix::test::AllocationCounter counter;
    width.setSupply (&supply);
    for (double rate : { 88200.0, 768000.0, 1000.0 })
    {
        width.prepare (rate);
        width.getOversamplerSet().setBothIndices (0);
        width.setSeed (kSeed, 1.0);
        width.setWidth (50.0);
        width.setNoiseEnabled (false);
        for (int i = 0; i < 64; ++i)
        {
            double l = 0.1, r = 0.2;
            width.processSample (l, r);
        }
        width.reset();
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (WidthSection, AbsurdRatesRunAtTheNearestSaneRate)
{
    const struct
    {
        double in, used;
    } rates[] = {
        { std::numeric_limits<double>::quiet_NaN(), 1000.0 },
        { 0.0, 1000.0 },
        { -44100.0, 1000.0 },
        { std::numeric_limits<double>::infinity(), kMaxSampleRate },
    };
    // NaN, zero and negative rates run at 1000 Hz and infinity at kMaxSampleRate. Processing at
    // those rates must stay finite.
    for (const auto& rate : rates)
    {
        WidthSection width;
        width.setWidth (70.0);
        width.setSpace (70.0);
        width.prepare (rate.in);
        EXPECT_EQ (width.getSampleRate(), rate.used);
        for (int i = 0; i < 256; ++i)
        {
            double l = std::sin (0.1 * i), r = std::cos (0.13 * i);
            width.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << rate.in;
        }
    }
}
