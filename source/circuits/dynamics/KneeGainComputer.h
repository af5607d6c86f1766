#pragma once

#include "circuits/dynamics/CompMath.h"

#include <cmath>

namespace ombrix::circuits
{

// Static compressor curve: reduction in dB (never negative) for a detector level in dB.
class KneeGainComputer
{
public:
    double thresholdDb = -6.0;
    double ratio = 4.0;
    bool softKnee = true;
    double kneeWidthDb = 6.0;

    void set (double newThresholdDb, double newRatio, bool soft, double widthDb) noexcept
    {
        thresholdDb = newThresholdDb;
        ratio = newRatio;
        softKnee = soft;
        kneeWidthDb = widthDb;
    }

    // Quadratic knee of width W centred on the threshold, straight line above it.
    double reductionDb (double levelDb) const noexcept
    {
        const double width = softKnee ? kneeWidthDb : 0.0;
        const double lower = thresholdDb - 0.5 * width;
        if (levelDb <= lower)
            return 0.0;

        const double slope = 1.0 - 1.0 / ratio;
        if (levelDb >= thresholdDb + 0.5 * width)
            return (levelDb - thresholdDb) * slope;

        // Only reachable with width > 0 (and for a NaN level, which the callers never pass).
        const double over = levelDb - lower;
        return width > 0.0 ? slope * over * over / (2.0 * width) : 0.0;
    }

    // The same as reductionDb (compLevelDb (envelope)); an envelope clearly below the knee
    // gives 0 without taking its logarithm, which is most of the time in quiet passages.
    double reductionDbAtEnvelope (double envelope) const noexcept
    {
        if (std::abs (envelope) < silentBelow())
            return 0.0;
        return reductionDb (compLevelDb (envelope));
    }

private:
    // The envelope under which the level lies below the knee's lower edge whatever the
    // rounding of the logarithm: a relative margin of 1e-7 is millions of times its
    // error. compLevelDb never reads below -80 dB, so a knee starting lower gets no bound.
    double silentBelow() const noexcept
    {
        const double width = softKnee ? kneeWidthDb : 0.0;
        if (thresholdDb != boundThresholdDb || width != boundWidthDb)
        {
            boundThresholdDb = thresholdDb;
            boundWidthDb = width;
            const double lower = thresholdDb - 0.5 * width;
            bound = lower >= -80.0 ? std::exp (lower / 8.685889638065037) * (1.0 - 1.0e-7) : 0.0;
        }
        return bound;
    }

    mutable double boundThresholdDb = std::nan ("");
    mutable double boundWidthDb = 0.0;
    mutable double bound = 0.0;
};

} // namespace ombrix::circuits
