#pragma once

#include "circuits/core/FastMathPair.h"
#include "circuits/core/RandomStream.h"

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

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

    /** Restarts the stream at `newState` and drops the deviates already made. */
    void setState (std::uint64_t newState) noexcept
    {
        state = newState;
        stateAfterFirstPair = newState;
        pending = 0;
    }

    /** The stream state after the pair of the deviate returned last. */
    std::uint64_t getState() const noexcept { return pending >= 2 ? stateAfterFirstPair : state; }

    /** Next deviate; the two of a pair come on consecutive calls, the b-based one first. */
    double next() noexcept
    {
        if (pending > 0)
            return queued[--pending];

        // Two pairs at a time: their logarithms, divisions and roots share the two lanes
        // of one register, operation for operation as for a single pair.
        std::int64_t a0, b0, a1, b1;
        const double r0 = drawPair (a0, b0);
        stateAfterFirstPair = state;
        const double r1 = drawPair (a1, b1);

        const __m128d r = _mm_set_pd (r1, r0);
        const __m128d f = _mm_mul_pd (_mm_sqrt_pd (_mm_div_pd (_mm_mul_pd (_mm_set1_pd (-2.0), fastLogPair (r)), r)),
                                      _mm_set1_pd (1.72063788530119e-8)); // 2^-25 / sqrt(3)
        alignas (16) double fs[2];
        _mm_store_pd (fs, f);

        queued[2] = static_cast<double> (a0) * fs[0];
        queued[1] = static_cast<double> (b1) * fs[1];
        queued[0] = static_cast<double> (a1) * fs[1];
        pending = 3;
        return static_cast<double> (b0) * fs[0];
    }

private:
    /** Draws until a point falls inside the unit circle (not at its centre); returns its
        squared radius. Integer rejection keeps the test exact and cheap. */
    double drawPair (std::int64_t& a, std::int64_t& b) noexcept
    {
        constexpr std::int64_t half = std::int64_t { 1 } << 25;
        constexpr std::int64_t maxRadius = (std::int64_t { 1 } << 50) - 1;
        std::int64_t s;

        do
        {
            const auto w = next64 (state);
            a = static_cast<std::int64_t> ((w >> 12) & ((std::uint64_t { 1 } << 26) - 1)) - half;
            b = static_cast<std::int64_t> (w >> 38) - half;
            s = a * a + b * b;
        } while (s == 0 || s > maxRadius);

        return static_cast<double> (s) * 0x1.0p-50;
    }

    std::uint64_t state = kTag;
    std::uint64_t stateAfterFirstPair = kTag;
    double queued[3] {}; // the next deviates, the one to come first last
    int pending = 0;
};

} // namespace ombrix::circuits
