// The controls the editor builds from a skin's element names: which widgets exist, in
// which stacking order, and what the window's tick feeds them.

#include "gui/window/ControlBindings.h"
#include "gui/widgets/OmbrixButton.h"
#include "gui/window/OmbrixEditor.h"
#include "gui/widgets/OmbrixKnob.h"
#include "gui/widgets/OmbrixLED.h"
#include "gui/widgets/OmbrixSelector.h"
#include "gui/widgets/OmbrixTransformerVisual.h"
#include "gui/widgets/OmbrixVUNeedle.h"
#include "gui/window/VuNeedleCoverLayer.h"
#include "support/ResourceFolders.h"

#include "gui/IndicatorTestRig.h"
#include "gui/EditorTestSupport.h"
#include "gui/MessageLoopWaits.h"
#include "processor/session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <thread>

using namespace ombrix;
using namespace ombrix::gui;
using ombrix::testing::FixtureElement;
using ombrix::testing::TempFolder;

namespace
{
// Runs this thread's message loop for the given milliseconds, so that posted and asynchronous
// callbacks are delivered before the test goes on.
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Every element except the faceplate and the click areas is drawn in this colour. The snapshot
// test compares lamp pixels against its red channel.
const juce::Colour lamp { 0xffff4040 };

// One element of every kind the builders know, a few they must ignore, in skin order.
std::vector<FixtureElement> controlElements (juce::Colour faceplate)
{
    // The canvas is 2776 by 1372, the faceplate's size. "foo-knob", "foo-led", the "zz" glow and
    // the faceplate itself yield no widget, so 23 controls are built from these elements.
    return {
        { "faceplate", 0, 0, 2776, 1372, faceplate },
        { "eq-midhigh-gain-knob", 100, 600, 100, 100, lamp },
        { "foo-knob", 300, 600, 100, 100, lamp },
        { "input-gain-knob", 500, 600, 100, 100, lamp },
        { "filter-model-selector", 1800, 600, 100, 100, lamp },
        { "input-L-3-led", 100, 100, 20, 20, lamp },
        { "input-R-3-led", 130, 100, 20, 20, lamp },
        { "hfsoftclip-clip-led", 160, 100, 20, 20, lamp },
        { "input-enable-led", 190, 100, 20, 20, lamp },
        { "output-autogain-led", 220, 100, 20, 20, lamp },
        { "output-age-3-led", 250, 100, 20, 20, lamp },
        { "subcomp-3-led-R", 280, 100, 20, 20, lamp },
        { "width-90-led", 310, 100, 20, 20, lamp },
        { "width-67half-led", 340, 100, 20, 20, lamp },
        { "input-clip-led", 370, 100, 20, 20, lamp },
        { "foo-led", 400, 100, 20, 20, lamp },
        { "input-vuneedle-meter", 600, 300, 40, 200, lamp },
        { "output-vuneedle-meter", 900, 300, 40, 200, lamp },
        { "vuneedlecover-visualfix", 600, 450, 340, 60, lamp },
        { "outputtransformer-a2503-hot-visual", 1200, 300, 80, 80, lamp },
        { "inputtransformer-k1166-warm-visual", 1300, 300, 80, 80, lamp },
        { "inputtransformer-zz-cold-visual", 1400, 300, 80, 80, lamp },
        { "filter-sharp-button", 1500, 300, 60, 40, lamp },
        { "hfsoftclip-model-switch", 1600, 300, 60, 40, lamp },
        { "output-handle-bonus-skin-click-area", 2600, 1250, 120, 80, {} },
        { "output-guide-click-area", 2400, 1250, 120, 80, {} },
    };
}

// Each control child of the editor as kind:name, bottom to top.
juce::StringArray controlStack (const juce::Component& editor)
{
    // getChildren lists children from bottom to top of the z-order. Children of any other kind are
    // left out, so the list holds only skin-built controls.
    juce::StringArray stack;
    for (auto* child : editor.getChildren())
    {
        // clang-format off
        if (auto* knob = dynamic_cast<OmbrixKnob*> (child))                    stack.add ("knob:" + knob->getElement().name);
        else if (auto* selector = dynamic_cast<OmbrixSelector*> (child))      stack.add ("selector:" + selector->getElement().name);
        else if (auto* led = dynamic_cast<OmbrixLED*> (child))                stack.add ("led:" + led->getElement().name);
        else if (auto* needle = dynamic_cast<OmbrixVUNeedle*> (child))        stack.add ("needle:" + needle->getElement().name);
        else if (auto* cover = dynamic_cast<VuNeedleCoverLayer*> (child))     stack.add ("cover:" + cover->getElement().name);
        // clang-format on
        else if (auto* glow = dynamic_cast<OmbrixTransformerVisual*> (child)) stack.add ("visual:" + glow->getElement().name);
        else if (auto* area = dynamic_cast<OmbrixButton*> (child)) stack.add ("area:" + area->getElement().name);
    }
    return stack;
}

// Returns the first child of the requested type whose element has that name, or nullptr. The type
// matters because one name, such as "output-age-3-led", can belong to both a lamp and a click
// area.
template <typename Widget>
Widget* findWidget (const juce::Component& editor, const juce::String& name)
{
    for (auto* child : editor.getChildren())
        if (auto* widget = dynamic_cast<Widget*> (child); widget != nullptr && widget->getElement().name == name)
            return widget;
    return nullptr;
}

class EditorControls : public ::testing::Test
{
protected:
    EditorControls()
        : roots (folder.write ("T.vst3/Contents/x86_64-linux/T.so", "x"), folder / "user")
    {
        processor.set ("input-enable", 1.0f);
        processor.set ("hfsoftclip-enable", 1.0f);
        processor.set ("subcomp-enable", 1.0f);
    }

