#pragma once

#include "circuits/dynamics/CompMath.h"

namespace ombrix::circuits
{

// Envelope follower with separate attack and release, optionally on a running mean square.
class CompDetector
{
public:
    double sampleRate = 48000.0;
    double attackMs = 1.0;
    double releaseMs = 100.0;
    double rmsWindowMs = 10.0;
    bool rmsMode = false;
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double rmsCoef = 0.0;
    double envelope = 0.0;
    double meanSquare = 0.0;

    CompDetector() noexcept { prepare (sampleRate); }

    // Re-applies the time floors (attack 0.05 ms, release 5 ms, window 1 ms) at the new rate.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = sanitiseSampleRate (newSampleRate);
        attackMs = clampSafe (attackMs, 0.05, kNoUpperBound);
        releaseMs = clampSafe (releaseMs, 5.0, kNoUpperBound);
        rmsWindowMs = clampSafe (rmsWindowMs, 1.0, kNoUpperBound);
        attackCoef = compTimeCoef (attackMs, sampleRate);
        releaseCoef = compTimeCoef (releaseMs, sampleRate);
        rmsCoef = compTimeCoef (rmsWindowMs, sampleRate);
    }

    // Sets attack and release in ms (floors as in prepare) and recomputes their coefficients.
    // Unchanged times keep their coefficients: prepare and the setters keep them in step
    // with the times and the rate, and the sections push their times every block.
    void setTimes (double newAttackMs, double newReleaseMs) noexcept
    {
        const double attack = clampSafe (newAttackMs, 0.05, kNoUpperBound);
        const double release = clampSafe (newReleaseMs, 5.0, kNoUpperBound);
        if (attack != attackMs)
        {
            attackMs = attack;
            attackCoef = compTimeCoef (attackMs, sampleRate);
        }
        if (release != releaseMs)
        {
            releaseMs = release;
            releaseCoef = compTimeCoef (releaseMs, sampleRate);
        }
    }

    // Switches peak/RMS sensing and sets the averaging time (at least 1 ms).
    void setRms (bool on, double windowMs) noexcept
    {
        rmsMode = on;
        const double window = clampSafe (windowMs, 1.0, kNoUpperBound);
        if (window != rmsWindowMs)
        {
            rmsWindowMs = window;
            rmsCoef = compTimeCoef (rmsWindowMs, sampleRate);
        }
    }

    void reset() noexcept
    {
        envelope = 0.0;
        meanSquare = 0.0;
    }

    // Follows a non-negative detector input; returns the envelope.
    double step (double x) noexcept
    {
        double v = x;
        if (rmsMode)
        {
            meanSquare += (x * x - meanSquare) * rmsCoef;
            v = std::sqrt (meanSquare > 0.0 ? meanSquare : 0.0);
        }
        envelope += (v - envelope) * (v > envelope ? attackCoef : releaseCoef);
        return envelope;
    }
};

} // namespace ombrix::circuits
