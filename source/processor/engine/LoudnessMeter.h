#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace ombrix
{

// Loudness and peak figures of the plug-in's output (EBU R128 / ITU-R BS.1770-4, by
// libebur128) and the sample peak of its input. The audio thread only copies the output
// into a lock-free queue and keeps the input's highest sample; a worker thread owned by
// the meter measures, so the integrated figure keeps counting while no window is open.
class LoudnessMeter
{
public:
    // Figures in LUFS, LU and dB; a figure with nothing measured yet reads -inf (the
    // loudness range reads 0).
    struct Readings
    {
        double shortTermLufs, integratedLufs, loudnessRangeLu, truePeakDb, inputSamplePeakDb;
    };

    LoudnessMeter();
    ~LoudnessMeter();

    // Message thread, with no audio running: (re)starts the measuring at this rate and
    // channel count (1 or 2), with room queued for about half a second of audio. Tests
    // measure without the worker, on their own thread, through measurePending().
    void prepare (double sampleRate, int numChannels, int maxBlockSize, bool startWorker = true);
    // Stops the worker; the last figures stay readable.
    void release();

    // Audio thread. Never blocks or allocates: audio that finds the queue full (a worker
    // starved for half a second) is left out of the figures.
    template <typename T>
    void pushOutput (const T* const* channels, int numChannels, int numSamples) noexcept;
    template <typename T>
    void noteInput (const T* const* channels, int numChannels, int numSamples) noexcept;

    // Any thread: starts every figure afresh (the worker clears them on its next round).
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_release); }
    Readings getReadings() const noexcept;
    // Frames queued and not measured yet.
    int getNumPending() const noexcept { return fifo.getNumReady(); }

    // Measures what is queued now, as the worker does on each round. Called by the worker,
    // or by a test that prepared without one.
    void measurePending();

    // False where the build has no loudness library: the figures then stay at -inf.
    static bool isAvailable() noexcept;

private:
    class Worker;
    struct State;

    void publish();
    void clearFigures() noexcept;

    std::unique_ptr<State> state;
    std::unique_ptr<Worker> worker;
    juce::AbstractFifo fifo { 1 };
    std::vector<float> ring; // interleaved frames
    int channels = 2;
    std::atomic<bool> resetRequested { false };
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<std::uint64_t> droppedFrames { 0 };

    std::atomic<double> shortTerm, integrated, range, truePeak, inputPeakDb;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};

template <typename T>
void LoudnessMeter::pushOutput (const T* const* data, int numChannels, int numSamples) noexcept
{
    if (ring.empty() || numSamples <= 0 || numChannels <= 0)
        return;
    const int ch = channels;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
    const auto copy = [&] (int frameStart, int frames, int offset) {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < ch; ++c)
                ring[(size_t) ((frameStart + i) * ch + c)] = (float) data[std::min (c, numChannels - 1)][offset + i];
    };
    copy (start1, size1, 0);
    copy (start2, size2, size1);
    fifo.finishedWrite (size1 + size2);
    if (size1 + size2 < numSamples)
        droppedFrames.fetch_add ((std::uint64_t) (numSamples - size1 - size2), std::memory_order_relaxed);
}

template <typename T>
void LoudnessMeter::noteInput (const T* const* data, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, (float) std::abs (data[c][i]));
    float previous = inputPeak.load (std::memory_order_relaxed);
    while (peak > previous && ! inputPeak.compare_exchange_weak (previous, peak, std::memory_order_relaxed))
    {
    }
}

} // namespace ombrix
