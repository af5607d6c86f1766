#include "circuits/core/WideLanes.h"
#include "circuits/stages/TransformerPairRunner.h"

#include "support/WideLanesSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <memory>
#include <type_traits>
#include <vector>

using namespace ombrix::circuits;

namespace
{
std::uint64_t bits (double v) { return std::bit_cast<std::uint64_t> (v); }

/** One pair of cores as a transformer's two channels, and how its block runs are fed. */
struct PairSetup
{
    int model, subSteps;
    bool outputA, outputB; // input or output position per core
    bool fields;           // external fields per sample, or the cores' own throughout
    int taps;              // bit 0: channel 0's magnetisation and level recorded, bit 1: channel 1's
    bool inPlace;          // the output written over the input
    double level = 1.0;    // scales the input and the fields: small keeps the core near zero field
};

/** Programme material of several kinds, so that the runs pass through silence (the decay
    toward remanence), denormals, fields far beyond saturation and plain music. */
double signal (int kind, int i)
{
    const double s = std::sin (0.0123 * i + kind);
    switch (kind % 4)
    {
        case 0: return i % 400 < 150 ? 0.8 * s : 0.0;
        case 1: return 1.5 * s + (i % 300 < 10 ? 1e5 : 0.0);
        case 2: return (i % 7 - 3) * 1e-310;
        default: return 0.3 * s + 0.05 * std::sin (0.31 * i);
    }
}

/** Two cores and the arrays a paired run over them reads and writes. */
struct PairFixture
{
    PairSetup setup;
    int job;
    TransformerCore a, b;
    std::vector<double> in[2], out[2], drive[2], factor[2], field[2], magnetisation[2], level[2];

    PairFixture (const PairSetup& s, int jobIndex) : setup (s), job (jobIndex)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& core = ch == 0 ? a : b;
            core.setModel (setup.model);
            core.prepare (192000.0, setup.subSteps);
            core.setOutputPosition (ch == 0 ? setup.outputA : setup.outputB);
            core.randomise (21, 39770, static_cast<std::uint32_t> (2 * job + ch), 1.0);
            core.externalField = setup.level * (ch == 0 ? 0.3 : -2.0) * core.getParams().shape;
        }
    }

    /** Samples start .. start + n - 1 of the programme, with a gliding drive and rail. */
    void fill (int start, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto* v : { &in[ch], &out[ch], &drive[ch], &factor[ch], &field[ch], &magnetisation[ch], &level[ch] })
                v->assign (static_cast<std::size_t> (n), 0.0);
            const double shape = (ch == 0 ? a : b).getParams().shape;
            for (int i = 0; i < n; ++i)
            {
                const int t = start + i;
                const auto j = static_cast<std::size_t> (i);
                in[ch][j] = setup.level * signal (job + 3 * ch, t);
                // As setDrive and setSupplyFactor leave them, spanning the progressive part above 1.
                const double x = 0.5 + 3.0 * (0.5 + 0.5 * std::sin (0.002 * t + ch + job));
                drive[ch][j] = x <= 1.0 ? x : std::min (x + 1.5 * (x - 1.0) * (x - 1.0), 4.0);
                factor[ch][j] = 1.0 + 0.04 * std::sin (0.005 * t - ch);
                field[ch][j] = setup.level * (ch == 0 ? 1.0 : -40.0) * shape * std::sin (0.004 * t)
                               * (t % 500 < 250 ? 1.0 : 1e-3);
            }
        }
    }

    TransformerCore::PairRun run()
    {
        TransformerCore::PairRun r;
        for (int ch = 0; ch < 2; ++ch)
        {
            r.input[ch] = in[ch].data();
            r.output[ch] = setup.inPlace ? in[ch].data() : out[ch].data();
            r.drive[ch] = drive[ch].data();
            r.supplyFactor[ch] = factor[ch].data();
            r.externalField[ch] = setup.fields ? field[ch].data() : nullptr;
            if ((setup.taps >> ch & 1) != 0)
            {
                r.magnetisation[ch] = magnetisation[ch].data();
                r.smoothedLevel[ch] = level[ch].data();
            }
        }
        return r;
    }

    const std::vector<double>& output (int ch) const { return setup.inPlace ? in[ch] : out[ch]; }

    /** What the block run writes, made by the single cores one sample at a time. */
    void processOneByOne (int n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& core = ch == 0 ? a : b;
            for (int i = 0; i < n; ++i)
            {
                const auto j = static_cast<std::size_t> (i);
                core.restoreDriveAndSupplyFactor (drive[ch][j], factor[ch][j]);
                if (setup.fields)
                    core.externalField = field[ch][j];
                (setup.inPlace ? in[ch] : out[ch])[j] = core.process (in[ch][j]);
                if ((setup.taps >> ch & 1) != 0)
                {
                    magnetisation[ch][j] = core.getMagnetisation();
                    level[ch][j] = core.getSmoothedLevel();
                }
            }
        }
    }
};

