/*
 * Runs PresetManager over the real processor through the rig, which counts preset-change notices
 * and value snapshots. Saving is two steps: planSave or planSaveAs returns a SavePlan whose action
 * is nothing, write, askForName or askToReplace, and carryOut performs it. What is loaded (name,
 * source, modified flag and file) is held by the processor, not the manager. So the tests set it
 * through the rig and read it back from the processor, including after the manager is destroyed or
 * the state is restored elsewhere.
 */
#include <gtest/gtest.h>

#include "processor/parameters/ParameterIds.h"
#include "processor/session/FactoryPresets.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/PresetManagerTestRig.h"
#include "processor/session/StateCodec.h"

using namespace ombrix;
using namespace ombrix::presets;
using namespace ombrix::testing;
namespace ids = ombrix::ParameterIds;
using Action = PresetManager::SavePlan::Action;

TEST (PresetManager, DisplayName)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    struct Case
    {
        const char* name;
        bool modified;
        const char* shown;
    };
    // An empty name is shown as Default. A set modified flag appends " *".
    for (const auto& c : { Case { "", false, "Default" }, Case { "", true, "Default *" },
                           Case { "Warm Bus", false, "Warm Bus" }, Case { "Warm Bus", true, "Warm Bus *" } })
    {
        rig.setPreset (c.name, "user", c.modified);
        EXPECT_EQ (manager.getDisplayName(), c.shown);
    }

    // Without hooks nothing is loaded and nothing is marked.
    PresetManager bare (rig.processor.getParameterTree(), {});
    EXPECT_EQ (bare.getDisplayName(), "Default");
}

TEST (PresetManager, RenameMarksModifiedAndWritesNoFile)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.setPreset ("Old", "user");

    // The same text still counts as an edit; white space alone is no name.
    manager.rename ("Old");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Old");
    // Renaming to the same text still sets the modified flag.
    EXPECT_TRUE (rig.processor.isPresetModified());

    rig.processor.setPresetModified (false);
    manager.rename ("   ");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Old");
    // A blank name is ignored, leaving both the name and the flag as they were.
    EXPECT_FALSE (rig.processor.isPresetModified());

    manager.rename (" New Name ");
    // The name is trimmed before it is stored.
    EXPECT_EQ (rig.processor.getLastPresetName(), "New Name");
    EXPECT_TRUE (rig.processor.isPresetModified());
    // rename never writes a preset file.
    EXPECT_EQ (listUserPresets().size(), 0);
}

TEST (PresetManager, SaveOfAPlaceholderAsksForAName)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());

    for (const char* placeholder : { "Init", "Default", "" })
    {
        rig.setPreset (placeholder, "", true);
        const auto plan = manager.planSave();
        EXPECT_EQ (plan.action, Action::askForName) << placeholder;
    }
    EXPECT_EQ (listUserPresets().size(), 0);
    EXPECT_TRUE (rig.processor.isPresetModified());
}

TEST (PresetManager, SaveWritesTheCurrentNameAndKeepsOverwritingIt)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());

    // Only the exact placeholders are special: "init" is a name like any other.
    rig.setPreset ("init", "user", true);
    auto plan = manager.planSave();
    ASSERT_EQ (plan.action, Action::write);
    EXPECT_TRUE (manager.carryOut (plan));
    // Lower-case init is an ordinary name and is written at once.
    EXPECT_TRUE (rig.userFolder().getChildFile ("init.omb262preset").existsAsFile());

    rig.setPreset ("Gentle", "user", true);
    EXPECT_TRUE (manager.carryOut (manager.planSave()));
    const auto file = rig.userFolder().getChildFile ("Gentle.omb262preset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (rig.processor.getLastPresetName(), "Gentle");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    // After the write, the name stays, the source becomes user and the modified flag clears.
    EXPECT_FALSE (rig.processor.isPresetModified());
    const auto& entries = manager.getEntries();
    // carryOut refreshes the entry list, so the new file appears without a call to refreshList.
    EXPECT_TRUE (std::any_of (entries.begin(), entries.end(), [&] (const auto& e) { return e.file == file; }))
        << "the list is refreshed";

    rig.set (ids::inputGain, 4.0f);
    EXPECT_TRUE (manager.carryOut (manager.planSave()));
    rig.set (ids::inputGain, 0.0f);
    ASSERT_TRUE (loadPreset (file, rig.processor.getParameterTree()));
    EXPECT_NEAR (rig.get (ids::inputGain), 4.0f, 0.01f);
    // The second save overwrote Gentle, so the folder holds only init and Gentle.
    EXPECT_EQ (listUserPresets().size(), 2);

    // The folder "Load" opens is the one Save writes to.
    EXPECT_EQ (PresetManager::getUserFolder(), file.getParentDirectory());

    // A plan of nothing writes nothing.
    EXPECT_FALSE (manager.carryOut ({}));
}

