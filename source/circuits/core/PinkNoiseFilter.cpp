#include "circuits/core/PinkNoiseFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace ombrix::circuits
{

namespace
{
constexpr fastmath::PairValue both (double x) noexcept { return { { x, x } }; }
} // namespace

// Constant-initialised: in place before any static object could run a filter.
constinit const PinkNoiseFilterPair::PairConstants PinkNoiseFilterPair::kPairConstants = {
    { both (0.99886), both (0.99332), both (0.969), both (0.8665), both (0.55), both (-0.7616) },
    { both (0.0555179), both (0.0750759), both (0.153852), both (0.3104856), both (0.5329522), both (-0.016898) },
    both (0.11),
    both (0.058982),
    both (0.115926),
    both (1.0),
};

namespace
{
// Power of the blended filter's output in 20 Hz..20 kHz per unit of white power, from
// its response on a logarithmic grid (the integrand is smooth there).
double audioBandPower (double blend, double sampleRate) noexcept
{
    constexpr double poles[] { 0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616 };
    constexpr double gains[] { 0.0555179, 0.0750759, 0.153852, 0.3104856, 0.5329522, -0.016898 };
    constexpr int points = 256;
    const double top = std::min (20000.0, 0.5 * sampleRate), step = std::log (top / 20.0) / points;
    double sum = 0.0;
    for (int i = 0; i <= points; ++i)
    {
        const double hz = 20.0 * std::exp (step * i);
        const std::complex<double> z1 = std::polar (1.0, -6.283185307179586 * hz / sampleRate); // z^-1
        std::complex<double> pink = 0.058982 + 0.11 * 0.115926 * z1;
        for (int k = 0; k < 6; ++k)
            pink += 0.11 * gains[k] / (1.0 - poles[k] * z1);
        const double power = std::norm ((1.0 - blend) + blend * pink);
        sum += (i == 0 || i == points ? 0.5 : 1.0) * power * hz; // df = hz · d(log hz)
    }
    return sum * step * 2.0 / sampleRate;
}
} // namespace

double PinkNoiseFilter::audioBandScale (double blend, double sampleRate) noexcept
{
    return std::sqrt (audioBandPower (blend, 96000.0) / audioBandPower (blend, sampleRate));
}

} // namespace ombrix::circuits
