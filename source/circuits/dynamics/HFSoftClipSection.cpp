#include "circuits/dynamics/HFSoftClipSection.h"

#include "circuits/dynamics/DynamicsSupplyFactor.h"
#include "circuits/core/FastMath.h"

#include <cmath>

namespace ombrix::circuits
{

namespace
{
// From this threshold on neither model reduces: only makeup and parallel act on the shelf.
constexpr double kBypassThresholdDb = 5.9;

// +1 dB into the measurement.
constexpr double kFeedGain = 1.1220184543019633;

// The tube curve's reduction never exceeds this.
constexpr double kTubeMaxReductionDb = 10.4;

constexpr double kTenOverLn10 = 4.342944819032518;
} // namespace

HFSoftClipSection::HFSoftClipSection() noexcept
    : BandShelfSection (true, 8000.0, 6000.0, 20000.0)
{
    tubeCurve.set (-4.0, 5.4, true, 7.0);
    prepare (48000.0);
}

void HFSoftClipSection::prepare (double newSampleRate) noexcept
{
    prepareFrame (newSampleRate);
    dpx.prepare (sampleRate);
    dpx.setSoftKnee (softKnee.get());
    dpx.setLink (link.get());
    dpx.setThresholdDb (thresholdDb);

    meanSquareSmoothing = smoothingCoefficient (200.0, sampleRate);
    reductionAttack = smoothingCoefficient (1000.0, sampleRate);
    reductionRelease = smoothingCoefficient (2.5, sampleRate);

    reset();
}

void HFSoftClipSection::reset() noexcept
{
    dpx.reset();
    applyPending();
    resetFrame();

    inLeft = inRight = outLeft = outRight = inLinked = outLinked = 0.0;
    reductionLeftDb = reductionRightDb = reductionDb = 0.0;
}

void HFSoftClipSection::setMakeupDb (double db) noexcept
{
    BandShelfSection::setMakeupDb (db);
    dpx.setOutputGainDb (0.0);
}

void HFSoftClipSection::applyPending() noexcept
{
    model.apply();

    // The setting picks between the models' soft knees and a hard corner.
    if (softKnee.apply())
    {
        tubeCurve.softKnee = softKnee.get();
        dpx.setSoftKnee (softKnee.get());
    }

    postCompressor.apply();

    if (link.apply())
    {
        dpx.setLink (link.get());
        redesignShelvesNext();
    }
}

double HFSoftClipSection::measurementReductionDb (double inMeanSquare, double outMeanSquare, double scale) const noexcept
{
    if (thresholdDb >= kBypassThresholdDb)
        return 0.0;

    if (model.get() == kTube)
    {
        // The band's power level, raised 2.5 dB for every dB the threshold lies below 0.
        const double power = inMeanSquare * scale;
        const double level = kTenOverLn10 * std::log (power > 1.0e-12 ? power : 1.0e-12)
                             - 2.5 * getSmoothedThresholdDb();
        const double reduction = tubeCurve.reductionDb (level);
        return reduction < kTubeMaxReductionDb ? reduction : kTubeMaxReductionDb;
    }

    if (inMeanSquare > 1.0e-6 && outMeanSquare > 0.0 && inMeanSquare > outMeanSquare)
        return kTenOverLn10 * std::log (inMeanSquare / outMeanSquare);

    return 0.0;
}

void HFSoftClipSection::processSample (double& left, double& right) noexcept
{
    const auto events = updateControls();
    if (events.thresholdMoved)
        dpx.setThresholdDb (getAppliedThresholdDb());
    if (events.applyPending)
        applyPending();

    const double feedL = feedLeft (left) * kFeedGain;
    const double feedR = feedRight (right) * kFeedGain;

    const double s = dynamicsSupplyFactor (supply, kFullBandSupplySwing);
    double clippedL = feedL * s;
    double clippedR = feedR * s;
    if (model.get() == kDpx)
        dpx.processSample (clippedL, clippedR);

    const bool bypassed = thresholdDb >= kBypassThresholdDb;

    if (link.get())
    {
        inLinked += (feedL * feedL + feedR * feedR - inLinked) * meanSquareSmoothing;
        outLinked += (clippedL * clippedL + clippedR * clippedR - outLinked) * meanSquareSmoothing;
        follow (reductionDb, measurementReductionDb (inLinked, outLinked, 1.0));
        if (bypassed)
            reductionDb = 0.0;

        // A channel's own mean square is read at twice its value, the linked one sums both
        // channels: handing it down halved keeps the level of the "Tube" curve where it is
        // when the link is switched off, instead of 3 dB too hot (a reduction that would
        // then take the 400 ms release to come back down).
        inLeft = inRight = 0.5 * inLinked;
        outLeft = outRight = 0.5 * outLinked;
        reductionLeftDb = reductionRightDb = reductionDb;
    }
    else
    {
        inLeft += (feedL * feedL - inLeft) * meanSquareSmoothing;
        inRight += (feedR * feedR - inRight) * meanSquareSmoothing;
        outLeft += (clippedL * clippedL - outLeft) * meanSquareSmoothing;
        outRight += (clippedR * clippedR - outRight) * meanSquareSmoothing;
        follow (reductionLeftDb, measurementReductionDb (inLeft, outLeft, 2.0));
        follow (reductionRightDb, measurementReductionDb (inRight, outRight, 2.0));
        if (bypassed)
            reductionLeftDb = reductionRightDb = 0.0;

        const bool rightLarger = reductionRightDb > reductionLeftDb;
        reductionDb = rightLarger ? reductionRightDb : reductionLeftDb;
        inLinked = 2.0 * (rightLarger ? inRight : inLeft);
        outLinked = 2.0 * (rightLarger ? outRight : outLeft);
    }

    followReduction (reductionDb, reductionLeftDb, reductionRightDb);
    shelve (left, right);

    const double wet = fade.gain();
    if (supply != nullptr && wet > 0.0)
        supply->addDraw (((std::abs (reductionLeftDb) + std::abs (reductionRightDb)) * 0.0075 + 0.005) * wet);
}

} // namespace ombrix::circuits
