#include "gui/skin/StretchedSprite.h"

namespace ombrix::gui
{

void StretchedSprite::draw (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, float opacity)
{
    if (area.isEmpty() || ! image.isValid())
        return;

    const float physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::jlimit (1, 16384, juce::roundToInt ((float) area.getWidth() * physicalScale));
    const int height = juce::jlimit (1, 16384, juce::roundToInt ((float) area.getHeight() * physicalScale));

    g.setOpacity (opacity);

    if (width == image.getWidth() && height == image.getHeight())
    {
        stretched = {};
        g.drawImage (image, area.toFloat(), juce::RectanglePlacement::stretchToFit);
        return;
    }

    if (source != image || stretched.getWidth() != width || stretched.getHeight() != height)
    {
        source = image;
        stretched = juce::Image (image.getFormat(), width, height, true);
        juce::Graphics stretcher (stretched);
        stretcher.drawImage (image, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement::stretchToFit);
    }

    g.drawImage (stretched, area.toFloat(), juce::RectanglePlacement::stretchToFit);
}

} // namespace ombrix::gui
