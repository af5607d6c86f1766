#pragma once

#include <atomic>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/skin/SkinData.h"

namespace ombrix::gui
{

// Which skin element is a rotary selector, the choice parameter it turns and the
// sprite's rotation in degrees for each choice index (positive turns clockwise).
struct SelectorSpec
{
    juce::String parameterId;
    juce::String controlName;
    std::vector<float> angles;
};

// The six selectors of the faceplate, shared by every editor of the process.
const std::vector<SelectorSpec>& selectorSpecs();

// The first row whose control name is exactly the element name, or null.
const SelectorSpec* findSelectorSpec (const juce::String& elementName);

// A knob-like sprite that points at one of a few fixed angles, one per choice. Dragging
// 50 pixels or turning the wheel one notch moves to the neighbouring angle; a drag on
// the left half turns the other way round, as a hand turning the rim would.
class OmbrixSelector : public juce::Component,
                       private juce::AudioProcessorValueTreeState::Listener,
                       private juce::Timer
{
public:
    static constexpr int dragStepPixels = 50;

    OmbrixSelector (juce::AudioProcessorValueTreeState& tree, const SelectorSpec& spec, const SkinElement& element);
    ~OmbrixSelector() override;

    // The parameter's choice index, 0 when it is missing, limited to the angle table.
    int getCurrentIndex() const;

    // The neighbour of `current` in the order of ascending angles: clamped at the ends,
    // or wrapping round when `clamp` is false.
    int stepIndex (int current, int direction, bool clamp) const;

    // clang-format off
    const SelectorSpec& getSpec() const noexcept       { return spec; }
    const SkinElement& getElement() const noexcept     { return element; }
    // clang-format on
    float getCurrentAngleDegrees() const;
    bool isDragging() const noexcept { return dragging; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // From now on the owner calls ownerTick thirty times a second and the selector's own
    // timer stays stopped.
    void setTickedByOwner();
    // Repaints when a change heard on another thread is waiting.
    void ownerTick();

private:
    // May run on the audio thread, where hosts automate: there it only raises a flag,
    // which the message thread's timer picks up (posting would allocate).
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    juce::AudioParameterChoice* getChoiceParameter() const;
    void setChoice (juce::AudioParameterChoice& choice, int index) const;
    void endGesture();

    juce::AudioProcessorValueTreeState& tree;
    SelectorSpec spec;
    SkinElement element;

    bool dragging = false;
    bool startedOnLeftHalf = false;
    int dragAnchorY = 0;
    int indexAtMouseDown = 0;
    juce::RangedAudioParameter* gestureParameter = nullptr;

    std::atomic<bool> repaintPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixSelector)
};

} // namespace ombrix::gui
