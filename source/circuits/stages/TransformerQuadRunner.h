/*
 * Runs two pair jobs' transformer cores side by side in four AVX2 lanes, from each sample's input
 * to its output. The constructor gathers every core's constants and state into lanes. beginSample
 * reads one sample from the jobs' arrays and moves the smoothing filters, step runs one hysteresis
 * sub-step, and endSample records the taps. A sample's output chain is deferred: it runs in three
 * parts inside the next sample's sub-steps, so sample i's output is written while sample i+1 is
 * stepped. finish runs the last deferred sample's whole chain, then writes every lane back into
 * its core.
 */
#pragma once

#include "circuits/core/Biquad.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/TransformerCore.h"
#include "circuits/stages/TransformerQuadLanes.h"

#include <algorithm>
#include <cstddef>
#include <immintrin.h>

#if OMBRIX_HAS_WIDE_LANES

namespace ombrix::circuits
{

/** TransformerPairRunner for two independent pairs of cores at once (two jobs of runPairs with
    the same sub-step count), in four AVX2 lanes: the first pair's cores in lanes 0 and 1, the
    second's in lanes 2 and 3. Each lane runs exactly the pair runner's operations in its
    order, so the results (outputs, taps and the state handed back) are bit for bit those of
    running each pair on its own, with half the instructions. The two pairs may sit at
    different positions (input / output); within a pair both cores share one, as the pair
    runner requires.

    Driven as the pair runner is: per sample i, beginSample (i); step (0) ... step (steps - 1);
    endSample(); then finish() once. Every member is compiled for AVX2: construct and drive it
    only from OMBRIX_WIDE_LANES functions after wideLanesAvailable() returned true. */
template <int Steps>
class TransformerQuadRunner
{
public:
    // Steps 0 means the count comes from the constructor at run time; that count must also stay
    // within maxRunSteps, since positions holds that many entries.
    static_assert (Steps >= 0 && Steps <= transformerlanes::maxRunSteps);

