#include <gtest/gtest.h>

#include "processor/engine/HalfBandOversampler.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using ombrix::HalfBandOversampler;

namespace
{
template <typename T>
bool sameBits (T a, T b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Runs the same material through the framework's oversampler and ours, block by block,
// with a nonlinearity on the oversampled block in between (so the down path sees what
// the chain would give it), and compares every upsampled and every returned sample bit
// for bit. Block sizes vary, a block may have one channel, and a reset happens midway.
template <typename T>
void expectSameAsFramework (int stages, bool withMonoBlocks)
{
    constexpr int maxBlock = 96;
    juce::dsp::Oversampling<T> reference (2, (std::size_t) stages, juce::dsp::Oversampling<T>::filterHalfBandPolyphaseIIR, true, true);
    HalfBandOversampler<T> ours (stages);
    reference.initProcessing (maxBlock);
    ours.initProcessing (maxBlock);

    ASSERT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());
    ASSERT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());

    std::mt19937 random (1000u + (unsigned) stages);
    std::uniform_real_distribution<double> level (-1.2, 1.2);
    std::uniform_int_distribution<int> length (1, maxBlock);
    juce::AudioBuffer<T> a (2, maxBlock), b (2, maxBlock);

    for (int block = 0; block < 120; ++block)
    {
        if (block == 70)
        {
            reference.reset();
            ours.reset();
        }

        const int n = block % 17 == 0 ? maxBlock : length (random);
        const int channels = withMonoBlocks && block % 3 == 1 ? 1 : 2;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                // A tone with noise, and stretches of digital silence that decay to denormals.
                const double x = block % 11 < 2 ? 0.0 : 0.5 * std::sin (0.05 * (block * maxBlock + i) + c) + 0.3 * level (random);
                a.setSample (c, i, (T) x);
                b.setSample (c, i, (T) x);
            }

        juce::dsp::AudioBlock<T> blockA = juce::dsp::AudioBlock<T> (a).getSubsetChannelBlock (0, (std::size_t) channels).getSubBlock (0, (std::size_t) n);
        juce::dsp::AudioBlock<T> blockB = juce::dsp::AudioBlock<T> (b).getSubsetChannelBlock (0, (std::size_t) channels).getSubBlock (0, (std::size_t) n);
        auto upA = reference.processSamplesUp (blockA);
        auto upB = ours.processSamplesUp (blockB);
        ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());
        ASSERT_EQ (upA.getNumChannels(), upB.getNumChannels());

        for (std::size_t c = 0; c < upA.getNumChannels(); ++c)
            for (std::size_t i = 0; i < upA.getNumSamples(); ++i)
            {
                const T x = upA.getSample ((int) c, (int) i);
                ASSERT_TRUE (sameBits (x, upB.getSample ((int) c, (int) i))) << "up, block " << block << " ch " << c << " i " << i;
                const T shaped = (T) std::tanh (2.0 * (double) x);
                upA.setSample ((int) c, (int) i, shaped);
                upB.setSample ((int) c, (int) i, shaped);
            }

        reference.processSamplesDown (blockA);
        ours.processSamplesDown (blockB);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (sameBits (a.getSample (c, i), b.getSample (c, i))) << "down, block " << block << " ch " << c << " i " << i;
    }
}
} // namespace

TEST (HalfBandOversampler, MatchesTheFrameworksOversamplerBitForBit)
{
    for (int stages = 1; stages <= 4; ++stages)
    {
        SCOPED_TRACE (stages);
        expectSameAsFramework<float> (stages, false);
        expectSameAsFramework<double> (stages, false);
    }
}

TEST (HalfBandOversampler, OneChannelBlocksMoveOnlyTheFirstChannelLikeTheFramework)
{
    // A mono host block runs the first stage on one channel but every later stage on both
    // of the previous stage's channels; the second channel's states must follow suit.
    for (int stages = 1; stages <= 4; ++stages)
    {
        SCOPED_TRACE (stages);
        expectSameAsFramework<float> (stages, true);
        expectSameAsFramework<double> (stages, true);
    }
}

TEST (HalfBandOversampler, UnpreparedReturnsNothingAndLeavesTheBlockAlone)
{
    HalfBandOversampler<double> os (2);
    juce::AudioBuffer<double> buffer (2, 8);
    buffer.clear();
    buffer.setSample (0, 3, 0.25);
    juce::dsp::AudioBlock<double> block (buffer);
    EXPECT_EQ (os.processSamplesUp (block).getNumSamples(), 0u);
    os.processSamplesDown (block);
    EXPECT_EQ (buffer.getSample (0, 3), 0.25);
}
