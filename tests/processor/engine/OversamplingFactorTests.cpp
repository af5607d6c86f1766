// The chain at every oversampling factor: an engineer comparing factors should hear only
// less aliasing, never another frequency response or another noise floor.

#include <gtest/gtest.h>

#include "processor/ProcessorTestRig.h"
#include "../../../tools/ombrix-host/ToneAnalysis.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace ombrix::host::analysis;

constexpr int block = 512;

struct FactorFigures
{
    std::vector<double> gainDb; // per probe tone
    double noiseDbfs = 0.0;
};

// Four tones at once, each a whole number of cycles in a 0.1 s window, well below every
// threshold; then silence for the noise floor. Default settings, one seed.
FactorFigures measure (double rate, int factorIndex, const std::vector<double>& probes)
{
    ProcessorTestRig rig;
    rig.set (ombrix::ParameterIds::outputOversampling, (float) factorIndex);
    rig.prepare (rate, block);

    const int window = (int) (0.1 * rate);
    std::vector<double> tones;
    for (double hz : probes)
        tones.push_back (std::round (hz * window / rate) * rate / window);
    const double amplitude = std::pow (10.0, -52.0 / 20.0);
    const auto signal = [&] (int, long long i) {
        double x = 0.0;
        for (double hz : tones)
            x += amplitude * std::sin (6.283185307179586 * hz * (double) i / rate);
        return x;
    };

    const int settleBlocks = (int) (0.6 * rate) / block;
    rig.run (settleBlocks, block, signal);
    const long long start = rig.sampleIndex;
    rig.run (window / block + 2, block, signal);

    FactorFigures f;
    const auto& left = rig.out[0];
    const size_t offset = left.size() - (size_t) (rig.sampleIndex - start);
    std::vector<double> input ((size_t) window);
    for (int i = 0; i < window; ++i)
        input[(size_t) i] = signal (0, start + i);
    for (double hz : tones)
    {
        // The latency differs per factor; the magnitude of a steady tone does not care.
        const double in = std::abs (toneAmplitude (input.data(), window, hz, rate));
        const double out = std::abs (toneAmplitude (left.data() + offset, window, hz, rate));
        f.gainDb.push_back (20.0 * std::log10 (out / in));
    }

    rig.clearOutput();
    const int frame = rate > 50000.0 ? 32768 : 16384;
    rig.run ((int) (0.5 * rate) / block + frame * 4 / block, block, ProcessorTestRig::dc (0.0));
    const std::vector<double> tail (rig.out[0].end() - frame * 4, rig.out[0].end());
    f.noiseDbfs = meanSquareToDb (averagedSpectrum (tail, frame, rate).bandPower (20.0, 20000.0));
    return f;
}

// One host rate per test, so that the three run side by side.
class OversamplingFactors : public ::testing::TestWithParam<double>
{
};

TEST_P (OversamplingFactors, ResponseAndNoiseMatchEveryFactor)
{
    const double rate = GetParam();
    const std::vector<double> probes { 1000.0, 10000.0, 16000.0, 19500.0 };
    const auto reference = measure (rate, 3, probes);
    for (int factor = 0; factor < 3; ++factor)
    {
        const auto f = measure (rate, factor, probes);
        for (size_t i = 0; i < probes.size(); ++i)
            EXPECT_NEAR (f.gainDb[i], reference.gainDb[i], 0.25) << probes[i] << " Hz, " << (2 << factor) << "x against 16x";
        EXPECT_NEAR (f.noiseDbfs, reference.noiseDbfs, 1.0) << "noise, " << (2 << factor) << "x against 16x";
    }
}

// A host aligns the plug-in's track with its neighbours by the latency it is told, so the
// told figure must be the delay the oversampling adds, to within half a sample, at every
// factor. With every section off the chain is as transparent as it gets (the input stage
// alone stays, with a phase lead of under a degree at 2 kHz), so the phase of a 2 kHz tone,
// taken with the told latency removed, shows what is left of the delay.
double delayBeyondTheReportedLatency (double rate, int factorIndex, int& reported)
{
    ProcessorTestRig rig;
    rig.set (ombrix::ParameterIds::outputOversampling, (float) factorIndex);
    rig.set (ombrix::ParameterIds::outputNoiseEnabled, 0.0f);
    for (auto* id : ombrix::ParameterIds::sectionEnables)
        rig.set (id, 0.0f);
    rig.prepare (rate, block);

    const int window = (int) (0.1 * rate);
    const double hz = std::round (2000.0 * window / rate) * rate / window;
    const auto signal = [&] (int, long long i) { return 0.01 * std::sin (6.283185307179586 * hz * (double) i / rate); };
    rig.run ((int) (0.5 * rate) / block, block, signal);
    reported = rig->getLatencySamples();
    const long long start = rig.sampleIndex;
    rig.run (window / block + 2, block, signal);

    std::vector<double> input ((size_t) window);
    for (int i = 0; i < window; ++i)
        input[(size_t) i] = signal (0, start + i);
    const double* output = rig.out[0].data() + rig.out[0].size() - (size_t) (rig.sampleIndex - start) + reported;
    const double phase = std::arg (toneAmplitude (output, window, hz, rate) / toneAmplitude (input.data(), window, hz, rate));
    return -phase / (6.283185307179586 * hz / rate);
}

TEST_P (OversamplingFactors, ReportedLatencyIsTheDelayToHalfASample)
{
    const double rate = GetParam();
    for (int factor = 0; factor < 4; ++factor)
    {
        int reported = 0;
        const double residual = delayBeyondTheReportedLatency (rate, factor, reported);
        EXPECT_GT (reported, 0);
        EXPECT_LT (std::abs (residual), 0.5) << (2 << factor) << "x: the host is told " << reported << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, OversamplingFactors, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string ((int) rate.param) + "Hz"; });

} // namespace
