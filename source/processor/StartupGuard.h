#pragma once

#include <algorithm>
#include <cmath>

namespace ombrix
{

// For the first 300 ms of audible input after preparation, holds the output's peak to
// the input's: sections that start from rest may overshoot before their detectors and
// filters have settled. Reductions are instant; recovery has a 50 ms time constant.
class StartupGuard
{
public:
    void prepare (double hostSampleRate) noexcept
    {
        length = (int) std::round (hostSampleRate * 0.3);
        coefficient = 1.0 - std::exp (-20.0 / hostSampleRate);
        arm();
    }

    void arm() noexcept
    {
        active = true;
        count = 0;
        gain = 1.0;
    }

    bool isActive() const noexcept { return active; }
    double getGain() const noexcept { return gain; }

    // The block's input peak, measured before any gain.
    void setInputPeak (double peak) noexcept { inputPeak = peak; }

    // Holds the first numChannels channels of the block to the input's peak.
    template <typename T>
    void apply (T* const* channels, int numChannels, int numSamples) noexcept
    {
        if (! active || numSamples < 1)
            return;

        double outPeak = 0.0;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                outPeak = std::max (outPeak, std::abs ((double) channels[c][i]));

        const bool timeLeft = count < length;
        const double c = (timeLeft && outPeak > inputPeak && inputPeak > 1e-6) ? inputPeak / outPeak : 1.0;
        if (c < gain)
            gain = c;

        for (int i = 0; i < numSamples; ++i)
        {
            if (c > gain)
                gain += (c - gain) * coefficient;
            if (gain < 1.0)
                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] = static_cast<T> (channels[ch][i] * gain);
        }

        // Only audible blocks use up the guard's time.
        if (inputPeak > 0.001)
            count += numSamples;
        if (! timeLeft && gain > 0.995)
            active = false;
    }

private:
    bool active = true;
    int count = 0;
    int length = 0;
    double gain = 1.0;
    double coefficient = 0.0;
    double inputPeak = 0.0;
};

} // namespace ombrix
