/*
 * Tests the stereo input stage end to end on seeded material at 48 kHz. Each test builds stages
 * with makeStage and feeds in-place blocks through process, then checks the result in one of three
 * ways: bit for bit against a second stage or a second run, against closed-form numbers worked out
 * from the sample rate, or for staying bounded. Some tests attach a PowerSupply or DriftModel to a
 * stage by pointer and change that object between calls, so the stage sees it as it is when it
 * processes. Tests that switch the lane width or count allocations wrap only the steps under test.
 */
#include "circuits/analog/DriftModel.h"
#include "circuits/core/FastMath.h"
#include "circuits/stages/InputStage.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/RandomStream.h"
#include "circuits/core/WideLanes.h"
#include "support/AllocationCounter.h"
#include "support/WideLanesSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace ombrix::circuits;

namespace
{
// Base sample rate for the stages, supplies and drift models here; sample counts derive from it,
// e.g. 4800 samples are 0.1 s and 240 samples are 5 ms.
constexpr double rate = 48000.0;

/** Seeded programme material with silent stretches, so both block kinds occur. */
std::vector<double> material (int n, std::uint64_t seed, double amplitude = 0.5)
{
    std::vector<double> x (static_cast<std::size_t> (n));
    // The local copy of the seed is advanced by each nextBipolar call, so equal seeds give equal
    // sequences. The test (i / 50) % 4 == 3 silences every fourth run of 50 samples: samples 0 to
    // 149 carry signal, 150 to 199 are zero, then the pattern repeats every 200 samples.
    std::uint64_t state = seed;
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t> (i)] = (i / 50) % 4 == 3 ? 0.0
                                                            : amplitude * std::sin (i * 0.05) + 0.1 * amplitude * nextBipolar (state);
    return x;
}

std::unique_ptr<InputStage> makeStage (int circuit, int maxBlock = 512, double sampleRate = rate)
{
    // externalOversampling is set before prepare, so prepare builds no FIR oversamplers (see
    // ExternalOversamplingNeverBuildsTheFirOversamplers). The fixed seed followed by reset makes
    // every stage this returns for a given circuit start from the same state, which the comparison
    // tests depend on.
    auto stage = std::make_unique<InputStage>();
    stage->externalOversampling = true;
    stage->prepare (sampleRate, maxBlock);
    stage->setOversamplingIndex (1);
    stage->setCircuit (circuit);
    stage->setSeed (0x1234abcdULL, 1.0);
    stage->reset();
    return stage;
}

void process (InputStage& stage, std::vector<double>& left, std::vector<double>& right, int start, int n)
{
    // Processes in place from offset start in both vectors; start + n must stay within both sizes.
    double* channels[] = { left.data() + start, right.data() + start };
    stage.processBlock (channels, 2, n);
}

/** Enable gain after each single-sample block of a constant signal. */
std::vector<double> gainTimeline (InputStage& stage, int n)
{
    // Entry i is the enable gain after i + 1 single-sample blocks, so the fade can be read sample
    // by sample.
    std::vector<double> gains;
    for (int i = 0; i < n; ++i)
    {
        double l = 0.1, r = 0.1;
        double* channels[] = { &l, &r };
        stage.processBlock (channels, 2, 1);
        gains.push_back (stage.getEnableGain());
    }
    return gains;
}
} // namespace

TEST (InputStage, DisabledPassesTheInputBitExact)
{
    // Circuits 0 to 3 are the four the stage offers; each is checked with the stage disabled.
    for (int circuit = 0; circuit < 4; ++circuit)
    {
        auto stage = makeStage (circuit);
        stage->setEnabled (false);
        stage->reset();

        auto left = material (1000, 1);
        auto right = material (1000, 2);
        // Negative zeros make the memcmp checks below stricter than operator==, which treats -0.0
        // and 0.0 as equal.
        left[3] = -0.0;
        right[7] = -0.0;
        const auto inLeft = left, inRight = right;
        process (*stage, left, right, 0, 500);
        process (*stage, left, right, 500, 500);
        EXPECT_EQ (std::memcmp (left.data(), inLeft.data(), left.size() * sizeof (double)), 0) << circuit;
        EXPECT_EQ (std::memcmp (right.data(), inRight.data(), right.size() * sizeof (double)), 0) << circuit;
        for (int i = 0; i < 500; ++i)
        {
            // After the second 500-sample block, the supply-load arrays must hold zero draw for
            // every sample of it.
            ASSERT_EQ (stage->getSupplyLoadLeft()[i], 0.0);
            ASSERT_EQ (stage->getSupplyLoadRight()[i], 0.0);
        }
    }
}