    /** Takes both pairs' constants and state. Only while the pair runner can run each pair
        and both run `steps` sub-steps (Steps itself when not 0). */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] TransformerQuadRunner (const TransformerCore::PairJob& first,
                                                                     const TransformerCore::PairJob& second,
                                                                     int stepCount) noexcept
        : cores { first.a, first.b, second.a, second.b }, run { first.run, second.run },
          lowResonance (*this, &TransformerCore::lowResonance), highResonance (*this, &TransformerCore::highResonance)
    {
        using namespace transformerquad;
        using C = const TransformerCore&;
        // gather puts cores in lane order first.a, first.b, second.a, second.b, and every gathered
        // value keeps that order.
        inputScale = gather ([] (C c) { return c.params.inputScale; });
        biasCoef = gather ([] (C c) { return c.biasCoef; });
        lowEnergyCoef = gather ([] (C c) { return c.lowEnergyCoef; });
        attackCoef = gather ([] (C c) { return c.attackCoef; });
        releaseCoef = gather ([] (C c) { return c.releaseCoef; });
        integratorCoef = gather ([] (C c) { return c.integratorCoef; });
        integratorNormaliser = gather ([] (C c) { return c.integratorNormaliser; });
        quietThreshold = gather ([] (C c) { return c.quietThreshold; });

        // The positive and negated saturation bound the final clamp of each hysteresis step.
        k.saturation = gather ([] (C c) { return c.coreSaturation; });
        k.negativeSaturation = gather ([] (C c) { return -c.coreSaturation; });
        k.shape = gather ([] (C c) { return c.coreShape; });
        k.coupling = gather ([] (C c) { return c.params.coupling; });
        k.excessLoss = gather ([] (C c) { return c.params.excessLoss; });
        k.eddyLoss = gather ([] (C c) { return c.params.eddyLoss; });
        k.pinning = gather ([] (C c) { return c.corePinning; });
        k.reversible = gather ([] (C c) { return c.reversibleFraction; });
        // The weights sum to one per lane: a reversible fraction of 0.3 leaves 0.7 for the
        // irreversible part.
        k.irreversibleWeight = gather ([] (C c) { return 1.0 - c.reversibleFraction; });
        k.saturationOverShape = gather ([] (C c) { return c.saturationOverShape; });
        // Remanence scaled by saturation is the level a quiet lane's magnetisation decays toward,
        // with its sign taken from the magnetisation.
        k.remanenceLevel = gather ([] (C c) { return c.params.remanence * c.coreSaturation; });
        // This is only a starting value: lanes of a job without per-sample field arrays keep it
        // for the whole run.
        k.externalField = gather ([] (C c) { return c.externalField; });
        k.dt = gather ([] (C c) { return c.stepTime; });
        k.fourDt = gather ([] (C c) { return 4.0 * c.stepTime; });
        k.numbers = transformerquad::stepNumbersQuad();

        // One bit per job whose channel 0 field array is set; for example, only the second job →
        // 2. When that pointer is set, channel 1's array is read as well.
        fieldsFromRuns = (first.run.externalField[0] != nullptr ? 1 : 0) | (second.run.externalField[0] != nullptr ? 2 : 0);
        steps = Steps > 0 ? Steps : stepCount;
        // With a run-time count the sub-step positions are j / steps. For 4 steps they are 0.25,
        // 0.5, 0.75 and 1.0, so the last sub-step reaches this sample's field exactly.
        if constexpr (Steps == 0)
            for (int j = 1; j <= steps; ++j)
                positions[j - 1] = static_cast<double> (j) / static_cast<double> (steps);

        // The bool becomes 1.0 or 0.0 and is compared with 0.5, which gives an all-ones lane mask
        // for cores at the output position.
        outputLanes = greaterQuad (gather ([] (C c) { return c.outputPosition ? 1.0 : 0.0; }), splat (0.5));
        // Only each pair's first core is tested, since both cores of a pair share one position.
        anyOutputPosition = first.a->outputPosition || second.a->outputPosition;
        hysteresisHighPassCoef = gather ([] (C c) { return c.hysteresisHighPassCoef; });
        dcCoef = gather ([] (C c) { return c.dcCoef; });
        outputScale = gather ([] (C c) { return c.params.outputScale; });
        scaleRatio = gather ([] (C c) { return c.params.scaleRatio; });
        lowCubicAmount = gather ([] (C c) { return c.params.lowCubicAmount; });
        cubicAmount = gather ([] (C c) { return c.params.cubicAmount; });
        differentiatorFeedback = gather ([] (C c) { return c.differentiatorFeedback; });
        differentiatorScale = gather ([] (C c) { return c.differentiatorScale; });
        evenScale = gather ([] (C c) { return c.params.evenScale; });
        evenAmount = gather ([] (C c) { return c.params.evenAmount; });
        highPassCoef = gather ([] (C c) { return c.highPassCoef; });
        bandwidthCoef = gather ([] (C c) { return c.bandwidthCoef; });
        fastPowerCoef = gather ([] (C c) { return c.fastPowerCoef; });
        slowPowerCoef = gather ([] (C c) { return c.slowPowerCoef; });
        slowPowerWeight = gather ([] (C c) { return c.params.slowPowerWeight; });
        compressionDepth = gather ([] (C c) { return c.params.compressionDepth; });
        outputLevel = gather ([] (C c) { return c.params.outputLevel; });
        calibrationGain = gather ([] (C c) { return c.calibrationGain; });

        // The running state is taken last; finish hands all of it back.
        bias = gather ([] (C c) { return c.bias; });
        lowLevel = gather ([] (C c) { return c.lowLevel; });
        envelope = gather ([] (C c) { return c.envelope; });
        smoothedLevel = gather ([] (C c) { return c.smoothedLevel; });
        previousField = gather ([] (C c) { return c.previousField; });
        state = { gather ([] (C c) { return c.magnetisation; }), gather ([] (C c) { return c.lastField; }),
                  gather ([] (C c) { return c.lastRate; }), gather ([] (C c) { return c.direction; }),
                  gather ([] (C c) { return c.decayRamp; }) };
        hysteresisHighPass = gather ([] (C c) { return c.hysteresisHighPass; });
        dcState = gather ([] (C c) { return c.dcState; });
        differentiatorMemory = gather ([] (C c) { return c.differentiatorMemory; });
        highPass1 = gather ([] (C c) { return c.highPass1; });
        highPass2 = gather ([] (C c) { return c.highPass2; });
        bandwidthState = gather ([] (C c) { return c.bandwidthState; });
        powerFast = gather ([] (C c) { return c.powerFast; });
        powerSlow = gather ([] (C c) { return c.powerSlow; });
    }

