/*
 * These tests cover FavouriteSlots, five slots numbered 1 to 5 that each hold a name, an occupied
 * flag and a parameter state. store keeps a deep copy, and get hands out a view that shares the
 * stored tree. toTree writes all five slots in order under a favourites node, and restoreFrom
 * rebuilds every slot from such a tree. Stored and restored states are stripped of nested
 * favourites and previous-value children, and take the state's own root type.
 */
#include <gtest/gtest.h>

#include "processor/session/FavouriteSlots.h"
#include "processor/session/StateCodec.h"

using namespace ombrix;

namespace
{
// Builds a minimal state holding one input-gain PARAM with value v, so slots can be told apart by
// that value.
juce::ValueTree paramState (float v)
{
    juce::ValueTree s (stateIds::state);
    s.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "input-gain" }, { stateIds::value, v } }), nullptr);
    return s;
}

// A void index or occupied leaves that property out entirely, which lets tests restore slots
// missing it. An invalid child adds no state.
juce::ValueTree slotTree (const juce::var& index, const juce::var& occupied, const juce::String& name, juce::ValueTree child = {})
{
    juce::ValueTree slot (stateIds::slot);
    if (! index.isVoid()) slot.setProperty (stateIds::index, index, nullptr);
    if (! occupied.isVoid()) slot.setProperty (stateIds::occupied, occupied, nullptr);
    slot.setProperty (stateIds::name, name, nullptr);
    if (child.isValid()) slot.appendChild (child, nullptr);
    return slot;
}
} // namespace

TEST (FavouriteSlots, StoreGetClearAndOutOfRange)
{
    FavouriteSlots slots;
    const auto state = paramState (3.0f);
    slots.store (2, "Two", state);

    const auto view = slots.get (2);
    EXPECT_TRUE (view.occupied);
    EXPECT_EQ (view.name, "Two");
    EXPECT_TRUE (view.state.isEquivalentTo (state));
    // ValueTree equality compares identity, so this checks the stored tree is a separate object
    // from the one passed in.
    EXPECT_NE (view.state, state) << "a deep copy is stored";
    EXPECT_EQ (slots.get (2).state, view.state) << "views share the stored tree";

    slots.store (2, "Again", paramState (4.0f));
    EXPECT_TRUE (view.state.isEquivalentTo (state)) << "a new store replaces the tree, it does not change a handed-out one";

    // Storing an invalid state keeps the name but leaves the slot unoccupied.
    slots.store (3, "Invalid", {});
    EXPECT_FALSE (slots.get (3).occupied);
    EXPECT_EQ (slots.get (3).name, "Invalid");

    // 0, 6 and -1 fall outside 1..5: the store is ignored, and get returns an empty, unoccupied
    // view with no state.
    for (int bad : { 0, 6, -1 })
    {
        slots.store (bad, "x", state);
        slots.clear (bad);
        EXPECT_FALSE (slots.get (bad).occupied);
        EXPECT_FALSE (slots.get (bad).state.isValid());
    }

    // Clearing also empties the name, not just the occupied flag.
    slots.clear (2);
    EXPECT_FALSE (slots.get (2).occupied);
    EXPECT_TRUE (slots.get (2).name.isEmpty());
}

TEST (FavouriteSlots, TreeInSlotOrderWithStateCopies)
{
    FavouriteSlots slots;
    slots.store (4, "Four", paramState (1.0f));
    const auto tree = slots.toTree();
    EXPECT_EQ (tree.getType(), stateIds::favourites);
    // All five slots are written even when only slot 4 is filled. Indices are 1-based, so slot 4
    // is child 3.
    ASSERT_EQ (tree.getNumChildren(), 5);
    for (int i = 0; i < 5; ++i)
    {
        const auto slot = tree.getChild (i);
        EXPECT_EQ ((int) slot.getProperty (stateIds::index), i + 1);
        EXPECT_EQ ((int) slot.getProperty (stateIds::occupied), i == 3 ? 1 : 0);
        EXPECT_EQ (slot.getNumChildren(), i == 3 ? 1 : 0);
    }
    EXPECT_TRUE (tree.getChild (3).getChild (0).isEquivalentTo (paramState (1.0f)));
}

