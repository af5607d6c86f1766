/*
 * Sets up the stereo peak limiter whose inline processSample runs per sample. prepare fixes both
 * peak detectors' times, the 50:1 curve and the reduction smoothing for the rate, then clears
 * state. The setters only move the curve's threshold or the cached linear output gain.
 */
#include "circuits/dynamics/DpxClipper.h"

#include "circuits/dynamics/CompMath.h"
#include "circuits/core/FastMath.h"
#include "circuits/core/GlidingValue.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <cmath>
#include <initializer_list>

namespace ombrix::circuits
{

void DpxClipper::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);

    for (auto* detector : { &detectorLeft, &detectorRight })
    {
        detector->setRms (false, detector->rmsWindowMs);
        detector->prepare (sampleRate);
        detector->setTimes (0.05, 50.0);
        detector->reset();
    }

    curve.set (-6.0, 50.0, true, 3.0);
    reductionSmoothing = smoothingCoefficient (3333.3333333333335, sampleRate);
    reductionDb = reductionLeftDb = reductionRightDb = 0.0;
}

void DpxClipper::reset() noexcept
{
    detectorLeft.reset();
    detectorRight.reset();
    reductionDb = reductionLeftDb = reductionRightDb = 0.0;
}

void DpxClipper::setThresholdDb (double db) noexcept
{
    // The threshold is offset 10 dB down before clamping: 0 dB gives -10, and 20 dB would give 10
    // but stops at 6.
    curve.thresholdDb = clampSafe (db - 10.0, -42.0, 6.0);
}

void DpxClipper::setOutputGainDb (double db) noexcept
{
    // Set every block with the same value: the power is taken only when it changes.
    const double clamped = clampSafe (db, -12.0, 12.0);
    if (clamped == outputGainDb)
        return;
    outputGainDb = clamped;
    // For example, 6 dB gives 10^0.3 ≈ 1.995.
    outputGain = std::pow (10.0, outputGainDb / 20.0);
}

} // namespace ombrix::circuits
