#include "gui/skin/StretchedSprite.h"

namespace ombrix::gui
{

void StretchedSprite::draw (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, float opacity)
{
    if (area.isEmpty() || ! image.isValid())
        return;

    if (cache == nullptr)
    {
        cache = std::make_shared<StretchedSpriteCache>();
        ownCopies = true;
    }

    lastImage = image;
    lastSize = StretchedSpriteCache::pixelSize (g, area);
    // Copies of its own follow its own size, as the window's follow the window's.
    if (ownCopies)
        cache->setWindowPixels (lastSize.x, lastSize.y);
    cache->draw (g, image, area, opacity);
}

juce::Image StretchedSprite::getStretched() const
{
    return cache != nullptr ? cache->find (lastImage, lastSize.x, lastSize.y) : juce::Image();
}

} // namespace ombrix::gui
