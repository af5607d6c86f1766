#include "gui/skin/StretchedSpriteCache.h"

namespace ombrix::gui
{

namespace
{
// Half the size, each pixel the mean of the two by two it covers. The channels are
// premultiplied, so the edges of a transparent sprite average right.
juce::Image halved (const juce::Image& source)
{
    const int width = source.getWidth() / 2, height = source.getHeight() / 2;
    juce::Image result (source.getFormat(), width, height, false);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    const int channels = juce::jmin (in.pixelStride, out.pixelStride);
    for (int y = 0; y < height; ++y)
    {
        const auto* above = in.getLinePointer (2 * y);
        const auto* below = in.getLinePointer (2 * y + 1);
        auto* line = out.getLinePointer (y);
        for (int x = 0; x < width; ++x)
        {
            const int left = 2 * x * in.pixelStride, right = left + in.pixelStride;
            for (int c = 0; c < channels; ++c)
                line[x * out.pixelStride + c] = (juce::uint8) ((above[left + c] + above[right + c] + below[left + c] + below[right + c] + 2) / 4);
        }
    }
    return result;
}
} // namespace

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

    // Resampled to less than half its size in one go, a sprite loses pixels between the
    // samples: the thin strokes of small lettering drop out or double. Halved by
    // averaging first, every pixel counts.
    auto source = sprite;
    while (source.getWidth() >= 2 * width && source.getHeight() >= 2 * height)
        source = halved (source);

    juce::Image stretched (sprite.getFormat(), width, height, true);
    {
        juce::Graphics stretcher (stretched);
        stretcher.drawImage (source, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement::stretchToFit);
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
