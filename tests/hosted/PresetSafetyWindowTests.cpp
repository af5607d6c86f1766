// The three ways a user preset used to be lost without a question, tried in the built
// bundle's real window: `ombrix-host editor` opens it on an X server of the test's own,
// xdotool picks, renames and saves as a user would, and the user presets folder tells
// what was written.

#include "hosted/WindowSession.h"

#include <gtest/gtest.h>

namespace
{
const juce::File builtBundle { OMBRIX_VST3_PATH };

using ombrix::testing::EditorRun;
using ombrix::testing::haveWindowTools;
using ombrix::testing::waitFor;
using ombrix::testing::WindowSession;

// At the window's default width the bar is the one of 1372 by 34 at (8, 8): the name
// panel spans x 103..263 with the next-preset arrow at 249..261 at its right end,
// "Save" 269..321 and "Save As" 323..383, all at y 12..38.
const juce::String nameX = "160", nextX = "255", saveX = "295", saveAsX = "353", barY = "25";

// A user preset whose input gain tells it apart; other parameters take their defaults.
juce::File writePreset (const WindowSession& session, const juce::String& fileName, const juce::String& storedName,
                        double inputGain)
{
    const auto file = session.userPresets().getChildFile (fileName + ".omb262preset");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OmbrixPreset version=\"1\" name=\"" + storedName
                          + "\" author=\"\" category=\"\" created=\"2020-01-01T00:00:00.000Z\"><OmbrixState><OMBRIX_STATE>"
                            "<PARAM id=\"input-gain\" value=\""
                          + juce::String (inputGain) + "\"/>"
                                                       "</OMBRIX_STATE></OmbrixState></OmbrixPreset>\n");
    return file;
}

// Opens the editor on the session's display; false unless it opened at the default width
// the positions above are for.
bool openEditor (EditorRun& run)
{
    return run.open (builtBundle, { "--signal", "silence" }) && run.lineStarting ("editor: opened at").endsWith ("1388 x 686");
}

// Steps to the next preset, whose input gain tells it apart; from nothing loaded the
// first step loads the first user preset.
bool stepForwardTo (EditorRun& run, const juce::String& inputGain)
{
    return run.step ("mousemove " + nextX + " " + barY + " click 1", "changed: Input Gain = " + inputGain);
}

// Opens the menu with a click on the name and picks the factory entry `downs` rows down
// (the keyboard passes over the user presets' rows); true once the menu has closed.
bool pickFromMenu (const WindowSession& session, int downs)
{
    session.xdotool ("mousemove " + nameX + " " + barY + " click 1");
    // The menu opens once the double-click time has passed.
    if (! session.tryXdotool ("search --sync --onlyvisible --name ^menu$"))
        return false;
    juce::String keys;
    for (int i = 0; i < downs; ++i)
        keys << "key Down ";
    session.xdotool (keys + "key Return");
    return session.waitForNoWindow ("^menu$");
}

#define SKIP_WITHOUT_X()     \
    if (! haveWindowTools()) \
        GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";
} // namespace

// Load "Alpha", rename it to "Beta" (another user preset) and press Save As: the dialog
// offers "Beta", and OK asks before "Beta" is replaced.
TEST (PresetSafetyWindow, SaveAsAfterARenameAsksBeforeReplacingAnother)
{
    SKIP_WITHOUT_X();
    WindowSession session;
    ASSERT_TRUE (session.display.isNotEmpty()) << "Xvfb did not start";
    writePreset (session, "Alpha", "Alpha", 1.0);
    const auto beta = writePreset (session, "Beta", "Beta", 2.0);
    const auto betaBefore = beta.loadFileAsString();

    EditorRun run (session);
    ASSERT_TRUE (openEditor (run)) << run.output();

    ASSERT_TRUE (stepForwardTo (run, "1.0")) << "\"Alpha\", the first user preset, was not loaded\n"
                                             << run.output();
    // The keys reach the plug-in after the double-click that opens the name for renaming.
    session.xdotool ("mousemove " + nameX + " " + barY + " click --repeat 2 --delay 90 1");
    session.xdotool ("type --delay 40 Beta");
    session.xdotool ("key Return mousemove " + saveAsX + " " + barY + " click 1");
    // The dialog takes the keyboard before Return goes to it.
    ASSERT_TRUE (session.focusWindow ("Save preset as"));
    session.xdotool ("key Return");

    EXPECT_TRUE (session.waitForWindow ("Replace the user preset .Beta.")) << "the question names the preset";
    EXPECT_EQ (beta.loadFileAsString(), betaBefore) << "Beta was replaced without a question";
}