TEST (InputStage, SilentBlockRampsTheDcOffsetInOverFiveMilliseconds)
{
    // Expected DC offset per circuit in millionths of full scale, indexed by circuit.
    const double offsetsMicro[] = { 2.0, 200.0, 800.0, 5.0 };
    for (int circuit = 0; circuit < 4; ++circuit)
    {
        auto stage = makeStage (circuit);
        std::vector<double> left (480, 0.0), right (480, 0.0);
        process (*stage, left, right, 0, 480);
        const double offset = 1e-6 * offsetsMicro[circuit];
        for (int i : { 0, 119, 238 })
            EXPECT_NEAR (left[static_cast<std::size_t> (i)], offset * (i + 1) / 240.0, offset * 1e-12) << circuit << " " << i;
        EXPECT_EQ (left[300], offset) << circuit;
        EXPECT_EQ (right[479], left[479]) << circuit;
    }
}

TEST (InputStage, TubeSwitchFadesWhileOtherCircuitChangesApplyAtOnce)
{
    auto stage = makeStage (1);
    // Going from circuit 1 to circuit 3 involves no tube circuit, so the gain is already 1 after
    // ten samples.
    stage->setCircuit (3);
    EXPECT_EQ (gainTimeline (*stage, 10).back(), 1.0);

    stage->setCircuit (2);
    EXPECT_TRUE (stage->isTubeCircuitActive());
    const auto gains = gainTimeline (*stage, 1500);
    // At 48 kHz: out over 72 samples, held until 480 samples after the change, in over 960.
    EXPECT_NEAR (gains[35], 0.5, 1e-12);
    EXPECT_LE (gains[71], 1e-6);
    EXPECT_EQ (gains[479], 0.0);
    EXPECT_NEAR (gains[480], 1.0 / 960.0, 1e-12);
    EXPECT_LT (gains[1438], 1.0);
    EXPECT_EQ (gains[1439], 1.0);
}

TEST (InputStage, NoiseSwitchRunsTheFadeOncePerChange)
{
    auto stage = makeStage (0);
    // Setting the value it already has must not start a fade.
    stage->setNoiseEnabled (true); // the value it already has
    EXPECT_EQ (gainTimeline (*stage, 5).back(), 1.0);

    stage->setNoiseEnabled (false);
    auto gains = gainTimeline (*stage, 100);
    EXPECT_LE (gains[71], 1e-6);
    // Repeating the same value must not restart the fade. The total is 100 + 1400 = 1500 samples,
    // past the 1440 a single fade needs. A restart at sample 100 would last until sample 1540 and
    // leave the last gain below 1.
    stage->setNoiseEnabled (false);
    gains = gainTimeline (*stage, 1400);
    EXPECT_EQ (gains.back(), 1.0);
}

TEST (InputStage, TrueRailTrimsOnlyTheTubeCircuit)
{
    for (int circuit = 0; circuit < 4; ++circuit)
    {
        auto plain = makeStage (circuit);
        auto railed = makeStage (circuit);
        railed->setTrueRail (2);
        // Only circuit 2 gets a trim below 1, and only for that circuit do the outputs differ.
        // Amplitude 0.9 makes the rail matter.
        EXPECT_EQ (railed->getRailTrim(), circuit == 2 ? 0.9885530946569389 : 1.0);

        auto l1 = material (2000, 3, 0.9), r1 = material (2000, 4, 0.9);
        auto l2 = l1, r2 = r1;
        process (*plain, l1, r1, 0, 2000);
        process (*railed, l2, r2, 0, 2000);
        if (circuit == 2)
            EXPECT_NE (l1, l2);
        else
            EXPECT_EQ (l1, l2) << circuit;
    }

    InputStage stage;
    // An out-of-range rail of 7 is stored as 2. The trim set before the circuit is chosen still
    // applies once circuit 2 is selected on an unprepared stage.
    stage.setTrueRail (7);
    EXPECT_EQ (stage.getTrueRail(), 2);
    stage.setCircuit (2);
    EXPECT_EQ (stage.getRailTrim(), 0.9885530946569389);
}

