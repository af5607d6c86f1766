/*
 * Checks SubCompressorSection and HFCompressorSection. Each runs a compressor character on one
 * band and applies the result through a per-channel shelf gain. The tests cover range clamps,
 * times passed on to the characters, changes deferred behind a fade, glides of crossover and
 * threshold, auto gain, stereo link, load on a power supply, and whether the HF section feeds its
 * character exactly the filtered, boosted band. Helpers drive a section from functions of a shared
 * sample clock, or drive two sections side by side on one programme and require identical output.
 */
#include "CompTestSignals.h"
#include "DynamicsTestRig.h"
#include "circuits/analog/PowerSupply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ombrix::circuits;
using ombrix::circuits::testing::sineAt;
using ombrix::circuits::testing::StereoProgramme;

namespace
{
constexpr double kRate = 48000.0;

template <typename Section>
void run (Section& section, int samples, double (*leftSignal) (long), double (*rightSignal) (long), long& clock)
{
    for (int n = 0; n < samples; ++n, ++clock)
    {
        double left = leftSignal (clock), right = rightSignal (clock);
        section.processSample (left, right);
    }
}

double loudBass (long n) { return sineAt (0.5, 50.0, kRate, n); }
double silence (long) { return 0.0; }

// Same programme, same seed and exact equality: two settings that clamp to the same value must
// produce identical samples.
template <typename Section>
void runProgramme (Section& a, Section& b, int samples, std::uint64_t seed)
{
    StereoProgramme programme (seed, kRate);
    for (int n = 0; n < samples; ++n)
    {
        double left, right;
        programme.next (left, right);
        double leftB = left, rightB = right;
        a.processSample (left, right);
        b.processSample (leftB, rightB);
        ASSERT_EQ (left, leftB) << n;
        ASSERT_EQ (right, rightB) << n;
    }
}
} // namespace

TEST (BandCompressorSection, ReleasesBelow50msActAs50msAndAbove8000msAs8000ms)
{
    // The clamp check repeats for each model index from 0 to 4.
    for (int model = 0; model < 5; ++model)
    {
        SubCompressorSection shortest, fifty;
        for (auto* s : { &shortest, &fifty })
        {
            s->setThresholdDb (-18.0);
            s->setModel (model);
            s->reset();
        }
        shortest.setReleaseMs (1.0);
        fifty.setReleaseMs (50.0);
        // A 1 ms release reads back as 50 ms.
        EXPECT_EQ (shortest.getReleaseMs(), 50.0);
        runProgramme (shortest, fifty, 9600, 11);

        HFCompressorSection longest, eightThousand;
        longest.setModel (model);
        eightThousand.setModel (model);
        longest.setReleaseMs (20000.0);
        eightThousand.setReleaseMs (8000.0);
        // 20000 ms and 8000 ms must give the same output over 9600 samples.
        runProgramme (longest, eightThousand, 9600, 12);
    }
}

TEST (BandCompressorSection, HighBandCharactersAttackFollowsTheKnee)
{
    HFCompressorSection section;
    section.setAttackMs (1.0);
    EXPECT_EQ (section.getAttackMs(), 1.0);
    // The HF section passes its characters three times its own attack: 1 ms becomes 3 ms.
    EXPECT_DOUBLE_EQ (section.getCharacters().apy.getAttackMs(), 3.0);
    EXPECT_DOUBLE_EQ (section.getCharacters().sll.getAttackMs(), 3.0);

    // The knee is deferred, and its application passes the attack on again.
    section.setSoftKnee (false);
    EXPECT_DOUBLE_EQ (section.getCharacters().apy.getAttackMs(), 3.0);
    section.reset();
    // reset applies the deferred hard knee, and the attack passed on falls to 0.15 times the
    // section's, 0.15 ms.
    EXPECT_DOUBLE_EQ (section.getCharacters().apy.getAttackMs(), 0.15);

    // The hard-knee factor at 0.1 ms gives 0.015 ms, which the characters receive raised to 0.1
    // ms.
    section.setAttackMs (0.1); // 0.015 ms is held at 0.1 ms
    EXPECT_DOUBLE_EQ (section.getCharacters().apy.getAttackMs(), 0.1);

    SubCompressorSection sub;
    sub.setAttackMs (1.0);
    // The sub section passes its attack unscaled, and its own attack has a floor of 0.1 ms.
    EXPECT_DOUBLE_EQ (sub.getCharacters().apy.getAttackMs(), 1.0);
    sub.setAttackMs (0.0);
    EXPECT_EQ (sub.getAttackMs(), 0.1);
}

