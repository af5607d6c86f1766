#pragma once

#include "processor/engine/DryRing.h"

namespace ombrix
{

// The host's own bypass. Hosts compensate the latency the plug-in reports on every path,
// so the bypassed signal is the input delayed by exactly that latency, never the input as
// it comes. Each switch crossfades linearly over the master switch's 12 ms; a switch back
// within a ramp turns it at the level it had reached. The chain keeps running underneath,
// so switching back finds it exactly where it would have been.
class HostBypassFade
{
public:
    // Ramp length in samples; a switch that stays as it was needs no ramp after preparation.
    void prepare (int rampLength) noexcept
    {
        length = rampLength < 1 ? 1 : rampLength;
        position = bypassed ? length : 0;
    }

    // The host's switch, once per host block.
    void setBypassed (bool shouldBeBypassed) noexcept { bypassed = shouldBeBypassed; }

    bool isBypassed() const noexcept { return bypassed; }

    // Neither switched nor ramping: the block's signal is left as it is.
    bool isSettledOff() const noexcept { return ! bypassed && position == 0; }

    // Mixes the first numChannels channels of the current block towards the input of
    // delay samples earlier.
    template <typename T>
    void apply (T* const* channels, int numChannels, int numSamples, const DryRing& dry, int delay) noexcept
    {
        if (isSettledOff())
            return;

        for (int i = 0; i < numSamples; ++i)
        {
            if (bypassed ? position < length : position > 0)
                position += bypassed ? 1 : -1;

            const double d = (double) position / (double) length;
            for (int c = 0; c < numChannels; ++c)
            {
                const double input = dry.at (c == 0 ? 0 : 1, i, delay);
                channels[c][i] = position == length ? static_cast<T> (input)
                                                    : static_cast<T> ((1.0 - d) * static_cast<double> (channels[c][i]) + d * input);
            }
        }
    }

    int getLength() const noexcept { return length; }
    int getPosition() const noexcept { return position; }

private:
    bool bypassed = false;
    int position = 0; // 0 = the block's signal, length = the delayed input
    int length = 1;
};

} // namespace ombrix
