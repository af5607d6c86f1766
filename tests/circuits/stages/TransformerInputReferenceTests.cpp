// Recorded output of the transformer and input-stage models: a hash of every output sample
// (bit patterns) over seeded programme material at many settings. These values guard
// speed work on the models, which must leave every sample bit-identical. A deliberate
// change of a model's sound updates them: run the tests, check the change is the intended
// one, and paste the new values printed by the failures.

#include "circuits/analog/DriftModel.h"
#include "circuits/stages/InputStage.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/RandomStream.h"
#include "circuits/stages/Transformer.h"
#include "circuits/stages/TransformerCore.h"
#include "circuits/stages/TransistorStage.h"
#include "circuits/stages/TubeStage.h"
#include "support/OutputHash.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace ombrix::circuits;
using Hash = ombrix::test::OutputHash;

namespace
{
/** Programme-like material: two tones, a bass note that swells into overdrive, seeded
    noise, short silences (where the cores relax) and a DC-heavy stretch. */
std::vector<double> programme (int n, std::uint64_t seed, double amplitude, double rate)
{
    std::vector<double> x (static_cast<std::size_t> (n));
    // Noise state starts from the seed and is advanced by each nextBipolar call, so the tone phase
    // and noise of a given seed repeat from run to run.
    std::uint64_t state = seed;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // The swell runs from 0 to 1 and back at 1.5 Hz, so the 55 Hz bass rises and falls once
        // every two thirds of a second, reaching the overdrive the case's amplitude allows.
        const double swell = 0.5 + 0.5 * std::sin (6.283185307179586 * 1.5 * t);
        // The tone's phase depends on the seed's low three bits: seed 11 gives 11 & 7 = 3, a 0.9
        // rad offset, and seed 23 gives 7, 2.1 rad, so the two channels are not in phase.
        double v = 0.4 * std::sin (6.283185307179586 * 440.0 * t + 0.3 * (seed & 7))
                   + 0.5 * swell * std::sin (6.283185307179586 * 55.0 * t)
                   + 0.1 * nextBipolar (state);
        // Blocks of 1500 samples cycle through seven segments, a period of 10500 samples. For
        // example, i = 7000 gives 7000 / 1500 = 4, which is silence, and i = 9500 gives 6, which
        // is the DC stretch near 0.6 with a little noise.
        const int segment = (i / 1500) % 7;
        if (segment == 4)
            v = 0.0;
        else if (segment == 6)
            v = 0.6 + 0.05 * nextBipolar (state);
        // Scaling comes after the segment choice, so silent stretches stay exactly zero at any
        // amplitude.
        x[static_cast<std::size_t> (i)] = amplitude * v;
    }
    return x;
}

void printRecorded (const char* name, std::uint64_t value)
{
    // Prints sixteen zero-padded hex digits with the ULL suffix, so the line can be pasted
    // straight over the case's expected value.
    std::printf ("    recorded %s: 0x%016llxULL\n", name, static_cast<unsigned long long> (value));
}

//==============================================================================
struct TransformerCase
{
    int model, position;
    double drivePercent;
    int termination, circuit;
    double rate;
    int subSteps;
    // Applied to both cores through setBothIndices before the reset.
    int coreOversampling; // the cores' own oversampling index
    bool withSupply;
    // The recorded hash of the outputs and final magnetisations.
    std::uint64_t expected;
};