    // Copying is deleted: the runner writes its state back through its core pointers in finish.
    TransformerQuadRunner (const TransformerQuadRunner&) = delete;
    TransformerQuadRunner& operator= (const TransformerQuadRunner&) = delete;

    /** The sub-steps per sample. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] int getSteps() const noexcept
    {
        // A fixed Steps lets the compiler see the count; otherwise the stored run-time count is
        // used.
        if constexpr (Steps > 0)
            return Steps;
        else
            return steps;
    }

    /** Sample i's input, drive, rail and field, the bias, the envelope and the flux. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void beginSample (int i) noexcept
    {
        using namespace transformerquad;
        // i is kept for endSample, which writes the taps and marks this sample as pending.
        const auto j = static_cast<std::size_t> (i);
        index = i;

        // Lane order matches gather: job 0 channel 0 and 1, then job 1 channel 0 and 1.
        const __m256d x = quad (run[0].input[0][j], run[0].input[1][j], run[1].input[0][j], run[1].input[1][j]);
        const __m256d drive = quad (run[0].drive[0][j], run[0].drive[1][j], run[1].drive[0][j], run[1].drive[1][j]);
        const __m256d supplyFactor = quad (run[0].supplyFactor[0][j], run[0].supplyFactor[1][j], run[1].supplyFactor[0][j],
                                           run[1].supplyFactor[1][j]);
        // Both jobs carry fields: all four lanes are read. In the mixed case, the lanes of the job
        // without arrays keep their current value through laneOf.
        if (fieldsFromRuns == 3)
            k.externalField = quad (run[0].externalField[0][j], run[0].externalField[1][j], run[1].externalField[0][j],
                                    run[1].externalField[1][j]);
        else if (fieldsFromRuns != 0)
            k.externalField = quad (run[0].externalField[0] != nullptr ? run[0].externalField[0][j] : laneOf<0> (k.externalField),
                                    run[0].externalField[0] != nullptr ? run[0].externalField[1][j] : laneOf<1> (k.externalField),
                                    run[1].externalField[0] != nullptr ? run[1].externalField[0][j] : laneOf<2> (k.externalField),
                                    run[1].externalField[0] != nullptr ? run[1].externalField[1][j] : laneOf<3> (k.externalField));

        // std::max (drive, 0.01) keeps drive unless drive < 0.01, as maxpd (0.01, drive) does.
        driveFloor = _mm256_max_pd (driveFloorLimit, drive);
        // The drive signal is inputScale / supplyFactor × driveFloor × x. For example, 1 / 0.5 ×
        // 0.01 (a drive of 0.005 floored) × 0.2 = 0.004.
        const __m256d d = _mm256_mul_pd (_mm256_mul_pd (_mm256_div_pd (inputScale, supplyFactor), driveFloor), x);
        // One-pole smoothing of the bias toward the driven signal, by biasCoef per sample.
        bias = _mm256_add_pd (bias, _mm256_mul_pd (_mm256_sub_pd (d, bias), biasCoef));
        lowLevel = _mm256_add_pd (lowLevel, _mm256_mul_pd (_mm256_sub_pd (x, lowLevel), lowEnergyCoef));
        // lowEnergy = 16 × lowLevel², so a lowLevel of 0.25 gives 1.0. It weights the low cubic
        // term at the end of the sample.
        lowEnergy = _mm256_mul_pd (splat (16.0), _mm256_mul_pd (lowLevel, lowLevel));

        const __m256d level = absQuad (d);
        // The envelope follows the magnitude of the driven signal, using attackCoef when the level
        // is above it and releaseCoef otherwise.
        envelope = _mm256_add_pd (envelope, _mm256_mul_pd (_mm256_sub_pd (level, envelope),
                                                           selectQuad (greaterQuad (level, envelope), attackCoef, releaseCoef)));
        smoothedLevel = _mm256_add_pd (smoothedLevel, _mm256_mul_pd (_mm256_sub_pd (d, smoothedLevel), integratorCoef));
        // The core's drive field is the smoothed driven signal times integratorNormaliser.
        field = _mm256_mul_pd (integratorNormaliser, smoothedLevel);

        // biasTerm enters the effective field of every sub-step. quiet marks lanes whose envelope
        // is under the threshold, and anyQuiet lets the step skip the decay when no lane is quiet.
        k.biasTerm = _mm256_mul_pd (splat (4.0), bias);
        k.quiet = lessQuad (envelope, quietThreshold);
        k.anyQuiet = maskOf (k.quiet) != 0;
        // span is the rise from the last sample's field to this one's; the sub-steps walk it in
        // even fractions.
        span = _mm256_sub_pd (field, previousField);
    }

    /** Hysteresis sub-step s from the last sample's field to this one's, then the part of the
        last sample's end placed after it (at the pair runner's places). */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void step (int s) noexcept
    {
        // The hysteresis runs before the pending end, so each part of the last sample's chain
        // follows the sub-step at its place.
        transformerquad::jilesAthertonStepQuad (state, k, stepField (s));
        endAfterStep (s);
    }

