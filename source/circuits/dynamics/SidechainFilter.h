#pragma once

#include "circuits/core/Biquad.h"

namespace ombrix::circuits
{

/** Second-order Butterworth low- or high-pass (audio-EQ cookbook form) that band-limits
    a dynamics section's detector feed to the band the section acts on. */
class SidechainFilter : public Biquad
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

private:
    void design() noexcept;
};

} // namespace ombrix::circuits
