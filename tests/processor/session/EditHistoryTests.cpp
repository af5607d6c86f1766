/*
 * Checks undo, redo and A/B comparison, first on a bare SettingsHistory and then on the
 * EditHistory that follows a live processor. The Rig owns a processor and reaches its parameter
 * tree and edit history through it; its gesture helper opens every gesture before moving any value
 * and closes them all afterwards, so several moves land as one step, while automate moves a value
 * with no gesture at all. Further tests check how preset loads, host program changes, state
 * restores and automation make, keep or clear steps, including when the host calls from a thread
 * other than the test's.
 */
#include <gtest/gtest.h>

#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "processor/session/EditHistory.h"
#include "processor/session/PresetManager.h"
#include "processor/session/SettingsHistory.h"
#include "processor/session/StateCodec.h"

#include <atomic>
#include <thread>

namespace
{
using ombrix::SettingsHistory;

// Unlisted slots stay zero from value-initialisation, so two settings differ only where the list
// sets values.
SettingsHistory::Settings settingsWith (std::initializer_list<std::pair<int, float>> values)
{
    SettingsHistory::Settings s {};
    for (auto [i, v] : values)
        s[(size_t) i] = v;
    return s;
}

struct Rig
{
    // Declared first so it is built before the two references below bind to parts of it.
    ombrix::Ombrix262Processor processor;
    juce::AudioProcessorValueTreeState& tree { processor.getParameterTree() };
    ombrix::EditHistory& history { processor.getEditHistory() };

    float value (const char* id)
    {
        auto* p = tree.getParameter (id);
        // Reads the parameter back in real units, so expectations use the same numbers a gesture
        // set.
        return p->convertFrom0to1 (p->getValue());
    }

    // One user gesture moving each parameter to its value.
    void gesture (std::initializer_list<std::pair<const char*, float>> moves)
    {
        // All gestures open before any value moves, so a linked move of several parameters is
        // captured as one step rather than one per parameter.
        for (auto [id, v] : moves)
            tree.getParameter (id)->beginChangeGesture();
        for (auto [id, v] : moves)
        {
            auto* p = tree.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        }
        for (auto [id, v] : moves)
            tree.getParameter (id)->endChangeGesture();
    }