TEST (BandCompressorSection, CharactersHearTheirOwnCornerBehindTheCrossover)
{
    struct Case
    {
        bool high;
        double crossoverHz;
        double cornerHz;
    };
    // Every HF crossover, including the 30 kHz one that clamps to 20 kHz, gives a 400 Hz detector
    // corner. The sub corner is half the crossover, for example 250 Hz gives 125 Hz.
    const Case cases[] = { { true, 6000.0, 400.0 }, { true, 20000.0, 400.0 }, { true, 30000.0, 400.0 }, { false, 40.0, 20.0 }, { false, 250.0, 125.0 }, { false, 100.0, 50.0 } };

    for (const auto& c : cases)
    {
        SubCompressorSection sub;
        HFCompressorSection hf;
        auto check = [&] (auto& section) {
            section.setCrossoverHz (c.crossoverHz);
            section.reset();
            // reset applies the crossover at once, so the corner is right immediately.
            EXPECT_DOUBLE_EQ (section.getCharacters().sll.getFeed (0).cornerHz, c.cornerHz) << c.crossoverHz;

            // A glide to the setting pushes the same corner.
            section.setCrossoverHz (c.high ? 9000.0 : 70.0);
            section.reset();
            section.setCrossoverHz (c.crossoverHz);
            // One second of silence lets the glide finish. The applied crossover must then equal
            // the set one, and the corner must match within 1e-9.
            for (int n = 0; n < 48000; ++n)
            {
                double left = 0.0, right = 0.0;
                section.processSample (left, right);
            }
            EXPECT_NEAR (section.getCharacters().sll.getFeed (1).cornerHz, c.cornerHz, 1.0e-9) << c.crossoverHz;
            EXPECT_EQ (section.getAppliedCrossoverHz(), section.getCrossoverHz());
        };
        if (c.high)
            check (hf);
        else
            check (sub);
    }
}

TEST (BandCompressorSection, ShelfGainIsHeldWithinTwentyFourDecibels)
{
    SubCompressorSection section;
    section.setThresholdDb (-18.0);
    // At ratio 20 with -12 dB makeup the shelves would go below -24 dB; instead they are held at
    // exactly -24 dB.
    section.setRatio (20.0);
    section.setMakeupDb (-12.0);
    section.setParallelMix (1.0);
    section.reset();

    long clock = 0;
    run (section, 48000, loudBass, loudBass, clock);
    EXPECT_GT (section.gainReductionDb(), 12.0);
    EXPECT_EQ (section.getShelfGainDb (0), -24.0);
    EXPECT_EQ (section.getShelfGainDb (1), -24.0);
}

TEST (BandCompressorSection, ParallelZeroKeepsTheShelvesFlat)
{
    SubCompressorSection section;
    section.setThresholdDb (-18.0);
    section.setMakeupDb (12.0);
    // With no parallel mix the shelves stay at exactly 0 dB despite over 6 dB of reduction and 12
    // dB of makeup.
    section.setParallelMix (0.0);
    section.reset();

    long clock = 0;
    run (section, 24000, loudBass, loudBass, clock);
    EXPECT_GT (section.gainReductionDb(), 6.0);
    EXPECT_EQ (section.getShelfGainDb (0), 0.0);
    EXPECT_EQ (section.getShelfGainDb (1), 0.0);
}

