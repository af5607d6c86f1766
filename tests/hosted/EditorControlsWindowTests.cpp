// The controls under real pointer and keyboard events: the built bundle's editor opened
// by `ombrix-host editor` on a private X server (Xvfb) and driven with xdotool. The
// bundle carries a small skin of known geometry, so the pointer positions are exact.

#include "hosted/WindowSession.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/EditorTestSupport.h"

namespace
{
using ombrix::testing::EditorRun;
using ombrix::testing::WindowSession;

// The controls' skin: canvas 2776 x 1372, shown at half size, so an element's centre
// at canvas (x, y) is at window pixel (x / 2, y / 2).
std::vector<ombrix::testing::FixtureElement> controlsSkin (juce::Colour faceplate)
{
    const juce::Colour sprite { 0xffd0d0d0 };
    return {
        { "faceplate", 0, 0, 2776, 1372, faceplate },
        { "compressor-attack-knob", 400, 400, 120, 120, sprite }, // centre (230, 230)
        { "eq-low-gain-knob", 800, 400, 120, 120, sprite },       // centre (430, 230)
        { "output-age-3-led", 1200, 400, 60, 60, sprite },        // centre (615, 215)
        { "filter-model-selector", 1600, 400, 120, 120, sprite }, // centre (830, 230)
        // The EQ's frame, veiled while the EQ is off, and its enable lamp under the veil.
        { "eq-section-area", 2000, 700, 700, 600, {}, "section-area" },
        { "eq-enable-led", 2100, 760, 160, 80, sprite }, // centre (1090, 400)
    };
}

// A bundle that shares the built module but carries the controls' skin, on a private X
// server with a home folder of its own.
class ControlsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! ombrix::testing::haveWindowTools())
            GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";

        ASSERT_TRUE (session.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (ombrix::testing::makeBundleCopy (bundle, false));
        const auto skins = bundle.getChildFile ("Contents/Resources/skins");
        skins.createDirectory();
        ombrix::testing::writeFixtureSkin (skins, "nevy", 2776, 1372, controlsSkin (ombrix::testing::fixture::nevyFaceplate));
        ombrix::testing::writeFixtureSkin (skins, "amok", 2776, 1372, controlsSkin (ombrix::testing::fixture::amokFaceplate));
    }

    // Opens the editor, runs each step's script once the line the one before awaits has
    // come, then closes the window and returns everything the host printed.
    juce::String runEditor (const std::vector<EditorRun::Step>& steps, juce::StringArray extra = {})
    {
        EditorRun run (session);
        extra.addArray ({ "--signal", "silence" });
        if (run.open (bundle, extra))
            run.steps (steps);
        return run.finish();
    }

    // The value text of a parameter in the host's table of parameters away from their
    // defaults ("  index | host id | name | default | range | steps | value"); empty
    // when the parameter is at its default.
    static juce::String valueOf (const juce::String& output, const juce::String& name)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            const auto cells = juce::StringArray::fromTokens (line, "|", "\"");
            if (cells.size() == 7 && cells[2].trim() == "\"" + name + "\"")
                return cells[6].trim();
        }
        return {};
    }

    // "gestures: "<name>" begun B, ended E" -> { B, E }, or { 0, 0 } when absent.
    static std::pair<int, int> gesturesOf (const juce::String& output, const juce::String& name)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("gestures: \"" + name + "\""))
                return { line.fromFirstOccurrenceOf ("begun ", false, false).getIntValue(),
                         line.fromFirstOccurrenceOf ("ended ", false, false).getIntValue() };
        return { 0, 0 };
    }

    static void expectEveryGestureEnded (const juce::String& output)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("gestures: "))
            {
                EXPECT_EQ (line.fromFirstOccurrenceOf ("begun ", false, false).getIntValue(),
                           line.fromFirstOccurrenceOf ("ended ", false, false).getIntValue())
                    << line;
            }
    }

    WindowSession session;
    const juce::File bundle { session.folder.getChildFile ("Ombrix 262.vst3") };
};
} // namespace