    void automate (const char* id, float v)
    {
        auto* p = tree.getParameter (id);
        // No begin or end of gesture, which is how host automation reaches the history.
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
};
} // namespace

TEST (SettingsHistory, StepsUndoRedoAndStayWithinTheirBound)
{
    // Bounded to three steps with slot 5 ignored, so a record whose only change is in slot 5 adds
    // nothing.
    SettingsHistory history (3);
    history.ignored = { 5 };
    history.record (settingsWith ({}), settingsWith ({ { 5, 1.0f } }));
    EXPECT_FALSE (history.canUndo()) << "only an ignored parameter moved";

    // Five steps move slot 0 from 0 to 5; only the last three, 2→3, 3→4 and 4→5, fit the bound.
    for (int i = 1; i <= 5; ++i)
        history.record (settingsWith ({ { 0, (float) i - 1 } }), settingsWith ({ { 0, (float) i } }));
    EXPECT_EQ (history.numUndoSteps(), 3u);

    auto current = settingsWith ({ { 0, 5.0f }, { 1, 0.5f } });
    // Undo writes each slot the step moved back to its earlier value in place and returns whether
    // a step was taken.
    ASSERT_TRUE (history.undo (current));
    EXPECT_EQ (current[0], 4.0f);
    EXPECT_EQ (current[1], 0.5f) << "what the step did not move stays";
    ASSERT_TRUE (history.undo (current));
    ASSERT_TRUE (history.undo (current));
    EXPECT_EQ (current[0], 2.0f);
    // Three undos reach 2, the start of the oldest kept step; the two before it were dropped.
    EXPECT_FALSE (history.undo (current)) << "the oldest steps were let go";
    ASSERT_TRUE (history.redo (current));
    EXPECT_EQ (current[0], 3.0f);

    history.record (settingsWith ({ { 0, 3.0f } }), settingsWith ({ { 0, 9.0f } }));
    EXPECT_FALSE (history.canRedo()) << "a new step ends the redo";
}

TEST (EditHistory, EachGestureIsOneStepAndAutomationIsNone)
{
    Rig rig;
    rig.gesture ({ { "eq-low-gain", 3.0f } });
    // A linked pair: two parameters in one gesture, one step.
    rig.gesture ({ { "compressor-threshold", -12.0f }, { "subcomp-threshold", -10.0f } });
    rig.automate ("input-gain", 4.0f);
    // Moving output-oversampling with a gesture still adds no step, so only the first two gestures
    // count.
    rig.gesture ({ { "output-oversampling", 2.0f } });
    EXPECT_EQ (rig.history.numUndoSteps(), 2u) << "automation and the personal factor make no step";

    // The newest step is the linked pair; undoing it brings both thresholds back together and
    // leaves the automated input gain alone.
    ASSERT_TRUE (rig.history.undo());
    EXPECT_NEAR (rig.value ("compressor-threshold"), -8.5f, 1.0e-4f);
    EXPECT_NEAR (rig.value ("subcomp-threshold"), -7.5f, 1.0e-4f);
    EXPECT_NEAR (rig.value ("eq-low-gain"), 3.0f, 1.0e-4f);
    EXPECT_NEAR (rig.value ("input-gain"), 4.0f, 1.0e-4f) << "what automation set stays";
    EXPECT_NEAR (rig.value ("output-oversampling"), 2.0f, 1.0e-4f);
    ASSERT_TRUE (rig.history.undo());
    EXPECT_NEAR (rig.value ("eq-low-gain"), 0.3f, 1.0e-4f);
    EXPECT_FALSE (rig.history.undo());

    ASSERT_TRUE (rig.history.redo());
    ASSERT_TRUE (rig.history.redo());
    EXPECT_NEAR (rig.value ("subcomp-threshold"), -10.0f, 1.0e-4f);
    // Redoing changes the settings, so the processor reports its preset as modified.
    EXPECT_TRUE (rig.processor.isPresetModified());
}

// A host automates while the user turns a knob: the step holds the knob alone, and
// taking it back leaves what the automation set.
TEST (EditHistory, AutomationDuringAGestureIsNotPartOfTheStep)
{
    Rig rig;
    auto* knob = rig.tree.getParameter ("eq-low-gain");
    knob->beginChangeGesture();
    knob->setValueNotifyingHost (knob->convertTo0to1 (3.0f));
    rig.automate ("input-gain", 4.0f);
    rig.automate ("eq-model", 2.0f);
    knob->endChangeGesture();
    ASSERT_EQ (rig.history.numUndoSteps(), 1u);

    ASSERT_TRUE (rig.history.undo());
    EXPECT_NEAR (rig.value ("eq-low-gain"), 0.3f, 1.0e-4f);
    EXPECT_NEAR (rig.value ("input-gain"), 4.0f, 1.0e-4f);
    EXPECT_NEAR (rig.value ("eq-model"), 2.0f, 1.0e-4f);
    EXPECT_FALSE (rig.history.undo()) << "the automation made no step of its own";
}

TEST (EditHistory, AHundredAndMoreStepsAreKept)
{
    Rig rig;
    // Each gesture sets a value different from the one before, so without a limit 150 gestures
    // would leave about 150 steps; the check only asks that the kept count lie between 100 and
    // 200.
    for (int i = 0; i < 150; ++i)
        rig.gesture ({ { "input-gain", (float) (i % 20) * 0.5f - 5.0f } });
    EXPECT_GE (rig.history.numUndoSteps(), 100u);
    EXPECT_LE (rig.history.numUndoSteps(), 200u);
}

TEST (EditHistory, APresetLoadedThroughTheBarIsOneStep)
{
    Rig rig;
    auto bundles = rig.processor.createEditorHooks();
    ombrix::presets::PresetManager manager (rig.tree, bundles.presetBarHooks);
    rig.gesture ({ { "eq-low-gain", 3.0f } });
    // Loading a factory preset through the bar's hooks records the whole change as one step, after
    // the gesture's step.
    ASSERT_TRUE (manager.applyFactoryPreset (5, "Punchy Master"));
    EXPECT_NEAR (rig.value ("compressor-threshold"), -8.0f, 1.0e-4f);
    EXPECT_EQ (rig.history.numUndoSteps(), 2u);

    ASSERT_TRUE (rig.history.undo());
    EXPECT_NEAR (rig.value ("compressor-threshold"), -8.5f, 1.0e-4f);
    EXPECT_NEAR (rig.value ("eq-low-gain"), 3.0f, 1.0e-4f);

    // A host's program change is none of the user's steps.
    rig.processor.setCurrentProgram (4);
    // The one step is the gesture left after the undo; the program change added none.
    EXPECT_EQ (rig.history.numUndoSteps(), 1u);
}

TEST (EditHistory, ABSwitchesAndCopies)
{
    Rig rig;
    EXPECT_FALSE (rig.history.isBActive());
    rig.history.switchComparison();
    EXPECT_TRUE (rig.history.isBActive()) << "a first switch finds B equal to A";
    EXPECT_NEAR (rig.value ("eq-low-gain"), 0.3f, 1.0e-4f);

    rig.gesture ({ { "eq-low-gain", 6.0f } }); // B
    rig.history.switchComparison();            // to A
    EXPECT_FALSE (rig.history.isBActive());
    EXPECT_NEAR (rig.value ("eq-low-gain"), 0.3f, 1.0e-4f);
    rig.history.switchComparison(); // to B
    EXPECT_NEAR (rig.value ("eq-low-gain"), 6.0f, 1.0e-4f);

    ASSERT_TRUE (rig.history.undo()) << "a switch that changes the settings is a step";
    EXPECT_NEAR (rig.value ("eq-low-gain"), 0.3f, 1.0e-4f);
    EXPECT_FALSE (rig.history.isBActive()) << "and taken back, it switches back";
    ASSERT_TRUE (rig.history.redo());
    EXPECT_TRUE (rig.history.isBActive());
    EXPECT_NEAR (rig.value ("eq-low-gain"), 6.0f, 1.0e-4f);
    rig.history.switchComparison();
    EXPECT_NEAR (rig.value ("eq-low-gain"), 0.3f, 1.0e-4f) << "A kept through the undo and redo";
    rig.history.switchComparison();

    // Copies the active slot into the other one, here B into A, so switching back to A shows 6.
    rig.history.copyToOther(); // A = B
    rig.history.switchComparison();
    EXPECT_FALSE (rig.history.isBActive());
    EXPECT_NEAR (rig.value ("eq-low-gain"), 6.0f, 1.0e-4f);
}

TEST (EditHistory, ABTravelsInTheHostStateBothWays)
{
    juce::MemoryBlock chunk;
    {
        Rig rig;
        rig.gesture ({ { "eq-low-gain", 6.0f } });
        rig.history.switchComparison();             // B = A (6.0), now B
        rig.gesture ({ { "eq-low-gain", -2.0f } }); // B at -2.0
        rig.processor.getStateInformation (chunk);
    }
    {
        Rig rig;
        rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_TRUE (rig.history.isBActive());
        EXPECT_NEAR (rig.value ("eq-low-gain"), -2.0f, 1.0e-4f);
        rig.history.switchComparison();
        EXPECT_NEAR (rig.value ("eq-low-gain"), 6.0f, 1.0e-4f) << "A came back from the chunk";
        EXPECT_EQ (rig.processor.getDroppedElementsOnLastRestore(), 0);
    }

    // A chunk as a build without the comparison reads it (the child dropped): the same
    // settings, with B starting equal to A.
    auto tree = ombrix::StateCodec::decode (chunk.getData(), (int) chunk.getSize());
    // The chunk must hold the comparison child, or removing it below would test nothing.
    ASSERT_TRUE (tree.getChildWithName (ombrix::stateIds::compare).isValid());
    ombrix::StateCodec::removeChildrenOfType (tree, ombrix::stateIds::compare);
    juce::MemoryBlock older;
    ombrix::StateCodec::encode (tree, older);
    {
        Rig rig;
        // B is made active first, so the test shows that loading a chunk without the comparison
        // returns to A.
        rig.history.switchComparison();
        rig.processor.setStateInformation (older.getData(), (int) older.getSize());
        EXPECT_FALSE (rig.history.isBActive());
        EXPECT_NEAR (rig.value ("eq-low-gain"), -2.0f, 1.0e-4f);
        rig.history.switchComparison();
        EXPECT_NEAR (rig.value ("eq-low-gain"), -2.0f, 1.0e-4f) << "B equal to A";
    }
}

// A host may restore a state or change the program from its own thread (on Linux, before
// it lends the plug-in its run loop) while the user edits on the message thread. The steps
// are the message thread's alone, so ThreadSanitizer sees no race; a restore still leaves
// nothing to undo, and a program change, like automation, no step.
TEST (EditHistory, AHostsRestoreOrProgramChangeOnItsOwnThreadLeavesTheStepsToTheMessageThread)
{
    Rig rig;
    juce::MemoryBlock chunk;
    rig.processor.getStateInformation (chunk);

    std::atomic<bool> hostDone { false };
    // The host thread alternates restores and program changes while the main thread edits and
    // polls, so ThreadSanitizer can see any unordered access to the steps.
    std::thread host ([&] {
        for (int i = 0; i < 10; ++i)
        {
            rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
            rig.processor.setCurrentProgram (1 + i % 3);
        }
        hostDone = true;
    });
    // What the window asks many times a second. Reads alone, so no lock of the
    // framework's orders them after the host's restores for ThreadSanitizer.
    rig.gesture ({ { "eq-low-gain", 2.0f } });
    // Polls until the host is done and at least ten times, so the reads overlap the host's work
    // even if it finishes quickly.
    for (int n = 0; ! hostDone.load() || n < 10; ++n)
        if (rig.history.canUndo() || rig.history.canRedo())
            (void) rig.history.numUndoSteps();
    host.join();

    rig.gesture ({ { "eq-low-gain", 3.0f } });
    ASSERT_TRUE (rig.history.canUndo());
    // Each call runs on its own short-lived thread and is joined at once, so the check after it
    // sees its result.
    std::thread ([&] { rig.processor.setCurrentProgram (2); }).join();
    EXPECT_TRUE (rig.history.canUndo()) << "a program change makes no step and drops none";

    // A restore clears the history: nothing is left to undo, and undo fails without touching the
    // value just restored.
    std::thread ([&] { rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize()); }).join();
    const float restored = rig.value ("eq-low-gain");
    EXPECT_FALSE (rig.history.canUndo());
    EXPECT_EQ (rig.history.numUndoSteps(), 0u);
    EXPECT_FALSE (rig.history.undo());
    EXPECT_EQ (rig.value ("eq-low-gain"), restored);

    // The next edit starts the history afresh.
    rig.gesture ({ { "eq-low-gain", 5.0f } });
    EXPECT_EQ (rig.history.numUndoSteps(), 1u);
    EXPECT_TRUE (rig.history.undo());
    EXPECT_EQ (rig.value ("eq-low-gain"), restored);
}
