#pragma once

#include "circuits/dynamics/CompCharacter.h"
#include "circuits/dynamics/CompDetector.h"
#include "circuits/dynamics/DetectorFeedFilter.h"
#include "circuits/dynamics/KneeGainComputer.h"

#include <cstdint>

namespace ombrix::circuits
{

// Compressor character 4, "APY": a feedback compressor. Its detector hears its own previous
// output through a tilt that takes out much of the low end, in short-window RMS; from a ratio
// of 10 a hard 20:1 stage 6 dB above the threshold joins in. No noise, no device age.
class ApyComp
{
public:
    static constexpr double kLimiterOffsetDb = 6.0;
    static constexpr double kLimiterRatio = 20.0;
    static constexpr double kLimiterFromRatio = 10.0;
    static constexpr double kTiltAmount = 0.4377;

    double sampleRate = 48000.0;
    double supplyFactor = 1.0;
    bool link = true;
    double gainReductionLeftDb = 0.0;
    double gainReductionRightDb = 0.0;

    // Ready to run at 48 kHz: every coefficient has its 48 kHz value from construction on.
    ApyComp() noexcept;

    // Takes the rate and recomputes every coefficient; running states are kept.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept;

    void setThresholdDb (double db) noexcept; // -60..12 dB; the limiter sits 6 dB above
    void setRatio (double ratio) noexcept;    // below 1 acts as 1; from 10 the limiter joins
    void setAttackMs (double ms) noexcept;    // 0.05..500 ms
    void setReleaseMs (double ms) noexcept;   // 5..5000 ms
    void setSidechainFilterHz (double hz) noexcept;
    void setSoftKnee (bool on) noexcept;    // the knee width stays 6 dB
    void setNoiseEnabled (bool) noexcept {} // no noise source in this character

    void processSample (double& left, double& right, double& reductionOut) noexcept;

    // Reduction for a detector level in dB: the curve's, or the limiter stage's when it is
    // active and asks for more.
    double targetReductionDb (double levelDb) const noexcept;

    // Detector input from a previous output sample: two one-pole low-passes (states updated in
    // place) subtracted from it, leaving 1 - 2 * 0.4377 of the lowest frequencies.
    static double tilt (double previousOut, double& low, double& high, double lowCoef, double highCoef) noexcept
    {
        low += (previousOut - low) * lowCoef;
        high += (previousOut - high) * highCoef;
        return previousOut - kTiltAmount * low - kTiltAmount * high;
    }

    // The gain stage for a linear gain g = 10^(-reduction/20): plain gain with a small cubic
    // bend that grows as the gain falls.
    static double applyGain (double x, double gain, double tolerance, double supplyFactor) noexcept
    {
        const double e = gain * x;
        return e + tolerance * supplyFactor * (1.0 - gain) * 0.02 * e * e * e / (e * e + 1.0);
    }

    bool isLimiterActive() const noexcept { return limiterActive; }
    double getReductionDb() const noexcept { return reductionDb; }
    double getTolerance (int channel) const noexcept { return channel == 0 ? toleranceLeft : toleranceRight; }
    const KneeGainComputer& getCurve() const noexcept { return curve; }
    const KneeGainComputer& getLimiterCurve() const noexcept { return limiterCurve; }
    const CompDetector& getDetector (int channel) const noexcept { return channel == 0 ? detectorLeft : detectorRight; }
    double getTiltLowCoef() const noexcept { return tiltLowCoef; }
    double getTiltHighCoef() const noexcept { return tiltHighCoef; }
    double getReductionSmoothing() const noexcept { return reductionSmoothing; }
    double getAttackMs() const noexcept { return attackMs; }
    double getReleaseMs() const noexcept { return releaseMs; }

private:
    void updateSmoothing() noexcept;
    static double gainFor (double reductionDb, double& lastReductionDb, double& lastGain) noexcept;

    DetectorFeedFilter feedLeft, feedRight;
    CompDetector detectorLeft, detectorRight;
    double tiltLowLeft = 0.0, tiltHighLeft = 0.0, tiltLowRight = 0.0, tiltHighRight = 0.0;
    double tiltLowCoef = 0.0, tiltHighCoef = 0.0;
    KneeGainComputer curve;
    KneeGainComputer limiterCurve;
    bool limiterActive = false;
    double previousOutLeft = 0.0;
    double previousOutRight = 0.0;
    double smoothedLeftDb = 0.0;
    double smoothedRightDb = 0.0;
    double reductionDb = 0.0;
    double attackMs = 1.0;
    double releaseMs = 200.0;
    double reductionSmoothing = 0.0;
    TimeCoefCache smoothingCache;
    double toleranceLeft = 1.0;
    double toleranceRight = 1.0;
    // Last reduction converted per channel: a settled reduction costs no power function.
    double gainCacheLeftDb = 0.0, gainCacheLeft = 1.0, gainCacheRightDb = 0.0, gainCacheRight = 1.0;
};

static_assert (CompressorCharacter<ApyComp>);

} // namespace ombrix::circuits
