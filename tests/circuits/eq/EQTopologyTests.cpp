/*
 * Exercises the five EQ topologies through their shared base class. It covers identifiers and
 * component settings, the Q tables and how gain widens them, the Pultey cut routing, low-level
 * response, Sllamok linearity, signal-driven retuning, Nyquist clamping across rate changes,
 * repeatability after prepare, and four-lane against two-lane processing. Most tests walk the list
 * built by allTopologies, and each per-topology expectation table is indexed in that same order.
 * Every test calls prepare before any setter, measurement or processSample, and gains are read
 * with measureGainDb driving processSample at the topology's prepared rate.
 */
#include "circuits/eq/ApyEQ.h"
#include "circuits/eq/ManeyEQ.h"
#include "circuits/eq/NevyEQ.h"
#include "circuits/eq/PulteyEQ.h"
#include "circuits/eq/SllamokEQ.h"

#include "circuits/ResponseProbe.h"
#include "circuits/core/WideLanes.h"

#include "support/WideLanesSwitch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace ombrix::circuits;
using ombrix::circuits::eqcore::EQTopologyBase;
using ombrix::circuits::testing::measureGainDb;

namespace
{
// Rate used by most tests, high enough that the band centres they set sit far below 0.45 of it.
constexpr double kRate = 96000.0;

// Builds new objects on every call, so no state carries between tests. The order Pultey, Maney,
// Nevy, Sllamok, Apy must match the row order of every expected-value array below.
std::vector<std::unique_ptr<EQTopologyBase>> allTopologies()
{
    std::vector<std::unique_ptr<EQTopologyBase>> all;
    all.push_back (std::make_unique<PulteyEQ>());
    all.push_back (std::make_unique<ManeyEQ>());
    all.push_back (std::make_unique<NevyEQ>());
    all.push_back (std::make_unique<SllamokEQ>());
    all.push_back (std::make_unique<ApyEQ>());
    return all;
}

// Deterministic 64-bit linear congruential generator, seeded by aggregate initialisation of state,
// so every run and every compared render sees the same sequence.
struct Noise
{
    std::uint64_t state;
    double next (double amplitude)
    {
        // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits scaled by 2^-53 give a value in [0, 1), and doubling then subtracting 1
        // maps it to [-1, 1). For example, state >> 11 equal to 2^52 gives 0.5, which becomes 0.
        return amplitude * (static_cast<double> (state >> 11) * 0x1.0p-53 * 2.0 - 1.0);
    }
};

// Uses the topology's own sample rate, so prepare must already have run. The default of -40 dBFS
// keeps the driven cores nearly still, so the result reflects the designed response.
double topologyGainDb (EQTopologyBase& eq, double hz, double levelDb = -40.0)
{
    return measureGainDb ([&] (double& l, double& r) { eq.processSample (l, r); }, eq.getSampleRate(), hz, 0.25, levelDb);
}

// Filters come in left/right pairs at index 2 * band + channel, with bands ordered low, mid, high,
// mid-low. The mid band's left filter is therefore 2 and its right filter is midLeft + 1.
constexpr int midLeft = 2;
} // namespace

TEST (EQTopologies, IdentifiersAndComponentSettings)
{
    struct Expected
    {
        const char* id;
        bool components;
        int type;
        double lowNominal;
    };
    // Only Sllamok reports component models as disabled, and its row still expects type 0 and a
    // low nominal value of 0.1.
    const Expected expected[] = { { "circuit-eq-pultey", true, 0, 0.1 }, { "circuit-eq-maney", true, 2, 0.15 }, { "circuit-eq-nevy", true, 1, 0.12 }, { "circuit-eq-sllamok", false, 0, 0.1 }, { "circuit-eq-apy", true, 1, 0.1 } };
    auto all = allTopologies();
    for (std::size_t t = 0; t < all.size(); ++t)
    {
        all[t]->prepare (kRate);
        EXPECT_EQ (std::string (all[t]->getCircuitId()), expected[t].id);
        EXPECT_EQ (all[t]->areComponentModelsEnabled(), expected[t].components);
        EXPECT_EQ (all[t]->getComponentModelType(), expected[t].type);
        EXPECT_EQ (all[t]->getComponentValue (0), expected[t].lowNominal);
    }
}

