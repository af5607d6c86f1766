/*
 * Tests EQSection through its setters, processSample and the topologies it exposes. They cover the
 * gains each topology receives once the two mid bells interact, how gain and frequency settings
 * glide and reach every topology, range clamping, model selection, the supply factor and current
 * draw, level matching, bypass, and the fade around a model change. Most tests prepare at 96 kHz,
 * set parameters, then run samples through run so glides and fades advance. Afterwards they read
 * gains, frequencies or Q back from getTopology(...).getBandFilter(...). As expectWorkedGains
 * reads them, band filters pair by band and channel: 0/1 low, 2/3 mid, 4/5 high, 6/7 mid-low.
 */
#include "circuits/eq/EQSection.h"

#include "circuits/analog/PowerSupply.h"
#include "circuits/ResponseProbe.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace ombrix::circuits;
using ombrix::circuits::testing::measureGainDb;

namespace
{
// Rate used for prepare in most tests and passed to the probe in eqGainDb.
constexpr double kRate = 96000.0;

// Feeds a sine of 0.05 rad per sample (about 764 Hz at 96 kHz), scaled by level, to both channels
// and drops the output. With the default level 0 it only advances the section's glides, fades and
// level detection on silence.
void run (EQSection& eq, int samples, double level = 0.0)
{
    for (int i = 0; i < samples; ++i)
    {
        double l = level * std::sin (0.05 * i), r = l;
        eq.processSample (l, r);
    }
}

// Gain in dB of the whole section at hz, with processSample wrapped in a lambda as the device the
// probe drives.
double eqGainDb (EQSection& eq, double hz)
{
    return measureGainDb ([&] (double& l, double& r) { eq.processSample (l, r); }, kRate, hz, 0.3);
}

// Gains in the order high, mid, low, midLow, the order the g.high/mid/low/midLow checks and the
// brace list in the neighbour-term check follow.
EQSection::BandGains bothMids (double mid, double midLow) { return { 0.0, mid, 0.0, midLow }; }

// Mid and mid-low both +6 dB at one frequency, the other bands at 0 dB: the gains each
// topology receives.
struct WorkedCase
{
    // EQSection model index the row applies to.
    int topology;
    // Expected gains in dB after interaction, per band.
    double high, mid, low, midLow;
};
// sllamok and apy pass the set gains unchanged. nevy takes 0.2 × 6 off each mid (6 − 1.2 = 4.8).
// maney adds the neighbour term 0.08 × 6 = 0.48 and takes 0.4 × 6 off (6 + 0.48 − 2.4 = 4.08).
constexpr WorkedCase kWorkedExample[] = {
    // clang-format off
    { EQSection::nevy, 0.0, 4.8, 0.0, 4.8 },       { EQSection::pultey, 0.48, 5.88, 0.96, 5.88 },
    { EQSection::maney, 0.48, 4.08, 0.96, 4.08 },  { EQSection::sllamok, 0.0, 6.0, 0.0, 6.0 },
    // clang-format on
    { EQSection::apy, 0.0, 6.0, 0.0, 6.0 },
};

// Both mid bells at 1 kHz and +6 dB, so they overlap fully. The other bands keep their defaults,
// which the nevy, sllamok and apy rows expect to be 0 dB.
void setWorkedExample (EQSection& eq)
{
    eq.setMidFreqHz (1000.0);
    eq.setMidLowFreqHz (1000.0);
    eq.setMidGainDb (6.0);
    eq.setMidLowGainDb (6.0);
}

// Every band filter of every topology holds the worked gain.
void expectWorkedGains (const EQSection& eq)
{
    // Every topology is checked, not only the selected one, so each must receive the gains even
    // while another is in use.
    for (const auto& c : kWorkedExample)
    {
        const auto& t = eq.getTopology (c.topology);
        // Both channels of a band must hold the same gain; the filter index is 2 × band + channel.
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (t.getBandFilter (4 + ch).getGainDb(), c.high, 1e-9) << c.topology;
            EXPECT_NEAR (t.getBandFilter (2 + ch).getGainDb(), c.mid, 1e-9) << c.topology;
            EXPECT_NEAR (t.getBandFilter (0 + ch).getGainDb(), c.low, 1e-9) << c.topology;
            EXPECT_NEAR (t.getBandFilter (6 + ch).getGainDb(), c.midLow, 1e-9) << c.topology;
        }
    }
}
} // namespace

