#pragma once

#include "gui/skin/SkinData.h"
#include "gui/skin/StretchedSprite.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ombrix::gui
{

// The part of the VU window that lies over the needles' pivots, drawn above them.
class VuNeedleCoverLayer : public juce::Component
{
public:
    explicit VuNeedleCoverLayer (const SkinElement& element);

    const SkinElement& getElement() const noexcept { return element; }

    // Draws its sprite through the window's shared stretched copies from now on.
    void shareStretchedCopies (std::shared_ptr<StretchedSpriteCache> copies) { sprite.shareCopies (std::move (copies)); }

    void paint (juce::Graphics&) override;

private:
    const SkinElement element;
    StretchedSprite sprite;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuNeedleCoverLayer)
};

} // namespace ombrix::gui
