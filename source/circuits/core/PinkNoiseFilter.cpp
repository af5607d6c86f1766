#include "circuits/core/PinkNoiseFilter.h"

namespace ombrix::circuits
{

namespace
{
    constexpr fastmath::PairValue both (double x) noexcept { return { { x, x } }; }
}

// Constant-initialised: in place before any static object could run a filter.
constinit const PinkNoiseFilterPair::PairConstants PinkNoiseFilterPair::kPairConstants = {
    { both (0.99886), both (0.99332), both (0.969), both (0.8665), both (0.55), both (-0.7616) },
    { both (0.0555179), both (0.0750759), both (0.153852), both (0.3104856), both (0.5329522), both (-0.016898) },
    both (0.11),
    both (0.058982),
    both (0.115926),
    both (1.0),
};

} // namespace ombrix::circuits
