/*
 * Benchmarks four dynamics sections in three situations: sustained compression, programme idling
 * below threshold, and the cost of pushing an unchanged set of parameters. runSection builds a
 * power supply and a section attached to it, then configures model, link, threshold, ratio where
 * the section has one, mix, makeup and auto gain. It streams a looping sixteen-block signal
 * through processSample and updates the supply after every sample. compressorModels and
 * clipperModels expand each registration over models and link, with the linked cases first.
 */
#include "circuits/dynamics/CompressorSection.h"
#include "circuits/dynamics/HFCompressorSection.h"
#include "circuits/dynamics/HFSoftClipSection.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/dynamics/SubCompressorSection.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace ombrix::circuits;

namespace
{
constexpr double kRate = 192000.0; // 48 kHz at 4x
constexpr int kBlock = 4096;

// Bass, mids and a bright top whose level swells, well above the thresholds: every
// section sits in steady compression with a gain that keeps moving, so the shelves are
// redesigned as often as they ever are.
std::vector<double> makeSignal (double phaseOffset)
{
    // The signal is sixteen blocks long, 65536 samples or about 0.34 s at 192 kHz, which is just
    // over one cycle of the 3 Hz swell. With the swell peaking at 1.0 and the tones summing to
    // 1.05, the peak can reach 1.05.
    std::vector<double> x (kBlock * 16);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / kRate;
        const double swell = 0.6 + 0.4 * std::sin (6.283185307179586 * 3.0 * t + phaseOffset);
        x[i] = swell * (0.5 * std::sin (6.283185307179586 * 60.0 * t + phaseOffset) + 0.3 * std::sin (6.283185307179586 * 1250.0 * t) + 0.25 * std::sin (6.283185307179586 * 12500.0 * t + 2.0 * phaseOffset));
    }
    return x;
}

// Declared ahead so that the two wrappers below can call it before its definition.
template <typename Section>
void runSection (benchmark::State& state, double level, double thresholdDb);

template <typename Section>
void BM_DynamicsSectionSteadyCompression (benchmark::State& state)
{
    runSection<Section> (state, 1.0, -18.0);
}

// Programme 30 dB down against a -6 dB threshold: the detectors idle below the knee, as
// they do through most quiet passages.
template <typename Section>
void BM_DynamicsSectionBelowThreshold (benchmark::State& state)
{
    runSection<Section> (state, 0.03, -6.0);
}

template <typename Section>
void runSection (benchmark::State& state, double level, double thresholdDb)
{
    PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();

    Section section;
    section.prepare (kRate);
    section.setSeed (0x1234567887654321ULL, 1.0);
    section.setModel (static_cast<int> (state.range (0)));
    section.setLink (state.range (1) != 0);
    section.setThresholdDb (thresholdDb);
    // The requires expression is checked at compile time. A section without setRatio compiles
    // without the call and keeps its own ratio.
    if constexpr (requires { section.setRatio (4.0); })
        section.setRatio (4.0);
    section.setParallelMix (0.8);
    section.setMakeupDb (1.0);
    section.autoGainEnabled = true;
    // The section keeps a pointer to this local supply, so the supply must outlive the section.
    // Both live until the function returns.
    section.supply = &supply;
    section.reset();

    const auto left = makeSignal (0.0);
    const auto right = makeSignal (1.0);
    // position carries over between iterations, so successive blocks walk through the 16-block
    // signal and wrap after 16 iterations.
    size_t position = 0;
    double sink = 0.0;

    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i, ++position)
        {
            // The signal length is a multiple of kBlock, so the wrap always happens exactly at a
            // block boundary and never inside a read.
            if (position == left.size())
                position = 0;
            double l = level * left[position], r = level * right[position];
            section.processSample (l, r);
            // The supply advances once per sample, after the section has processed that sample.
            supply.update();
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }

    state.SetItemsProcessed (state.iterations() * kBlock);
    state.counters["ns/sample"] = benchmark::Counter (static_cast<double> (state.iterations() * kBlock),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Ten argument pairs: models 0 to 4 all linked, then all unlinked.
void compressorModels (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "model", "link" });
    for (int link : { 1, 0 })
        for (int model = 0; model < 5; ++model)
            b->Args ({ model, link });
}

// Four argument pairs: models 0 and 1 linked, then unlinked.
void clipperModels (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "model", "link" });
    for (int link : { 1, 0 })
        for (int model = 0; model < 2; ++model)
            b->Args ({ model, link });
}
} // namespace

BENCHMARK_TEMPLATE (BM_DynamicsSectionSteadyCompression, SubCompressorSection)->Apply (compressorModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionSteadyCompression, HFCompressorSection)->Apply (compressorModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionSteadyCompression, CompressorSection)->Apply (compressorModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionSteadyCompression, HFSoftClipSection)->Apply (clipperModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionBelowThreshold, SubCompressorSection)->Apply (compressorModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionBelowThreshold, HFCompressorSection)->Apply (compressorModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionBelowThreshold, CompressorSection)->Apply (compressorModels);
BENCHMARK_TEMPLATE (BM_DynamicsSectionBelowThreshold, HFSoftClipSection)->Apply (clipperModels);

namespace
{
// The processor pushes every setting of every section once per block, mostly unchanged:
// this is what such a push costs, per section and block.
template <typename Section>
void BM_DynamicsSectionSettingsPush (benchmark::State& state)
{
    // Nothing is processed here, so only the setters are timed, one full push per iteration.
    Section section;
    section.prepare (kRate);
    double attack = 20.0;
    for (auto _ : state)
    {
        // attack never changes, but passing it through DoNotOptimize makes its value opaque, so
        // the setAttackMs call cannot be folded away.
        benchmark::DoNotOptimize (attack);
        section.setModel (1);
        section.setThresholdDb (-6.0);
        section.setCrossoverHz (200.0);
        // Sections without setRatio skip the attack, release and ratio setters entirely.
        if constexpr (requires { section.setRatio (4.0); })
        {
            section.setAttackMs (attack);
            section.setReleaseMs (250.0);
            section.setRatio (3.0);
        }
        section.setMakeupDb (1.0);
        section.setParallelMix (0.5);
        section.setSoftKnee (true);
        section.setLink (true);
        section.setEnabled (true);
    }
}
} // namespace

BENCHMARK_TEMPLATE (BM_DynamicsSectionSettingsPush, SubCompressorSection);
BENCHMARK_TEMPLATE (BM_DynamicsSectionSettingsPush, HFCompressorSection);
BENCHMARK_TEMPLATE (BM_DynamicsSectionSettingsPush, CompressorSection);
BENCHMARK_TEMPLATE (BM_DynamicsSectionSettingsPush, HFSoftClipSection);
