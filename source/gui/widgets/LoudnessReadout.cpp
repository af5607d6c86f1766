#include "gui/widgets/LoudnessReadout.h"

#include "gui/widgets/EditorFonts.h"
#include "support/DecimalText.h"

#include <cmath>

namespace ombrix::gui
{
namespace
{
// Readouts stop at the meters' floor: quieter than this reads as silence.
juce::String figure (double value, const char* unit, double floor = -70.0)
{
    if (! std::isfinite (value) || value < floor)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93")) + " " + unit; // en dash: nothing yet
    return decimalText (value, 1) + " " + unit;
}
} // namespace

LoudnessReadout::LoudnessReadout (std::function<LoudnessFigures()> r, std::function<void()> z)
    : read (std::move (r)), reset (std::move (z))
{
    setInterceptsMouseClicks (true, false);
    refresh();
    startTimerHz (5);
}

juce::StringArray LoudnessReadout::rowLabels()
{
    return { "S", "I", "LRA", "TP", "IN" };
}

juce::StringArray LoudnessReadout::rowTexts (const LoudnessFigures& f)
{
    return { figure (f.shortTermLufs, "LUFS"), figure (f.integratedLufs, "LUFS"),
             decimalText (std::isfinite (f.loudnessRangeLu) ? f.loudnessRangeLu : 0.0, 1) + " LU",
             figure (f.truePeakDb, "dBTP", -120.0), figure (f.inputSamplePeakDb, "dBFS", -120.0) };
}

void LoudnessReadout::refresh()
{
    auto texts = rowTexts (read ? read() : LoudnessFigures {});
    if (texts == shown)
        return;
    shown = std::move (texts);
    repaint();
}

void LoudnessReadout::paint (juce::Graphics& g)
{
    const auto labels = rowLabels();
    const auto area = getLocalBounds().toFloat().reduced (getWidth() * 0.06f, getHeight() * 0.05f);
    const float rowHeight = area.getHeight() / (float) labels.size();
    const auto font = editorFont (rowHeight * 0.72f, juce::Font::bold);
    g.setFont (font);

    for (int i = 0; i < labels.size(); ++i)
    {
        const auto row = area.withHeight (rowHeight).translated (0.0f, rowHeight * (float) i);
        // Warm figures on the display's dark glass, in either skin.
        g.setColour (juce::Colour (0xffc8a060));
        g.drawText (labels[i], row, juce::Justification::centredLeft, false);
        g.setColour (juce::Colour (0xfff4d8a0));
        g.drawText (shown[i], row, juce::Justification::centredRight, false);
    }
}

void LoudnessReadout::mouseDown (const juce::MouseEvent&)
{
    if (reset)
        reset();
}

} // namespace ombrix::gui