TEST (FavouriteSlots, RestoreCases)
{
    FavouriteSlots slots;
    slots.store (1, "old", paramState (1.0f));

    juce::ValueTree favourites (stateIds::favourites);
    // Index 6, index 0, a missing index and a non-numeric index are all skipped. Index 4 appears
    // twice, and the later entry wins.
    favourites.appendChild (slotTree (6, 1, "six", paramState (6.0f)), nullptr);
    favourites.appendChild (slotTree (0, 1, "zero", paramState (0.0f)), nullptr);
    favourites.appendChild (slotTree ({}, 1, "no index", paramState (0.0f)), nullptr);
    favourites.appendChild (slotTree ("junk", 1, "unreadable index", paramState (0.0f)), nullptr);
    // Occupied without a state child stays occupied with an invalid state. Unoccupied with a child
    // drops the state but keeps the name.
    favourites.appendChild (slotTree (2, 1, "occupied without child"), nullptr);
    favourites.appendChild (slotTree (3, 0, "unoccupied with child", paramState (3.0f)), nullptr);
    favourites.appendChild (slotTree (4, 1, "first four", paramState (4.0f)), nullptr);
    favourites.appendChild (slotTree (4, 1, "second four", paramState (44.0f)), nullptr);
    juce::ValueTree otherType ("Whatever", { { stateIds::index, 5 }, { stateIds::occupied, 1 }, { stateIds::name, "five" } });
    otherType.appendChild (paramState (5.0f), nullptr);
    favourites.appendChild (otherType, nullptr);

    slots.restoreFrom (favourites);

    EXPECT_FALSE (slots.get (1).occupied) << "slots not in the tree are emptied";
    EXPECT_TRUE (slots.get (2).occupied);
    EXPECT_FALSE (slots.get (2).state.isValid());
    EXPECT_FALSE (slots.get (3).occupied);
    EXPECT_FALSE (slots.get (3).state.isValid());
    EXPECT_EQ (slots.get (3).name, "unoccupied with child");
    EXPECT_EQ (slots.get (4).name, "second four");
    EXPECT_TRUE (slots.get (4).state.isEquivalentTo (paramState (44.0f)));
    EXPECT_EQ (slots.get (5).name, "five") << "children are read whatever their type";

    // An invalid tree empties every slot.
    slots.restoreFrom ({});
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE (slots.get (i).occupied);
}

TEST (FavouriteSlots, SlotStatesNeverNest)
{
    // A live tree after a host restore carries the stores; a slot made from it must not.
    auto live = paramState (2.0f);
    FavouriteSlots inner;
    inner.store (1, "inner", paramState (1.0f));
    live.appendChild (inner.toTree(), nullptr);
    live.appendChild (juce::ValueTree (stateIds::previousValues), nullptr);

    FavouriteSlots slots;
    // Storing from a state that carries favourites and previousValues children keeps only its
    // PARAM children, so slot states never nest.
    slots.store (1, "stored", live);
    EXPECT_TRUE (slots.get (1).state.isEquivalentTo (paramState (2.0f)));

    // The same for a slot read back from a saved state, and for a state of another type.
    juce::ValueTree foreign ("FOREIGN");
    foreign.copyPropertiesAndChildrenFrom (live, nullptr);
    juce::ValueTree favourites (stateIds::favourites);
    favourites.appendChild (slotTree (1, 1, "restored", foreign), nullptr);
    // On restore a foreign root type is turned into the state type, and the nested children are
    // stripped the same way.
    slots.restoreFrom (favourites);
    EXPECT_EQ (slots.get (1).state.getType(), stateIds::state);
    EXPECT_TRUE (slots.get (1).state.isEquivalentTo (paramState (2.0f)));
}