TEST (BandCompressorSection, AutoGainCompensatesASteadyReductionAfterSeveralSeconds)
{
    // A low rate keeps thirty seconds cheap; the 6 s time constant is rate-independent.
    SubCompressorSection section;
    section.prepare (8000.0);
    section.setThresholdDb (-18.0);
    section.setParallelMix (1.0);
    section.setMakeupDb (0.0);
    section.autoGainEnabled = true;
    section.reset();

    for (long n = 0; n < 8000L * 30; ++n)
    {
        double left = sineAt (0.5, 50.0, 8000.0, n), right = left;
        section.processSample (left, right);
    }

    const double reduction = section.gainReductionDb();
    EXPECT_GT (reduction, 3.0);
    // Auto gain must cancel the reduction within 2%, leaving the shelf near 0 dB.
    EXPECT_NEAR (section.getAutoGainDb(), reduction, 0.02 * reduction);
    EXPECT_NEAR (section.getShelfGainDb (0), 0.0, 0.02 * reduction + 0.05);
}

// After an unlinked stretch the two shelves hold different gains. When the link comes on
// while the linked gain happens to sit near one of them, both must still follow it.
TEST (BandCompressorSection, LinkSwitchRedesignsBothShelves)
{
    SubCompressorSection section;
    section.setThresholdDb (-18.0);
    section.setRatio (10.0);
    section.setParallelMix (1.0);
    // Unlinked, the left channel gets loud bass and the right gets silence, so only the left shelf
    // drops.
    section.setLink (false);
    section.reset();

    long clock = 0;
    run (section, 48000, loudBass, silence, clock);
    EXPECT_LT (section.getShelfGainDb (0), -6.0);
    EXPECT_NEAR (section.getShelfGainDb (1), 0.0, 0.05);

    // A character that has not run yet has nothing to reduce: the linked gain stays at the
    // right channel's, while the left shelf still holds its reduction.
    section.setModel (CompressorCharacters::kApy);
    section.setLink (true);
    // Two seconds of silence give both shelves time to follow the linked gain.
    run (section, 96000, silence, silence, clock);

    EXPECT_TRUE (section.isLinked());
    EXPECT_EQ (section.getShelfGainDb (0), section.getShelfGainDb (1));
    EXPECT_NEAR (section.getShelfGainDb (0), 0.0, 0.05);
}

TEST (BandCompressorSection, PlacementAndNoiseChangeBehindTheFade)
{
    HFCompressorSection section;
    // A new section starts before the compressor with noise on. Both setters wait for the fade and
    // read unchanged until it applies them.
    EXPECT_FALSE (section.isPostCompressor());
    section.setPostCompressor (true);
    section.setNoiseEnabled (false);
    EXPECT_FALSE (section.isPostCompressor());
    EXPECT_TRUE (section.isNoiseEnabled());

    long clock = 0;
    // 71 samples are not enough; the 72nd applies placement and noise together.
    run (section, 71, silence, silence, clock);
    EXPECT_FALSE (section.isPostCompressor());
    run (section, 1, silence, silence, clock);
    EXPECT_TRUE (section.isPostCompressor());
    EXPECT_FALSE (section.isNoiseEnabled());
}

TEST (BandCompressorSection, SettingsClampToTheirRanges)
{
    SubCompressorSection sub;
    HFCompressorSection hf;

    // The sub crossover is held to 40 to 250 Hz and the HF one to 6000 to 20000 Hz. The ratio is
    // held to 1 to 20 and the attack to 500 ms at most.
    sub.setCrossoverHz (10.0);
    EXPECT_EQ (sub.getCrossoverHz(), 40.0);
    sub.setCrossoverHz (1000.0);
    EXPECT_EQ (sub.getCrossoverHz(), 250.0);
    hf.setCrossoverHz (22000.0);
    EXPECT_EQ (hf.getCrossoverHz(), 20000.0);
    hf.setCrossoverHz (100.0);
    EXPECT_EQ (hf.getCrossoverHz(), 6000.0);

    sub.setRatio (0.5);
    EXPECT_EQ (sub.getRatio(), 1.0);
    sub.setRatio (50.0);
    EXPECT_EQ (sub.getRatio(), 20.0);
    sub.setAttackMs (900.0);
    EXPECT_EQ (sub.getAttackMs(), 500.0);
}

