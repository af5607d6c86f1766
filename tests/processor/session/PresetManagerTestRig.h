#pragma once

#include <gtest/gtest.h>

#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "processor/parameters/BulkChangeHold.h"
#include "processor/session/PresetManager.h"
#include "support/ResourceFolders.h"
#include "processor/session/SessionTestSupport.h"

namespace ombrix::testing
{
// The real processor, a user folder of its own and a preset manager over the
// processor's own hooks. Counts the preset-change notices and value snapshots.
struct PresetManagerRig
{
    TempFolder t;
    ScopedResourceRootsOverride roots { t / "module/plugin.so", t / "user" };
    Ombrix262Processor processor;
    int notifications = 0, snapshots = 0;
    std::vector<juce::ValueTree> storedStates;

    // The processor's own hooks, with the calls the tests count passed through.
    presets::PresetSessionHooks hooks()
    {
        auto h = processor.createEditorHooks().presetBarHooks;
        h.setFavourite = [this, store = h.setFavourite] (int slot, const juce::String& n, const juce::ValueTree& s) {
            storedStates.push_back (s);
            store (slot, n, s);
        };
        h.notifyPresetChange = [this, notify = h.notifyPresetChange] { ++notifications; notify(); };
        h.snapshotParameterValues = [this, snapshot = h.snapshotParameterValues] { ++snapshots; snapshot(); };
        return h;
    }

    juce::File userFolder() const { return t / "user/presets/user"; }

    void set (const char* id, float realValue)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    float get (const char* id)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // What is loaded, as the processor holds it; no preset file unless one is given.
    void setPreset (const juce::String& name, const juce::String& source, bool modified = false,
                    const juce::File& file = {})
    {
        processor.setLastPresetName (name);
        processor.setLastPresetSource (source);
        processor.setLastPresetFile (file.getFullPathName());
        processor.setPresetModified (modified);
    }
};
} // namespace ombrix::testing
