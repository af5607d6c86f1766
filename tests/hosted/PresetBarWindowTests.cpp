// The preset bar in the built bundle's real window: `ombrix-host editor` opens it on an
// X server of the test's own (Xvfb), xdotool clicks, double-clicks, types and drags as a
// user would, and the state the plug-in saves afterwards tells what happened.

#include "hosted/WindowSession.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
const juce::File builtBundle { OMBRIX_VST3_PATH };

using ombrix::testing::EditorRun;
using ombrix::testing::haveWindowTools;
using ombrix::testing::ownState;
using ombrix::testing::parameterValue;
using ombrix::testing::WindowSession;

} // namespace

TEST (PresetBarWindow, NameMenuRenameHeartSlotKnobAndRecallThroughTheRealWindow)
{
    if (! haveWindowTools())
        GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";
    WindowSession session;
    ASSERT_TRUE (session.isRunning()) << "Xvfb did not start";

    const auto saved = session.folder.getChildFile ("state.bin");
    EditorRun run (session);
    ASSERT_TRUE (run.open (builtBundle, { "--signal", "silence", "--set", "output-oversampling=8x", "--watch", "input-gain",
                                          "--save", saved.getFullPathName() }))
        << run.output();
    ASSERT_EQ (run.lineStarting ("editor: opened at").fromFirstOccurrenceOf ("editor: opened at ", false, false), "1388 x 686")
        << run.output();

    // At the window's default width the bar is the one of 1372 by 34 at (8, 8): the
    // name panel is at x 103..263, y 12..38; the heart at x 445..471, slot 2 at 501..527.
    const juce::String nameX = "183", barY = "25";

    // A click on the name opens the menu once the double-click time has passed; the
    // second factory preset is picked with the keyboard.
    session.xdotool ("mousemove " + nameX + " " + barY + " click 1");
    ASSERT_TRUE (session.tryXdotool ("search --sync --onlyvisible --name ^menu$")) << "the menu did not open";
    session.xdotool ("key Down key Down key Return");
    ASSERT_TRUE (session.waitForNoWindow ("^menu$")) << "the menu did not close";

    // A real double-click on the name renames in place; the keys reach the plug-in after it.
    session.xdotool ("mousemove " + nameX + " " + barY + " click --repeat 2 --delay 90 1");
    session.xdotool ("type --delay 40 \"Road Test\"");
    session.xdotool ("key Return");

    // Heart, then slot 2: stores the current setting.
    session.xdotool ("mousemove 458 " + barY + " click 1 mousemove 514 " + barY + " click 1");

    // The input gain knob, dragged up.
    ASSERT_TRUE (run.step ("mousemove 47 252 mousedown 1 mousemove 47 240 mousemove 47 225 mousemove 47 205 mouseup 1",
                           "gesture: Input Gain ended 1"))
        << run.output();

    // Slot 2 again: recalls it, and the gain the window opened with comes back.
    juce::String first;
    for (const auto& line : run.lines)
        if (line.startsWith ("watch: input-gain ") && first.isEmpty())
            first = line;
    ASSERT_TRUE (first.isNotEmpty()) << run.output();
    ASSERT_TRUE (run.step ("mousemove 514 " + barY + " click 1", first)) << run.output();

    const auto output = run.finish();

    // The knob moved the gain, the recall brought it back.
    juce::StringArray watched;
    for (const auto& line : run.lines)
        if (line.startsWith ("watch: input-gain "))
            watched.add (line.fromFirstOccurrenceOf ("watch: input-gain ", false, false));
    ASSERT_GE (watched.size(), 3) << output;
    EXPECT_EQ (watched[watched.size() - 1], watched[0]) << output;

    const auto state = ownState (saved);
    ASSERT_NE (state, nullptr) << output;
    EXPECT_EQ (state->getStringAttribute ("lastPresetName"), "Road Test") << output;
    EXPECT_EQ (state->getStringAttribute ("lastPresetSource"), "") << "the recall loads no preset file\n"
                                                                   << output;
    EXPECT_EQ (state->getIntAttribute ("presetModified", -1), 0) << "the recall clears the mark\n"
                                                                 << output;
    EXPECT_EQ (parameterValue (*state, "output-oversampling").getDoubleValue(), 2.0) << "8x kept through the recall";

    const auto* favourites = state->getChildByName ("Favourites");
    ASSERT_NE (favourites, nullptr) << output;
    const juce::XmlElement* slotTwo = nullptr;
    for (const auto* slot : favourites->getChildIterator())
        if (slot->getIntAttribute ("index") == 2)
            slotTwo = slot;
    ASSERT_NE (slotTwo, nullptr);
    EXPECT_EQ (slotTwo->getIntAttribute ("occupied"), 1);
    EXPECT_EQ (slotTwo->getStringAttribute ("name"), "Road Test");
    ASSERT_NE (slotTwo->getFirstChildElement(), nullptr);
    EXPECT_EQ (parameterValue (*slotTwo->getFirstChildElement(), "output-oversampling"), "") << "a slot holds no oversampling";
    EXPECT_FALSE (parameterValue (*slotTwo->getFirstChildElement(), "input-gain").isEmpty());
    EXPECT_EQ (parameterValue (*slotTwo->getFirstChildElement(), "input-gain"), parameterValue (*state, "input-gain"));
    for (const auto* child : slotTwo->getFirstChildElement()->getChildIterator())
        EXPECT_TRUE (child->hasTagName ("PARAM")) << child->getTagName();

    if (::testing::Test::HasFailure() || std::getenv ("OMBRIX_VERBOSE") != nullptr)
        std::cout << output << std::endl;
}

