/*
 * Drives a bank of half-band oversamplers, one per factor index, one sample at a time. prepare
 * builds them once and afterwards only resets them. resetAll and applyPending move currentIndex to
 * the clamped request. upsample fills the chosen oversampler from the one-sample ioSample buffer,
 * and downsample writes its result back there.
 */
#include "circuits/core/OversamplerSet.h"

#include "circuits/core/SampleRate.h"

#include <cmath>
#include <juce_dsp/juce_dsp.h>

namespace ombrix::circuits
{

OversamplerSet::OversamplerSet() = default;
OversamplerSet::~OversamplerSet() = default;
OversamplerSet::OversamplerSet (OversamplerSet&&) noexcept = default;
OversamplerSet& OversamplerSet::operator= (OversamplerSet&&) noexcept = default;

void OversamplerSet::prepare (double newSampleRate)
{
    sampleRate = sanitiseSampleRate (newSampleRate);

    if (! built)
    {
        for (std::size_t i = 0; i < oversamplers.size(); ++i)
        {
            // Oversampler i has i + 1 stages, so indices 1..4 give factors 2, 4, 8 and 16;
            // initProcessing (1) sizes it for blocks of one sample, the only size upsample and
            // downsample pass.
            auto os = std::make_unique<juce::dsp::Oversampling<double>> (
                1, i + 1, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, true, true);
            os->initProcessing (1);
            oversamplers[i] = std::move (os);
        }

        built = true;
    }
    else
    {
        for (auto& os : oversamplers)
            if (os != nullptr)
                os->reset();
    }

    currentIndex = clampIndex (requestedIndex);
}

void OversamplerSet::resetAll() noexcept
{
    currentIndex = clampIndex (requestedIndex);

    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();
}

void OversamplerSet::applyPending() noexcept
{
    const int index = clampIndex (requestedIndex);

    if (index == currentIndex)
        return;

    currentIndex = index;

    // Only the oversampler coming into use is reset, so no state left from its last use leaks into
    // the new signal.
    if (index > 0)
        if (auto& os = oversamplers[static_cast<std::size_t> (index - 1)]; os != nullptr)
            os->reset();
}

int OversamplerSet::getLatencySamples() const noexcept
{
    if (! built || currentIndex <= 0)
        return 0;

    const auto& os = oversamplers[static_cast<std::size_t> (currentIndex - 1)];
    return os != nullptr ? static_cast<int> (std::lround (os->getLatencyInSamples())) : 0;
}

double* OversamplerSet::upsample (double x) noexcept
{
    ioSample = x;
    double* channels[] = { &ioSample };
    juce::dsp::AudioBlock<const double> block (channels, 1, 1);
    // Needs currentIndex > 0 and a built set, as process() checks; the returned pointer addresses
    // 2^index samples inside the oversampler.
    auto up = oversamplers[static_cast<std::size_t> (currentIndex - 1)]->processSamplesUp (block);
    return up.getChannelPointer (0);
}

double OversamplerSet::downsample() noexcept
{
    double* channels[] = { &ioSample };
    juce::dsp::AudioBlock<double> block (channels, 1, 1);
    oversamplers[static_cast<std::size_t> (currentIndex - 1)]->processSamplesDown (block);
    return ioSample;
}

} // namespace ombrix::circuits