    /** After the last step: the taps, and the sample left for the next sample's steps to end. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void endSample() noexcept
    {
        using namespace transformerquad;
        // The deferred chain keeps this sample's own copy of j.
        const auto j = static_cast<std::size_t> (index);
        // The next sample's sub-steps start from this sample's field.
        previousField = field;

        // Taps are written only for channels whose job supplies the array.
        storeTap (state.magnetisation, j, [] (const TransformerCore::PairRun& r, int ch) { return r.magnetisation[ch]; });
        storeTap (smoothedLevel, j, [] (const TransformerCore::PairRun& r, int ch) { return r.smoothedLevel[ch]; });

        // The values the output chain needs are frozen here, because the next sample's beginSample
        // overwrites field, lowEnergy and driveFloor.
        pendingMagnetisation = state.magnetisation;
        pendingField = field;
        pendingLowEnergy = lowEnergy;
        pendingDriveFloor = driveFloor;
        pendingIndex = index;
    }

    /** Ends the last sample and hands the state back to the cores, which keep the last
        sample's drive, rail factor and field. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void finish() noexcept
    {
        using namespace transformerquad;
        // pendingIndex stays -1 until some endSample has run; with no sample ended there is no
        // output to finish.
        if (pendingIndex >= 0)
        {
            const auto last = static_cast<std::size_t> (pendingIndex);
            // No further sub-steps follow, so all three parts of the last sample's end run here in
            // order.
            endThird (endSecond (endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor)), last);
            for (int l = 0; l < 4; ++l)
            {
                // l / 2 picks the job and l % 2 the channel; each core keeps the drive and supply
                // factor of the last sample.
                cores[l]->drive = run[l / 2].drive[l % 2][last];
                cores[l]->supplyFactor = run[l / 2].supplyFactor[l % 2][last];
            }
        }

        // Every lane of the state goes back to its core, whether or not any sample ran.
        scatter (k.externalField, &TransformerCore::externalField);
        scatter (bias, &TransformerCore::bias);
        scatter (lowLevel, &TransformerCore::lowLevel);
        scatter (envelope, &TransformerCore::envelope);
        scatter (smoothedLevel, &TransformerCore::smoothedLevel);
        scatter (previousField, &TransformerCore::previousField);
        scatter (state.magnetisation, &TransformerCore::magnetisation);
        scatter (state.lastField, &TransformerCore::lastField);
        scatter (state.lastRate, &TransformerCore::lastRate);
        scatter (state.direction, &TransformerCore::direction);
        scatter (state.decayRamp, &TransformerCore::decayRamp);
        scatter (hysteresisHighPass, &TransformerCore::hysteresisHighPass);
        scatter (dcState, &TransformerCore::dcState);
        scatter (differentiatorMemory, &TransformerCore::differentiatorMemory);
        scatter (highPass1, &TransformerCore::highPass1);
        scatter (highPass2, &TransformerCore::highPass2);
        scatter (bandwidthState, &TransformerCore::bandwidthState);
        scatter (powerFast, &TransformerCore::powerFast);
        scatter (powerSlow, &TransformerCore::powerSlow);
        // Only the resonances' history goes back; their coefficients are left as the cores hold
        // them.
        lowResonance.store (*this, &TransformerCore::lowResonance);
        highResonance.store (*this, &TransformerCore::highResonance);
    }

private:
    /** The four cores' copies of one resonance, each lane running Biquad::process's operations. */
    struct ResonanceQuad
    {
        // Coefficients b0 to a2 are fixed for the run, while x1, x2, y1 and y2 are the two past
        // inputs and outputs.
        __m256d b0, b1, b2, a1, a2, x1, x2, y1, y2;

