#include <benchmark/benchmark.h>

#include "processor/parameters/BulkChangeHold.h"
#include "processor/Ombrix262Processor.h"

// What one block pays to read its parameters: all 85 through the bound references
// (the 18 switches were once searched by identifier, about 2 us a block).
static void BM_ReadParameterReferences (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ombrix::Ombrix262Processor processor;
    std::vector<ombrix::ParameterBinder::Binding> bound;
    const ombrix::ParameterReferences references (ombrix::ParameterBinder (processor.getParameterTree(), &bound));

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const auto& b : bound)
            sum += ombrix::FloatParameter (*b.source).get();
        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_ReadParameterReferences);

// The hold test that every parameter change makes.
static void BM_BulkChangeHoldTest (benchmark::State& state)
{
    ombrix::BulkChangeHold hold;
    for (auto _ : state)
        benchmark::DoNotOptimize (hold.isActive());
}
BENCHMARK (BM_BulkChangeHoldTest);
