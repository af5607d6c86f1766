#pragma once

#include "processor/engine/DryRing.h"

#include <cmath>

namespace ombrix
{

enum class ReconfigurationState
{
    Idle,
    FadingOut,
    AwaitingSwap,
    Holding,
    FadingIn
};

// Hides a change that cannot happen click-free inside the chain (a new oversampling
// factor, input circuit or component variation) behind the latency-aligned dry signal:
// fade to dry, swap at the next block start, hold the dry signal while the chain settles,
// fade back. The pending changes ride along until the swap.
class ReconfigurationCrossfade
{
public:
    // Lengths from the host rate; back to Idle with nothing pending.
    void prepare (double hostSampleRate) noexcept;

    ReconfigurationState getState() const noexcept { return state; }
    bool isIdle() const noexcept { return state == ReconfigurationState::Idle; }

    // A new oversampling index (1..4): starts the fade when Idle; otherwise the request
    // waits until the crossfade has returned to Idle. Returns true when started.
    bool requestOversampling (int index) noexcept;

    // An input-circuit or a variation change: starts the fade when Idle and nothing of
    // that kind is pending yet. Returns true when started.
    bool requestCircuit() noexcept;
    bool requestVariation() noexcept;

    bool isCircuitPending() const noexcept { return circuitPending; }
    bool isVariationPending() const noexcept { return variationPending; }

    // The index a swap will switch to, -1 when none.
    int getPendingOversamplingIndex() const noexcept { return pendingOversamplingIndex; }

    // At a block start: true when the output is dry and waiting for the swap.
    bool isAwaitingSwap() const noexcept { return state == ReconfigurationState::AwaitingSwap; }

    // The swap: the caller has just taken over the pending index (when it was valid).
    // Turns pending changes into apply-now marks and starts the hold.
    void completeSwap (bool oversamplingSwapped) noexcept;

    // One-shot marks for the parameter sync of the swap block.
    bool takeCircuitApplyNow() noexcept { return take (circuitApplyNow); }
    bool takeVariationApplyNow() noexcept { return take (variationApplyNow); }

    // What is still pending when the crossfade is abandoned (no processed output is heard).
    struct Pending
    {
        int oversamplingIndex = -1;
        bool circuit = false;
        bool variation = false;
    };

    // Drops the crossfade back to Idle and hands over whatever was pending.
    Pending abandon() noexcept;

    // Weight of the processed signal for the next output sample, advancing the timeline.
    double nextWeight() noexcept;

    // Mixes the block with the dry ring delayed by the chain's latency, scaled by the
    // output gain, while the crossfade runs. ch1 may be null.
    template <typename T>
    void apply (T* ch0, T* ch1, int numSamples, const DryRing& dry, int latency, double outputGain) noexcept
    {
        const int d = latency < 0 ? 0 : (latency > dry.getMask() ? dry.getMask() : latency);
        for (int i = 0; i < numSamples; ++i)
        {
            const double v = nextWeight();
            const double dryWeight = (1.0 - v) * outputGain;
            ch0[i] = static_cast<T> (dryWeight * dry.at (0, i, d) + v * static_cast<double> (ch0[i]));
            if (ch1 != nullptr)
                ch1[i] = static_cast<T> (dryWeight * dry.at (1, i, d) + v * static_cast<double> (ch1[i]));
        }
    }

    int getFadeOutLength() const noexcept { return fadeOutLength; }
    int getHoldLength() const noexcept { return holdLength; }
    int getCircuitHoldLength() const noexcept { return circuitHoldLength; }

private:
    static bool take (bool& flag) noexcept
    {
        const bool was = flag;
        flag = false;
        return was;
    }

    void startFadeOut() noexcept
    {
        state = ReconfigurationState::FadingOut;
        count = 0;
    }

    ReconfigurationState state = ReconfigurationState::Idle;
    int count = 0;
    int fadeOutLength = 1, fadeInLength = 1, holdLength = 1, circuitHoldLength = 1;
    int hold = 0;
    int pendingOversamplingIndex = -1;
    bool circuitPending = false, circuitApplyNow = false;
    bool variationPending = false, variationApplyNow = false;
};

} // namespace ombrix