std::uint64_t runTransformer (const TransformerCase& c)
{
    PowerSupply supply;
    // A fixed supply seed, so the ripple the transformer sees is the same on every run of a case.
    supply.setSeed (77);
    supply.prepare (c.rate);

    Transformer t;
    t.setStagePosition (c.position);
    t.setModel (c.model);
    t.setCircuit (c.circuit);
    t.setTermination (c.termination);
    t.prepare (c.rate, c.subSteps);
    // The seed is offset by the model, so each model's randomisation differs even when other
    // settings match.
    t.setSeed (0x1234567887654321ULL + static_cast<std::uint64_t> (c.model), 1.0);
    t.setDrive (c.drivePercent);
    if (c.withSupply)
        t.setPowerSupply (&supply);
    t.getCore (0).getOversamplerSet().setBothIndices (c.coreOversampling);
    t.getCore (1).getOversamplerSet().setBothIndices (c.coreOversampling);
    // Reset comes after every setting, so each run starts from a state fixed by the case alone.
    t.reset();

    const int n = 6000;
    // The left material's seed follows the model, while the right channel uses one seed for every
    // case.
    const auto left = programme (n, 11 + static_cast<std::uint64_t> (c.model), 1.0, c.rate);
    const auto right = programme (n, 23, 0.8, c.rate);
    Hash h;
    for (int i = 0; i < n; ++i)
    {
        // Halfway, the drive moves (it glides) and the termination changes (behind its fade).
        if (i == n / 2)
        {
            // The drive is mirrored about 100: 150 becomes 50 and 60 becomes 140, so drives of 0
            // to 200 stay in that range.
            t.setDrive (200.0 - c.drivePercent);
            // The termination advances by one and wraps among three values, so 2 becomes 0.
            t.setTermination ((c.termination + 1) % 3);
        }
        double l = left[static_cast<std::size_t> (i)], r = right[static_cast<std::size_t> (i)];
        // The values hashed next are whatever processSample leaves in l and r.
        t.processSample (l, r);
        // The supply advances one step per sample, only when it is attached.
        if (c.withSupply)
            supply.update();
        h.add (l);
        h.add (r);
    }
    // Final magnetisations are hashed too, so a change in core state that has not yet reached the
    // output still fails the case.
    h.add (t.getCore (0).getMagnetisation());
    h.add (t.getCore (1).getMagnetisation());
    return h.value;
}

//==============================================================================
struct InputCase
{
    int circuit;
    double rate;
    bool external;
    int oversampling;
    double drivePercent;
    int trueRail;
    bool withSupplyAndDrift;
    bool floatPath;
    std::uint64_t expected;
};

std::uint64_t runInputStage (const InputCase& c)
{
    constexpr int maxBlock = 512;
    PowerSupply supply;
    supply.setSeed (5);
    supply.prepare (c.rate);
    DriftModel drift;
    drift.setSeed (9);
    drift.prepare (c.rate);

    InputStage stage;
    // Set before prepare, so prepare sees the chosen oversampling arrangement.
    stage.externalOversampling = c.external;
    stage.prepare (c.rate, maxBlock);
    stage.setOversamplingIndex (c.oversampling);
    stage.setCircuit (c.circuit);
    stage.setTrueRail (c.trueRail);
    stage.setSeed (0x1234abcdULL, 1.0);
    stage.setDrive (c.drivePercent);
    if (c.withSupplyAndDrift)
    {
        stage.setPowerSupply (&supply);
        stage.setDriftModel (&drift);
        stage.setAgeHeaterAndTemperature (0.97, 0.004);
        stage.setAgeLeak (1.2);
        stage.setAgeHeat (1.1);
    }
    stage.reset();

    const int n = 9000;
    auto left = programme (n, 31 + static_cast<std::uint64_t> (c.circuit), 0.9, c.rate);
    auto right = programme (n, 47, 0.7, c.rate);
    // Float copies of the same material, processed only when floatPath is set.
    std::vector<float> leftF (left.begin(), left.end()), rightF (right.begin(), right.end());

    // Irregular block lengths, so block-rate followers see varied spans.
    const int lengths[] = { 512, 77, 300, 1, 512, 129 };
    Hash h;
    // The block lengths cycle with a sum of 1531 per cycle; min clips the last block to what
    // remains of n.
    for (int start = 0, k = 0; start < n; ++k)
    {
        const int len = std::min (lengths[k % 6], n - start);
        // This fires for the block that crosses the midpoint. With n = 9000 the starts run 0, 512,
        // 589, …, 4464, 4593, and the block at 4593 (length 512, so 4593 - 512 = 4081 <= 4500) is
        // the one whose drive changes.
        if (start > n / 2 && start - len <= n / 2)
            stage.setDrive (200.0 - c.drivePercent);
        if (c.floatPath)
        {
            // The float and double paths call the processBlock overload for their own sample type,
            // both working in place.
            float* channels[] = { leftF.data() + start, rightF.data() + start };
            stage.processBlock (channels, 2, len);
        }
        else
        {
            double* channels[] = { left.data() + start, right.data() + start };
            stage.processBlock (channels, 2, len);
        }
        for (int i = 0; i < len; ++i)
        {
            // The per-sample supply loads are hashed even when no supply is attached, so the load
            // computation itself is recorded.
            h.add (stage.getSupplyLoadLeft()[i]);
            h.add (stage.getSupplyLoadRight()[i]);
        }
        if (c.withSupplyAndDrift)
        {
            for (int i = 0; i < len; ++i)
            {
                // The loads are fed back only after the block, one update per sample, so the stage
                // sees this block's loading from the next block on.
                supply.addLoad (stage.getSupplyLoadLeft()[i], stage.getSupplyLoadRight()[i]);
                supply.update();
            }
            // Drift moves on by the block's length, matching the samples just processed.
            drift.advance (len);
        }
        start += len;
    }
    for (int i = 0; i < n; ++i)
    {
        // The outputs are hashed once all blocks are done, read from whichever buffers the path
        // overwrote.
        h.add (c.floatPath ? static_cast<double> (leftF[static_cast<std::size_t> (i)]) : left[static_cast<std::size_t> (i)]);
        h.add (c.floatPath ? static_cast<double> (rightF[static_cast<std::size_t> (i)]) : right[static_cast<std::size_t> (i)]);
    }
    return h.value;
}
} // namespace

