#pragma once

#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Shared pieces for the editor widget tests: mouse events built the way the framework
// builds them, and a host that records every change gesture of every parameter.
namespace ombrix::gui::test
{

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys leftButtonShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys leftButtonAlt { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier };

// An event as the framework hands it to a component: the position is relative to the
// component the event is about (`target`), which is also the one that receives it
// directly; listeners receive the very same event.
inline juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position,
                                      juce::ModifierKeys mods = {}, int clicks = 1,
                                      juce::Point<float> downPosition = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, downPosition, now, clicks, false);
}

inline juce::MouseWheelDetails wheelDelta (float deltaY)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = 0.0f;
    wheel.deltaY = deltaY;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    return wheel;
}

// The host's side of the parameter interface: every begin and end of a change gesture
// and every value the host is told, per parameter identifier.
class GestureRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureRecorder (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~GestureRecorder() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    int begins (const juce::String& id) const { return lookup (begun, id); }
    int ends (const juce::String& id) const { return lookup (ended, id); }
    int valueChanges (const juce::String& id) const { return lookup (changes, id); }
    int totalBegins() const
    {
        int n = 0;
        for (auto& [id, count] : begun)
            n += count;
        return n;
    }

    // Every gesture the host saw was closed, and none was opened inside another.
    bool allClosed() const { return openNow.empty() && nestedBegins == 0 && unmatchedEnds == 0; }
    int nested() const { return nestedBegins; }

    void clear()
    {
        begun.clear();
        ended.clear();
        changes.clear();
        openNow.clear();
        nestedBegins = unmatchedEnds = 0;
    }

private:
    static int lookup (const std::map<juce::String, int>& m, const juce::String& id)
    {
        const auto it = m.find (id);
        return it == m.end() ? 0 : it->second;
    }

    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return juce::String (index);
    }

    void parameterValueChanged (int index, float) override { ++changes[idOf (index)]; }

    void parameterGestureChanged (int index, bool starting) override
    {
        const auto id = idOf (index);

        if (starting)
        {
            ++begun[id];
            if (openNow.count (id) != 0)
                ++nestedBegins;
            ++openNow[id];
        }
        else
        {
            ++ended[id];
            auto it = openNow.find (id);
            if (it == openNow.end())
                ++unmatchedEnds;
            else if (--it->second == 0)
                openNow.erase (it);
        }
    }

    juce::AudioProcessor& processor;
    std::map<juce::String, int> begun, ended, changes, openNow;
    int nestedBegins = 0, unmatchedEnds = 0;
};

// A sprite drawn here: a light disc with a dark pointer from the centre to the top edge,
// so the turn of a knob or selector can be seen and probed by pixel.
inline juce::Image makePointerSprite (int size, juce::Colour body = juce::Colour (0xffd8d2c4),
                                      juce::Colour pointer = juce::Colour (0xffc0392b))
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto area = image.getBounds().toFloat().reduced (1.0f);
    g.setColour (body);
    g.fillEllipse (area);
    g.setColour (body.darker (0.5f));
    g.drawEllipse (area, 2.0f);
    g.setColour (pointer);
    const auto centre = area.getCentre();
    g.drawLine (centre.x, centre.y, centre.x, area.getY() + 2.0f, (float) size * 0.09f);
    return image;
}

} // namespace ombrix::gui::test
