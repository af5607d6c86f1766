#include "gui/skin/StretchedSprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using ombrix::gui::StretchedSprite;

namespace
{
// A sprite with detail a resampler cannot hide: a hard edge, a soft disc and a
// half-transparent frame.
juce::Image makeSprite (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::orange);
    g.fillRect (0, 0, w / 3, h);
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.fillEllipse ((float) w * 0.4f, (float) h * 0.2f, (float) w * 0.5f, (float) h * 0.6f);
    g.setColour (juce::Colours::cyan.withAlpha (0.3f));
    g.drawRect (image.getBounds(), 2);
    return image;
}

// The largest difference of any premultiplied channel.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    int largest = 0;
    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x)
        {
            const auto p = *(const juce::PixelARGB*) first.getPixelPointer (x, y);
            const auto q = *(const juce::PixelARGB*) second.getPixelPointer (x, y);
            largest = std::max ({ largest, std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                  std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
        }
    return largest;
}
} // namespace

TEST (StretchedSprite, DrawsWhatStretchingTheSpriteDirectlyDraws)
{
    // Shrunk, grown, at its own size, and at a dense display's pixel scale; opaque and
    // faded. Shrunk below half its size, a copy averages the sprite's pixels instead
    // (StretchedSpriteCache's own tests).
    const struct
    {
        int spriteW, spriteH;
        juce::Rectangle<int> area;
        float opacity, pixelScale;
    } cases[] = {
        { 52, 36, { 3, 5, 26, 18 }, 1.0f, 1.0f },
        { 52, 36, { 0, 0, 30, 20 }, 0.37f, 1.0f },
        { 26, 18, { 7, 2, 65, 45 }, 0.8f, 1.0f },
        { 26, 18, { 4, 4, 26, 18 }, 0.5f, 1.0f },
        { 52, 36, { 2, 1, 20, 14 }, 1.0f, 2.0f },
    };

    for (const auto& c : cases)
    {
        const auto sprite = makeSprite (c.spriteW, c.spriteH);
        const int side = juce::roundToInt (100.0f * c.pixelScale);
        juce::Image expected (juce::Image::ARGB, side, side, true), drawn (juce::Image::ARGB, side, side, true);
        {
            juce::Graphics g (expected);
            g.addTransform (juce::AffineTransform::scale (c.pixelScale));
            g.setOpacity (c.opacity);
            g.drawImage (sprite, c.area.toFloat(), juce::RectanglePlacement::stretchToFit);
        }
        StretchedSprite stretched;
        for (int pass = 0; pass < 2; ++pass) // the second draw reuses the stretched copy
        {
            drawn.clear (drawn.getBounds());
            juce::Graphics g (drawn);
            g.addTransform (juce::AffineTransform::scale (c.pixelScale));
            stretched.draw (g, sprite, c.area, c.opacity);
        }

        const auto ownSize = c.area.getWidth() * c.pixelScale == c.spriteW;
        EXPECT_EQ (stretched.getStretched().isValid(), ! ownSize) << c.area.toString();
        // Opacity rounds a little differently on a copy than on a resampled span: a step
        // of 255 at most, never a shifted or blurred edge.
        EXPECT_LE (largestDifference (expected, drawn), 1) << c.area.toString() << " at opacity " << c.opacity;
    }
}

TEST (StretchedSprite, StretchesAgainOnlyForANewSizeOrANewImage)
{
    auto sprite = makeSprite (40, 20);
    juce::Image target (juce::Image::ARGB, 80, 80, true);
    juce::Graphics g (target);
    StretchedSprite stretched;

    stretched.draw (g, sprite, { 0, 0, 20, 10 });
    const auto first = stretched.getStretched();
    ASSERT_EQ (first.getWidth(), 20);
    stretched.draw (g, sprite, { 30, 30, 20, 10 }, 0.5f);
    EXPECT_TRUE (stretched.getStretched() == first) << "moved, same size: the same copy";

    stretched.draw (g, sprite, { 0, 0, 30, 15 });
    EXPECT_EQ (stretched.getStretched().getWidth(), 30);

    const auto second = stretched.getStretched();
    const auto other = makeSprite (40, 20);
    stretched.draw (g, other, { 0, 0, 30, 15 });
    EXPECT_FALSE (stretched.getStretched() == second) << "another image is stretched afresh";

    // Nothing to draw: an empty area or an invalid image leave the target alone.
    juce::Image untouched (juce::Image::ARGB, 10, 10, true);
    juce::Graphics quiet (untouched);
    stretched.draw (quiet, sprite, {});
    stretched.draw (quiet, juce::Image(), { 0, 0, 10, 10 });
    EXPECT_EQ (untouched.getPixelAt (5, 5).getAlpha(), 0);
}