TEST (EQSection, CrossBandInteractionOfTheWorkedExample)
{
    for (const auto& c : kWorkedExample)
    {
        // Called on the class without a section. The two frequencies at 1 kHz are the case of full
        // overlap.
        const auto g = EQSection::interactedGains (c.topology, bothMids (6.0, 6.0), 1000.0, 1000.0);
        EXPECT_NEAR (g.high, c.high, 1e-12) << c.topology;
        EXPECT_NEAR (g.mid, c.mid, 1e-12) << c.topology;
        EXPECT_NEAR (g.low, c.low, 1e-12) << c.topology;
        EXPECT_NEAR (g.midLow, c.midLow, 1e-12) << c.topology;
    }
}

TEST (EQSection, OverlapNeedsSameSignGainsWithinOneAndAHalfOctaves)
{
    // Opposite signs: only the neighbour terms remain.
    auto g = EQSection::interactedGains (EQSection::maney, bothMids (6.0, -6.0), 1000.0, 1000.0);
    // Opposite signs leave no overlap, so for maney each mid keeps only 0.08 times the other mid's
    // gain.
    EXPECT_NEAR (g.mid, 6.0 + 0.08 * -6.0, 1e-12);
    EXPECT_NEAR (g.midLow, -6.0 + 0.08 * 6.0, 1e-12);

    // 1.5 octaves and more apart: no overlap.
    for (const double ratio : { 1.5, 2.0, 4.0 })
    {
        // The second frequency is the first divided by 2^ratio, so ratio is the distance in
        // octaves; 1.5 octaves is already outside the overlap.
        g = EQSection::interactedGains (EQSection::nevy, bothMids (-6.0, -3.0), 2000.0, 2000.0 / std::exp2 (ratio));
        EXPECT_NEAR (g.mid, -6.0, 1e-12) << ratio;
        EXPECT_NEAR (g.midLow, -3.0, 1e-12) << ratio;
    }

    // Half an octave apart, both cut: overlap 3 x 2/3 = 2, and cuts give way upward.
    g = EQSection::interactedGains (EQSection::nevy, bothMids (-6.0, -3.0), 2000.0, 2000.0 / std::sqrt (2.0));
    // Both cuts move toward 0 dB by nevy's share 0.2 × 2 = 0.4, so −6 becomes −5.6 and −3 becomes
    // −2.6. Here, at one octave (a third) and at 1.5 octaves (none), the expected overlap falls as
    // 1 − octaves / 1.5.
    EXPECT_NEAR (g.mid, -6.0 + 0.2 * 2.0, 1e-12);
    EXPECT_NEAR (g.midLow, -3.0 + 0.2 * 2.0, 1e-12);

    // The mid-low neighbour term fades in over the first decibel of mid-low gain.
    g = EQSection::interactedGains (EQSection::pultey, { 0.0, 0.0, 5.0, 0.5 }, 1000.0, 300.0);
    // Low at 5 dB and mid-low at 0.5 dB: the neighbour term 0.08 × 5 = 0.4 is scaled by 0.5, so
    // mid-low ends at 0.7.
    EXPECT_NEAR (g.midLow, 0.5 + 0.08 * 5.0 * 0.5, 1e-12);
}

TEST (EQSection, TopologiesReceiveTheInteractedGainsOnceTheGainsSettle)
{
    EQSection eq;
    eq.prepare (kRate);
    setWorkedExample (eq);
    // Half a second of silence lets the gain glides finish before the topologies are read.
    run (eq, static_cast<int> (0.5 * kRate));

    // The settled gains are pushed once more, so the topologies hold the worked values
    // themselves, not the last ones a 0.02 dB push step short of them.
    expectWorkedGains (eq);
}

