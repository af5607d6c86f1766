// Recorded output of the whole chain: a fixed, seeded programme rendered through an
// in-process processor with every section on and working, at each oversampling factor, in
// float and in double, for several circuits and model choices. Each render is reduced to a
// 64-bit FNV-1a hash over the output samples' bits and compared with the value recorded
// from the models as they stand.
//
// Speed work (inlining, hoisting, vectorising) must leave these hashes alone. A deliberate
// change of a model's numbers changes them: then re-record the values below (the failure
// message prints each new value in the table's own form) and say why in the commit.

#include <gtest/gtest.h>

#include "support/OutputHash.h"

#include "circuits/core/WideLanes.h"
#include "processor/ProcessorTestRig.h"
#include "support/WideLanesSwitch.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace id = ombrix::ParameterIds;

constexpr double kRate = 48000.0;
constexpr int kPreparedBlock = 512;
constexpr int kSamples = 6000;
constexpr std::uint64_t kSeed = 0x0b5e55ed2620c4a1ull;

using Settings = std::vector<std::pair<const char*, float>>;

struct Configuration
{
    const char* name;
    Settings settings;
};

// Every section on and well into its working range; the circuits and models differ.
const Settings& working()
{
    static const Settings s {
        // clang-format off
        { id::inputGain, 4.0f },          { id::inputTransformerDrive, 150.0f }, { id::outputTransformerDrive, 150.0f },
        { id::filterLowcut, 30.0f },      { id::filterHighcut, 19000.0f },        { id::subcompThreshold, -16.0f },
        { id::hfcompThreshold, -18.0f },  { id::hfsoftclipThreshold, -15.0f },    { id::compressorThreshold, -16.0f },
        { id::eqHiGain, 3.0f },           { id::eqMidGain, -2.0f },               { id::eqMidLowGain, 1.5f },
        { id::eqLowGain, 2.0f },          { id::widthWidth, 30.0f },              { id::widthSpace, 25.0f },
        { id::subcompAttack, 5.0f },      { id::compressorAttack, 8.0f },
        // clang-format on
    };
    return s;
}

const std::vector<Configuration>& configurations()
{
    static const std::vector<Configuration> c {
        { "SLL", { { id::inputCircuitSelector, 0.0f } } },
        { "Nevy", { { id::inputCircuitSelector, 1.0f }, { id::filterModel, 3.0f }, { id::subcompModel, 1.0f }, { id::hfcompModel, 1.0f }, { id::compressorModel, 3.0f }, { id::eqModel, 2.0f }, { id::hfsoftclipModel, 0.0f }, { id::eqSharp, 1.0f }, { id::filterSharp, 1.0f }, { id::subcompLink, 0.0f }, { id::compressorLink, 0.0f }, { id::outputTermination, 1.0f }, { id::outputAge, 0.0f }, { id::inputTransformerModel, 0.0f }, { id::outputTransformerModel, 1.0f } } },
        { "Amok", { { id::inputCircuitSelector, 2.0f }, { id::filterModel, 2.0f }, { id::subcompModel, 2.0f }, { id::hfcompModel, 2.0f }, { id::compressorModel, 0.0f }, { id::eqModel, 1.0f }, { id::inputTrueRail, 1.0f }, { id::subcompPostComp, 1.0f }, { id::hfsoftclipPostComp, 1.0f }, { id::outputAutoGain, 1.0f }, { id::outputMains60Hz, 1.0f }, { id::outputParallelMix, 80.0f } } },
        { "APY", { { id::inputCircuitSelector, 3.0f }, { id::filterModel, 4.0f }, { id::subcompModel, 4.0f }, { id::hfcompModel, 4.0f }, { id::compressorModel, 4.0f }, { id::eqModel, 3.0f }, { id::inputTrueRail, 0.0f }, { id::filterPreTx, 1.0f }, { id::eqPreComp, 1.0f }, { id::hfcompPostComp, 1.0f }, { id::outputTermination, 2.0f }, { id::outputAge, 3.0f }, { id::inputTransformerModel, 4.0f }, { id::outputTransformerModel, 0.0f }, { id::compressorSoft, 1.0f }, { id::hfcompLink, 0.0f } } },
    };
    return c;
}

