#pragma once

#include "circuits/core/Biquad.h"

namespace ombrix::circuits
{

/** Audio-EQ cookbook biquad used as the gain stage of the band dynamics: a low or high
    shelf whose gain follows the band's reduction. Type 0 is a low shelf, 1 a peaking
    filter, 2 a high shelf; any other type passes the signal unchanged.

    The sine and cosine of the corner are kept between designs, so a gain change (the
    frequent case under compression) costs one power and no trigonometry. */
class ShelfFilter : public Biquad
{
public:
    static constexpr int kLowShelf = 0;
    static constexpr int kPeaking = 1;
    static constexpr int kHighShelf = 2;

    double sampleRate = 48000.0;
    int type = kPeaking;
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 0.707;

    ShelfFilter() noexcept;

    /** Takes rate, type, corner, q and gain and designs; the states are kept. The caller
        clamps the corner below Nyquist. */
    void setup (double newSampleRate, int newType, double newFrequencyHz, double newQ, double newGainDb) noexcept;

    /** Redesigns at a new corner with the present gain. */
    void setFrequency (double newFrequencyHz) noexcept;

    /** Gain clamped to [-24, 24] dB (NaN to -24), then redesigned. */
    void setGainDb (double newGainDb) noexcept;

private:
    void updateCorner() noexcept;
    void design() noexcept;

    double cosW = 1.0;
    double alpha = 0.0;
};

} // namespace ombrix::circuits