// The overlap of the mid bells depends on their distance, so settling the same settings
// in another order (gains first, then a frequency) must give the same gains.
TEST (EQSection, InteractedGainsDoNotDependOnWhichKnobMovedLast)
{
    // Two sections reach the same final settings by different paths. One sets the gains at equal
    // frequencies and then moves the mid-low; the other moves the frequency first.
    EQSection gainsLast, frequencyLast;
    for (auto* eq : { &gainsLast, &frequencyLast })
    {
        eq->prepare (kRate);
        eq->setMidFreqHz (1000.0);
        eq->setMidLowFreqHz (1000.0);
    }
    frequencyLast.setMidGainDb (6.0);
    frequencyLast.setMidLowGainDb (6.0);
    run (frequencyLast, static_cast<int> (0.5 * kRate));
    frequencyLast.setMidLowFreqHz (500.0); // an octave apart: a third of the overlap is left
    run (frequencyLast, static_cast<int> (1.0 * kRate));

    gainsLast.setMidLowFreqHz (500.0);
    run (gainsLast, static_cast<int> (0.5 * kRate));
    gainsLast.setMidGainDb (6.0);
    gainsLast.setMidLowGainDb (6.0);
    run (gainsLast, static_cast<int> (1.0 * kRate));

    // One octave apart, 6 × 1/3 = 2 dB of overlap is left. nevy expects 6 − 0.4 = 5.6, and maney,
    // with its 0.48 neighbour term, 6 + 0.48 − 0.8 = 5.68.
    const double overlap = 6.0 / 3.0;
    // Only the channel 0 mid filter (index 2) is compared.
    for (const auto& [topology, share] : { std::pair { EQSection::nevy, 0.2 }, { EQSection::maney, 0.4 } })
        for (auto* eq : { &gainsLast, &frequencyLast })
            EXPECT_NEAR (eq->getTopology (topology).getBandFilter (2).getGainDb(), 6.0 + (topology == EQSection::maney ? 0.48 : 0.0) - share * overlap, 1e-9)
                << topology;
}

// A reset (every oversampling change prepares the sections) must not drop the
// interaction while the knobs rest.
TEST (EQSection, ResetKeepsTheInteractionOfRestingGains)
{
    EQSection eq;
    setWorkedExample (eq);
    // No sample is processed after this prepare, so the interacted gains must already be in place
    // without any glide.
    eq.prepare (2.0 * kRate);
    expectWorkedGains (eq);
}

TEST (EQSection, SettersClampToTheBandRanges)
{
    EQSection eq;
    eq.setHighFreqHz (5000.0); // the parameter's default acts as 6 kHz
    eq.setLowFreqHz (20.0);
    eq.setMidFreqHz (50000.0);
    eq.setMidLowFreqHz (100.0);
    eq.setMidLowGainDb (30.0);
    // A NaN gain is expected to land on the low limit, −12 dB, as the check on filter 0 shows.
    eq.setLowGainDb (std::nan (""));
    eq.setHighGainDb (-20.0);
    eq.reset();
    // sllamok is read because it passes the set gains through unchanged. Band frequency index 0 is
    // low, 1 mid, 2 high, 3 mid-low.
    const auto& sll = eq.getTopology (EQSection::sllamok);
    // The clamps implied: high 6 to 18 kHz, low 40 to 400 Hz, mid and mid-low 200 Hz to 12 kHz,
    // gains at +12 dB (mid-low) and −12 dB (low, high).
    EXPECT_EQ (sll.getBandFrequencyHz (2), 6000.0);
    EXPECT_EQ (sll.getBandFrequencyHz (0), 40.0);
    EXPECT_EQ (sll.getBandFrequencyHz (1), 12000.0);
    EXPECT_EQ (sll.getBandFrequencyHz (3), 200.0);
    EXPECT_EQ (sll.getBandFilter (6).getGainDb(), 12.0);
    EXPECT_EQ (sll.getBandFilter (0).getGainDb(), -12.0);
    EXPECT_EQ (sll.getBandFilter (4).getGainDb(), -12.0);

    // Second pass: values past the opposite end of each range.
    eq.setHighFreqHz (20000.0);
    eq.setLowFreqHz (1000.0);
    eq.setMidLowFreqHz (13000.0);
    eq.setMidFreqHz (100.0);
    eq.reset();
    EXPECT_EQ (sll.getBandFrequencyHz (2), 18000.0);
    EXPECT_EQ (sll.getBandFrequencyHz (0), 400.0);
    EXPECT_EQ (sll.getBandFrequencyHz (3), 12000.0);
    EXPECT_EQ (sll.getBandFrequencyHz (1), 200.0);
}