// Programme-like material with a deterministic noise source of our own, so the input does
// not depend on a library's distribution code.
double programmeSample (int channel, long long i)
{
    constexpr double twoPi = 6.283185307179586;
    const double t = (double) i / kRate;
    const double beat = std::fmod (t, 0.125);
    const double kick = 0.5 * std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 60.0 * std::exp (-beat * 30.0)) * beat);
    const double bass = 0.2 * std::sin (twoPi * 55.0 * t);
    const double chords = 0.08 * (std::sin (twoPi * 220.0 * t + channel) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 3329.6 * t + 0.5 * channel));
    std::uint64_t h = (std::uint64_t) i * 2862933555777941757ull + 3037000493ull * (std::uint64_t) (channel + 1);
    h ^= h >> 29;
    const double noise = (double) (h & 0xffffff) / (double) 0x800000 - 1.0;
    const double hat = (std::fmod (t + 0.0625, 0.125) < 0.01 ? 0.15 : 0.02) * noise;
    return kick + bass + chords + hat;
}

template <typename T>
std::uint64_t fnv1a (std::uint64_t hash, T value)
{
    unsigned char bytes[sizeof (T)];
    std::memcpy (bytes, &value, sizeof (T));
    for (unsigned char b : bytes)
        hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// Called before each block with the block's index, to change settings while audio runs.
using BlockHook = std::function<void (ProcessorTestRig&, int)>;

template <typename T>
std::uint64_t renderHash (const Configuration& configuration, int oversamplingIndex, int block,
                          const BlockHook& beforeBlock = {}, int channels = 2)
{
    ProcessorTestRig rig;
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        rig->setBusesLayout (mono);
    }
    for (const auto& [parameter, value] : working())
        rig.set (parameter, value);
    for (const auto& [parameter, value] : configuration.settings)
        rig.set (parameter, value);
    rig.set (id::outputOversampling, (float) oversamplingIndex);
    rig.prepare (kRate, kPreparedBlock, kSeed);

    juce::MidiBuffer midi;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    ombrix::test::Recording kept (&hash);
    for (long long start = 0; start < kSamples; start += block)
    {
        if (beforeBlock)
            beforeBlock (rig, (int) (start / block));
        const int n = (int) std::min<long long> (block, kSamples - start);
        juce::AudioBuffer<T> buffer (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, (T) programmeSample (ch, start + i));
        rig->processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                hash = fnv1a (hash, buffer.getSample (ch, i));
                kept.keep ((double) buffer.getSample (ch, i));
            }
    }
    return hash;
}

// Every render is preceded by the processor's one-second pre-roll at the oversampled rate,
// so double is rendered for the first and last circuit only: the host sample type changes
// the chain's glue, not which models run.
struct Recorded
{
    const char* configuration;
    int factor;
    std::uint64_t floatHash;
    std::uint64_t doubleHash; // 0: not rendered in double
};

// Recorded output, one row per circuit configuration and oversampling factor.
constexpr Recorded recorded[] = {
    { "SLL", 2, 0x4cef4eb1934429feull, 0xfa2c820b32126b29ull },
    { "SLL", 4, 0x3b1ea9373166efa2ull, 0xac5a2e8b7d8cb82bull },
    { "SLL", 8, 0x8b7e99816b9d83acull, 0x089079ed295ff4abull },
    { "SLL", 16, 0x354a9bce36b47350ull, 0x4f26887c7ae2b568ull },
    { "Nevy", 2, 0x54e2a143dac7deceull, 0 },
    { "Nevy", 4, 0xd263410843c1d371ull, 0 },
    { "Nevy", 8, 0xb263f5760076e9a7ull, 0 },
    { "Nevy", 16, 0xaa3e94438471cbe2ull, 0 },
    { "Amok", 2, 0xd34d7f4cc7251c6eull, 0 },
    { "Amok", 4, 0x5b861d246519a92bull, 0 },
    { "Amok", 8, 0xc81f6df8f976a095ull, 0 },
    { "Amok", 16, 0xbdc78f6457e384e8ull, 0 },
    { "APY", 2, 0x3d915076434c8b81ull, 0xe43e2c9d9e53933dull },
    { "APY", 4, 0x3f1f41b72e8e2c9eull, 0x4695c770d0fb5d56ull },
    { "APY", 8, 0xe86b6031ed6cf50full, 0x9f2b93b7f447acd0ull },
    { "APY", 16, 0xa419d990619215adull, 0xfc609ede558183b2ull },
};

