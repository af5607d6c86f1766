#include "gui/skin/ControlSpecs.h"
#include "gui/widgets/OmbrixVUNeedle.h"
#include "gui/window/VuNeedleCoverLayer.h"

#include "gui/IndicatorTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using ombrix::gui::OmbrixVUNeedle;

namespace
{
void settle (OmbrixVUNeedle& needle, int ticks = 200)
{
    for (int i = 0; i < ticks; ++i)
        needle.timerCallback();
}

// Applies a control configuration file written into a temporary folder.
void applyControlsConfig (const juce::String& json)
{
    juce::TemporaryFile file (".json");
    ASSERT_TRUE (file.getFile().replaceWithText (json));
    ombrix::gui::loadControlsConfig (file.getFile());
}
} // namespace

TEST (OmbrixVUNeedle, BallisticsMoveAThirdOfTheWayPerTickAndPinAtTheEnds)
{
    float level = 0.0f;
    OmbrixVUNeedle needle (makeElement ("output-vuneedle-meter", 0, 0, 40, 200), [&] { return level; }, {});
    needle.stopTimer();
    EXPECT_EQ (needle.getDisplayedDb(), -20.0f);

    needle.timerCallback();
    EXPECT_NEAR (needle.getDisplayedDb(), -13.0f, 1.0e-5f);

    settle (needle);
    EXPECT_NEAR (needle.getDisplayedDb(), 0.0f, 1.0e-4f);
    EXPECT_NEAR (needle.getNeedleAngleDegrees(), 135.0f * 20.0f / 23.0f, 1.0e-3f) << "about 117.4 degrees at 0 dB";

    level = 12.0f;
    settle (needle);
    EXPECT_NEAR (needle.getNeedleAngleDegrees(), 135.0f, 1.0e-3f);

    level = -60.0f;
    settle (needle);
    EXPECT_NEAR (needle.getNeedleAngleDegrees(), 0.0f, 1.0e-3f);

    // A level that is not a number must not stick the needle.
    level = std::numeric_limits<float>::quiet_NaN();
    settle (needle);
    EXPECT_TRUE (std::isfinite (needle.getDisplayedDb()));
    level = 0.0f;
    settle (needle);
    EXPECT_NEAR (needle.getDisplayedDb(), 0.0f, 1.0e-4f);
}

TEST (OmbrixVUNeedle, WithoutATapItRestsAtTheBottomAndTakesNoClicks)
{
    OmbrixVUNeedle needle (makeElement ("input-vuneedle-meter", 0, 0, 40, 200), {}, "nevy");
    needle.stopTimer();
    settle (needle, 20);
    EXPECT_EQ (needle.getDisplayedDb(), -20.0f);
    EXPECT_FALSE (needle.hasLevelTap());

    bool self = true, children = true;
    needle.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (OmbrixVUNeedle, TakesItsAnglesAndPivotFromItsSkinsEntry)
{
    applyControlsConfig (R"({ "vu_per_skin": { "amok": { "minAngleDeg": -40, "maxAngleDeg": 60,
                              "inputPivotOffsetX": 1, "inputPivotOffsetY": 2,
                              "outputPivotOffsetX": 3, "outputPivotOffsetY": 4 } } })");

    OmbrixVUNeedle input (makeElement ("input-vuneedle-meter", 0, 0, 40, 200), {}, "amok");
    OmbrixVUNeedle output (makeElement ("output-vuneedle-meter", 0, 0, 40, 200), {}, "amok");
    OmbrixVUNeedle otherSkin (makeElement ("output-vuneedle-meter", 0, 0, 40, 200), {}, "nevy");
    OmbrixVUNeedle noSkin (makeElement ("output-vuneedle-meter", 0, 0, 40, 200), {}, {});

    EXPECT_EQ (input.getMinAngleDeg(), -40.0f);
    EXPECT_EQ (input.getMaxAngleDeg(), 60.0f);
    EXPECT_EQ (input.getPivotOffsetX(), 1.0f);
    EXPECT_EQ (input.getPivotOffsetY(), 2.0f);
    EXPECT_EQ (output.getPivotOffsetX(), 3.0f);
    EXPECT_EQ (output.getPivotOffsetY(), 4.0f);
    EXPECT_EQ (input.getNeedleAngleDegrees(), -40.0f);

    for (auto* defaults : { &otherSkin, &noSkin })
    {
        EXPECT_EQ (defaults->getMinAngleDeg(), 0.0f);
        EXPECT_EQ (defaults->getMaxAngleDeg(), 135.0f);
        EXPECT_EQ (defaults->getPivotOffsetX(), 25.0f);
        EXPECT_EQ (defaults->getPivotOffsetY(), 7.0f);
    }

    applyControlsConfig ("{}");
}

