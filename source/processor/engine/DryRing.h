#pragma once

#include <cstddef>
#include <vector>

namespace ombrix
{

// The unprocessed input of the recent blocks, kept so that crossfades can mix towards the
// dry signal: undelayed for the master switch, delayed by the chain's latency for the
// reconfiguration crossfade. Sized once in preparation; writing never allocates.
class DryRing
{
public:
    // The ring size for a prepared block size: the smallest power of two above
    // max (4096, maxBlock) + 63, raised further when a whole block plus the longest
    // latency would not fit (a delayed read must never reach samples already overwritten).
    static int sizeFor (int maxBlock, int maxLatency) noexcept;

    // Allocates (or clears) both rings for the given size; preparation only.
    void prepare (int maxBlock, int maxLatency);

    // Records the start of a block and appends its samples; right may be null (mono input).
    template <typename T>
    void write (const T* left, const T* right, int numSamples) noexcept
    {
        if (mask <= 0 || left == nullptr)
            return;
        blockStart = writePosition;
        if (right == nullptr)
            right = left;
        for (int i = 0; i < numSamples; ++i)
        {
            const int k = (writePosition + i) & mask;
            leftRing[(std::size_t) k] = static_cast<double> (left[i]);
            rightRing[(std::size_t) k] = static_cast<double> (right[i]);
        }
        writePosition = (writePosition + numSamples) & mask;
    }

    bool isSized() const noexcept { return mask > 0; }
    int getMask() const noexcept { return mask; }
    int getSize() const noexcept { return mask + 1; }
    int getBlockStart() const noexcept { return blockStart; }

    // Sample i of the current block from channel 0 (channel >= 1: the second ring),
    // delay samples earlier; 0 when the ring is not sized.
    double at (int channel, int i, int delay = 0) const noexcept
    {
        if (mask <= 0)
            return 0.0;
        const int k = (blockStart + i - delay) & mask;
        return channel == 0 ? leftRing[(std::size_t) k] : rightRing[(std::size_t) k];
    }

private:
    std::vector<double> leftRing, rightRing;
    int mask = 0;
    int writePosition = 0;
    int blockStart = 0;
};

} // namespace ombrix
