#pragma once

#include <juce_dsp/juce_dsp.h>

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

    // Builds (or rebuilds) all eight for host blocks of up to maxBlock samples and for the
    // layout's channels (1 or 2): the framework's latency delay wants every block to carry
    // exactly the channels it was built for. Allocates.
    void build (int maxBlock, int numChannels = 2);

    // The channels every block through them must carry.
    int getNumChannels() const noexcept { return channels; }

    bool isBuilt() const noexcept { return built; }

    // The oversampler of a sample type for index 1..4; null outside that range or unbuilt.
    template <typename T>
    juce::dsp::Oversampling<T>* get (int index) const noexcept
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

    // The one configuration everything in the chain relies on (also used to check it).
    template <typename T>
    static std::unique_ptr<juce::dsp::Oversampling<T>> make (int index, int numChannels = 2)
    {
        return std::make_unique<juce::dsp::Oversampling<T>> (
            (std::size_t) numChannels, (std::size_t) index, juce::dsp::Oversampling<T>::filterHalfBandPolyphaseIIR, true, true);
    }

private:
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, kMaxIndex> floatSet;
    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, kMaxIndex> doubleSet;
    int channels = 2;
    bool built = false;
};

} // namespace ombrix