TEST (EQSection, ModelIndicesMapToTopologies)
{
    EQSection eq;
    EXPECT_EQ (eq.getModel(), EQSection::sllamok);
    // Indices 0 to 4 select directly; an index beyond either end falls back to 3.
    for (const auto& [index, expected] : { std::pair { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 3 }, { -1, 3 } })
    {
        eq.setModel (index);
        // reset makes the choice take effect at once. Otherwise the model waits behind the change
        // fade, as the fade test shows.
        eq.reset();
        EXPECT_EQ (eq.getModel(), expected) << index;
    }
}

TEST (EQSection, SupplyFactorFollowsThePositiveRail)
{
    // supplyFactorFor(rail, nominal) is 1 at nominal and rises as the rail sags. It is held to
    // 1.05 at 27 % of nominal and 0.95 at 180 %, and is 1 when the nominal is 0.
    EXPECT_EQ (EQSection::supplyFactorFor (18.0, 18.0), 1.0);
    // A 4 % sag gives about 1.038.
    EXPECT_NEAR (EQSection::supplyFactorFor (0.96 * 18.0, 18.0), 1.03808, 1e-5);
    EXPECT_EQ (EQSection::supplyFactorFor (0.27 * 24.0, 24.0), 1.05);
    EXPECT_EQ (EQSection::supplyFactorFor (1.8 * 24.0, 24.0), 0.95);
    EXPECT_EQ (EQSection::supplyFactorFor (12.0, 0.0), 1.0);
    // Lower rail, larger factor.
    EXPECT_GT (EQSection::supplyFactorFor (17.0, 18.0), EQSection::supplyFactorFor (19.0, 18.0));
}

TEST (EQSection, DrawsCurrentFromTheSupplyWhileEnabled)
{
    EQSection eq;
    PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();
    eq.prepare (kRate);
    eq.setPowerSupply (&supply);
    eq.setHighGainDb (6.0);
    eq.setLowGainDb (-4.0);
    // 0.2 s of silent input lets the supply's load reading settle.
    for (int i = 0; i < static_cast<int> (0.2 * kRate); ++i)
    {
        double l = 0.0, r = 0.0;
        eq.processSample (l, r);
        supply.update();
    }
    // The load reaches 0.045 with silent input, so the draw here does not follow the signal.
    EXPECT_NEAR (supply.getLoadLevel(), 0.004 * 10.0 + 0.005, 1e-6);

    eq.setEnabled (false);
    for (int i = 0; i < static_cast<int> (0.2 * kRate); ++i)
    {
        double l = 0.0, r = 0.0;
        eq.processSample (l, r);
        supply.update();
    }
    // Once disabled, the draw falls to effectively nothing within another 0.2 s.
    EXPECT_LT (supply.getLoadLevel(), 1e-9);
}

