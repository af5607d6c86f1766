#pragma once

#include "circuits/dynamics/CompCharacter.h"
#include "circuits/dynamics/CompDetector.h"
#include "circuits/dynamics/CompGainElement.h"
#include "circuits/dynamics/DetectorFeedFilter.h"
#include "circuits/dynamics/KneeGainComputer.h"

#include <cstdint>

namespace ombrix::circuits
{

// Compressor character 0, "SLL": fast peak-sensing feed-forward compressor whose gain is
// applied by two modelled gain cells.
class SllComp
{
public:
    static constexpr std::uint32_t kSeedSaltOffset = 20752;

    double sampleRate = 48000.0;
    double supplyFactor = 1.0;
    bool link = true;
    double gainReductionLeftDb = 0.0;
    double gainReductionRightDb = 0.0;

    SllComp() noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept;

    void setThresholdDb (double db) noexcept; // -60..12 dB
    void setRatio (double ratio) noexcept;    // below 1 acts as 1
    void setAttackMs (double ms) noexcept;    // 0.1..30 ms
    void setReleaseMs (double ms) noexcept;   // 50..2000 ms
    void setSidechainFilterHz (double hz) noexcept;
    void setSoftKnee (bool on) noexcept;
    void setNoiseEnabled (bool on) noexcept { cells.setNoiseEnabled (on); }

    // Device age: wear stresses the cells; wearA and wearB go to both cells.
    void setAgeWear (double wear, double wearA, double wearB) noexcept { cells.setAgeWear (wear, wearA, wearB); }
    void setAgeNoiseScale (double scale) noexcept { cells.setAgeNoiseScale (scale); }

    void processSample (double& left, double& right, double& reductionOut) noexcept;

    // The detector side alone: the reductions of processSample for the same input, without
    // the audio. For sections that only read the reduction; the audio path's own states
    // (gain cells, noise) stand still, so it is not to be mixed with processSample.
    void measureSample (double left, double right, double& reductionOut) noexcept;

    double getReductionDb() const noexcept { return reductionDb; }
    const KneeGainComputer& getCurve() const noexcept { return curve; }
    const CompDetector& getDetector (int channel) const noexcept { return channel == 0 ? detectorLeft : detectorRight; }
    const DetectorFeedFilter& getFeed (int channel) const noexcept { return channel == 0 ? feedLeft : feedRight; }
    const CompGainElement& getElement (int channel) const noexcept { return channel == 0 ? cells.left : cells.right; }
    double getAttackMs() const noexcept { return attackMs; }
    double getReleaseMs() const noexcept { return releaseMs; }

    // Shapes the rectified feed: square law below 0.015 joining the straight part e - 0.0075.
    static double shapeFeed (double e) noexcept { return e >= 0.015 ? e - 0.0075 : e * e * 33.333333333333336; }

private:
    void updateSmoothing() noexcept;

    // measureSample's work, inlined into processSample: the reductions go on to the gain
    // cells in registers rather than through memory.
    [[gnu::always_inline]] inline void detect (double left, double right, double& reductionOut) noexcept;

    DetectorFeedFilter feedLeft, feedRight;
    CompDetector detectorLeft, detectorRight;
    KneeGainComputer curve;
    CompGainCellPair cells { 1 };
    double reductionDb = 0.0;
    double smoothedLeftDb = 0.0;
    double smoothedRightDb = 0.0;
    double attackMs = 1.0;
    double releaseMs = 200.0;
    double reductionSmoothing = 0.0;
    TimeCoefCache smoothingCache;
};

static_assert (CompressorCharacter<SllComp>);

} // namespace ombrix::circuits
