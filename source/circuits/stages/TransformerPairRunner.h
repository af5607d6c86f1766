#pragma once

#include "circuits/core/Biquad.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/stages/TransformerCore.h"
#include "circuits/stages/TransformerLanes.h"

#include <algorithm>
#include <cstddef>
#include <emmintrin.h>

namespace ombrix::circuits
{

/** TransformerCore::runPair taken apart, so that an owner can drive a paired block run sample
    by sample and sub-step by sub-step, and place other work (another runner's steps, a stage
    loop) between the calls. Per sample i, in this order:

        beginSample (i); step (0) ... step (steps - 1); endSample();

    for i = 0, 1, ... n - 1 over the arrays of the PairRun, then finish() once. The results
    are exactly runPair's, bit for bit, whatever runs between the calls. The whole class is
    inline, so that in an owner's loop its state stays in registers or on the stack; the
    runner must not outlive the call that constructs it, and the cores must not be used
    until finish() has handed the state back. Sample i's input, drive, rail and field are read
    in beginSample (i); the last sample's drive and rail once more in finish().

    Steps is the sub-step count as a compile-time constant (the parts of the last sample's end
    then take fixed places between the steps), or 0 for any count up to maxRunSteps. */
template <int Steps>
class TransformerPairRunner
{
public:
    static_assert (Steps >= 0 && Steps <= transformerlanes::maxRunSteps);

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
        : a (first), b (second), run (pairRun),
          lowResonance (first.lowResonance, second.lowResonance),
          highResonance (first.highResonance, second.highResonance)
    {
        using namespace transformerlanes;
        const auto& pa = a.params;
        const auto& pb = b.params;

        inputScale = lanes (pa.inputScale, pb.inputScale);
        biasCoef = lanes (a.biasCoef, b.biasCoef);
        lowEnergyCoef = lanes (a.lowEnergyCoef, b.lowEnergyCoef);
        attackCoef = lanes (a.attackCoef, b.attackCoef);
        releaseCoef = lanes (a.releaseCoef, b.releaseCoef);
        integratorCoef = lanes (a.integratorCoef, b.integratorCoef);
        integratorNormaliser = lanes (a.integratorNormaliser, b.integratorNormaliser);
        quietThreshold = lanes (a.quietThreshold, b.quietThreshold);

        k.saturation = lanes (a.coreSaturation, b.coreSaturation);
        k.negativeSaturation = lanes (-a.coreSaturation, -b.coreSaturation);
        k.shape = lanes (a.coreShape, b.coreShape);
        k.coupling = lanes (pa.coupling, pb.coupling);
        k.excessLoss = lanes (pa.excessLoss, pb.excessLoss);
        k.eddyLoss = lanes (pa.eddyLoss, pb.eddyLoss);
        k.pinning = lanes (a.corePinning, b.corePinning);
        k.reversible = lanes (a.reversibleFraction, b.reversibleFraction);
        k.irreversibleWeight = lanes (1.0 - a.reversibleFraction, 1.0 - b.reversibleFraction);
        k.saturationOverShape = lanes (a.saturationOverShape, b.saturationOverShape);
        k.remanenceLevel = lanes (pa.remanence * a.coreSaturation, pb.remanence * b.coreSaturation);
        k.externalField = lanes (a.externalField, b.externalField);
        k.dt = lanes (a.stepTime, b.stepTime);
        k.fourDt = lanes (4.0 * a.stepTime, 4.0 * b.stepTime);

        if constexpr (Steps == 0)
        {
            steps = a.stepsPerSample;
            for (int j = 1; j <= steps; ++j)
                positions[j - 1] = static_cast<double> (j) / static_cast<double> (steps);
        }

        outputPosition = a.outputPosition;
        hysteresisHighPassCoef = lanes (a.hysteresisHighPassCoef, b.hysteresisHighPassCoef);
        dcCoef = lanes (a.dcCoef, b.dcCoef);
        outputScale = lanes (pa.outputScale, pb.outputScale);
        scaleRatio = lanes (pa.scaleRatio, pb.scaleRatio);
        lowCubicAmount = lanes (pa.lowCubicAmount, pb.lowCubicAmount);
        cubicAmount = lanes (pa.cubicAmount, pb.cubicAmount);
        differentiatorFeedback = lanes (a.differentiatorFeedback, b.differentiatorFeedback);
        differentiatorScale = lanes (a.differentiatorScale, b.differentiatorScale);
        evenScale = lanes (pa.evenScale, pb.evenScale);
        evenAmount = lanes (pa.evenAmount, pb.evenAmount);
        highPassCoef = lanes (a.highPassCoef, b.highPassCoef);
        bandwidthCoef = lanes (a.bandwidthCoef, b.bandwidthCoef);
        fastPowerCoef = lanes (a.fastPowerCoef, b.fastPowerCoef);
        slowPowerCoef = lanes (a.slowPowerCoef, b.slowPowerCoef);
        slowPowerWeight = lanes (pa.slowPowerWeight, pb.slowPowerWeight);
        compressionDepth = lanes (pa.compressionDepth, pb.compressionDepth);
        outputLevel = lanes (pa.outputLevel, pb.outputLevel);
        calibrationGain = lanes (a.calibrationGain, b.calibrationGain);

        bias = lanes (a.bias, b.bias);
        lowLevel = lanes (a.lowLevel, b.lowLevel);
        envelope = lanes (a.envelope, b.envelope);
        smoothedLevel = lanes (a.smoothedLevel, b.smoothedLevel);
        previousField = lanes (a.previousField, b.previousField);
        state = { lanes (a.magnetisation, b.magnetisation), lanes (a.lastField, b.lastField),
                  lanes (a.lastRate, b.lastRate), lanes (a.direction, b.direction),
                  lanes (a.decayRamp, b.decayRamp) };
        hysteresisHighPass = lanes (a.hysteresisHighPass, b.hysteresisHighPass);
        dcState = lanes (a.dcState, b.dcState);
        differentiatorMemory = lanes (a.differentiatorMemory, b.differentiatorMemory);
        highPass1 = lanes (a.highPass1, b.highPass1);
        highPass2 = lanes (a.highPass2, b.highPass2);
        bandwidthState = lanes (a.bandwidthState, b.bandwidthState);
        powerFast = lanes (a.powerFast, b.powerFast);
        powerSlow = lanes (a.powerSlow, b.powerSlow);
    }

