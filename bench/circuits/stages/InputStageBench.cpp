#include "circuits/core/WideLanes.h"
#include "circuits/stages/InputStage.h"
#include "circuits/stages/TransistorStage.h"
#include "circuits/stages/TubeStage.h"
#include "support/BenchSignal.h"

#include <benchmark/benchmark.h>

using namespace ombrix::circuits;
using namespace ombrix::bench;

namespace
{
/** The Newton solve alone: a left and a right stage on a stereo block, one after the
    other (second argument 0), side by side (1), eight samples of both at once in two-lane
    registers (2) or in four-lane ones (3, skipped where the processor lacks them). */
void BM_TransistorStagePair (benchmark::State& state)
{
    const auto mode = state.range (1);
    if (mode == 3 && ! wideLanesAvailable())
    {
        state.SkipWithError ("no four-lane registers on this processor");
        return;
    }
    const StereoBlock block;
    TransistorStage left, right;
    left.prepare (192000.0);
    right.prepare (192000.0);
    left.randomise (1, 54046, 0, 1.0);
    right.randomise (1, 54046, 0, 1.0);
    const double gain = static_cast<double> (state.range (0)) * 0.25; // 0.25 .. 2: up to hard saturation

    double sink = 0.0;
    for (auto _ : state)
    {
        if (mode >= 2)
        {
            for (int i = 0; i + 7 < kBlock; i += 8)
            {
                double x[16], drives[8], y[16];
                for (int s = 0; s < 8; ++s)
                {
                    x[2 * s] = gain * block.left[(size_t) (i + s)];
                    x[2 * s + 1] = gain * block.right[(size_t) (i + s)];
                    drives[s] = 1.0;
                }
                if (mode == 3)
                    TransistorStage::processEightPairsWide (left, right, x, drives, y);
                else
                    TransistorStage::processEightPairs (left, right, x, drives, y);
                for (const double v : y)
                    sink += v;
            }
            benchmark::DoNotOptimize (sink);
            continue;
        }
        for (int i = 0; i < kBlock; ++i)
        {
            const double xl = gain * block.left[(size_t) i], xr = gain * block.right[(size_t) i];
            if (mode == 1)
            {
                double yl, yr;
                TransistorStage::processPair (left, right, xl, xr, yl, yr);
                sink += yl + yr;
            }
            else
            {
                sink += left.process (xl) + right.process (xr);
            }
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

/** The tube stage alone: a left and a right stage one after the other (argument 0), side
    by side (1), eight samples of both at once in two-lane registers (2) or in four-lane ones
    (3, skipped where the processor lacks them). */
void BM_TubeStagePair (benchmark::State& state)
{
    const bool paired = state.range (0) == 1;
    const bool eight = state.range (0) >= 2;
    const bool wide = state.range (0) == 3;
    if (wide && ! wideLanesAvailable())
    {
        state.SkipWithError ("no four-lane registers on this processor");
        return;
    }
    const StereoBlock block;
    TubeStage left, right;
    left.prepare (192000.0);
    right.prepare (192000.0);

    double sink = 0.0;
    for (auto _ : state)
    {
        if (eight)
        {
            for (int i = 0; i + 7 < kBlock; i += 8)
            {
                double x[16], drives[8], y[16];
                for (int s = 0; s < 8; ++s)
                {
                    x[2 * s] = block.left[(size_t) (i + s)];
                    x[2 * s + 1] = block.right[(size_t) (i + s)];
                    drives[s] = 1.0;
                }
                if (wide)
                    TubeStage::processEightPairsWide (left, right, x, drives, y);
                else
                    TubeStage::processEightPairs (left, right, x, drives, y);
                for (const double v : y)
                    sink += v;
            }
            benchmark::DoNotOptimize (sink);
            continue;
        }
        for (int i = 0; i < kBlock; ++i)
        {
            const double xl = block.left[(size_t) i], xr = block.right[(size_t) i];
            if (paired)
            {
                double yl, yr;
                TubeStage::processPair (left, right, xl, xr, yl, yr);
                sink += yl + yr;
            }
            else
            {
                sink += left.process (xl) + right.process (xr);
            }
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

/** The whole section as the processor runs it: external oversampling, one oversampled block,
    per circuit (first argument), with the four-lane kernels where the processor has them
    (second argument 1) or the two-lane ones (0). */
void BM_InputStage (benchmark::State& state)
{
    setWideLanesAllowed (state.range (1) != 0);
    const StereoBlock block;
    InputStage stage;
    stage.externalOversampling = true;
    stage.prepare (192000.0, kBlock);
    stage.setOversamplingIndex (1);
    stage.setCircuit (static_cast<int> (state.range (0)));
    stage.setSeed (0x1234567887654321ULL, 1.0);
    stage.reset();

    std::array<double, kBlock> left {}, right {};
    for (auto _ : state)
    {
        left = block.left;
        right = block.right;
        double* channels[] = { left.data(), right.data() };
        stage.processBlock (channels, 2, kBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    setWideLanesAllowed (true);
    reportPerSample (state);
}
} // namespace

BENCHMARK (BM_TransistorStagePair)->ArgsProduct ({ { 1, 4, 8 }, { 0, 1, 2, 3 } });
BENCHMARK (BM_TubeStagePair)->DenseRange (0, 3);
BENCHMARK (BM_InputStage)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } });
