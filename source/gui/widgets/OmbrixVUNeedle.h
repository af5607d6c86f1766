#pragma once

#include "gui/skin/SkinData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ombrix::gui
{

// A VU needle sprite turned by a level tap, with needle ballistics of its own.
class OmbrixVUNeedle : public juce::Component,
                       public juce::Timer
{
public:
    using LevelTap = std::function<float()>;

    // Message thread. `skinName` selects the needle's angle range and pivot offsets;
    // an empty `levelTap` leaves the needle resting at -20 dB.
    OmbrixVUNeedle (const SkinElement& element, LevelTap levelTap, const juce::String& skinName);
    ~OmbrixVUNeedle() override;

    const SkinElement& getElement() const noexcept { return element; }
    float getDisplayedDb() const noexcept { return displayedDb; }
    float getMinAngleDeg() const noexcept { return minAngleDeg; }
    float getMaxAngleDeg() const noexcept { return maxAngleDeg; }
    float getPivotOffsetX() const noexcept { return pivotOffsetX; }
    float getPivotOffsetY() const noexcept { return pivotOffsetY; }
    bool hasLevelTap() const noexcept { return levelTap != nullptr; }

    // The needle's angle for the level now shown, in degrees.
    float getNeedleAngleDegrees() const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Follows the tap; repaints only where the needle was and is, and only once it has
    // turned by a visible amount.
    void timerCallback() override;

    // From now on the owner calls ownerTick thirty times a second and the needle's own
    // timer stays stopped: needles and lamps ticked together repaint in the same frame.
    void setTickedByOwner();
    // What the needle's own timer does.
    void ownerTick();

private:
    // Where the sprite lands at `angleDeg` in the needle's own coordinates.
    juce::AffineTransform needleTransform (float angleDeg) const noexcept;
    // The same for the drawn part of the sprite (`drawnPart`).
    juce::AffineTransform drawnPartTransform (float angleDeg) const noexcept;

    const SkinElement element;
    const LevelTap levelTap;
    // The part of the sprite that holds visible pixels, with a clear border wide enough
    // for the resampler's reach: a needle is a thin line in a mostly empty image, and
    // turning only that part draws the same pixels for a fraction of the work.
    juce::Image drawnPart;
    juce::Point<int> drawnPartOrigin;
    float displayedDb = -20.0f;
    float minAngleDeg = 0.0f, maxAngleDeg = 135.0f;
    float pivotOffsetX = 25.0f, pivotOffsetY = 7.0f;
    float paintedAngleDeg = 0.0f; // the angle of the last repaint asked for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixVUNeedle)
};

} // namespace ombrix::gui
