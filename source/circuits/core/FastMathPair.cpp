#include "circuits/core/FastMathPair.h"

#include <cfloat>

namespace ombrix::circuits::fastmath
{

namespace
{
    constexpr PairValue both (double x) noexcept { return { { x, x } }; }
    constexpr PairBits bothBits (std::uint64_t x) noexcept { return { { x, x } }; }
}

// Constant-initialised, so the values are in place before any other file's static
// objects could run a two-lane form.
constinit const PairConstants kPairConstants = {
    both (kLog2e),
    both (kRoundingBias),
    both (kLn2),
    both (kExpC3),
    both (kExpC4),
    both (kExpC5),
    both (0.5),
    both (1.0),
    both (2.0),
    both (-1.0),
    both (-0.0),
    both (kDbToNeper),
    both (-700.0),
    both (700.0),
    both (-18.0),
    both (18.0),
    both (kLogC1),
    both (kLogC2),
    both (kLogC3),
    both (kLogC4),
    both (kLogC5),
    both (kSqrt2),
    both (4503599627370496.0),  // 2^52
    both (4503599627371519.0),  // 2^52 + 1023
    both (DBL_MIN),
    both (DBL_MAX),
    bothBits (0x000fffffffffffffULL),
    bothBits (0x3ff0000000000000ULL),
};

} // namespace ombrix::circuits::fastmath