TEST (PresetManager, SaveAsOntoAnotherUserPresetAsksFirst)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());

    // "Other?" and "Other_" are one file: the sanitiser maps both to "Other_".
    const auto other = savePreset ("Other_", {}, rig.processor.getParameterTree(), {});
    rig.setPreset ("Mine", "user", true);

    // A blank Save As name plans nothing.
    EXPECT_EQ (manager.planSaveAs ("   ").action, Action::nothing) << "white space is no name";

    auto plan = manager.planSaveAs ("Other?");
    EXPECT_EQ (plan.action, Action::askToReplace);
    // "Other?" sanitises to the file of Other_, which exists and is not the current preset, so
    // replacing it needs confirmation.
    EXPECT_EQ (plan.target, other);
    EXPECT_EQ (readPresetInfo (other).name, "Other_");

    EXPECT_TRUE (manager.carryOut (plan));
    // After replacing, the file's stored name is the new, unsanitised text.
    EXPECT_EQ (readPresetInfo (other).name, "Other?");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Other?");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // The current user preset is written without a question, under either spelling.
    plan = manager.planSaveAs ("  Other_ ");
    EXPECT_EQ (plan.action, Action::write);
    // The trimmed name is kept in the plan. Because the target is the current preset's own file,
    // no question is asked.
    EXPECT_EQ (plan.name, "Other_");
    EXPECT_TRUE (manager.carryOut (plan));
    EXPECT_EQ (readPresetInfo (other).name, "Other_");
    // Every save here landed in the one file.
    EXPECT_EQ (listUserPresets().size(), 1);
}

TEST (PresetManager, LoadingAFileShowsItsNameAndKeepsOversampling)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.set (ids::inputGain, 5.0f);
    rig.set (ids::outputOversampling, 3.0f);
    const auto file = savePreset ("Named", {}, rig.processor.getParameterTree(), {});

    // A preset whose name attribute is empty is shown under its file name.
    auto xml = juce::parseXML (file);
    xml->setAttribute ("name", "");
    const auto unnamed = rig.userFolder().getChildFile ("From File.omb262preset");
    // The copy has an empty name attribute, so its display name must come from its file name.
    ASSERT_TRUE (xml->writeTo (unnamed));

    rig.set (ids::inputGain, -2.0f);
    rig.set (ids::outputOversampling, 1.0f);
    rig.setPreset ("Before", "factory", true);
    const int snapshotsBefore = rig.snapshots;

    EXPECT_TRUE (manager.loadFile (unnamed));
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.snapshots, snapshotsBefore + 1);
    EXPECT_NEAR (rig.get (ids::inputGain), 5.0f, 0.01f);
    // The saved file holds no oversampling value, so the current 1 stays exactly.
    EXPECT_EQ (rig.get (ids::outputOversampling), 1.0f);
    // The empty name attribute falls back to the file name.
    EXPECT_EQ (rig.processor.getLastPresetName(), "From File");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // A broken or missing file changes nothing: no fade, no undo step left open.
    auto& history = rig.processor.getEditHistory();
    const bool couldUndo = history.canUndo();
    // A well-formed document with the wrong root is refused, like the missing file.
    const auto broken = rig.t.write ("user/presets/user/Broken.omb262preset", "<nothing/>");
    for (const auto& bad : { broken, rig.userFolder().getChildFile ("Missing.omb262preset") })
    {
        EXPECT_FALSE (manager.loadFile (bad));
        EXPECT_EQ (rig.notifications, 1);
        EXPECT_EQ (rig.snapshots, snapshotsBefore + 1);
        EXPECT_EQ (rig.processor.getLastPresetName(), "From File");
        EXPECT_EQ (history.canUndo(), couldUndo);
    }

    // The next edit is a step of its own, not swallowed by a step the broken load opened.
    const auto stepsBefore = history.numUndoSteps();
    auto* gain = rig.processor.getParameterTree().getParameter (ids::inputGain);
    gain->beginChangeGesture();
    gain->setValueNotifyingHost (gain->convertTo0to1 (1.0f));
    gain->endChangeGesture();
    // A single gesture must add exactly one undo step.
    EXPECT_EQ (history.numUndoSteps(), stepsBefore + 1);
}