/** Every output, tap and the cores' state after the run, bit for bit. */
void expectSame (const PairFixture& got, const PairFixture& expected)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (::testing::Message() << "channel " << ch);
        const auto n = got.output (ch).size();
        for (std::size_t j = 0; j < n; ++j)
        {
            ASSERT_EQ (bits (got.output (ch)[j]), bits (expected.output (ch)[j])) << "sample " << j;
            ASSERT_EQ (bits (got.magnetisation[ch][j]), bits (expected.magnetisation[ch][j])) << "sample " << j;
            ASSERT_EQ (bits (got.level[ch][j]), bits (expected.level[ch][j])) << "sample " << j;
        }
        const auto& core = ch == 0 ? got.a : got.b;
        const auto& reference = ch == 0 ? expected.a : expected.b;
        EXPECT_EQ (bits (core.getMagnetisation()), bits (reference.getMagnetisation()));
        EXPECT_EQ (bits (core.getSmoothedLevel()), bits (reference.getSmoothedLevel()));
        EXPECT_EQ (bits (core.getEffectiveDrive()), bits (reference.getEffectiveDrive()));
        EXPECT_EQ (bits (core.getSupplyFactor()), bits (reference.getSupplyFactor()));
        EXPECT_EQ (bits (core.externalField), bits (reference.externalField));
    }
}

// Lengths of the successive runs: single samples between odd lengths, so that each run
// starts from the state the last one handed back.
constexpr int runLengths[] = { 1, 7, 33, 1, 2, 129 };

/** Clobbers the vector registers between a runner's calls, as an owner's other work does. */
[[gnu::noinline]] double scribble (double seed) noexcept
{
    __m128d v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = _mm_set_pd (seed + r, seed - r);
    for (int round = 0; round < 4; ++round)
        for (int r = 0; r < 8; ++r)
            v[r] = _mm_add_pd (_mm_mul_pd (v[r], v[(r + 1) % 8]), _mm_set1_pd (0.5));
    double sum = 0.0;
    for (const auto x : v)
        sum += _mm_cvtsd_f64 (x);
    return sum;
}
} // namespace

