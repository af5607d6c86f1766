/*
 * Keeps one EQ band as a state-variable filter whose setters only set dirty bits. design
 * recomputes just the cached terms whose inputs changed: the power of ten for gain and the tangent
 * for frequency. It then rebuilds the SVF coefficients and output mix. takeDesigns lets a stereo
 * pair design whichever filter changed and copy both filters' coefficients into its lanes.
 */
#include "circuits/eq/EQBandFilter.h"

#include "circuits/core/SampleRate.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace ombrix::circuits::eqcore
{

void EQBandFilter::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    // A rate change invalidates the tangent, and the filter is designed immediately rather than at
    // the next tick.
    dirty |= frequencyChanged;
    design();
}

void EQBandFilter::setType (int newType) noexcept
{
    // Any type other than a low or high shelf becomes a bell.
    const int clamped = newType == lowShelf || newType == highShelf ? newType : bell;
    if (clamped != type)
    {
        type = clamped;
        dirty |= shapeChanged;
    }
}

void EQBandFilter::setFrequency (double hz) noexcept
{
    // Setting an unchanged value leaves the dirty bits alone, so repeated sets cost no redesign.
    if (hz != frequencyHz)
    {
        frequencyHz = hz;
        dirty |= frequencyChanged;
    }
}

void EQBandFilter::setGainDb (double dB) noexcept
{
    if (dB != gainDb)
    {
        gainDb = dB;
        dirty |= gainChanged;
    }
}

void EQBandFilter::setQ (double newQ) noexcept
{
    if (newQ != q)
    {
        q = newQ;
        dirty |= shapeChanged;
    }
}

double EQBandFilter::getDesignedFrequencyHz() const noexcept
{
    return clampSafe (frequencyHz, kMinFrequencyHz, kMaxFrequencyRatio * sampleRate);
}

void EQBandFilter::design() noexcept
{
    if ((dirty & gainChanged) != 0)
    {
        // At 6 dB, A ≈ 1.995, rootA ≈ 1.413 and rootRootA ≈ 1.189.
        amplitude = std::pow (10.0, gainDb / 20.0);
        rootA = std::sqrt (amplitude);
        rootRootA = std::sqrt (rootA);
    }

    // The frequency is held within [10 Hz, 0.45 fs]: 30 kHz at 48 kHz designs at 21.6 kHz.
    if ((dirty & frequencyChanged) != 0)
        warped = std::tan (std::numbers::pi * getDesignedFrequencyHz() / sampleRate);

    // Clears the change bits and marks the design as not yet taken by a pair.
    dirty = designNotTaken;

    // The Q floor keeps 1/Q finite.
    const double safeQ = q > 1e-3 ? q : 1e-3;
    double g, k;
    switch (type)
    {
        case lowShelf:
            g = warped / rootRootA;
            k = 1.0 / safeQ;
            m0 = 1.0;
            m1 = k * (rootA - 1.0);
            m2 = amplitude - 1.0;
            break;

        case highShelf:
            g = warped * rootRootA;
            k = 1.0 / safeQ;
            m0 = amplitude;
            m1 = k * (rootA - amplitude);
            m2 = 1.0 - amplitude;
            break;

        default:
            g = warped;
            // For a bell, m1 = k(A - 1), so at 0 dB the band outputs its input.
            k = 1.0 / (safeQ * rootA);
            m0 = 1.0;
            m1 = k * (amplitude - 1.0);
            m2 = 0.0;
            break;
    }

    // These are the trapezoidal SVF gains that tick and the pair use.
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

void EQBandFilterPair::takeDesigns (EQBandFilter& left, EQBandFilter& right) noexcept
{
    for (auto* f : { &left, &right })
        if ((f->dirty & EQBandFilter::kRedesign) != 0)
            f->design();
    // Clearing everything, including designNotTaken, stops the pair copying again until a filter
    // next designs.
    left.dirty = right.dirty = 0;

    a1[0] = left.a1;
    a1[1] = right.a1;
    a2[0] = left.a2;
    a2[1] = right.a2;
    a3[0] = left.a3;
    a3[1] = right.a3;
    m0[0] = left.m0;
    m0[1] = right.m0;
    m1[0] = left.m1;
    m1[1] = right.m1;
    m2[0] = left.m2;
    m2[1] = right.m2;
}

} // namespace ombrix::circuits::eqcore