TEST (OmbrixVUNeedle, DrawsTheNeedleTurnedAboutItsPivot)
{
    // A thin vertical needle in a 40 x 200 element; the window lays the needle out over
    // the element grown by 80 on every side, here at scale 1.
    juce::Image sprite (juce::Image::ARGB, 40, 200, true);
    juce::Graphics (sprite).setColour (juce::Colours::white);
    juce::Graphics (sprite).fillRect (18, 0, 4, 100);

    float level = -20.0f;
    OmbrixVUNeedle needle (makeElement ("output-vuneedle-meter", 0, 0, 40, 200, sprite), [&] { return level; }, {});
    needle.stopTimer();
    needle.setBounds (0, 0, 200, 360);

    // Pivot: (20 + 25 + 80, 100 + 7 + 80) = (125, 187). At -20 dB the needle is unturned.
    auto image = needle.createComponentSnapshot (needle.getLocalBounds());
    EXPECT_GT (image.getPixelAt (100, 120).getAlpha(), 200);
    EXPECT_EQ (image.getPixelAt (100, 250).getAlpha(), 0);

    // At +3 dB it has turned by 135 degrees clockwise about the pivot: the top of the
    // needle now lies below and to the right of the pivot.
    level = 3.0f;
    settle (needle);
    image = needle.createComponentSnapshot (needle.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (100, 120).getAlpha(), 0);
    const auto tip = juce::Point<float> (100.0f, 130.0f).transformedBy (juce::AffineTransform::rotation (135.0f * 0.01745329238474369f, 125.0f, 187.0f));
    EXPECT_GT (image.getPixelAt ((int) tip.x, (int) tip.y).getAlpha(), 200);
    writeSnapshot (image, "vu-needle-plus3db");
}