    TransformerPairRunner (const TransformerPairRunner&) = delete;
    TransformerPairRunner& operator= (const TransformerPairRunner&) = delete;

    /** The sub-steps per sample. */
    [[gnu::always_inline]] int getSteps() const noexcept
    {
        if constexpr (Steps > 0)
            return Steps;
        else
            return steps;
    }

    /** Sample i's input, drive, rail and field, the bias, the envelope and the flux: what
        its sub-steps read. */
    [[gnu::always_inline]] void beginSample (int i) noexcept
    {
        using namespace transformerlanes;
        const auto j = static_cast<std::size_t> (i);
        index = i;

        // The drive and the rail are read here only; finish() hands the last sample's back.
        const __m128d x = lanes (run.input[0][j], run.input[1][j]);
        const __m128d drive = lanes (run.drive[0][j], run.drive[1][j]);
        const __m128d supplyFactor = lanes (run.supplyFactor[0][j], run.supplyFactor[1][j]);
        if (run.externalField[0] != nullptr)
            k.externalField = lanes (run.externalField[0][j], run.externalField[1][j]);

        // std::max (drive, 0.01) keeps drive unless drive < 0.01, as maxpd (0.01, drive) does.
        driveFloor = _mm_max_pd (driveFloorLimit, drive);
        const __m128d d = _mm_mul_pd (_mm_mul_pd (_mm_div_pd (inputScale, supplyFactor), driveFloor), x);
        bias = _mm_add_pd (bias, _mm_mul_pd (_mm_sub_pd (d, bias), biasCoef));
        lowLevel = _mm_add_pd (lowLevel, _mm_mul_pd (_mm_sub_pd (x, lowLevel), lowEnergyCoef));
        lowEnergy = _mm_mul_pd (splat (16.0), _mm_mul_pd (lowLevel, lowLevel));

        const __m128d level = absPair (d);
        envelope = _mm_add_pd (envelope, _mm_mul_pd (_mm_sub_pd (level, envelope),
                                                     selectPair (_mm_cmpgt_pd (level, envelope), attackCoef, releaseCoef)));
        smoothedLevel = _mm_add_pd (smoothedLevel, _mm_mul_pd (_mm_sub_pd (d, smoothedLevel), integratorCoef));
        field = _mm_mul_pd (integratorNormaliser, smoothedLevel);

        k.biasTerm = _mm_mul_pd (splat (4.0), bias);
        k.quiet = _mm_cmplt_pd (envelope, quietThreshold);
        k.anyQuiet = _mm_movemask_pd (k.quiet) != 0;
        span = _mm_sub_pd (field, previousField);
    }