TEST (InputStage, MonoProcessesTheLeftAsItsOwnPartner)
{
    auto mono = makeStage (1, 64);
    auto stereo = makeStage (1, 64);
    auto left = material (300, 5);
    std::vector<double> right (300, 7.0);
    auto sl = left, sr = left;

    double* monoChannels[] = { left.data(), right.data() };
    // With one channel the stage processes the left as its own partner. It must match a stereo run
    // whose right is a copy of the left, and the 7.0 right buffer must stay untouched.
    mono->processBlock (monoChannels, 1, 300);
    process (*stereo, sl, sr, 0, 300);

    EXPECT_EQ (left, sl);
    EXPECT_EQ (right, std::vector<double> (300, 7.0));
}

TEST (InputStage, LongBlockMatchesCallsOfThePieceSizes)
{
    for (int circuit = 0; circuit < 4; ++circuit)
    {
        // maxBlock is 64, so the 193-sample call must be split inside the stage.
        auto whole = makeStage (circuit, 64);
        auto pieces = makeStage (circuit, 64);
        // Ten seconds in, the warm-up has reached exactly 1, so advancing the drift between
        // the calls changes nothing but its position.
        DriftModel driftWhole, driftPieces;
        for (auto* d : { &driftWhole, &driftPieces })
        {
            d->prepare (rate);
            d->setSeed (77);
            d->advance (480000);
            d->updateWarmup (0.5, 480000);
        }
        ASSERT_EQ (driftWhole.getWarmup(), 1.0);
        // The drift has to vary within the block, otherwise reading it at the wrong position would
        // go unnoticed.
        ASSERT_NE (driftWhole.valueAt (0, 0), driftWhole.valueAt (0, 193));
        whole->setDriftModel (&driftWhole);
        pieces->setDriftModel (&driftPieces);

        // 3 * 64 + 1 leaves a final one-sample piece.
        const int n = 3 * 64 + 1;
        auto l1 = material (n, 8), r1 = material (n, 9);
        auto l2 = l1, r2 = r1;
        process (*whole, l1, r1, 0, n);
        for (int start = 0; start < n; start += 64)
        {
            const int len = std::min (64, n - start);
            process (*pieces, l2, r2, start, len);
            // Only the piecewise drift is advanced, by each piece's length. The whole-block stage
            // must therefore read its drift at offsets within its block to give the same samples.
            driftPieces.advance (len);
        }
        EXPECT_EQ (l1, l2) << circuit;
        EXPECT_EQ (r1, r2) << circuit;
    }
}

TEST (InputStage, FourLaneSolvesGiveTheTwoLaneOutputBitForBit)
{
    if (! processorHasWideLanes())
        GTEST_SKIP() << "this processor has no four-lane registers";

    // Held for the whole test while setWideLanesAllowed switches between the two- and four-lane
    // paths.
    const ombrix::test::WideLanesRestorer restore;

    // Blocks of odd lengths leave tails for the two-sample and single-sample solves; loud
    // material at full drive pushes the transistors into saturation and cut-off.
    const int blocks[] = { 512, 37, 8, 3, 200 };
    for (int circuit = 0; circuit < 4; ++circuit)
    {
        for (const double amplitude : { 0.01, 0.5, 8.0 })
        {
            // Indexed as out[wide][channel].
            std::vector<double> out[2][2];
            for (const bool wide : { false, true })
            {
                setWideLanesAllowed (wide);
                // A new stage for each lane width, so both runs start from the same state.
                auto stage = makeStage (circuit, 512);
                stage->setDrive (amplitude > 1.0 ? 200.0 : 100.0);
                auto left = material (1500, 12, amplitude), right = material (1500, 13, 0.7 * amplitude);
                int start = 0;
                for (int b = 0; start < 1500; ++b)
                {
                    // The lengths repeat 512, 37, 8, 3, 200 (760 samples per cycle). On the second
                    // cycle the running total is 1320 before the last entry, so that block is cut
                    // to 180.
                    const int len = std::min (blocks[b % 5], 1500 - start);
                    process (*stage, left, right, start, len);
                    start += len;
                }
                out[wide][0] = std::move (left);
                out[wide][1] = std::move (right);
            }
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (out[0][ch].data(), out[1][ch].data(), out[0][ch].size() * sizeof (double)))
                    << "circuit " << circuit << ", amplitude " << amplitude << ", channel " << ch;
        }
    }
}

