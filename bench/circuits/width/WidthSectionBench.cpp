#include "circuits/width/WidthSection.h"
#include "support/BenchSignal.h"

using namespace ombrix::circuits;

// Per oversampled stereo sample; argument 0 = neutral width (side amplifier skipped),
// 1 = width and space set with noise and auto gain (the full path).
static void BM_WidthSection (benchmark::State& state)
{
    ombrix::bench::StereoBlock block;
    const ombrix::bench::StereoBlock source;
    PowerSupply supply;
    WidthSection width;
    width.setSupply (&supply);
    width.setSeed (99, 1.0);
    if (state.range (0) != 0)
    {
        width.setWidth (60.0);
        width.setSpace (30.0);
        width.setAutoGain (true);
    }
    width.prepare (768000.0);
    for (auto _ : state)
    {
        block = source;
        for (int i = 0; i < ombrix::bench::kBlock; ++i)
        {
            width.processSample (block.left[(size_t) i], block.right[(size_t) i]);
            supply.update();
        }
        benchmark::DoNotOptimize (block.left.data());
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_WidthSection)->Arg (0)->Arg (1);
