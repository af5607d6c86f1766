#pragma once

#include "circuits/core/SafeClamp.h"

#include <array>
#include <cstddef>
#include <memory>

namespace juce::dsp
{
template <typename SampleType>
class Oversampling;
}

namespace ombrix::circuits
{

/** Runs one per-sample nonlinearity oversampled by 2, 4, 8 or 16 (index 1..4), or not
    at all (index 0). All four oversamplers are built by the first prepare, so a later
    change of factor (taken over between blocks by applyPending) never allocates. */
class OversamplerSet
{
public:
    static constexpr int kMaxIndex = 4;

    OversamplerSet();
    ~OversamplerSet();
    OversamplerSet (const OversamplerSet&) = delete;
    OversamplerSet& operator= (const OversamplerSet&) = delete;
    OversamplerSet (OversamplerSet&&) noexcept;
    OversamplerSet& operator= (OversamplerSet&&) noexcept;

    /** Builds the oversamplers the first time (allocates: never call the first prepare
        on the audio thread), else resets them; takes over the requested index. */
    void prepare (double sampleRate);

    /** Takes over the requested index and resets every oversampler. Allocation-free. */
    void resetAll() noexcept;

    /** Asks for a factor index; out-of-range values are clamped when taken over. */
    void request (int index) noexcept { requestedIndex = index; }

    /** Sets the requested and the current index at once (clamped), resetting nothing:
        for an owner that keeps the set out of use. */
    void setBothIndices (int index) noexcept { requestedIndex = currentIndex = clampIndex (index); }

    /** Once per block, before processing: takes over a changed request and resets the
        oversampler that comes into use. Allocation-free. */
    void applyPending() noexcept;

    /** One input sample through f at the current factor: f runs 2^index times (once at
        index 0) on consecutive oversampled samples, in order. */
    template <typename F>
    double process (double x, F&& f) noexcept
    {
        if (currentIndex > 0 && built)
        {
            double* up = upsample (x);
            const int n = 1 << currentIndex;
            for (int i = 0; i < n; ++i)
                up[i] = f (up[i]);
            return downsample();
        }

        return f (x);
    }

    /** Latency of the current oversampler in base-rate samples; 0 at index 0 or unbuilt. */
    int getLatencySamples() const noexcept;

    int getCurrentIndex() const noexcept { return currentIndex; }
    int getRequestedIndex() const noexcept { return requestedIndex; }
    int getFactor() const noexcept { return 1 << currentIndex; }
    bool isBuilt() const noexcept { return built; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    static int clampIndex (int index) noexcept { return clampSafe (index, 0, kMaxIndex); }

    double* upsample (double x) noexcept;
    double downsample() noexcept;

    double sampleRate = 48000.0;
    bool built = false;
    int currentIndex = 0;
    int requestedIndex = 0;
    double ioSample = 0.0;
    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, kMaxIndex> oversamplers;
};

} // namespace ombrix::circuits