TEST (InputStage, FloatPathMatchesDoublePath)
{
    auto d = makeStage (2, 128);
    auto f = makeStage (2, 128);
    auto left = material (1000, 10), right = material (1000, 11);
    std::vector<float> fl (left.begin(), left.end()), fr (right.begin(), right.end());
    // The double input is first rounded to float, so both paths start from the same values and
    // differ only in arithmetic.
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = fl[i];
        right[i] = fr[i];
    }
    process (*d, left, right, 0, 1000);
    float* channels[] = { fl.data(), fr.data() };
    f->processBlock (channels, 2, 1000);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // The float and double paths may differ by at most 1e-6 per sample.
        ASSERT_NEAR (fl[i], left[i], 1e-6);
        ASSERT_NEAR (fr[i], right[i], 1e-6);
    }

    // Mono float writes only the left channel.
    std::vector<float> ml (fl), mr (100, 3.0f);
    float* monoChannels[] = { ml.data(), mr.data() };
    f->processBlock (monoChannels, 1, 100);
    EXPECT_EQ (mr, std::vector<float> (100, 3.0f));
}

TEST (InputStage, ExtraLoadFollowerDoesNotDependOnBlockLength)
{
    auto once = makeStage (3);
    auto split = makeStage (3);
    // Both stages' followers head toward 0.5.
    once->extraTransformerLoad = split->extraTransformerLoad = 0.5;

    std::vector<double> l (2, 0.3), r (2, 0.3);
    process (*once, l, r, 0, 2);
    process (*split, l, r, 0, 1);
    process (*split, l, r, 1, 1);
    EXPECT_NEAR (once->getExtraLoadFollower(), split->getExtraLoadFollower(), 1e-15);
    // The follower moves with rate 25600 per second, so after two samples at 48 kHz it stands at
    // 0.5 * (1 - exp(-1.0667)), about 0.328. The split run must agree to 1e-15, so the follower
    // advances per sample rather than per block.
    EXPECT_NEAR (once->getExtraLoadFollower(), 0.5 * (1.0 - std::exp (-2.0 * 25600.0 / rate)), 1e-15);
}

TEST (InputStage, SupplyLoadFollowsTheInput)
{
    auto stage = makeStage (2);
    std::vector<double> l (100, 0.25), r (100, -0.05);
    process (*stage, l, r, 0, 100);
    // Left: 0.30 * 0.03 + 0.04 = 0.049, where 0.04 is circuit 2's idle draw. Right: 0.20 * 0.03 =
    // 0.006, with no idle term.
    EXPECT_DOUBLE_EQ (stage->getSupplyLoadLeft()[99], (0.25 + 0.05) * 1.0 * 0.03 + 0.04);
    EXPECT_DOUBLE_EQ (stage->getSupplyLoadRight()[99], (0.25 - 0.05) * 0.03 * 1.0 * 1.0);
}

TEST (InputStage, SaggingRailChangesTheDriveAndWithoutSupplyNothing)
{
    auto reference = makeStage (0);
    auto unattached = makeStage (0);
    auto sagged = makeStage (0);
    PowerSupply supply;
    supply.prepare (rate);
    // A draw of 40 for 4800 updates (0.1 s) sags the rail.
    for (int i = 0; i < 4800; ++i)
    {
        supply.addDraw (40.0);
        supply.update();
    }
    sagged->setPowerSupply (&supply);

    auto l1 = material (800, 12, 0.9), r1 = material (800, 13, 0.9);
    auto l2 = l1, r2 = r1, l3 = l1, r3 = r1;
    process (*reference, l1, r1, 0, 800);
    process (*unattached, l2, r2, 0, 800);
    process (*sagged, l3, r3, 0, 800);
    // A stage with no supply attached must match the reference bit for bit.
    EXPECT_EQ (l1, l2);
    EXPECT_NE (l1, l3);
}

TEST (InputStage, DriftAndAgeReachTheStages)
{
    auto stage = makeStage (2);
    DriftModel drift;
    drift.prepare (rate);
    drift.setSeed (3);
    drift.advance (48000);
    drift.updateWarmup (2.0, 48000 * 40);
    stage->setDriftModel (&drift);
    stage->setAgeHeaterAndTemperature (1.005, 0.001);
    stage->setAgeHeat (1.15);

    std::vector<double> l (64, 0.2), r (64, 0.2);
    process (*stage, l, r, 0, 64);
    // g combines warm-up, heat and the 1.15 age heat; the expectations below need it above 1. The
    // exact comparisons require the stage to evaluate these expressions in the same form.
    const double g = drift.getWarmup() * drift.getHeat() * 1.15;
    EXPECT_GT (g, 1.0);
    EXPECT_EQ (stage->getTube (0).getHeater(), (1.0 - 0.01 * g) * 1.005);
    EXPECT_EQ (stage->getTube (1).getHeater(), (1.0 - 0.01 * g) * 1.005);
    EXPECT_EQ (stage->getTransistor (0).getTemperatureFactor(), fastExp (-(0.001 - 0.00026 * g) / 0.02585));
}

