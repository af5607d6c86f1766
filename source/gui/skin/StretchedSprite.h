#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ombrix::gui
{

// A sprite kept stretched to the pixel size it is drawn at. Lamps and glows repaint
// many times a second at a size that changes only with the window: resampling the
// sprite once per size turns each repaint into a plain copy at the lamp's opacity.
class StretchedSprite
{
public:
    // Draws `image` stretched over `area` at `opacity`, as drawing it with the
    // stretch-to-fit placement would. Message thread.
    void draw (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, float opacity = 1.0f);

    // The stretched copy made by the last draw (none while the image is drawn as it is).
    const juce::Image& getStretched() const noexcept { return stretched; }

private:
    juce::Image source, stretched;
};

} // namespace ombrix::gui