TEST (PresetManager, FactoryIndexOutsideTheRegistryIsNeitherAppliedNorShown)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.setPreset ("Mine", "user", true);
    // Valid indices are 0 to count - 1, so count, count + 7 and -2 are all outside.
    const auto count = (int) getFactoryPresetRegistry().getEntries().size();

    for (const int index : { count, count + 7, -2 })
    {
        EXPECT_FALSE (manager.applyFactoryPreset (index, "Ghost"));
        EXPECT_EQ (rig.processor.getLastPresetName(), "Mine") << index;
        EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
        EXPECT_TRUE (rig.processor.isPresetModified());
        // A refused index must not notify or change what is loaded.
        EXPECT_EQ (rig.notifications, 0);
    }

    EXPECT_TRUE (manager.applyFactoryPreset (count - 1, "Last"));
    EXPECT_EQ (rig.processor.getLastPresetName(), "Last");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");
    EXPECT_FALSE (rig.processor.isPresetModified());
    EXPECT_EQ (rig.notifications, 1);
    // The successful apply fires one notice and one snapshot, and records the caller's name with
    // source factory.
    EXPECT_EQ (rig.snapshots, 1);
}

TEST (PresetManager, ListHoldsFactoryThenUserAndTellsNamesakesApart)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    const auto& programs = getFactoryPresetRegistry().getPrograms();
    ASSERT_GE (programs.size(), 2u);

    const auto sameName = programs[1].name;
    // A user preset with the same name as factory program 1.
    savePreset (sameName, {}, rig.processor.getParameterTree(), {});
    savePreset ("Alpha", {}, rig.processor.getParameterTree(), {});
    manager.refreshList();

    const auto& entries = manager.getEntries();
    // The list holds every factory program in registry order, then the two user presets.
    ASSERT_EQ (entries.size(), programs.size() + 2);
    for (size_t i = 0; i < programs.size(); ++i)
    {
        EXPECT_TRUE (entries[i].isFactory);
        EXPECT_EQ (entries[i].factoryIndex, (int) i);
        EXPECT_EQ (entries[i].name, programs[i].name);
    }
    const auto& alpha = entries[programs.size()];
    const auto& userNamesake = entries[programs.size() + 1];
    EXPECT_EQ (alpha.name, "Alpha");
    EXPECT_FALSE (alpha.isFactory);
    // User entries carry factoryIndex -1.
    EXPECT_EQ (alpha.factoryIndex, -1);
    EXPECT_EQ (userNamesake.name, sameName);

    struct Case
    {
        const char* source;
        bool user, factory;
    };
    // isCurrent compares the source as well as the name. With an empty source, neither namesake
    // counts as current.
    for (const auto& c : { Case { "user", true, false }, Case { "factory", false, true }, Case { "", false, false } })
    {
        rig.setPreset (sameName, c.source);
        EXPECT_EQ (manager.isCurrent (userNamesake), c.user) << c.source;
        EXPECT_EQ (manager.isCurrent (entries[1]), c.factory) << c.source;
        EXPECT_FALSE (manager.isCurrent (alpha));
    }

    // Applying an entry applies what it names.
    rig.set (ids::inputGain, 6.0f);
    savePreset ("Six", {}, rig.processor.getParameterTree(), {});
    rig.set (ids::inputGain, 0.0f);
    manager.refreshList();
    const auto six = std::find_if (entries.begin(), entries.end(), [] (const auto& e) { return e.name == "Six"; });
    ASSERT_NE (six, entries.end());
    EXPECT_TRUE (manager.applyEntry (*six));
    EXPECT_NEAR (rig.get (ids::inputGain), 6.0f, 0.01f);
    // Entry 0 is factory program 0, so applying it records that program's name with source
    // factory.
    EXPECT_TRUE (manager.applyEntry (entries[0]));
    EXPECT_EQ (rig.processor.getLastPresetName(), entries[0].name);
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");
}

