/*
 * Holds an instance's random seed and TrueRail spread. The constructor stores a seed mixed from
 * two random-device draws and a steady-clock count. Restores go through adoptRestoredSeed, which
 * ignores zero and unchanged seeds and raises the change flag only when the processor is prepared.
 */
#include "processor/engine/InstanceVariation.h"

#include <chrono>
#include <random>

namespace ombrix
{

InstanceVariation::InstanceVariation()
{
    seed.store (drawFreshSeed(), std::memory_order_release);
}

std::uint64_t InstanceVariation::combineSeed (std::uint32_t a, std::uint32_t b, std::uint64_t clockNs) noexcept
{
    // Widen before shifting: a 32-bit value shifted by 32 would be undefined.
    const auto s = clockNs ^ (static_cast<std::uint64_t> (a) << 32) ^ static_cast<std::uint64_t> (b);
    // The XOR can cancel to 0, so 0 is replaced by a fixed non-zero value.
    return s != 0 ? s : kZeroDrawReplacement;
}

std::uint64_t InstanceVariation::drawFreshSeed()
{
    std::random_device device;
    const auto a = static_cast<std::uint32_t> (device());
    const auto b = static_cast<std::uint32_t> (device());
    const auto t = std::chrono::duration_cast<std::chrono::nanoseconds> (
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    return combineSeed (a, b, static_cast<std::uint64_t> (t));
}

double InstanceVariation::spreadForTrueRail (int trueRailType) noexcept
{
    switch (trueRailType)
    {
        // Index 1 gives 0.1333, index 2 gives 0.2, and every other index, 0 included, gives
        // 0.0667.
        case 1: return 0.1333;
        case 2: return 0.2;
        default: return 0.0667;
    }
}

void InstanceVariation::setSeed (std::uint64_t s) noexcept
{
    seed.store (s != 0 ? s : kZeroSeedReplacement, std::memory_order_release);
}

bool InstanceVariation::adoptRestoredSeed (std::uint64_t s, bool prepared) noexcept
{
    // An equal seed raises no flag, so the sections are not seeded again.
    if (s == 0 || s == getSeed())
        return false;

    setSeed (s);
    if (prepared)
        markSeedChanged();
    return true;
}

void InstanceVariation::setTrueRail (int t) noexcept
{
    trueRailType = t;
    spread = spreadForTrueRail (t);
}

} // namespace ombrix
