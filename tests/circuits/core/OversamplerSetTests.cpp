/*
 * Checks OversamplerSet, which runs a per-sample nonlinearity at 2^index times the base rate.
 * request only stores an index; prepare, resetAll and applyPending take it over clamped to 0..4,
 * and before any prepare, process calls the nonlinearity once at the base rate. The tests cover
 * that hand-over, the call count, which calls reset filter state, the reported latency, and that
 * only the first prepare allocates.
 */
#include "circuits/core/OversamplerSet.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ombrix::circuits;

namespace
{
// Two sines at 0.05 and 0.71 radians per sample, with a peak below 0.7.
double testSignal (int n) { return 0.5 * std::sin (0.05 * n) + 0.2 * std::sin (0.71 * n); }

// A stateful nonlinearity, so that a reset of the oversampler's filters shows in the output.
std::vector<double> run (OversamplerSet& set, int from, int count)
{
    std::vector<double> out;
    for (int n = from; n < from + count; ++n)
        out.push_back (set.process (testSignal (n), [] (double x) { return std::tanh (2.0 * x); }));
    return out;
}
} // namespace

TEST (OversamplerSet, UnbuiltRunsAtBaseRate)
{
    OversamplerSet set;
    // request without prepare leaves the set unbuilt, so a single call and no latency are
    // expected.
    set.request (3);
    int calls = 0;
    EXPECT_EQ (set.process (0.25, [&] (double x) { ++calls; return x * 2.0; }), 0.5);
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (set.isBuilt());
    EXPECT_EQ (set.getLatencySamples(), 0);
}

TEST (OversamplerSet, IndexIsClampedWhenTakenOver)
{
    const struct
    {
        int requested, expected;
    } cases[] = { { 5, 4 }, { -1, 0 }, { 2, 2 }, { 100, 4 }, { -100, 0 } };
    OversamplerSet set;
    for (const auto& c : cases)
    {
        set.request (c.requested);
        set.prepare (48000.0);
        EXPECT_EQ (set.getCurrentIndex(), c.expected) << "prepare " << c.requested;
        // Requesting 0 and taking it over first means the next resetAll must itself take over the
        // new request.
        set.request (0);
        set.resetAll();
        set.request (c.requested);
        set.resetAll();
        EXPECT_EQ (set.getCurrentIndex(), c.expected) << "resetAll " << c.requested;
        set.request (0);
        set.applyPending();
        set.request (c.requested);
        set.applyPending();
        EXPECT_EQ (set.getCurrentIndex(), c.expected) << "applyPending " << c.requested;
    }
}

TEST (OversamplerSet, NonlinearityRunsTwoToTheIndexTimes)
{
    OversamplerSet set;
    set.prepare (44100.0);
    for (int index = 0; index <= 4; ++index)
    {
        set.request (index);
        set.applyPending();
        int calls = 0;
        for (int n = 0; n < 10; ++n)
            set.process (testSignal (n), [&] (double x) { ++calls; return x; });
        // Ten samples at 2^index calls each; index 3 gives 80 calls.
        EXPECT_EQ (calls, 10 * (1 << index)) << index;
        EXPECT_EQ (set.getFactor(), 1 << index);
    }
}

TEST (OversamplerSet, RequestWaitsForApplyPending)
{
    OversamplerSet set;
    set.prepare (48000.0);
    // Until applyPending, processing stays at index 0 with one call; after it, index 2 adds four
    // calls, for a total of 5.
    set.request (2);
    EXPECT_EQ (set.getCurrentIndex(), 0);
    int calls = 0;
    set.process (0.1, [&] (double x) { ++calls; return x; });
    EXPECT_EQ (calls, 1);
    set.applyPending();
    EXPECT_EQ (set.getCurrentIndex(), 2);
    set.process (0.1, [&] (double x) { ++calls; return x; });
    EXPECT_EQ (calls, 5);
}

TEST (OversamplerSet, ApplyPendingWithUnchangedIndexResetsNothing)
{
    OversamplerSet reference, untouched, reset;
    for (auto* s : { &reference, &untouched, &reset })
    {
        s->request (3);
        s->prepare (48000.0);
    }

    const auto head = run (reference, 0, 64);
    EXPECT_EQ (run (untouched, 0, 64), head);
    run (reset, 0, 64);

    // applyPending with the index unchanged at 3 must leave the state alone, while resetAll clears
    // it.
    untouched.applyPending();
    reset.resetAll();

    const auto tail = run (reference, 64, 64);
    EXPECT_EQ (run (untouched, 64, 64), tail);
    // Shows that a reset does change the output, so the equality above is a real check.
    EXPECT_NE (run (reset, 64, 64), tail); // a reset would have shown
}

TEST (OversamplerSet, SwitchingBackStartsTheOversamplerFromRest)
{
    // The oversampler that comes into use is reset, so a factor used before does not
    // resume with the filter state it had when it was left.
    OversamplerSet switched, fresh;
    switched.request (3);
    switched.prepare (48000.0);
    fresh.request (3);
    fresh.prepare (48000.0);

    // switched leaves index 3 after 64 samples and returns to it after 64 more at index 2.
    run (switched, 0, 64);
    switched.request (2);
    switched.applyPending();
    run (switched, 64, 64);
    switched.request (3);
    switched.applyPending();

    // fresh has not processed anything before sample 128, so it starts from rest; equality
    // requires the returning oversampler to be reset as well.
    EXPECT_EQ (run (switched, 128, 64), run (fresh, 128, 64));
}

TEST (OversamplerSet, IdentityPassesSignalDelayedByReportedLatency)
{
    for (int index = 1; index <= 4; ++index)
    {
        OversamplerSet set;
        set.request (index);
        set.prepare (48000.0);
        // Every index from 1 to 4 must report a positive latency.
        const int latency = set.getLatencySamples();
        EXPECT_GT (latency, 0) << index;

        std::vector<double> in, out;
        for (int n = 0; n < 4000; ++n)
        {
            in.push_back (std::sin (2.0 * M_PI * 200.0 * n / 48000.0));
            out.push_back (set.process (in.back(), [] (double x) { return x; }));
        }
        double worst = 0.0;
        // The first 2000 samples are skipped so the filters settle; each later output must match
        // the input from latency samples earlier within 0.01.
        for (int n = 2000; n < 4000; ++n)
            worst = std::max (worst, std::abs (out[(size_t) n] - in[(size_t) (n - latency)]));
        EXPECT_LT (worst, 0.01) << index;
    }
}

TEST (OversamplerSet, OnlyTheFirstPrepareAllocates)
{
    OversamplerSet set;
    set.prepare (44100.0);

    // The counter starts after the first prepare, so the allocations that prepare makes are not
    // counted.
    ombrix::test::AllocationCounter counter;
    // A second prepare at a higher rate, index changes, processing and resets must all allocate
    // nothing.
    set.prepare (192000.0);
    for (int index : { 4, 1, 3, 0, 2 })
    {
        set.request (index);
        set.applyPending();
        for (int n = 0; n < 16; ++n)
            set.process (testSignal (n), [] (double x) { return std::tanh (2.0 * x); });
        set.resetAll();
    }
    EXPECT_EQ (counter.count(), 0u);
}