std::string hex (std::uint64_t v)
{
    char text[24];
    std::snprintf (text, sizeof (text), "0x%016" PRIx64 "ull", v);
    return text;
}

// One recorded float render of a configuration at one oversampling index.
struct RecordedRender
{
    const char* configuration;
    int oversamplingIndex;
    std::uint64_t hash;
};

// Renders each row in float with the given block size, hook and channel count and
// compares it with its recorded hash.
void expectRecordedRenders (std::initializer_list<RecordedRender> rows, int block, const BlockHook& beforeBlock,
                            int channels)
{
    for (const auto& row : rows)
        for (const auto& c : configurations())
            if (std::string (c.name) == row.configuration)
            {
                EXPECT_TRUE (ombrix::test::isRecordedOutput (
                    renderHash<float> (c, row.oversamplingIndex, block, beforeBlock, channels), row.hash))
                    << row.configuration << " at oversampling index " << row.oversamplingIndex;
            }
}

const Configuration& configurationNamed (const char* name)
{
    for (const auto& c : configurations())
        if (std::string (c.name) == name)
            return c;
    ADD_FAILURE() << "no configuration " << name;
    return configurations().front();
}

int oversamplingIndexOf (int factor)
{
    int index = 0;
    while ((2 << index) < factor)
        ++index;
    return index;
}

// One row of the recorded table per test, so that the renders run side by side: a single
// test holding all sixteen took several minutes under the sanitizers.
class ChainReferenceRow : public ::testing::TestWithParam<Recorded>
{
};

// Processors without AVX2 run the two-lane kernels where this one runs the four-lane ones;
// they are checked at the lowest and highest factor of every circuit.
class ChainReferenceTwoLaneRow : public ::testing::TestWithParam<Recorded>
{
};

std::vector<Recorded> lowestAndHighestFactorRows()
{
    std::vector<Recorded> rows;
    for (const auto& row : recorded)
        if (row.factor == 2 || row.factor == 16)
            rows.push_back (row);
    return rows;
}

void PrintTo (const Recorded& row, std::ostream* os)
{
    *os << row.configuration << " " << row.factor << "x";
}

std::string rowName (const ::testing::TestParamInfo<Recorded>& info)
{
    return std::string (info.param.configuration) + "_" + std::to_string (info.param.factor) + "x";
}
} // namespace

TEST_P (ChainReferenceRow, OutputMatchesItsRecordedHash)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    const auto& row = GetParam();
    const auto& configuration = configurationNamed (row.configuration);
    const int index = oversamplingIndexOf (row.factor);

    // Float in full prepared blocks, double in an odd size that crosses them.
    const auto floatHash = renderHash<float> (configuration, index, kPreparedBlock);
    const auto doubleHash = row.doubleHash == 0 ? 0 : renderHash<double> (configuration, index, 441);
    const auto floatMatches = ombrix::test::isRecordedOutput (floatHash, row.floatHash);
    const auto doubleMatches = row.doubleHash == 0 ? ::testing::AssertionResult (doubleHash == 0)
                                                   : ombrix::test::isRecordedOutput (doubleHash, row.doubleHash);
    EXPECT_TRUE (floatMatches) << "float";
    EXPECT_TRUE (doubleMatches) << "double";
    if (! floatMatches || ! doubleMatches)
        ADD_FAILURE() << "Rendered now:\n    { \"" << row.configuration << "\", " << row.factor << ", " << hex (floatHash)
                      << ", " << (doubleHash == 0 ? std::string ("0") : hex (doubleHash)) << " },";
}

