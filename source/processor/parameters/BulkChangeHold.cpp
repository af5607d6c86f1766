#include "processor/parameters/BulkChangeHold.h"

#include <atomic>
#include <chrono>

namespace ombrix::BulkChangeHold
{
namespace
{
std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<std::int64_t> bulkChangeDeadlineNs { 0 };
std::atomic<Clock> clockSource { &steadyNowNs };

std::int64_t now() noexcept
{
    return clockSource.load (std::memory_order_acquire)();
}
} // namespace

void extend() noexcept
{
    const auto target = now() + holdNs;
    auto current = bulkChangeDeadlineNs.load (std::memory_order_relaxed);

    while (current < target
           && ! bulkChangeDeadlineNs.compare_exchange_weak (current, target, std::memory_order_release,
                                                            std::memory_order_relaxed))
    {
    }
}

bool isActive() noexcept
{
    return now() < bulkChangeDeadlineNs.load (std::memory_order_acquire);
}

void setClockForTesting (Clock clock) noexcept
{
    clockSource.store (clock != nullptr ? clock : &steadyNowNs, std::memory_order_release);
}

void resetForTesting() noexcept
{
    bulkChangeDeadlineNs.store (0, std::memory_order_release);
}

} // namespace ombrix::BulkChangeHold
