#pragma once

namespace ombrix::circuits
{

// Peak-hold state of a program-dependent release: the peak reduction, the samples since the
// release began and whether it is under way. The release curves themselves belong to the
// characters that use it.
struct ReleaseHold
{
    double peakDb = 0.0;
    double timerSamples = 0.0;
    bool releasing = false;

    void clear() noexcept { *this = ReleaseHold {}; }

    // Keeps the elapsed release time across a change of sample rate.
    void rescaleTimer (double newRate, double oldRate) noexcept
    {
        if (oldRate > 0.0 && timerSamples > 0.0)
            timerSamples *= newRate / oldRate;
    }
};

} // namespace ombrix::circuits