TEST (TransformerPairRunner, InterleavedRunsMatchSingleCoresBitForBit)
{
    const PairSetup plain2 { 0, 2, false, false, true, 3, true };
    struct Case
    {
        const char* what;
        std::vector<PairSetup> jobs;
    };
    const Case cases[] = {
        { "one job", { plain2 } },
        { "two at 2 steps", { { 1, 2, true, true, true, 3, false }, { 3, 2, false, false, false, 1, true } } },
        { "three at 4 steps",
          { { 0, 4, false, false, true, 3, true }, { 2, 4, true, true, true, 2, false }, { 4, 4, true, true, false, 0, true } } },
        { "three at 3 steps",
          { { 1, 3, true, true, true, 3, false }, { 3, 3, false, false, true, 3, true }, { 4, 3, false, false, false, 1, false } } },
        { "two at 1 step", { { 2, 1, false, false, true, 3, true }, { 4, 1, true, true, true, 3, true } } },
        { "two at 4 steps, no fields or taps", { { 3, 4, true, true, false, 0, true }, { 1, 4, false, false, false, 0, false } } },
        { "steps differ", { { 0, 2, false, false, true, 3, true }, { 1, 4, false, false, true, 3, true }, { 2, 2, true, true, true, 3, false } } },
        { "positions differ within a pair", { { 2, 2, false, true, true, 3, true }, { 3, 2, true, true, true, 3, true } } },
        { "beyond the step table", { { 1, 20, true, true, true, 3, true }, { 4, 20, false, false, true, 3, false } } },
        // Near zero field in every lane of every job (the series of the Langevin function for
        // all), and in some jobs only (each job on its own side).
        { "two quiet at 2 steps", { { 0, 2, false, false, true, 3, true, 1e-4 }, { 3, 2, true, true, true, 3, false, 1e-4 } } },
        { "three quiet at 4 steps",
          { { 1, 4, true, true, true, 3, true, 1e-4 }, { 2, 4, false, false, false, 1, false, 1e-4 }, { 4, 4, true, true, true, 2, true, 1e-4 } } },
        { "quiet beside loud at 2 steps", { { 2, 2, false, false, true, 3, true, 1e-4 }, { 4, 2, true, true, true, 3, false } } },
        { "loud beside quiet at 3 steps",
          { { 3, 3, true, true, true, 3, true }, { 0, 3, false, false, true, 3, false, 1e-4 }, { 1, 3, true, true, false, 3, true, 1e-4 } } },
        { "four jobs in two groups",
          { { 0, 2, false, false, true, 3, true }, { 1, 2, true, true, true, 3, false }, { 2, 2, false, false, false, 2, true }, { 3, 2, true, true, true, 1, true } } },
    };

    // Two jobs of the same step count share the four lanes of one runner, a third runs
    // beside them in two; with the four-lane kernels off all of them run in two lanes.
    const ombrix::test::WideLanesRestorer restore;
    for (const bool wide : ombrix::test::laneFormsToTest())
        for (const auto& c : cases)
        {
            setWideLanesAllowed (wide);
            SCOPED_TRACE (::testing::Message() << c.what << (wide ? ", four lanes" : ", two lanes"));
            std::vector<std::unique_ptr<PairFixture>> together, alone;
            for (std::size_t j = 0; j < c.jobs.size(); ++j)
            {
                together.push_back (std::make_unique<PairFixture> (c.jobs[j], static_cast<int> (j)));
                alone.push_back (std::make_unique<PairFixture> (c.jobs[j], static_cast<int> (j)));
                ASSERT_TRUE (TransformerCore::canRunPaired (together.back()->a, together.back()->b));
                ASSERT_TRUE (TransformerCore::canRunPaired (alone.back()->a, alone.back()->b));
            }

            int start = 0;
            for (const int n : runLengths)
            {
                SCOPED_TRACE (::testing::Message() << "samples " << start << " to " << start + n - 1);
                std::vector<TransformerCore::PairJob> jobs;
                for (std::size_t j = 0; j < c.jobs.size(); ++j)
                {
                    together[j]->fill (start, n);
                    alone[j]->fill (start, n);
                    jobs.push_back ({ &together[j]->a, &together[j]->b, together[j]->run() });
                    alone[j]->processOneByOne (n);
                }
                TransformerCore::runPairs (jobs.data(), static_cast<int> (jobs.size()), n);

                for (std::size_t j = 0; j < c.jobs.size(); ++j)
                {
                    SCOPED_TRACE (::testing::Message() << "job " << j);
                    expectSame (*together[j], *alone[j]);
                }
                start += n;
            }
        }
}

