/*
 * Measures loudness off the audio thread. Interleaved frames wait in ring, indexed by fifo, until
 * a worker thread feeds all pending frames to libebur128 every 50 or 200 ms. It then publishes
 * short-term, integrated, range and true-peak figures as relaxed atomics that getReadings copies
 * out. Without libebur128 only the input peak is published. prepare keeps the meter's running
 * state when rate, channel count and capacity are unchanged and otherwise reopens it; a reset
 * request is served by the worker, which reopens the meter and drops queued frames.
 */
#include "processor/engine/LoudnessMeter.h"

#include <cmath>
#include <limits>

#if OMBRIX_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace ombrix
{
namespace
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Zero or negative gain gives minus infinity instead of a log error.
double toDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : minusInfinity; }
} // namespace

struct LoudnessMeter::State
{
#if OMBRIX_HAVE_EBUR128
    ~State()
    {
        close();
    }

    void open (double sampleRate, int numChannels)
    {
        close();
        // The histogram keeps the integrated figure and the range in bounded memory over a
        // session of any length.
        meter = ebur128_init ((unsigned) numChannels, (unsigned long) std::lround (sampleRate),
                              EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK
                                  | EBUR128_MODE_HISTOGRAM);
        // One channel is heard on both speakers.
        if (meter != nullptr && numChannels == 1)
            ebur128_set_channel (meter, 0, EBUR128_DUAL_MONO);
        // rate and channels are kept so a reset can reopen the meter with the same settings.
        rate = sampleRate;
        channels = numChannels;
    }

    void close()
    {
        if (meter != nullptr)
            ebur128_destroy (&meter);
        meter = nullptr;
    }

    ebur128_state* meter = nullptr;
#endif
    double rate = 48000.0;
    int channels = 2;
};

class LoudnessMeter::Worker : public juce::Thread
{
public:
    explicit Worker (LoudnessMeter& m) : juce::Thread ("Ombrix loudness"), owner (m) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            // busy is sampled before measuring, so a round that found frames polls again sooner.
            const bool busy = owner.fifo.getNumReady() > 0;
            owner.measurePending();
            // Five rounds a second are enough for a readout; an idle meter sleeps longer.
            wait (busy ? 50 : 200);
        }
    }

private:
    LoudnessMeter& owner;
};

LoudnessMeter::LoudnessMeter() : state (std::make_unique<State>())
{
    clearFigures();
}

LoudnessMeter::~LoudnessMeter()
{
    release();
}

bool LoudnessMeter::isAvailable() noexcept
{
    // Decided at compile time: true only when built with libebur128.
    return OMBRIX_HAVE_EBUR128 != 0;
}

void LoudnessMeter::prepare (double sampleRate, int numChannels, int maxBlockSize, bool startWorker)
{
    release();
    const int newChannels = juce::jlimit (1, 2, numChannels);
    // Four host blocks or half a second, whichever is larger, plus one, since the FIFO holds one
    // fewer than its size: 48000 Hz with 512-sample blocks gives max(2048, 24000) + 1 = 24001
    // frames.
    const int frames = std::max (maxBlockSize * 4, (int) std::ceil (sampleRate * 0.5)) + 1;
    // A host that prepares again at the same rate and layout (a transport restart) keeps
    // the figures counting; anything else starts them afresh.
    const bool same = sampleRate == state->rate && newChannels == channels && fifo.getTotalSize() >= frames && ! ring.empty();
    channels = newChannels;
    if (! same)
    {
        ring.assign ((size_t) frames * (size_t) channels, 0.0f);
        fifo.setTotalSize (frames);
#if OMBRIX_HAVE_EBUR128
        state->open (sampleRate, channels);
#endif
        state->rate = sampleRate;
        state->channels = channels;
        clearFigures();
    }
    // The queue is emptied either way; only the meter's accumulated state survives a repeated
    // prepare.
    fifo.reset();

    if (startWorker)
    {
        worker = std::make_unique<Worker> (*this);
        worker->startThread();
    }
}

void LoudnessMeter::release()
{
    if (worker != nullptr)
    {
        worker->signalThreadShouldExit();
        // notify wakes the worker from its wait, so stopping needn't sit out up to 200 ms;
        // stopThread then waits at most 2000 ms.
        worker->notify();
        worker->stopThread (2000);
        worker.reset();
    }
}

void LoudnessMeter::clearFigures() noexcept
{
    for (auto* figure : { &shortTerm, &integrated, &truePeak, &inputPeakDb })
        figure->store (minusInfinity, std::memory_order_relaxed);
    range.store (0.0, std::memory_order_relaxed);
    inputPeak.store (0.0f, std::memory_order_relaxed);
}

void LoudnessMeter::measurePending()
{
    // exchange takes the request once, however many times it was raised since the last round.
    if (resetRequested.exchange (false, std::memory_order_acquire))
    {
#if OMBRIX_HAVE_EBUR128
        state->open (state->rate, state->channels);
#endif
        clearFigures();
        // What waits in the queue was played before the click: a loud passage there
        // would reach the fresh true peak and integrated figures.
        fifo.finishedRead (fifo.getNumReady());
    }

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // Up to two regions come back because the ready frames may wrap around the ring's end; offsets
    // are in frames, hence the multiply by channels.
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
#if OMBRIX_HAVE_EBUR128
    if (state->meter != nullptr)
    {
        if (size1 > 0)
            ebur128_add_frames_float (state->meter, ring.data() + (size_t) start1 * (size_t) channels, (size_t) size1);
        if (size2 > 0)
            ebur128_add_frames_float (state->meter, ring.data() + (size_t) start2 * (size_t) channels, (size_t) size2);
    }
#endif
    // Frees the read frames for the writer even when no meter is open.
    fifo.finishedRead (size1 + size2);
    publish();
}

void LoudnessMeter::publish()
{
#if OMBRIX_HAVE_EBUR128
    if (auto* m = state->meter)
    {
        double value = 0.0;
        if (ebur128_loudness_shortterm (m, &value) == EBUR128_SUCCESS)
            shortTerm.store (std::isfinite (value) ? value : minusInfinity, std::memory_order_relaxed);
        if (ebur128_loudness_global (m, &value) == EBUR128_SUCCESS)
            integrated.store (std::isfinite (value) ? value : minusInfinity, std::memory_order_relaxed);
        if (ebur128_loudness_range (m, &value) == EBUR128_SUCCESS)
            range.store (std::isfinite (value) ? value : 0.0, std::memory_order_relaxed);
        double peak = 0.0;
        // The published true peak is the higher of the channels, in dB; if no channel reports,
        // peak stays 0 and becomes minus infinity.
        for (int c = 0; c < state->channels; ++c)
            if (ebur128_true_peak (m, (unsigned) c, &value) == EBUR128_SUCCESS)
                peak = std::max (peak, value);
        truePeak.store (toDb (peak), std::memory_order_relaxed);
    }
#endif
    // The input peak is converted and published even without libebur128.
    inputPeakDb.store (toDb (inputPeak.load (std::memory_order_relaxed)), std::memory_order_relaxed);
}

LoudnessMeter::Readings LoudnessMeter::getReadings() const noexcept
{
    return { shortTerm.load (std::memory_order_relaxed), integrated.load (std::memory_order_relaxed),
             range.load (std::memory_order_relaxed), truePeak.load (std::memory_order_relaxed),
             inputPeakDb.load (std::memory_order_relaxed) };
}

} // namespace ombrix
