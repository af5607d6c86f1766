#pragma once

namespace ombrix::circuits
{

/** A second-order section in direct form I with coefficients normalised by a0. Direct
    form I keeps its states as past inputs and outputs, so a redesign between two samples
    (a gliding corner, a moving shelf gain) continues without a step. */
class Biquad
{
public:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

private:
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

} // namespace ombrix::circuits
