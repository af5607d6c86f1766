/*
 * Drives one processor the way a host would and collects what it plays. Parameters are set in real
 * units, then prepare seeds the instance variation and prepares the processor; run or runMeasured
 * come after that. Blocks come from a Signal, a function of channel and absolute sample index.
 * sampleIndex carries that index across every run call, so consecutive blocks continue one
 * unbroken waveform. Output from the first two channels is appended to out, and peak and allFinite
 * inspect it afterwards.
 */
#pragma once

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// A processor driven as a host would, in-process: parameters set in real units, blocks of
// a generated signal pushed through, the output collected per channel.
struct ProcessorTestRig
{
    std::unique_ptr<ombrix::Ombrix262Processor> processor = std::make_unique<ombrix::Ombrix262Processor>();
    // Only run() fills these, and only for channels below min(channels, 2), so a mono layout
    // leaves out[1] empty.
    std::vector<std::vector<double>> out { {}, {} };
    // Neither prepare nor clearOutput resets this, so a signal keeps its phase across separate
    // runs.
    long long sampleIndex = 0;

    ombrix::Ombrix262Processor& operator*() { return *processor; }
    ombrix::Ombrix262Processor* operator->() { return processor.get(); }

    void set (const char* id, float realValue)
    {
        auto* parameter = processor->getParameterTree().getParameter (id);
        // ASSERT_NE in a void function returns from set on failure, so an unknown id changes
        // nothing and reports the id.
        ASSERT_NE (parameter, nullptr) << id;
        // convertTo0to1 maps the real value into the parameter's normalised range, which is what
        // setValueNotifyingHost takes.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    void prepare (double rate, int block, std::uint64_t seed = 0x1234567890abcdefull)
    {
        // Seeding comes before the rate and block details and before prepareToPlay; the default
        // seed is fixed, so rigs prepared without one share it.
        processor->getInstanceVariation().setSeed (seed);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }

    using Signal = std::function<double (int channel, long long i)>;

    static Signal sine (double amplitude, double hz, double rate)
    {
        // The constant is 2π; each channel is shifted by 0.3 rad per channel index, so channel 1
        // leads channel 0 by 0.3 rad.
        return [=] (int ch, long long i) { return amplitude * std::sin (6.283185307179586 * hz * (double) i / rate + ch * 0.3); };
    }

    static Signal dc (double value)
    {
        return [=] (int, long long) { return value; };
    }

    template <typename T = double>
    juce::AudioBuffer<T> makeBlock (int n, const Signal& signal, int channels = 2)
    {
        juce::AudioBuffer<T> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, (T) signal (c, sampleIndex + i));
        return buffer;
    }

    // Runs numBlocks blocks of n samples; appends the output.
    template <typename T = double>
    void run (int numBlocks, int n, const Signal& signal)
    {
        juce::MidiBuffer midi;
        // The larger of the input and output channel counts, so the buffer covers both sides of
        // the bus layout.
        const int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        for (int b = 0; b < numBlocks; ++b)
        {
            auto buffer = makeBlock<T> (n, signal, channels);
            processor->processBlock (buffer, midi);
            for (int c = 0; c < std::min (channels, 2); ++c)
                for (int i = 0; i < n; ++i)
                    out[(size_t) c].push_back ((double) buffer.getSample (c, i));
            sampleIndex += n;
        }
    }

    // Runs as run() does, in pieces the loudness meter's queue holds, each taken by the
    // meter's worker before the next: faster than real time, nothing is left out of the
    // figures.
    void runMeasured (int numBlocks, int n, const Signal& signal)
    {
        // The number of blocks in one piece, at least 1. For n = 512: 4800 / 512 = 9 blocks, or
        // 4608 samples per piece; for n above 4800 it is 1.
        const int perPiece = std::max (1, 4800 / std::max (1, n));
        for (int done = 0; done < numBlocks; done += perPiece)
        {
            run (std::min (perPiece, numBlocks - done), n, signal);
            // Waiting ends once the queue is empty or 20 s have passed, so a stalled worker cannot
            // hang the test.
            const auto deadline = juce::Time::getMillisecondCounter() + 20000;
            while (processor->getLoudnessMeter().getNumPending() > 0 && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (2);
        }
    }

    void clearOutput()
    {
        for (auto& o : out)
            o.clear();
    }

    // Absolute peak over [from, min(to, size)); the default to covers the whole vector, and an
    // empty range returns 0.
    static double peak (const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX)
    {
        double p = 0.0;
        for (size_t i = from; i < std::min (to, v.size()); ++i)
            p = std::max (p, std::abs (v[i]));
        return p;
    }

    // An empty vector counts as finite.
    static bool allFinite (const std::vector<double>& v)
    {
        for (double x : v)
            if (! std::isfinite (x))
                return false;
        return true;
    }
};
