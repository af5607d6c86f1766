#include "gui/widgets/LoudnessReadout.h"

#include "gui/widgets/EditorFonts.h"
#include "support/DecimalText.h"

#include <cmath>

namespace ombrix::gui
{
namespace
{
// Readouts stop at the meters' floor: quieter than this reads as silence.
juce::String figure (double value, double floor)
{
    if (! std::isfinite (value) || value < floor)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93")); // en dash: nothing yet
    return decimalText (value, 1);
}
} // namespace

const std::array<const char*, LoudnessReadout::numFigures> LoudnessReadout::names { "SHORT", "INTEG", "RANGE", "PEAK", "INPUT" };
const std::array<const char*, LoudnessReadout::numFigures> LoudnessReadout::units { "LUFS", "LUFS", "LU", "dBTP", "dBFS" };

LoudnessReadout::LoudnessReadout (std::function<LoudnessFigures()> r, std::function<void()> z)
    : read (std::move (r)), reset (std::move (z))
{
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    refresh();
}

juce::StringArray LoudnessReadout::figureTexts (const LoudnessFigures& f)
{
    return { figure (f.shortTermLufs, -70.0), figure (f.integratedLufs, -70.0),
             decimalText (std::isfinite (f.loudnessRangeLu) ? f.loudnessRangeLu : 0.0, 1),
             figure (f.truePeakDb, -120.0), figure (f.inputSamplePeakDb, -120.0) };
}

juce::Rectangle<float> LoudnessReadout::column (juce::Rectangle<float> area, int index)
{
    const float width = area.getWidth() / (float) numFigures;
    return area.withWidth (width).translated (width * (float) index, 0.0f);
}

float LoudnessReadout::getFigureHeight() const
{
    // As high as the display allows, as long as a figure such as "-23.0" fits its column.
    const float byHeight = (float) getHeight() * 0.62f;
    const float widest = editorFont (byHeight, juce::Font::bold).getStringWidthFloat ("-00.0");
    const float room = (float) getWidth() / (float) numFigures * 0.85f;
    return widest > room ? byHeight * room / widest : byHeight;
}

void LoudnessReadout::refresh()
{
    auto texts = figureTexts (read ? read() : LoudnessFigures {});
    if (texts == shown)
        return;
    shown = std::move (texts);
    repaint();
}

void LoudnessReadout::paint (juce::Graphics& g)
{
    g.setFont (editorFont (getFigureHeight(), juce::Font::bold));
    // Warm figures on the display's dark glass, in either skin.
    g.setColour (juce::Colour (0xfff4d8a0));
    for (int i = 0; i < numFigures && i < shown.size(); ++i)
    {
        // A figure wider than its column ("-118.5" at the smallest size) is narrowed,
        // never cut.
        const auto cell = column (getLocalBounds().toFloat(), i).reduced ((float) getWidth() * 0.006f, 0.0f);
        g.drawFittedText (shown[i], cell.getSmallestIntegerContainer(), juce::Justification::centred, 1, 0.6f);
    }
}

void LoudnessReadout::mouseDown (const juce::MouseEvent&)
{
    if (reset)
        reset();
}

} // namespace ombrix::gui
