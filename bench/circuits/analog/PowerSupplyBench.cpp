#include "circuits/analog/PowerSupply.h"
#include "support/BenchSignal.h"

using namespace ombrix::circuits;

// Per oversampled stereo sample: two section loads, the update and the reads the
// block core makes (ripple, load level, sag gain).
static void BM_PowerSupply (benchmark::State& state)
{
    const ombrix::bench::StereoBlock block;
    PowerSupply supply;
    supply.setCircuit (static_cast<int> (state.range (0)));
    supply.prepare (768000.0);
    supply.reset();
    for (auto _ : state)
    {
        double acc = 0.0;
        for (int i = 0; i < ombrix::bench::kBlock; ++i)
        {
            const double l = block.left[(size_t) i], r = block.right[(size_t) i];
            supply.addLoad (0.02 * (std::abs (l) + std::abs (r)) + 0.01, 0.02 * (l + r));
            supply.addChannelLoads (0.01 * std::abs (l), 0.01 * std::abs (r), 0.01 * l, 0.01 * r);
            supply.update();
            acc += supply.getRippleValue() + supply.getLoadLevel() + supply.getSagGain();
        }
        benchmark::DoNotOptimize (acc);
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_PowerSupply)->Arg (0)->Arg (1);