TEST (TransformerInputReference, TransformerOutputMatchesRecording)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    // The last four cases give the cores their own oversampling at 44.1 and 48 kHz rates,
    // alongside the plain sub-step cases above them.
    const TransformerCase cases[] = {
        // model pos drive term circ rate  sub os supply
        { 0, 0, 100.0, 0, 0, 96000.0, 4, 0, false, 0xec19db357bfab7c4ULL },
        { 0, 1, 150.0, 1, 1, 96000.0, 4, 0, true, 0xd4dc0707da044cd2ULL },
        { 1, 0, 60.0, 2, 2, 192000.0, 2, 0, true, 0xe8d9f893926cc65dULL },
        { 1, 1, 200.0, 0, 3, 192000.0, 2, 0, false, 0x24456ff2e2594f3eULL },
        { 2, 0, 120.0, 1, 0, 384000.0, 2, 0, true, 0x833fa51919ac69d9ULL },
        { 2, 1, 100.0, 2, 1, 768000.0, 2, 0, false, 0x6c59501cc5f0a360ULL },
        { 3, 0, 180.0, 0, 2, 96000.0, 4, 0, true, 0x898be0b426f9fc14ULL },
        { 3, 1, 130.0, 1, 3, 192000.0, 2, 0, true, 0xfec64aea501a14a3ULL },
        { 4, 0, 90.0, 2, 0, 96000.0, 4, 0, false, 0xd50fa2e6867d9d47ULL },
        { 4, 1, 170.0, 0, 1, 384000.0, 2, 0, true, 0xf28ed598eb8537ccULL },
        { 0, 1, 120.0, 0, 0, 48000.0, 4, 1, true, 0x72110654fbaed050ULL },
        { 3, 0, 150.0, 1, 2, 48000.0, 4, 2, false, 0x0713e2e703849e93ULL },
        { 1, 1, 200.0, 2, 3, 44100.0, 1, 3, true, 0xa3058d6c25e7c7adULL },
        { 2, 0, 80.0, 0, 1, 88200.0, 3, 1, false, 0xb755357824787d3dULL },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        const auto value = runTransformer (c);
        const auto matches = ombrix::test::isRecordedOutput (value, c.expected);
        EXPECT_TRUE (matches) << "case " << index;
        if (! matches)
            printRecorded (("transformer " + std::to_string (index)).c_str(), value);
        ++index;
    }
}

