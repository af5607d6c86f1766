#pragma once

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
};

} // namespace ombrix::circuits