// Load "Gamma", whose stored name is "Delta", and press Save: Gamma is written, the
// preset "Delta" in its own file is left alone.
TEST (PresetSafetyWindow, SaveWritesTheFileThatWasLoaded)
{
    SKIP_WITHOUT_X();
    WindowSession session;
    ASSERT_TRUE (session.display.isNotEmpty()) << "Xvfb did not start";
    const auto delta = writePreset (session, "Delta", "Delta", 1.0);
    const auto gamma = writePreset (session, "Gamma", "Delta", 2.0);
    const auto deltaBefore = delta.loadFileAsString(), gammaBefore = gamma.loadFileAsString();

    EditorRun run (session);
    ASSERT_TRUE (openEditor (run)) << run.output();

    // The second "Delta": the file Gamma.
    ASSERT_TRUE (stepForwardTo (run, "1.0")) << run.output();
    ASSERT_TRUE (stepForwardTo (run, "2.0")) << run.output();
    session.xdotool ("mousemove " + saveX + " " + barY + " click 1");

    EXPECT_TRUE (waitFor ([&] { return gamma.loadFileAsString() != gammaBefore || delta.loadFileAsString() != deltaBefore; }));
    EXPECT_NE (gamma.loadFileAsString(), gammaBefore) << "the loaded file was not written";
    EXPECT_EQ (delta.loadFileAsString(), deltaBefore) << "another preset was written over";
    EXPECT_EQ (session.userPresets().findChildFiles (juce::File::findFiles, true, "*").size(), 2);
}

// With the user's own "Nevy Default", pick the factory "Nevy Default" and press Save:
// the dialog proposes "Nevy Default 2", and the user's file is left alone.
TEST (PresetSafetyWindow, SaveOnAFactoryPresetAsksForAFreeName)
{
    SKIP_WITHOUT_X();
    WindowSession session;
    ASSERT_TRUE (session.display.isNotEmpty()) << "Xvfb did not start";
    const auto own = writePreset (session, "Nevy Default", "Nevy Default", 3.0);
    const auto ownBefore = own.loadFileAsString();

    EditorRun run (session);
    ASSERT_TRUE (openEditor (run)) << run.output();

    // The factory's "Init", "SLL Default", "Nevy Default", which sets the Nevy circuit.
    ASSERT_TRUE (pickFromMenu (session, 3)) << "the menu did not close";
    ASSERT_TRUE (run.await ("changed: Circuit = Nevy").isNotEmpty()) << run.output();
    session.xdotool ("mousemove " + saveX + " " + barY + " click 1");

    // The dialog takes the keyboard before Return goes to it.
    const bool asked = session.focusWindow ("Save preset as");
    EXPECT_TRUE (asked) << "Save on a factory preset asks for a name";
    if (asked)
        session.xdotool ("key Return");

    const auto proposed = session.userPresets().getChildFile ("Nevy Default 2.omb262preset");
    EXPECT_TRUE (waitFor ([&] { return proposed.existsAsFile() || own.loadFileAsString() != ownBefore; }));
    EXPECT_EQ (own.loadFileAsString(), ownBefore) << "the user's preset was written over";
    EXPECT_TRUE (proposed.existsAsFile()) << "the proposed free name was not saved";
}
