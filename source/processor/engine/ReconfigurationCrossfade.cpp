/*
 * Runs the timeline that hides a chain reconfiguration behind the dry signal, one weight per
 * output sample. A request from Idle records what is pending and starts the fade-out. nextWeight
 * then falls to 0 and stays there in AwaitingSwap until the caller swaps at a block start and
 * calls completeSwap. completeSwap turns the pending changes into one-shot apply marks and starts
 * a hold of dry output, followed by the fade-in back to Idle. abandon resets the timeline and
 * returns whatever was still waiting.
 */
#include "processor/engine/ReconfigurationCrossfade.h"

#include "processor/engine/TransitionLengths.h"

#include <algorithm>

namespace ombrix
{

void ReconfigurationCrossfade::prepare (double hostSampleRate) noexcept
{
    // Fade-out, fade-in and the oversampling hold each last 2.5 ms of host samples; a circuit
    // change holds for 25 ms.
    fadeOutLength = transitionSamples (hostSampleRate, 0.0025);
    fadeInLength = transitionSamples (hostSampleRate, 0.0025);
    holdLength = transitionSamples (hostSampleRate, 0.0025);
    circuitHoldLength = transitionSamples (hostSampleRate, 0.025);
    state = ReconfigurationState::Idle;
    count = 0;
    hold = 0;
    pendingOversamplingIndex = -1;
    circuitPending = circuitApplyNow = variationPending = variationApplyNow = false;
}

bool ReconfigurationCrossfade::requestOversampling (int index) noexcept
{
    // Only indices 1..4 start a fade, and any request made while the timeline is running is
    // refused.
    if (index < 1 || index > 4 || ! isIdle())
        return false;
    pendingOversamplingIndex = index;
    startFadeOut();
    return true;
}

bool ReconfigurationCrossfade::requestCircuit() noexcept
{
    if (! isIdle() || circuitPending)
        return false;
    circuitPending = true;
    startFadeOut();
    return true;
}

bool ReconfigurationCrossfade::requestVariation() noexcept
{
    if (! isIdle() || variationPending)
        return false;
    variationPending = true;
    startFadeOut();
    return true;
}

void ReconfigurationCrossfade::completeSwap (bool oversamplingSwapped) noexcept
{
    // Without an oversampling swap, hold stays 0 unless a circuit change raises it, and Holding
    // then passes to FadingIn after a single zero-weight sample.
    if (oversamplingSwapped)
        hold = holdLength;
    pendingOversamplingIndex = -1;
    if (variationPending)
    {
        variationPending = false;
        variationApplyNow = true;
    }
    if (circuitPending)
    {
        circuitPending = false;
        circuitApplyNow = true;
        // A new circuit changes the whole input stage: give it time to settle.
        hold = std::max (hold, circuitHoldLength);
    }
    state = ReconfigurationState::Holding;
    count = 0;
}

ReconfigurationCrossfade::Pending ReconfigurationCrossfade::abandon() noexcept
{
    Pending p;
    p.oversamplingIndex = pendingOversamplingIndex;
    // A change the swap has already released but no processed block has applied yet is
    // still pending: dropping it here would leave it waiting for the next switch-on.
    p.circuit = circuitPending || circuitApplyNow;
    p.variation = variationPending || variationApplyNow;
    pendingOversamplingIndex = -1;
    circuitPending = circuitApplyNow = false;
    variationPending = variationApplyNow = false;
    state = ReconfigurationState::Idle;
    count = 0;
    hold = 0;
    return p;
}

double ReconfigurationCrossfade::nextWeight() noexcept
{
    constexpr double pi = 3.141592653589793;
    switch (state)
    {
        case ReconfigurationState::FadingOut:
        {
            // Raised cosine from 1 down to 0: halfway, count/length = 0.5 gives (1 + cos(pi/2)) /
            // 2 = 0.5, and the min keeps the ratio at 1 should count run past the length.
            const double v = (1.0 + std::cos (std::min ((double) count / fadeOutLength, 1.0) * pi)) * 0.5;
            if (++count >= fadeOutLength)
            {
                state = ReconfigurationState::AwaitingSwap;
                count = 0;
            }
            return v;
        }
        case ReconfigurationState::AwaitingSwap:
            return 0.0;
        case ReconfigurationState::Holding:
            // With hold = 3 this gives three zero-weight samples: the decrements reach 2, 1 and
            // then 0, which starts the fade-in.
            if (hold <= 0 || --hold == 0)
            {
                state = ReconfigurationState::FadingIn;
                count = 0;
            }
            return 0.0;
        case ReconfigurationState::FadingIn:
        {
            // Mirror of the fade-out, rising from 0 to 1; the sample that reaches fadeInLength
            // returns the timeline to Idle, where every weight reads 1.
            const double v = (1.0 - std::cos (std::min ((double) count / fadeInLength, 1.0) * pi)) * 0.5;
            if (++count >= fadeInLength)
            {
                state = ReconfigurationState::Idle;
                count = 0;
            }
            return v;
        }
        case ReconfigurationState::Idle:
            break;
    }
    return 1.0;
}

} // namespace ombrix