// Both kernel widths have to give the recorded output.
TEST_P (ChainReferenceTwoLaneRow, TwoLaneKernelsGiveTheRecordedOutput)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    if (! ombrix::circuits::processorHasWideLanes())
        GTEST_SKIP() << "this processor runs the two-lane kernels in every test";

    const auto& row = GetParam();
    const ombrix::test::WideLanesRestorer restore;
    ombrix::circuits::setWideLanesAllowed (false);
    EXPECT_TRUE (ombrix::test::isRecordedOutput (
        renderHash<float> (configurationNamed (row.configuration), oversamplingIndexOf (row.factor), kPreparedBlock),
        row.floatHash))
        << "two lanes";
}

INSTANTIATE_TEST_SUITE_P (EveryRecordedRow, ChainReferenceRow, ::testing::ValuesIn (recorded), rowName);
INSTANTIATE_TEST_SUITE_P (EveryCircuit, ChainReferenceTwoLaneRow, ::testing::ValuesIn (lowestAndHighestFactorRows()),
                          rowName);

// The hashes only protect anything if a render is repeatable and sensitive to the seed.
TEST (ChainReference, RenderIsRepeatableAndSeedDependent)
{
    const auto& apy = configurations().back();
    EXPECT_EQ (renderHash<float> (apy, 0, kPreparedBlock), renderHash<float> (apy, 0, kPreparedBlock));

    ProcessorTestRig a, b;
    for (auto* rig : { &a, &b })
        for (const auto& [parameter, value] : working())
            rig->set (parameter, value);
    a.prepare (kRate, kPreparedBlock, kSeed);
    b.prepare (kRate, kPreparedBlock, kSeed + 1);
    a.run<float> (4, kPreparedBlock, programmeSample);
    b.run<float> (4, kPreparedBlock, programmeSample);
    EXPECT_NE (a.out[0], b.out[0]);
}

// Changes while audio runs: transformer model and termination switches fade across the
// chain's chunks, the filter moves before and after the input transformer, and the
// transformers are switched out. Recorded like the table above, so that any reordering of
// the sections' work inside a block has to keep every fade and every placement switch
// exactly where it was.
TEST (ChainReference, ChangesWhileRunningMatchRecordedHashes)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    struct Change
    {
        int block;
        const char* parameter;
        float value;
    };
    const std::vector<Change> changes {
        // clang-format off
        { 2, id::inputTransformerModel, 2.0f },  { 2, id::outputTransformerModel, 3.0f }, { 4, id::filterPreTx, 0.0f },
        { 5, id::outputTermination, 0.0f },      { 7, id::filterPreTx, 1.0f },            { 8, id::inputTransformerEnable, 0.0f },
        // clang-format on
        { 10, id::outputTransformerEnable, 0.0f },
        { 11, id::inputTransformerEnable, 1.0f },
        { 12, id::inputTransformerDrive, 40.0f },
    };
    const auto applyChanges = [&changes] (ProcessorTestRig& rig, int block) {
        for (const auto& change : changes)
            if (change.block == block)
                rig.set (change.parameter, change.value);
    };

    expectRecordedRenders ({ { "APY", 3, 0xdc1913afcc190563ull },
                             { "SLL", 1, 0xb21a3acdbbe8bf85ull },
                             { "Nevy", 2, 0x8727a75294222b8full } },
                           333, applyChanges, 2);
}

// A mono instance carries its one channel through the chain as its own partner.
TEST (ChainReference, MonoRenderMatchesRecordedHashes)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    expectRecordedRenders ({ { "APY", 3, 0xd267f1753720b460ull }, { "Amok", 0, 0xe2b78aa77b1dc81dull } }, 441, {}, 1);
}
