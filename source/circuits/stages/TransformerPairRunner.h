#pragma once

#include "circuits/stages/TransformerCore.h"
#include "circuits/stages/TransformerLanes.h"

namespace ombrix::circuits
{

/** TransformerCore::runPair taken apart for one pair of cores in two lanes: the runner of
    TransformerLaneKernels.inl over one job, driven as described there (per sample i,
    beginSample (i); step (0) ... step (steps - 1); endSample(); then finish() once), with
    exactly runPair's results whatever an owner runs between the calls. */
template <int Steps>
class TransformerPairRunner : public transformerlanes::narrow::LaneRunner<transformerlanes::PairLanes, Steps>
{
public:
    using Base = transformerlanes::narrow::LaneRunner<transformerlanes::PairLanes, Steps>;

    /** The sub-steps per sample of the pair when a runner can take it, else 0. Takes over
        pending rate changes as TransformerCore::canRunPaired does; a runner can take a pair
        that canRunPaired accepts unless the two sit at different positions (input / output)
        or run more than maxRunSteps sub-steps. */
    static int stepsOf (TransformerCore& a, TransformerCore& b) noexcept
    {
        if (! TransformerCore::canRunPaired (a, b) || a.outputPosition != b.outputPosition
            || a.stepsPerSample > transformerlanes::maxRunSteps)
            return 0;
        return a.stepsPerSample;
    }

    /** True when stepsOf is not 0 and (for a fixed Steps) equals Steps. */
    static bool canRun (TransformerCore& a, TransformerCore& b) noexcept
    {
        const int steps = stepsOf (a, b);
        return steps != 0 && (Steps == 0 || steps == Steps);
    }

    /** Takes the pair's constants and state. Only while canRun (a, b) holds. */
    [[gnu::always_inline]] TransformerPairRunner (TransformerCore& first, TransformerCore& second,
                                                  const TransformerCore::PairRun& pairRun) noexcept
        : TransformerPairRunner (TransformerCore::PairJob { &first, &second, pairRun })
    {
    }

    /** step (s) of several runners at the same sample, one after the other: exactly the
        results of step (s) on each. */
    template <typename... Others>
    [[gnu::always_inline]] static void stepTogether (int s, TransformerPairRunner& first, Others&... others) noexcept
    {
        first.step (s);
        (others.step (s), ...);
    }

private:
    [[gnu::always_inline]] explicit TransformerPairRunner (const TransformerCore::PairJob& job) noexcept
        : Base (&job, job.a->stepsPerSample)
    {
    }
};

} // namespace ombrix::circuits
