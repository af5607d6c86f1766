#include "circuits/core/OversamplerSet.h"
#include "support/BenchSignal.h"

#include <cmath>

using namespace ombrix::circuits;

// One channel through a tanh at each factor: the cost of oversampling a single
// nonlinearity inside a per-sample chain (ns per base-rate sample, one channel).
static void BM_OversamplerSetTanh (benchmark::State& state)
{
    const ombrix::bench::StereoBlock block;
    OversamplerSet set;
    set.request (static_cast<int> (state.range (0)));
    set.prepare (48000.0);
    for (auto _ : state)
    {
        double acc = 0.0;
        for (double x : block.left)
            acc += set.process (x, [] (double v) { return std::tanh (2.0 * v); });
        benchmark::DoNotOptimize (acc);
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_OversamplerSetTanh)->DenseRange (0, 4);