TEST (PresetManager, DeleteRemovesTheFileAndKeepsTheName)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    const auto keep = savePreset ("Keep", {}, rig.processor.getParameterTree(), {});
    const auto drop = savePreset ("Drop", {}, rig.processor.getParameterTree(), {});
    rig.setPreset ("Drop", "user");
    manager.refreshList();

    // The file is removed and drops out of the entries, but the current name stays Drop.
    manager.deleteUserPreset (drop);
    EXPECT_FALSE (drop.existsAsFile());
    EXPECT_TRUE (keep.existsAsFile());
    for (const auto& entry : manager.getEntries())
        EXPECT_NE (entry.file, drop);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Drop");

    // A file that is already gone is skipped.
    manager.deleteUserPreset (drop);
    // Deleting a file that is already gone changes nothing else.
    EXPECT_TRUE (keep.existsAsFile());
}

//==============================================================================
TEST (PresetManager, StoreAndRecallKeepOversampling)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.setPreset ("Mine", "user");
    rig.set (ids::inputGain, 3.0f);
    rig.set (ids::outputOversampling, 3.0f);

    manager.storeFavourite (2);
    const auto stored = rig.processor.getFavourite (2);
    ASSERT_TRUE (stored.occupied);
    EXPECT_EQ (stored.name, "Mine");
    EXPECT_EQ (manager.getFavourite (2).name, "Mine");
    for (const auto& child : stored.state)
        EXPECT_NE (child.getProperty ("id").toString(), ids::outputOversampling);

    rig.set (ids::inputGain, -5.0f);
    rig.set (ids::outputOversampling, 0.0f);
    rig.setPreset ("Changed", "factory", true);

    // A recall counts as a preset change, with one notice and one snapshot.
    EXPECT_TRUE (manager.recallFavourite (2));
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.snapshots, 1);
    EXPECT_NEAR (rig.get (ids::inputGain), 3.0f, 0.01f);
    // Oversampling keeps its current 0, not the 3 it had at store time.
    EXPECT_EQ (rig.get (ids::outputOversampling), 0.0f);

    // An empty slot, or one outside 1..5, recalls nothing.
    for (const int slot : { 4, 0, 6 })
        EXPECT_FALSE (manager.recallFavourite (slot)) << slot;
    // The empty slot 4 and the out-of-range slots 0 and 6 add no notice.
    EXPECT_EQ (rig.notifications, 1);
}

TEST (PresetManager, StoredFavouriteHoldsOnlyTheParameters)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    auto& state = rig.processor.getParameterTree().state;

    // The live tree can carry the host state's bookkeeping.
    juce::ValueTree nested (stateIds::favourites);
    nested.appendChild (juce::ValueTree (stateIds::slot), nullptr);
    state.appendChild (nested, nullptr);
    // Nested favourites and previous-values children are added to the live tree, as a restored
    // host state can leave there.
    state.appendChild (juce::ValueTree (stateIds::previousValues), nullptr);

    rig.setPreset ("", "user");
    // With an empty current name, the slot is named after its number.
    manager.storeFavourite (3);
    ASSERT_EQ (rig.storedStates.size(), 1u);
    const auto& handed = rig.storedStates[0];
    for (const auto& child : handed)
        EXPECT_TRUE (child.hasType (stateIds::param)) << child.getType().toString();
    // The handed state holds only PARAM children, more than 80 of them, so the added bookkeeping
    // trees were dropped.
    EXPECT_GT (handed.getNumChildren(), 80);
    EXPECT_EQ (rig.processor.getFavourite (3).name, "Favourite 3");

    // An occupied slot is overwritten without asking.
    rig.setPreset ("Second", "user");
    manager.storeFavourite (3);
    // Storing into an occupied slot replaces it, including its name.
    EXPECT_EQ (rig.processor.getFavourite (3).name, "Second");
}