TEST (TransformerInputReference, CoreTrimsAndCouplingMatchRecording)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    // A single core with drift trims, an external field and both process paths.
    const double rate = 192000.0;
    // All three cores share the model, rate, sub-steps and output position. The cores a and single
    // then get identical randomisation and trims, so single replays channel a on its own.
    TransformerCore a, b, single;
    for (auto* core : { &a, &b, &single })
    {
        core->setModel (4);
        core->prepare (rate, 2);
        core->setOutputPosition (true);
    }
    a.randomise (3, 39770, 0, 1.0);
    // The third and fourth arguments differ from a's, so b is not a copy of a.
    b.randomise (3, 39770, 1, 0.5);
    single.randomise (3, 39770, 0, 1.0);
    for (auto* core : { &a, &single })
    {
        core->setSaturationTrim (1.04);
        core->setPinningTrim (0.95);
        core->setShapeTrim (1.02);
        core->setReversibilityTrim (0.97);
        core->setDrive (2.5);
        core->setSupplyFactor (0.93);
    }
    b.setDrive (0.7);

    const int n = 6000;
    const auto x = programme (n, 3, 1.0, rate);
    const auto z = programme (n, 4, 0.6, rate);
    Hash pair, alone;
    for (int i = 0; i < n; ++i)
    {
        // Both a and single get the same external field, so their only difference is the pair
        // path.
        a.externalField = single.externalField = 0.01 * z[static_cast<std::size_t> (i)];
        double ya, yb;
        TransformerCore::processPair (a, b, x[static_cast<std::size_t> (i)], z[static_cast<std::size_t> (i)], ya, yb);
        pair.add (ya);
        pair.add (yb);
        alone.add (single.process (x[static_cast<std::size_t> (i)]));
        // The alone hash reuses b's output from the pair, so the equality below compares a's pair
        // output with single.process sample by sample.
        alone.add (yb);
    }
    // The pair computes exactly what two separate calls compute.
    EXPECT_EQ (pair.value, alone.value);

    // A recorded value for the pair output alone.
    constexpr std::uint64_t expected = 0x403a9440936b3309ULL;
    const auto pairMatches = ombrix::test::isRecordedOutput (pair.value, expected);
    EXPECT_TRUE (pairMatches);
    if (! pairMatches)
        printRecorded ("core", pair.value);
}

TEST (TransformerInputReference, InputStageOutputMatchesRecording)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    const InputCase cases[] = {
        // circ rate    ext   os drive rail supply float
        { 0, 96000.0, true, 1, 100.0, 0, false, false, 0x34afafd668e598afULL },
        { 1, 96000.0, true, 1, 150.0, 1, true, false, 0x33031de033dccb9fULL },
        { 2, 96000.0, true, 1, 120.0, 2, true, false, 0x19be4e911612e04cULL },
        { 3, 96000.0, true, 1, 200.0, 0, true, false, 0x872881f9848c1e04ULL },
        { 0, 192000.0, true, 1, 60.0, 1, true, true, 0xc6e31d30437dc411ULL },
        { 2, 384000.0, true, 1, 180.0, 0, false, true, 0xe95d70754c04a7e1ULL },
        { 1, 48000.0, false, 1, 130.0, 0, true, false, 0x2caa0b842c7c4290ULL },
        { 3, 48000.0, false, 2, 170.0, 2, false, false, 0xfdee1b57b8e104adULL },
        { 2, 44100.0, false, 3, 90.0, 1, true, false, 0x5496e53bff9dc57cULL },
        { 0, 48000.0, false, 4, 140.0, 0, true, true, 0x0e2f29059c2acfd7ULL },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        const auto value = runInputStage (c);
        const auto matches = ombrix::test::isRecordedOutput (value, c.expected);
        EXPECT_TRUE (matches) << "case " << index;
        if (! matches)
            printRecorded (("input " + std::to_string (index)).c_str(), value);
        ++index;
    }
}

