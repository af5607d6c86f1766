#pragma once

#include <cstdint>

namespace ombrix
{

// Notices when the host's play position jumps (a loop, a locate) instead of advancing by
// the last block. Fed once per host block: a split block's later pieces are not jumps.
class PlayPositionTracker
{
public:
    void reset() noexcept
    {
        lastPosition = -1;
        lastLength = 0;
    }

    // The position (in samples) of a host block of numSamples; true when it jumped.
    bool update (std::int64_t position, int numSamples) noexcept
    {
        const auto expected = lastPosition + lastLength;
        const auto distance = position > expected ? position - expected : expected - position;
        const bool jumped = lastPosition >= 0 && distance > lastLength;
        lastPosition = position;
        lastLength = numSamples;
        return jumped;
    }

private:
    std::int64_t lastPosition = -1;
    int lastLength = 0;
};

} // namespace ombrix