// The mid band's Q at +12 dB: driven topologies widen it by gain/6 x their proportional
// amount; the undriven one keeps its table value.
TEST (EQTopologies, BandQGrowsWithGainOnDrivenTopologies)
{
    // The factor is 1 + (12 / 6) × proportional amount. With 0.18 that gives 1.36, so Pultey
    // expects 0.6 × 1.36 = 0.816. Apy's 0.8 gives 2.6, and Sllamok, whose drive is 0, keeps its
    // table value of 0.85.
    const double normal[] = { 0.6 * 1.36, 0.45 * 1.36, 1.1 * 1.36, 0.85, 0.62 * 2.6 };
    const double sharp[] = { 2.5 * 1.36, 2.5 * 1.36, 3.0 * 1.36, 2.5, 1.8 * 2.6 };
    auto all = allTopologies();
    for (std::size_t t = 0; t < all.size(); ++t)
    {
        auto& eq = *all[t];
        eq.prepare (kRate);
        eq.setMidGain (12.0);
        EXPECT_NEAR (eq.getBandFilter (midLeft).getQ(), normal[t], 1e-12) << eq.getCircuitId();
        // Both channels of the band must carry the identical Q.
        EXPECT_EQ (eq.getBandFilter (midLeft + 1).getQ(), eq.getBandFilter (midLeft).getQ());
        eq.setSharp (true);
        EXPECT_NEAR (eq.getBandFilter (midLeft).getQ(), sharp[t], 1e-12) << eq.getCircuitId();
    }
}

TEST (EQTopologies, PulteySendsBoostToTheShelfAndCutToTheCutFilter)
{
    PulteyEQ eq;
    eq.prepare (kRate);

    struct Case
    {
        double gain;
        bool sharp;
        double shelf, cut, cutQ;
    };
    // All cases share one instance, but each sets both sharp and gain, so no earlier case decides
    // a later result. The -40 dB case shows the cut clamped to -24 dB with Q 3.3. Sharp doubles
    // the cut Q, for example 1.77 becoming 3.54.
    for (const auto& c : { Case { 6.0, false, 6.0, 0.0, 1.5 }, Case { 6.0, true, 6.0, 0.0, 3.0 },
                           Case { -6.0, false, 0.0, -6.0, 1.77 }, Case { -6.0, true, 0.0, -6.0, 3.54 },
                           Case { -40.0, false, 0.0, -24.0, 3.3 } })
    {
        eq.setSharp (c.sharp);
        eq.setLowGain (c.gain);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (eq.getBandFilter (ch).getGainDb(), c.shelf);
            EXPECT_EQ (eq.getCutFilter (ch).getGainDb(), c.cut);
            EXPECT_NEAR (eq.getCutFilter (ch).getQ(), c.cutQ, 1e-12);
        }
    }
}

TEST (EQTopologies, PulteyLowCutIsHeardBelowTheLowFrequency)
{
    PulteyEQ eq;
    eq.prepare (kRate);
    eq.setLowFrequency (100.0);
    eq.setLowGain (-6.0);
    // 20 Hz lies well below the 100 Hz corner and so gets the full cut, while 5 kHz must stay flat
    // within 0.05 dB.
    EXPECT_NEAR (topologyGainDb (eq, 20.0), -6.0, 0.3);
    EXPECT_NEAR (topologyGainDb (eq, 5000.0), 0.0, 0.05);
    // The cut follows the low band's cores, which a -40 dBFS tone barely moves.
    EXPECT_NEAR (eq.getCutFilter (0).getFrequencyHz(), 100.0, 1.0);
}

