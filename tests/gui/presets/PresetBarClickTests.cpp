// The preset bar under real pointer and keyboard input: the bar sits in a window on the
// (virtual) display and xdotool clicks and types as a user would.

#include <gtest/gtest.h>

#include "gui/presets/PresetBarFavourites.h"
#include "gui/presets/PresetBarPills.h"
#include "gui/PresetBarTestRig.h"
#include "gui/presets/PresetMenu.h"

#include "processor/session/FactoryPresets.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"

using namespace ombrix;
using namespace ombrix::gui;
using namespace ombrix::testing;
namespace ids = ombrix::ParameterIds;

namespace
{
bool haveXdotool()
{
    juce::ChildProcess which;
    return which.start (juce::StringArray { "sh", "-c", "command -v xdotool" }) && which.waitForProcessToFinish (5000)
           && which.getExitCode() == 0;
}

// Runs xdotool while the message loop goes on, so the events it makes are handled.
bool xdotool (juce::StringArray args)
{
    args.insert (0, "xdotool");
    juce::ChildProcess process;
    return process.start (args) && waitUntil ([&] { return ! process.isRunning(); }) && process.getExitCode() == 0;
}

// Moves the pointer there, waits until the server has it there, and clicks.
bool clickAt (juce::Point<int> screen, int clicks = 1)
{
    return xdotool ({ "mousemove", juce::String (screen.x), juce::String (screen.y) })
           && waitUntil ([&] { return juce::Desktop::getMousePosition() == screen; })
           && xdotool ({ "click", "--repeat", juce::String (clicks), "--delay", "70", "1" });
}

bool clickOnComponent (juce::Component& c, int clicks = 1)
{
    return clickAt (c.getScreenBounds().getCentre(), clicks);
}

// An open menu looks at the mouse buttons itself, twenty times a second, and picks the
// row under a release it sees once the pointer has rested there for 350 ms. Presses the
// button on the component and holds it until the menu has seen the pointer rest there
// with the button down, then lets go: the hardest case for what lies beneath.
bool pressAndReleaseOn (juce::Component& c)
{
    const auto at = c.getScreenBounds().getCentre();
    juce::Component::SafePointer<juce::Component> target (&c);
    const auto pressed = [&] { return target == nullptr || target->isMouseButtonDown(); };
    return xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y) })
           && waitUntil ([&] { return juce::Desktop::getMousePosition() == at; }) && waitOutTimersDueWithin (80)
           && xdotool ({ "mousedown", "1" }) && waitUntil (pressed) && waitOutTimersDueWithin (450)
           && xdotool ({ "mouseup", "1" });
}

template <typename T>
T* findInside (juce::Component& root, std::function<bool (T&)> matches)
{
    for (auto* child : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child); t != nullptr && matches (*t))
            return t;
        if (auto* found = findInside<T> (*child, matches))
            return found;
    }
    return nullptr;
}

struct ClickRig : BarRig
{
    ClickRig() : BarRig (true) {}

    // Opens the menu with a real click and waits out the double-click interval.
    juce::Component* openMenu()
    {
        EXPECT_TRUE (clickOnComponent (bar->getNamePanel()));
        EXPECT_TRUE (waitUntil ([this] { return bar->isMenuOpen() && findMenuWindow() != nullptr; }))
            << "menu open " << bar->isMenuOpen() << ", pending " << bar->getNamePanel().isMenuPending()
            << ", window focused " << hasFocus();
        // A menu takes no click in its first 250 ms.
        pump (400);
        return findMenuWindow();
    }
};

#define SKIP_WITHOUT_X()                    \
    if (! haveDisplay() || ! haveXdotool()) \
        GTEST_SKIP() << "needs a display and xdotool";
} // namespace

