#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <map>
#include <tuple>

namespace ombrix::gui
{

// The stretched copies of one window's sprites. Lamps, glows and static sprites are
// drawn at a size that changes only with the window: resampling a sprite once per size
// turns each repaint into a plain copy. Every element and widget that draws one sprite
// at one pixel size shares one copy, and all copies together stay within a pixel
// budget that follows the window's size: a skin whose elements ask for more is drawn
// straight from its sprites, which costs only the pixels each paint covers.
// Message thread.
class StretchedSpriteCache
{
public:
    // The budget whatever the window's size: enough for every sprite of a real skin.
    static constexpr long long minBudget = 4LL * 1024 * 1024;
    // Otherwise this many pictures of the whole window: the sprites of a real skin cover
    // it about once and a half.
    static constexpr long long windowMultiple = 4;

    StretchedSpriteCache() = default;

    // Draws `sprite` stretched over `area` at `opacity`, as drawing it with the
    // stretch-to-fit placement would; shrunk below half its size, the copy averages the
    // sprite's pixels instead of sampling them. Returns the copy it drew from: null when
    // it drew the sprite itself (at its own size, or when a copy would not fit the budget).
    juce::Image draw (juce::Graphics&, const juce::Image& sprite, juce::Rectangle<int> area, float opacity = 1.0f);

    // The copy of `sprite` at width x height pixels: the one made before, else a new
    // one when it fits the budget; null when it does not.
    juce::Image get (const juce::Image& sprite, int width, int height);

    // The copy made before, if any; never makes one.
    juce::Image find (const juce::Image& sprite, int width, int height) const;

    // The window's size in physical pixels. The budget follows it, and copies made for
    // an earlier size give way when a copy for this one needs their room.
    void setWindowPixels (int width, int height);

    void clear();

    long long getBudget() const noexcept { return budget; }
    long long getPixelsHeld() const noexcept { return pixelsHeld; }
    size_t getNumCopies() const noexcept { return copies.size(); }

    // The pixel size `area` covers on `g`, each side limited to what an image can be.
    static juce::Point<int> pixelSize (juce::Graphics&, juce::Rectangle<int> area);

private:
    using Key = std::tuple<const juce::ImagePixelData*, int, int>;
    struct Copy
    {
        juce::Image sprite; // keeps the key's pixel data alive, so its address is never reused
        juce::Image stretched;
        unsigned windowSize = 0;
    };

    static Key keyOf (const juce::Image& sprite, int width, int height);
    bool makeRoom (long long pixels);

    std::map<Key, Copy> copies;
    long long budget = minBudget;
    long long pixelsHeld = 0;
    unsigned windowSize = 0; // counts the window sizes seen
    juce::Point<int> lastWindowPixels;

    JUCE_DECLARE_NON_COPYABLE (StretchedSpriteCache)
};

} // namespace ombrix::gui
