#include "circuits/core/FastMathQuad.h"

#include <cfloat>

namespace ombrix::circuits::fastmath
{

namespace
{
    constexpr QuadValue all (double x) noexcept { return { { x, x, x, x } }; }
    constexpr QuadBits allBits (std::uint64_t x) noexcept { return { { x, x, x, x } }; }
}

// Constant-initialised, as the two-lane set: no static object can run a kernel before it.
constinit const QuadConstants kQuadConstants = {
    all (kLog2e),
    all (kRoundingBias),
    all (kLn2),
    all (kExpC3),
    all (kExpC4),
    all (kExpC5),
    all (0.5),
    all (1.0),
    all (2.0),
    all (-1.0),
    all (-0.0),
    all (kDbToNeper),
    all (-700.0),
    all (700.0),
    all (-18.0),
    all (18.0),
    all (kLogC1),
    all (kLogC2),
    all (kLogC3),
    all (kLogC4),
    all (kLogC5),
    all (kSqrt2),
    all (4503599627370496.0),  // 2^52
    all (4503599627371519.0),  // 2^52 + 1023
    all (DBL_MIN),
    all (DBL_MAX),
    allBits (0x000fffffffffffffULL),
    allBits (0x3ff0000000000000ULL),
};

} // namespace ombrix::circuits::fastmath