TEST (PresetBarClicksDesktop, DoubleClickOnTheNameRenamesInPlace)
{
    SKIP_WITHOUT_X();
    ClickRig rig;
    rig.setPreset ("Before", "user");

    ASSERT_TRUE (clickOnComponent (rig.bar->getNamePanel(), 2));
    ASSERT_TRUE (waitUntil ([&] { return rig.bar->isRenaming(); }));
    pump (juce::MouseEvent::getDoubleClickTimeout() + 200);
    EXPECT_FALSE (rig.bar->isMenuOpen()) << "the first click of a double-click opens no menu";
    EXPECT_EQ (findMenuWindow(), nullptr);

    ASSERT_TRUE (xdotool ({ "type", "--delay", "20", "Night Run" }));
    ASSERT_TRUE (xdotool ({ "key", "Return" }));
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isRenaming(); }));
    EXPECT_EQ (rig.processor.getLastPresetName(), "Night Run");
    EXPECT_TRUE (rig.processor.isPresetModified());
    EXPECT_EQ (rig.manager().getDisplayName(), "Night Run *");

    // Escape throws the edit away.
    ASSERT_TRUE (clickOnComponent (rig.bar->getNamePanel(), 2));
    ASSERT_TRUE (waitUntil ([&] { return rig.bar->isRenaming(); }));
    ASSERT_TRUE (xdotool ({ "type", "--delay", "20", "Lost" }));
    ASSERT_TRUE (xdotool ({ "key", "Escape" }));
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isRenaming(); }));
    EXPECT_EQ (rig.processor.getLastPresetName(), "Night Run");
}

TEST (PresetBarClicksDesktop, ClickOnTheNameOpensTheMenuAndAFactoryPresetIsPicked)
{
    SKIP_WITHOUT_X();
    ClickRig rig;
    const auto& programs = presets::getFactoryPresetRegistry().getPrograms();
    ASSERT_GE (programs.size(), 3u);
    rig.set (ids::outputOversampling, 3.0f);
    rig.setPreset ("Mine", "user", true);

    auto* menu = rig.openMenu();
    ASSERT_NE (menu, nullptr);

    // The menu's rows are its children, in the order of the menu: header "Factory", then the presets.
    const auto rows = menu->getChildren();
    ASSERT_EQ ((size_t) rows.size(), programs.size() + 1);
    const int pick = 3;
    ASSERT_TRUE (clickOnComponent (*rows[pick]));
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isMenuOpen(); }));
    EXPECT_EQ (rig.processor.getLastPresetName(), programs[pick - 1].name);
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");
    EXPECT_FALSE (rig.processor.isPresetModified());
    EXPECT_EQ (rig.get (ids::outputOversampling), 3.0f);
    EXPECT_EQ (rig.notifications, 1);
}

TEST (PresetBarClicksDesktop, CrossAsksAndOnlyYesDeletes)
{
    SKIP_WITHOUT_X();
    ClickRig rig;
    const auto file = presets::savePreset ("Scratch", {}, rig.processor.getParameterTree(), {});

    auto* menu = rig.openMenu();
    ASSERT_NE (menu, nullptr);
    const auto rowFor = [&] {
        auto* m = findMenuWindow();
        return m == nullptr ? nullptr
                            : findInside<PresetBar::PresetMenuRow> (*m, [&] (auto& row) { return row.getFile() == file; });
    };

    const auto clickCross = [&] {
        auto* row = rowFor();
        if (row == nullptr || ! clickAt (row->localAreaToGlobal (row->getDeleteArea()).getCentre()))
            return false;
        if (! waitUntil ([&] { return rig.bar->getConfirmation() != nullptr; }))
            return false;
        EXPECT_TRUE (rig.bar->isMenuOpen()) << "the menu stays open under the question";
        return true;
    };

    // The question's buttons lie over the menu's factory rows, and the menu watches the
    // mouse buttons itself: an answer must pick nothing beneath it.
    ASSERT_TRUE (clickCross());
    auto& no = rig.bar->getConfirmation()->getNoButton();
    ASSERT_TRUE (findMenuWindow()->getScreenBounds().contains (no.getScreenBounds().getCentre()));
    ASSERT_TRUE (pressAndReleaseOn (no));
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr; }));
    EXPECT_TRUE (waitOutTimersDueWithin (120));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (rig.bar->isMenuOpen());
    EXPECT_EQ (rig.notifications, 0) << "picked " << rig.processor.getLastPresetName();

    // A click outside the question answers no (outside the menu too, it closes the menu).
    ASSERT_TRUE (clickCross());
    ASSERT_TRUE (clickOnComponent (rig.bar->getSlotButton (5)));
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr; }));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_FALSE (rig.processor.getFavourite (5).occupied);
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isMenuOpen() && findMenuWindow() == nullptr; }));
    ASSERT_NE (rig.openMenu(), nullptr);

    ASSERT_TRUE (clickCross());
    ASSERT_TRUE (pressAndReleaseOn (rig.bar->getConfirmation()->getYesButton()));
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr && ! file.existsAsFile(); }));
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->isMenuOpen() && findMenuWindow() != nullptr; }))
        << "the menu reopens";
    pump (400);
    EXPECT_TRUE (rig.bar->isMenuOpen());
    EXPECT_EQ (rowFor(), nullptr);
    EXPECT_EQ (rig.notifications, 0) << "picked " << rig.processor.getLastPresetName();

    juce::PopupMenu::dismissAllActiveMenus();
    pump (50);
}