TEST (InputStage, StaysBoundedAndReturnsToSilence)
{
    for (int circuit = 0; circuit < 4; ++circuit)
    {
        auto stage = makeStage (circuit, 256);
        std::vector<double> l (256), r (256);
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 256; ++i)
            {
                // A square wave of plus and minus 1e6 switching every 9 samples, with the right
                // inverted, drives the stage far past its range.
                l[static_cast<std::size_t> (i)] = (i / 9) % 2 ? 1e6 : -1e6;
                r[static_cast<std::size_t> (i)] = -l[static_cast<std::size_t> (i)];
            }
            process (*stage, l, r, 0, 256);
            for (int i = 0; i < 256; ++i)
            {
                ASSERT_TRUE (std::isfinite (l[static_cast<std::size_t> (i)])) << circuit;
                // Outputs must stay finite and below 10 in magnitude.
                ASSERT_LT (std::abs (l[static_cast<std::size_t> (i)]), 10.0) << circuit;
                ASSERT_LT (std::abs (r[static_cast<std::size_t> (i)]), 10.0) << circuit;
            }
        }
        // 48000 * 4 / 256 = 750 blocks, four seconds of silence.
        for (int block = 0; block < 48000 * 4 / 256; ++block)
        {
            std::fill (l.begin(), l.end(), 0.0);
            std::fill (r.begin(), r.end(), 0.0);
            process (*stage, l, r, 0, 256);
            for (double y : l)
                ASSERT_TRUE (std::isfinite (y)) << circuit;
        }
        // Silence holds the section's DC state: its offset plus the leaked running mean of
        // the last active block. What remains is a constant, far below audibility.
        const auto [lo, hi] = std::minmax_element (l.begin(), l.end());
        // The final block must be flat to within 1e-6 and end within 5e-3 of zero on both
        // channels.
        EXPECT_LT (*hi - *lo, 1e-6) << circuit;
        EXPECT_LT (std::abs (l.back()), 5e-3) << circuit;
        EXPECT_LT (std::abs (r.back()), 5e-3) << circuit;
    }
}

