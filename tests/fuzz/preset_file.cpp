// Preset files from strangers: loading and reading the information never
// crashes, never sets a non-finite value and never touches the personal
// parameter; what loaded saves again within the limits.

#include "FuzzSupport.h"

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/StateCodec.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ombrix::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace ombrix;
    auto& processor = fuzz::keptForTheRun<Ombrix262Processor>();
    auto& tree = processor.getParameterTree();

    const auto file = fuzz::writeInput ("input.omb262preset", data, size);
    auto* personal = tree.getParameter (ParameterIds::outputOversampling);
    personal->setValueNotifyingHost (personal->convertTo0to1 (2.0f));

    (void) presets::readPresetInfo (file);
    if (presets::loadPreset (file, tree))
    {
        const auto saved = fuzz::scratchFolder().getChildFile ("saved.omb262preset");
        if (! presets::writePresetXml (saved, "n", {}, tree, {}, "c") || ! presets::loadPreset (saved, tree))
            std::abort();
    }

    if (tree.getRawParameterValue (ParameterIds::outputOversampling)->load() != 2.0f)
        std::abort();
    for (auto* parameter : processor.getParameters())
        if (! std::isfinite (parameter->getValue()))
            std::abort();
    return 0;
}
