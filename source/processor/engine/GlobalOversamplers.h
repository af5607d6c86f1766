#pragma once

#include "processor/engine/HalfBandOversampler.h"

#include <array>
#include <memory>

namespace ombrix
{

// The oversamplers that carry the whole chain at 2x..16x (index 1..4), one set per host
// sample type. All eight are built in preparation, so a change of factor while audio
// runs only resets the pair that comes into use and never allocates.
class GlobalOversamplers
{
public:
    static constexpr int kMaxIndex = 4;

    // Builds (or rebuilds) all eight for host blocks of up to maxBlock samples. Allocates.
    void build (int maxBlock);

    bool isBuilt() const noexcept { return built; }

    // The oversampler of a sample type for index 1..4; null outside that range or unbuilt.
    template <typename T>
    HalfBandOversampler<T>* get (int index) const noexcept
    {
        if (! built || index < 1 || index > kMaxIndex)
            return nullptr;
        if constexpr (std::is_same_v<T, float>)
            return floatSet[(std::size_t) index - 1].get();
        else
            return doubleSet[(std::size_t) index - 1].get();
    }

    // Clears the filter state of both oversamplers of an index. Allocation-free.
    void reset (int index) noexcept;

    // Latency in host samples of the double oversampler of an index; 0 outside 1..4.
    double getLatency (int index) const noexcept;

    // The one configuration everything in the chain relies on (also used to check it): the
    // framework's maximum-quality polyphase IIR cascade with integer latency, two channels.
    template <typename T>
    static std::unique_ptr<HalfBandOversampler<T>> make (int index)
    {
        return std::make_unique<HalfBandOversampler<T>> (index);
    }

private:
    std::array<std::unique_ptr<HalfBandOversampler<float>>, kMaxIndex> floatSet;
    std::array<std::unique_ptr<HalfBandOversampler<double>>, kMaxIndex> doubleSet;
    bool built = false;
};

} // namespace ombrix