    ~EditorControls() override
    {
        // The editor is destroyed explicitly and the loop pumped afterwards, so anything it posted
        // is drained while the processor and temporary folder still exist.
        editor.reset();
        pump (5);
    }

    juce::File skinsFolder() const { return folder / "T.vst3/Contents/Resources/skins"; }

    // Both skins get identical elements and differ only in faceplate colour, so a switch between
    // them rebuilds the same 23 controls.
    void writeSkins()
    {
        ombrix::testing::writeFixtureSkin (skinsFolder(), "nevy", 2776, 1372, controlElements (ombrix::testing::fixture::nevyFaceplate));
        ombrix::testing::writeFixtureSkin (skinsFolder(), "amok", 2776, 1372, controlElements (ombrix::testing::fixture::amokFaceplate));
    }

    // The lambdas that capture this read fixture fields on every call, so a test can change
    // stagePeak, correlation, power or stereo between ticks. The output VU hook is left unset on
    // purpose.
    MeteringTaps taps()
    {
        MeteringTaps t;
        t.getInputPeakDb = [] (int c) { return c == 0 ? -4.5f : -6.0f; };
        t.getOutputPeakDb = [] (int c) { return c == 0 ? -1.0f : -2.0f; };
        t.getHfSoftClipPeakDb = [this] { return stagePeak; };
        t.getSubCompGainReductionRightDb = [] { return 2.4f; };
        t.getCorrelation = [this] { return correlation; };
        t.isPowered = [this] { return powered; };
        t.isStereoInput = [this] { return stereo; };
        t.getInputVuDb = [] { return 0.0f; };
        return t;
    }

    void open (MeteringTaps meteringTaps)
    {
        PreviousValueHooks values;
        // An id that was never stored reads as 0. The settled map lets a test check what a knob
        // drag stored through the editor's hooks.
        values.getPreviousValue = [this] (const juce::String& id) { return previous.count (id) ? previous[id] : 0.0f; };
        values.setPreviousValue = [this] (const juce::String& id, float v) { previous[id] = v; };
        values.getSettledValue = [this] (const juce::String& id) { return settled.count (id) ? settled[id] : 0.0f; };
        values.setSettledValue = [this] (const juce::String& id, float v) { settled[id] = v; };
        editor = std::make_unique<OmbrixEditor> (processor, processor.tree, std::move (meteringTaps), SkinHooks {},
                                                 std::move (values), PresetBarHooks {}, nullptr);
        // The editor's own timer is stopped, so ticks happen only when a test calls timerCallback
        // and every value stays deterministic.
        editor->stopTimer();
    }

    // The lamp of that name; a missing one fails the test.
    OmbrixLED& led (const juce::String& name)
    {
        if (auto* found = findWidget<OmbrixLED> (*editor, name))
            return *found;
        // gtest reports an exception that escapes a test body as a failure of that test.
        throw std::runtime_error (("no lamp " + name).toStdString());
    }

    TempFolder folder;
    ScopedResourceRootsOverride roots;
    TreeOnlyProcessor processor;
    std::unique_ptr<OmbrixEditor> editor;
    std::map<juce::String, float> previous, settled;
    // Defaults: the soft-clip stage peaks at -4 dB, correlation is 0, and the unit is powered with
    // a stereo input.
    float stagePeak = -4.0f, correlation = 0.0f;
    bool powered = true, stereo = true;
};
} // namespace

