#pragma once

#include "processor/engine/DryRing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ombrix
{

// For the first 300 ms of audible input after preparation, holds the output's peak to
// the input's: sections that start from rest may overshoot before their detectors and
// filters have settled. Reductions are instant; recovery has a 50 ms time constant.
//
// The peaks compared are those of the last 20 ms, sample by sample, not those of whatever
// block the host happens to hand over: a short block holds too little of a low tone to
// compare, and where blocks end would otherwise change the gain.
class StartupGuard
{
public:
    // Allocates the peak windows: preparation only.
    void prepare (double hostSampleRate)
    {
        length = (int) std::round (hostSampleRate * 0.3);
        coefficient = 1.0 - std::exp (-20.0 / hostSampleRate);
        const int window = std::max (1, (int) std::round (hostSampleRate * 0.02));
        inputWindow.prepare (window);
        outputWindow.prepare (window);
        arm();
    }

    void arm() noexcept
    {
        active = true;
        count = 0;
        gain = 1.0;
        inputWindow.reset();
        outputWindow.reset();
        beginSubBlock();
    }

    bool isActive() const noexcept { return active; }
    double getGain() const noexcept { return gain; }

    // A fixed sub-block starts: whether the guard's time is left is decided for all of it.
    void beginSubBlock() noexcept
    {
        subBlockInputPeak = 0.0;
        timeLeft = count < length;
        ran = false;
    }

    // Holds the first numChannels channels to the input's recent peak; the input, before
    // any gain, is read from the dry ring.
    template <typename T>
    void apply (T* const* channels, int numChannels, int numSamples, const DryRing& dry, int inputChannels) noexcept
    {
        if (! active || numSamples < 1)
            return;
        ran = true;

        for (int i = 0; i < numSamples; ++i)
        {
            double in = 0.0, out = 0.0;
            for (int c = 0; c < inputChannels; ++c)
                in = std::max (in, std::abs (dry.at (c, i)));
            for (int c = 0; c < numChannels; ++c)
                out = std::max (out, std::abs ((double) channels[c][i]));
            subBlockInputPeak = std::max (subBlockInputPeak, in);
            const double inputPeak = inputWindow.push (in);
            const double outputPeak = outputWindow.push (out);

            const double c = (timeLeft && outputPeak > inputPeak && inputPeak > 1e-6) ? inputPeak / outputPeak : 1.0;
            if (c < gain)
                gain = c;
            else if (c > gain)
                gain += (c - gain) * coefficient;
            if (gain < 1.0)
                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] = static_cast<T> (channels[ch][i] * gain);
        }
    }

    // The sub-block of numSamples ends: only audible ones use up the guard's time.
    void endSubBlock (int numSamples) noexcept
    {
        if (! active || ! ran)
            return;
        if (subBlockInputPeak > 0.001)
            count += numSamples;
        if (! timeLeft && gain > 0.995)
            active = false;
    }

private:
    // The largest value of the last `size` pushed, in constant time per push: a ring of
    // candidates that falls from front to back.
    class SlidingPeak
    {
    public:
        void prepare (int windowSize)
        {
            size = windowSize;
            values.assign ((size_t) size, 0.0);
            ages.assign ((size_t) size, 0);
            reset();
        }

        void reset() noexcept
        {
            head = 0;
            count = 0;
            now = 0;
        }

        double push (double x) noexcept
        {
            ++now;
            while (count > 0 && back() <= x)
                --count;
            if (count > 0 && now - ages[(size_t) head] >= size)
            {
                head = (head + 1) % size;
                --count;
            }
            const int slot = (head + count) % size;
            values[(size_t) slot] = x;
            ages[(size_t) slot] = now;
            ++count;
            return values[(size_t) head];
        }

    private:
        double back() const noexcept { return values[(size_t) ((head + count - 1) % size)]; }

        std::vector<double> values;
        std::vector<long long> ages;
        int size = 1, head = 0, count = 0;
        long long now = 0;
    };

    SlidingPeak inputWindow, outputWindow;
    bool active = true;
    int count = 0;
    int length = 0;
    double gain = 1.0;
    double coefficient = 0.0;
    double subBlockInputPeak = 0.0;
    bool timeLeft = true;
    bool ran = false;
};

} // namespace ombrix
