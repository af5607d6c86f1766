// Skin layouts ("gui_layout.json") from strangers: parsing never crashes and
// keeps every element within its limits.

#include "FuzzSupport.h"

#include "gui/skin/SkinData.h"

#include <cmath>

// Runs once before any input, so the framework is already up when the first layout is written and
// parsed.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ombrix::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace ombrix::gui;
    // loadSkinLayout is handed the folder that holds the written file, not the file itself.
    const auto layout = ombrix::fuzz::writeInput ("skin/gui_layout.json", data, size);

    // The checks below run whether the load was refused or not, so a refused layout must also
    // leave the skin within the same limits.
    SkinData skin;
    (void) loadSkinLayout (skin, layout.getParentDirectory());

    if (skin.canvasWidth < SkinLimits::minCanvasSide || skin.canvasHeight < SkinLimits::minCanvasSide
        || skin.canvasWidth > SkinLimits::maxCanvasSide || skin.canvasHeight > SkinLimits::maxCanvasSide)
        std::abort();
    // Every element the parser kept must have a finite pivot.
    for (const auto& element : skin.elements)
        if (! std::isfinite (element.pivotX) || ! std::isfinite (element.pivotY))
            std::abort();
    return 0;
}
