#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

#include "gui/skin/StretchedSpriteCache.h"

namespace ombrix::gui
{

// One widget's sprite, drawn stretched to the size it covers through the window's
// shared copies (StretchedSpriteCache). Until the window hands its copies over, the
// widget keeps copies of its own, within the same kind of budget.
class StretchedSprite
{
public:
    // Draws through `copies` from now on.
    void shareCopies (std::shared_ptr<StretchedSpriteCache> copies)
    {
        cache = std::move (copies);
        ownCopies = false;
    }

    // Draws `image` stretched over `area` at `opacity`, as drawing it with the
    // stretch-to-fit placement would. Message thread.
    void draw (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, float opacity = 1.0f);

    // The stretched copy the last draw used; null while the image is drawn as it is.
    juce::Image getStretched() const;

private:
    std::shared_ptr<StretchedSpriteCache> cache;
    bool ownCopies = false;
    juce::Image lastImage;
    juce::Point<int> lastSize;
};

} // namespace ombrix::gui