// At -40 dBFS the cores barely move, so each band has its designed gain at its centre.
TEST (EQTopologies, BellsHaveTheirGainAtTheCentreAtLowLevel)
{
    auto all = allTopologies();
    for (auto& eq : all)
    {
        eq->prepare (kRate);
        eq->setMidFrequency (2000.0);
        eq->setMidGain (9.0);
        EXPECT_NEAR (topologyGainDb (*eq, 2000.0), 9.0, 0.05) << eq->getCircuitId();
        // A 2 kHz bell must leave 20 Hz untouched, which checks that its skirt does not reach the
        // low end.
        EXPECT_NEAR (topologyGainDb (*eq, 20.0), 0.0, 0.05) << eq->getCircuitId();
    }
}

TEST (EQTopologies, SllamokIsTransparentAtZeroAndLinearAtAnySetting)
{
    SllamokEQ eq;
    eq.prepare (kRate);
    // The second phase keeps drawing from this same stream, so its inputs depend on the 8000
    // values drawn first.
    Noise noise { 11 };
    for (int i = 0; i < 4000; ++i)
    {
        const double x = noise.next (0.9), y = noise.next (0.9);
        double l = x, r = y;
        eq.processSample (l, r);
        // Exact equality rather than a tolerance: with every gain at its default, Sllamok must
        // return each sample unchanged.
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, y);
    }

    // Three identically set copies test superposition. The output for 2x + 3y must equal 2 ×
    // out(x) + 3 × out(y) within 1e-12, which a level-dependent core would break.
    SllamokEQ a, b, sum;
    for (auto* e : { &a, &b, &sum })
    {
        e->prepare (kRate);
        e->setHighGain (7.0);
        e->setMidGain (-12.0);
        e->setLowGain (5.0);
        e->setMidLowGain (3.0);
    }
    for (int i = 0; i < 4000; ++i)
    {
        const double x = noise.next (0.5), y = noise.next (0.5);
        // Both channels of each copy get the same input, and only the left outputs are compared.
        double xl = x, xr = x, yl = y, yr = y, sl = 2.0 * x + 3.0 * y, sr = sl;
        a.processSample (xl, xr);
        b.processSample (yl, yr);
        sum.processSample (sl, sr);
        ASSERT_NEAR (sl, 2.0 * xl + 3.0 * yl, 1e-12);
    }
}

TEST (EQTopologies, AZeroDecibelBandKeepsItsSetFrequency)
{
    auto all = allTopologies();
    Noise noise { 5 };
    for (auto& eq : all)
    {
        eq->prepare (kRate);
        eq->setMidFrequency (1500.0);
        // Only the high band is driven. Filters 2 and 3 sit at 0 dB, so even after 20000 samples
        // of full-scale noise they must report exactly 1500 Hz.
        eq->setHighGain (10.0); // a driven neighbour does not move this band
        for (int i = 0; i < 20000; ++i)
        {
            double l = noise.next (1.0), r = noise.next (1.0);
            eq->processSample (l, r);
        }
        for (const int f : { 2, 3 })
        {
            EXPECT_EQ (eq->getBandFilter (f).getFrequencyHz(), 1500.0) << eq->getCircuitId();
            if (eq->areComponentModelsEnabled())
            {
                // The applied frequency is only checked where component models are enabled, so
                // Sllamok skips this assertion.
                EXPECT_EQ (eq->getAppliedFrequencyHz (f), 1500.0) << eq->getCircuitId();
            }
        }
    }
}

TEST (EQTopologies, LoudSignalsRetuneADrivenBandWithinItsLimits)
{
    ManeyEQ eq;
    eq.prepare (kRate);
    eq.setLowFrequency (100.0);
    eq.setLowGain (12.0);
    Noise noise { 9 };
    double lowest = 1e9, highest = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        // An 80 Hz sine plus light noise sits just under the band's 100 Hz and drives the +12 dB
        // low band for half a second at 96 kHz.
        const double x = std::sin (2.0 * M_PI * 80.0 * i / kRate) + noise.next (0.1);
        double l = x, r = x;
        eq.processSample (l, r);
        ASSERT_TRUE (std::isfinite (l));
        // Records the lowest and highest left low-band frequency seen on any sample, not only at
        // the end.
        lowest = std::min (lowest, eq.getBandFilter (0).getFrequencyHz());
        highest = std::max (highest, eq.getBandFilter (0).getFrequencyHz());
    }
    EXPECT_GE (lowest, 50.0);
    EXPECT_LE (highest, 300.0);
    EXPECT_GT (highest - lowest, 0.5); // the band does move with the signal

    // reset must put the retuned band back to its set 100 Hz and Maney's low component back to its
    // nominal 0.15.
    eq.reset();
    EXPECT_EQ (eq.getBandFilter (0).getFrequencyHz(), 100.0);
    EXPECT_EQ (eq.getComponentValue (0), 0.15);
}