TEST (InputStage, ExternalOversamplingNeverBuildsTheFirOversamplers)
{
    InputStage stage;
    EXPECT_FALSE (stage.areOversamplersBuilt());
    stage.externalOversampling = true;
    // Even at four times the rate with a 65536-sample block, prepare builds no oversamplers and
    // runs internally at the rate it is given.
    stage.prepare (4.0 * rate, 16 * 4096);
    EXPECT_FALSE (stage.areOversamplersBuilt());
    EXPECT_EQ (stage.getInternalSampleRate(), 4.0 * rate);

    // A re-preparation for a new factor runs on the audio thread: nothing may allocate.
    std::vector<double> l (4096, 0.1), r (4096, 0.1);
    {
        // Counts allocations only within this scope. Re-preparing for a new rate, then switching
        // the index and circuit and processing 4096 samples, must all allocate nothing.
        ombrix::test::AllocationCounter counter;
        stage.prepare (8.0 * rate, 16 * 4096);
        stage.setOversamplingIndex (1);
        stage.setCircuit (2);
        process (stage, l, r, 0, 4096);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (stage.getLatencySamples(), 0.0);
}

TEST (InputStage, OwnOversamplingRunsAtTheRaisedRateAndMutesAfterAChange)
{
    InputStage stage;
    // With the default setting the stage builds its own oversamplers, runs at four times the rate
    // and reports latency.
    stage.prepare (rate, 256);
    EXPECT_TRUE (stage.areOversamplersBuilt());
    EXPECT_EQ (stage.getInternalSampleRate(), 4.0 * rate);
    EXPECT_GT (stage.getLatencySamples(), 0.0);

    std::vector<double> l (256), r (256);
    {
        ombrix::test::AllocationCounter counter;
        stage.setOversamplingIndex (3);
        for (int i = 0; i < 256; ++i)
            l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = 0.5 * std::sin (i * 0.1);
        process (stage, l, r, 0, 256);
        EXPECT_EQ (counter.count(), 0u);
    }
    double peak = 0.0;
    for (double y : l)
    {
        ASSERT_TRUE (std::isfinite (y));
        peak = std::max (peak, std::abs (y));
    }
    // A peak above 0.2 shows the oversampled path produces signal, not silence.
    EXPECT_GT (peak, 0.2);

    // The requested index takes effect during the next block, whose first 240 samples are muted to
    // within 1e-3.
    stage.requestOversamplingIndex (2);
    for (int i = 0; i < 256; ++i)
        l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = 0.5;
    process (stage, l, r, 0, 256);
    EXPECT_EQ (stage.getOversamplingIndex(), 2);
    for (int i = 0; i < 240; ++i) // ceil(0.005 * 48000) muted work samples
        ASSERT_NEAR (l[static_cast<std::size_t> (i)], 0.0, 1e-3) << i;
}

TEST (InputStage, OversamplersBuiltForAShorterBlockStayOutOfUse)
{
    // Built for 256 samples, then prepared for 1024 while the owner oversampled the chain:
    // when the owner hands the oversampling back, a 1024-sample block would overrun them.
    InputStage stage;
    stage.prepare (rate, 256);
    ASSERT_TRUE (stage.areOversamplersBuilt());
    stage.externalOversampling = true;
    // This prepare only records the 1024-sample block; the oversamplers stay built for 256. After
    // the flag is cleared, the stage must run at the base rate with no latency rather than use
    // them.
    stage.prepare (rate, 1024);
    stage.externalOversampling = false;

    std::vector<double> l (1024), r (1024);
    for (int i = 0; i < 1024; ++i)
        l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = 0.5 * std::sin (i * 0.05);
    process (stage, l, r, 0, 1024);
    EXPECT_EQ (stage.getInternalSampleRate(), rate);
    EXPECT_EQ (stage.getLatencySamples(), 0.0);
    for (double y : l)
        ASSERT_TRUE (std::isfinite (y));

    // A prepare with the own oversampling in use rebuilds them for the new size.
    stage.prepare (rate, 1024);
    // The rebuild restores the fourfold internal rate.
    EXPECT_EQ (stage.getInternalSampleRate(), 4.0 * rate);
    process (stage, l, r, 0, 1024);
    for (double y : l)
        ASSERT_TRUE (std::isfinite (y));
}

TEST (InputStage, RailSetsTheStageDriveAndEachCircuitItsIdleDraw)
{
    // At the nominal rail both supply factors are 1; a sag raises the drive factor f toward
    // 1.1. The transistors run at drive x clamp(drive / 2, 0.4, 1) x f, the tubes at drive x f.
    const auto factorF = [] (const PowerSupply& s) {
        // At nominal rail w = 0, so f = 0.9 + 0.2 / 2 = 1. A rail below 0.99 of nominal gives w <
        // -0.25, so f > 0.9 + 0.2 / (exp(-0.5) + 1), about 1.0245.
        const double w = (s.getRailPositive() / s.getRailPositiveNominal() - 1.0) * 25.0;
        return 0.9 + 0.2 / (std::exp (2.0 * w) + 1.0);
    };

    PowerSupply nominal, sagged;
    nominal.prepare (rate);
    sagged.prepare (rate);
    for (int i = 0; i < 4800; ++i)
    {
        sagged.addDraw (40.0);
        sagged.update();
    }
    ASSERT_EQ (nominal.getRailPositive(), nominal.getRailPositiveNominal());
    ASSERT_LT (sagged.getRailPositive(), 0.99 * sagged.getRailPositiveNominal());

    // Idle supply draw per circuit, indexed by circuit; circuit 2 draws twice the others.
    const double idleDraw[] = { 0.02, 0.02, 0.04, 0.02 };
    for (int circuit = 0; circuit < 4; ++circuit)
        for (auto* supply : { &nominal, &sagged })
        {
            auto stage = makeStage (circuit);
            stage->setPowerSupply (supply);
            std::vector<double> l (32, 0.25), r (32, -0.05);
            process (*stage, l, r, 0, 32);

            const double f = factorF (*supply);
            if (circuit == 2)
                EXPECT_NEAR (stage->getTube (0).getDrive(), f, 1e-5) << circuit;
            else
                EXPECT_NEAR (stage->getTransistor (1).getDrive(), 0.5 * f, 1e-5) << circuit;
            if (supply == &nominal)
                EXPECT_EQ (f, 1.0);
            else
                EXPECT_GT (f, 1.005);

            // The load uses the same input term and idle draw on both supplies, so the sag changes
            // the drive but not this value.
            EXPECT_DOUBLE_EQ (stage->getSupplyLoadLeft()[31], (0.25 + 0.05) * 1.0 * 0.03 + idleDraw[circuit]) << circuit;
        }
}
