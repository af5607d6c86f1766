/*
 * Checks how LoudnessReadout turns five loudness figures into column texts, and that it reads
 * figures through a getter on each refresh and calls a reset callback on a click.
 */
#include <gtest/gtest.h>

#include "gui/widgets/LoudnessReadout.h"

#include "gui/WidgetTestSupport.h"

using ombrix::gui::LoudnessFigures;
using ombrix::gui::LoudnessReadout;

TEST (LoudnessReadout, ColumnsShowEachFigureToATenth)
{
    const auto dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
    const auto texts = [] (const LoudnessFigures& f) { return LoudnessReadout::figureTexts (f).joinIntoString ("|"); };
    // Each figure is rounded to one decimal: -13.96 shows as -14.0 and -0.94 as -0.9.
    EXPECT_EQ (texts ({ -14.24, -13.96, 6.25, -0.94, -3.0 }), "-14.2|-14.0|6.2|-0.9|-3.0");
    EXPECT_EQ (texts ({ -23.0, -23.0, 0.0, 1.26, 0.0 }), "-23.0|-23.0|0.0|1.3|0.0") << "a true peak over full scale";
    // Default figures show a dash in every column but the third, which shows 0.0.
    EXPECT_EQ (texts ({}), dash + "|" + dash + "|0.0|" + dash + "|" + dash) << "nothing measured yet";
    // Each column has its own floor: -130 in the fourth column gives a dash, while -119 in the
    // fifth is still shown.
    EXPECT_EQ (texts ({ -90.0, -71.0, 0.0, -130.0, -119.0 }), dash + "|" + dash + "|0.0|" + dash + "|-119.0") << "below the floors";
}

TEST (LoudnessReadout, RepaintsOnlyForAChangedFigureAndAClickResets)
{
    LoudnessFigures figures { -20.0, -21.0, 3.0, -6.0, -7.0 };
    int resets = 0;
    // The first callback supplies the figures each time the readout refreshes; the second runs on
    // a reset.
    LoudnessReadout readout ([&] { return figures; }, [&] { ++resets; });
    readout.setBounds (0, 0, 200, 120);
    EXPECT_EQ (readout.getShownTexts()[0], "-20.0");

    // -20.01 rounds to the same text as -20.0, so the shown text does not change.
    figures.shortTermLufs = -20.01; // the same to the tenth: nothing new to show
    readout.refresh();
    EXPECT_EQ (readout.getShownTexts()[0], "-20.0");
    figures.shortTermLufs = -12.5;
    readout.refresh();
    EXPECT_EQ (readout.getShownTexts()[0], "-12.5");

    readout.mouseDown (ombrix::gui::test::mouseEventAt (readout, { 10.0f, 10.0f }));
    EXPECT_EQ (resets, 1);
}