TEST (EQTopologies, FiltersAreHeldBelowNyquistWhileTheBandKeepsItsRequest)
{
    NevyEQ eq;
    eq.prepare (48000.0);
    eq.setHighFrequency (30000.0);
    EXPECT_EQ (eq.getBandFrequencyHz (EQTopologyBase::highBand), 30000.0);
    // At 48 kHz the limit is 0.45 × 48000 = 21600 Hz, which filters 4 and 5 (the high band's pair)
    // must hold while the band still reports the requested 30 kHz.
    EXPECT_EQ (eq.getBandFilter (4).getFrequencyHz(), 0.45 * 48000.0);
    EXPECT_EQ (eq.getBandFilter (5).getFrequencyHz(), 0.45 * 48000.0);
}

// A band tuned near the top of a high rate must not end up past Nyquist when the rate
// drops (16x to 2x, or to any other rate).
TEST (EQTopologies, NoBandIsDesignedBeyondNyquistWhateverTheRateChange)
{
    struct Change
    {
        double from, to;
    };
    for (const auto& change : { Change { 768000.0, 96000.0 }, Change { 384000.0, 88200.0 },
                                Change { 192000.0, 1000.0 }, Change { 96000.0, 500.0 } })
    {
        auto all = allTopologies();
        for (auto& eq : all)
        {
            eq->prepare (change.from);
            // Tuning is relative to the old rate. For 768000 → 96000 the high band asks for 337920
            // Hz against a new limit of 0.45 × 96000 = 43200 Hz.
            eq->setHighFrequency (0.44 * change.from);
            eq->setMidFrequency (0.3 * change.from);
            eq->setMidLowFrequency (0.2 * change.from);
            eq->setLowFrequency (0.1 * change.from);
            eq->setHighGain (12.0);
            eq->setMidGain (-12.0);
            eq->setMidLowGain (12.0);
            eq->setLowGain (-12.0);

            eq->prepare (change.to);
            // Taken from getSampleRate after the second prepare, so the limit follows whatever
            // rate that prepare settled on.
            const double nyquistLimit = 0.45 * eq->getSampleRate();
            for (int f = 0; f < EQTopologyBase::kNumFilters; ++f)
                EXPECT_LE (eq->getBandFilter (f).getDesignedFrequencyHz(), nyquistLimit) << eq->getCircuitId();

            Noise noise { 21 };
            double peak = 0.0;
            for (int i = 0; i < 20000; ++i)
            {
                double l = noise.next (0.5), r = noise.next (0.5);
                eq->processSample (l, r);
                peak = std::max ({ peak, std::abs (l), std::abs (r) });
            }
            // With ±0.5 noise in, a peak below 20 shows that no re-designed filter has gone
            // unstable at the new rate.
            EXPECT_LT (peak, 20.0) << eq->getCircuitId() << " " << change.to;
        }
    }
}

