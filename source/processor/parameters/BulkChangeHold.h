#pragma once

#include <cstdint>

namespace ombrix
{

// The process-wide bulk-change hold. While a preset, a program or a host state is
// applied, its many parameter changes (and the tree copies that trail them) must not
// mark the current preset as modified. The hold is a deadline on the steady clock,
// shared by every instance in the process, that only ever moves forward.
namespace BulkChangeHold
{
inline constexpr std::int64_t holdNs = 250'000'000;

using Clock = std::int64_t (*)() noexcept;

// Raises the deadline to now + 250 ms (never lowers it). Lock-free, any thread.
void extend() noexcept;

// True while now is before the deadline. Lock-free, any thread.
bool isActive() noexcept;

// Test seam: replaces the steady clock (nullptr restores it). Resetting also
// clears the deadline so that a test's fake time cannot leak into other tests.
void setClockForTesting (Clock clock) noexcept;
void resetForTesting() noexcept;
} // namespace BulkChangeHold

// clang-format off
inline void extendBulkChangeHold() noexcept    { BulkChangeHold::extend(); }
inline bool isBulkChangeHoldActive() noexcept  { return BulkChangeHold::isActive(); }
// clang-format on

// Raises the hold when the scoped operation starts and again when it ends, so the
// tree updates the framework makes shortly after the operation are covered too.
class BulkChangeHoldScope
{
public:
    // clang-format off
    BulkChangeHoldScope() noexcept   { extendBulkChangeHold(); }
    ~BulkChangeHoldScope() noexcept  { extendBulkChangeHold(); }
    // clang-format on

    BulkChangeHoldScope (const BulkChangeHoldScope&) = delete;
    BulkChangeHoldScope& operator= (const BulkChangeHoldScope&) = delete;
};

} // namespace ombrix
