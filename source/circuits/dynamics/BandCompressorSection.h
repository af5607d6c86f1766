#pragma once

#include "circuits/dynamics/BandShelfSection.h"
#include "circuits/dynamics/CompressorCharacters.h"

#include <cstdint>

namespace ombrix::circuits
{

/** What sets the sub compressor apart from the HF compressor; the two share everything else. */
struct SubBand
{
    static constexpr bool kHighBand = false;
    static constexpr double kCrossoverHz = 100.0;
    static constexpr double kMinCrossoverHz = 40.0;
    static constexpr double kMaxCrossoverHz = 250.0;
    static constexpr double kAttackMs = 30.0;
    static constexpr double kReleaseMs = 300.0;
    static constexpr double kRatio = 3.0;
    static constexpr std::uint32_t kSeedSalt = 20913;

    // Supply load per unit of input level, per dB of reduction, and at idle.
    static constexpr double kSignalLoad = 0.006;
    static constexpr double kReductionLoad = 0.015;
    static constexpr double kIdleLoad = 0.008;

    /** +7 dB into the characters, whatever the character. */
    static double feedGain (int) noexcept { return 2.2387211385683394; }

    /** The characters' own detector corner: half the crossover. */
    static double characterCornerHz (double crossoverHz) noexcept { return 0.5 * crossoverHz; }

    static double characterAttackMs (double attackMs, bool) noexcept { return attackMs; }
};

struct HighBand
{
    static constexpr bool kHighBand = true;
    static constexpr double kCrossoverHz = 14000.0;
    static constexpr double kMinCrossoverHz = 6000.0;
    static constexpr double kMaxCrossoverHz = 20000.0;
    static constexpr double kAttackMs = 3.0;
    static constexpr double kReleaseMs = 150.0;
    static constexpr double kRatio = 4.0;
    static constexpr std::uint32_t kSeedSalt = 45552;

    static constexpr double kSignalLoad = 0.004;
    static constexpr double kReductionLoad = 0.0125;
    static constexpr double kIdleLoad = 0.006;

    /** +11 dB into the characters; "Maney" is driven 1 dB harder. */
    static double feedGain (int character) noexcept
    {
        return character == CompressorCharacters::kManey ? 3.9810717055349722 : 3.548133892335755;
    }

    /** The band is already high-passed at the crossover; the characters' own corner stays
        low so it does not thin the band further. */
    static double characterCornerHz (double crossoverHz) noexcept
    {
        const double half = 0.5 * crossoverHz;
        return half < 400.0 ? half : 400.0;
    }

    /** Soft knee: slower attack for a gentle band; hard knee: fast enough to catch transients. */
    static double characterAttackMs (double attackMs, bool softKnee) noexcept;
};

/** A band compressor: the selected compressor character listens to the band behind the
    crossover and its reduction becomes the gain of a shelf at the crossover. */
template <typename Band>
class BandCompressorSection : public BandShelfSection
{
public:
    BandCompressorSection() noexcept;

    /** Rate floor 1000 Hz; the characters prepared and given the section's settings; then reset. */
    void prepare (double sampleRate) noexcept;

    /** Characters, filters and smoothed values back to rest; pending settings applied. */
    void reset() noexcept;

    /** Every character derives its component values and noise streams from the seed. */
    void setSeed (std::uint64_t seed, double spread) noexcept;

    void setAttackMs (double ms) noexcept;  // [0.1, 500] ms
    void setReleaseMs (double ms) noexcept; // [50, 8000] ms
    void setRatio (double ratio) noexcept;  // [1, 20]

    /** Deferred like the other discrete settings. */
    void setNoiseEnabled (bool on) noexcept { request (noise, on); }

    /** Device age: gain-cell wear of "SLL" and "Amok" and the characters' noise amplitude. */
    void setAgeWear (double wear, double wearA, double wearB, double noiseScale) noexcept
    {
        characters.setAgeWear (wear, wearA, wearB, noiseScale);
    }

    /** Per-channel reductions of the selected character, in dB (0 when none is selected). */
    double gainReductionLeftDb() const noexcept { return characters.gainReductionLeftDb (model.get()); }
    double gainReductionRightDb() const noexcept { return characters.gainReductionRightDb (model.get()); }

    /** One stereo sample in place, at the oversampled rate. */
    void processSample (double& left, double& right) noexcept;

    double getAttackMs() const noexcept { return attackMs; }
    double getReleaseMs() const noexcept { return releaseMs; }
    double getRatio() const noexcept { return ratio; }
    bool isNoiseEnabled() const noexcept { return noise.get(); }
    const CompressorCharacters& getCharacters() const noexcept { return characters; }

private:
    void applyPending() noexcept;

    CompressorCharacters characters;
    double attackMs = Band::kAttackMs;
    double releaseMs = Band::kReleaseMs;
    double ratio = Band::kRatio;
    PendingValue<bool> noise { true };
};

extern template class BandCompressorSection<SubBand>;
extern template class BandCompressorSection<HighBand>;

} // namespace ombrix::circuits
