/*
 * Measures the per-sample cost of FilterSection for models 0 and 2 on a shared three-tone test
 * block. The cutoffs either rest or alternate before each block between 60/18000 Hz and 120/12000
 * Hz. The section is set up and reset once. Each iteration filters copies of the block sample by
 * sample and sums the output into a sink. An inverted rate counter turns iterations times block
 * length into time per sample.
 */
#include "circuits/filter/FilterSection.h"

#include "support/BenchSignal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

using namespace ombrix::circuits;

namespace
{
constexpr double kRate = 768000.0; // 48 kHz at 16x
constexpr int kBlock = 4096;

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

    // The same helper called with phases 0 and 1 feeds left and right with different material.
    const auto left = ombrix::bench::threeToneProgramme (kRate, kBlock, 0.0, 17000.0),
               right = ombrix::bench::threeToneProgramme (kRate, kBlock, 1.0, 17000.0);
    double sink = 0.0;
    bool up = false;
    for (auto _ : state)
    {
        if (gliding)
        {
            // Flipping on every block means the two cutoff targets change at each iteration and
            // never settle.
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
