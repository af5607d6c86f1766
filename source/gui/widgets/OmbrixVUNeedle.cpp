#include "gui/widgets/OmbrixVUNeedle.h"

#include "gui/skin/ControlSpecs.h"

#include <algorithm>
#include <cmath>

namespace ombrix::gui
{

namespace
{
constexpr float floorDb = -20.0f;
constexpr float ceilingDb = 3.0f;

// Bilinear resampling reads one pixel beyond a sample and clamps at an image's edge:
// two clear pixels around the visible ones make the drawn part resample exactly as
// the whole sprite does.
constexpr int clearBorder = 3;

// The smallest rectangle holding every pixel that is not fully transparent, grown by
// the clear border and kept within the image; empty for an image with nothing visible.
juce::Rectangle<int> visibleArea (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    if (! image.hasAlphaChannel())
        return image.getBounds();

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    int left = pixels.width, right = -1, top = pixels.height, bottom = -1;

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }

    if (right < 0)
        return {};

    return juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1)
        .expanded (clearBorder)
        .getIntersection (image.getBounds());
}
} // namespace

OmbrixVUNeedle::OmbrixVUNeedle (const SkinElement& skinElement, LevelTap tap, const juce::String& skinName)
    : element (skinElement), levelTap (std::move (tap))
{
    if (skinName.isNotEmpty())
    {
        const auto spec = getVuSkinSpec (skinName);
        minAngleDeg = spec.minAngleDeg;
        maxAngleDeg = spec.maxAngleDeg;

        const bool input = element.name.startsWith ("input-");
        pivotOffsetX = input ? spec.inputPivotOffsetX : spec.outputPivotOffsetX;
        pivotOffsetY = input ? spec.inputPivotOffsetY : spec.outputPivotOffsetY;
    }

    if (const auto area = visibleArea (element.image); ! area.isEmpty())
    {
        drawnPart = area == element.image.getBounds() ? element.image : element.image.getClippedImage (area);
        drawnPartOrigin = area.getPosition();
    }

    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
    paintedAngleDeg = getNeedleAngleDegrees();
    startTimerHz (30);
}

OmbrixVUNeedle::~OmbrixVUNeedle()
{
    stopTimer();
}

void OmbrixVUNeedle::timerCallback()
{
    ownerTick();
}

void OmbrixVUNeedle::setTickedByOwner()
{
    stopTimer();
}

void OmbrixVUNeedle::ownerTick()
{
    auto value = levelTap != nullptr ? levelTap() : floorDb;

    // A level that is not a number would stick the needle for good.
    if (! std::isfinite (value))
        value = value > 0.0f ? ceilingDb : floorDb;

    value = juce::jlimit (floorDb, ceilingDb, value);
    displayedDb += (value - displayedDb) * 0.35f;

    const auto angle = getNeedleAngleDegrees();
    if (angle == paintedAngleDeg || ! drawnPart.isValid())
        return;

    // The tip travels farthest; a turn that moves it by less than a quarter of a pixel
    // cannot show, and the needle keeps showing the angle it was last painted at.
    const auto before = drawnPartTransform (paintedAngleDeg);
    const auto after = drawnPartTransform (angle);
    const auto sprite = drawnPart.getBounds().toFloat();
    float farthest = 0.0f;
    for (auto corner : { sprite.getTopLeft(), sprite.getTopRight(), sprite.getBottomLeft(), sprite.getBottomRight() })
        farthest = juce::jmax (farthest, corner.transformedBy (before).getDistanceFrom (corner.transformedBy (after)));

    if (farthest < 0.25f)
        return;

    // Only the old needle and the new one need painting; the rest of the grown area
    // in between is untouched.
    const auto area = sprite.transformedBy (before).getUnion (sprite.transformedBy (after));
    paintedAngleDeg = angle;
    repaint (area.getSmallestIntegerContainer().expanded (2));
}

float OmbrixVUNeedle::getNeedleAngleDegrees() const noexcept
{
    const auto position = (juce::jlimit (floorDb, ceilingDb, displayedDb) - floorDb) * 0.043478261679410934f;
    return minAngleDeg + (maxAngleDeg - minAngleDeg) * position;
}

void OmbrixVUNeedle::resized()
{
    paintedAngleDeg = getNeedleAngleDegrees();
}

juce::AffineTransform OmbrixVUNeedle::needleTransform (float angleDeg) const noexcept
{
    // The editor lays the needle over its element grown by 80 canvas pixels on every side.
    const auto grownWidth = (float) element.width + 160.0f;
    const auto s = grownWidth > 0.0f ? (float) getWidth() / grownWidth : 1.0f;
    const auto margin = 80.0f * s;

    const auto angle = angleDeg * 0.01745329238474369f;
    const auto pivotX = ((float) element.width * 0.5f + pivotOffsetX) * s + margin;
    const auto pivotY = ((float) element.height * 0.5f + pivotOffsetY) * s + margin;

    return juce::AffineTransform::scale (s)
        .translated (margin, margin)
        .rotated (angle, pivotX, pivotY);
}

juce::AffineTransform OmbrixVUNeedle::drawnPartTransform (float angleDeg) const noexcept
{
    return juce::AffineTransform::translation ((float) drawnPartOrigin.x, (float) drawnPartOrigin.y)
        .followedBy (needleTransform (angleDeg));
}

void OmbrixVUNeedle::paint (juce::Graphics& g)
{
    if (! drawnPart.isValid())
        return;

    // The window paints many small scattered regions at once, and a turned image is
    // clipped through an outline of every region the clip holds: narrowing the clip to
    // the turned needle first keeps that outline small, or skips the needle outright.
    const auto transform = drawnPartTransform (getNeedleAngleDegrees());
    const juce::Graphics::ScopedSaveState state (g);
    if (g.reduceClipRegion (drawnPart.getBounds().toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (1)))
        g.drawImageTransformed (drawnPart, transform);
}

} // namespace ombrix::gui
