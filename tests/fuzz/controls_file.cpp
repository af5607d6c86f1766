// Control files ("gui_controls.json") from strangers: applying one never
// crashes and never leaves a non-finite angle or offset in the tables.

#include "FuzzSupport.h"

#include "gui/skin/ControlSpecs.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ombrix::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace ombrix::gui;
    const auto file = ombrix::fuzz::writeInput ("gui_controls.json", data, size);
    loadControlsConfig (file);

    for (const auto& knob : knobSpecs())
        if (! std::isfinite (knob.imageAngleDeg) || ! std::isfinite (knob.minAngleDeg) || ! std::isfinite (knob.maxAngleDeg))
            std::abort();
    for (const auto& [skin, vu] : vuPerSkin())
        if (! std::isfinite (vu.minAngleDeg) || ! std::isfinite (vu.maxAngleDeg) || ! std::isfinite (vu.inputPivotOffsetX)
            || ! std::isfinite (vu.inputPivotOffsetY) || ! std::isfinite (vu.outputPivotOffsetX) || ! std::isfinite (vu.outputPivotOffsetY))
            std::abort();
    return 0;
}
