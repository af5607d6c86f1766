/*
 * Keeps five favourite slots under one critical section and turns them into, and back out of, the
 * host-state tree. Slot number n lives at array position n - 1, and each entry point rejects other
 * numbers before it takes the lock. store and restoreFrom convert trees before locking and only
 * assign under the lock, while toTree builds its tree with the lock held.
 */
#include "processor/session/FavouriteSlots.h"
#include "processor/session/StateCodec.h"

namespace ombrix
{

FavouriteSlot FavouriteSlots::get (int slot) const
{
    if (! isValidSlot (slot))
        return {};
    const juce::ScopedLock sl (lock);
    return slots[(size_t) slot - 1];
}

void FavouriteSlots::store (int slot, const juce::String& name, const juce::ValueTree& state)
{
    if (! isValidSlot (slot))
        return;

    // Copied outside the lock: the copy may be large.
    auto copy = StateCodec::toParameterState (state);

    const juce::ScopedLock sl (lock);
    auto& s = slots[(size_t) slot - 1];
    // A state that converts to an invalid tree leaves the slot marked empty, though the slot still
    // takes the name.
    s.occupied = copy.isValid();
    s.name = StateLimits::limitName (name);
    s.state = copy;
}

void FavouriteSlots::clear (int slot)
{
    if (! isValidSlot (slot))
        return;
    const juce::ScopedLock sl (lock);
    slots[(size_t) slot - 1] = {};
}

void FavouriteSlots::clearAll()
{
    const juce::ScopedLock sl (lock);
    for (auto& s : slots)
        s = {};
}

juce::ValueTree FavouriteSlots::toTree() const
{
    juce::ValueTree favourites (stateIds::favourites);
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        juce::ValueTree slot (stateIds::slot);
        // Each slot is written, empty or not, with its 1-based index, so restoreFrom places it by
        // index rather than by child order.
        slot.setProperty (stateIds::index, i + 1, nullptr)
            .setProperty (stateIds::occupied, s.occupied ? 1 : 0, nullptr)
            .setProperty (stateIds::name, s.name, nullptr);
        if (s.occupied && s.state.isValid())
            slot.appendChild (s.state.createCopy(), nullptr);
        favourites.appendChild (slot, nullptr);
    }
    return favourites;
}

void FavouriteSlots::restoreFrom (const juce::ValueTree& favourites)
{
    // Built aside and moved in whole: slots missing from the tree end empty, and when two children
    // share an index the later one wins.
    std::array<FavouriteSlot, numSlots> restored;

    for (const auto& child : favourites)
    {
        const int index = child.getProperty (stateIds::index, 0);
        if (! isValidSlot (index))
            continue;

        auto& s = restored[(size_t) index - 1];
        s.occupied = (int) child.getProperty (stateIds::occupied, 0) != 0;
        s.name = StateLimits::limitName (child.getProperty (stateIds::name).toString());
        // Only the first child counts as the state; an occupied flag without a child keeps
        // occupied true with an invalid state.
        s.state = s.occupied && child.getNumChildren() > 0 ? StateCodec::toParameterState (child.getChild (0))
                                                           : juce::ValueTree();
    }

    const juce::ScopedLock sl (lock);
    slots = std::move (restored);
}

} // namespace ombrix
