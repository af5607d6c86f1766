/*
 * Checks OmbrixButton click areas in their toggle, choice-select, choice-step and callback modes.
 * ClickAreaRig places each area over a root component, drives clicks through a mouse driver and
 * records the host's gesture begins and ends per parameter id. Each test can therefore check both
 * the parameter's raw value and that every edit sits inside one opened and closed gesture. Further
 * tests cover ctrl-clicks that set the default, ids that are missing or not choices, an area
 * destroyed mid-press, and an action that deletes its own area.
 */
#include "gui/widgets/OmbrixButton.h"

#include "gui/IndicatorTestRig.h"

#include <gtest/gtest.h>

using ombrix::gui::OmbrixButton;

namespace
{
struct ClickAreaRig
{
    TreeOnlyProcessor processor;
    HostGestureRecorder host { processor };
    juce::Component root;
    MouseDriver mouse { root };

    ClickAreaRig() { root.setBounds (0, 0, 200, 200); }

    // Builds an area of the given mode bound to a parameter id and, for selectChoice, an index,
    // placed at the root's corner so a click at 5,5 lands on it; the caller owns the area and its
    // scope ends the area's life.
    std::unique_ptr<OmbrixButton> area (int mode, const juce::String& id, int index = 0)
    {
        auto button = std::make_unique<OmbrixButton> (processor.tree, makeElement ("area", 0, 0, 20, 20), mode, id, index);
        root.addAndMakeVisible (*button);
        button->setBounds (0, 0, 20, 20);
        return button;
    }

    void click() { mouse.click ({ 5, 5 }); }
};
} // namespace

TEST (OmbrixButton, ToggleSelectAndStepEachMakeOneGesturePerClick)
{
    ClickAreaRig rig;

    {
        // Each click flips the toggle between 0 and 1 and opens and closes one gesture, so two
        // clicks leave two begins and two ends.
        auto toggle = rig.area (OmbrixButton::toggle, "eq-sharp");
        rig.processor.set ("eq-sharp", 0.0f);
        rig.click();
        EXPECT_EQ (rig.processor.raw ("eq-sharp"), 1.0f);
        rig.click();
        EXPECT_EQ (rig.processor.raw ("eq-sharp"), 0.0f);
        EXPECT_EQ (rig.host.beginsOf ("eq-sharp"), 2);
        EXPECT_EQ (rig.host.endsOf ("eq-sharp"), 2);
    }
    {
        // "hfcomp-model-sll-click-area" selects index 3 of five.
        auto select = rig.area (OmbrixButton::selectChoice, "hfcomp-model", 3);
        rig.click();
        EXPECT_EQ (rig.processor.raw ("hfcomp-model"), 3.0f);
        rig.click();
        // Selecting an index that is already set leaves the value at 3.
        EXPECT_EQ (rig.processor.raw ("hfcomp-model"), 3.0f);
    }
    {
        // Stepping a four-choice parameter from index 3 wraps to 0.
        auto step = rig.area (OmbrixButton::stepChoice, "input-circuit-selector");
        rig.processor.set ("input-circuit-selector", 3.0f);
        rig.click();
        EXPECT_EQ (rig.processor.raw ("input-circuit-selector"), 0.0f);
        rig.click();
        EXPECT_EQ (rig.processor.raw ("input-circuit-selector"), 1.0f);
    }
    {
        // The soft-clip model switch alternates between its two choices.
        auto cycle = rig.area (OmbrixButton::stepChoice, "hfsoftclip-model");
        // The start value is whatever the parameter holds; each click gives 1 minus it.
        const auto start = rig.processor.raw ("hfsoftclip-model");
        rig.click();
        EXPECT_EQ (rig.processor.raw ("hfsoftclip-model"), 1.0f - start);
        rig.click();
        EXPECT_EQ (rig.processor.raw ("hfsoftclip-model"), start);
    }

    // Every gesture begun in the blocks above was also ended.
    EXPECT_TRUE (rig.host.allClosed());
}

