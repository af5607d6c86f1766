#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace ombrix
{

// Finishes a fade-out the engine could not. A restored state restarts the engine once its
// output has faded to silence; an audio thread late by more than the restore waits for
// finds the engine taken, or already restarted and rising from silence, while what it
// played last still stood at full level. Silence from there on would be a step. This keeps
// the last sample the engine side played on each channel and, when started, lays a
// raised-cosine fade from those values to zero over the following samples, on top of
// whatever the engine side plays meanwhile. A start while it runs goes on from where it
// stands.
class CutOffFade
{
public:
    static constexpr int maxChannels = 2;

    void prepare (int fadeLength) noexcept
    {
        length = std::max (fadeLength, 1);
        countdown = 0;
        last.fill (0.0);
        from.fill (0.0);
    }

    void start() noexcept
    {
        from = last;
        countdown = length;
    }

    bool isRunning() const noexcept { return countdown > 0; }

    // The engine side played silence, and nothing of a fade was left to add to it.
    void noteSilence() noexcept { last.fill (0.0); }

    // Adds what is left of the fade to the engine side's samples and keeps the last of them.
    template <typename T>
    void process (T* const* channels, int numChannels, int numSamples) noexcept
    {
        const int nch = std::min (numChannels, maxChannels);
        if (numSamples < 1 || nch < 1)
            return;

        const int faded = std::min (countdown, numSamples);
        for (int i = 0; i < faded; ++i)
        {
            constexpr double pi = 3.141592653589793;
            const double g = 0.5 * (1.0 - std::cos ((double) (countdown - 1 - i) / length * pi));
            for (int c = 0; c < nch; ++c)
                channels[c][i] = static_cast<T> (static_cast<double> (channels[c][i]) + from[(size_t) c] * g);
        }
        countdown -= faded;

        for (int c = 0; c < nch; ++c)
            last[(size_t) c] = static_cast<double> (channels[c][numSamples - 1]);
    }

private:
    std::array<double, maxChannels> last {}, from {};
    int length = 1;
    int countdown = 0;
};

} // namespace ombrix