TEST (PresetBarClicksDesktop, HeartStoresIntoSlotTwoAndTheSlotRecallsIt)
{
    SKIP_WITHOUT_X();
    ClickRig rig;
    rig.setPreset ("Keeper", "user");
    rig.set (ids::inputGain, 2.5f);
    rig.set (ids::outputOversampling, 2.0f);

    ASSERT_TRUE (clickOnComponent (rig.bar->getHeartButton()));
    ASSERT_TRUE (waitUntil ([&] { return rig.bar->isStoreArmed(); }));
    ASSERT_TRUE (clickOnComponent (rig.bar->getSlotButton (2)));
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isStoreArmed(); }));
    EXPECT_TRUE (rig.processor.getFavourite (2).occupied);
    EXPECT_EQ (rig.processor.getFavourite (2).name, "Keeper");

    // A click anywhere else leaves the store mode without storing.
    ASSERT_TRUE (clickOnComponent (rig.bar->getHeartButton()));
    ASSERT_TRUE (waitUntil ([&] { return rig.bar->isStoreArmed(); }));
    ASSERT_TRUE (clickAt (rig.window.getScreenBounds().getCentre().translated (0, 30)));
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isStoreArmed(); }));
    EXPECT_FALSE (rig.processor.getFavourite (3).occupied);

    rig.set (ids::inputGain, -7.0f);
    rig.set (ids::outputOversampling, 0.0f);
    ASSERT_TRUE (clickOnComponent (rig.bar->getSlotButton (2)));
    EXPECT_TRUE (waitUntil ([&] { return rig.processor.getLastPresetName() == "Keeper"; }));
    EXPECT_NEAR (rig.get (ids::inputGain), 2.5f, 0.01f);
    EXPECT_EQ (rig.get (ids::outputOversampling), 0.0f);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Keeper");
}

TEST (PresetBarClicksDesktop, PillsAnswerClicks)
{
    SKIP_WITHOUT_X();
    ClickRig rig;
    rig.set (ids::compressorLink, 0.0f);
    rig.set (ids::outputTermination, 0.0f);

    ASSERT_TRUE (clickOnComponent (rig.bar->getLinkPill (3)));
    EXPECT_TRUE (waitUntil ([&] { return rig.get (ids::compressorLink) == 1.0f; }));
    ASSERT_TRUE (clickOnComponent (rig.bar->getTerminationPill()));
    EXPECT_TRUE (waitUntil ([&] { return rig.get (ids::outputTermination) == 1.0f; }));
    EXPECT_EQ (rig.bar->getTerminationPill().getShownText(), "OHM: 150");
}
