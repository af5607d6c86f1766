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