TEST (EQSection, AutoGainKeepsCloseLevelsAndLimitsItsCorrectionToTwoDecibels)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.autoGainEnabled = true;
    eq.setHighGainDb (0.2); // within the +-0.3 dB dead band
    eq.reset();
    // Three seconds of the helper's tone at 0.1 with a 0.2 dB boost must leave the level match at
    // exactly unity.
    run (eq, static_cast<int> (3.0 * kRate), 0.1);
    EXPECT_NEAR (eq.getAutoGain(), 1.0, 1e-9);

    eq.setHighFreqHz (6000.0);
    eq.setHighGainDb (12.0);
    eq.reset();
    double lowest = 1.0;
    for (int i = 0; i < static_cast<int> (5.0 * kRate); ++i)
    {
        // A 20 kHz tone sits in the +12 dB high band, so the louder output pulls the level match
        // down.
        double l = 0.01 * std::sin (2.0 * M_PI * 20000.0 * i / kRate), r = l;
        eq.processSample (l, r);
        lowest = std::min (lowest, eq.getAutoGain());
    }
    // 0.7943 is −2 dB as a linear gain (10^(−2/20)); the match must approach it without ever going
    // below.
    EXPECT_GE (lowest, 0.7943);
    EXPECT_NEAR (eq.getAutoGain(), 0.7943, 1e-3);

    eq.autoGainEnabled = false;
    run (eq, static_cast<int> (5.0 * kRate));
    // With level matching off, the gain returns to unity within 5 s of silence.
    EXPECT_NEAR (eq.getAutoGain(), 1.0, 1e-3);
}

TEST (EQSection, DisabledSectionPassesItsInputBitForBitAndSwitchesTopologyAtOnce)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.setModel (EQSection::maney);
    eq.setMidGainDb (9.0);
    eq.setHighGainDb (-5.0);
    eq.reset();
    eq.autoGainEnabled = true;
    eq.setEnabled (false);

    int calls = 0;
    // Single-sample calls until the enable fade reaches 0; it is expected to last 20 ms, 1920
    // samples at 96 kHz.
    for (; eq.getEnableGain() > 0.0; ++calls)
        run (eq, 1, 0.5);
    EXPECT_NEAR (calls, static_cast<int> (0.02 * kRate), 1);

    std::uint64_t state = 99;
    for (int i = 0; i < 20000; ++i)
    {
        // 64-bit linear congruential step; the top 53 bits scaled by 2^−53, minus 0.5, give a
        // double in [−0.5, 0.5).
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double x = static_cast<double> (state >> 11) * 0x1.0p-53 - 0.5;
        double l = x, r = -x;
        eq.processSample (l, r);
        // Exact equality: even with level matching on, the bypass must neither scale nor delay a
        // sample.
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, -x);
    }

    // While disabled, a model change takes effect within one sample, without a fade.
    eq.setModel (EQSection::nevy);
    run (eq, 1);
    EXPECT_EQ (eq.getModel(), EQSection::nevy);
}

TEST (EQSection, TopologyChangeFadesOutSwitchesAndFadesBack)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.setModel (EQSection::apy);
    // The pre-compressor setting must arrive together with the model once the switch happens.
    eq.setPreCompressor (true);
    int calls = 0;
    // The model switches after a 1.5 ms fade-out, 144 samples at 96 kHz. The cap ends the loop if
    // it never switches.
    while (eq.getModel() != EQSection::apy && calls < 10000)
    {
        run (eq, 1);
        ++calls;
    }
    EXPECT_EQ (calls, static_cast<int> (0.0015 * kRate));
    EXPECT_TRUE (eq.isPreCompressor());
    // 30 ms more must bring the enable gain back to 1 and clear the pending change.
    run (eq, static_cast<int> (0.01 * kRate + 0.02 * kRate));
    EXPECT_NEAR (eq.getEnableGain(), 1.0, 1e-9);
    EXPECT_FALSE (eq.isChangePending());

    // Setting values the section already has must not start a new change.
    eq.setModel (EQSection::apy);
    eq.setSharp (false);
    EXPECT_FALSE (eq.isChangePending());
}

TEST (EQSection, SelectedTopologyShapesTheSoundAtLowLevel)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.setMidFreqHz (3000.0);
    eq.setMidGainDb (10.0);
    eq.setModel (EQSection::apy);
    eq.reset();
    // apy's mid bell must reach the set 10 dB at its 3 kHz centre and leave 100 Hz at 0 dB, each
    // within 0.05 dB.
    EXPECT_NEAR (eqGainDb (eq, 3000.0), 10.0, 0.05);
    EXPECT_NEAR (eqGainDb (eq, 100.0), 0.0, 0.05);
}

