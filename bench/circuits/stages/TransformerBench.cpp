/*
 * Benchmarks the transformer stage at several granularities. These are the full Transformer per
 * sample, per block and in its split control/core form, plus bare channel cores alone or paired.
 * They also cover several core pairs run one by one or interleaved through runPairs, and a core
 * pair with independent filter work placed between its steps. setUp gives every Transformer case
 * the same stage position, circuit, seed and drive, taking model and sub-step count from the first
 * two arguments. The pairs case changes the global four-lane switch and sets it back to allowed
 * before reporting, so later benchmarks run with the default.
 */
#include "circuits/core/Biquad.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/Transformer.h"
#include "circuits/stages/TransformerPairRunner.h"
#include "support/BenchSignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace ombrix::circuits;
using namespace ombrix::bench;

namespace
{
void setUp (Transformer& t, const benchmark::State& state)
{
    t.setStagePosition (1);
    t.setModel (static_cast<int> (state.range (0)));
    t.setCircuit (0);
    // The second benchmark argument is the sub-step count handed to prepare. Model and circuit are
    // set before prepare, and reset, seed and drive after it.
    t.prepare (192000.0, static_cast<int> (state.range (1)));
    t.reset();
    t.setSeed (0x1234567887654321ULL, 1.0);
    t.setDrive (120.0);
}

// Arguments: model 0..4, hysteresis sub-steps (4 at 2x global oversampling, 2 above).
void BM_Transformer (benchmark::State& state)
{
    const StereoBlock block;
    Transformer t;
    setUp (t, state);

    double sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            double l = block.left[(size_t) i], r = block.right[(size_t) i];
            // processSample works in place on the local copies l and r, so the shared block stays
            // untouched and every iteration sees the same input.
            t.processSample (l, r);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

/** As BM_Transformer, through processBlock over the whole block. */
void BM_TransformerBlock (benchmark::State& state)
{
    const StereoBlock block;
    Transformer t;
    setUp (t, state);

    std::vector<double> left ((size_t) kBlock), right ((size_t) kBlock);
    double sink = 0.0;
    for (auto _ : state)
    {
        // processBlock overwrites its buffers, so the input is copied back in before each call to
        // keep iterations identical.
        std::copy (block.left.begin(), block.left.begin() + kBlock, left.begin());
        std::copy (block.right.begin(), block.right.begin() + kBlock, right.begin());
        t.processBlock (left.data(), right.data(), kBlock, {});
        // Every output sample is summed, as in the per-sample case, so the two forms do comparable
        // sink work.
        for (int i = 0; i < kBlock; ++i)
            sink += left[(size_t) i] + right[(size_t) i];
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

/** As BM_Transformer in the owner's split form (an output transformer's): the drive, rail,
    dry path and load per sample, the cores afterwards over chunks of 128 samples. */
void BM_TransformerSplit (benchmark::State& state)
{
    const StereoBlock block;
    Transformer t;
    setUp (t, state);

    // The chunk loop stops once less than a full chunk remains, so any tail shorter than 128
    // samples is not processed.
    constexpr int chunk = 128;
    // Only the field arrays are zero-initialised. The taps struct stores pointers to all ten
    // arrays, which live for the whole function.
    double left[chunk], right[chunk], fieldLeft[chunk] {}, fieldRight[chunk] {}, dryLeft[chunk], dryRight[chunk];
    double driveLeft[chunk], driveRight[chunk], factorLeft[chunk], factorRight[chunk];
    const Transformer::SplitTaps taps { left, right, fieldLeft, fieldRight, dryLeft, dryRight,
                                        driveLeft, driveRight, factorLeft, factorRight };
    double sink = 0.0;
    for (auto _ : state)
    {
        for (int start = 0; start + chunk <= kBlock; start += chunk)
        {
            for (int k = 0; k < chunk; ++k)
            {
                left[k] = block.left[(size_t) (start + k)];
                right[k] = block.right[(size_t) (start + k)];
                // Every sample of the chunk gets its control half, with its index k and the same
                // taps, before runCoreHalf runs once over all 128.
                t.runControlHalf (left[k], right[k], taps, k);
            }
            t.runCoreHalf (chunk, taps);
            // left and right are read only after runCoreHalf returns.
            for (int k = 0; k < chunk; ++k)
                sink += left[k] + right[k];
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

/** Two channel cores, one after the other (third argument 0) or side by side (1). */
void BM_TransformerCores (benchmark::State& state)
{
    const StereoBlock block;
    const bool paired = state.range (2) != 0;
    TransformerCore left, right;
    for (auto* core : { &left, &right })
    {
        core->setModel (static_cast<int> (state.range (0)));
        core->prepare (192000.0, static_cast<int> (state.range (1)));
    }
    // The third randomise argument differs between the cores (0 and 1), while the other arguments
    // match.
    left.randomise (42, 29009, 0, 1.0);
    right.randomise (42, 29009, 1, 1.0);

    double sink = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double xl = block.left[(size_t) i], xr = block.right[(size_t) i];
            if (paired)
            {
                double yl, yr;
                TransformerCore::processPair (left, right, xl, xr, yl, yr);
                sink += yl + yr;
            }
            else
            {
                sink += left.process (xl) + right.process (xr);
            }
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}

/** Block runs of several transformers' cores (first argument: 1 to 3 pairs, models 0, 3, 4;
    the third at output position), at a sub-step count (second), one pair after the other
    (third argument 0), all interleaved step by step (1) or interleaved two at a time (2), in
    chunks of 256 samples as the chain runs them, with the four-lane kernels off (fourth
    argument 0) or on (1, where the processor has them: two pairs share one runner's lanes).
    Time per stereo sample of one pair. */
void BM_TransformerPairs (benchmark::State& state)
{
    const StereoBlock block;
    const bool wide = state.range (3) != 0;
    // The skip returns before setWideLanesAllowed is called, so a skipped case leaves the global
    // setting as it was.
    if (wide && ! processorHasWideLanes())
    {
        state.SkipWithError ("no four-lane kernels on this processor");
        return;
    }
    // This is a process-wide switch that affects every core run until it is set back to allowed
    // after the loop.
    setWideLanesAllowed (wide);
    const int jobCount = static_cast<int> (state.range (0));
    const auto mode = state.range (2);
    constexpr int chunk = 256;
    // Pair p takes models[p], so jobCount must stay at most 3. The third pair, index 2, is also
    // the only one placed at output position.
    constexpr int models[] = { 0, 3, 4 };

    // Each pair owns its two cores and one chunk-sized buffer per channel for output, drive and
    // supply factor. The jobs hold pointers into these.
    struct Pair
    {
        TransformerCore cores[2];
        std::array<double, chunk> output[2], drive[2], factor[2];
    };
    // pairs is sized once and never grows, so the pointers that jobs keep into its elements stay
    // valid for the whole run.
    std::vector<Pair> pairs ((std::size_t) jobCount);
    std::vector<TransformerCore::PairJob> jobs;
    for (int p = 0; p < jobCount; ++p)
    {
        auto& pair = pairs[(size_t) p];
        TransformerCore::PairJob job;
        job.a = &pair.cores[0];
        job.b = &pair.cores[1];
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& core = pair.cores[ch];
            core.setModel (models[p]);
            core.prepare (192000.0, static_cast<int> (state.range (1)));
            core.setOutputPosition (p == 2);
            // The index 2*p+ch gives each of up to six cores its own value. For example, pair 1's
            // right core gets 3.
            core.randomise (42, 29009, (std::uint32_t) (2 * p + ch), 1.0);
            // Drive rises with the pair: 1.4, 1.6, then 1.8.
            core.setDrive (1.4 + 0.2 * p);
            // The drive buffers are filled once with the core's effective drive and the factor
            // buffers with 1.0, and neither is touched again, so every chunk runs at constant
            // drive and supply.
            pair.drive[ch].fill (core.getEffectiveDrive());
            pair.factor[ch].fill (1.0);
            job.run.output[ch] = pair.output[ch].data();
            job.run.drive[ch] = pair.drive[ch].data();
            job.run.supplyFactor[ch] = pair.factor[ch].data();
        }
        jobs.push_back (job);
    }

    double sink = 0.0;
    for (auto _ : state)
    {
        for (int start = 0; start + chunk <= kBlock; start += chunk)
        {
            for (auto& job : jobs)
            {
                // Only the inputs move from chunk to chunk: every job's input pointers are
                // advanced to this chunk's start in the same shared block.
                job.run.input[0] = block.left.data() + start;
                job.run.input[1] = block.right.data() + start;
            }
            // Mode 1 hands all jobs to one runPairs call. Mode 2 splits them into calls of at most
            // two, so three jobs become calls of 2 and 1. Mode 0 runs each pair alone through
            // runPair.
            if (mode == 1)
                TransformerCore::runPairs (jobs.data(), jobCount, chunk);
            else if (mode == 2)
                for (int j = 0; j < jobCount; j += 2)
                    TransformerCore::runPairs (jobs.data() + j, std::min (2, jobCount - j), chunk);
            else
                for (const auto& job : jobs)
                    TransformerCore::runPair (*job.a, *job.b, job.run, chunk);
            // Only the last sample of each channel is summed per chunk, which keeps the outputs
            // live with little extra work.
            for (const auto& pair : pairs)
                sink += pair.output[0][chunk - 1] + pair.output[1][chunk - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    setWideLanesAllowed (true);
    // Counting kBlock samples per job makes runs with one, two or three pairs comparable per pair.
    reportPerSample (state, kBlock * jobCount);
}

/** A pair of cores at 2 sub-steps and other work that does not depend on them (a cascade of
    stereo filters, as a stage loop of the same chunk would run, its length the first
    argument), either after the cores' run (second argument 0) or placed between the run's
    steps, sample by sample (1): how much of such work hides behind the cores' chain. Time
    per stereo sample of both. */
void BM_TransformerOverlap (benchmark::State& state)
{
    const StereoBlock block;
    const int filters = static_cast<int> (state.range (0));
    const bool overlapped = state.range (1) != 0;
    constexpr int chunk = 256;

    TransformerCore a, b;
    for (auto* core : { &a, &b })
    {
        core->setModel (3);
        core->prepare (192000.0, 2);
        core->setDrive (1.4);
    }
    a.randomise (42, 29009, 0, 1.0);
    b.randomise (42, 29009, 1, 1.0);
    // Both channels' drive buffers take core a's effective drive, and the factors stay at 1.0.
    std::array<double, chunk> output[2], drive[2], factor[2];
    TransformerCore::PairRun run;
    for (int ch = 0; ch < 2; ++ch)
    {
        drive[ch].fill (a.getEffectiveDrive());
        factor[ch].fill (1.0);
        run.output[ch] = output[ch].data();
        run.drive[ch] = drive[ch].data();
        run.supplyFactor[ch] = factor[ch].data();
    }

    // filters may be 0, giving an empty cascade. filterSample then only stores the raw input
    // sample.
    std::vector<BiquadPair> cascade ((std::size_t) filters);
    for (int f = 0; f < filters; ++f)
    {
        // Every filter has the same fixed design except b0, which rises by 0.01 per filter, and
        // both lanes of a pair get that same design.
        Biquad design;
        design.b0 = 0.2 + 0.01 * f;
        design.b1 = 0.3;
        design.b2 = 0.2;
        design.a1 = -0.5;
        design.a2 = 0.2;
        cascade[(size_t) f].setLane (0, design);
        cascade[(size_t) f].setLane (1, design);
    }
    std::array<double, 2 * chunk> filtered {};
    // Runs filters from..to-1 on sample i and stores the stereo result at filtered[2*i].
    // _mm_set_pd takes the high lane first, so left sits in lane 0 and right in lane 1. The second
    // half (from > 0) reloads what the first half stored, so the two calls per sample must run in
    // order. For example, with 8 filters the first call runs 0 to 3 and the second reloads and
    // runs 4 to 7. With 1 filter both calls start from the raw sample, and the result is the same.
    const auto filterSample = [&] (int start, int i, int from, int to) {
        __m128d x = _mm_set_pd (block.right[(size_t) (start + i)], block.left[(size_t) (start + i)]);
        if (from > 0)
            x = _mm_loadu_pd (filtered.data() + 2 * i);
        for (int f = from; f < to; ++f)
            x = cascade[(size_t) f].process (x);
        _mm_storeu_pd (filtered.data() + 2 * i, x);
    };

    double sink = 0.0;
    for (auto _ : state)
    {
        for (int start = 0; start + chunk <= kBlock; start += chunk)
        {
            run.input[0] = block.left.data() + start;
            run.input[1] = block.right.data() + start;
            if (overlapped)
            {
                // A runner is built for each chunk. Half the cascade is placed after each of the
                // two steps, matching the 2 sub-steps the cores were prepared with.
                TransformerPairRunner<2> runner (a, b, run);
                for (int i = 0; i < chunk; ++i)
                {
                    runner.beginSample (i);
                    runner.step (0);
                    filterSample (start, i, 0, filters / 2);
                    runner.step (1);
                    filterSample (start, i, filters / 2, filters);
                    runner.endSample();
                }
                runner.finish();
            }
            else
            {
                // This is the baseline: the whole chunk goes through runPair first, then the full
                // cascade for every sample, so the total work is the same but runs in sequence.
                TransformerCore::runPair (a, b, run, chunk);
                for (int i = 0; i < chunk; ++i)
                {
                    filterSample (start, i, 0, filters / 2);
                    filterSample (start, i, filters / 2, filters);
                }
            }
            // filtered's last slot is the right channel of the chunk's final sample.
            sink += output[0][chunk - 1] + output[1][chunk - 1] + filtered[2 * chunk - 1];
        }
        benchmark::DoNotOptimize (sink);
    }
    reportPerSample (state);
}
} // namespace

// Every model runs at 4 and 2 sub-steps, for both the per-sample and the block form.
BENCHMARK (BM_Transformer)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 4, 2 } });
BENCHMARK (BM_TransformerBlock)->ArgsProduct ({ { 0, 1, 2, 3, 4 }, { 4, 2 } });
BENCHMARK (BM_TransformerSplit)->ArgsProduct ({ { 3, 4 }, { 4, 2 } });
BENCHMARK (BM_TransformerCores)->ArgsProduct ({ { 0, 3 }, { 4, 2 }, { 0, 1 } });
// Mode 2 runs only at three pairs, because with one or two pairs it makes the same single runPairs
// call as mode 1. The four-lane cases start at two pairs.
BENCHMARK (BM_TransformerPairs)
    ->ArgsProduct ({ { 1, 2, 3 }, { 2, 4 }, { 0, 1 }, { 0 } })
    ->Args ({ 3, 2, 2, 0 })
    ->Args ({ 3, 4, 2, 0 })
    ->ArgsProduct ({ { 2, 3 }, { 2, 4 }, { 1 }, { 1 } })
    ->Args ({ 3, 2, 2, 1 })
    ->Args ({ 3, 4, 2, 1 });
// Cascade lengths run from 0 to 32 filters, each sequential and overlapped. The 0 case times the
// cores plus the bare per-sample store.
BENCHMARK (BM_TransformerOverlap)->ArgsProduct ({ { 0, 8, 16, 32 }, { 0, 1 } });
