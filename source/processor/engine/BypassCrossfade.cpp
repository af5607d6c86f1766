#include "processor/engine/BypassCrossfade.h"

#include "processor/engine/TransitionLengths.h"

namespace ombrix
{

void BypassCrossfade::prepare (double hostSampleRate, bool powered) noexcept
{
    length = transitionSamples (hostSampleRate, 0.012);
    holdLength = transitionSamples (hostSampleRate, 0.02);
    hold = 0;
    holding = false;
    dryToSubBlockEnd = false;
    position = 0;
    state = BypassState::Idle;
    poweredState = powered;
}

void BypassCrossfade::onBlockStart (bool enableOn) noexcept
{
    // Positions are mirrored so a reversed ramp continues from the level it had reached;
    // the clamp keeps a ramp reversed at (or past) its end inside its length.
    const auto mirrored = [this] { return length - (position < 0 ? 0 : (position > length ? length : position)); };

    if (enableOn != poweredState)
    {
        if (state == BypassState::Idle)
        {
            state = BypassState::FadingOut;
            position = 0;
        }
        else if (state == BypassState::FadingIn)
        {
            state = BypassState::FadingOut;
            position = mirrored();
        }
    }
    else if (state == BypassState::FadingOut)
    {
        state = BypassState::FadingIn;
        position = mirrored();
    }
}

float BypassCrossfade::nextWeight() noexcept
{
    holding = false;
    float w;
    if (state == BypassState::FadingOut)
    {
        w = 1.0f - (float) position / (float) length;
    }
    else if (hold > 0)
    {
        --hold;
        holding = hold > 0;
        w = 0.0f;
    }
    else
    {
        w = (float) position / (float) length;
    }
    return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
}

bool BypassCrossfade::advance() noexcept
{
    if (holding)
        return false;

    // "Reaches or passes": a ramp reversed during the hold starts at its end, and an
    // equality test there would let the position run on for ever.
    if (++position < length)
        return false;

    position = 0;
    if (state == BypassState::FadingOut)
    {
        poweredState = ! poweredState;
        state = BypassState::FadingIn;
        hold = poweredState ? holdLength : 0;
        return true;
    }
    state = BypassState::Idle;
    return false;
}

} // namespace ombrix