TEST_F (EditorControls, EveryKnownElementBecomesItsWidgetInStackingOrder)
{
    // The skins must be on disk before open, because the editor loads its skin while it is being
    // built.
    writeSkins();
    open (taps());

    const juce::StringArray expected {
        // Knobs at the bottom; "eq-midhigh-" stands for "eq-mid-", "foo-knob" is no knob.
        "knob:eq-midhigh-gain-knob",
        "knob:input-gain-knob",
        // Lamps in skin order, then the clip lamps raised above them.
        "led:input-L-3-led",
        "led:input-R-3-led",
        "led:input-enable-led",
        "led:output-autogain-led",
        "led:output-age-3-led",
        "led:subcomp-3-led-R",
        "led:width-90-led",
        "led:width-67half-led",
        "led:hfsoftclip-clip-led",
        "led:input-clip-led",
        "needle:input-vuneedle-meter",
        "needle:output-vuneedle-meter",
        "cover:vuneedlecover-visualfix",
        // Glows in table order (input transformer first), not skin order.
        "visual:inputtransformer-k1166-warm-visual",
        "visual:outputtransformer-a2503-hot-visual",
        "selector:filter-model-selector",
        // Click areas above everything, later ones above earlier ones.
        "area:output-age-3-led",
        "area:filter-sharp-button",
        "area:hfsoftclip-model-switch",
        "area:output-handle-bonus-skin-click-area",
        "area:output-guide-click-area",
    };

    EXPECT_EQ (controlStack (*editor).joinIntoString (" "), expected.joinIntoString (" "));

    // Every lamp and click area must be visible right after the build.
    for (auto* child : editor->getChildren())
        if (dynamic_cast<OmbrixLED*> (child) != nullptr || dynamic_cast<OmbrixButton*> (child) != nullptr)
        {
            EXPECT_TRUE (child->isVisible());
        }

    // What each one was given.
    EXPECT_EQ (findWidget<OmbrixKnob> (*editor, "eq-midhigh-gain-knob")->getSpec().parameterId, "eq-mid-gain");
    EXPECT_EQ (findWidget<OmbrixSelector> (*editor, "filter-model-selector")->getSpec().parameterId, "filter-model");
    EXPECT_TRUE (led ("input-enable-led").getConfig().clickable);
    // The "3" in the name selects choice index 2, counting from zero. The lamp itself stays
    // unclickable because a click area of the same name sits above it.
    EXPECT_EQ (led ("output-age-3-led").getConfig().choiceIndex, 2);
    EXPECT_FALSE (led ("output-age-3-led").getConfig().clickable);
    EXPECT_EQ (led ("subcomp-3-led-R").getConfig().ladderStep, 3);
    EXPECT_EQ (led ("width-67half-led").getConfig().segment, 5);
    EXPECT_EQ (findWidget<OmbrixButton> (*editor, "output-age-3-led")->getMode(), OmbrixButton::selectChoice);
    EXPECT_EQ (findWidget<OmbrixButton> (*editor, "hfsoftclip-model-switch")->getMode(), OmbrixButton::stepChoice);
    EXPECT_EQ (findWidget<OmbrixButton> (*editor, "output-handle-bonus-skin-click-area")->getMode(), OmbrixButton::callbackMode);
    auto* glow = findWidget<OmbrixTransformerVisual> (*editor, "inputtransformer-k1166-warm-visual");
    ASSERT_NE (glow, nullptr);
    EXPECT_EQ (glow->getModelParameterId(), "inputtransformer-model");
    EXPECT_EQ (glow->getDriveParameterId(), "inputtransformer-drive");
    EXPECT_EQ (glow->getModelIndex(), 2);
    EXPECT_EQ (glow->getHeat(), OmbrixTransformerVisual::warm);
    EXPECT_TRUE (findWidget<OmbrixVUNeedle> (*editor, "input-vuneedle-meter")->hasLevelTap());
    // taps sets getInputVuDb but no output VU hook, so only the input needle gets a level tap.
    EXPECT_FALSE (findWidget<OmbrixVUNeedle> (*editor, "output-vuneedle-meter")->hasLevelTap()) << "no output VU hook";
}

