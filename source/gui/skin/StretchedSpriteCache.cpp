#include "gui/skin/StretchedSpriteCache.h"

namespace ombrix::gui
{

juce::Point<int> StretchedSpriteCache::pixelSize (juce::Graphics& g, juce::Rectangle<int> area)
{
    const float physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    return { juce::jlimit (1, 16384, juce::roundToInt ((float) area.getWidth() * physicalScale)),
             juce::jlimit (1, 16384, juce::roundToInt ((float) area.getHeight() * physicalScale)) };
}

juce::Image StretchedSpriteCache::draw (juce::Graphics& g, const juce::Image& sprite, juce::Rectangle<int> area, float opacity)
{
    if (area.isEmpty() || ! sprite.isValid())
        return {};

    const auto size = pixelSize (g, area);
    g.setOpacity (opacity);

    auto copy = size.x == sprite.getWidth() && size.y == sprite.getHeight() ? juce::Image() : get (sprite, size.x, size.y);
    g.drawImage (copy.isValid() ? copy : sprite, area.toFloat(), juce::RectanglePlacement::stretchToFit);
    return copy;
}

StretchedSpriteCache::Key StretchedSpriteCache::keyOf (const juce::Image& sprite, int width, int height)
{
    return { sprite.getPixelData(), width, height };
}

juce::Image StretchedSpriteCache::find (const juce::Image& sprite, int width, int height) const
{
    const auto found = copies.find (keyOf (sprite, width, height));
    return found != copies.end() ? found->second.stretched : juce::Image();
}

juce::Image StretchedSpriteCache::get (const juce::Image& sprite, int width, int height)
{
    if (! sprite.isValid() || width <= 0 || height <= 0)
        return {};

    const auto key = keyOf (sprite, width, height);
    if (const auto found = copies.find (key); found != copies.end())
    {
        found->second.windowSize = windowSize;
        return found->second.stretched;
    }

    const auto pixels = (long long) width * height;
    if (! makeRoom (pixels))
        return {};

    juce::Image stretched (sprite.getFormat(), width, height, true);
    {
        juce::Graphics stretcher (stretched);
        stretcher.drawImage (sprite, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement::stretchToFit);
    }
    copies.emplace (key, Copy { sprite, stretched, windowSize });
    pixelsHeld += pixels;
    return stretched;
}

bool StretchedSpriteCache::makeRoom (long long pixels)
{
    if (pixels > budget)
        return false;

    // Only copies for an earlier window size give way. Copies for this size are all in
    // use; throwing one out would make it again on the same paint, and again, without end.
    for (auto it = copies.begin(); it != copies.end() && pixelsHeld + pixels > budget;)
    {
        if (it->second.windowSize != windowSize)
        {
            pixelsHeld -= (long long) it->second.stretched.getWidth() * it->second.stretched.getHeight();
            it = copies.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return pixelsHeld + pixels <= budget;
}

void StretchedSpriteCache::setWindowPixels (int width, int height)
{
    const juce::Point<int> size { juce::jmax (0, width), juce::jmax (0, height) };
    if (size == lastWindowPixels)
        return;

    lastWindowPixels = size;
    ++windowSize;
    budget = juce::jmax (minBudget, windowMultiple * size.x * size.y);
}

void StretchedSpriteCache::clear()
{
    copies.clear();
    pixelsHeld = 0;
}

} // namespace ombrix::gui
