// Guide texts ("guide_text.txt") from strangers, read and processed as the guide
// popup does: never a crash, and every section points into the processed text.

#include "FuzzSupport.h"

#include "gui/window/OmbrixGuidePopup.h"
#include "support/ResourceFolders.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ombrix::fuzz::initialiseOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using ombrix::gui::OmbrixGuidePopup;
    // The module's own folder holds "configs" (there is no "Resources" folder beside it).
    static const ombrix::ScopedResourceRootsOverride roots (ombrix::fuzz::scratchFolder().getChildFile ("module/plugin.so"),
                                                            ombrix::fuzz::scratchFolder().getChildFile ("user"));
    (void) ombrix::fuzz::writeInput ("module/configs/guide_text.txt", data, size);

    const auto processed = OmbrixGuidePopup::processGuideText (OmbrixGuidePopup::readGuideText());

    const int length = processed.text.length();
    int previousLine = -1;
    for (const auto& section : processed.sections)
    {
        if (section.charOffset < 0 || section.charOffset > length || section.lineIndex <= previousLine)
            std::abort();
        previousLine = section.lineIndex;
    }
    if (processed.text.contains ("**"))
        std::abort();
    return 0;
}
