#include "gui/skin/StretchedSprite.h"
#include "gui/skin/StretchedSpriteCache.h"

#include <gtest/gtest.h>

using ombrix::gui::StretchedSprite;
using ombrix::gui::StretchedSpriteCache;

namespace
{
juce::Image flatSprite (juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 16, 8, true);
    image.clear (image.getBounds(), colour);
    return image;
}
} // namespace

// Elements and widgets that draw one sprite at one size share one copy; another size or
// another sprite is another copy.
TEST (StretchedSpriteCache, OneCopyPerSpriteAndSize)
{
    auto copies = std::make_shared<StretchedSpriteCache>();
    const auto sprite = flatSprite (juce::Colours::orange), other = flatSprite (juce::Colours::cyan);
    juce::Image target (juce::Image::ARGB, 200, 200, true);
    juce::Graphics g (target);

    StretchedSprite lamps[3];
    for (auto& lamp : lamps)
    {
        lamp.shareCopies (copies);
        lamp.draw (g, sprite, { 10, 10, 40, 20 });
    }
    (void) copies->draw (g, sprite, { 100, 100, 40, 20 });
    EXPECT_EQ (copies->getNumCopies(), 1u);
    EXPECT_TRUE (lamps[0].getStretched() == lamps[2].getStretched());
    EXPECT_EQ (copies->getPixelsHeld(), 40 * 20);

    (void) copies->draw (g, sprite, { 0, 0, 41, 20 });
    (void) copies->draw (g, other, { 0, 0, 40, 20 });
    (void) copies->draw (g, sprite, { 0, 0, 16, 8 }); // its own size: drawn as it is
    EXPECT_EQ (copies->getNumCopies(), 3u);
    EXPECT_EQ (copies->getPixelsHeld(), 40 * 20 * 2 + 41 * 20);

    copies->clear();
    EXPECT_EQ (copies->getNumCopies(), 0u);
    EXPECT_EQ (copies->getPixelsHeld(), 0);
}

// Shrunk to a quarter, a sprite of one-pixel strokes (small lettering on the faceplate
// at the smallest window) keeps every stroke: each copy pixel holds the mean of the
// sixteen it stands for. Resampling in one go skipped three strokes in four or doubled
// them, depending on where they fell. Opaque (faceplate) and transparent (lamp) sprites.
TEST (StretchedSpriteCache, AQuarterSizeCopyAveragesThinStrokesInsteadOfSkippingThem)
{
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        SCOPED_TRACE (format == juce::Image::RGB ? "RGB" : "ARGB");
        juce::Image sprite (format, 64, 48, true);
        sprite.clear (sprite.getBounds(), format == juce::Image::RGB ? juce::Colours::black : juce::Colours::transparentBlack);
        for (int x = 1; x < 64; x += 4) // one stroke in every four columns, each at a different phase in a row of cells
            for (int y = 0; y < 48; ++y)
                sprite.setPixelAt (x + (y / 16) % 2, y, juce::Colours::white);

        StretchedSpriteCache copies;
        copies.setWindowPixels (16, 12);
        const auto copy = copies.get (sprite, 16, 12);
        ASSERT_TRUE (copy.isValid());
        ASSERT_EQ (copy.getWidth(), 16);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const auto p = copy.getPixelAt (x, y);
                const float ink = format == juce::Image::RGB ? p.getFloatRed() : p.getFloatAlpha();
                EXPECT_NEAR (ink, 0.25f, 0.01f) << x << ", " << y;
            }
    }
}

// The copies stay within a budget that follows the window. A copy that does not fit is
// not made, and its sprite is drawn as it is, to the same picture; copies for an earlier
// window size give way, copies for this one never do (they would be made again at once).
TEST (StretchedSpriteCache, CopiesStayWithinTheWindowsBudget)
{
    StretchedSpriteCache copies;
    copies.setWindowPixels (1000, 500);
    ASSERT_EQ (copies.getBudget(), StretchedSpriteCache::minBudget);
    copies.setWindowPixels (1100, 1000);
    ASSERT_EQ (copies.getBudget(), 4 * 1100 * 1000);

    const auto sprite = flatSprite (juce::Colours::orange);
    EXPECT_TRUE (copies.get (sprite, 2200, 1000).isValid());
    EXPECT_TRUE (copies.get (sprite, 1100, 1000).isValid());
    EXPECT_TRUE (copies.get (sprite, 1100, 1000).isValid()) << "the same copy again costs nothing";
    EXPECT_FALSE (copies.get (sprite, 1100, 1001).isValid()) << "one row over the budget";
    EXPECT_FALSE (copies.get (sprite, 16384, 16384).isValid());
    EXPECT_EQ (copies.getPixelsHeld(), 3'300'000);

    copies.setWindowPixels (1100, 1001);
    EXPECT_TRUE (copies.get (sprite, 4000, 1000).isValid()) << "the earlier size's copies gave way";
    EXPECT_EQ (copies.getNumCopies(), 1u);
    EXPECT_LE (copies.getPixelsHeld(), copies.getBudget());

    // Refused or not, the picture is the same.
    for (const bool refused : { false, true })
    {
        StretchedSpriteCache small;
        juce::Image drawn (juce::Image::ARGB, 300, 100, true), expected (juce::Image::ARGB, 300, 100, true);
        if (refused)
            (void) small.get (sprite, 2048, 2048); // takes the whole budget
        {
            juce::Graphics g (drawn);
            const auto copy = small.draw (g, sprite, { 5, 5, 250, 60 }, 0.5f);
            EXPECT_EQ (copy.isValid(), ! refused);
        }
        {
            juce::Graphics g (expected);
            g.setOpacity (0.5f);
            g.drawImage (sprite, { 5.0f, 5.0f, 250.0f, 60.0f }, juce::RectanglePlacement::stretchToFit);
        }
        for (const auto& at : { juce::Point<int> (6, 6), juce::Point<int> (130, 35), juce::Point<int> (254, 64), juce::Point<int> (280, 90) })
            EXPECT_NEAR (drawn.getPixelAt (at.x, at.y).getAlpha(), expected.getPixelAt (at.x, at.y).getAlpha(), 1)
                << (refused ? "refused " : "copied ") << at.toString();
    }
}