// At the smallest window the whole row is on screen and answers: the favourites in the
// middle and the last two pills at the right end.
TEST (PresetBarWindow, TheSmallestWindowReachesTheWholeRow)
{
    if (! haveWindowTools())
        GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";
    WindowSession session;
    ASSERT_TRUE (session.isRunning()) << "Xvfb did not start";

    const auto saved = session.folder.getChildFile ("state.bin");
    EditorRun run (session);
    ASSERT_TRUE (run.open (builtBundle, { "--width", "694", "--signal", "silence", "--save", saved.getFullPathName() }))
        << run.output();
    ASSERT_EQ (run.await ("editor: resized to"), "editor: resized to 694 x 343") << run.output();

    // The bar is 686 by 28 at (4, 4), its row at y 8..28: heart x 221..241, slot 5
    // x 311..326, the mains pill x 578..607 and the termination pill x 609..639. The
    // favourite leaves no line of its own; the pills after it show it was handled.
    const bool done = run.steps ({ { "mousemove 231 18 click 1 mousemove 318 18 click 1" },
                                   { "mousemove 592 18 click 1", "changed: Mains 60Hz = " },
                                   { "mousemove 624 18 click 1", "changed: Output Termination = " } });
    const auto output = run.finish();
    ASSERT_TRUE (done) << output;

    const auto state = ownState (saved);
    ASSERT_NE (state, nullptr) << output;
    EXPECT_EQ (parameterValue (*state, "output-mains-60hz").getDoubleValue(), 1.0) << output;
    EXPECT_EQ (parameterValue (*state, "output-termination").getDoubleValue(), 1.0) << "600 steps to 150\n"
                                                                                    << output;

    const auto* favourites = state->getChildByName ("Favourites");
    ASSERT_NE (favourites, nullptr) << output;
    bool slotFiveStored = false;
    for (const auto* slot : favourites->getChildIterator())
        slotFiveStored = slotFiveStored || (slot->getIntAttribute ("index") == 5 && slot->getIntAttribute ("occupied") == 1);
    EXPECT_TRUE (slotFiveStored) << output;
}

// Undo, redo, A, B and A>B at the smallest window, by real clicks: each one's effect
// shows in the value of the SUB COMP link, which a click on its pill toggles.
TEST (PresetBarWindow, TheSmallestWindowUndoesAndComparesFromTheBar)
{
    if (! haveWindowTools())
        GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";
    WindowSession session;
    ASSERT_TRUE (session.isRunning()) << "Xvfb did not start";

    EditorRun run (session);
    ASSERT_TRUE (run.open (builtBundle, { "--width", "694", "--signal", "silence" })) << run.output();
    ASSERT_EQ (run.await ("editor: resized to"), "editor: resized to 694 x 343") << run.output();

    // The row at y 8..28: undo x 8..22, redo x 24..38, the SUB COMP link pill x 361..409,
    // A x 641..653, B x 655..667, A>B x 669..686.
    const juce::String pill = "mousemove 385 18 click 1", undo = "mousemove 15 18 click 1",
                       redo = "mousemove 31 18 click 1", a = "mousemove 647 18 click 1", b = "mousemove 661 18 click 1",
                       copy = "mousemove 677 18 click 1";
    const juce::String off = "changed: Sub Link = Off", on = "changed: Sub Link = On";

    // A click on A while A is in use changes nothing, so each awaited value also shows
    // that the click before it reached its button.
    const bool done = run.steps ({
        { pill, off }, // the link goes off
        { undo, on },  // and comes back
        { redo, off }, // and goes again
        { b },         // B starts as a copy of A
        { pill, on },  // B: on
        { a, off },    // A still has it off
        { b, on },     // B kept it on
        { a, off },    //
        { copy },      // A>B: B is off too
        { pill, on },  // A: on
        { b, off },    // B holds the copy
    });
    const auto output = run.finish();
    EXPECT_TRUE (done) << output;
}