TEST_F (EditorControls, EachControlCoversItsElementWithTheRoomItsSpriteNeeds)
{
    writeSkins();
    open (taps());

    // Knobs and needles turn sprites larger than their element, a selector's turned
    // sprite reaches half its width beside it and 0.3 of its height above and below;
    // the rest sit exactly on their element. At scale 1 the rectangles are the
    // canvas's, at scale 0.5 each number is halved.
    struct Case
    {
        const char* what;
        juce::Component* widget;
        juce::Rectangle<int> atScaleOne, atHalfScale;
    };
    // Worked cases. The knob at 500,600,100,100 grows 30 each side and 8 above and below, giving
    // 470,592,160,116. The selector at 1800,600 grows by half its width, 50, each side and by 0.3
    // of 100, so 30, vertically. The needle grows 80 on every side.
    const Case cases[] = {
        { "knob", findWidget<OmbrixKnob> (*editor, "input-gain-knob"), { 470, 592, 160, 116 }, { 235, 296, 80, 58 } },
        { "selector", findWidget<OmbrixSelector> (*editor, "filter-model-selector"), { 1750, 570, 200, 160 }, { 875, 285, 100, 80 } },
        { "needle", findWidget<OmbrixVUNeedle> (*editor, "input-vuneedle-meter"), { 520, 220, 200, 360 }, { 260, 110, 100, 180 } },
        { "lamp", &led ("input-L-3-led"), { 100, 100, 20, 20 }, { 50, 50, 10, 10 } },
        { "cover", findWidget<VuNeedleCoverLayer> (*editor, "vuneedlecover-visualfix"), { 600, 450, 340, 60 }, { 300, 225, 170, 30 } },
        { "glow", findWidget<OmbrixTransformerVisual> (*editor, "inputtransformer-k1166-warm-visual"), { 1300, 300, 80, 80 }, { 650, 150, 40, 40 } },
        { "click area", findWidget<OmbrixButton> (*editor, "filter-sharp-button"), { 1500, 300, 60, 40 }, { 750, 150, 30, 20 } },
    };

    // A width of 2776 equals the canvas width, giving scale 1. The width 1388 below gives scale
    // 0.5.
    editor->setEditorWidth (2776);
    for (const auto& c : cases)
    {
        ASSERT_NE (c.widget, nullptr) << c.what;
        EXPECT_EQ (c.widget->getBounds(), c.atScaleOne) << c.what << " at scale 1";
    }
    editor->setEditorWidth (1388);
    for (const auto& c : cases)
        EXPECT_EQ (c.widget->getBounds(), c.atHalfScale) << c.what << " at scale 0.5";
}

TEST_F (EditorControls, TheTickFeedsEveryBoundLampAndPowerOnlyDarkensClipsAndDimsEnables)
{
    writeSkins();
    open (taps());

    editor->timerCallback();
    EXPECT_EQ (led ("input-L-3-led").getLevel(), -4.5f);
    // A -4.5 dB level on the -3 dB ladder lamp sets a target of 0.5, between lit and dark.
    EXPECT_FLOAT_EQ (led ("input-L-3-led").getTargetBrightness(), 0.5f);
    EXPECT_EQ (led ("input-R-3-led").getLevel(), -6.0f);
    EXPECT_EQ (led ("hfsoftclip-clip-led").getLevel(), -4.0f);
    EXPECT_FLOAT_EQ (led ("hfsoftclip-clip-led").getTargetBrightness(), 0.5f);
    // The input clip lamp takes the left input peak, -4.5 dB, the same value as the left ladder
    // lamp.
    EXPECT_EQ (led ("input-clip-led").getLevel(), -4.5f);
    EXPECT_FLOAT_EQ (led ("subcomp-3-led-R").getTargetBrightness(), 0.4f);
    EXPECT_FLOAT_EQ (led ("width-90-led").getTargetBrightness(), 1.0f);
    EXPECT_FLOAT_EQ (led ("width-67half-led").getTargetBrightness(), 0.5f);
    EXPECT_FALSE (led ("input-enable-led").isDimmed());

    // The section switched off: its clip lamp reads silence, its reduction lamp nothing.
    processor.set ("hfsoftclip-enable", 0.0f);
    processor.set ("subcomp-enable", 0.0f);
    editor->timerCallback();
    EXPECT_EQ (led ("hfsoftclip-clip-led").getTargetBrightness(), 0.0f);
    EXPECT_EQ (led ("subcomp-3-led-R").getTargetBrightness(), 0.0f);
    processor.set ("hfsoftclip-enable", 1.0f);
    processor.set ("subcomp-enable", 1.0f);

    // A mono input silences the right channels.
    stereo = false;
    // With a mono input the right input lamp reads -120 dB and the sub compressor's right
    // reduction lamp reads 0.
    editor->timerCallback();
    EXPECT_EQ (led ("input-R-3-led").getLevel(), -120.0f);
    EXPECT_EQ (led ("subcomp-3-led-R").getLevel(), 0.0f);
    stereo = true;

    // Unpowered: clip lamps go dark (not fully lit, as a level of 0 dB would make them)
    // and the enable lamps dim; the rest keeps moving.
    powered = false;
    stagePeak = -1.0f;
    correlation = 1.0f;
    // Raising the correlation from 0 to 1 turns the width-90 lamp off while unpowered. This shows
    // that lamps fed by taps other than clip and enable keep following them.
    editor->timerCallback();
    EXPECT_EQ (led ("hfsoftclip-clip-led").getTargetBrightness(), 0.0f);
    EXPECT_EQ (led ("input-clip-led").getTargetBrightness(), 0.0f);
    EXPECT_TRUE (led ("input-enable-led").isDimmed());
    EXPECT_FALSE (led ("output-autogain-led").isDimmed()) << "the auto-gain lamp is never dimmed";
    EXPECT_EQ (led ("input-L-3-led").getLevel(), -4.5f);
    EXPECT_FLOAT_EQ (led ("width-90-led").getTargetBrightness(), 0.0f);

    powered = true;
    editor->timerCallback();
    // With power back, the stage peak of -1 dB lights the soft-clip clip lamp fully.
    EXPECT_EQ (led ("hfsoftclip-clip-led").getTargetBrightness(), 1.0f);
    EXPECT_FALSE (led ("input-enable-led").isDimmed());
}

