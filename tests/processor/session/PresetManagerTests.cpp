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
    struct Case { const char* name; bool modified; const char* shown; };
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
    EXPECT_TRUE (rig.processor.isPresetModified());

    rig.processor.setPresetModified (false);
    manager.rename ("   ");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Old");
    EXPECT_FALSE (rig.processor.isPresetModified());

    manager.rename (" New Name ");
    EXPECT_EQ (rig.processor.getLastPresetName(), "New Name");
    EXPECT_TRUE (rig.processor.isPresetModified());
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
    EXPECT_TRUE (rig.userFolder().getChildFile ("init.omb262preset").existsAsFile());

    rig.setPreset ("Gentle", "user", true);
    EXPECT_TRUE (manager.carryOut (manager.planSave()));
    const auto file = rig.userFolder().getChildFile ("Gentle.omb262preset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (rig.processor.getLastPresetName(), "Gentle");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());
    const auto& entries = manager.getEntries();
    EXPECT_TRUE (std::any_of (entries.begin(), entries.end(), [&] (const auto& e) { return e.file == file; }))
        << "the list is refreshed";

    rig.set (ids::inputGain, 4.0f);
    EXPECT_TRUE (manager.carryOut (manager.planSave()));
    rig.set (ids::inputGain, 0.0f);
    ASSERT_TRUE (loadPreset (file, rig.processor.getParameterTree()));
    EXPECT_NEAR (rig.get (ids::inputGain), 4.0f, 0.01f);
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

    EXPECT_EQ (manager.planSaveAs ("   ").action, Action::nothing) << "white space is no name";

    auto plan = manager.planSaveAs ("Other?");
    EXPECT_EQ (plan.action, Action::askToReplace);
    EXPECT_EQ (plan.target, other);
    EXPECT_EQ (readPresetInfo (other).name, "Other_");

    EXPECT_TRUE (manager.carryOut (plan));
    EXPECT_EQ (readPresetInfo (other).name, "Other?");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Other?");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // The current user preset is written without a question, under either spelling.
    plan = manager.planSaveAs ("  Other_ ");
    EXPECT_EQ (plan.action, Action::write);
    EXPECT_EQ (plan.name, "Other_");
    EXPECT_TRUE (manager.carryOut (plan));
    EXPECT_EQ (readPresetInfo (other).name, "Other_");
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
    ASSERT_TRUE (xml->writeTo (unnamed));

    rig.set (ids::inputGain, -2.0f);
    rig.set (ids::outputOversampling, 1.0f);
    rig.setPreset ("Before", "factory", true);
    const int snapshotsBefore = rig.snapshots;

    EXPECT_TRUE (manager.loadFile (unnamed));
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.snapshots, snapshotsBefore + 1);
    EXPECT_NEAR (rig.get (ids::inputGain), 5.0f, 0.01f);
    EXPECT_EQ (rig.get (ids::outputOversampling), 1.0f);
    EXPECT_EQ (rig.processor.getLastPresetName(), "From File");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // A broken file changes nothing but the notice.
    const auto broken = rig.t.write ("user/presets/user/Broken.omb262preset", "<nothing/>");
    EXPECT_FALSE (manager.loadFile (broken));
    EXPECT_EQ (rig.notifications, 2);
    EXPECT_EQ (rig.snapshots, snapshotsBefore + 1);
    EXPECT_EQ (rig.processor.getLastPresetName(), "From File");
}

TEST (PresetManager, FactoryIndexOutsideTheRegistryIsNeitherAppliedNorShown)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    rig.setPreset ("Mine", "user", true);
    const auto count = (int) getFactoryPresetRegistry().getEntries().size();

    for (const int index : { count, count + 7, -2 })
    {
        EXPECT_FALSE (manager.applyFactoryPreset (index, "Ghost"));
        EXPECT_EQ (rig.processor.getLastPresetName(), "Mine") << index;
        EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
        EXPECT_TRUE (rig.processor.isPresetModified());
        EXPECT_EQ (rig.notifications, 0);
    }

    EXPECT_TRUE (manager.applyFactoryPreset (count - 1, "Last"));
    EXPECT_EQ (rig.processor.getLastPresetName(), "Last");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");
    EXPECT_FALSE (rig.processor.isPresetModified());
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.snapshots, 1);
}

TEST (PresetManager, ListHoldsFactoryThenUserAndTellsNamesakesApart)
{
    PresetManagerRig rig;
    PresetManager manager (rig.processor.getParameterTree(), rig.hooks());
    const auto& programs = getFactoryPresetRegistry().getPrograms();
    ASSERT_GE (programs.size(), 2u);

    const auto sameName = programs[1].name;
    savePreset (sameName, {}, rig.processor.getParameterTree(), {});
    savePreset ("Alpha", {}, rig.processor.getParameterTree(), {});
    manager.refreshList();

    const auto& entries = manager.getEntries();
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
    EXPECT_EQ (alpha.factoryIndex, -1);
    EXPECT_EQ (userNamesake.name, sameName);

    struct Case { const char* source; bool user, factory; };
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

    manager.deleteUserPreset (drop);
    EXPECT_FALSE (drop.existsAsFile());
    EXPECT_TRUE (keep.existsAsFile());
    for (const auto& entry : manager.getEntries())
        EXPECT_NE (entry.file, drop);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Drop");

    // A file that is already gone is skipped.
    manager.deleteUserPreset (drop);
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

    EXPECT_TRUE (manager.recallFavourite (2));
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.snapshots, 1);
    EXPECT_NEAR (rig.get (ids::inputGain), 3.0f, 0.01f);
    EXPECT_EQ (rig.get (ids::outputOversampling), 0.0f);

    // An empty slot, or one outside 1..5, recalls nothing.
    for (const int slot : { 4, 0, 6 })
        EXPECT_FALSE (manager.recallFavourite (slot)) << slot;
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
    state.appendChild (juce::ValueTree (stateIds::previousValues), nullptr);

    rig.setPreset ("", "user");
    manager.storeFavourite (3);
    ASSERT_EQ (rig.storedStates.size(), 1u);
    const auto& handed = rig.storedStates[0];
    for (const auto& child : handed)
        EXPECT_TRUE (child.hasType (stateIds::param)) << child.getType().toString();
    EXPECT_GT (handed.getNumChildren(), 80);
    EXPECT_EQ (rig.processor.getFavourite (3).name, "Favourite 3");

    // An occupied slot is overwritten without asking.
    rig.setPreset ("Second", "user");
    manager.storeFavourite (3);
    EXPECT_EQ (rig.processor.getFavourite (3).name, "Second");
}