        // which names the Biquad member of TransformerCore to read, so one constructor serves both
        // resonances.
        [[OMBRIX_WIDE_LANES, gnu::always_inline]] ResonanceQuad (const TransformerQuadRunner& r, Biquad TransformerCore::*which) noexcept
        {
            b0 = r.gather ([which] (const TransformerCore& c) { return (c.*which).b0; });
            b1 = r.gather ([which] (const TransformerCore& c) { return (c.*which).b1; });
            b2 = r.gather ([which] (const TransformerCore& c) { return (c.*which).b2; });
            a1 = r.gather ([which] (const TransformerCore& c) { return (c.*which).a1; });
            a2 = r.gather ([which] (const TransformerCore& c) { return (c.*which).a2; });
            x1 = r.gather ([which] (const TransformerCore& c) { return (c.*which).getState().x1; });
            x2 = r.gather ([which] (const TransformerCore& c) { return (c.*which).getState().x2; });
            y1 = r.gather ([which] (const TransformerCore& c) { return (c.*which).getState().y1; });
            y2 = r.gather ([which] (const TransformerCore& c) { return (c.*which).getState().y2; });
        }

        [[OMBRIX_WIDE_LANES, gnu::always_inline]] __m256d process (__m256d x) noexcept
        {
            __m256d y = _mm256_add_pd (_mm256_mul_pd (b0, x), _mm256_mul_pd (b1, x1));
            y = _mm256_add_pd (y, _mm256_mul_pd (b2, x2));
            y = _mm256_sub_pd (y, _mm256_mul_pd (a1, y1));
            y = _mm256_sub_pd (y, _mm256_mul_pd (a2, y2));
            // The history shifts only after y is formed, so this sample's terms used the previous
            // values.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        [[OMBRIX_WIDE_LANES, gnu::always_inline]] void store (TransformerQuadRunner& r, Biquad TransformerCore::*which) const noexcept
        {
            // Lanes go through an aligned buffer, since a single lane's double cannot be stored
            // from a register into a scattered core member.
            alignas (32) double lx1[4], lx2[4], ly1[4], ly2[4];
            _mm256_store_pd (lx1, x1);
            _mm256_store_pd (lx2, x2);
            _mm256_store_pd (ly1, y1);
            _mm256_store_pd (ly2, y2);
            for (int l = 0; l < 4; ++l)
                (r.cores[l]->*which).getState() = { lx1[l], lx2[l], ly1[l], ly2[l] };
        }
    };