TEST (EQSection, NoBandBeyondNyquistAfterADropFrom16xTo2x)
{
    EQSection eq;
    // Run at 16 × 48 kHz first, so the band state is set up for that rate before prepare drops it
    // to 96 kHz.
    eq.prepare (16.0 * 48000.0);
    eq.setHighFreqHz (18000.0);
    eq.setHighGainDb (12.0);
    eq.setLowGainDb (-12.0);
    eq.setModel (EQSection::pultey);
    run (eq, 20000, 0.9);
    eq.prepare (2.0 * 48000.0);
    // Right after prepare, each designed band frequency must be at or below 45 % of the new rate,
    // 43.2 kHz.
    for (int t = 0; t < EQSection::kNumTopologies; ++t)
        for (int f = 0; f < 8; ++f)
            EXPECT_LE (eq.getTopology (t).getBandFilter (f).getDesignedFrequencyHz(), 0.45 * 96000.0);

    double peak = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        // Alternating ±0.5 is a tone at the new Nyquist, 48 kHz; the peak bound fails if a band
        // left near it blows up.
        double l = (i % 2 == 0 ? 0.5 : -0.5), r = l;
        eq.processSample (l, r);
        peak = std::max (peak, std::abs (l));
    }
    EXPECT_LT (peak, 5.0);
}

TEST (EQSection, PrepareAndResetDoNotAllocate)
{
    EQSection eq;
    ombrix::test::AllocationCounter counter;
    // Rates both down and up; any allocation while preparing, resetting or processing makes the
    // count non-zero.
    for (const double rate : { 768000.0, 96000.0, 384000.0, 88200.0 })
    {
        eq.prepare (rate);
        eq.reset();
        run (eq, 64, 0.3);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (EQSection, SharpReachesEveryTopologyBehindTheFade)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.setMidGainDb (12.0);
    eq.reset();
    // Sharp waits behind the 1.5 ms change fade, so it is not visible at once.
    eq.setSharp (true);
    EXPECT_FALSE (eq.isSharp());
    // One sample past the 144-sample fade-out.
    run (eq, static_cast<int> (0.0015 * kRate) + 1);
    EXPECT_TRUE (eq.isSharp());
    // Sharp Q per topology: 4.68 for apy's mid, 2.5 for sllamok's channel 1 mid, 3.0 for pultey's
    // cut filter, reached through a cast to the concrete type.
    EXPECT_NEAR (eq.getTopology (EQSection::apy).getBandFilter (2).getQ(), 4.68, 1e-12);
    EXPECT_NEAR (eq.getTopology (EQSection::sllamok).getBandFilter (3).getQ(), 2.5, 1e-12);
    EXPECT_NEAR (static_cast<const PulteyEQ&> (eq.getTopology (EQSection::pultey)).getCutFilter (0).getQ(), 3.0, 1e-12);
}

TEST (EQSection, BandFrequenciesGlideAndReachEveryTopology)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.setMidFreqHz (2000.0); // from 4000 Hz
    run (eq, static_cast<int> (0.02 * kRate));
    // One time constant, within the 1 Hz push threshold.
    const double expected = 2000.0 + 2000.0 * std::exp (-1.0);
    for (int t = 0; t < EQSection::kNumTopologies; ++t)
        EXPECT_NEAR (eq.getTopology (t).getBandFrequencyHz (1), expected, 1.5) << t;

    // Once a glide has arrived the topologies have exactly the value that was set, not
    // the last value a threshold step short of it.
    eq.setLowFreqHz (40.0);
    eq.setLowGainDb (-3.0);
    // One second is many time constants, so every glide arrives and the exact set value is pushed.
    run (eq, static_cast<int> (1.0 * kRate));
    for (int t = 0; t < EQSection::kNumTopologies; ++t)
    {
        EXPECT_EQ (eq.getTopology (t).getBandFrequencyHz (1), 2000.0) << t;
        EXPECT_EQ (eq.getTopology (t).getBandFrequencyHz (0), 40.0) << t;
    }
    // sllamok's low filter must carry the set gain and frequency exactly.
    EXPECT_EQ (eq.getTopology (EQSection::sllamok).getBandFilter (0).getGainDb(), -3.0);
    EXPECT_EQ (eq.getTopology (EQSection::sllamok).getBandFilter (0).getFrequencyHz(), 40.0);
}

