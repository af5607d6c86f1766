#include <benchmark/benchmark.h>

#include "processor/Ombrix262Processor.h"

// What a host's save and restore cost on the message thread, with all five
// favourites occupied (the largest state a session normally holds).
namespace
{
void fillFavourites (ombrix::Ombrix262Processor& processor)
{
    for (int slot = 1; slot <= 5; ++slot)
        processor.storeFavourite (slot, "Favourite " + juce::String (slot), processor.getParameterTree().copyState());
}
} // namespace

static void BM_SaveHostState (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ombrix::Ombrix262Processor processor;
    fillFavourites (processor);

    juce::MemoryBlock chunk;
    for (auto _ : state)
    {
        processor.getStateInformation (chunk);
        benchmark::DoNotOptimize (chunk.getData());
    }
    state.counters["bytes"] = (double) chunk.getSize();
}
BENCHMARK (BM_SaveHostState)->Unit (benchmark::kMicrosecond);

static void BM_RestoreHostState (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ombrix::Ombrix262Processor processor;
    fillFavourites (processor);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    for (auto _ : state)
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}
BENCHMARK (BM_RestoreHostState)->Unit (benchmark::kMicrosecond);
