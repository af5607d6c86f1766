#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace ombrix::gui
{

// A click on a switch, lamp or area is one host gesture: the value is written on the
// press and once more on the release, which ends the gesture. A widget destroyed or
// pressed again mid-click ends the open gesture first, so the host never sees a begin
// without its end.
class ClickGesture
{
public:
    ClickGesture() = default;
    ~ClickGesture() { end(); }

    void press (juce::RangedAudioParameter& parameter, float value)
    {
        end();
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (value);
        pressed = &parameter;
        pressedValue = value;
    }

    void release()
    {
        if (pressed == nullptr)
            return;
        pressed->setValueNotifyingHost (pressedValue);
        end();
    }

    void end()
    {
        if (auto* parameter = std::exchange (pressed, nullptr))
            parameter->endChangeGesture();
    }

private:
    juce::RangedAudioParameter* pressed = nullptr;
    float pressedValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (ClickGesture)
};

} // namespace ombrix::gui