TEST_F (ControlsWindow, AKnobDragAChoiceClickAndASelectorDragEachMakeOneGesture)
{
    // 100 pixels up on "compressor-attack" from 80 ms: 80 + 0.4 * 499 = 279.6, on the grid 280.
    // The "output-age-3-led" area selects index 2 ("3"). Sixty pixels up on the right half
    // of the filter selector turn it one place anticlockwise: Pultey (-70) to Nevy (-120).
    const auto output = runEditor ({ { "mousemove 230 230 mousedown 1 mousemove 230 205 mousemove 230 180 mousemove 230 155 mousemove 230 130"
                                       " mouseup 1",
                                       "gesture: Comp Attack ended 1" },
                                     { "mousemove 615 215 click 1", "gesture: Device Age ended 1" },
                                     { "mousemove 860 230 mousedown 1 mousemove 860 200 mousemove 860 170 mouseup 1",
                                       "gesture: Filter Model ended 1" } });

    EXPECT_EQ (valueOf (output, "Comp Attack"), "280 ms") << output;
    EXPECT_EQ (valueOf (output, "Device Age"), "3") << output;
    EXPECT_EQ (valueOf (output, "Filter Model"), "Nevy") << output;

    for (auto* name : { "Comp Attack", "Device Age", "Filter Model" })
        EXPECT_EQ (gesturesOf (output, name), std::make_pair (1, 1)) << name << "\n"
                                                                     << output;
    expectEveryGestureEnded (output);
}

TEST_F (ControlsWindow, ADoubleClickOpensTheValueFieldAndReturnCommitsTheTypedValue)
{
    // Typing 2 into the 0.1-step low-band gain sets 2.0 dB. Without a window manager
    // nobody gives the window the keyboard, so the script does.
    // The second press's drag ends just before the double-click opens the field.
    const auto output = runEditor ({ { "search --sync --name Ombrix windowfocus --sync mousemove 430 230 click --repeat 2 --delay 60 1",
                                       "gesture: EQ Low Gain ended 2" },
                                     { "type --delay 80 2", {} },
                                     { "key Return", "changed: EQ Low Gain = " } });

    EXPECT_EQ (valueOf (output, "EQ Low Gain"), "2.0 dB") << output;
    // Each press of the double-click is a (motionless) drag of its own; the commit is one more.
    EXPECT_EQ (gesturesOf (output, "EQ Low Gain").first, 3) << output;
    expectEveryGestureEnded (output);
}

TEST_F (ControlsWindow, CtrlClickResetsAControlAndTabKeepsATypedValue)
{
    // The attack knob dragged up from its default 80 ms and Ctrl-clicked back; the age
    // area clicked to "3" and Ctrl-clicked back to its default "2"; a value typed into the
    // low-band gain's field and left with Tab instead of Return.
    // Modifier keys go through the server (XTest) only when no window is named: a command
    // after "search" in the same call would send them to the window, and the press that
    // follows would not carry them. So the focus is given in a call of its own.
    // A click on the spot of the one before waits out the double-click time, as a user's
    // second click would, so that the two stay single clicks.
    const auto output = runEditor ({ { "search --sync --name Ombrix windowfocus --sync", {} },
                                     { "mousemove 230 230 mousedown 1 mousemove 230 180 mousemove 230 130 mouseup 1",
                                       "gesture: Comp Attack ended 1" },
                                     { "mousemove 230 230 sleep 0.5 keydown ctrl click 1 keyup ctrl", "gesture: Comp Attack ended 2" },
                                     { "mousemove 615 215 click 1", "gesture: Device Age ended 1" },
                                     { "sleep 0.5 keydown ctrl click 1 keyup ctrl", "gesture: Device Age ended 2" },
                                     { "mousemove 430 230 click --repeat 2 --delay 60 1", "gesture: EQ Low Gain ended 2" },
                                     { "type --delay 80 2", {} },
                                     { "key Tab", "changed: EQ Low Gain = " } });

    EXPECT_EQ (valueOf (output, "Comp Attack"), "") << "back at its default\n"
                                                    << output;
    EXPECT_EQ (valueOf (output, "Device Age"), "") << "back at its default\n"
                                                   << output;
    EXPECT_EQ (valueOf (output, "EQ Low Gain"), "2.0 dB") << output;
    EXPECT_EQ (gesturesOf (output, "Comp Attack"), std::make_pair (2, 2)) << output;
    EXPECT_EQ (gesturesOf (output, "Device Age"), std::make_pair (2, 2)) << output;
    expectEveryGestureEnded (output);
}

