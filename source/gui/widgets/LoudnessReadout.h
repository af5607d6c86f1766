#pragma once

#include <cmath>
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace ombrix::gui
{

// The output's loudness figures as a meter shows them: LUFS, LU and dB, -inf before
// anything is measured.
struct LoudnessFigures
{
    double shortTermLufs = -HUGE_VAL, integratedLufs = -HUGE_VAL, loudnessRangeLu = 0.0,
           truePeakDb = -HUGE_VAL, inputSamplePeakDb = -HUGE_VAL;
};

// The readout in the output section: short-term and integrated loudness, loudness range,
// the output's highest true peak and the input's highest sample peak, in rows over the
// skin's display sprite. Reads five times a second and repaints only when a shown
// figure changes; a click starts the figures afresh.
class LoudnessReadout : public juce::Component, private juce::Timer
{
public:
    LoudnessReadout (std::function<LoudnessFigures()> read, std::function<void()> reset);

    // The rows' labels and texts as they are shown ("S", "-14.2 LUFS"), for tests.
    static juce::StringArray rowLabels();
    static juce::StringArray rowTexts (const LoudnessFigures& figures);
    juce::StringArray getShownTexts() const { return shown; }

    void refresh();
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void timerCallback() override { refresh(); }

    std::function<LoudnessFigures()> read;
    std::function<void()> reset;
    juce::StringArray shown;
};

} // namespace ombrix::gui