TEST (TransformerPairRunner, RunnerDrivenSampleBySampleMatchesSingleCores)
{
    // An owner places its own work between the runner's calls: here a second runner's calls
    // and a function that overwrites the vector registers.
    struct Case
    {
        PairSetup first, second;
        bool together; // both runners' steps in one stepTogether call (same step count only)
    };
    const Case cases[] = {
        { { 0, 2, false, false, true, 3, true }, { 3, 2, true, true, true, 3, false }, false },
        { { 4, 4, true, true, true, 1, false }, { 1, 4, false, false, false, 3, true }, false },
        { { 2, 3, true, true, true, 3, true }, { 3, 3, false, false, true, 0, false }, false },
        { { 1, 2, false, false, false, 2, true }, { 2, 5, true, true, true, 3, true }, false },
        { { 0, 2, false, false, true, 3, true }, { 3, 2, true, true, true, 3, false }, true },
        { { 4, 4, true, true, true, 1, false }, { 1, 4, false, false, false, 3, true }, true },
        { { 2, 3, true, true, true, 3, true }, { 3, 3, false, false, true, 0, false }, true },
        { { 0, 2, false, false, true, 3, true, 1e-4 }, { 3, 2, true, true, true, 3, false, 1e-4 }, true },
        { { 1, 4, true, true, true, 3, true, 1e-4 }, { 4, 4, false, false, true, 3, false }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "models " << c.first.model << ", " << c.second.model << ", steps "
                                           << c.first.subSteps << ", " << c.second.subSteps
                                           << (c.together ? ", together" : ""));
        PairFixture driven (c.first, 0), other (c.second, 1), block (c.first, 0), otherBlock (c.second, 1);

        // With together, runners of one kind take their steps side by side in one call.
        const auto drive = [&] (auto& runner, auto& otherRunner, int n, bool together) {
            double sink = 0.0;
            const int steps = runner.getSteps(), otherSteps = otherRunner.getSteps();
            for (int i = 0; i < n; ++i)
            {
                runner.beginSample (i);
                sink += scribble (i);
                otherRunner.beginSample (i);
                for (int s = 0; s < std::max (steps, otherSteps); ++s)
                {
                    if constexpr (std::is_same_v<decltype (runner), decltype (otherRunner)>)
                        if (together)
                        {
                            runner.stepTogether (s, otherRunner, runner);
                            sink += scribble (s);
                            continue;
                        }
                    if (s < otherSteps)
                        otherRunner.step (s);
                    sink += scribble (s);
                    if (s < steps)
                        runner.step (s);
                }
                otherRunner.endSample();
                runner.endSample();
                sink += scribble (sink);
            }
            runner.finish();
            sink += scribble (sink);
            otherRunner.finish();
            EXPECT_FALSE (std::isinf (sink));
        };

        int start = 0;
        for (const int n : runLengths)
        {
            SCOPED_TRACE (::testing::Message() << "samples " << start << " to " << start + n - 1);
            for (auto* f : { &driven, &other, &block, &otherBlock })
                f->fill (start, n);
            block.processOneByOne (n);
            otherBlock.processOneByOne (n);

            ASSERT_TRUE (TransformerPairRunner<0>::canRun (driven.a, driven.b));
            ASSERT_TRUE (TransformerPairRunner<0>::canRun (other.a, other.b));
            if (c.first.subSteps == 2)
            {
                ASSERT_TRUE (TransformerPairRunner<2>::canRun (driven.a, driven.b));
                ASSERT_FALSE (TransformerPairRunner<4>::canRun (driven.a, driven.b));
                TransformerPairRunner<2> runner (driven.a, driven.b, driven.run());
                if (c.together)
                {
                    TransformerPairRunner<2> otherRunner (other.a, other.b, other.run());
                    drive (runner, otherRunner, n, true);
                }
                else
                {
                    TransformerPairRunner<0> otherRunner (other.a, other.b, other.run());
                    drive (runner, otherRunner, n, false);
                }
            }
            else if (c.first.subSteps == 4)
            {
                ASSERT_TRUE (TransformerPairRunner<4>::canRun (driven.a, driven.b));
                TransformerPairRunner<4> runner (driven.a, driven.b, driven.run());
                if (c.together)
                {
                    TransformerPairRunner<4> otherRunner (other.a, other.b, other.run());
                    drive (runner, otherRunner, n, true);
                }
                else
                {
                    TransformerPairRunner<0> otherRunner (other.a, other.b, other.run());
                    drive (runner, otherRunner, n, false);
                }
            }
            else
            {
                TransformerPairRunner<0> runner (driven.a, driven.b, driven.run());
                TransformerPairRunner<0> otherRunner (other.a, other.b, other.run());
                drive (runner, otherRunner, n, c.together);
            }

            expectSame (driven, block);
            expectSame (other, otherBlock);
            start += n;
        }
    }
}

TEST (TransformerPairRunner, TakesOnlyPairsItCanRun)
{
    struct Case
    {
        int subStepsA, subStepsB;
        bool outputA, outputB;
        int expected;
    };
    const Case cases[] = {
        { 2, 2, false, false, 2 }, { 4, 4, true, true, 4 }, { 3, 3, false, false, 3 }, { 16, 16, true, true, 16 }, { 17, 17, false, false, 0 }, // beyond the step table
        { 2, 4, false, false, 0 },                                                                                                              // not a pair
        { 2, 2, false, true, 0 },                                                                                                               // positions differ
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.subStepsA << " and " << c.subStepsB << " steps");
        TransformerCore a, b;
        a.prepare (192000.0, c.subStepsA);
        b.prepare (192000.0, c.subStepsB);
        a.setOutputPosition (c.outputA);
        b.setOutputPosition (c.outputB);
        EXPECT_EQ (TransformerPairRunner<0>::stepsOf (a, b), c.expected);
        EXPECT_EQ (TransformerPairRunner<0>::canRun (a, b), c.expected != 0);
        EXPECT_EQ (TransformerPairRunner<2>::canRun (a, b), c.expected == 2);
        EXPECT_EQ (TransformerPairRunner<4>::canRun (a, b), c.expected == 4);
    }

    // A core oversampled on its own runs its steps at the raised rate: no longer a pair at the
    // block rate until both are.
    TransformerCore a, b;
    a.prepare (48000.0, 4);
    b.prepare (48000.0, 4);
    a.getOversamplerSet().request (1);
    a.reset();
    EXPECT_EQ (TransformerPairRunner<0>::stepsOf (a, b), 0);
}
