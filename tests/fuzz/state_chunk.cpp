// Host state chunks: whatever the host hands over is either refused (nothing
// changes) or restored in a shape that saves, restores and saves again to the
// same bytes, within the limits.

#include "FuzzSupport.h"

#include "processor/Ombrix262Processor.h"
#include "processor/session/StateCodec.h"

#include <cmath>
#include <limits>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ombrix::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace ombrix;
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    // Most inputs are refused by the codec alone: no processor needed for those.
    StateCodec::Dropped dropped;
    if (! StateCodec::decode (data, (int) size, &dropped).isValid())
        return 0;

    auto& processor = fuzz::keptForTheRun<Ombrix262Processor>();

    processor.setStateInformation (data, (int) size);

    juce::MemoryBlock first;
    processor.getStateInformation (first);

    for (auto* parameter : processor.getParameters())
        if (! std::isfinite (parameter->getValue()))
            std::abort();

    // What the plug-in writes always passes its own limits, and settles at once.
    if (StateCodec::parseChunkText (first.getData(), (int) first.getSize()) == nullptr)
        std::abort();
    processor.setStateInformation (first.getData(), (int) first.getSize());
    juce::MemoryBlock second;
    processor.getStateInformation (second);
    if (second != first)
        std::abort();
    return 0;
}
