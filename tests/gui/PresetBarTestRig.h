#pragma once

#include <gtest/gtest.h>

#include "gui/MessageLoopWaits.h"
#include "gui/presets/PresetBar.h"
#include "processor/session/PresetManagerTestRig.h"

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
    return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, clicks, false };
}

// The real processor behind its preset-bar hooks, a user folder of its own and the
// bar on top. Counts what the bar asks of the processor.
struct BarRig : PresetManagerRig
{
    juce::Component window;
    std::unique_ptr<PresetBar> bar;

    explicit BarRig (bool onDesktop = false)
    {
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
            // Without a window manager nobody hands it over, and a request made
            // before the server has mapped the window is dropped: ask until it holds.
            EXPECT_TRUE (waitUntil ([this] {
                if (! hasFocus())
                    if (auto* peer = window.getPeer())
                        peer->grabFocus();
                return hasFocus();
            })) << "the rig's window never got the focus";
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
    }

    presets::PresetManager& manager() { return bar->getPresetManager(); }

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