// A non-finite sample (from a section before this one) must neither stay in the bands
// nor stop the level match for good.
TEST (EQSection, NonFiniteInputLeavesNeitherFiltersNorLevelMatchPoisoned)
{
    EQSection eq;
    eq.prepare (kRate);
    eq.setModel (EQSection::maney);
    eq.setHighFreqHz (6000.0);
    eq.setHighGainDb (12.0);
    eq.reset();
    eq.autoGainEnabled = true;
    // 0.1 s of quiet tone before the NaN.
    run (eq, static_cast<int> (0.1 * kRate), 0.01);

    double l = std::nan (""), r = std::nan ("");
    // A single NaN sample on both channels.
    eq.processSample (l, r);

    double lowest = 1.0;
    for (int i = 0; i < static_cast<int> (5.0 * kRate); ++i)
    {
        l = 0.01 * std::sin (2.0 * M_PI * 20000.0 * i / kRate);
        r = l;
        eq.processSample (l, r);
        // Every later output must be finite.
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        lowest = std::min (lowest, eq.getAutoGain());
    }
    // The level match must still reach −2 dB, so the NaN did not stop it.
    EXPECT_NEAR (lowest, 0.7943, 1e-3);
}

// The rail reaches the drive of the magnetic components: a nominal rail leaves the sound
// exactly as without a supply, a sagging one changes it, and the clean topology (no
// components) ignores the rail.
TEST (EQSection, SupplyRailScalesTheDriveOfComponentTopologiesOnly)
{
    PowerSupply nominal, sagging;
    for (auto* s : { &nominal, &sagging })
    {
        s->prepare (kRate);
        s->reset();
    }
    for (int i = 0; i < static_cast<int> (0.5 * kRate); ++i)
    {
        // A draw of 2.0 on every sample for 0.5 s sags the positive rail enough that its factor
        // exceeds 1.001.
        sagging.addDraw (2.0);
        sagging.update();
    }
    const double factor = EQSection::supplyFactorFor (sagging.getRailPositive(), sagging.getRailPositiveNominal());
    ASSERT_GT (factor, 1.001);

    // maney is the topology with components; sllamok is the one expected to ignore the rail.
    for (const int model : { EQSection::maney, EQSection::sllamok })
    {
        EQSection alone, atNominal, sagged;
        for (auto* eq : { &alone, &atNominal, &sagged })
        {
            eq->prepare (kRate);
            eq->setModel (model);
            eq->setLowFreqHz (100.0);
            eq->setLowGainDb (12.0);
            eq->setMidGainDb (-9.0);
            eq->reset();
        }
        atNominal.setPowerSupply (&nominal);
        sagged.setPowerSupply (&sagging);

        bool differs = false;
        for (int i = 0; i < 20000; ++i)
        {
            const double x = 0.9 * std::sin (2.0 * M_PI * 80.0 * i / kRate);
            double l0 = x, r0 = x, l1 = x, r1 = x, l2 = x, r2 = x;
            alone.processSample (l0, r0);
            atNominal.processSample (l1, r1);
            sagged.processSample (l2, r2);
            // A supply at its nominal rail must give output bit-identical to having no supply.
            ASSERT_EQ (l1, l0);
            differs = differs || l2 != l0;
        }
        // Under the sagging rail, only maney's output may differ.
        EXPECT_EQ (differs, model == EQSection::maney) << model;
    }
}
