#include "gui/OmbrixVUNeedle.h"

#include "gui/ControlSpecs.h"

#include <cmath>

namespace ombrix::gui
{

namespace
{
constexpr float floorDb = -20.0f;
constexpr float ceilingDb = 3.0f;
}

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
    auto value = levelTap != nullptr ? levelTap() : floorDb;

    // A level that is not a number would stick the needle for good.
    if (! std::isfinite (value))
        value = value > 0.0f ? ceilingDb : floorDb;

    value = juce::jlimit (floorDb, ceilingDb, value);
    displayedDb += (value - displayedDb) * 0.35f;

    const auto angle = getNeedleAngleDegrees();
    if (angle == paintedAngleDeg || ! element.image.isValid())
        return;

    // The tip travels farthest; a turn that moves it by less than a quarter of a pixel
    // cannot show, and the needle keeps showing the angle it was last painted at.
    const auto before = needleTransform (paintedAngleDeg);
    const auto after = needleTransform (angle);
    const auto sprite = element.image.getBounds().toFloat();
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

void OmbrixVUNeedle::paint (juce::Graphics& g)
{
    if (! element.image.isValid())
        return;

    g.drawImageTransformed (element.image, needleTransform (getNeedleAngleDegrees()));
}

} // namespace ombrix::gui