// Every band's (normal, sharp) Q at 0 dB, where no gain widens it, and the constants each
// topology hands the base.
TEST (EQTopologies, BandQTablesAndCircuitConstants)
{
    struct Expected
    {
        double q[4][2]; // low, mid, high, mid-low
        double drive, proportional, amount;
        double nominal[4];
    };
    const Expected expected[] = {
        { { { 0.9, 2.2 }, { 0.6, 2.5 }, { 0.85, 2.2 }, { 0.6, 2.5 } }, 0.05, 0.18, 1.0, { 0.1, 0.047, 0.022, 0.047 } },
        { { { 0.75, 2.0 }, { 0.45, 2.5 }, { 0.75, 2.0 }, { 0.45, 2.5 } }, 0.075, 0.18, 1.15, { 0.15, 0.068, 0.033, 0.068 } },
        { { { 0.8, 2.5 }, { 1.1, 3.0 }, { 0.95, 2.5 }, { 1.1, 3.0 } }, 0.025, 0.18, 0.3, { 0.12, 0.056, 0.027, 0.056 } },
        { { { 0.707, 2.2 }, { 0.85, 2.5 }, { 0.707, 2.2 }, { 0.85, 2.5 } }, 0.0, 0.18, 1.0, { 0.1, 0.047, 0.022, 0.047 } },
        { { { 0.6, 1.6 }, { 0.62, 1.8 }, { 0.6, 1.6 }, { 0.62, 1.8 } }, 0.018, 0.8, 0.28, { 0.1, 0.068, 0.033, 0.047 } },
    };

    auto all = allTopologies();
    for (std::size_t t = 0; t < all.size(); ++t)
    {
        auto& eq = *all[t];
        const auto& e = expected[t];
        eq.prepare (kRate);
        // The first entry of the saturation triple is compared as the drive, and it is 0 only for
        // Sllamok.
        EXPECT_EQ (eq.getSaturationTriple()[0], e.drive) << eq.getCircuitId();
        EXPECT_EQ (eq.getProportionalQAmount(), e.proportional) << eq.getCircuitId();
        EXPECT_EQ (eq.getComponentModelAmount(), e.amount) << eq.getCircuitId();
        for (int band = 0; band < 4; ++band)
        {
            EXPECT_EQ (eq.getComponentValues()[static_cast<std::size_t> (band)], e.nominal[band]) << eq.getCircuitId();
            if (eq.areComponentModelsEnabled())
            {
                // The odd component indices 2 * band + 1 must hold each band's nominal value when
                // component models are on.
                EXPECT_EQ (eq.getComponentValue (2 * band + 1), e.nominal[band]) << eq.getCircuitId();
            }
        }

        for (const bool sharp : { false, true })
        {
            eq.setSharp (sharp);
            for (int band = 0; band < 4; ++band)
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (eq.getBandFilter (2 * band + ch).getQ(), e.q[band][sharp ? 1 : 0])
                        << eq.getCircuitId() << " band " << band << " sharp " << sharp;
        }
    }
}

// A cut on the passive topology goes to its cut filter, yet drives the low band's cores
// as a boost would; the cut filter follows the low band wherever the cores re-tune it.
TEST (EQTopologies, PulteyCutDrivesTheLowCoresAndTheCutFollowsTheirRetune)
{
    PulteyEQ eq;
    eq.prepare (kRate);
    eq.setLowFrequency (100.0);
    eq.setLowGain (-12.0);
    // A -12 dB request leaves the shelf at 0 dB, because the cut filter takes it.
    EXPECT_EQ (eq.getBandFilter (0).getGainDb(), 0.0);

    Noise noise { 13 };
    bool moved = false;
    for (int i = 0; i < 48000; ++i)
    {
        // A 60 Hz tone below the 100 Hz band drives the cores for half a second at 96 kHz.
        const double x = std::sin (2.0 * M_PI * 60.0 * i / kRate) + noise.next (0.1);
        double l = x, r = x;
        eq.processSample (l, r);
        ASSERT_TRUE (std::isfinite (l));
        // Latches true once Pultey's low component value leaves its nominal 0.1 on any sample.
        moved = moved || eq.getComponentValue (0) != 0.1;
        if (i % 8 == 7) // right after a re-tune pass
        {
            ASSERT_EQ (eq.getCutFilter (0).getFrequencyHz(), eq.getBandFilter (0).getFrequencyHz());
            ASSERT_EQ (eq.getCutFilter (1).getFrequencyHz(), eq.getBandFilter (1).getFrequencyHz());
        }
    }
    EXPECT_TRUE (moved);
    // After the loop, the applied low frequency must differ from the set 100 Hz, showing that the
    // retune took effect.
    EXPECT_NE (eq.getAppliedFrequencyHz (0), 100.0);
}

