/*
 * Measures the per-sample cost of FilterSection for models 0 and 2, with the cutoffs either
 * resting or switched before every block. The filter is configured and reset once. Each iteration
 * then runs copies of a fixed stereo block through processSample and adds the outputs into a sink,
 * so the work cannot be discarded. An inverted rate counter over iterations times block length
 * reports time per sample rather than samples per second.
 */
#include "circuits/FilterSection.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

using namespace ombrix::circuits;

namespace
{
constexpr double kRate = 768000.0;  // 48 kHz at 16x
constexpr int kBlock = 4096;

// Sums sines at 55, 3100 and 17000 Hz with amplitudes 0.4, 0.2 and 0.05, so the peak is at most
// 0.65. Only the first and third take the phase, so phases 0 and 1 give different left and right
// channels.
std::vector<double> programme (double phase)
{
    std::vector<double> x (kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        const double t = i / kRate;
        x[static_cast<std::size_t> (i)] = 0.4 * std::sin (6.283185307179586 * 55.0 * t + phase)
                                        + 0.2 * std::sin (6.283185307179586 * 3100.0 * t)
                                        + 0.05 * std::sin (6.283185307179586 * 17000.0 * t + phase);
    }
    return x;
}

// Arguments: model, gliding cutoffs (0 resting, 1 retargeted every block).
void BM_FilterSection (benchmark::State& state)
{
    FilterSection filter;
    filter.prepare (kRate);
    filter.setModel (static_cast<int> (state.range (0)));
    filter.setLowCutHz (60.0);
    filter.setHighCutHz (18000.0);
    filter.autoGainEnabled = true;
    filter.reset();
    const bool gliding = state.range (1) != 0;

    const auto left = programme (0.0), right = programme (1.0);
    double sink = 0.0;
    bool up = false;
    for (auto _ : state)
    {
        if (gliding)
        {
            // Toggling before each block alternates between 120/12000 Hz and 60/18000 Hz, so the
            // cutoffs never settle on one target.
            up = ! up;
            filter.setLowCutHz (up ? 120.0 : 60.0);
            filter.setHighCutHz (up ? 12000.0 : 18000.0);
        }
        for (std::size_t i = 0; i < kBlock; ++i)
        {
            double l = left[i], r = right[i];
            filter.processSample (l, r);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["ns/sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_FilterSection)->ArgNames ({ "model", "glide" })->ArgsProduct ({ { 0, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
