/*
 * Times five compressor characters on the same stereo test signal with identical settings, each
 * with channel linking on and off. Results are reported in nanoseconds per sample, with the last
 * gain reduction seen. The template configures one character once, then each iteration runs a
 * fixed block through processSample in place. processSample also writes the current reduction into
 * a local, which is reported as a counter after the loop.
 */
#include "circuits/dynamics/AmokComp.h"
#include "circuits/dynamics/ApyComp.h"
#include "circuits/dynamics/ManeyComp.h"
#include "circuits/dynamics/NevyComp.h"
#include "circuits/dynamics/SllComp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace ombrix::circuits;

namespace
{
constexpr double kRate = 192000.0; // 48 kHz at 4x
constexpr int kBlock = 4096;

// Programme-like stereo material about 15 dB above the threshold, so every character sits in
// steady compression with a reduction that keeps moving.
std::vector<double> makeSignal (double phaseOffset)
{
    // The peak is at most 0.9 (0.5 + 0.3 + 0.1). phaseOffset shifts the 80 Hz tone, and shifts the
    // 9100 Hz tone by twice as much, so left and right differ.
    std::vector<double> x (kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        const double t = i / kRate;
        x[static_cast<size_t> (i)] = 0.5 * std::sin (6.283185307179586 * 80.0 * t + phaseOffset)
                                     + 0.3 * std::sin (6.283185307179586 * 1250.0 * t)
                                     + 0.1 * std::sin (6.283185307179586 * 9100.0 * t + 2.0 * phaseOffset);
    }
    return x;
}

template <typename C>
void BM_CompCharacterSteadyCompression (benchmark::State& state)
{
    C c;
    c.prepare (kRate);
    c.setSeed (0x1234567887654321ULL, 24697, 1.0);
    c.setThresholdDb (-18.0);
    c.setRatio (4.0);
    c.setAttackMs (10.0);
    c.setReleaseMs (200.0);
    c.setSidechainFilterHz (120.0);
    c.setSoftKnee (true);
    // The argument sets the public link flag. The registrations below run 1 (linked) before 0.
    c.link = state.range (0) != 0;

    const auto left = makeSignal (0.0);
    const auto right = makeSignal (1.0);
    double reduction = 0.0, sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            double l = left[static_cast<size_t> (i)], r = right[static_cast<size_t> (i)];
            // reduction is overwritten on every call, so after the loop it holds only the final
            // sample's value.
            c.processSample (l, r, reduction);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    state.counters["ns/sample"] = benchmark::Counter (static_cast<double> (state.iterations() * kBlock),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // This is a single snapshot from the last sample of the last iteration, not an average over
    // the run.
    state.counters["reductionDb"] = reduction;
}
} // namespace

BENCHMARK_TEMPLATE (BM_CompCharacterSteadyCompression, SllComp)->Arg (1)->Arg (0);
BENCHMARK_TEMPLATE (BM_CompCharacterSteadyCompression, NevyComp)->Arg (1)->Arg (0);
BENCHMARK_TEMPLATE (BM_CompCharacterSteadyCompression, AmokComp)->Arg (1)->Arg (0);
BENCHMARK_TEMPLATE (BM_CompCharacterSteadyCompression, ManeyComp)->Arg (1)->Arg (0);
BENCHMARK_TEMPLATE (BM_CompCharacterSteadyCompression, ApyComp)->Arg (1)->Arg (0);
