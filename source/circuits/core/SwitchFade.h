#pragma once

#include "circuits/core/SampleRate.h"

#include <cmath>

namespace ombrix::circuits
{

/** The per-sample step of a linear ramp lasting `seconds` at `sampleRate`; 1 (an
    immediate jump) when the ramp would not last longer than one sample. */
inline double rampStep (double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;
    return samples > 1.0 ? 1.0 / samples : 1.0;
}

/** Whole samples in `seconds` at `sampleRate`, rounded up, never negative. */
inline int holdLengthSamples (double seconds, double sampleRate) noexcept
{
    return static_cast<int> (std::ceil (clampSafe (seconds * sampleRate, 0.0, 1.0e9)));
}

/** The enable ramp of a section, and the fade that hides a discrete change: the change
    is armed, the section fades fast to its unprocessed input, the change is applied
    there, the section stays there until the hold runs out and then ramps back.

    The owner calls advance() once per sample and applies its pending changes when it
    returns true; mix() then blends its input with its processed signal. */
class SwitchFade
{
public:
    /** Ramp times in seconds at the section's rate. Keeps the running gain and hold. */
    void prepare (double sampleRate, double enableTimeSec, double fadeOutTimeSec, double holdTimeSec) noexcept
    {
        const double rate = sanitiseSampleRate (sampleRate);
        enableStep = rampStep (enableTimeSec, rate);
        fadeOutStep = rampStep (fadeOutTimeSec, rate);
        holdLength = holdLengthSamples (holdTimeSec, rate);
    }

    void setEnabled (bool shouldBeEnabled) noexcept
    {
        enabled = shouldBeEnabled;
        settled = isSettled();
    }
    bool isEnabled() const noexcept { return enabled; }

    /** Starts (or extends) a switching hold and marks a change as pending. */
    void armHold() noexcept
    {
        startHold();
        pending = true;
        settled = false;
    }

    /** Starts (or extends) a switching hold without a pending change: a short dip toward
        the unprocessed input that covers a change applied at once. */
    void startHold() noexcept
    {
        if (holdSamples < holdLength)
            holdSamples = holdLength;
        settled = isSettled();
    }

    /** One sample: moves the gain toward its target. Returns true exactly once per armed
        change, on the sample where the pending changes must be applied (gain at silence). */
    bool advance() noexcept
    {
        // Nearly every sample of a section finds its fade at rest; then nothing below would
        // change anything.
        if (settled)
            return false;

        double target, step;

        if (holdSamples > 0)
        {
            --holdSamples;
            target = 0.0;
            step = fadeOutStep;
        }
        else
        {
            target = enabled ? 1.0 : 0.0;
            step = enableStep;
        }

        if (enableGain < target)
            enableGain = enableGain + step < target ? enableGain + step : target;
        else if (enableGain > target)
            enableGain = enableGain - step > target ? enableGain - step : target;

        if (pending && enableGain <= 1.0e-6)
        {
            pending = false;
            settled = isSettled();
            return true;
        }

        settled = isSettled();
        return false;
    }

    /** True when advance() would change nothing and return false: no hold, nothing
        pending, the gain at its enable target. */
    bool isSettled() const noexcept
    {
        return holdSamples == 0 && ! pending && enableGain == (enabled ? 1.0 : 0.0);
    }

    /** Current mix of the processed signal against the input, 0..1. */
    double gain() const noexcept { return enableGain; }
    bool isPending() const noexcept { return pending; }
    int getHoldSamples() const noexcept { return holdSamples; }

    /** For reset, after the owner has applied its pending changes: the gain jumps to
        the enable target, the hold and the pending mark are cleared. */
    void snap() noexcept
    {
        enableGain = enabled ? 1.0 : 0.0;
        holdSamples = 0;
        pending = false;
        settled = true;
    }

    /** Like snap(), but a running hold keeps running (for sections whose hold outlives reset). */
    void snapGain() noexcept
    {
        enableGain = enabled ? 1.0 : 0.0;
        settled = isSettled();
    }

    /** The section's output: input * (1 - gain) + processed * gain. */
    double mix (double dry, double wet) const noexcept { return mixAt (enableGain, dry, wet); }

    /** mix at a gain taken earlier (gain() as it stood then). */
    static double mixAt (double gain, double dry, double wet) noexcept { return dry * (1.0 - gain) + wet * gain; }

private:
    double enableStep = 1.0;
    double fadeOutStep = 1.0;
    int holdLength = 0;
    int holdSamples = 0;
    double enableGain = 1.0;
    bool enabled = true;
    bool pending = false;
    bool settled = true; // isSettled(), kept up to date by every change
};

/** Bookkeeping of one deferred discrete setting: the applied value and, while a change
    waits for the fade, the pending one. */
template <typename T>
class PendingValue
{
public:
    explicit PendingValue (T initial = T {}) noexcept : applied (initial), pendingValue (initial) {}

    /** Stores a requested value. Returns true when it is a change (the caller then arms
        its hold); a value equal to the one pending, or without one to the applied value,
        changes nothing. A request back to the applied value while another is pending
        becomes the new pending value. */
    bool request (T value) noexcept
    {
        if (hasPendingValue ? value == pendingValue : value == applied)
            return false;
        pendingValue = value;
        hasPendingValue = true;
        return true;
    }

    /** Takes the pending value over; returns true when there was one. */
    bool apply() noexcept
    {
        if (! hasPendingValue)
            return false;
        applied = pendingValue;
        hasPendingValue = false;
        return true;
    }

    /** Sets the applied value at once and drops a pending one. */
    void setNow (T value) noexcept
    {
        applied = value;
        hasPendingValue = false;
    }

    T get() const noexcept { return applied; }
    bool hasPending() const noexcept { return hasPendingValue; }
    T getPending() const noexcept { return pendingValue; }

private:
    T applied;
    T pendingValue;
    bool hasPendingValue = false;
};

} // namespace ombrix::circuits
