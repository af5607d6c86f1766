#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <array>

namespace ombrix
{

// One favourite: a name and a stored parameter state.
struct FavouriteSlot
{
    bool occupied = false;
    juce::String name;
    juce::ValueTree state; // invalid when empty
};

// The five favourite slots that travel in the host state. Slots are numbered
// 1 to 5; every other number is ignored. All access takes the slots' own lock.
class FavouriteSlots
{
public:
    static constexpr int numSlots = 5;

    // The slot's flag, name and state; the state is shared with the slot, not
    // copied. An empty slot record for numbers outside 1..5.
    FavouriteSlot get (int slot) const;

    // Stores a deep copy of the state, cut down to a plain parameter state.
    void store (int slot, const juce::String& name, const juce::ValueTree& state);

    void clear (int slot);
    void clearAll();

    // The "Favourites" child of the host state, slots in order 1 to 5.
    juce::ValueTree toTree() const;

    // Empties every slot, then reads the "Slot" children of a "Favourites" tree
    // (an invalid tree just empties them).
    void restoreFrom (const juce::ValueTree& favourites);

private:
    static bool isValidSlot (int slot) { return slot >= 1 && slot <= numSlots; }

    mutable juce::CriticalSection lock;
    std::array<FavouriteSlot, numSlots> slots;
};

} // namespace ombrix
