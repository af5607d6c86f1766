#pragma once

#include "circuits/core/PinkNoiseFilter.h"

#include <cstdint>

namespace ombrix::circuits
{

/** Slow seeded wander and thermal warm-up of the modelled hardware: two correlated
    random walks (left, right) that take a new value every 5 s of processed audio and
    are interpolated in between; `heat`, following the input's mean power over about
    18 s; and `warmup`, rising from 0 to 1 right after construction. Advanced once per
    block by the owner; it keeps its position in time across rate changes. */
class DriftModel
{
public:
    /** Seconds between two walk steps. */
    static constexpr double kStepSeconds = 5.0;

    DriftModel();

    /** Re-seeds the three streams, clears the walks and replays them up to the present
        position, so the same seed at the same position gives the same values. */
    void setSeed (std::uint64_t newSeed) noexcept;

    /** New rate (rates below 1000 Hz run as 1000 Hz); the position in seconds is kept. */
    void prepare (double sampleRate) noexcept;

    /** n more samples processed: warm-up rises, due walk steps are taken. */
    void advance (int numSamples) noexcept;

    /** heat follows the mean square (clamped to [0, 4]) over n samples. */
    void updateWarmup (double meanSquare, int numSamples) noexcept;

    /** The walk of channel 0 (left) or 1 (right) at `offset` samples from now,
        interpolated within the current step, never extrapolated. */
    double valueAt (int channel, int offset) const noexcept
    {
        const double p = clampPosition (kStepRate * (sampleCount + offset) / sampleRate
                                        - static_cast<double> (stepIndex));
        return channel == 0 ? leftPrevious + p * (leftCurrent - leftPrevious)
                            : rightPrevious + p * (rightCurrent - rightPrevious);
    }

    double getHeat() const noexcept { return heat; }
    double getWarmup() const noexcept { return warmup; }
    std::int64_t getStepIndex() const noexcept { return stepIndex; }
    double getSampleCount() const noexcept { return sampleCount; }
    double getSampleRate() const noexcept { return sampleRate; }
    std::uint64_t getSeed() const noexcept { return seed; }

    /** Input-power follower, 0..4 (read by the input stage and the transformer trims). */
    double heat = 0.0;
    /** 0 at construction, approaching 1 with a 50 ms time constant. */
    double warmup = 0.0;

private:
    static constexpr double kStepRate = 1.0 / kStepSeconds;

    static double clampPosition (double p) noexcept { return p > 1.0 ? 1.0 : (p >= 0.0 ? p : 0.0); }

    std::int64_t stepsDue() const noexcept;
    void replaySteps() noexcept;
    void step() noexcept;

    std::uint64_t seed = 0;
    double sampleRate = 48000.0;
    double sampleCount = 0.0;
    std::uint64_t sharedState = 0, leftState = 0, rightState = 0;
    PinkNoiseFilter sharedPink { 1.0 }, leftPink { 1.0 }, rightPink { 1.0 };
    std::int64_t stepIndex = -1;
    double leftPrevious = 0.0, leftCurrent = 0.0, rightPrevious = 0.0, rightCurrent = 0.0;
    double heatCoef = 0.0;
    double warmupCoef = 0.0;
};

} // namespace ombrix::circuits