// A host's automation: the audio thread sets the values, and the parameters' listeners
// are told later, on the message thread. Every kind of control shows the new values
// then (the lamps once the message loop runs).
TEST_F (EditorControls, AutomationToldOnTheMessageThreadReachesEveryKindOfControl)
{
    writeSkins();
    open (taps());
    auto* knob = findWidget<OmbrixKnob> (*editor, "input-gain-knob");
    auto* selector = findWidget<OmbrixSelector> (*editor, "filter-model-selector");
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (selector, nullptr);
    // Before the change, the third-age lamp and the auto-gain lamp are both dark.
    ASSERT_EQ (led ("output-age-3-led").getTargetBrightness(), 0.0f);
    ASSERT_EQ (led ("output-autogain-led").getTargetBrightness(), 0.0f);

    struct Change
    {
        const char* id;
        float real;
    };
    // clang-format off
    const std::array<Change, 4> changes { {
        { "input-gain",      3.0f },
        { "filter-model",    2.0f },
        { "output-age",      2.0f }, // the lamp for the third age
        { "output-autogain", 1.0f },
    } };
    // clang-format on
    std::thread audio ([&] {
        for (const auto& c : changes)
            if (auto* parameter = processor.tree.getParameter (c.id))
                parameter->setValue (parameter->convertTo0to1 (c.real));
    });
    // Joined before any notification, so all four values are in place before the listeners hear of
    // them.
    audio.join();
    for (const auto& c : changes)
    {
        auto* parameter = processor.tree.getParameter (c.id);
        // Sends each parameter's current normalised value to its listeners on the test thread,
        // which acts as the message thread.
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }

    // The knob and selector update during the notification itself. The lamps only update once the
    // message loop runs, hence waitUntil below.
    EXPECT_NEAR (knob->getValue(), 3.0, 1.0e-4);
    EXPECT_EQ (selector->getCurrentIndex(), 2);
    // The lamps take their targets from the message loop.
    EXPECT_TRUE (ombrix::testing::waitUntil ([&] {
        return led ("output-age-3-led").getTargetBrightness() == 1.0f && led ("output-autogain-led").getTargetBrightness() == 1.0f;
    }));
}

TEST_F (EditorControls, EmptyHooksAndAMissingTreeLeaveInertWidgets)
{
    writeSkins();

    // A tree without any of the plug-in's parameters, and no hooks at all.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The tree holds only one unrelated parameter, so no control finds its parameter id.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "Other", 0.0f, 1.0f, 0.0f));
    TreeOnlyProcessor bare (std::move (layout));
    HostGestureRecorder host (bare);
    OmbrixEditor inert (bare, bare.tree, MeteringTaps {}, SkinHooks {}, PreviousValueHooks {}, PresetBarHooks {}, nullptr);
    inert.stopTimer();

    // All 23 controls are still built, because building depends only on the skin's element names.
    EXPECT_EQ (controlStack (inert).size(), 23);
    // A tick with empty MeteringTaps must run without calling any unset function. Every lamp keeps
    // level 0.
    inert.timerCallback();

    for (auto* child : inert.getChildren())
    {
        if (auto* lamp = dynamic_cast<OmbrixLED*> (child))
        {
            EXPECT_EQ (lamp->getLevel(), 0.0f) << lamp->getElement().name;
            lamp->mouseDown (MouseDriver (inert).eventFor (*lamp, {}));
            lamp->mouseUp (MouseDriver (inert).eventFor (*lamp, {}));
        }
        // Callback areas are skipped; only controls bound to parameters are pressed here.
        if (auto* area = dynamic_cast<OmbrixButton*> (child); area != nullptr && area->getMode() != OmbrixButton::callbackMode)
        {
            area->mouseDown (MouseDriver (inert).eventFor (*area, {}));
            area->mouseUp (MouseDriver (inert).eventFor (*area, {}));
        }
    }

    // Neither an edit nor a gesture begin reached the host from any press.
    EXPECT_TRUE (host.edits.empty());
    EXPECT_TRUE (host.begins.empty());
}

