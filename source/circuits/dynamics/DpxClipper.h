#pragma once

#include "circuits/dynamics/CompDetector.h"
#include "circuits/dynamics/CompMath.h"
#include "circuits/dynamics/KneeGainComputer.h"

#include <cmath>

namespace ombrix::circuits
{

/** A fast stereo peak limiter with a faint even-order bend: the "DPX" model of the HF
    soft clipper, which measures how much it takes off the band's level. */
class DpxClipper
{
public:
    DpxClipper() noexcept { prepare (48000.0); }

    /** Rate floor 1000 Hz; detectors at 0.05 ms attack and 50 ms release, the curve back
        to -6 dB, 50:1 with a 3 dB soft knee; states cleared. */
    void prepare (double sampleRate) noexcept;

    /** Detector states and the smoothed reduction cleared. */
    void reset() noexcept;

    /** The limiter sits 10 dB below the given threshold, within [-42, 6] dB. */
    void setThresholdDb (double db) noexcept;

    /** Output gain, clamped to [-12, 12] dB. */
    void setOutputGainDb (double db) noexcept;

    /** Soft: the 3 dB knee; hard: a plain corner at the threshold. */
    void setSoftKnee (bool on) noexcept { curve.softKnee = on; }

    /** Linked: one gain from the louder channel. Unlinked: each channel limited on its
        own, so a loud band in one channel leaves the other untouched. */
    void setLink (bool on) noexcept { link = on; }

    /** One stereo sample in place. Inline: called apart, the pair went out through memory
        and came straight back on every sample of the clipper's signal path. */
    void processSample (double& left, double& right) noexcept;

    /** Smoothed reduction in dB: the linked one, or the larger channel's when unlinked. */
    double getReductionDb() const noexcept { return reductionDb; }
    double getOutputGain() const noexcept { return outputGain; }
    const KneeGainComputer& getCurve() const noexcept { return curve; }

private:
    double sampleRate = 48000.0;
    CompDetector detectorLeft, detectorRight;
    KneeGainComputer curve;
    double outputGain = 1.0;
    double outputGainDb = 0.0;
    double reductionDb = 0.0;
    double reductionLeftDb = 0.0;
    double reductionRightDb = 0.0;
    double reductionSmoothing = 0.0;
    bool link = true;
    ReductionGainCache gainCacheLeft, gainCacheRight;
};

inline void DpxClipper::processSample (double& left, double& right) noexcept
{
    const double envLeft = detectorLeft.step (std::abs (left));
    const double envRight = detectorRight.step (std::abs (right));

    if (link)
    {
        const double target = curve.reductionDbAtEnvelope (envLeft > envRight ? envLeft : envRight);
        reductionDb += (target - reductionDb) * reductionSmoothing;
        reductionLeftDb = reductionRightDb = reductionDb;
    }
    else
    {
        reductionLeftDb += (curve.reductionDbAtEnvelope (envLeft) - reductionLeftDb) * reductionSmoothing;
        reductionRightDb += (curve.reductionDbAtEnvelope (envRight) - reductionRightDb) * reductionSmoothing;
        reductionDb = reductionLeftDb > reductionRightDb ? reductionLeftDb : reductionRightDb;
    }

    const double gainLeft = gainCacheLeft.gainFor (reductionLeftDb) * outputGain;
    const double gainRight = link ? gainLeft : gainCacheRight.gainFor (reductionRightDb) * outputGain;
    left = left * gainLeft + 0.016 * left * left;
    right = right * gainRight + 0.016 * right * right;
}

} // namespace ombrix::circuits
