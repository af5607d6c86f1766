#include "circuits/analog/PowerSupply.h"
#include "circuits/eq/EQSection.h"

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

// Arguments: topology index, gains (0 resting, 1 moving: retargeted every block, so the
// smoothed gains never settle and the topologies are re-tuned all the time).
void BM_EQSection (benchmark::State& state)
{
    // Attached as in the chain: the section reads the rail and adds its draw every sample.
    PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();
    EQSection eq;
    eq.prepare (kRate);
    eq.setPowerSupply (&supply);
    eq.setModel (static_cast<int> (state.range (0)));
    eq.setHighGainDb (3.0);
    eq.setMidGainDb (-4.0);
    eq.setMidLowGainDb (2.5);
    eq.setLowGainDb (5.0);
    eq.autoGainEnabled = true;
    eq.reset();
    const bool moving = state.range (1) != 0;

    const auto left = ombrix::bench::threeToneProgramme (kRate, kBlock, 0.0, 11000.0),
               right = ombrix::bench::threeToneProgramme (kRate, kBlock, 1.0, 11000.0);
    double sink = 0.0;
    bool up = false;
    for (auto _ : state)
    {
        if (moving)
        {
            up = ! up;
            eq.setHighGainDb (up ? 6.0 : 3.0);
            eq.setMidGainDb (up ? -8.0 : -4.0);
            eq.setLowGainDb (up ? 9.0 : 5.0);
        }
        for (std::size_t i = 0; i < kBlock; ++i)
        {
            double l = left[i], r = right[i];
            eq.processSample (l, r);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["ns/sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_EQSection)
    ->ArgNames ({ "topology", "moving" })
    ->ArgsProduct ({ { EQSection::pultey, EQSection::maney, EQSection::nevy, EQSection::sllamok, EQSection::apy }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