    /** One value of each core, in its lane; value reads a double from a core. */
    template <typename Value>
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] __m256d gather (Value value) const noexcept
    {
        // value is called once per core, in lane order.
        return transformerquad::quad (value (*cores[0]), value (*cores[1]), value (*cores[2]), value (*cores[3]));
    }

    /** Each lane back into its core's member. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void scatter (__m256d v, double TransformerCore::*member) noexcept
    {
        // Lanes go through an aligned buffer into each core's member, lane l into cores[l].
        alignas (32) double l[4];
        _mm256_store_pd (l, v);
        for (int c = 0; c < 4; ++c)
            cores[c]->*member = l[c];
    }

    /** Sample j of a tap per lane, where the job records it; array picks it from a PairRun. */
    template <typename Array>
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void storeTap (__m256d v, std::size_t j, Array array) noexcept
    {
        using namespace transformerquad;
        // Each channel's tap pointer is tested separately, so a job may record one channel and not
        // the other.
        if (double* p = array (run[0], 0); p != nullptr)
            p[j] = laneOf<0> (v);
        if (double* p = array (run[0], 1); p != nullptr)
            p[j] = laneOf<1> (v);
        if (double* p = array (run[1], 0); p != nullptr)
            p[j] = laneOf<2> (v);
        if (double* p = array (run[1], 1); p != nullptr)
            p[j] = laneOf<3> (v);
    }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] __m256d stepField (int s) const noexcept
    {
        // For 4 steps and s = 1 the position is 0.5, which is halfway from previousField to this
        // sample's field.
        return _mm256_add_pd (previousField, _mm256_mul_pd (_mm256_set1_pd (position (s)), span));
    }

    /** The part of the last sample's end placed after step s. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void endAfterStep (int s) noexcept
    {
        // The three parts run after sub-steps 0, secondAfter and thirdAfter, tested in that order.
        // With one step all three fall on step 0; with two, the first falls on step 0 and the
        // other two on step 1.
        if (pendingIndex >= 0)
        {
            if (s == 0)
                ending = endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor);
            if (s == secondAfter())
                ending = endSecond (ending);
            if (s == thirdAfter())
                endThird (ending, static_cast<std::size_t> (pendingIndex));
        }
    }

    // Fixed Steps computes (s + 1) / Steps inline; the run-time form reads the precomputed table.
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] double position (int s) const noexcept
    {
        if constexpr (Steps > 0)
            return static_cast<double> (s + 1) / static_cast<double> (Steps);
        else
            return positions[s];
    }

    // Clamped to the last sub-step, so short runs still reach every part.
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] int secondAfter() const noexcept { return std::min (1, getSteps() - 1); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] int thirdAfter() const noexcept { return std::min (2, getSteps() - 1); }

    // The end of a sample in three parts, as the pair runner's, lane for lane. Only lanes of
    // cores at the output position take the hysteresis residue's high-pass; the others keep
    // theirs untouched.
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] __m256d endFirst (__m256d m, __m256d endField, __m256d endLowEnergy,
                                                                __m256d endDriveFloor) noexcept
    {
        using namespace transformerquad;
        // Lanes away from the output position, or a run with none there, pass the magnetisation on
        // unchanged.
        __m256d f = m;
        if (anyOutputPosition)
        {
            // The residue is the magnetisation less 0.923 of the anhysteretic value at this
            // sample's end field. hysteresisHighPass smooths it, and output lanes subtract the
            // smoothed residue.
            const __m256d anhysteretic = _mm256_mul_pd (splat (0.923),
                                                        anhystereticQuad (k.numbers, _mm256_div_pd (endField, k.shape), k.saturation));
            const __m256d highPass = _mm256_add_pd (hysteresisHighPass,
                                                    _mm256_mul_pd (_mm256_sub_pd (_mm256_sub_pd (m, anhysteretic), hysteresisHighPass),
                                                                   hysteresisHighPassCoef));
            hysteresisHighPass = selectQuad (outputLanes, highPass, hysteresisHighPass);
            f = selectQuad (outputLanes, _mm256_sub_pd (m, hysteresisHighPass), m);
        }

        // A one-pole tracker of f whose value is subtracted from f, which removes its slow offset.
        dcState = _mm256_add_pd (dcState, _mm256_mul_pd (_mm256_sub_pd (f, dcState), dcCoef));
        f = _mm256_sub_pd (f, dcState);

        // v = f³ × (lowCubicAmount × lowEnergy + cubicAmount) + 0.85·f + 0.15·endField, scaled by
        // outputScale × scaleRatio.
        const __m256d f3 = _mm256_mul_pd (_mm256_mul_pd (f, f), f);
        __m256d v = _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (f3, lowCubicAmount), endLowEnergy), _mm256_mul_pd (f3, cubicAmount));
        v = _mm256_add_pd (_mm256_add_pd (v, _mm256_mul_pd (splat (0.85), f)), _mm256_mul_pd (splat (0.15), endField));
        v = _mm256_mul_pd (_mm256_mul_pd (v, outputScale), scaleRatio);

        // w = (v − feedback × previous v) / differentiatorScale; the memory then holds this
        // sample's v.
        const __m256d w = _mm256_div_pd (_mm256_sub_pd (v, _mm256_mul_pd (differentiatorFeedback, differentiatorMemory)),
                                         differentiatorScale);
        differentiatorMemory = v;
        // The even term adds evenWeight × t², where t is w rescaled by evenScale / scaleRatio; its
        // weight grows with 1 + lowEnergy.
        const __m256d t = _mm256_div_pd (_mm256_mul_pd (w, evenScale), scaleRatio);
        const __m256d evenWeight = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_add_pd (splat (1.0), endLowEnergy), outputScale),
                                                                 scaleRatio),
                                                  evenAmount);
        const __m256d y = _mm256_add_pd (w, _mm256_mul_pd (evenWeight, _mm256_mul_pd (t, t)));
        // Dividing by the drive floor takes out the drive applied at the input; that floor is at
        // least 0.01 for any drive that is a number.
        return _mm256_div_pd (y, endDriveFloor);
    }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] __m256d endSecond (__m256d y) noexcept
    {
        // Two cascaded one-pole high-passes: the second tracks what the first leaves, and both are
        // subtracted from y.
        highPass1 = _mm256_add_pd (highPass1, _mm256_mul_pd (_mm256_sub_pd (y, highPass1), highPassCoef));
        highPass2 = _mm256_add_pd (highPass2, _mm256_mul_pd (_mm256_sub_pd (_mm256_sub_pd (y, highPass1), highPass2), highPassCoef));
        y = _mm256_sub_pd (_mm256_sub_pd (y, highPass1), highPass2);

        // The returned value is bandwidthState itself, a one-pole low-pass of the low resonance's
        // output.
        y = lowResonance.process (y);
        bandwidthState = _mm256_add_pd (bandwidthState, _mm256_mul_pd (_mm256_sub_pd (y, bandwidthState), bandwidthCoef));
        return bandwidthState;
    }

    [[OMBRIX_WIDE_LANES, gnu::always_inline]] void endThird (__m256d limited, std::size_t j) noexcept
    {
        using namespace transformerquad;
        // The high resonance comes last, after the band limit.
        const __m256d out = highResonance.process (limited);

        // Fast and slow followers of the output's power combine into u = (slowWeight·slow + fast)
        // × compressionDepth.
        const __m256d power = _mm256_mul_pd (out, out);
        powerFast = _mm256_add_pd (powerFast, _mm256_mul_pd (_mm256_sub_pd (power, powerFast), fastPowerCoef));
        powerSlow = _mm256_add_pd (powerSlow, _mm256_mul_pd (_mm256_sub_pd (power, powerSlow), slowPowerCoef));
        const __m256d u = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (powerSlow, slowPowerWeight), powerFast), compressionDepth);

        // transformerLevelGain per lane: both forms are exact, the comparison picks one.
        __m256d gain = _mm256_sub_pd (k.numbers.one, u);
        // NLE_UQ is true when u is above the knee or is not a number. Those lanes take tail / √u
        // in place of 1 − u, which is computed only when some lane needs it.
        const __m256d pastKnee = _mm256_cmp_pd (u, splat (transformerLevelKnee), _CMP_NLE_UQ);
        if (maskOf (pastKnee) != 0)
            gain = selectQuad (pastKnee, _mm256_div_pd (splat (transformerLevelTail), _mm256_sqrt_pd (u)), gain);

        const __m256d result = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (gain, outputLevel), out), calibrationGain);
        const __m128d low = _mm256_castpd256_pd128 (result);
        const __m128d high = _mm256_extractf128_pd (result, 1);
        // The low half's two lanes go to the first job's channels and the high half's to the
        // second's; output arrays are written without a null test, unlike the taps.
        _mm_storel_pd (run[0].output[0] + j, low);
        _mm_storeh_pd (run[0].output[1] + j, low);
        _mm_storel_pd (run[1].output[0] + j, high);
        _mm_storeh_pd (run[1].output[1] + j, high);
    }

    // Cores in lane order; finish writes every lane back through these.
    TransformerCore* const cores[4];
    // Each job's PairRun is held by value for the whole run.
    const TransformerCore::PairRun run[2];

    // What stays put over the run, taken once.
    __m256d inputScale, biasCoef, lowEnergyCoef, attackCoef, releaseCoef, integratorCoef, integratorNormaliser,
        quietThreshold;
    transformerquad::HysteresisQuadConstants k;
    int steps = Steps;
    int fieldsFromRuns = 0; // bit 0: the first job reads its fields per sample, bit 1: the second
    // positions is used only with a run-time count; a fixed Steps leaves one unused entry.
    double positions[Steps == 0 ? transformerlanes::maxRunSteps : 1] {};
    __m256d outputLanes;
    bool anyOutputPosition = false;
    // Held once, so each sample's drive floor reads 0.01 from a register instead of rebuilding it.
    __m256d driveFloorLimit = transformerquad::heldSplat (0.01);
    __m256d hysteresisHighPassCoef, dcCoef, outputScale, scaleRatio, lowCubicAmount, cubicAmount,
        differentiatorFeedback, differentiatorScale, evenScale, evenAmount, highPassCoef, bandwidthCoef,
        fastPowerCoef, slowPowerCoef, slowPowerWeight, compressionDepth, outputLevel, calibrationGain;

    // The state, held from one sample to the next.
    ResonanceQuad lowResonance, highResonance;
    // The smoothing filters that beginSample moves once per sample.
    __m256d bias, lowLevel, envelope, smoothedLevel, previousField;
    transformerquad::HysteresisQuad state;
    __m256d hysteresisHighPass, dcState, differentiatorMemory, highPass1, highPass2, bandwidthState, powerFast,
        powerSlow;

    // The sample under way, and the one whose end is pending.
    int index = 0;
    // Set by beginSample and read by the sub-steps and endSample of the same sample.
    __m256d field {}, span {}, lowEnergy {}, driveFloor {};
    // −1 means no sample awaits its output chain.
    int pendingIndex = -1;
    // ending carries the chain's value from one part to the next between sub-steps.
    __m256d pendingMagnetisation {}, pendingField {}, pendingLowEnergy {}, pendingDriveFloor {}, ending {};
};

} // namespace ombrix::circuits

#endif // OMBRIX_HAS_WIDE_LANES
