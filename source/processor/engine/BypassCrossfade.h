#pragma once

#include "processor/engine/DryRing.h"

namespace ombrix
{

enum class BypassState
{
    Idle,
    FadingOut,
    FadingIn
};

// The master switch's crossfade between the block's signal and the undelayed input.
// Switching off fades the processed signal to the input over 12 ms. Switching on keeps
// the input for those 12 ms, switches the chain on at the midpoint, holds the input 20 ms
// more while the chain starts, then fades the processed signal in. A switch back within
// a ramp reverses it at the level it had reached.
class BypassCrossfade
{
public:
    // Lengths from the host rate; Idle, running with the given powered state.
    void prepare (double hostSampleRate, bool powered) noexcept;

    // The state the chain runs with; flips at the midpoint of a switch.
    bool isPowered() const noexcept { return poweredState; }
    BypassState getState() const noexcept { return state; }
    bool isIdle() const noexcept { return state == BypassState::Idle; }

    // At a block start: compares the switch with the running state and starts or turns a ramp.
    void onBlockStart (bool enableOn) noexcept;

    // Crossfades every channel with the dry ring while a ramp runs.
    template <typename T>
    void apply (T* const* channels, int numChannels, int numSamples, const DryRing& dry) noexcept
    {
        if (dryToSubBlockEnd)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int k = 0; k < numSamples; ++k)
                    channels[c][k] = static_cast<T> (dry.at (c == 0 ? 0 : 1, k));
            return;
        }

        for (int i = 0; i < numSamples && state != BypassState::Idle; ++i)
        {
            const float w = nextWeight();
            for (int c = 0; c < numChannels; ++c)
            {
                const double d = dry.at (c == 0 ? 0 : 1, i);
                channels[c][i] = static_cast<T> (w * static_cast<double> (channels[c][i]) + (1.0 - w) * d);
            }
            if (advance())
            {
                // The chain switched at the midpoint: what is left of this sub-block is made
                // in the old state, so the rest of it is the dry input.
                dryToSubBlockEnd = true;
                for (int c = 0; c < numChannels; ++c)
                    for (int k = i + 1; k < numSamples; ++k)
                        channels[c][k] = static_cast<T> (dry.at (c == 0 ? 0 : 1, k));
                return;
            }
        }
    }

    // A fixed sub-block starts: the chain now runs in the state the switch left it in.
    void beginSubBlock() noexcept { dryToSubBlockEnd = false; }

    int getLength() const noexcept { return length; }
    int getHoldLength() const noexcept { return holdLength; }
    int getPosition() const noexcept { return position; }

private:
    // Weight of the block's signal for the current sample, within 0..1.
    float nextWeight() noexcept;
    // Moves the position; true when a ramp from FadingOut has just flipped the state.
    bool advance() noexcept;

    BypassState state = BypassState::Idle;
    bool poweredState = true;
    bool holding = false;
    bool dryToSubBlockEnd = false;
    int position = 0;
    int length = 1;
    int hold = 0;
    int holdLength = 1;
};

} // namespace ombrix