    /** Hysteresis sub-step s (0 to steps - 1) from the last sample's field to this one's, then
        the part of the last sample's end placed after it. The end neither reads what the
        steps write nor writes what they read: its parts run between them, each overlapping a
        step's chain, so that the processor's window always reaches from one step's chain
        into the next. */
    [[gnu::always_inline]] void step (int s) noexcept
    {
        transformerlanes::jilesAthertonStepLanes (state, k, stepField (s));
        endAfterStep (s);
    }

    /** step (s) of several runners of the same kind, all at the same sample: their hysteresis
        steps operation by operation side by side (their chains are independent, and written
        next to each other the processor works on all of them at once), then each one's part
        of its last sample's end. Exactly the results of step (s) on each. */
    template <typename... Others>
    [[gnu::always_inline]] static void stepTogether (int s, TransformerPairRunner& first, Others&... others) noexcept
    {
        constexpr int count = 1 + static_cast<int> (sizeof...(Others));
        TransformerPairRunner* const runners[count] = { &first, &others... };
        transformerlanes::HysteresisLanes* states[count];
        const transformerlanes::HysteresisLaneConstants* constants[count];
        __m128d fields[count];
        transformerlanes::forEachLane<count> ([&]<int r>() __attribute__ ((always_inline)) {
            states[r] = &runners[r]->state;
            constants[r] = &runners[r]->k;
            fields[r] = runners[r]->stepField (s);
        });
        transformerlanes::jilesAthertonStepLanesTogether<count> (states, constants, fields);
        transformerlanes::forEachLane<count> ([&]<int r>() __attribute__ ((always_inline)) {
            runners[r]->endAfterStep (s);
        });
    }

    /** After the last step: the taps, and the sample left for the next sample's steps to end. */
    [[gnu::always_inline]] void endSample() noexcept
    {
        using namespace transformerlanes;
        const auto j = static_cast<std::size_t> (index);
        previousField = field;

        if (run.magnetisation[0] != nullptr)
            run.magnetisation[0][j] = firstLane (state.magnetisation);
        if (run.magnetisation[1] != nullptr)
            run.magnetisation[1][j] = secondLane (state.magnetisation);
        if (run.smoothedLevel[0] != nullptr)
            run.smoothedLevel[0][j] = firstLane (smoothedLevel);
        if (run.smoothedLevel[1] != nullptr)
            run.smoothedLevel[1][j] = secondLane (smoothedLevel);

        pendingMagnetisation = state.magnetisation;
        pendingField = field;
        pendingLowEnergy = lowEnergy;
        pendingDriveFloor = driveFloor;
        pendingIndex = index;
    }

    /** Ends the last sample and hands the state back to the cores, which keep the last
        sample's drive, rail factor and field. */
    [[gnu::always_inline]] void finish() noexcept
    {
        using namespace transformerlanes;
        if (pendingIndex >= 0)
        {
            const auto last = static_cast<std::size_t> (pendingIndex);
            endThird (endSecond (endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor)), last);
            a.drive = run.drive[0][last];
            b.drive = run.drive[1][last];
            a.supplyFactor = run.supplyFactor[0][last];
            b.supplyFactor = run.supplyFactor[1][last];
        }

        const auto store = [] (__m128d v, double& first, double& second) {
            first = firstLane (v);
            second = secondLane (v);
        };
        store (k.externalField, a.externalField, b.externalField);
        store (bias, a.bias, b.bias);
        store (lowLevel, a.lowLevel, b.lowLevel);
        store (envelope, a.envelope, b.envelope);
        store (smoothedLevel, a.smoothedLevel, b.smoothedLevel);
        store (previousField, a.previousField, b.previousField);
        store (state.magnetisation, a.magnetisation, b.magnetisation);
        store (state.lastField, a.lastField, b.lastField);
        store (state.lastRate, a.lastRate, b.lastRate);
        store (state.direction, a.direction, b.direction);
        store (state.decayRamp, a.decayRamp, b.decayRamp);
        store (hysteresisHighPass, a.hysteresisHighPass, b.hysteresisHighPass);
        store (dcState, a.dcState, b.dcState);
        store (differentiatorMemory, a.differentiatorMemory, b.differentiatorMemory);
        store (highPass1, a.highPass1, b.highPass1);
        store (highPass2, a.highPass2, b.highPass2);
        store (bandwidthState, a.bandwidthState, b.bandwidthState);
        store (powerFast, a.powerFast, b.powerFast);
        store (powerSlow, a.powerSlow, b.powerSlow);
        lowResonance.store (a.lowResonance, b.lowResonance);
        highResonance.store (a.highResonance, b.highResonance);
    }

private:
    /** Both cores' copies of one resonance, each lane running Biquad::process's operations. */
    struct ResonanceLanes
    {
        __m128d b0, b1, b2, a1, a2, x1, x2, y1, y2;

