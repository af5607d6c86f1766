#include "circuits/core/WideLanes.h"

#include <atomic>

namespace ombrix::circuits
{

namespace
{
bool detectWideLanes() noexcept
{
#if OMBRIX_HAS_WIDE_LANES
    // The indicator may not be filled in yet when this runs during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

const bool hasWideLanes = detectWideLanes();
std::atomic<bool> wideLanesAllowed { true };
} // namespace

bool processorHasWideLanes() noexcept
{
    return hasWideLanes;
}

bool wideLanesAvailable() noexcept
{
    return hasWideLanes && wideLanesAllowed.load (std::memory_order_relaxed);
}

void setWideLanesAllowed (bool allowed) noexcept
{
    wideLanesAllowed.store (allowed, std::memory_order_relaxed);
}

} // namespace ombrix::circuits
