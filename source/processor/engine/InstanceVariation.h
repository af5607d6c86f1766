#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix
{

// The per-instance component spread: one 64-bit seed from which every section draws its
// tolerances, and the TrueRail spread that sets how far the components stray.
//
// The seed crosses threads (the host-state restore writes it, the audio thread reads it at
// the next variation application), so it and its change flag are atomics: the flag is
// raised with release after the seed is stored and taken with acquire before the seed is
// read, so a reader that sees the flag also sees the seed that raised it.
class InstanceVariation
{
public:
    static constexpr std::uint64_t kZeroSeedReplacement = 0xc0ffee7ea7c57e01ull;
    static constexpr std::uint64_t kZeroDrawReplacement = 0xa5a5a5a5deadbeefull;

    // Draws a fresh, non-zero seed; TrueRail "A".
    InstanceVariation();

    // Combines two 32-bit random draws and a nanosecond clock count into a seed, never 0.
    static std::uint64_t combineSeed (std::uint32_t a, std::uint32_t b, std::uint64_t clockNs) noexcept;

    // A fresh seed from the platform's random device and monotonic clock.
    static std::uint64_t drawFreshSeed();

    // The spread for a TrueRail index; unknown indices get the smallest spread.
    static double spreadForTrueRail (int trueRailType) noexcept;

    // Stores s (0 becomes a fixed non-zero value). Does not raise the change flag.
    void setSeed (std::uint64_t s) noexcept;
    std::uint64_t getSeed() const noexcept { return seed.load (std::memory_order_acquire); }

    // Adopts a seed restored from a saved state: when it is non-zero and differs from the
    // current one it is stored, and when the processor is prepared the change flag is
    // raised so the audio thread re-seeds the sections. Returns true when adopted.
    bool adoptRestoredSeed (std::uint64_t s, bool prepared) noexcept;

    void markSeedChanged() noexcept { seedChanged.store (true, std::memory_order_release); }
    bool isSeedChanged() const noexcept { return seedChanged.load (std::memory_order_acquire); }
    void clearSeedChanged() noexcept { seedChanged.store (false, std::memory_order_release); }
    // Clears the change flag and returns the seed to apply. The flag is taken before the
    // seed is read: a seed restored in between raises the flag again and is applied by the
    // next block, instead of being cleared away unseen.
    std::uint64_t takeSeedForApplication() noexcept
    {
        return takeSeedForApplication ([] {});
    }

    // The same, with a call between taking the flag and reading the seed: the moment a
    // restore on another thread may land (tests place one there).
    template <typename Between>
    std::uint64_t takeSeedForApplication (Between&& between) noexcept
    {
        seedChanged.exchange (false, std::memory_order_acq_rel);
        between();
        return getSeed();
    }

    // Audio and preparing thread only.
    void setTrueRail (int t) noexcept;
    int getTrueRailType() const noexcept { return trueRailType; }
    double getSpread() const noexcept { return spread; }

private:
    std::atomic<std::uint64_t> seed { kZeroDrawReplacement };
    std::atomic<bool> seedChanged { false };
    int trueRailType = 0;
    double spread = 0.0667;
};

} // namespace ombrix
