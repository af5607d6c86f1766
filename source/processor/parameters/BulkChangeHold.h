#pragma once

#include <atomic>
#include <cstdint>

namespace juce
{
class AudioProcessorValueTreeState;
}

namespace ombrix
{

// One instance's bulk-change hold. While a preset, a program or a host state is applied,
// its many parameter changes (and the tree copies that trail them) must not mark the
// current preset as modified, nor reach the master switch as the user's switching. The
// hold is a deadline on the steady clock that only ever moves forward. Each processor
// owns its own: a host loads many instances into one process, and one instance's preset
// load must not swallow the edits and automation another receives meanwhile.
class BulkChangeHold
{
public:
    static constexpr std::int64_t holdNs = 250'000'000;

    using Clock = std::int64_t (*)() noexcept;

    // What owns a hold: the processor, found through its parameter tree by the objects
    // that apply bulk changes to that tree or watch it.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual BulkChangeHold& getBulkChangeHold() noexcept = 0;
    };

    // The hold of the processor the tree belongs to; null when that processor owns none.
    static BulkChangeHold* of (const juce::AudioProcessorValueTreeState& tree) noexcept;

    // Raises the deadline to now + 250 ms (never lowers it). Lock-free, any thread.
    void extend() noexcept;

    // True while now is before the deadline. Lock-free, any thread.
    bool isActive() const noexcept;

    // Test seams: replaces the steady clock of every hold (nullptr restores it), and
    // clears this hold's deadline so that a test's fake time cannot leak into later steps.
    static void setClockForTesting (Clock clock) noexcept;
    void resetForTesting() noexcept;

private:
    std::atomic<std::int64_t> deadlineNs { 0 };
};

// Raises the hold when the scoped operation starts and again when it ends, so the
// tree updates the framework makes shortly after the operation are covered too. A null
// hold (a tree whose processor owns none) raises nothing.
class BulkChangeHoldScope
{
public:
    explicit BulkChangeHoldScope (BulkChangeHold* holdToRaise) noexcept : hold (holdToRaise) { raise(); }
    explicit BulkChangeHoldScope (BulkChangeHold& holdToRaise) noexcept : BulkChangeHoldScope (&holdToRaise) {}
    ~BulkChangeHoldScope() noexcept { raise(); }

    BulkChangeHoldScope (const BulkChangeHoldScope&) = delete;
    BulkChangeHoldScope& operator= (const BulkChangeHoldScope&) = delete;

private:
    void raise() noexcept
    {
        if (hold != nullptr)
            hold->extend();
    }

    BulkChangeHold* const hold;
};

} // namespace ombrix