TEST_F (EditorControls, ASkinSwitchReplacesEveryWidgetAndTheBindingsFollow)
{
    writeSkins();
    open (taps());

    // A SafePointer turns null when its component is deleted, so these show afterwards which old
    // widgets were destroyed.
    std::vector<juce::Component::SafePointer<juce::Component>> old;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<OmbrixLED*> (child) != nullptr || dynamic_cast<OmbrixButton*> (child) != nullptr
            || dynamic_cast<OmbrixVUNeedle*> (child) != nullptr || dynamic_cast<VuNeedleCoverLayer*> (child) != nullptr
            || dynamic_cast<OmbrixTransformerVisual*> (child) != nullptr || dynamic_cast<OmbrixKnob*> (child) != nullptr
            || dynamic_cast<OmbrixSelector*> (child) != nullptr)
            old.emplace_back (child);
    ASSERT_EQ (old.size(), 23u);

    // The skin click area asks for the switch from inside its own press.
    MouseDriver mouse (*editor);
    auto* toggle = findWidget<OmbrixButton> (*editor, "output-handle-bonus-skin-click-area");
    ASSERT_NE (toggle, nullptr);
    // Only the press is sent, with no release, so the switch is requested from inside mouseDown.
    toggle->mouseDown (mouse.eventFor (*toggle, {}));
    // The message loop is pumped so that a switch carried out asynchronously is finished before
    // the checks.
    pump (20);

    EXPECT_EQ (editor->getSkinName(), "amok");
    for (auto& widget : old)
        EXPECT_EQ (widget.getComponent(), nullptr);
    EXPECT_EQ (controlStack (*editor).size(), 23);

    editor->timerCallback();
    // A tick that reaches the new lamp with -4.5 dB shows the bindings were rebuilt for the new
    // widgets.
    EXPECT_EQ (led ("input-L-3-led").getLevel(), -4.5f) << "the bindings point at the new lamps";
}

TEST_F (EditorControls, WithoutASkinNothingIsBuilt)
{
    // No skins were written, so the editor opens with none. The tick that follows must run with no
    // widgets bound.
    open (taps());
    EXPECT_FALSE (editor->getSkin().loaded);
    EXPECT_TRUE (controlStack (*editor).isEmpty());
    editor->timerCallback();
}

TEST_F (EditorControls, AClickReachesTheTopmostControlAtItsPlace)
{
    writeSkins();
    open (taps());
    HostGestureRecorder host (processor);
    MouseDriver mouse (*editor);

    // Converts a canvas point to window pixels with the editor's current scale, rounding to whole
    // pixels.
    const auto at = [this] (int canvasX, int canvasY) {
        return juce::Point<int> (juce::roundToInt ((float) canvasX * editor->getScale()),
                                 juce::roundToInt ((float) canvasY * editor->getScale()));
    };

    // "output-age-3-led" is both a lamp and, above it, a choice click area.
    processor.set ("output-age", 0.0f);
    // The point 260,110 is the centre of output-age-3-led at 250,100. The click area above the
    // lamp takes the click and selects choice index 2.
    EXPECT_EQ (mouse.click (at (260, 110)), findWidget<OmbrixButton> (*editor, "output-age-3-led"));
    EXPECT_EQ (processor.raw ("output-age"), 2.0f);

    // An enable lamp without a click area takes the click itself.
    EXPECT_EQ (mouse.click (at (200, 110)), &led ("input-enable-led"));
    EXPECT_EQ (processor.raw ("input-enable"), 0.0f);

    // The cycling switch alternates the soft-clip model.
    const auto model = processor.raw ("hfsoftclip-model");
    // The point 1630,320 is the centre of the model switch at 1600,300,60,40. The expected value 1
    // - model holds for a model of 0 or 1.
    mouse.click (at (1630, 320));
    EXPECT_EQ (processor.raw ("hfsoftclip-model"), 1.0f - model);

    // A knob drag edits the knob's parameter and stores the settled value through the
    // editor's value hooks; a selector drag of 50 pixels up on its right half steps once
    // anticlockwise (Pultey at -70 degrees to Nevy at -120).
    const auto gainBefore = processor.raw ("eq-mid-gain");
    // The drag starts inside the eq-midhigh knob at 100,600,100,100 and moves 100 canvas pixels up
    // in four steps. Moving up raises the value.
    EXPECT_EQ (mouse.drag (at (150, 650), at (150, 550), 4), findWidget<OmbrixKnob> (*editor, "eq-midhigh-gain-knob"));
    EXPECT_GT (processor.raw ("eq-mid-gain"), gainBefore);
    ASSERT_EQ (settled.count ("eq-mid-gain"), 1u);
    EXPECT_FLOAT_EQ (settled["eq-mid-gain"], processor.raw ("eq-mid-gain"));

    processor.set ("filter-model", 0.0f);
    // The point x 1880 lies right of the selector's centre at 1850. From index 0, the step is
    // expected to land on index 3.
    EXPECT_EQ (mouse.drag (at (1880, 650), at (1880, 540)), findWidget<OmbrixSelector> (*editor, "filter-model-selector"));
    EXPECT_EQ (processor.raw ("filter-model"), 3.0f);

    // Needles, their cover and the glows let clicks through to the window.
    EXPECT_EQ (mouse.click (at (620, 470)), editor.get());
    EXPECT_EQ (mouse.click (at (1310, 310)), editor.get());

    // Every gesture that was begun was ended, and each edited parameter saw exactly one begin.
    EXPECT_TRUE (host.allClosed());
    EXPECT_EQ (host.beginsOf ("output-age"), 1);
    EXPECT_EQ (host.beginsOf ("input-enable"), 1);
    EXPECT_EQ (host.beginsOf ("eq-mid-gain"), 1);
    EXPECT_EQ (host.beginsOf ("filter-model"), 1);
}

