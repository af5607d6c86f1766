/*
 * Designs a second-order Butterworth low- or high-pass from the rate, corner and type on each
 * call. Only the Biquad coefficients change, never its states.
 */
#include "circuits/dynamics/SidechainFilter.h"

#include <cmath>

namespace ombrix::circuits
{

void SidechainFilter::setup (double newSampleRate, double newFrequencyHz, bool isHighPass) noexcept
{
    sampleRate = newSampleRate;
    frequencyHz = newFrequencyHz;
    highPass = isHighPass;
    design();
}

void SidechainFilter::setFrequency (double newFrequencyHz) noexcept
{
    frequencyHz = newFrequencyHz;
    design();
}

void SidechainFilter::design() noexcept
{
    const double w = 6.283185307179586 * frequencyHz / sampleRate;
    const double sinW = std::sin (w);
    const double cosW = std::cos (w);
    // Butterworth Q is 1/√2, so alpha = sin w / (2Q) reduces to sin w · 0.7071.
    const double alpha = sinW * 0.7071067811865475;
    const double c = 1.0 / (1.0 + alpha);

    if (highPass)
    {
        b0 = c * (1.0 + cosW) * 0.5;
        b1 = -c * (1.0 + cosW);
    }
    else
    {
        b0 = c * (1.0 - cosW) * 0.5;
        b1 = c * (1.0 - cosW);
    }

    // Both responses have b2 equal to b0.
    b2 = b0;
    a1 = -2.0 * c * cosW;
    a2 = c * (1.0 - alpha);
}

} // namespace ombrix::circuits