TEST (TransformerInputReference, InputStageSwitchFadesMatchRecording)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    // Enable ramps, circuit changes behind the switch fade (tube and transistor both ways)
    // and noise toggles, with the supply and drift running, in blocks of varied length.
    PowerSupply supply;
    // This supply is not seeded here, unlike those in the other runs.
    supply.prepare (96000.0);
    DriftModel drift;
    drift.setSeed (0x51ded1f7ULL);
    drift.prepare (96000.0);

    InputStage stage;
    stage.externalOversampling = true;
    stage.prepare (96000.0, 512);
    stage.setSeed (0x1234abcdULL, 1.0);
    stage.setDrive (130.0);
    stage.setPowerSupply (&supply);
    stage.setDriftModel (&drift);
    stage.setAgeHeaterAndTemperature (1.02, -0.003);
    stage.reset();

    const int n = 24000;
    auto left = programme (n, 77, 0.8, 96000.0);
    auto right = programme (n, 78, 0.6, 96000.0);
    // These lengths sum to 1392, so the 24000 samples take about 104 blocks.
    const int lengths[] = { 256, 512, 33, 400, 1, 190 };
    Hash h;
    for (int start = 0, k = 0; start < n; ++k)
    {
        const int len = std::min (lengths[k % 6], n - start);
        // The six lengths and the 23-step schedule share no factor, so each action meets different
        // block lengths on its repeats. The noise toggle at k = 15 turns noise off, at k = 38
        // turns it on and at k = 61 off again.
        switch (k % 23)
        {
            case 3: stage.setCircuit (2); break;
            case 7: stage.setEnabled (false); break;
            case 9: stage.setEnabled (true); break;
            case 12: stage.setCircuit (1); break;
            case 15: stage.setNoiseEnabled (k % 2 == 0); break;
            case 18: stage.setCircuit (3); break;
            case 21: stage.setCircuit (0); break;
            default: break;
        }
        double* channels[] = { left.data() + start, right.data() + start };
        stage.processBlock (channels, 2, len);
        for (int i = 0; i < len; ++i)
        {
            h.add (stage.getSupplyLoadLeft()[i]);
            h.add (stage.getSupplyLoadRight()[i]);
            // The loads are hashed before they feed the supply, and each sample's update follows
            // its load.
            supply.addLoad (stage.getSupplyLoadLeft()[i], stage.getSupplyLoadRight()[i]);
            supply.update();
        }
        drift.advance (len);
        start += len;
    }
    for (int i = 0; i < n; ++i)
    {
        h.add (left[static_cast<std::size_t> (i)]);
        h.add (right[static_cast<std::size_t> (i)]);
    }

    constexpr std::uint64_t expected = 0xa947e82213bd4138ULL;
    const auto hMatches = ombrix::test::isRecordedOutput (h.value, expected);
    EXPECT_TRUE (hMatches);
    if (! hMatches)
        printRecorded ("switch fades", h.value);
}

TEST (TransformerInputReference, StagesMatchRecording)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    const double rate = 192000.0;
    const int n = 8000;
    const auto x = programme (n, 8, 1.0, rate);

    // Transistor pairs at drives up to hard saturation, with a temperature shift.
    Hash transistors;
    for (double drive : { 0.3, 1.0, 2.0 })
    {
        // Two stages randomised with the same arguments apart from the third, 0 and 1, as a stereo
        // pair.
        TransistorStage left, right;
        left.prepare (rate);
        right.prepare (rate);
        left.randomise (1, 54046, 0, 1.0);
        right.randomise (1, 54046, 1, 1.0);
        left.setDrive (drive);
        right.setDrive (drive);
        // Only the left stage gets the temperature offset, so the two channels drift apart.
        left.setTemperatureOffset (0.01);
        for (int i = 0; i < n; ++i)
        {
            const double v = x[static_cast<std::size_t> (i)];
            double yl, yr;
            // The channels are driven at 2 and -1.5 times the material, so they differ in level
            // and sign and each stage sees both polarities of drive.
            TransistorStage::processPair (left, right, 2.0 * v, -1.5 * v, yl, yr);
            transistors.add (yl);
            transistors.add (yr);
        }
    }

    Hash tubes;
    for (double drive : { 0.5, 1.0, 2.0 })
    {
        // A fresh tube for each drive, so no state carries over from the previous drive's run.
        TubeStage tube;
        tube.prepare (rate);
        tube.randomise (2, 1234, 0, 1.0);
        tube.setDrive (drive);
        tube.setHeater (0.95);
        for (int i = 0; i < n; ++i)
            tubes.add (tube.process (3.0 * x[static_cast<std::size_t> (i)]));
    }

    constexpr std::uint64_t expectedTransistors = 0x8cadd46175b83ad8ULL;
    constexpr std::uint64_t expectedTubes = 0xe863714ba9f2c4f8ULL;
    const auto transistorsMatch = ombrix::test::isRecordedOutput (transistors.value, expectedTransistors);
    const auto tubesMatch = ombrix::test::isRecordedOutput (tubes.value, expectedTubes);
    EXPECT_TRUE (transistorsMatch);
    EXPECT_TRUE (tubesMatch);
    if (! transistorsMatch)
        printRecorded ("transistors", transistors.value);
    if (! tubesMatch)
        printRecorded ("tubes", tubes.value);
}
