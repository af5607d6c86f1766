#pragma once

#include "circuits/dynamics/CompMath.h"

namespace ombrix::circuits
{

// First-order high-pass in front of a compressor detector: the detector hears the input
// minus its low-passed part, so bass energy below the corner pumps the gain less.
class DetectorFeedFilter
{
public:
    double sampleRate = 48000.0;
    double cornerHz = 120.0;
    double coef = 0.0;
    double state = 0.0;

    DetectorFeedFilter() noexcept { updateCoef(); }

    // Takes a new rate, keeps the corner (re-clamped) and clears nothing.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = sanitiseSampleRate (newSampleRate);
        cornerHz = clampSafe (cornerHz, 10.0, 1000.0);
        updateCoef();
    }

    void reset() noexcept { state = 0.0; }

    // Corner clamped to 10..1000 Hz; the coefficient also keeps it below 0.45 fs.
    void setCornerHz (double hz) noexcept
    {
        cornerHz = clampSafe (hz, 10.0, 1000.0);
        updateCoef();
    }

    // Returns the rectified high-passed sample the detector works on.
    double process (double x) noexcept
    {
        state += (x - state) * coef;
        return std::abs (x - state);
    }

private:
    void updateCoef() noexcept
    {
        const double corner = cornerHz < 0.45 * sampleRate ? cornerHz : 0.45 * sampleRate;
        coef = 1.0 - std::exp (-6.283185307179586 * corner / sampleRate);
    }
};

} // namespace ombrix::circuits