// A topology prepared and set up anew sounds the same, bit for bit, whatever it was set
// to before (a render after an oversampling change must not depend on earlier settings).
TEST (EQTopologies, PrepareForgetsEarlierSettings)
{
    // Each render starts with prepare, so if prepare resets everything, a reused instance and a
    // fresh one produce identical sample vectors.
    auto render = [] (EQTopologyBase& eq, double highHz, double midHz) {
        eq.prepare (kRate);
        eq.setHighFrequency (highHz);
        eq.setMidFrequency (midHz);
        eq.setHighGain (5.0);
        eq.setMidGain (-7.0);
        eq.setLowGain (8.0);
        std::vector<double> out;
        Noise noise { 3 };
        for (int i = 0; i < 3000; ++i)
        {
            double l = noise.next (0.8), r = 0.7 * std::sin (0.02 * i);
            eq.processSample (l, r);
            out.push_back (l);
            out.push_back (r);
        }
        return out;
    };

    auto fresh = allTopologies(), reused = allTopologies();
    for (std::size_t t = 0; t < fresh.size(); ++t)
    {
        // This first render leaves the reused instance with processed state and settings before it
        // is compared.
        render (*reused[t], 9000.0, 2500.0);
        EXPECT_EQ (render (*reused[t], 9000.0, 2500.0), render (*fresh[t], 9000.0, 2500.0)) << fresh[t]->getCircuitId();
    }
}

TEST (EQTopologies, FourLaneComponentStepsChangeNoSample)
{
    // The bit-for-bit comparison only has meaning where four-lane steps can actually run.
    if (! processorHasWideLanes())
        GTEST_SKIP() << "this processor has no AVX2";

    // Every topology with every band driven: a quiet passage (the cores step together),
    // a loud one (they leave the series range, one band before another), silence (they come
    // to rest) and back. Run once four lanes at a time and once two at a time.
    const auto render = [] (std::size_t topology, bool wide) {
        const ombrix::test::WideLanesRestorer restore;
        // Chooses whether four-lane steps may be used for this render only.
        setWideLanesAllowed (wide);
        // Moves the chosen topology out of a temporary list, which is then destroyed.
        auto eq = std::move (allTopologies()[topology]);
        eq->prepare (kRate);
        eq->setLowGain (9.0);
        eq->setMidLowGain (-6.0);
        eq->setMidGain (12.0);
        eq->setHighGain (-12.0);
        Noise noise { 17 };
        std::vector<double> out;
        for (int i = 0; i < 40000; ++i)
        {
            // Four segments of 10000 samples each, at levels 0.001, 2.0, silence, then 0.05.
            const double level = i < 10000 ? 0.001 : i < 20000 ? 2.0
                                                 : i < 30000   ? 0.0
                                                               : 0.05;
            double l = level * (std::sin (2.0 * M_PI * 110.0 * i / kRate) + noise.next (0.5));
            double r = level * (std::sin (2.0 * M_PI * 2300.0 * i / kRate) + noise.next (0.5));
            eq->processSample (l, r);
            out.push_back (l);
            out.push_back (r);
            // Also records one component value per sample, cycling through indices 0 to 7, so core
            // state that diverges shows up even when the audio matches.
            out.push_back (eq->getComponentValue (i % 8));
        }
        return out;
    };

    for (std::size_t t = 0; t < allTopologies().size(); ++t)
    {
        const auto wide = render (t, true), narrow = render (t, false);
        ASSERT_EQ (wide.size(), narrow.size());
        // Comparing bit patterns makes -0.0 against 0.0, or differing NaNs, count as mismatches
        // that plain equality would miss or mishandle.
        for (std::size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint64_t> (wide[i]), std::bit_cast<std::uint64_t> (narrow[i]))
                << allTopologies()[t]->getCircuitId() << " value " << i;
    }
}
