#include <gtest/gtest.h>

#include "gui/widgets/LoudnessReadout.h"

#include "gui/WidgetTestSupport.h"

using ombrix::gui::LoudnessFigures;
using ombrix::gui::LoudnessReadout;

TEST (LoudnessReadout, RowsShowEachFigureWithItsUnit)
{
    const auto dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
    const auto rows = [] (const LoudnessFigures& f) { return LoudnessReadout::rowTexts (f).joinIntoString ("|"); };
    EXPECT_EQ (LoudnessReadout::rowLabels().joinIntoString ("|"), "S|I|LRA|TP|IN");
    EXPECT_EQ (rows ({ -14.24, -13.96, 6.25, -0.94, -3.0 }), "-14.2 LUFS|-14.0 LUFS|6.2 LU|-0.9 dBTP|-3.0 dBFS");
    EXPECT_EQ (rows ({}), dash + " LUFS|" + dash + " LUFS|0.0 LU|" + dash + " dBTP|" + dash + " dBFS") << "nothing measured yet";
    EXPECT_EQ (LoudnessReadout::rowTexts ({ -90.0, -71.0, 0.0, -130.0, -119.0 })[1], dash + " LUFS") << "below the floor";
}

TEST (LoudnessReadout, RepaintsOnlyForAChangedFigureAndAClickResets)
{
    LoudnessFigures figures { -20.0, -21.0, 3.0, -6.0, -7.0 };
    int resets = 0;
    LoudnessReadout readout ([&] { return figures; }, [&] { ++resets; });
    readout.setBounds (0, 0, 200, 120);
    EXPECT_EQ (readout.getShownTexts()[0], "-20.0 LUFS");

    figures.shortTermLufs = -20.01; // the same to the tenth: nothing new to show
    readout.refresh();
    EXPECT_EQ (readout.getShownTexts()[0], "-20.0 LUFS");
    figures.shortTermLufs = -12.5;
    readout.refresh();
    EXPECT_EQ (readout.getShownTexts()[0], "-12.5 LUFS");

    readout.mouseDown (ombrix::gui::test::mouseEventAt (readout, { 10.0f, 10.0f }));
    EXPECT_EQ (resets, 1);
}