//==============================================================================
namespace
{
// A user preset file holding the current values under the stored name.
juce::File writeUserPreset (PresetManagerRig& rig, const juce::String& fileName, const juce::String& storedName)
{
    const auto file = rig.userFolder().getChildFile (fileName + ".omb262preset");
    rig.userFolder().createDirectory();
    // The author is empty and the created text is fixed, so only the stored name and the current
    // values vary between calls.
    EXPECT_TRUE (writePresetXml (file, storedName, {}, rig.processor.getParameterTree(), {}, "2020-01-01"));
    return file;
}

float storedGain (PresetManagerRig& rig, const juce::File& file)
{
    const auto before = rig.get (ids::inputGain);
    // Loading sets every parameter to the file's values. Only input gain is put back afterwards,
    // so the file's other values stay loaded.
    EXPECT_TRUE (loadPreset (file, rig.processor.getParameterTree()));
    const auto gain = rig.get (ids::inputGain);
    rig.set (ids::inputGain, before);
    return gain;
}
} // namespace

// The current preset is the file that was loaded: its stored name may differ from
// its file name, and a rename moves it to the file of the new name.
TEST (PresetManager, SaveWritesToTheFileThatWasLoaded)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.set (ids::inputGain, 1.0f);
    const auto delta = writeUserPreset (rig, "Delta", "Delta");
    rig.set (ids::inputGain, 2.0f);
    // Two files both store the name Delta. Gamma holds gain 2 and Delta holds gain 1.
    const auto gamma = writeUserPreset (rig, "Gamma", "Delta");

    ASSERT_TRUE (manager.loadFile (gamma));
    EXPECT_EQ (manager.getCurrentFile(), gamma);
    // The current file is the one loaded, while the name is the stored Delta.
    EXPECT_EQ (rig.processor.getLastPresetName(), "Delta");
    rig.set (ids::inputGain, 3.0f);

    auto plan = manager.planSave();
    EXPECT_EQ (plan.action, Action::write);
    // Save targets the loaded file, not the file named after its stored name.
    EXPECT_EQ (plan.target, gamma);
    ASSERT_TRUE (manager.carryOut (plan));
    EXPECT_NEAR (storedGain (rig, gamma), 3.0f, 0.01f);
    // The other file storing the name Delta keeps its gain of 1.
    EXPECT_NEAR (storedGain (rig, delta), 1.0f, 0.01f) << "the namesake is left alone";

    // A new name moves the preset to the file of that name; no stale copy stays.
    manager.rename ("Epsilon");
    plan = manager.planSave();
    EXPECT_EQ (plan.action, Action::write);
    EXPECT_EQ (plan.target, rig.userFolder().getChildFile ("Epsilon.omb262preset"));
    ASSERT_TRUE (manager.carryOut (plan));
    // Saving under the new name writes Epsilon and removes the file that was loaded.
    EXPECT_FALSE (gamma.existsAsFile());
    EXPECT_EQ (manager.getCurrentFile(), plan.target);
    EXPECT_EQ (readPresetInfo (plan.target).name, "Epsilon");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // A new name that another preset's file has asks first, naming it, and then
    // replaces it and removes the old file.
    manager.rename ("Delta");
    plan = manager.planSave();
    EXPECT_EQ (plan.action, Action::askToReplace);
    // The question names the preset that would be replaced.
    EXPECT_EQ (plan.question, "Replace the user preset \"Delta\"?");
    EXPECT_EQ (manager.planSaveAs ("Delta").action, Action::askToReplace) << "Save As after a rename asks too";
    ASSERT_TRUE (manager.carryOut (plan));
    // After replacing Delta, the Epsilon file is removed, leaving one user preset.
    EXPECT_FALSE (rig.userFolder().getChildFile ("Epsilon.omb262preset").existsAsFile());
    EXPECT_NEAR (storedGain (rig, delta), 3.0f, 0.01f);
    EXPECT_EQ (manager.getCurrentFile(), delta);
    EXPECT_EQ (listUserPresets().size(), 1);
}

