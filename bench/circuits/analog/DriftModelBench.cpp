#include "circuits/analog/DriftModel.h"
#include "support/BenchSignal.h"

using namespace ombrix::circuits;

// Per block (advance, warm-up and the walk reads of an input stage), reported per
// oversampled sample of a 1024-sample block.
static void BM_DriftModelPerBlock (benchmark::State& state)
{
    DriftModel drift;
    drift.prepare (768000.0);
    drift.setSeed (1234);
    for (auto _ : state)
    {
        drift.advance (ombrix::bench::kBlock);
        drift.updateWarmup (0.1, ombrix::bench::kBlock);
        benchmark::DoNotOptimize (drift.valueAt (0, 0) + drift.valueAt (1, 512) + drift.heat);
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_DriftModelPerBlock);

// Re-seeding after an hour of audio replays 720 walk steps.
static void BM_DriftModelReseedAfterOneHour (benchmark::State& state)
{
    DriftModel drift;
    drift.prepare (48000.0);
    drift.setSeed (1);
    for (int i = 0; i < 3600; ++i)
        drift.advance (48000);
    for (auto _ : state)
    {
        drift.setSeed (static_cast<std::uint64_t> (state.iterations()));
        benchmark::DoNotOptimize (drift.valueAt (0, 0));
    }
}
BENCHMARK (BM_DriftModelReseedAfterOneHour);
