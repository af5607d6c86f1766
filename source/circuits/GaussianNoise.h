#pragma once

#include "FastMath.h"
#include "RandomStream.h"

#include <bit>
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
        const __m128d f = _mm_mul_pd (_mm_sqrt_pd (_mm_div_pd (_mm_mul_pd (_mm_set1_pd (-2.0), logOfRadius (r0, r1)), r)),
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

    /** fastLog of two squared radii, in the lanes (r0, r1). A radius lies in [2^-50, 1),
        so only fastLog's normal path is ever taken. */
    static __m128d logOfRadius (double r0, double r1) noexcept
    {
        double m0, m1;
        const int e0 = splitMantissa (r0, m0);
        const int e1 = splitMantissa (r1, m1);

        const __m128d m = _mm_set_pd (m1, m0);
        const __m128d one = _mm_set1_pd (1.0);
        const __m128d s = _mm_div_pd (_mm_sub_pd (m, one), _mm_add_pd (m, one));
        const __m128d t = _mm_mul_pd (s, s);
        __m128d series = _mm_mul_pd (t, _mm_set1_pd (0.09090909090909091));
        series = _mm_mul_pd (t, _mm_add_pd (_mm_set1_pd (0.1111111111111111), series));
        series = _mm_mul_pd (t, _mm_add_pd (_mm_set1_pd (0.14285714285714285), series));
        series = _mm_mul_pd (t, _mm_add_pd (_mm_set1_pd (0.2), series));
        series = _mm_mul_pd (t, _mm_add_pd (_mm_set1_pd (0.3333333333333333), series));
        series = _mm_add_pd (one, series);
        const __m128d e = _mm_set_pd (static_cast<double> (e1), static_cast<double> (e0));
        return _mm_add_pd (_mm_mul_pd (_mm_mul_pd (_mm_set1_pd (2.0), s), series), _mm_mul_pd (e, _mm_set1_pd (kLn2)));
    }

    /** fastLog's split of a normal positive x into a mantissa in [sqrt(1/2), sqrt(2)) and
        an exponent. */
    static int splitMantissa (double x, double& m) noexcept
    {
        const auto bits = std::bit_cast<std::uint64_t> (x);
        int e = static_cast<int> (bits >> 52) - 1023;
        m = std::bit_cast<double> ((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
        if (m >= 1.4142135623730951)
        {
            m *= 0.5;
            ++e;
        }
        return e;
    }

    std::uint64_t state = kTag;
    std::uint64_t stateAfterFirstPair = kTag;
    double queued[3] {}; // the next deviates, the one to come first last
    int pending = 0;
};

} // namespace ombrix::circuits
