#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace ombrix::bench
{

/** Samples per benchmark iteration: one oversampled block. */
inline constexpr int kBlock = 1024;

/** A fixed stereo test block: two detuned tones with some side content. */
struct StereoBlock
{
    std::array<double, kBlock> left {}, right {};

    StereoBlock()
    {
        for (int i = 0; i < kBlock; ++i)
        {
            left[(size_t) i] = 0.5 * std::sin (0.031 * i) + 0.1 * std::sin (0.37 * i);
            right[(size_t) i] = 0.45 * std::sin (0.029 * i) - 0.1 * std::sin (0.41 * i);
        }
    }
};

/** Reports the time per processed sample ("s/sample", printed with an SI prefix: 12.3n = 12.3 ns). */
inline void reportPerSample (benchmark::State& state, int samplesPerIteration = kBlock)
{
    state.counters["s/sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * samplesPerIteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace ombrix::bench
