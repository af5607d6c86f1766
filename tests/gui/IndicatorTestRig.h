#pragma once

#include "gui/skin/SkinData.h"
#include "processor/parameters/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <optional>
#include <vector>

// A bare processor that carries the plug-in's parameter tree (or a smaller one) and
// nothing else, so widgets can be driven without the signal chain.
struct TreeOnlyProcessor : juce::AudioProcessor
{
    explicit TreeOnlyProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout = ombrix::createParameterLayout())
        : tree (*this, nullptr, "OMBRIX_STATE", std::move (layout)) {}

    const juce::String getName() const override { return "tree"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Sets a parameter in real units, notifying the host as an edit would.
    void set (const juce::String& id, float realValue)
    {
        auto* parameter = tree.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    float raw (const juce::String& id) const
    {
        auto* value = tree.getRawParameterValue (id);
        return value != nullptr ? value->load() : -1.0f;
    }

    juce::AudioProcessorValueTreeState tree;
};

// Records what a host hears of the parameters: gestures and edits, by identifier.
struct HostGestureRecorder : juce::AudioProcessorListener
{
    explicit HostGestureRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostGestureRecorder() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return withId->paramID;
        return {};
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        edits.push_back ({ idOf (index), value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[idOf (index)];
        ++open[idOf (index)];
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends[idOf (index)];
        --open[idOf (index)];
    }

    // Every begin has had its end.
    bool allClosed() const
    {
        for (const auto& [id, count] : open)
            if (count != 0)
                return false;
        return true;
    }

    int beginsOf (const juce::String& id) const
    {
        auto it = begins.find (id);
        return it == begins.end() ? 0 : it->second;
    }
    int endsOf (const juce::String& id) const
    {
        auto it = ends.find (id);
        return it == ends.end() ? 0 : it->second;
    }
    int openOf (const juce::String& id) const
    {
        auto it = open.find (id);
        return it == open.end() ? 0 : it->second;
    }

    struct Edit
    {
        juce::String id;
        float value;
    };

    juce::AudioProcessor& processor;
    std::map<juce::String, int> begins, ends, open;
    std::vector<Edit> edits;
};

inline ombrix::gui::SkinElement makeElement (const juce::String& name, int x, int y, int w, int h,
                                             juce::Image image = {})
{
    ombrix::gui::SkinElement element;
    element.key = name;
    element.name = name;
    element.x = x;
    element.y = y;
    element.width = w;
    element.height = h;
    element.image = image;
    return element;
}

inline juce::Image solidImage (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (colour);
    return image;
}

// Mouse input as the framework delivers it: the event goes to the component that the
// root's own hit testing finds under the point (so click-through flags and stacking
// decide), in that component's coordinates.
struct MouseDriver
{
    explicit MouseDriver (juce::Component& r) : root (r) { root.setVisible (true); }

    juce::Component* targetAt (juce::Point<int> point) const { return root.getComponentAt (point); }

    juce::MouseEvent eventFor (juce::Component& target, juce::Point<int> rootPoint,
                               juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                               int clicks = 1, std::optional<juce::Point<int>> rootDownPoint = {}) const
    {
        const auto local = target.getLocalPoint (&root, rootPoint).toFloat();
        const auto down = target.getLocalPoint (&root, rootDownPoint.value_or (rootPoint)).toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, modifiers,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, now, down, now, clicks, rootDownPoint.has_value());
    }

    // Press at `from`, move to `to` in `steps` equal moves, release there; returns the
    // component that took the press.
    juce::Component* drag (juce::Point<int> from, juce::Point<int> to, int steps = 1)
    {
        auto* target = targetAt (from);
        if (target == nullptr || target == &root)
            return target;

        juce::Component::SafePointer<juce::Component> safe (target);
        target->mouseDown (eventFor (*target, from));
        for (int i = 1; i <= steps && safe != nullptr; ++i)
        {
            const auto point = from + (to - from) * i / steps;
            safe->mouseDrag (eventFor (*safe, point, juce::ModifierKeys::leftButtonModifier, 1, from));
        }
        if (safe != nullptr)
            safe->mouseUp (eventFor (*safe, to, {}, 1, from));
        return target;
    }

    // Press and, unless `release` is false, release at `point`; returns the component hit.
    juce::Component* click (juce::Point<int> point, bool release = true,
                            juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        auto* target = targetAt (point);
        if (target == nullptr || target == &root)
            return target;

        juce::Component::SafePointer<juce::Component> safe (target);
        target->mouseDown (eventFor (*target, point, modifiers));
        if (release && safe != nullptr)
            safe->mouseUp (eventFor (*safe, point, {}));
        return target;
    }

    juce::Component& root;
};

// Writes a snapshot where a reviewer can look at it (the system's temporary folder).
inline juce::File writeSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ombrix-gui-snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

// Hears every repaint a widget asks for, with its area in the widget's own coordinates.
// The widget owns the recorder once installed; it must be visible and have bounds, as
// repaints outside the bounds or of a hidden widget are dropped before they get here.
struct RepaintRecorder : juce::CachedComponentImage
{
    static RepaintRecorder& installOn (juce::Component& widget)
    {
        auto* recorder = new RepaintRecorder();
        widget.setCachedComponentImage (recorder);
        widget.setVisible (true);
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ({});
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}

    // An empty area stands for the whole widget.
    std::vector<juce::Rectangle<int>> areas;
};
