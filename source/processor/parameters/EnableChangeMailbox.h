#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ombrix
{

// Carries enable changes told off the message thread (on a host's own thread, or on the
// audio thread by a format that tells listeners where it sets values) to the message
// thread without locking or allocating. One slot per enable
// keeps the latest value; a global sequence number keeps the order in which the
// enables last changed, so the message thread replays them as they happened.
class EnableChangeMailbox
{
public:
    static constexpr int numSlots = 10;

    // Records that enable `slot` changed to `on`; `bulk` marks a change made while a
    // state, preset or program was being applied, which must still count as such when
    // it is replayed after that hold has run out. Lock-free, any thread.
    void post (int slot, bool on, bool bulk = false) noexcept;

    // Takes every pending change, oldest first, and hands it to `deliver (slot, on, bulk)`.
    // Message thread.
    template <typename Deliver>
    void drain (Deliver&& deliver)
    {
        struct Pending
        {
            std::uint64_t sequence;
            int slot;
            bool on, bulk;
        };
        std::array<Pending, numSlots> pending {};
        int count = 0;

        for (int i = 0; i < numSlots; ++i)
            if (const auto word = slots[(size_t) i].exchange (0, std::memory_order_acquire); word != 0)
                pending[(size_t) count++] = { word >> 2, i, (word & 1u) != 0, (word & 2u) != 0 };

        // Insertion sort: at most ten entries.
        for (int i = 1; i < count; ++i)
            for (int j = i; j > 0 && pending[(size_t) j].sequence < pending[(size_t) j - 1].sequence; --j)
                std::swap (pending[(size_t) j], pending[(size_t) j - 1]);

        for (int i = 0; i < count; ++i)
            deliver (pending[(size_t) i].slot, pending[(size_t) i].on, pending[(size_t) i].bulk);
    }

    bool hasPending() const noexcept;

private:
    // 0 means empty; otherwise (sequence << 2) | (bulk << 1) | on.
    std::array<std::atomic<std::uint64_t>, numSlots> slots {};
    std::atomic<std::uint64_t> nextSequence { 0 };
};

} // namespace ombrix
