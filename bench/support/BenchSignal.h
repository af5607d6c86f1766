#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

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

/** A mono programme block at `rate`: a bass tone, a mid tone and a high tone at `highHz`,
    the outer two shifted by `phase` so that two calls make a decorrelated stereo pair. */
inline std::vector<double> threeToneProgramme (double rate, int length, double phase, double highHz)
{
    std::vector<double> x ((std::size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        x[(std::size_t) i] = 0.4 * std::sin (6.283185307179586 * 55.0 * t + phase)
                             + 0.2 * std::sin (6.283185307179586 * 3100.0 * t)
                             + 0.05 * std::sin (6.283185307179586 * highHz * t + phase);
    }
    return x;
}

/** Reports the time per processed sample ("s/sample", printed with an SI prefix: 12.3n = 12.3 ns). */
inline void reportPerSample (benchmark::State& state, int samplesPerIteration = kBlock)
{
    state.counters["s/sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * samplesPerIteration,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace ombrix::bench