        ResonanceLanes (const Biquad& first, const Biquad& second) noexcept
        {
            using transformerlanes::lanes;
            b0 = lanes (first.b0, second.b0);
            b1 = lanes (first.b1, second.b1);
            b2 = lanes (first.b2, second.b2);
            a1 = lanes (first.a1, second.a1);
            a2 = lanes (first.a2, second.a2);
            x1 = lanes (first.getState().x1, second.getState().x1);
            x2 = lanes (first.getState().x2, second.getState().x2);
            y1 = lanes (first.getState().y1, second.getState().y1);
            y2 = lanes (first.getState().y2, second.getState().y2);
        }

        [[gnu::always_inline]] __m128d process (__m128d x) noexcept
        {
            __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1));
            y = _mm_add_pd (y, _mm_mul_pd (b2, x2));
            y = _mm_sub_pd (y, _mm_mul_pd (a1, y1));
            y = _mm_sub_pd (y, _mm_mul_pd (a2, y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        void store (Biquad& first, Biquad& second) const noexcept
        {
            using namespace transformerlanes;
            first.getState() = { firstLane (x1), firstLane (x2), firstLane (y1), firstLane (y2) };
            second.getState() = { secondLane (x1), secondLane (x2), secondLane (y1), secondLane (y2) };
        }
    };

    [[gnu::always_inline]] __m128d stepField (int s) const noexcept
    {
        return _mm_add_pd (previousField, _mm_mul_pd (_mm_set1_pd (position (s)), span));
    }

    /** The part of the last sample's end placed after step s. */
    [[gnu::always_inline]] void endAfterStep (int s) noexcept
    {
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

    [[gnu::always_inline]] double position (int s) const noexcept
    {
        if constexpr (Steps > 0)
            return static_cast<double> (s + 1) / static_cast<double> (Steps);
        else
            return positions[s];
    }

    // After which step each part of the last sample's end runs.
    [[gnu::always_inline]] int secondAfter() const noexcept { return std::min (1, getSteps() - 1); }
    [[gnu::always_inline]] int thirdAfter() const noexcept { return std::min (2, getSteps() - 1); }

    // The end of a sample (TransformerCore's endMagnetise and endSample in two lanes, operation
    // for operation) in three parts: up to the drive's division, up to the bandwidth limit, and
    // the rest.
    [[gnu::always_inline]] __m128d endFirst (__m128d m, __m128d endField, __m128d endLowEnergy,
                                             __m128d endDriveFloor) noexcept
    {
        using namespace transformerlanes;
        __m128d f = m;
        if (outputPosition)
        {
            const __m128d anhysteretic = _mm_mul_pd (splat (0.923), anhystereticLanes (_mm_div_pd (endField, k.shape), k.saturation));
            hysteresisHighPass = _mm_add_pd (hysteresisHighPass,
                                             _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (m, anhysteretic), hysteresisHighPass),
                                                         hysteresisHighPassCoef));
            f = _mm_sub_pd (m, hysteresisHighPass);
        }

        dcState = _mm_add_pd (dcState, _mm_mul_pd (_mm_sub_pd (f, dcState), dcCoef));
        f = _mm_sub_pd (f, dcState);

        const __m128d f3 = _mm_mul_pd (_mm_mul_pd (f, f), f);
        __m128d v = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (f3, lowCubicAmount), endLowEnergy), _mm_mul_pd (f3, cubicAmount));
        v = _mm_add_pd (_mm_add_pd (v, _mm_mul_pd (splat (0.85), f)), _mm_mul_pd (splat (0.15), endField));
        v = _mm_mul_pd (_mm_mul_pd (v, outputScale), scaleRatio);

        const __m128d w = _mm_div_pd (_mm_sub_pd (v, _mm_mul_pd (differentiatorFeedback, differentiatorMemory)),
                                      differentiatorScale);
        differentiatorMemory = v;
        const __m128d t = _mm_div_pd (_mm_mul_pd (w, evenScale), scaleRatio);
        const __m128d evenWeight = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_add_pd (splat (1.0), endLowEnergy), outputScale),
                                                           scaleRatio),
                                               evenAmount);
        const __m128d y = _mm_add_pd (w, _mm_mul_pd (evenWeight, _mm_mul_pd (t, t)));
        return _mm_div_pd (y, endDriveFloor);
    }

    [[gnu::always_inline]] __m128d endSecond (__m128d y) noexcept
    {
        highPass1 = _mm_add_pd (highPass1, _mm_mul_pd (_mm_sub_pd (y, highPass1), highPassCoef));
        highPass2 = _mm_add_pd (highPass2, _mm_mul_pd (_mm_sub_pd (_mm_sub_pd (y, highPass1), highPass2), highPassCoef));
        y = _mm_sub_pd (_mm_sub_pd (y, highPass1), highPass2);

        y = lowResonance.process (y);
        bandwidthState = _mm_add_pd (bandwidthState, _mm_mul_pd (_mm_sub_pd (y, bandwidthState), bandwidthCoef));
        return bandwidthState;
    }

    [[gnu::always_inline]] void endThird (__m128d limited, std::size_t j) noexcept
    {
        using namespace transformerlanes;
        const __m128d out = highResonance.process (limited);

        const __m128d power = _mm_mul_pd (out, out);
        powerFast = _mm_add_pd (powerFast, _mm_mul_pd (_mm_sub_pd (power, powerFast), fastPowerCoef));
        powerSlow = _mm_add_pd (powerSlow, _mm_mul_pd (_mm_sub_pd (power, powerSlow), slowPowerCoef));
        const __m128d u = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (powerSlow, slowPowerWeight), powerFast), compressionDepth);

        // transformerLevelGain per lane: both forms are exact, the comparison picks one.
        __m128d gain = _mm_sub_pd (k.numbers.one, u);
        const __m128d pastKnee = _mm_cmpnle_pd (u, splat (transformerLevelKnee));
        if (_mm_movemask_pd (pastKnee) != 0)
            gain = selectPair (pastKnee, _mm_div_pd (splat (transformerLevelTail), _mm_sqrt_pd (u)), gain);

        const __m128d result = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (gain, outputLevel), out), calibrationGain);
        run.output[0][j] = firstLane (result);
        run.output[1][j] = secondLane (result);
    }

    TransformerCore& a;
    TransformerCore& b;
    const TransformerCore::PairRun run;

    // What stays put over the run, taken once.
    __m128d inputScale, biasCoef, lowEnergyCoef, attackCoef, releaseCoef, integratorCoef, integratorNormaliser,
        quietThreshold;
    transformerlanes::HysteresisLaneConstants k;
    int steps = Steps;
    double positions[Steps == 0 ? transformerlanes::maxRunSteps : 1] {};
    bool outputPosition = false;
    __m128d driveFloorLimit = transformerlanes::heldSplat (0.01);
    __m128d hysteresisHighPassCoef, dcCoef, outputScale, scaleRatio, lowCubicAmount, cubicAmount,
        differentiatorFeedback, differentiatorScale, evenScale, evenAmount, highPassCoef, bandwidthCoef,
        fastPowerCoef, slowPowerCoef, slowPowerWeight, compressionDepth, outputLevel, calibrationGain;

    // The state, held from one sample to the next.
    ResonanceLanes lowResonance, highResonance;
    __m128d bias, lowLevel, envelope, smoothedLevel, previousField;
    transformerlanes::HysteresisLanes state;
    __m128d hysteresisHighPass, dcState, differentiatorMemory, highPass1, highPass2, bandwidthState, powerFast,
        powerSlow;

    // The sample under way, and the one whose end is pending.
    int index = 0;
    __m128d field {}, span {}, lowEnergy {}, driveFloor {};
    int pendingIndex = -1;
    __m128d pendingMagnetisation {}, pendingField {}, pendingLowEnergy {}, pendingDriveFloor {}, ending {};
};

} // namespace ombrix::circuits