TEST_F (ControlsWindow, UndoRedoAndTheABButtonsInTheBar)
{
    // The attack knob dragged to 280 ms; Ctrl+Z takes it back to 80, the bar's redo arrow
    // brings 280 again. B (a first switch: equal to A) gets the attack reset to 80 by
    // Ctrl-click, and A brings back 280. The bar: undo and redo at its left end, A and B at
    // its right, as the window shows it at 1388 pixels.
    const auto output = runEditor ({ { "search --sync --name Ombrix windowfocus --sync", {} },
                                     { "mousemove 230 230 mousedown 1 mousemove 230 180 mousemove 230 130 mouseup 1",
                                       "gesture: Comp Attack ended 1" },
                                     { "key ctrl+z", "changed: Comp Attack = 80 ms" },
                                     { "mousemove 70 21 click 1", "changed: Comp Attack = 280 ms" },
                                     { "mousemove 1326 21 click 1 mousemove 230 230 sleep 0.5 keydown ctrl click 1 keyup ctrl",
                                       "changed: Comp Attack = 80 ms" },
                                     { "mousemove 1300 21 click 1", "changed: Comp Attack = 280 ms" } },
                                   { "--watch", "compressor-attack" });

    juce::StringArray watched;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("watch: compressor-attack "))
            if (const auto value = line.fromFirstOccurrenceOf ("compressor-attack ", false, false); watched.isEmpty() || watched[watched.size() - 1] != value)
                watched.add (value);
    // The drag passes through values of its own; what follows it is the point.
    const auto afterDrag = watched.indexOf ("280 ms");
    ASSERT_GE (afterDrag, 0) << output;
    const juce::StringArray expected { "280 ms", "80 ms", "280 ms", "80 ms", "280 ms" };
    juce::StringArray seen;
    for (int i = afterDrag; i < watched.size(); ++i)
        seen.add (watched[i]);
    EXPECT_EQ (seen.joinIntoString (" | "), expected.joinIntoString (" | ")) << output;
    EXPECT_EQ (valueOf (output, "Comp Attack"), "280 ms") << output;
    expectEveryGestureEnded (output);
}

TEST_F (ControlsWindow, ASwitchedOffSectionIsVeiledAndItsEnableUnderTheVeilSwitchesItOn)
{
    // With the EQ off its frame lies under the veil; a click on its enable lamp, under the
    // veil, switches it on again, and the veil goes.
    // The veil over the frame (canvas 2000..2700 x 700..1300, window 1000..1350 x 350..650),
    // away from the enable, and the faceplate beside it: each snapshot is taken once the
    // screen shows what it is for.
    const auto faceplate = ombrix::testing::fixture::nevyFaceplate;
    const auto plain = faceplate.toDisplayString (false).toLowerCase();
    const juce::String beside = "890,540,20,20", underVeil = "1190,540,20,20";
    const auto veiled = session.folder.getChildFile ("veiled.png"), cleared = session.folder.getChildFile ("cleared.png");
    const auto off = runEditor ({ { {}, "area: " + beside + " " + plain } },
                                { "--set", "eq-enable=@0", "--snapshot", veiled.getFullPathName(), "--watch-area", beside });
    ASSERT_TRUE (off.contains ("snapshot: ")) << off;
    EXPECT_EQ (valueOf (off, "EQ On"), "Off") << off;

    const auto output = runEditor ({ { "mousemove 1090 400 click 1", "changed: EQ On = " }, { {}, "area: " + underVeil + " " + plain } },
                                   { "--set", "eq-enable=@0", "--snapshot", cleared.getFullPathName(), "--watch-area", underVeil });
    EXPECT_EQ (valueOf (output, "EQ On"), "") << "back at its default, on\n"
                                              << output;
    EXPECT_EQ (gesturesOf (output, "EQ On"), std::make_pair (1, 1)) << output;
    expectEveryGestureEnded (output);

    // Darker than the faceplate while off, the faceplate once on.
    const auto before = juce::ImageFileFormat::loadFrom (veiled), after = juce::ImageFileFormat::loadFrom (cleared);
    ASSERT_TRUE (before.isValid() && after.isValid());
    const auto inside = before.getPixelAt (1200, 550), outside = before.getPixelAt (900, 550);
    EXPECT_EQ (outside, faceplate);
    EXPECT_LT (inside.getPerceivedBrightness(), 0.7f * faceplate.getPerceivedBrightness()) << inside.toString();
    EXPECT_EQ (after.getPixelAt (1200, 550), faceplate);
}
