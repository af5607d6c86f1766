/*
 * Sizes both dry rings to a power of two and allocates them, or only clears them when the size is
 * unchanged, so a repeated preparation does not allocate.
 */
#include "processor/engine/DryRing.h"

#include <algorithm>

namespace ombrix
{

int DryRing::sizeFor (int maxBlock, int maxLatency) noexcept
{
    const int b = std::max (1, maxBlock);
    // E.g. maxBlock 512, maxLatency 100: needed is max(4159, 612) = 4159, so the size doubles
    // until it exceeds it, giving 8192.
    const int needed = std::max (std::max (4096, b) + 63, b + std::max (0, maxLatency));
    int size = 1;
    while (size <= needed)
        size <<= 1;
    return size;
}

void DryRing::prepare (int maxBlock, int maxLatency)
{
    const auto size = (size_t) sizeFor (maxBlock, maxLatency);
    if (leftRing.size() == size)
    {
        std::fill (leftRing.begin(), leftRing.end(), 0.0);
        std::fill (rightRing.begin(), rightRing.end(), 0.0);
    }
    else
    {
        leftRing.assign (size, 0.0);
        rightRing.assign (size, 0.0);
    }
    // The size is a power of two, so size - 1 serves as the wrap mask.
    mask = (int) size - 1;
    writePosition = 0;
    blockStart = 0;
}

} // namespace ombrix
