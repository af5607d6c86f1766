#pragma once

#include "circuits/dynamics/CompCharacter.h"
#include "circuits/dynamics/DetectorFeedFilter.h"
#include "circuits/dynamics/CompNoiseFloor.h"
#include "circuits/dynamics/KneeGainComputer.h"
#include "circuits/dynamics/ReleaseHold.h"

#include <cstdint>

namespace ombrix::circuits
{

// Power-law detector cell of the "Maney" character with its own attack and release poles.
class ManeyDetector
{
public:
    static constexpr double kNominalK = 0.00177;
    static constexpr double kNominalCellGain = 100000.0;
    static constexpr std::uint64_t kKeyFallback = 0x6f6f6f6f6f6f6f6fULL;

    double k = kNominalK;
    double ceiling = 50.0;
    double cellGain = kNominalCellGain;
    double sampleRate = 48000.0;
    double lastAttackMs = -1.0;
    double lastReleaseMs = -1.0;
    double lastRate = -1.0;
    double attackPole = 0.0;
    double releasePole = 0.0;
    double envelope = 0.0;
    bool initialised = false;

    // Takes the rate (poles follow on the next step); clears the envelope the first time only.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept { envelope = 0.0; }

    // Toleranced law constant and cell gain from the salt-and-index stream.
    void setSeed (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double spread) noexcept;

    // One sample: k * min(|x|, 50)^1.5 through the cell gain and the attack/release poles.
    double step (double x, double attackMs, double releaseMs) noexcept;
};

// Compressor character 3, "Maney": slow, program-dependent compressor whose detector mixes
// the input with its own previous output, with a hold-and-release curve, a saturation of the
// negative half-wave that grows with the reduction, and a faint noise floor.
class ManeyComp
{
public:
    static constexpr std::uint32_t kSeedSaltOffset = 49322;

    double ageNoiseScale = 1.0;
    double sampleRate = 48000.0;
    double supplyFactor = 1.0;
    bool link = true;
    bool noiseEnabled = true;
    double gainReductionLeftDb = 0.0;
    double gainReductionRightDb = 0.0;

    ManeyComp() noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept;

    void setThresholdDb (double db) noexcept; // -60..12 dB
    void setRatio (double ratio) noexcept;    // below 1 acts as 1
    void setAttackMs (double ms) noexcept;    // 6..200 ms
    void setReleaseMs (double ms) noexcept;   // 200..8000 ms, also paces the release curve
    void setSidechainFilterHz (double hz) noexcept;
    void setSoftKnee (bool on) noexcept; // knee stays soft: 7 dB wide on, 2 dB off
    void setNoiseEnabled (bool on) noexcept { noiseEnabled = on; }
    void setAgeNoiseScale (double scale) noexcept { ageNoiseScale = scale; }

    void processSample (double& left, double& right, double& reductionOut) noexcept;

    // Holds the peak while the candidate stays within 0.3 dB, then falls hyperbolically to
    // 0.3035 of it at 1.7 release times, exponentially after, and lets go at 4 release times.
    static double releaseCurve (ReleaseHold& hold, double candidateDb, double sampleRate, double releaseMs) noexcept;

    // Bends only the negative half-wave, more with more reduction.
    double saturate (double a, double reductionDb) const noexcept;

    double getReductionDb() const noexcept { return reductionDb; }
    double getSaturationTolerance() const noexcept { return saturationTolerance; }
    const KneeGainComputer& getCurve() const noexcept { return curve; }
    const ManeyDetector& getDetector (int channel) const noexcept { return channel == 0 ? detectorLeft : detectorRight; }
    const ReleaseHold& getHoldLinked() const noexcept { return holdLinked; }
    const ReleaseHold& getHold (int channel) const noexcept { return channel == 0 ? holdLeft : holdRight; }
    double getAttackMs() const noexcept { return attackMs; }
    double getReleaseMs() const noexcept { return releaseMs; }

private:
    bool initialised = false;
    DetectorFeedFilter feedLeft, feedRight, feedbackLeft, feedbackRight;
    KneeGainComputer curve;
    ManeyDetector detectorLeft, detectorRight;
    double attackMs = 25.0;
    double releaseMs = 400.0;
    ReleaseHold holdLinked, holdLeft, holdRight;
    double reductionDb = 0.0;
    double smoothedLeftDb = 0.0;
    double smoothedRightDb = 0.0;
    double reductionSmoothing = 0.0;
    ReductionGainCache gainCacheLeft, gainCacheRight;
    double saturationTolerance = 1.0;
    CompNoiseFloor noise { 1.2589e-06, 6.2945e-07, 1.0 }; // pure pink until the first seed
    double previousOutLeft = 0.0;
    double previousOutRight = 0.0;
    bool detectorsLinked = true; // how the detectors ran on the last sample
};

static_assert (CompressorCharacter<ManeyComp>);

} // namespace ombrix::circuits