TEST (OmbrixVUNeedle, DrawsWhatTheWholeSpriteTurnedAndScaledWouldDraw)
{
    // The needle turns only the visible part of its sprite. Against the whole sprite
    // drawn with the same placement, at several scales and angles, with the visible
    // pixels off centre and touching the sprite's left edge and top.
    juce::Image sprite (juce::Image::ARGB, 60, 120, true);
    {
        juce::Graphics g (sprite);
        g.setColour (juce::Colours::orange);
        g.fillRect (0, 0, 3, 70);
        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.fillEllipse (30.5f, 40.25f, 7.0f, 9.0f);
    }

    const struct
    {
        int width;
        float level;
    } cases[] = {
        { 220, -20.0f }, { 220, -7.5f }, { 220, 3.0f }, { 110, -11.0f }, { 110, 0.0f }, { 331, -2.0f }
    };

    for (const auto& c : cases)
    {
        float level = c.level;
        OmbrixVUNeedle needle (makeElement ("output-vuneedle-meter", 0, 0, 60, 120, sprite), [&] { return level; }, {});
        needle.stopTimer();
        needle.setBounds (0, 0, c.width, juce::roundToInt ((float) c.width * 280.0f / 220.0f));
        settle (needle);

        const float s = (float) c.width / 220.0f;
        const float m = 80.0f * s;
        const auto angle = needle.getNeedleAngleDegrees() * 0.01745329238474369f;
        const auto whole = juce::AffineTransform::scale (s).translated (m, m).rotated (angle, (30.0f + 25.0f) * s + m, (60.0f + 7.0f) * s + m);

        juce::Image expected (juce::Image::ARGB, needle.getWidth(), needle.getHeight(), true);
        juce::Graphics (expected).drawImageTransformed (sprite, whole);
        const auto drawn = needle.createComponentSnapshot (needle.getLocalBounds());

        // Compared as stored, premultiplied: the colour of a nearly clear pixel is noise.
        const juce::Image::BitmapData want (expected, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData got (drawn, juce::Image::BitmapData::readOnly);
        int largest = 0, lit = 0;
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
            {
                const auto a = *(const juce::PixelARGB*) want.getPixelPointer (x, y);
                const auto b = *(const juce::PixelARGB*) got.getPixelPointer (x, y);
                lit += a.getAlpha() > 0 ? 1 : 0;
                largest = std::max ({ largest, std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                                      std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
            }

        EXPECT_GT (lit, 50) << "width " << c.width << ", level " << c.level;
        // The turned coordinates round a little differently from the part's own origin:
        // a blended edge may move by a step or two of 255, never by a pixel.
        EXPECT_LE (largest, 2) << "width " << c.width << ", level " << c.level;
    }
}

TEST (VuNeedleCoverLayer, DrawsItsElementStretchedAndLetsClicksThrough)
{
    using ombrix::gui::VuNeedleCoverLayer;
    VuNeedleCoverLayer cover (makeElement ("vuneedlecover-visualfix", 0, 0, 10, 10, solidImage (10, 10, juce::Colours::blue)));
    cover.setBounds (0, 0, 30, 20);

    const auto image = cover.createComponentSnapshot (cover.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (image.getPixelAt (27, 17).getAlpha(), 255);

    bool self = true, children = true;
    cover.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);

    VuNeedleCoverLayer empty (makeElement ("vuneedlecover-visualfix", 0, 0, 10, 10));
    empty.setBounds (0, 0, 30, 20);
    EXPECT_EQ (empty.createComponentSnapshot (empty.getLocalBounds()).getPixelAt (5, 5).getAlpha(), 0);
}

TEST (OmbrixVUNeedle, RepaintsOnlyWhereTheNeedleWasAndIsAndOnlyWhenItVisiblyMoves)
{
    juce::Image sprite (juce::Image::ARGB, 40, 200, true);
    juce::Graphics (sprite).setColour (juce::Colours::white);
    juce::Graphics (sprite).fillRect (18, 0, 4, 100);

    float level = -20.0f;
    OmbrixVUNeedle needle (makeElement ("output-vuneedle-meter", 0, 0, 40, 200, sprite), [&] { return level; }, {});
    needle.stopTimer();
    needle.setBounds (0, 0, 200, 360);
    auto& repaints = RepaintRecorder::installOn (needle);
    repaints.areas.clear();

    settle (needle, 30);
    EXPECT_TRUE (repaints.areas.empty()) << "a steady level paints nothing";

    // A small step: the needle turns about the pivot (125, 187) near its rest position,
    // so only the left part of the grown area changes.
    level = -19.0f;
    needle.timerCallback();
    ASSERT_FALSE (repaints.areas.empty());
    const auto first = repaints.areas.front();
    EXPECT_FALSE (first.isEmpty()) << "not the whole needle area";
    EXPECT_TRUE (first.contains (juce::Rectangle<int> (98, 80, 4, 100))) << first.toString() << " holds the needle at rest";
    EXPECT_LT (first.getWidth() * first.getHeight(), 200 * 360 / 2) << first.toString();
    // The empty rest of the sprite is never repainted: less than the sprite's own area.
    EXPECT_LT (first.getWidth() * first.getHeight(), 40 * 200) << first.toString();

    // It creeps toward -19 dB; once the tip would move by less than a quarter pixel per
    // step, the ticks stop painting, though the ballistics keep running.
    settle (needle, 100);
    repaints.areas.clear();
    settle (needle, 30);
    EXPECT_TRUE (repaints.areas.empty());
    EXPECT_NEAR (needle.getDisplayedDb(), -19.0f, 1.0e-4f);
}
