/*
 * Designs audio-EQ cookbook biquad coefficients for a low shelf, peaking filter or high shelf.
 * updateCorner caches the cosine and alpha of the corner, and it runs only when the rate, corner
 * or q change. design builds the coefficients from that cache and the present gain, so setGainDb
 * needs one power and no trigonometry. The running states belong to the Biquad base and are never
 * touched here.
 */
#include "circuits/dynamics/ShelfFilter.h"

#include "circuits/core/SafeClamp.h"

#include <cmath>

namespace ombrix::circuits
{

ShelfFilter::ShelfFilter() noexcept
{
    // Constructed transparent; the corner terms are ready for the first gain change.
    updateCorner();
}

void ShelfFilter::setup (double newSampleRate, int newType, double newFrequencyHz, double newQ, double newGainDb) noexcept
{
    sampleRate = newSampleRate;
    type = newType;
    frequencyHz = newFrequencyHz;
    q = newQ;
    // Gain is limited to ±24 dB before design.
    gainDb = clampSafe (newGainDb, -24.0, 24.0);
    updateCorner();
    design();
}

void ShelfFilter::setFrequency (double newFrequencyHz) noexcept
{
    frequencyHz = newFrequencyHz;
    updateCorner();
    design();
}

void ShelfFilter::setGainDb (double newGainDb) noexcept
{
    gainDb = clampSafe (newGainDb, -24.0, 24.0);
    design();
}

void ShelfFilter::updateCorner() noexcept
{
    // w = 2π f / fs and alpha = sin w / (2q); for example, 1000 Hz at 48 kHz gives w ≈ 0.131.
    const double w = 6.283185307179586 * frequencyHz / sampleRate;
    cosW = std::cos (w);
    alpha = std::sin (w) * 0.5 / q;
}

void ShelfFilter::design() noexcept
{
    // Uses 10^(dB/40), the square root of the linear gain, as the cookbook shelf and peak forms
    // require: 12 dB gives about 1.995.
    const double a = std::pow (10.0, gainDb * 0.025);

    double n0, n1, n2, d0, d1, d2;

    switch (type)
    {
        case kLowShelf:
        {
            const double twoSqrtAAlpha = 2.0 * std::sqrt (a) * alpha;
            n0 = a * ((a + 1.0) - (a - 1.0) * cosW + twoSqrtAAlpha);
            n1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW);
            n2 = a * ((a + 1.0) - (a - 1.0) * cosW - twoSqrtAAlpha);
            d0 = (a + 1.0) + (a - 1.0) * cosW + twoSqrtAAlpha;
            d1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosW);
            d2 = (a + 1.0) + (a - 1.0) * cosW - twoSqrtAAlpha;
            break;
        }
        case kPeaking:
            n0 = 1.0 + alpha * a;
            n1 = -2.0 * cosW;
            n2 = 1.0 - alpha * a;
            d0 = 1.0 + alpha / a;
            d1 = -2.0 * cosW;
            d2 = 1.0 - alpha / a;
            break;
        case kHighShelf:
        {
            const double twoSqrtAAlpha = 2.0 * std::sqrt (a) * alpha;
            n0 = a * ((a + 1.0) + (a - 1.0) * cosW + twoSqrtAAlpha);
            n1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW);
            n2 = a * ((a + 1.0) + (a - 1.0) * cosW - twoSqrtAAlpha);
            d0 = (a + 1.0) - (a - 1.0) * cosW + twoSqrtAAlpha;
            d1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosW);
            d2 = (a + 1.0) - (a - 1.0) * cosW - twoSqrtAAlpha;
            break;
        }
        // Any other type becomes a pass-through and returns before the normalisation below.
        default:
            b0 = 1.0;
            b1 = b2 = a1 = a2 = 0.0;
            return;
    }

    // Dividing by d0 normalises the leading denominator term to 1.
    const double inv = 1.0 / d0;
    b0 = n0 * inv;
    b1 = n1 * inv;
    b2 = n2 * inv;
    a1 = d1 * inv;
    a2 = d2 * inv;
}

} // namespace ombrix::circuits
