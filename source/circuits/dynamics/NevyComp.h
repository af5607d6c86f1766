#pragma once

#include "circuits/dynamics/CompCharacter.h"
#include "circuits/dynamics/CompDetector.h"
#include "circuits/dynamics/DetectorFeedFilter.h"
#include "circuits/dynamics/CompNoiseFloor.h"
#include "circuits/dynamics/KneeGainComputer.h"
#include "circuits/dynamics/ReleaseHold.h"

#include <cstdint>

namespace ombrix::circuits
{

// Compressor character 1, "Nevy": feed-forward compressor with a soft ceiling on its
// reduction, a program-dependent hold-and-release curve, a reduction-dependent tanh
// saturation with per-instance asymmetry and a faint pink-tinted noise floor.
class NevyComp
{
public:
    double ageNoiseScale = 1.0;
    double sampleRate = 48000.0;
    double supplyFactor = 1.0;
    bool link = true;
    bool noiseEnabled = true;
    double gainReductionLeftDb = 0.0;
    double gainReductionRightDb = 0.0;

    NevyComp() noexcept;

    // Keeps the elapsed time of a release in progress when the rate changes.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept;

    void setThresholdDb (double db) noexcept; // -60..12 dB
    void setRatio (double ratio) noexcept;    // below 1 acts as 1
    void setAttackMs (double ms) noexcept;    // 1..30 ms
    void setReleaseMs (double ms) noexcept;   // 50..2000 ms, also paces the release curve
    void setSidechainFilterHz (double hz) noexcept;
    void setSoftKnee (bool on) noexcept;
    void setNoiseEnabled (bool on) noexcept { noiseEnabled = on; }
    void setAgeNoiseScale (double scale) noexcept { ageNoiseScale = scale; }

    void processSample (double& left, double& right, double& reductionOut) noexcept;

    // The detector side alone: the reductions of processSample for the same input, without
    // the audio. For sections that only read the reduction; the audio path's own states
    // (gain cells, noise) stand still, so it is not to be mixed with processSample.
    void measureSample (double left, double right, double& reductionOut) noexcept;

    // Reductions up to 18 dB pass; above, they bend towards 21 dB and never reach it.
    static double softCeilingDb (double reductionDb) noexcept;

    // Holds a peak reduction while the candidate stays within 1.5 dB of it, then falls to a
    // third of it within one release time and on exponentially, never below the candidate.
    static double releaseCurve (ReleaseHold& hold, double candidateDb, double sampleRate, double releaseMs) noexcept;

    // Blends a gain-reduced sample towards a tanh curve by an amount growing with the reduction.
    double saturate (double a, double reductionDb) const noexcept;

    double getReductionDb() const noexcept { return reductionDb; }
    double getSaturationTolerance() const noexcept { return saturationTolerance; }
    double getAsymmetry() const noexcept { return asymmetry; }
    const ReleaseHold& getHoldLinked() const noexcept { return holdLinked; }
    const ReleaseHold& getHold (int channel) const noexcept { return channel == 0 ? holdLeft : holdRight; }
    const KneeGainComputer& getCurve() const noexcept { return curve; }
    const CompDetector& getDetector (int channel) const noexcept { return channel == 0 ? detectorLeft : detectorRight; }
    double getAttackMs() const noexcept { return attackMs; }
    double getReleaseMs() const noexcept { return releaseMs; }

private:
    void updateSmoothing() noexcept;

    bool initialised = false;
    DetectorFeedFilter feedLeft, feedRight;
    CompDetector detectorLeft, detectorRight;
    KneeGainComputer curve;
    ReleaseHold holdLinked, holdLeft, holdRight;
    double smoothedLeftDb = 0.0;
    double smoothedRightDb = 0.0;
    double reductionDb = 0.0;
    double saturationTolerance = 1.0;
    double asymmetry = 0.0;
    CompNoiseFloor noise { 4.4668e-8, 2.2334e-8, 0.6 };
    double attackMs = 2.0;
    double releaseMs = 200.0;
    double reductionSmoothing = 0.0;
    TimeCoefCache smoothingCache;
    ReductionGainCache gainCacheLeft, gainCacheRight;
};

static_assert (CompressorCharacter<NevyComp>);

} // namespace ombrix::circuits