TEST_F (EditorControls, TheWindowsTickMovesEveryIndicatorAndNoneRunsATimerOfItsOwn)
{
    writeSkins();
    open (taps());

    const auto expectNoOwnTimers = [this] (const char* when) {
        int indicators = 0;
        for (auto* child : editor->getChildren())
        {
            const juce::Timer* timer = dynamic_cast<OmbrixLED*> (child);
            if (timer == nullptr) timer = dynamic_cast<OmbrixVUNeedle*> (child);
            if (timer == nullptr) timer = dynamic_cast<OmbrixTransformerVisual*> (child);
            if (timer != nullptr)
            {
                ++indicators;
                EXPECT_FALSE (timer->isTimerRunning()) << when << ": " << child->getName();
            }
        }
        // The fixture has ten lamps, two needles and two glows, so more than 10 rules out an empty
        // scan.
        EXPECT_GT (indicators, 10) << when;
    };
    expectNoOwnTimers ("opened");

    // Born at level 0, the -3 dB lamp is lit; at -4.5 dB it falls toward 0.5 with the
    // slow easing, two 60 Hz steps per tick. The input needle rises from -20 dB toward 0.
    auto& ladder = led ("input-L-3-led");
    // Born at level 0, above its -3 dB threshold, the lamp starts fully lit.
    ASSERT_EQ (ladder.getBrightness(), 1.0f);
    editor->timerCallback();
    // Two easing steps toward 0.5 give 0.5 + 0.5 × 0.8464, about 0.9232.
    EXPECT_NEAR (ladder.getBrightness(), 0.5f + 0.5f * 0.92f * 0.92f, 1.0e-6f);
    EXPECT_NEAR (findWidget<OmbrixVUNeedle> (*editor, "input-vuneedle-meter")->getDisplayedDb(), -13.0f, 1.0e-5f);

    for (int i = 0; i < 200; ++i)
        editor->timerCallback();
    // After 200 more ticks the easing lands exactly on the target.
    EXPECT_EQ (ladder.getBrightness(), 0.5f);
    expectNoOwnTimers ("after the lamps moved");

    editor->rebuildAll();
    // A full rebuild creates new indicators, and they must not start timers either.
    expectNoOwnTimers ("after a rebuild");
}

