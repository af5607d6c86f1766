#include <benchmark/benchmark.h>

#include "processor/parameters/BulkChangeHold.h"
#include "processor/Ombrix262Processor.h"

// What one block pays to read its parameters: the 67 cached pointers...
static void BM_ReadCachedParameters (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ombrix::Ombrix262Processor processor;
    const auto& pointers = processor.getValuePointers();

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const auto& [id, member] : ombrix::ParameterPointers::table())
            sum += ombrix::ParameterPointers::read (pointers.*member, 0.0f);
        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_ReadCachedParameters);

// ...and the 18 switches looked up by identifier.
static void BM_ReadSwitchesById (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ombrix::Ombrix262Processor processor;

    for (auto _ : state)
    {
        int on = 0;
        for (const auto& s : ombrix::switchesReadById)
            on += processor.readSwitch (s.id, s.fallback) ? 1 : 0;
        benchmark::DoNotOptimize (on);
    }
}
BENCHMARK (BM_ReadSwitchesById);

// The hold test that every parameter change makes.
static void BM_BulkChangeHoldTest (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (ombrix::isBulkChangeHoldActive());
}
BENCHMARK (BM_BulkChangeHoldTest);