TEST (BandCompressorSection, ThresholdGlideSettlesOnTheSetValue)
{
    SubCompressorSection section;
    section.setThresholdDb (-10.0);
    section.reset();
    section.setThresholdDb (-10.03); // a move smaller than the redesign step still arrives
    long clock = 0;
    run (section, 4800, silence, silence, clock);
    // Exact equality: the glide must land on -10.03 itself, not within a step of it.
    EXPECT_EQ (section.getCharacters().sll.getCurve().thresholdDb, -10.03);
    EXPECT_EQ (section.getCharacters().apy.getCurve().thresholdDb, -10.03);
}

TEST (BandCompressorSection, SupplyLoadOnlyWhileWet)
{
    PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();

    SubCompressorSection section;
    // The section reaches the supply through this raw pointer and must outlive none of it;
    // supply.update runs after each sample.
    section.supply = &supply;
    section.setEnabled (false);
    section.reset();

    long clock = 0;
    for (int n = 0; n < 4800; ++n, ++clock)
    {
        double left = loudBass (clock), right = left;
        section.processSample (left, right);
        supply.update();
    }
    // While disabled, the section puts no load on the supply even with loud bass.
    EXPECT_EQ (supply.getLoadLevel(), 0.0);

    section.setEnabled (true);
    for (int n = 0; n < 4800; ++n, ++clock)
    {
        double left = loudBass (clock), right = left;
        section.processSample (left, right);
        supply.update();
    }
    // Enabled, the load rises and the positive rail sags below nominal.
    EXPECT_GT (supply.getLoadLevel(), 0.008);
    EXPECT_LT (supply.getRailPositive(), supply.getRailPositiveNominal());
}

// The HF section feeds its characters the high band 11 dB hotter ("Maney": 12 dB), with a
// 400 Hz detector corner and three times the attack: a character driven by hand the same
// way reports the same reduction, sample for sample.
TEST (BandCompressorSection, HighBandFeedsItsCharacterTheBoostedBand)
{
    struct Case
    {
        int character;
        double feedGain;
    };
    for (const auto& c : { Case { CompressorCharacters::kSll, 3.548133892335755 },
                           Case { CompressorCharacters::kManey, 3.9810717055349722 } })
    {
        HFCompressorSection section;
        section.setModel (c.character);
        section.setThresholdDb (-18.0);
        section.prepare (kRate);

        CompressorCharacters reference;
        reference.prepare (kRate);
        // The reference gets the settings the section is expected to pass on: 9 ms attack, 150 ms
        // release, ratio 4, soft knee and -18 dB threshold.
        reference.setAttackMs (9.0);
        reference.setReleaseMs (150.0);
        reference.setRatio (4.0);
        reference.setSoftKnee (true);
        reference.setThresholdDb (-18.0);
        reference.reset();
        // The 400 Hz detector corner is set between two resets, so it is in force from the first
        // sample.
        reference.setSidechainFilterHz (400.0);
        reference.reset();

        SidechainFilter feedLeft, feedRight;
        // Each channel of the reference feed is filtered at 14 kHz and then multiplied by the feed
        // gain.
        feedLeft.setup (kRate, 14000.0, true);
        feedRight.setup (kRate, 14000.0, true);

        StereoProgramme programme (31, kRate);
        double largest = 0.0;
        for (int n = 0; n < 24000; ++n)
        {
            double left, right;
            programme.next (left, right);
            double refLeft = feedLeft.process (left) * c.feedGain;
            double refRight = feedRight.process (right) * c.feedGain;
            // The character index, a factor of 1.0 and the two feeds go in, and the reduction the
            // section must report comes out, compared exactly.
            const double expected = reference.process (c.character, 1.0, refLeft, refRight);

            section.processSample (left, right);
            ASSERT_EQ (section.gainReductionDb(), expected) << c.character << " at " << n;
            largest = std::max (largest, expected);
        }
        // Over 1 dB of reduction somewhere shows the match was not between two idle compressors.
        EXPECT_GT (largest, 1.0) << c.character;
    }
}
