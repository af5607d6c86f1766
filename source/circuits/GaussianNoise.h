#pragma once

#include "FastMath.h"
#include "RandomStream.h"

#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

/** Gaussian deviates with standard deviation 1/sqrt(3) (the RMS of uniform noise in
    [-1, 1], so it can replace such noise at the same level), from a seeded SplitMix64
    stream by the polar method on 26-bit integers. */
class GaussianNoise
{
public:
    /** The stream state of a source that has never been seeded. */
    static constexpr std::uint64_t kTag = 0x476175734e6f6973ULL;

    /** Restarts the stream at `newState` and drops a cached deviate. */
    void setState (std::uint64_t newState) noexcept
    {
        state = newState;
        hasCached = false;
        cachedDeviate = 0.0;
    }

    std::uint64_t getState() const noexcept { return state; }

    /** Next deviate; the two of a pair come on consecutive calls. */
    double next() noexcept
    {
        if (hasCached)
        {
            hasCached = false;
            return cachedDeviate;
        }

        constexpr std::int64_t half = std::int64_t { 1 } << 25;
        constexpr std::int64_t maxRadius = (std::int64_t { 1 } << 50) - 1;
        std::int64_t a, b, s;

        // Integer rejection keeps the test exact and cheap.
        do
        {
            const auto w = next64 (state);
            a = static_cast<std::int64_t> ((w >> 12) & ((std::uint64_t { 1 } << 26) - 1)) - half;
            b = static_cast<std::int64_t> (w >> 38) - half;
            s = a * a + b * b;
        } while (s == 0 || s > maxRadius);

        const double r = static_cast<double> (s) * 0x1.0p-50;
        const double f = std::sqrt (-2.0 * fastLog (r) / r) * 1.72063788530119e-8; // 2^-25 / sqrt(3)

        cachedDeviate = static_cast<double> (a) * f;
        hasCached = true;
        return static_cast<double> (b) * f;
    }

private:
    std::uint64_t state = kTag;
    double cachedDeviate = 0.0;
    bool hasCached = false;
};

} // namespace ombrix::circuits
