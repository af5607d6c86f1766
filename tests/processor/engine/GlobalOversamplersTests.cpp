#include <gtest/gtest.h>

#include "processor/engine/GlobalOversamplers.h"

#include <cmath>

using ombrix::GlobalOversamplers;

TEST (GlobalOversamplers, LatencyIsTheFrameworksForTheSameConfiguration)
{
    GlobalOversamplers set;
    EXPECT_EQ (set.get<double> (1), nullptr);
    set.build (512);
    for (int k = 1; k <= 4; ++k)
    {
        juce::dsp::Oversampling<double> reference (2, (size_t) k, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, true, true);
        reference.initProcessing (512);
        EXPECT_EQ (set.getLatency (k), reference.getLatencyInSamples()) << k;
        // Integer latency: a whole number of host samples.
        EXPECT_EQ (set.getLatency (k), std::round (set.getLatency (k))) << k;
        ASSERT_NE (set.get<float> (k), nullptr);
        EXPECT_EQ (set.get<float> (k)->getOversamplingFactor(), (size_t) 1 << k);
    }
    EXPECT_EQ (set.get<float> (0), nullptr);
    EXPECT_EQ (set.get<double> (5), nullptr);
    EXPECT_EQ (set.getLatency (0), 0.0);
}

// The whole latency is the real delay: an impulse through up- and downsampling comes out
// with its centre of gravity (the group delay at 0 Hz) exactly there, so a host that
// compensates it leaves no fraction of a sample behind. The fractional delay that rounds
// the filters' own delay up is what does it (16x: 5.21 samples from the filters).
TEST (GlobalOversamplers, AnImpulseComesOutDelayedByTheWholeLatency)
{
    constexpr int length = 4096;
    GlobalOversamplers set;
    set.build (length);
    for (int k = 1; k <= 4; ++k)
    {
        juce::AudioBuffer<double> buffer (2, length);
        buffer.clear();
        buffer.setSample (0, 0, 1.0);
        buffer.setSample (1, 0, 1.0);
        juce::dsp::AudioBlock<double> block (buffer);
        auto& oversampler = *set.get<double> (k);
        oversampler.processSamplesUp (juce::dsp::AudioBlock<const double> (block));
        oversampler.processSamplesDown (block);

        double sum = 0.0, moment = 0.0;
        for (int i = 0; i < length; ++i)
        {
            sum += buffer.getSample (0, i);
            moment += i * buffer.getSample (0, i);
        }
        EXPECT_NEAR (sum, 1.0, 1e-9) << k;
        EXPECT_NEAR (moment / sum, set.getLatency (k), 1e-6) << (2 << (k - 1)) << "x";
    }
}
