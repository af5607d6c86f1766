/*
 * Times the fast approximations of exp, log and pow against their std counterparts, and times a
 * Gaussian generator feeding a pink filter, all reported per sample of one block. In every scalar
 * case runScalar restarts the argument at the same start value each iteration and steps it
 * linearly across the block. Each fast/std pair therefore sees identical inputs.
 */
#include "circuits/core/FastMath.h"
#include "circuits/core/GaussianNoise.h"
#include "circuits/core/PinkNoiseFilter.h"
#include "support/BenchSignal.h"

#include <cmath>

using namespace ombrix::circuits;

namespace
{
template <typename F>
void runScalar (benchmark::State& state, F&& f, double start, double step)
{
    for (auto _ : state)
    {
        // The ramp restarts every iteration, so all iterations do the same work on the same
        // arguments.
        double acc = 0.0, x = start;
        for (int i = 0; i < ombrix::bench::kBlock; ++i, x += step)
            acc += f (x);
        benchmark::DoNotOptimize (acc);
    }
    ombrix::bench::reportPerSample (state);
}
} // namespace

static void BM_FastExp (benchmark::State& s)
{
    runScalar (
        s, [] (double x) { return fastExp (x); }, -20.0, 0.03);
}
static void BM_StdExp (benchmark::State& s)
{
    runScalar (
        s, [] (double x) { return std::exp (x); }, -20.0, 0.03);
}
// Log and pow start at 1e-3 and only increase from there, so their arguments stay positive across
// the block.
static void BM_FastLog (benchmark::State& s)
{
    runScalar (
        s, [] (double x) { return fastLog (x); }, 1e-3, 0.01);
}
static void BM_StdLog (benchmark::State& s)
{
    runScalar (
        s, [] (double x) { return std::log (x); }, 1e-3, 0.01);
}
static void BM_FastPow (benchmark::State& s)
{
    runScalar (
        s, [] (double x) { return fastPow (x, 1.4); }, 1e-3, 0.01);
}
static void BM_StdPow (benchmark::State& s)
{
    runScalar (
        s, [] (double x) { return std::pow (x, 1.4); }, 1e-3, 0.01);
}
BENCHMARK (BM_FastExp);
BENCHMARK (BM_StdExp);
BENCHMARK (BM_FastLog);
BENCHMARK (BM_StdLog);
BENCHMARK (BM_FastPow);
BENCHMARK (BM_StdPow);

// Each sample draws one Gaussian value and filters it. The noise state runs on across iterations
// instead of restarting.
static void BM_GaussianPinkNoise (benchmark::State& state)
{
    GaussianNoise noise;
    PinkNoiseFilter pink (0.9);
    for (auto _ : state)
    {
        double acc = 0.0;
        for (int i = 0; i < ombrix::bench::kBlock; ++i)
            acc += pink.process (noise.next());
        benchmark::DoNotOptimize (acc);
    }
    ombrix::bench::reportPerSample (state);
}
BENCHMARK (BM_GaussianPinkNoise);
