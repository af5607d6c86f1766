#pragma once

#include <gtest/gtest.h>

#include "gui/MessageLoopWaits.h"
#include "gui/presets/PresetBar.h"
#include "processor/parameters/BulkChangeHold.h"
#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "support/ResourceFolders.h"
#include "processor/session/SessionTestSupport.h"

namespace ombrix::testing
{
    using gui::PresetBar;
    using gui::PresetBarHooks;

    inline bool haveDisplay()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    // The open preset menu: the framework shows a menu as a desktop window of its own,
    // named "menu".
    inline juce::Component* findMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    }

    inline juce::MouseEvent clickOn (juce::Component& c, int clicks)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> at (5.0f, 5.0f);
        return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, clicks, false };
    }

    // The real processor behind its preset-bar hooks, a user folder of its own and the
    // bar on top. Counts what the bar asks of the processor.
    struct BarRig
    {
        TempFolder t;
        ScopedResourceRootsOverride roots { t / "module/plugin.so", t / "user" };
        Ombrix262Processor processor;
        int notifications = 0, snapshots = 0;
        std::vector<juce::ValueTree> storedStates;
        juce::Component window;
        std::unique_ptr<PresetBar> bar;

        explicit BarRig (bool onDesktop = false)
        {
            BulkChangeHold::resetForTesting();
            bar = std::make_unique<PresetBar> (processor.getParameterTree(), hooks());
            bar->setBounds (0, 0, 1372, 34);

            // A popup menu closes itself at once while none of the process's windows
            // has the focus, as when a host is in the background: give the bar a
            // focused window of its own.
            if (onDesktop && haveDisplay())
            {
                window.setBounds (40, 40, 1400, 120);
                window.addAndMakeVisible (*bar);
                window.setWantsKeyboardFocus (true);
                window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
                window.setVisible (true);
                window.toFront (true);
                window.grabKeyboardFocus();
                // Typed keys and an open menu both need the window to hold the X focus.
                EXPECT_TRUE (waitUntil ([this] { return hasFocus(); })) << "the rig's window never got the focus";
            }
        }

        bool hasFocus() const
        {
            auto* peer = window.getPeer();
            return peer != nullptr && peer->isFocused() && juce::Process::isForegroundProcess();
        }

        ~BarRig()
        {
            bar.reset();
            pump (20);
            BulkChangeHold::resetForTesting();
        }

        // The processor's own hooks, with the calls the tests count passed through.
        PresetBarHooks hooks()
        {
            auto h = processor.createEditorHooks().presetBarHooks;
            h.setFavourite = [this, store = h.setFavourite] (int slot, const juce::String& n, const juce::ValueTree& s)
            {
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

        void setPreset (const juce::String& name, const juce::String& source, bool modified = false)
        {
            processor.setLastPresetName (name);
            processor.setLastPresetSource (source);
            processor.setPresetModified (modified);
        }

        // Answers the open "Save preset as" dialog.
        void answerSaveAs (const juce::String& text, int result)
        {
            auto* dialog = bar->getSaveAsDialog();
            ASSERT_NE (dialog, nullptr);
            dialog->getTextEditor ("name")->setText (text);
            dialog->exitModalState (result);
            EXPECT_TRUE (waitUntil ([this] { return bar->getSaveAsDialog() == nullptr; }));
        }
    };

} // namespace ombrix::testing
