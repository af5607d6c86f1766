#pragma once

#include <cmath>

namespace ombrix
{

// The global parallel mix, which scales every amount of processing at once. It glides
// once per block towards the knob so a move never steps the drives, makeups and gains;
// near its ends it snaps to exactly 0 or 1 so a full or an empty mix is exact.
class ParallelMix
{
public:
    // The per-block coefficient for the host rate; starts settled at percent.
    void prepare (double hostSampleRate, float percent) noexcept
    {
        coefficient = 1.0 - std::exp (-12800.004576821339 / hostSampleRate);
        smoothed = target (percent);
    }

    // One block's step towards percent (100 when the parameter is missing); the mix to use.
    float advance (float percent) noexcept
    {
        smoothed += (target (percent) - smoothed) * coefficient;
        if (percent >= 99.99995f && smoothed >= 0.9999995)
            return 1.0f;
        if (percent <= 5e-5f && smoothed <= 5e-7)
            return 0.0f;
        return (float) smoothed;
    }

    double getSmoothed() const noexcept { return smoothed; }
    double getCoefficient() const noexcept { return coefficient; }

    // The output trim of a circuit whose level differs from the dry path: full at an empty
    // mix, none at a full one.
    static double outputTrim (float mix, double circuitTrimDb) noexcept
    {
        const double m = mix < 0.0f ? 0.0 : (mix > 1.0f ? 1.0 : (double) mix);
        const double t = std::pow (10.0, std::pow (1.0 - m, 0.15) * circuitTrimDb * 0.05);
        return t > 1e-6 ? t : 1e-6;
    }

private:
    static double target (float percent) noexcept
    {
        const double t = (double) percent * 0.01;
        return t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;
    }

    double smoothed = 1.0;
    double coefficient = 1.0;
};

} // namespace ombrix
