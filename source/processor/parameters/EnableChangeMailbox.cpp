/*
 * Writes to the per-enable slots that the header's drain empties, and polls them.
 */
#include "processor/parameters/EnableChangeMailbox.h"

namespace ombrix
{

void EnableChangeMailbox::post (int slot, bool on, bool bulk) noexcept
{
    if (slot < 0 || slot >= numSlots)
        return;

    // Adding 1 makes the first sequence 1, so a posted word is never 0, the empty mark.
    const auto sequence = nextSequence.fetch_add (1, std::memory_order_relaxed) + 1;
    const auto word = (sequence << 2) | (bulk ? 2u : 0u) | (on ? 1u : 0u);
    auto& target = slots[(size_t) slot];
    auto current = target.load (std::memory_order_relaxed);

    // Two threads posting the same enable at once: the later change must win.
    while ((current >> 2) < sequence
           && ! target.compare_exchange_weak (current, word, std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

bool EnableChangeMailbox::hasPending() const noexcept
{
    // Any nonzero slot means a change is waiting. The drain's exchange is what actually takes it.
    for (const auto& slot : slots)
        if (slot.load (std::memory_order_relaxed) != 0)
            return true;
    return false;
}

} // namespace ombrix
