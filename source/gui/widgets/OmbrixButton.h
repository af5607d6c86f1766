#pragma once

#include "gui/widgets/ClickGesture.h"
#include "gui/skin/SkinData.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ombrix::gui
{

// An invisible click area over a skin element: it toggles a switch, selects or steps
// a choice, or runs an action. What the user sees there is the LED or sprite beneath.
class OmbrixButton : public juce::Component
{
public:
    enum Mode
    {
        toggle = 0,
        selectChoice = 1,
        stepChoice = 2,
        callbackMode = 3
    };

    // A parameter area, modes 0 to 2; each click is one host gesture from press to release.
    OmbrixButton (juce::AudioProcessorValueTreeState& parameterTree, const SkinElement& element,
                  int mode, const juce::String& parameterId, int choiceIndex);
    // An action area (mode 3): `callback` runs on the press.
    OmbrixButton (const SkinElement& element, std::function<void()> callback);
    // Ends a click gesture that is still open.
    ~OmbrixButton() override;

    const SkinElement& getElement() const noexcept { return element; }
    int getMode() const noexcept { return mode; }
    const juce::String& getParameterId() const noexcept { return parameterId; }
    int getChoiceIndex() const noexcept { return choiceIndex; }
    bool hasCallback() const noexcept { return callback != nullptr; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool valueForClick (juce::RangedAudioParameter&, float& value) const;

    juce::AudioProcessorValueTreeState* const parameterTree;
    const SkinElement element;
    const int mode;
    const juce::String parameterId;
    const int choiceIndex;
    const std::function<void()> callback;

    ClickGesture click;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixButton)
};

} // namespace ombrix::gui
