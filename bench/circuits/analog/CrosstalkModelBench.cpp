#include "circuits/analog/CrosstalkModel.h"
#include "support/BenchSignal.h"

using namespace ombrix::circuits;

// Per oversampled stereo sample, with the level fed every sample as the block core does.
static void BM_CrosstalkModel (benchmark::State& state)
{
    ombrix::bench::StereoBlock block;
    CrosstalkModel model;
    model.setCircuit (1);
    model.prepare (768000.0);
    for (auto _ : state)
    {
        for (int i = 0; i < ombrix::bench::kBlock; ++i)
        {
            model.setLevel (0.1 + 1.0e-6 * i);
            model.processSample (block.left[(size_t) i], block.right[(size_t) i]);
        }
        benchmark::DoNotOptimize (block.left.data());
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_CrosstalkModel);
