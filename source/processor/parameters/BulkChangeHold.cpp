/*
 * Implements the per-instance hold as one atomic deadline, compared against a clock that every
 * hold in the process shares. extend only pushes the deadline forward and isActive compares it
 * with now. The test seams swap the shared clock or zero one deadline.
 */
#include "processor/parameters/BulkChangeHold.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>

namespace ombrix
{
namespace
{
std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One clock serves every hold. A test's replacement is stored with release, so each later acquire
// load sees it.
std::atomic<BulkChangeHold::Clock> clockSource { &steadyNowNs };

std::int64_t now() noexcept
{
    return clockSource.load (std::memory_order_acquire)();
}
} // namespace

BulkChangeHold* BulkChangeHold::of (const juce::AudioProcessorValueTreeState& tree) noexcept
{
    auto* owner = dynamic_cast<Owner*> (&tree.processor);
    return owner != nullptr ? &owner->getBulkChangeHold() : nullptr;
}

void BulkChangeHold::extend() noexcept
{
    const auto target = now() + holdNs;
    auto current = deadlineNs.load (std::memory_order_relaxed);

    // The loop writes only while its target is later than the stored deadline. A failed compare
    // reloads current, so a later deadline set meanwhile by another thread ends the loop without
    // being overwritten.
    while (current < target
           && ! deadlineNs.compare_exchange_weak (current, target, std::memory_order_release,
                                                  std::memory_order_relaxed))
    {
    }
}

bool BulkChangeHold::isActive() const noexcept
{
    return now() < deadlineNs.load (std::memory_order_acquire);
}

void BulkChangeHold::setClockForTesting (Clock clock) noexcept
{
    clockSource.store (clock != nullptr ? clock : &steadyNowNs, std::memory_order_release);
}

void BulkChangeHold::resetForTesting() noexcept
{
    deadlineNs.store (0, std::memory_order_release);
}

} // namespace ombrix
