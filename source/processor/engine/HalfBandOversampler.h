#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <vector>

namespace ombrix
{

/** The framework's maximum-quality polyphase IIR oversampler with integer latency
    (juce::dsp::Oversampling, filterHalfBandPolyphaseIIR), computed the same way and giving
    the same samples bit for bit, but running the two channels of a stereo block side by
    side in one register. Its filters, latency and fractional delay come from the
    framework's own design functions, so the two can never drift apart. */
template <typename T>
class HalfBandOversampler
{
public:
    /** numStages cascaded 2x stages (1..4: 2x..16x) for two channels. Allocates. */
    explicit HalfBandOversampler (int numStages);
    ~HalfBandOversampler();

    HalfBandOversampler (const HalfBandOversampler&) = delete;
    HalfBandOversampler& operator= (const HalfBandOversampler&) = delete;

    /** Sizes the buffers for host blocks of up to maxBlock samples and resets. Allocates. */
    void initProcessing (std::size_t maxBlock);

    /** Clears every filter state, buffer and the fractional delay. Allocation-free. */
    void reset() noexcept;

    /** Upsamples one or two channels; the returned block (two channels, factor times
        the input's length) is processed in place before processSamplesDown. */
    juce::dsp::AudioBlock<T> processSamplesUp (const juce::dsp::AudioBlock<const T>& input) noexcept;

    /** Downsamples the processed block back into output (as many samples and channels as
        the block given to processSamplesUp). */
    void processSamplesDown (juce::dsp::AudioBlock<T>& output) noexcept;

    /** Latency in host samples, a whole number (the framework's figure). */
    T getLatencyInSamples() const noexcept { return latency + fractionalDelay; }

    std::size_t getOversamplingFactor() const noexcept { return (std::size_t) 1 << stages.size(); }

private:
    // One 2x stage: the allpass coefficients of both paths in the framework's order, the
    // first `direct` of them on the direct path; the states of the two channels kept as
    // neighbours, so one load serves both.
    struct Stage
    {
        std::vector<T> upCoefficients, downCoefficients;
        int upDirect = 0, downDirect = 0;
        std::vector<T> upState, downState; // [2 * n + channel]
        T downDelay[2] {};
        juce::AudioBuffer<T> buffer;

        void up (const juce::dsp::AudioBlock<const T>& input) noexcept;
        void down (juce::dsp::AudioBlock<T>& output) noexcept;
        void reset() noexcept;
    };

    void delayOutput (juce::dsp::AudioBlock<T>& output) noexcept;

    std::vector<Stage> stages;
    T latency {}, fractionalDelay {};
    bool ready = false;

    // The framework's first-order Thiran delay that makes the latency whole. For the delays
    // its oversampler chooses (0.618 to 1.618 samples) the line reads only the newest and
    // the previous input, so two values per channel carry it; any other delay would run
    // through the framework's own line.
    bool thiranFromLastInput = false;
    T thiranAlpha {};
    T thiranPrevious[2] {}, thiranOutput[2] {};
    juce::dsp::DelayLine<T, juce::dsp::DelayLineInterpolationTypes::Thiran> delay { 8 };
};

} // namespace ombrix