TEST (PresetManager, AFactoryPresetIsNeverTheTargetOfSave)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    const auto& programs = getFactoryPresetRegistry().getPrograms();
    const auto nevy = std::find_if (programs.begin(), programs.end(), [] (const auto& p) { return p.name == "Nevy Default"; });
    ASSERT_NE (nevy, programs.end());
    const auto index = (int) (nevy - programs.begin());

    for (const bool userHasOne : { false, true })
    {
        SCOPED_TRACE (userHasOne);
        // The first round runs with no user copy. The second writes a user preset of the same
        // name, and it is deleted at the end of the round.
        const auto own = userHasOne ? writeUserPreset (rig, "Nevy Default", "Nevy Default") : juce::File();
        ASSERT_TRUE (manager.applyFactoryPreset (index, "Nevy Default"));
        // A factory preset has no current file.
        EXPECT_EQ (manager.getCurrentFile(), juce::File());

        const auto plan = manager.planSave();
        EXPECT_EQ (plan.action, Action::askForName);
        // Save of a factory preset asks for a name and proposes the next free one.
        EXPECT_EQ (plan.name, "Nevy Default 2");
        EXPECT_EQ (manager.proposeSaveAsName(), "Nevy Default 2");
        // Save As under the factory name writes, unless a user file of that name exists, in which
        // case it asks.
        EXPECT_EQ (manager.planSaveAs ("Nevy Default").action, userHasOne ? Action::askToReplace : Action::write);
        own.deleteFile();
    }

    // A favourite or a renamed setting is no file: Save writes the user preset of its
    // name, asking when that exists.
    rig.setPreset ("Night", "", true);
    EXPECT_EQ (manager.planSave().action, Action::write);
    const auto night = writeUserPreset (rig, "Night", "Night");
    EXPECT_EQ (manager.planSave().action, Action::askToReplace);
    EXPECT_EQ (manager.planSave().target, night);
}

TEST (PresetManager, FreeNames)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    writeUserPreset (rig, "Mix", "Mix");
    writeUserPreset (rig, "Mix 2", "Mix 2");
    writeUserPreset (rig, "Odd File", "Stored Name");
    manager.refreshList();

    struct Case
    {
        const char* name;
        const char* free;
    };
    // A trailing number is stripped, and the next number above the highest taken is used, so both
    // Mix and Mix 2 give Mix 3. Matching ignores case but keeps the caller's spelling. Factory
    // names count as taken, and Init, Default and the empty name get a number although no user
    // file of those names exists. Mix 9 is free and is kept.
    for (const auto& c : { Case { "Fresh", "Fresh" }, Case { "Mix", "Mix 3" }, Case { "Mix 2", "Mix 3" },
                           Case { "mix", "mix 3" }, Case { "Nevy Default", "Nevy Default 2" },
                           Case { "nevy default", "nevy default 2" }, Case { "Init", "Init 2" },
                           Case { "", "Default 2" }, Case { "Default", "Default 2" },
                           Case { "Stored Name", "Stored Name 2" }, Case { "Mix 9", "Mix 9" } })
        EXPECT_EQ (manager.proposeFreeName (c.name), c.free) << c.name;
}

