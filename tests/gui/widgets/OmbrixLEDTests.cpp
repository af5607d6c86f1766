/*
 * Tests the lamp widget built from a skin element, a parameter tree and a LedConfig. setLevel
 * feeds the meter modes and the tree feeds the switch and choice modes, and either way a target
 * brightness is set. timerCallback, or ownerTick when setTickedByOwner was called, eases the shown
 * brightness toward that target and asks for repaints. The cases pin down the per-mode brightness
 * laws, the easing rates, how parameter changes cross threads, the click gestures sent to the
 * host, and when the lamp sleeps. Some tests call timerCallback directly, stopping the timer first
 * where the exact step count matters.
 */
#include "gui/widgets/OmbrixLED.h"

#include "gui/IndicatorTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using ombrix::gui::LedConfig;
using ombrix::gui::OmbrixLED;

namespace
{
// Builds a meter-mode config; ladderStep is read by the reduction mode and segment by the
// correlation mode, and both stay 0 when not given.
LedConfig meterConfig (int mode, int step = 0, int segment = 0)
{
    LedConfig config;
    config.mode = mode;
    config.ladderStep = step;
    config.segment = segment;
    return config;
}

// Builds a switch config bound to one parameter ID; fastResponse is 1, so these lamps ease at the
// fast rate (0.55 of the gap on the first rising tick).
LedConfig switchConfig (const juce::String& id, bool clickable = true)
{
    LedConfig config;
    config.mode = OmbrixLED::switchMode;
    config.parameterID = id;
    config.clickable = clickable;
    config.fastResponse = 1;
    return config;
}

// Sets a level and returns only the target it produces, so the result does not depend on any
// easing tick.
float targetAt (OmbrixLED& led, float level)
{
    led.setLevel (level);
    return led.getTargetBrightness();
}

// Lets posted calls run.
void settleMessages()
{
    // Spins the message loop for 30 ms so that updates the lamp queued from the message thread get
    // delivered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}
} // namespace

// The number comes from the first dash-separated piece made only of digits, negated. Later numeric
// pieces are ignored, and a name with no such piece gives NaN.
TEST (OmbrixLED, ThresholdIsMinusTheFirstAllDigitPieceOfTheName)
{
    EXPECT_FLOAT_EQ (OmbrixLED::thresholdFromName ("input-L-3-led"), -3.0f);
    EXPECT_FLOAT_EQ (OmbrixLED::thresholdFromName ("output-R-18-led"), -18.0f);
    EXPECT_FLOAT_EQ (OmbrixLED::thresholdFromName ("width-22-5-led"), -22.0f);
    // The empty piece between the two dashes does not count, so the following "0" gives the
    // threshold 0.
    EXPECT_FLOAT_EQ (OmbrixLED::thresholdFromName ("x--0-led"), 0.0f);
    EXPECT_TRUE (std::isnan (OmbrixLED::thresholdFromName ("input-L-led")));
    EXPECT_TRUE (std::isnan (OmbrixLED::thresholdFromName ("width-67half-led")));
}

TEST (OmbrixLED, MeterModesFollowTheirBrightnessLaws)
{
    TreeOnlyProcessor processor;

    struct Case
    {
        const char* name;
        LedConfig config;
        float level, expected;
    };
    // Worked values: a ladder lamp with threshold -3 goes from 0 at -6 dB to 1 at -3 dB, so -4.5
    // gives 0.5. A clip lamp gives 0.5 at -4, 0 at -5.5 and 1 from -3. Reduction step 3 goes from
    // 0 at 2 dB to 1 at 3 dB, so 2.4 gives 0.4. A ladder lamp whose name has no number never
    // lights.
    const Case cases[] {
        // A ladder lamp fades in over the 3 dB below its threshold.
        // clang-format off
        { "input-L-3-led",  meterConfig (OmbrixLED::levelLadderMode), -6.0f,  0.0f },
        { "input-L-3-led",  meterConfig (OmbrixLED::levelLadderMode), -4.5f,  0.5f },
        { "input-L-3-led",  meterConfig (OmbrixLED::levelLadderMode), -3.0f,  1.0f },
        { "input-L-3-led",  meterConfig (OmbrixLED::levelLadderMode),  2.0f,  1.0f },
        { "input-L-led",    meterConfig (OmbrixLED::levelLadderMode),  0.0f,  0.0f },
        // clang-format on
        // Clip: half lit at -4 dB, fully from -3 dB; silence and level 0 differ.
        // clang-format off
        { "input-clip-led", meterConfig (OmbrixLED::clipMode), -4.0f,   0.5f },
        { "input-clip-led", meterConfig (OmbrixLED::clipMode), -3.0f,   1.0f },
        { "input-clip-led", meterConfig (OmbrixLED::clipMode), -5.5f,   0.0f },
        // clang-format on
        { "input-clip-led", meterConfig (OmbrixLED::clipMode), -120.0f, 0.0f },
        { "input-clip-led", meterConfig (OmbrixLED::clipMode), 0.0f, 1.0f },
        // Gain-reduction step 3 shows 0.4 at 2.4 dB of reduction.
        { "subcomp-3-led-L", meterConfig (OmbrixLED::reductionMode, 3), 2.4f, 0.4f },
        { "subcomp-3-led-L", meterConfig (OmbrixLED::reductionMode, 3), 2.0f, 0.0f },
        { "subcomp-3-led-L", meterConfig (OmbrixLED::reductionMode, 3), 3.0f, 1.0f },
        { "subcomp-3-led-L", meterConfig (OmbrixLED::reductionMode, 3), 0.0f, 0.0f },
    };

    // Each case gets a new lamp, so no target or brightness carries over from the previous case.
    for (const auto& c : cases)
    {
        OmbrixLED led (processor.tree, makeElement (c.name, 0, 0, 10, 10), c.config);
        EXPECT_NEAR (targetAt (led, c.level), c.expected, 1.0e-6f) << c.name << " at " << c.level;
    }
}

// Nine lamps share one name and differ only in their segment index. Each one works out its own
// share of the correlation value passed to setLevel.
TEST (OmbrixLED, CorrelationLightsTheSegmentUnderTheValueAndItsNeighboursByHalf)
{
    TreeOnlyProcessor processor;
    std::vector<std::unique_ptr<OmbrixLED>> segments;
    for (int s = 0; s < 9; ++s)
        segments.push_back (std::make_unique<OmbrixLED> (processor.tree, makeElement ("width-x-led", 0, 0, 4, 4),
                                                         meterConfig (OmbrixLED::correlationMode, 0, s)));

    // At correlation 0 the middle segment, index 4, is fully lit and its neighbours 3 and 5 are
    // half lit.
    const float atZero[] { 0, 0, 0, 0.5f, 1, 0.5f, 0, 0, 0 };
    for (int s = 0; s < 9; ++s)
        EXPECT_NEAR (targetAt (*segments[(size_t) s], 0.0f), atZero[s], 1.0e-6f) << "segment " << s;

    // Full correlation lights the last segment alone; no stereo signal darkens all nine.
    EXPECT_FLOAT_EQ (targetAt (*segments[8], 1.0f), 1.0f);
    // At full correlation the lit segment is the last one, so only segment 7 gets the half share.
    // A value of -2 lies outside the meter and lights no segment.
    EXPECT_FLOAT_EQ (targetAt (*segments[7], 1.0f), 0.5f);
    for (auto& led : segments)
        EXPECT_FLOAT_EQ (targetAt (*led, -2.0f), 0.0f);
}

// Each tick moves the brightness a fixed fraction of the remaining gap. For a fast lamp that is
// 0.55 when rising, so the second tick reaches 0.55 + 0.45 × 0.55 = 0.7975, and 0.45 when falling.
// For a slow lamp it is 0.22 rising (0.22 + 0.78 × 0.22 = 0.3916) and 0.08 falling.
TEST (OmbrixLED, EasesFastOrSlowTowardItsTargetAndSnapsWhenClose)
{
    TreeOnlyProcessor processor;

    struct Case
    {
        int fast;
        float rise1, rise2, fall1;
    };
    // Each case gives the response flag, the expected brightness after one and after two rising
    // ticks, and the drop after one falling tick from 1.
    for (const auto& c : { Case { 1, 0.55f, 0.7975f, 0.45f }, Case { 0, 0.22f, 0.3916f, 0.08f } })
    {
        auto config = meterConfig (OmbrixLED::reductionMode, 3);
        config.fastResponse = c.fast;
        OmbrixLED led (processor.tree, makeElement ("subcomp-3-led-L", 0, 0, 4, 4), config);
        // The timer is stopped so that only the ticks called here move the brightness and the
        // expected values match exactly.
        led.stopTimer();
        ASSERT_EQ (led.getBrightness(), 0.0f);

        led.setLevel (10.0f);
        led.timerCallback();
        EXPECT_NEAR (led.getBrightness(), c.rise1, 1.0e-6f);
        led.timerCallback();
        EXPECT_NEAR (led.getBrightness(), c.rise2, 1.0e-6f);

        // A geometric approach never quite reaches 1. The exact equality below therefore shows
        // that the lamp snaps onto its target once the gap is small.
        for (int i = 0; i < 200; ++i)
            led.timerCallback();
        EXPECT_EQ (led.getBrightness(), 1.0f) << "snapped exactly onto the target";

        led.setLevel (0.0f);
        led.timerCallback();
        // A level of 0 gives a reduction target of 0, so the first falling tick from 1 removes
        // exactly the fall fraction.
        EXPECT_NEAR (led.getBrightness(), 1.0f - c.fall1, 1.0e-6f);
    }
}

// A switch lamp is lit when its parameter is 1, or when it is 0 if the config is inverted. A
// choice lamp is lit only while its parameter sits at choiceIndex 2, which the raw value 2
// reaches. Changes reach the lamp by one of two routes, depending on the thread that made them.
TEST (OmbrixLED, SwitchAndChoiceLampsFollowTheirParameterFromAnyThread)
{
    TreeOnlyProcessor processor;
    processor.set ("eq-enable", 0.0f);
    processor.set ("output-age", 1.0f);

    OmbrixLED enable (processor.tree, makeElement ("eq-enable-led", 0, 0, 4, 4), switchConfig ("eq-enable"));
    LedConfig ageConfig;
    ageConfig.mode = OmbrixLED::choiceMode;
    ageConfig.parameterID = "output-age";
    ageConfig.choiceIndex = 2;
    OmbrixLED age (processor.tree, makeElement ("output-age-3-led", 0, 0, 4, 4), ageConfig);
    auto inverted = switchConfig ("eq-enable");
    inverted.inverted = true;
    OmbrixLED invertedLamp (processor.tree, makeElement ("eq-off-led", 0, 0, 4, 4), inverted);

    // The lamp's starting brightness equals its target, so a lamp shown for the first time does
    // not fade in.
    EXPECT_EQ (enable.getBrightness(), 0.0f) << "starts at its target";
    EXPECT_EQ (age.getTargetBrightness(), 0.0f);
    EXPECT_EQ (invertedLamp.getTargetBrightness(), 1.0f);

    // On the message thread the change is posted.
    processor.set ("eq-enable", 1.0f);
    processor.set ("output-age", 2.0f);
    // On the message thread the change is queued rather than applied, so the targets are only
    // checked after the loop has run.
    settleMessages();
    EXPECT_EQ (enable.getTargetBrightness(), 1.0f);
    EXPECT_EQ (age.getTargetBrightness(), 1.0f);
    EXPECT_EQ (invertedLamp.getTargetBrightness(), 0.0f);

    // From an automation thread only a flag is raised; the easing tick picks it up.
    std::thread ([&] { processor.set ("eq-enable", 0.0f); processor.set ("output-age", 3.0f); }).join();
    // The change made on the other thread only raised a flag, so each lamp needs one tick before
    // its target follows the parameter.
    enable.timerCallback();
    age.timerCallback();
    EXPECT_EQ (enable.getTargetBrightness(), 0.0f);
    EXPECT_EQ (age.getTargetBrightness(), 0.0f);
}

// Dimming affects only switch lamps: an enabled switch drops to a target of 0.2. A clip lamp lit
// by level -3 keeps its full target of 1.
TEST (OmbrixLED, DimmingHoldsOnlySwitchLampsAtOneFifth)
{
    TreeOnlyProcessor processor;
    processor.set ("input-enable", 1.0f);
    OmbrixLED enable (processor.tree, makeElement ("input-enable-led", 0, 0, 4, 4), switchConfig ("input-enable"));
    OmbrixLED clip (processor.tree, makeElement ("input-clip-led", 0, 0, 4, 4), meterConfig (OmbrixLED::clipMode));
    clip.setLevel (-3.0f);

    enable.setDimmed (true);
    clip.setDimmed (true);
    EXPECT_FLOAT_EQ (enable.getTargetBrightness(), 0.2f);
    EXPECT_FLOAT_EQ (clip.getTargetBrightness(), 1.0f);

    enable.setDimmed (false);
    EXPECT_FLOAT_EQ (enable.getTargetBrightness(), 1.0f);
}

// The lamp is destroyed while its update is still queued. The test passes if delivering that
// update does not touch the deleted lamp.
TEST (OmbrixLED, APostedUpdateForADeletedLampIsSkipped)
{
    TreeOnlyProcessor processor;
    auto led = std::make_unique<OmbrixLED> (processor.tree, makeElement ("eq-enable-led", 0, 0, 4, 4),
                                            switchConfig ("eq-enable"));
    processor.set ("eq-enable", 1.0f); // posts
    led.reset();
    settleMessages(); // the post finds no lamp
    SUCCEED();
}

// A click inverts the switch inside one begin/end pair. The new value is sent to the host on the
// press and sent again on the release. Clicking a second time brings it back to 1.
TEST (OmbrixLED, AClickTogglesItsSwitchInsideOneHostGesture)
{
    TreeOnlyProcessor processor;
    HostGestureRecorder host (processor);
    processor.set ("filter-enable", 1.0f);
    host.edits.clear();

    juce::Component root;
    root.setBounds (0, 0, 100, 100);
    OmbrixLED led (processor.tree, makeElement ("filter-enable-led", 0, 0, 20, 20), switchConfig ("filter-enable"));
    root.addAndMakeVisible (led);
    led.setBounds (10, 10, 20, 20);
    MouseDriver mouse (root);

    // The mouse driver returns the component that received the click, which shows that the lamp
    // itself took the hit at (15, 15).
    EXPECT_EQ (mouse.click ({ 15, 15 }), &led);
    EXPECT_EQ (processor.raw ("filter-enable"), 0.0f);
    EXPECT_EQ (host.beginsOf ("filter-enable"), 1);
    EXPECT_EQ (host.endsOf ("filter-enable"), 1);
    ASSERT_EQ (host.edits.size(), 2u) << "the value is sent on the press and once more on the release";
    EXPECT_EQ (host.edits[0].value, 0.0f);
    EXPECT_EQ (host.edits[1].value, 0.0f);

    mouse.click ({ 15, 15 });
    EXPECT_EQ (processor.raw ("filter-enable"), 1.0f);
    EXPECT_TRUE (host.allClosed());
}

// A ctrl-click sets the switch to its default of 1 and does not toggle it, so a second ctrl-click
// leaves it at 1. Each click still opens and closes its own gesture.
TEST (OmbrixLED, CtrlClickPutsItsSwitchBackToItsDefault)
{
    TreeOnlyProcessor processor;
    HostGestureRecorder host (processor);
    processor.set ("filter-enable", 0.0f);

    juce::Component root;
    root.setBounds (0, 0, 100, 100);
    OmbrixLED led (processor.tree, makeElement ("filter-enable-led", 0, 0, 20, 20), switchConfig ("filter-enable"));
    root.addAndMakeVisible (led);
    led.setBounds (10, 10, 20, 20);
    MouseDriver mouse (root);
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

    for (int i = 0; i < 2; ++i)
    {
        mouse.click ({ 15, 15 }, true, ctrl);
        EXPECT_EQ (processor.raw ("filter-enable"), 1.0f) << "on, its default, and it stays there";
    }
    EXPECT_EQ (host.beginsOf ("filter-enable"), 2);
    EXPECT_TRUE (host.allClosed());
}

// Only a press is sent, so the gesture stays open; the lamp's destruction must send the matching
// end.
TEST (OmbrixLED, ALampDestroyedMidPressEndsItsGesture)
{
    TreeOnlyProcessor processor;
    HostGestureRecorder host (processor);

    juce::Component root;
    root.setBounds (0, 0, 100, 100);
    auto led = std::make_unique<OmbrixLED> (processor.tree, makeElement ("eq-enable-led", 0, 0, 20, 20),
                                            switchConfig ("eq-enable"));
    root.addAndMakeVisible (*led);
    led->setBounds (0, 0, 20, 20);
    MouseDriver mouse (root);

    // Passing false leaves out the release, so the press is never followed by a mouse-up.
    mouse.click ({ 5, 5 }, false);
    EXPECT_EQ (host.openOf ("eq-enable"), 1);
    led.reset();
    EXPECT_TRUE (host.allClosed());
    EXPECT_EQ (host.endsOf ("eq-enable"), 1);
}

// Two separate trees are used: one that lacks the lamp's parameter, and a full one that holds a
// choice lamp left not clickable.
TEST (OmbrixLED, LampsWithoutTheirParameterOrNotClickableIgnoreClicks)
{
    // A tree without any of the plug-in's switches.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "Other", 0.0f, 1.0f, 0.0f));
    TreeOnlyProcessor processor (std::move (layout));
    HostGestureRecorder host (processor);

    juce::Component root;
    root.setBounds (0, 0, 100, 100);
    OmbrixLED missing (processor.tree, makeElement ("eq-enable-led", 0, 0, 20, 20), switchConfig ("eq-enable"));
    root.addAndMakeVisible (missing);
    missing.setBounds (0, 0, 20, 20);

    TreeOnlyProcessor full;
    HostGestureRecorder fullHost (full);
    // This choice lamp keeps clickable at its default; only switchConfig ever sets it to true.
    OmbrixLED age (full.tree, makeElement ("output-age-3-led", 0, 0, 20, 20), [] {
        LedConfig c; c.mode = OmbrixLED::choiceMode; c.parameterID = "output-age"; c.choiceIndex = 2; return c; }());
    root.addAndMakeVisible (age);
    age.setBounds (50, 0, 20, 20);

    MouseDriver mouse (root);
    EXPECT_EQ (mouse.click ({ 5, 5 }), &missing);
    EXPECT_EQ (missing.getTargetBrightness(), 0.0f);
    missing.setDimmed (true);
    // Even without its parameter the lamp dims to 0.2, but its clicks send no edit and no gesture
    // to the host.
    EXPECT_FLOAT_EQ (missing.getTargetBrightness(), 0.2f);
    EXPECT_TRUE (host.edits.empty());
    EXPECT_TRUE (host.begins.empty());

    // The click at (55, 5) falls inside the choice lamp's bounds but reaches the root component,
    // so the lamp does not claim the hit.
    EXPECT_EQ (mouse.click ({ 55, 5 }), &root) << "a lamp that is not clickable lets the click through";
    EXPECT_TRUE (fullHost.edits.empty());
}

TEST (OmbrixLED, PaintsItsSpriteAtItsBrightness)
{
    TreeOnlyProcessor processor;
    auto config = meterConfig (OmbrixLED::clipMode);
    // The 8×8 sprite is drawn into 16×16 bounds, so the middle pixel (8, 8) lies inside the
    // stretched image.
    OmbrixLED led (processor.tree, makeElement ("input-clip-led", 0, 0, 8, 8, solidImage (8, 8, juce::Colours::red)), config);
    led.setBounds (0, 0, 16, 16);
    led.stopTimer();

    led.setLevel (-120.0f);
    // Three hundred ticks are far more than the easing needs to snap, so the snapshot shows the
    // settled brightness.
    for (int i = 0; i < 300; ++i)
        led.timerCallback();
    EXPECT_EQ (led.createComponentSnapshot (led.getLocalBounds()).getPixelAt (8, 8).getAlpha(), 0);

    led.setLevel (-4.0f);
    for (int i = 0; i < 300; ++i)
        led.timerCallback();
    const auto half = led.createComponentSnapshot (led.getLocalBounds()).getPixelAt (8, 8);
    // A clip level of -4 gives brightness 0.5, and the solid red sprite drawn at that opacity
    // gives an alpha near 128 while the red channel stays high.
    EXPECT_NEAR (half.getAlpha(), 128, 2) << "stretched over the whole lamp at opacity 0.5";
    EXPECT_GT (half.getRed(), 200);
}

// A meter lamp runs its timer only while its brightness differs from its target. Passing the level
// it already has changes nothing, so the lamp neither wakes nor repaints.
TEST (OmbrixLED, AMeterLampAtRestSleepsAndWakesAtSixtyHertzForANewLevel)
{
    TreeOnlyProcessor processor;
    OmbrixLED led (processor.tree, makeElement ("subcomp-3-led-L", 0, 0, 4, 4), meterConfig (OmbrixLED::reductionMode, 3));
    led.setBounds (0, 0, 8, 8);
    auto& repaints = RepaintRecorder::installOn (led);
    repaints.areas.clear();
    EXPECT_FALSE (led.isTimerRunning()) << "born on its target";

    // The editor hands the same level every tick: nothing wakes, nothing paints.
    for (int i = 0; i < 30; ++i)
        led.setLevel (0.0f);
    EXPECT_FALSE (led.isTimerRunning());
    EXPECT_TRUE (repaints.areas.empty());

    led.setLevel (10.0f);
    ASSERT_TRUE (led.isTimerRunning());
    // Waking sets an interval of 1000 / 60 ms, which integer division makes 16 ms.
    EXPECT_EQ (led.getTimerInterval(), 1000 / 60);

    int ticks = 0;
    // The loop ends when the lamp stops its own timer; the cap of 1000 keeps a lamp that never
    // settles from hanging the test.
    while (led.isTimerRunning() && ticks < 1000)
    {
        led.timerCallback();
        ++ticks;
    }
    EXPECT_FALSE (led.isTimerRunning()) << "asleep again once on its target";
    EXPECT_EQ (led.getBrightness(), 1.0f);

    // The easing creeps the last stretch in steps far below one step of 8-bit opacity:
    // those ticks do not paint, but the arrival does, and every repaint is the lamp's own bounds.
    EXPECT_LT ((int) repaints.areas.size(), ticks - 5);
    EXPECT_GT (repaints.areas.size(), 3u);
    for (const auto& area : repaints.areas)
        EXPECT_TRUE (area.isEmpty() || area == led.getLocalBounds()) << area.toString();

    repaints.areas.clear();
    // An extra tick at rest finds the brightness already on its target and asks for no repaint.
    led.timerCallback();
    EXPECT_TRUE (repaints.areas.empty());
}

// At rest a switch lamp still polls every 50 ms, because a change made on another thread only
// raises a flag and nothing else would notice it. Finding the flag switches the lamp to 60 Hz
// easing, and the first step is taken in that same tick.
TEST (OmbrixLED, ASwitchLampAtRestOnlyLooksForChangesFromOtherThreads)
{
    TreeOnlyProcessor processor;
    processor.set ("eq-enable", 0.0f);
    OmbrixLED led (processor.tree, makeElement ("eq-enable-led", 0, 0, 4, 4), switchConfig ("eq-enable"));
    EXPECT_EQ (led.getTimerInterval(), 50) << "a slow look for flags raised on other threads";

    // Automation on another thread: the slow look finds the flag and the lamp eases at 60 Hz.
    std::thread ([&] { processor.set ("eq-enable", 1.0f); }).join();
    led.timerCallback();
    EXPECT_EQ (led.getTimerInterval(), 1000 / 60);
    EXPECT_NEAR (led.getBrightness(), 0.55f, 1.0e-6f) << "the first step eases at once";

    for (int i = 0; i < 200; ++i)
        led.timerCallback();
    EXPECT_EQ (led.getBrightness(), 1.0f);
    // Once settled the lamp goes back to the 50 ms poll and does not stop the timer.
    EXPECT_EQ (led.getTimerInterval(), 50);

    // A change made on the message thread wakes it too.
    processor.set ("eq-enable", 0.0f);
    // The queued update arrives within the 5 ms of message handling and sets both the new target
    // and the 60 Hz interval.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (led.getTargetBrightness(), 0.0f);
    EXPECT_EQ (led.getTimerInterval(), 1000 / 60);
}

// With setTickedByOwner the lamp never starts a timer. Each ownerTick performs two 60 Hz easing
// steps so that an owner ticking at 30 Hz keeps the same pace.
TEST (OmbrixLED, TickedByItsOwnerItTakesTwoEasingStepsPerTickAndNeverStartsItsTimer)
{
    TreeOnlyProcessor processor;
    processor.set ("eq-enable", 0.0f);

    // A meter lamp and a switch lamp: the owner's 30 Hz tick runs the 60 Hz course.
    auto config = meterConfig (OmbrixLED::reductionMode, 3);
    config.fastResponse = 1;
    OmbrixLED meter (processor.tree, makeElement ("subcomp-3-led-L", 0, 0, 4, 4), config);
    OmbrixLED lamp (processor.tree, makeElement ("eq-enable-led", 0, 0, 4, 4), switchConfig ("eq-enable"));
    meter.setTickedByOwner();
    lamp.setTickedByOwner();
    EXPECT_FALSE (lamp.isTimerRunning()) << "the slow look for flags is the owner's tick now";

    meter.setLevel (10.0f);
    EXPECT_FALSE (meter.isTimerRunning());
    meter.ownerTick();
    // Two fast steps from 0 give 0.55 + 0.45 × 0.55 = 0.7975; the second tick leaves 0.45 to the
    // fourth power of the gap.
    EXPECT_NEAR (meter.getBrightness(), 0.7975f, 1.0e-6f) << "where two 60 Hz steps land";
    meter.ownerTick();
    EXPECT_NEAR (meter.getBrightness(), 1.0f - 0.45f * 0.45f * 0.45f * 0.45f, 1.0e-6f);

    // A change heard on another thread only raises a flag; the next tick takes it.
    std::thread ([&] { processor.set ("eq-enable", 1.0f); }).join();
    EXPECT_EQ (lamp.getTargetBrightness(), 0.0f);
    // The flag raised on the other thread is taken at the start of this tick, so the target
    // changes and two easing steps follow at once.
    lamp.ownerTick();
    EXPECT_EQ (lamp.getTargetBrightness(), 1.0f);
    EXPECT_NEAR (lamp.getBrightness(), 0.7975f, 1.0e-6f);

    // One made on the message thread arrives through the queue, and still no timer runs.
    processor.set ("eq-enable", 0.0f);
    // A message-thread change still comes through the queue, but the lamp no longer switches its
    // own timer on.
    settleMessages();
    EXPECT_EQ (lamp.getTargetBrightness(), 0.0f);
    EXPECT_FALSE (lamp.isTimerRunning());

    // One hundred paired ticks let both lamps snap onto their targets.
    for (int i = 0; i < 100; ++i)
    {
        meter.ownerTick();
        lamp.ownerTick();
    }
    EXPECT_EQ (meter.getBrightness(), 1.0f);
    EXPECT_EQ (lamp.getBrightness(), 0.0f);
    EXPECT_FALSE (meter.isTimerRunning() || lamp.isTimerRunning());
}

// A lamp ticked by its owner does not call repaint itself. It records a request, and
// takeRepaintRequest returns that request once and clears it.
TEST (OmbrixLED, TickedByItsOwnerItLeavesItsRepaintToTheOwner)
{
    TreeOnlyProcessor processor;
    OmbrixLED led (processor.tree, makeElement ("subcomp-3-led-L", 0, 0, 4, 4), meterConfig (OmbrixLED::reductionMode, 3));
    led.setBounds (0, 0, 8, 8);
    led.setTickedByOwner();
    auto& repaints = RepaintRecorder::installOn (led);
    repaints.areas.clear();

    EXPECT_FALSE (led.takeRepaintRequest()) << "nothing changed yet";
    led.setLevel (10.0f);
    led.ownerTick();
    EXPECT_TRUE (repaints.areas.empty());
    EXPECT_TRUE (led.takeRepaintRequest());
    EXPECT_FALSE (led.takeRepaintRequest()) << "asked once per change";

    // At rest a tick asks for nothing.
    for (int i = 0; i < 100; ++i)
        led.ownerTick();
    (void) led.takeRepaintRequest();
    // The earlier ticks settled the lamp and their request was drained, so a tick at rest records
    // nothing new.
    led.ownerTick();
    EXPECT_FALSE (led.takeRepaintRequest());
}
