#include "circuits/core/FastMathPair.h"


namespace ombrix::circuits::fastmath
{

namespace
{
constexpr PairValue both (double x) noexcept { return { { x, x } }; }
constexpr PairBits bothBits (std::uint64_t x) noexcept { return { { x, x } }; }
} // namespace

// Constant-initialised, so the values are in place before any other file's static
// objects could run a two-lane form.
constinit const PairConstants kPairConstants = makeLaneConstants<PairConstants> (both, bothBits);

} // namespace ombrix::circuits::fastmath
