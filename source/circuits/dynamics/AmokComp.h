#pragma once

#include "circuits/dynamics/CompCharacter.h"
#include "circuits/dynamics/CompDetector.h"
#include "circuits/dynamics/CompGainElement.h"
#include "circuits/dynamics/DetectorFeedFilter.h"
#include "circuits/dynamics/KneeGainComputer.h"

#include <cstdint>

namespace ombrix::circuits
{

// Compressor character 2, "Amok": RMS-sensing feed-forward compressor with a two-speed
// release (fast and slow RMS detectors blended), a peak limiter 6 dB above the threshold at
// 20:1, a reduction-dependent asymmetric saturation and two modelled gain cells.
class AmokComp
{
public:
    static constexpr std::uint32_t kSeedSaltOffset = 42764;
    static constexpr double kLimiterOffsetDb = 6.0;
    static constexpr double kLimiterRatio = 20.0;

    double sampleRate = 48000.0;
    double supplyFactor = 1.0;
    bool link = true;
    bool limiterEnabled = true; // written only by the main compressor section
    double gainReductionLeftDb = 0.0;
    double gainReductionRightDb = 0.0;

    AmokComp() noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept;

    void setThresholdDb (double db) noexcept; // -60..12 dB; the limiter sits 6 dB above
    void setRatio (double ratio) noexcept;    // below 1 acts as 1; the limiter keeps 20:1
    void setAttackMs (double ms) noexcept;    // 0.5..100 ms
    void setReleaseMs (double ms) noexcept;   // 50..2000 ms
    void setSidechainFilterHz (double hz) noexcept;
    void setSoftKnee (bool on) noexcept;
    void setNoiseEnabled (bool on) noexcept { cells.setNoiseEnabled (on); }

    void setAgeWear (double wear, double wearA, double wearB) noexcept { cells.setAgeWear (wear, wearA, wearB); }
    void setAgeNoiseScale (double scale) noexcept { cells.setAgeNoiseScale (scale); }

    void processSample (double& left, double& right, double& reductionOut) noexcept;

    // The detector side alone: the reductions of processSample for the same input, without
    // the audio. For sections that only read the reduction; the audio path's own states
    // (gain cells, noise) stand still, so it is not to be mixed with processSample.
    void measureSample (double left, double right, double& reductionOut) noexcept;

    // Target reduction for an RMS level and a peak level (dB): the curve's, or the limiter's
    // when it is enabled and asks for more.
    double targetReductionDb (double rmsLevelDb, double peakLevelDb) const noexcept;

    // The same target from the RMS and peak envelopes (linear), as
    // targetReductionDb (compLevelDb (rms), compLevelDb (peak)).
    double targetReductionAtEnvelopes (double rmsEnvelope, double peakEnvelope) const noexcept;

    // Reduction-dependent saturation in front of the cells; monotonic at every level.
    double saturate (double a, double reductionDb) const noexcept;

    double getReductionDb() const noexcept { return reductionDb; }
    const KneeGainComputer& getCurve() const noexcept { return curve; }
    const KneeGainComputer& getLimiterCurve() const noexcept { return limiterCurve; }
    const CompDetector& getFastDetector (int channel) const noexcept { return channel == 0 ? fastLeft : fastRight; }
    const CompDetector& getSlowDetector (int channel) const noexcept { return channel == 0 ? slowLeft : slowRight; }
    const CompDetector& getPeakDetector (int channel) const noexcept { return channel == 0 ? peakLeft : peakRight; }
    const CompGainElement& getElement (int channel) const noexcept { return channel == 0 ? cells.left : cells.right; }
    double getAttackMs() const noexcept { return attackMs; }

private:
    void updateSmoothing() noexcept;

    DetectorFeedFilter feedLeft, feedRight;
    CompDetector fastLeft, fastRight, slowLeft, slowRight, peakLeft, peakRight;
    KneeGainComputer curve;
    KneeGainComputer limiterCurve;
    CompGainCellPair cells { 0 };
    double reductionDb = 0.0;
    double smoothedLeftDb = 0.0;
    double smoothedRightDb = 0.0;
    double attackMs = 10.0;
    double reductionSmoothing = 0.0;
    TimeCoefCache smoothingCache;
};

static_assert (CompressorCharacter<AmokComp>);

} // namespace ombrix::circuits