TEST_F (EditorControls, NeighbouringLampsChangingTogetherShareOneRepaintOfTheWindow)
{
    // The fixture's lamps stand in a row, 10 canvas pixels apart; on the first tick most
    // of them leave the brightness they were born with.
    writeSkins();
    open (taps());
    auto& windowRepaints = RepaintRecorder::installOn (*editor);
    auto& lampRepaints = RepaintRecorder::installOn (led ("input-L-3-led"));
    // The recorded areas are cleared, so only repaints caused by the next tick are counted.
    windowRepaints.areas.clear();
    lampRepaints.areas.clear();

    std::vector<OmbrixLED*> rowLamps;
    for (auto* lamp : editor->getLedWidgets())
        rowLamps.push_back (lamp);
    std::vector<float> before;
    for (auto* lamp : rowLamps)
        before.push_back (lamp->getBrightness());

    editor->timerCallback();

    juce::RectangleList<int> changed;
    for (size_t i = 0; i < rowLamps.size(); ++i)
        if (rowLamps[i]->getBrightness() != before[i])
            changed.add (rowLamps[i]->getBoundsInParent());
    // More than three changed lamps are needed for the merge check below to mean anything.
    ASSERT_GT (changed.getNumRectangles(), 3);

    EXPECT_TRUE (lampRepaints.areas.empty()) << "a lamp ticked by the window does not repaint itself";

    std::vector<juce::Rectangle<int>> overRow;
    for (const auto& area : windowRepaints.areas)
        if (area.intersects (changed.getBounds()))
            overRow.push_back (area);
    // Neighbours that change together share an area; lamps resting between them keep
    // the row's changed stretches apart.
    EXPECT_LT (overRow.size(), (size_t) changed.getNumRectangles()) << "fewer areas than changed lamps";
    for (const auto& lamp : changed)
        EXPECT_TRUE (std::any_of (overRow.begin(), overRow.end(), [&] (auto area) { return area.contains (lamp); }))
            << lamp.toString() << " lies whole in one area";
    for (const auto& area : overRow)
        EXPECT_TRUE (changed.getBounds().contains (area)) << area.toString() << " reaches no farther than the changed lamps";

    // Steady levels: once the lamps rest, the ticks repaint none of them.
    for (int i = 0; i < 200; ++i)
        editor->timerCallback();
    // After 200 ticks every lamp has reached its target, so only the next five ticks are recorded.
    windowRepaints.areas.clear();
    for (int i = 0; i < 5; ++i)
        editor->timerCallback();
    for (const auto& area : windowRepaints.areas)
        EXPECT_FALSE (area.intersects (changed.getBounds())) << area.toString();
}

TEST_F (EditorControls, LitLampsShowOverTheFaceplateWhereTheirElementsAre)
{
    writeSkins();
    open (taps());
    editor->timerCallback();
    // Each lamp's own timerCallback is driven directly until it reaches its target, since the
    // editor's timer is stopped.
    for (auto* lamp : editor->getLedWidgets())
        for (int i = 0; i < 200; ++i)
            lamp->timerCallback();

    // The snapshot is taken at scale 1.0 with the children included, so lamp sprites and faceplate
    // are in one image.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    writeSnapshot (image, "editor-controls-lamps");

    const auto pixel = [&] (int canvasX, int canvasY) {
        return image.getPixelAt (juce::roundToInt ((float) canvasX * editor->getScale()),
                                 juce::roundToInt ((float) canvasY * editor->getScale()));
    };

    const auto faceplate = ombrix::testing::fixture::nevyFaceplate;
    // Adding 10 to a lamp's x gives the centre of its 20-pixel element. The y of 110 is the row's
    // centre.
    const auto full = pixel (310 + 10, 110); // width-90-led at correlation 0
    const auto half = pixel (100 + 10, 110); // input-L-3-led at -4.5 dB
    const auto dark = pixel (130 + 10, 110); // input-R-3-led at -6 dB
    EXPECT_GT (full.getRed(), 200);
    // A half-bright lamp blends the lamp's red and the faceplate's red about evenly, within 16.
    EXPECT_NEAR (half.getRed(), (lamp.getRed() + faceplate.getRed()) / 2, 16);
    EXPECT_NEAR (dark.getRed(), faceplate.getRed(), 8) << "a dark lamp leaves the faceplate, the window does not draw its sprite";
}

TEST_F (EditorControls, TheGuideAreaTogglesTheGuide)
{
    writeSkins();
    open (taps());
    auto* guide = editor->getGuidePopup();
    ASSERT_NE (guide, nullptr);
    // The popup exists from the moment the editor opens, but starts hidden.
    ASSERT_FALSE (guide->isVisible());

    MouseDriver mouse (*editor);
    auto* area = findWidget<OmbrixButton> (*editor, "output-guide-click-area");
    ASSERT_NE (area, nullptr);
    area->mouseDown (mouse.eventFor (*area, {}));
    area->mouseUp (mouse.eventFor (*area, {}));
    EXPECT_TRUE (guide->isVisible());

    area->mouseDown (mouse.eventFor (*area, {}));
    // A press alone hides it again, so the area toggles the guide on the press and not on the
    // release.
    EXPECT_FALSE (guide->isVisible());
}
