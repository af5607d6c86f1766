// A saved state must sound the same however it reaches the processor: into a new instance
// before preparation (as a host opening a project does), into one that was prepared but has
// played nothing yet (as an LV2 host always delivers it), or into one that has been playing
// other settings for a while.

#include <gtest/gtest.h>

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"
#include "support/Watchdog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace ombrix;
namespace ids = ombrix::ParameterIds;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

void set (Ombrix262Processor& p, const char* id, float real)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (real));
}

// Programme material that works every section: two tones, a little noise and bursts that
// pull the compressors in and let them go.
double programme (int channel, long long i)
{
    const double t = (double) i / rate;
    const double burst = std::fmod (t, 0.25) < 0.02 ? 0.5 : 0.0;
    juce::Random noise (i * 2 + channel);
    return 0.2 * std::sin (6.283185307179586 * 110.0 * t + channel) + 0.1 * std::sin (6.283185307179586 * 3100.0 * t)
           + burst * std::sin (6.283185307179586 * 60.0 * t) + 0.02 * (noise.nextDouble() * 2.0 - 1.0);
}

std::vector<float> render (Ombrix262Processor& p, long long from, int samples)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < samples; done += block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, (float) programme (c, from + done + i));
        p.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back (buffer.getSample (c, i));
    }
    return out;
}

void prepare (Ombrix262Processor& p)
{
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

juce::MemoryBlock stateFor (int circuit, float oversamplingChoice)
{
    Ombrix262Processor p;
    p.getInstanceVariation().setSeed (0x5eed262ull + (std::uint64_t) circuit);
    set (p, ids::inputCircuitSelector, (float) circuit);
    set (p, ids::outputOversampling, oversamplingChoice);
    set (p, ids::compressorThreshold, -20.0f);
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

double peakOf (const std::vector<float>& v, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t i = from; i < to; ++i)
        peak = std::max (peak, (double) std::abs (v[i]));
    return peak;
}

// Restores the state while another thread runs blocks, counting them in blocksDone: after
// 200 blocks, and returns 200 blocks after the restore returned.
void restoreBetweenBlocks (Ombrix262Processor& p, const juce::MemoryBlock& state, const std::atomic<int>& blocksDone,
                           const char* what)
{
    const auto waitForBlocks = [&] (int count) {
        while (blocksDone.load() < count)
            std::this_thread::yield();
    };
    waitForBlocks (200);
    int restoredAt = 0;
    {
        ombrix::testing::Watchdog watchdog (what);
        p.setStateInformation (state.getData(), (int) state.getSize());
        restoredAt = blocksDone.load();
    }
    waitForBlocks (restoredAt + 200);
}

// The largest difference from `from` on, in dB of the reference's peak; -400 when none.
double differenceDb (const std::vector<float>& reference, const std::vector<float>& other, size_t from)
{
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        peak = std::max (peak, (double) std::abs (reference[i]));
        if (i >= from)
            worst = std::max (worst, std::abs ((double) reference[i] - (double) other[i]));
    }
    return worst > 0.0 ? 20.0 * std::log10 (worst / std::max (peak, 1e-30)) : -400.0;
}
} // namespace

TEST (RestoredStateSound, IsTheSoundOfANewInstanceGivenThatState)
{
    const int total = 3 * (int) rate / 2;

    // Every circuit at 2x, and the circuit with the extra transformer at 4x as well.
    const std::pair<int, float> cases[] = { { 0, 0.0f }, { 1, 0.0f }, { 2, 0.0f }, { 3, 0.0f }, { 3, 1.0f } };
    for (const auto& [circuit, oversampling] : cases)
    {
        SCOPED_TRACE ("circuit " + std::to_string (circuit) + ", oversampling choice " + std::to_string ((int) oversampling));
        const auto state = stateFor (circuit, oversampling);

        Ombrix262Processor fresh;
        fresh.setStateInformation (state.getData(), (int) state.getSize());
        prepare (fresh);
        const auto reference = render (fresh, 0, total);

        // Prepared with another seed and other settings, nothing played yet.
        Ombrix262Processor waiting;
        set (waiting, ids::inputCircuitSelector, (float) ((circuit + 1) % 4));
        prepare (waiting);
        waiting.setStateInformation (state.getData(), (int) state.getSize());
        const auto fromWaiting = render (waiting, 0, total);
        EXPECT_EQ (differenceDb (reference, fromWaiting, 0), -400.0) << "restored before the first block";

        // Half a second of other settings played first: the restore fades out, the engine
        // starts again and fades back in; once that fade and the start-up guard are over,
        // the same sound, sample for sample.
        Ombrix262Processor playing;
        set (playing, ids::inputCircuitSelector, (float) ((circuit + 2) % 4));
        set (playing, ids::compressorThreshold, -30.0f);
        prepare (playing);
        render (playing, 1000000, (int) rate / 2);
        playing.setStateInformation (state.getData(), (int) state.getSize());
        const auto fromPlaying = render (playing, 0, total);
        EXPECT_EQ (differenceDb (reference, fromPlaying, (size_t) rate * 2), -400.0) << "restored while playing, after the first second";
        const auto level = [] (const std::vector<float>& v) {
            double sum = 0.0;
            for (size_t i = 4800; i < 5760; ++i) // 50 to 60 ms
                sum += (double) v[i] * v[i];
            return sum;
        };
        EXPECT_LT (level (fromPlaying), 0.1 * level (reference)) << "50 ms into the fade back in";
    }
}

