#pragma once

#include <cmath>

namespace ombrix
{

// A one-shot level dip across blocks: an optional raised-cosine fade-out, then a linear
// fade-in from silence. Hides a sudden change of everything at once (a restored state, a
// new preset, a jump of the play position). A new trigger restarts it from the top.
class TransitionFade
{
public:
    // Lengths in samples; outLength 0 means the fade starts silent and only rises.
    void prepare (int outLength, int inLength) noexcept
    {
        fadeOutLength = outLength < 0 ? 0 : outLength;
        fadeInLength = inLength < 1 ? 1 : inLength;
        cancel();
    }

    void trigger() noexcept
    {
        active = true;
        count = 0;
        outCountdown = fadeOutLength;
    }

    // Only the rise from silence, for a change made while the output was already silent.
    void triggerRise() noexcept
    {
        active = true;
        count = 0;
        outCountdown = 0;
    }

    void cancel() noexcept
    {
        active = false;
        held = false;
        count = 0;
        outCountdown = 0;
    }

    // While held, a running fade stops at silence once its fade-out is done and rises only
    // when released.
    void setHeld (bool shouldHold) noexcept { held = shouldHold; }
    bool isHeldSilent() const noexcept { return held && active && outCountdown == 0; }

    bool isActive() const noexcept { return active; }

    // Gain for the next sample (single precision, as the fades have always been).
    float nextGain() noexcept
    {
        constexpr double pi = 3.141592653589793;
        if (outCountdown > 0)
        {
            const float g = (float) ((1.0 - std::cos ((double) outCountdown / fadeOutLength * pi)) * 0.5);
            --outCountdown;
            return g;
        }
        if (held)
            return 0.0f;
        const float g = (float) count / (float) fadeInLength;
        if (++count >= fadeInLength)
            active = false;
        return g;
    }

    // Applies the fade to every channel while it runs.
    template <typename T>
    void apply (T* const* channels, int numChannels, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples && active; ++i)
        {
            const float g = nextGain();
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] = static_cast<T> (channels[c][i] * g);
        }
    }

private:
    bool active = false;
    bool held = false;
    int count = 0;
    int outCountdown = 0;
    int fadeOutLength = 0;
    int fadeInLength = 1;
};

} // namespace ombrix
