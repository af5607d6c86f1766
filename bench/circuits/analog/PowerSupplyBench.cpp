#include "circuits/analog/PowerSupply.h"
#include "circuits/dynamics/CompressorSection.h"
#include "circuits/dynamics/HFCompressorSection.h"
#include "circuits/dynamics/HFSoftClipSection.h"
#include "circuits/dynamics/SubCompressorSection.h"
#include "circuits/width/WidthSection.h"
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

// Per oversampled stereo sample: the sections that follow the rail (the three compressors,
// the soft clip and the width), all on one loaded supply, then its update: the cost of
// reading the rail every sample, on top of the sections' own work.
static void BM_SupplyFollowingSections (benchmark::State& state)
{
    constexpr double rate = 768000.0;
    const ombrix::bench::StereoBlock source;
    PowerSupply supply;
    supply.prepare (rate);
    supply.reset();

    SubCompressorSection sub;
    HFCompressorSection hf;
    HFSoftClipSection clip;
    CompressorSection compressor;
    const auto setUp = [&supply] (auto& section, double thresholdDb) {
        section.prepare (rate);
        section.setSeed (0x1234567887654321ULL, 1.0);
        section.setThresholdDb (thresholdDb);
        section.supply = &supply;
        section.reset();
    };
    setUp (sub, -16.0);
    setUp (hf, -18.0);
    setUp (clip, -15.0);
    setUp (compressor, -16.0);

    WidthSection width;
    width.setSupply (&supply);
    width.setSeed (99, 1.0);
    width.setWidth (30.0);
    width.setSpace (25.0);
    width.prepare (rate);

    for (auto _ : state)
    {
        double acc = 0.0;
        for (int i = 0; i < ombrix::bench::kBlock; ++i)
        {
            double l = source.left[(size_t) i], r = source.right[(size_t) i];
            sub.processSample (l, r);
            hf.processSample (l, r);
            clip.processSample (l, r);
            compressor.processSample (l, r);
            width.processSample (l, r);
            supply.update();
            acc += l + r;
        }
        benchmark::DoNotOptimize (acc);
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_SupplyFollowingSections);