// A host loading a state while its audio thread runs: the restore waits for the output to
// fade out, the audio thread never waits (it plays silence while the engine restarts), and
// no sample jumps on the way out or back in.
TEST (RestoredStateSound, LoadedWhileTheAudioThreadRunsFadesOutAndBackWithoutAJump)
{
    Ombrix262Processor p;
    prepare (p);
    const auto state = stateFor (1, 0.0f);

    // The left output, with each run of silent blocks (the thread spins through many while
    // the engine restarts) kept as one silent sample. A low tone moves at most 0.0021 per
    // sample; a cut to silence would move 0.15.
    constexpr size_t capacity = 8000 * block;
    std::vector<float> recorded;
    recorded.reserve (capacity);
    std::atomic<int> blocksDone { 0 }, silentBlocks { 0 };
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        bool lastSilent = false;
        for (int b = 0; ! stop.load(); ++b)
        {
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, (float) (0.15 * std::sin (6.283185307179586 * 110.0 * (double) (b * block + i) / rate)));
            p.processBlock (buffer, midi);
            const auto* left = buffer.getReadPointer (0);
            const bool silent = std::all_of (left, left + block, [] (float x) { return x == 0.0f; });
            if (silent)
                silentBlocks.fetch_add (1);
            if (recorded.size() + block <= capacity && ! (silent && lastSilent))
                recorded.insert (recorded.end(), left, silent ? left + 1 : left + block);
            lastSilent = silent;
            blocksDone.store (b + 1);
        }
    });

    restoreBetweenBlocks (p, state, blocksDone, "setStateInformation while the audio thread runs");
    stop.store (true);
    audio.join();

    ASSERT_LT (recorded.size(), capacity);
    double largestStep = 0.0;
    for (size_t i = 1; i < recorded.size(); ++i)
        largestStep = std::max (largestStep, (double) std::abs (recorded[i] - recorded[i - 1]));
    EXPECT_LT (largestStep, 0.01);
    EXPECT_GE (silentBlocks.load(), 1) << "silence while the engine restarted";
    EXPECT_GT (peakOf (recorded, recorded.size() - (size_t) block * 20, recorded.size()), 0.05) << "back at full level";
}

// An audio thread late by more than the restore waits for: the restart takes the engine
// between two blocks while the output still stands at full level, and the engine comes back
// rising from silence. What was cut short of the fade-out is finished from where the
// output stood, so no sample jumps; at short blocks that end spans several blocks.
TEST (RestoredStateSound, ARestartTheAudioThreadWasTooLateToFadeOutForEndsWithoutAStep)
{
    const auto state = stateFor (1, 0.0f);
    for (const int hostBlock : { 256, 16 })
    {
        SCOPED_TRACE ("block " + std::to_string (hostBlock));
        Ombrix262Processor p;
        p.setRateAndBufferSizeDetails (rate, hostBlock);
        p.prepareToPlay (rate, hostBlock);

        std::vector<float> left;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        long long played = 0;
        const auto play = [&] {
            for (int i = 0; i < hostBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, (float) (0.15 * std::sin (6.283185307179586 * 110.0 * (double) (played + i) / rate)));
            p.processBlock (buffer, midi);
            played += hostBlock;
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
        };

        // Half a second at full level, then on to a block that ends well away from zero.
        while (played < (long long) rate / 2 || std::abs (left.back()) < 0.05f)
            play();
        const size_t cutAt = left.size();

        // No block arrives while the state is restored: the restore gives up waiting.
        p.setStateInformation (state.getData(), (int) state.getSize());
        while (left.size() < cutAt + (size_t) rate / 5)
            play();

        double largestStep = 0.0;
        for (size_t i = cutAt - 2000; i < left.size(); ++i)
            largestStep = std::max (largestStep, (double) std::abs (left[i] - left[i - 1]));
        EXPECT_LT (largestStep, 0.01) << "the output stood at " << left[cutAt - 1] << " before the restart";
        EXPECT_LT (peakOf (left, cutAt + 2400, cutAt + 2880), 0.5 * peakOf (left, cutAt - 4800, cutAt))
            << "the restarted engine still rises from silence";
    }
}

// With the host's bypass engaged, what the host hears is its input delayed by the latency
// it was told, and a state restored meanwhile must not break it: the engine fades, holds
// silence and restarts underneath, the bypassed signal goes on sample for sample.
TEST (RestoredStateSound, BypassedByTheHostTheDelayedInputGoesOnThroughARestore)
{
    Ombrix262Processor p;
    prepare (p);
    // The processor's own settings: the restart changes nothing the latency depends on.
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);

    const auto input = [] (long long k) {
        return k < 0 ? 0.0f : (float) (0.15 * std::sin (6.283185307179586 * 110.0 * (double) k / rate));
    };
    // The bypass ramps in over 12 ms; from this block on the output is the delayed input.
    constexpr int firstChecked = 10;
    std::atomic<int> blocksDone { 0 }, silentBlocks { 0 };
    std::atomic<long long> differing { 0 };
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; ! stop.load(); ++b)
        {
            const long long start = (long long) b * block;
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, input (start + i));
            p.processBlockBypassed (buffer, midi);
            if (b >= firstChecked)
            {
                const auto* left = buffer.getReadPointer (0);
                if (std::all_of (left, left + block, [] (float x) { return x == 0.0f; }))
                    silentBlocks.fetch_add (1);
                for (int i = 0; i < block; ++i)
                    for (int c = 0; c < 2; ++c)
                        if (buffer.getSample (c, i) != input (start + i - latency))
                            differing.fetch_add (1);
            }
            blocksDone.store (b + 1);
        }
    });

    restoreBetweenBlocks (p, state, blocksDone, "setStateInformation while the host's bypass is engaged");
    stop.store (true);
    audio.join();

    EXPECT_EQ (silentBlocks.load(), 0);
    EXPECT_EQ (differing.load(), 0) << "samples that are not the input delayed by " << latency;
}
