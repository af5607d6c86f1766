#pragma once

#include <cmath>

namespace ombrix::circuits
{

/** Coefficient of a one-pole follower y += (x - y) * c whose time constant is
    1 / ratePerSecond seconds. */
inline double smoothingCoefficient (double ratePerSecond, double sampleRate) noexcept
{
    return 1.0 - std::exp (-ratePerSecond / sampleRate);
}

/** A setting that glides toward its target with a one-pole coefficient and is handed on
    to the models only after it has moved by a step, so a slow glide costs few redesigns.

    Once the glide has come to rest within a small fraction of the step, the target itself
    is handed on: without that last move a glide would stop up to one step short of the
    value the user set. */
class GlidingValue
{
public:
    /** step: the smallest move handed on; the glide settles on the target within step / 1000. */
    explicit GlidingValue (double stepSize) noexcept : step (stepSize), settle (stepSize * 1.0e-3) {}

    void setCoefficient (double c) noexcept { coefficient = c; }
    void setTarget (double value) noexcept { target = value; }

    /** Target, glide and handed-on value all jump to `value`. */
    void snap (double value) noexcept { target = smoothed = applied = value; }

    /** One sample of glide; true when the caller must hand `getApplied()` on. */
    bool advance() noexcept
    {
        smoothed += (target - smoothed) * coefficient;

        if (std::abs (smoothed - applied) >= step)
        {
            applied = smoothed;
            return true;
        }

        if (applied != target && std::abs (target - smoothed) <= settle)
        {
            smoothed = applied = target;
            return true;
        }

        return false;
    }

    double getTarget() const noexcept { return target; }
    double getSmoothed() const noexcept { return smoothed; }
    double getApplied() const noexcept { return applied; }

private:
    double step;
    double settle;
    double coefficient = 1.0;
    double target = 0.0;
    double smoothed = 0.0;
    double applied = 0.0;
};

} // namespace ombrix::circuits