TEST (PresetManager, ArrowsStepThroughTheMenuOrderAndWrap)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.set (ids::inputGain, 1.0f);
    const auto a = writeUserPreset (rig, "A", "A");
    rig.set (ids::inputGain, 2.0f);
    const auto b = writeUserPreset (rig, "B", "B");
    const auto& programs = getFactoryPresetRegistry().getPrograms();
    ASSERT_GE (programs.size(), 2u);

    // From nothing loaded: forward to the first user preset, back to the last factory one.
    EXPECT_TRUE (manager.step (1));
    EXPECT_EQ (manager.getCurrentFile(), a);
    EXPECT_NEAR (rig.get (ids::inputGain), 1.0f, 0.01f);
    rig.setPreset ("", "");
    // With nothing loaded, back goes to the last factory program.
    EXPECT_TRUE (manager.step (-1));
    EXPECT_EQ (rig.processor.getLastPresetName(), programs.back().name);
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");

    // Forward from the last factory preset wraps to the first user preset, then on
    // through the user presets into the factory ones; back wraps the other way.
    std::vector<juce::String> forward;
    // Starting at the last factory program, programs.size() + 2 steps forward visit A, B and then
    // every factory program in order.
    for (size_t i = 0; i < programs.size() + 2; ++i)
    {
        EXPECT_TRUE (manager.step (1));
        forward.push_back (rig.processor.getLastPresetName());
    }
    EXPECT_EQ (forward[0], "A");
    EXPECT_EQ (forward[1], "B");
    for (size_t i = 0; i < programs.size(); ++i)
        EXPECT_EQ (forward[i + 2], programs[i].name);

    // From the last factory program, forward wraps to A. Back from A wraps to the last factory
    // program.
    EXPECT_TRUE (manager.step (1));
    EXPECT_EQ (manager.getCurrentFile(), a);
    EXPECT_TRUE (manager.step (-1));
    EXPECT_EQ (rig.processor.getLastPresetName(), programs.back().name);
    EXPECT_TRUE (manager.step (-1));
    EXPECT_EQ (rig.processor.getLastPresetName(), programs[programs.size() - 2].name);

    // Each step is a preset change the audio side and the host hear of.
    EXPECT_EQ (rig.notifications, (int) programs.size() + 7);
    EXPECT_EQ (rig.snapshots, (int) programs.size() + 7);
    // A step of 0 moves nothing and reports false.
    EXPECT_FALSE (manager.step (0));
    (void) b;
}

TEST (PresetManager, WhatIsLoadedOutlivesTheManagerAndTravelsWithTheState)
{
    PresetManagerRig rig;
    const auto file = writeUserPreset (rig, "Kept", "Kept");
    {
        PresetManager first (rig.processor.getParameterTree(), rig.hooks());
        // The first manager is destroyed at the end of this block, so whatever the second one sees
        // comes from the processor.
        ASSERT_TRUE (first.loadFile (file));
    }

    // A window opened later (a new manager) saves into the same file.
    PresetManager second (rig.processor.getParameterTree(), rig.hooks());
    EXPECT_EQ (second.getCurrentFile(), file);
    EXPECT_EQ (second.planSave().target, file);

    juce::MemoryBlock chunk;
    rig.processor.getStateInformation (chunk);
    Ombrix262Processor restored;
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // The loaded file's path travels in the saved state.
    EXPECT_EQ (restored.getLastPresetFile(), file.getFullPathName());
    EXPECT_EQ (restored.createEditorHooks().presetBarHooks.getPresetFile(), file);

    // A path that is none on this machine names no file.
    restored.setLastPresetFile ("C:\\Presets\\Kept.omb262preset");
    // A path that does not resolve on this machine gives no file.
    EXPECT_EQ (restored.createEditorHooks().presetBarHooks.getPresetFile(), juce::File());
}

TEST (PresetManager, QuestionsNameThePreset)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    const auto odd = writeUserPreset (rig, "odd-file", "Shown Name");
    manager.refreshList();
    // The question shows the stored name, not the file name odd-file.
    EXPECT_EQ (manager.deleteQuestion (odd), "Remove the user preset \"Shown Name\"?");
    rig.setPreset ("Mine", "user");
    const auto plan = manager.planSaveAs ("odd-file");
    EXPECT_EQ (plan.action, Action::askToReplace);
    // Save As onto another preset's file names that file's stored preset in its question.
    EXPECT_EQ (plan.question, "Replace the user preset \"Shown Name\"?");
}
