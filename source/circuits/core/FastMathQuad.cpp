#include "circuits/core/FastMathQuad.h"


namespace ombrix::circuits::fastmath
{

namespace
{
constexpr QuadValue all (double x) noexcept { return { { x, x, x, x } }; }
constexpr QuadBits allBits (std::uint64_t x) noexcept { return { { x, x, x, x } }; }
} // namespace

// Constant-initialised, as the two-lane set: no static object can run a kernel before it.
constinit const QuadConstants kQuadConstants = makeLaneConstants<QuadConstants> (all, allBits);

} // namespace ombrix::circuits::fastmath
