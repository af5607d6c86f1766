#pragma once

namespace ombrix::circuits
{

/** Second-order Butterworth low- or high-pass (audio-EQ cookbook form) that band-limits
    a dynamics section's detector feed to the band the section acts on. */
class SidechainFilter
{
public:
    double sampleRate = 48000.0;
    double frequencyHz = 1000.0;
    bool highPass = false;

    /** Takes rate, type and corner and designs; the states are kept. The caller clamps the
        corner below Nyquist. */
    void setup (double newSampleRate, double newFrequencyHz, bool isHighPass) noexcept;

    /** Redesigns at a new corner; the states are kept so a gliding crossover does not click. */
    void setFrequency (double newFrequencyHz) noexcept;

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

private:
    void design() noexcept;

    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

} // namespace ombrix::circuits
