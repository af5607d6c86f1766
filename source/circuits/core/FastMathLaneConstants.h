#pragma once

#include "circuits/core/FastMath.h"

#include <cfloat>
#include <cstdint>

namespace ombrix::circuits::fastmath
{

/** The fixed numbers of the lane forms of the fast maths, each in every lane (Value holds one
    number in every lane, Bits one bit pattern): the two-lane and the four-lane forms keep the
    same set, built by makeLaneConstants. */
template <typename Value, typename Bits>
struct LaneConstants
{
    Value log2e, roundingBias, ln2, expC3, expC4, expC5, half, one, two, minusOne, signBit, dbToNeper;
    Value expLowest, expHighest, tanhLowest, tanhHighest;
    Value logC1, logC2, logC3, logC4, logC5, sqrt2, exponentField, exponentFieldAndBias, normalLowest, normalHighest;
    Bits mantissaMask, oneBits;
};

/** Every number of the set through `splat` (a double in every lane) and `splatBits` (a bit
    pattern in every lane). */
template <typename Set, typename Splat, typename SplatBits>
constexpr Set makeLaneConstants (Splat splat, SplatBits splatBits) noexcept
{
    return {
        splat (kLog2e),
        splat (kRoundingBias),
        splat (kLn2),
        splat (kExpC3),
        splat (kExpC4),
        splat (kExpC5),
        splat (0.5),
        splat (1.0),
        splat (2.0),
        splat (-1.0),
        splat (-0.0),
        splat (kDbToNeper),
        splat (-700.0),
        splat (700.0),
        splat (-18.0),
        splat (18.0),
        splat (kLogC1),
        splat (kLogC2),
        splat (kLogC3),
        splat (kLogC4),
        splat (kLogC5),
        splat (kSqrt2),
        splat (4503599627370496.0), // 2^52
        splat (4503599627371519.0), // 2^52 + 1023
        splat (DBL_MIN),
        splat (DBL_MAX),
        splatBits (0x000fffffffffffffULL),
        splatBits (0x3ff0000000000000ULL),
    };
}

} // namespace ombrix::circuits::fastmath