TEST (OmbrixButton, CtrlClickSetsTheDefaultInOneGesture)
{
    ClickAreaRig rig;
    // A left-button press held with ctrl.
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    const struct
    {
        int mode;
        const char* id;
        // away is the value set before the click; def is the value expected after it.
        float away;
        float def;
    } cases[] {
        // clang-format off
        { OmbrixButton::toggle,       "eq-sharp",                1.0f, 0.0f },
        { OmbrixButton::selectChoice, "hfcomp-model",            0.0f, 3.0f },
        { OmbrixButton::stepChoice,   "input-circuit-selector",  2.0f, 0.0f },
        // clang-format on
    };
    for (const auto& c : cases)
    {
        // Each area is given index 1, yet the ctrl-click on the select area yields 3, so a
        // ctrl-click sets the parameter's default rather than the area's index.
        auto area = rig.area (c.mode, c.id, 1);
        rig.processor.set (c.id, c.away);
        // With true the click also releases, so its single gesture should close.
        rig.mouse.click ({ 5, 5 }, true, ctrl);
        EXPECT_EQ (rig.processor.raw (c.id), c.def) << c.id;
        EXPECT_EQ (rig.host.beginsOf (c.id), 1) << c.id;
        EXPECT_EQ (rig.host.endsOf (c.id), 1) << c.id;
    }
}

TEST (OmbrixButton, ChoiceModesIgnoreParametersThatAreNotChoicesOrMissing)
{
    ClickAreaRig rig;
    const auto before = rig.processor.raw ("eq-low-gain");

    for (int mode : { OmbrixButton::selectChoice, OmbrixButton::stepChoice })
    {
        // Neither a parameter that is not a choice nor a missing id may be edited or open a
        // gesture.
        auto notAChoice = rig.area (mode, "eq-low-gain", 1);
        rig.click();
        auto missing = rig.area (mode, "no-such-parameter", 1);
        rig.click();
    }
    auto missingToggle = rig.area (OmbrixButton::toggle, "no-such-parameter");
    rig.click();
    // An empty id is handled like a missing one.
    auto emptyId = rig.area (OmbrixButton::toggle, {});
    rig.click();

    EXPECT_EQ (rig.processor.raw ("eq-low-gain"), before);
    // No edit and no gesture begin were recorded for any of these clicks.
    EXPECT_TRUE (rig.host.edits.empty());
    EXPECT_TRUE (rig.host.begins.empty());
}

TEST (OmbrixButton, AnAreaDestroyedMidPressEndsItsGesture)
{
    ClickAreaRig rig;
    auto toggle = rig.area (OmbrixButton::toggle, "compressor-soft");
    // false leaves the button held, so its gesture stays open.
    rig.mouse.click ({ 5, 5 }, false);
    EXPECT_EQ (rig.host.openOf ("compressor-soft"), 1);

    // Destroying the area while it is held is expected to close the gesture it opened.
    toggle.reset();
    EXPECT_TRUE (rig.host.allClosed());
    EXPECT_EQ (rig.host.endsOf ("compressor-soft"), 1);
}

TEST (OmbrixButton, ACallbackAreaRunsItsActionOnThePressEvenWhenTheActionDeletesIt)
{
    juce::Component root;
    root.setBounds (0, 0, 100, 100);
    MouseDriver mouse (root);

    int runs = 0;
    // This constructor takes an element and an action but no parameter tree, and puts the area in
    // callback mode.
    auto area = std::make_unique<OmbrixButton> (makeElement ("output-guide-click-area", 0, 0, 10, 10), [&] { ++runs; });
    root.addAndMakeVisible (*area);
    area->setBounds (0, 0, 10, 10);
    EXPECT_EQ (area->getMode(), OmbrixButton::callbackMode);

    // The action runs once on the press alone, before any release.
    mouse.click ({ 5, 5 }, false);
    EXPECT_EQ (runs, 1) << "on the press";
    mouse.click ({ 5, 5 });
    EXPECT_EQ (runs, 2);

    // A skin switch rebuilds every control, this area included, from inside its action.
    std::unique_ptr<OmbrixButton> self;
    // The action captures a 200-character string by value. After it resets self, destroying the
    // area that holds it, the action still reads the string's size, and the test expects that size
    // to be 200.
    std::string capturedText (200, 'x');
    self = std::make_unique<OmbrixButton> (makeElement ("output-handle-bonus-skin-click-area", 0, 0, 10, 10),
                                           [&self, &runs, capturedText] { self.reset(); runs += (int) capturedText.size(); });
    root.addAndMakeVisible (*self);
    self->setBounds (20, 0, 10, 10);
    mouse.click ({ 25, 5 });
    EXPECT_EQ (self, nullptr);
    // Two earlier runs plus the 200 added by the self-deleting action.
    EXPECT_EQ (runs, 202);

    // An area whose action is empty.
    auto inert = std::make_unique<OmbrixButton> (makeElement ("x", 0, 0, 10, 10), std::function<void()> {});
    root.addAndMakeVisible (*inert);
    inert->setBounds (40, 0, 10, 10);
    // click returns the component that took the press; an area without an action is still expected
    // to take it.
    EXPECT_EQ (mouse.click ({ 45, 5 }), inert.get());
}
