#pragma once

#include <array>
#include <cmath>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace ombrix::gui
{

// The output's loudness figures as a meter shows them: LUFS, LU and dB, -inf before
// anything is measured.
struct LoudnessFigures
{
    double shortTermLufs = -HUGE_VAL, integratedLufs = -HUGE_VAL, loudnessRangeLu = 0.0, truePeakDb = -HUGE_VAL,
           inputSamplePeakDb = -HUGE_VAL;
};

// The readout over the display in the output section: short-term and integrated
// loudness, loudness range, the output's highest true peak and the input's highest
// sample peak, side by side in equal columns. The skin prints each column's name above
// the display and its unit below; the readout shows the numbers. Its owner feeds it
// from a timer and it repaints only when a shown figure changes; a click starts the
// figures afresh.
class LoudnessReadout : public juce::Component
{
public:
    static constexpr int numFigures = 5;
    // What the skin prints above and below each column, left to right.
    static const std::array<const char*, numFigures> names;
    static const std::array<const char*, numFigures> units;

    LoudnessReadout (std::function<LoudnessFigures()> read, std::function<void()> reset);

    // The figures as the columns show them ("-14.2"; an en dash before anything counts).
    static juce::StringArray figureTexts (const LoudnessFigures& figures);
    // Column `index` of an area the readout covers.
    static juce::Rectangle<float> column (juce::Rectangle<float> area, int index);

    juce::StringArray getShownTexts() const { return shown; }
    // The lettering's height at the readout's present size, in pixels.
    float getFigureHeight() const;

    // Reads the figures; repaints when what it shows has changed.
    void refresh();
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    std::function<LoudnessFigures()> read;
    std::function<void()> reset;
    juce::StringArray shown;
};

} // namespace ombrix::gui
