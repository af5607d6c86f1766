#pragma once

#include "circuits/core/Biquad.h"
#include "circuits/core/OversamplerSet.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/stages/TransformerModelParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

template <int Steps>
class TransformerPairRunner;
namespace transformerlanes
{
namespace narrow
{
template <typename L>
struct CoreLanes;
}
namespace wide
{
template <typename L>
struct CoreLanes;
}
} // namespace transformerlanes

/** Langevin function Ms (coth(H/a) - a/H), with its series near 0. */
double langevin (double field, double saturation, double shape) noexcept;

/** The level-dependent gain of a transformer for its weighted, followed power u: 1 - u.
    Past u = 1/3 (where the output F (1 - u), with u growing as F^2, stops rising) it
    continues as 2 / 3^1.5 / sqrt(u), joining with the same value and slope, so a core driven
    harder levels off instead of folding back to silence. */
inline constexpr double transformerLevelKnee = 0.3333333333333333;
inline constexpr double transformerLevelTail = 0.38490017945975047; // 2 / 3^1.5

inline double transformerLevelGain (double u) noexcept
{
    return u <= transformerLevelKnee ? 1.0 - u : transformerLevelTail / std::sqrt (u);
}

/** One channel of a transformer: a Jiles-Atherton core with eddy-current and excess-loss
    terms driven by the integral of the signal (the flux), followed by the transformer's
    low-frequency high-passes, its low and high resonances, the bandwidth limit and a slow
    level-dependent gain reduction. */
class TransformerCore
{
public:
    TransformerCore();

    /** Loads a model's nominal constants, re-prepares at the stored rate and resets. */
    void setModel (int model);

    /** Re-derives the tolerances from the seed and recomputes the coefficients (no reset). */
    void randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread);

    /** Recomputes every coefficient for a rate (not above 1000 Hz runs as 1000 Hz) and a number
        of hysteresis sub-steps per sample (at least 1); the first call also resets. */
    void prepare (double newSampleRate, int newSubSteps);

    /** Clears every magnetic, filter and follower state and takes over the requested
        oversampling index. */
    void reset() noexcept;

    /** Output position adds a high-pass of the hysteresis residue. */
    void setOutputPosition (bool isOutput) noexcept;

    /** Drive factor, clamped to [0, 4]; above 1 it rises progressively. */
    void setDrive (double newDrive) noexcept { drive = effectiveDriveOf (newDrive); }
    /** The drive setDrive makes of a requested one, as getEffectiveDrive reads it. */
    static double effectiveDriveOf (double newDrive) noexcept
    {
        const double x = clampSafe (newDrive, 0.0, 4.0);
        return x <= 1.0 ? x : std::min (x + 1.5 * (x - 1.0) * (x - 1.0), 4.0);
    }
    /** Rail factor: a sagging rail lowers the headroom; clamped to [0.5, 2]. */
    void setSupplyFactor (double factor) noexcept { supplyFactor = clampSafe (factor, 0.5, 2.0); }
    /** Scales the low resonance's peak, clamped to [0.1, 4]. */
    void setLowResonanceScale (double scale) noexcept;
    /** Scales the bandwidth, clamped to [0.25, 4]. */
    void setBandwidthScale (double scale) noexcept;

    /** Drift trims of the core constants, each clamped to [0.9, 1.1]. */
    void setSaturationTrim (double trim) noexcept;
    void setPinningTrim (double trim) noexcept;
    void setShapeTrim (double trim) noexcept;
    void setReversibilityTrim (double trim) noexcept;

    /** One sample at the transformer's rate. */
    double process (double x) noexcept;

    /** One sample through each of two cores (a transformer's left and right): exactly the
        results of two process calls, with the two hysteresis solves interleaved so that
        their long dependency chains overlap in the processor. */
    static void processPair (TransformerCore& a, TransformerCore& b, double xa, double xb,
                             double& ya, double& yb) noexcept;

    /** Takes over pending rate changes; true when processPair runs both cores as a pair. */
    static bool canRunPaired (TransformerCore& a, TransformerCore& b) noexcept;

    /** What a paired run over a block reads and writes per sample, each array sized for it. */
    struct PairRun
    {
        const double* input[2] {};
        const double* drive[2] {};         // the cores' drive as getEffectiveDrive reads it
        const double* supplyFactor[2] {};  // and their rail factor as getSupplyFactor reads it
        const double* externalField[2] {}; // null: the cores' own externalField throughout
        double* output[2] {};              // may be the input itself
        double* magnetisation[2] {};       // each null: not recorded
        double* smoothedLevel[2] {};
    };

    /** processPair over n samples, each after restoreDriveAndSupplyFactor (and the external
        fields) with that sample's values, with exactly those results; the cores keep the last
        sample's drive, rail factor and field. Only while canRunPaired holds. Runs every part
        of a sample in two lanes, keeps the state in registers from one sample to the next
        and lets the end of each sample overlap the next sample's hysteresis steps. */
    static void runPair (TransformerCore& a, TransformerCore& b, const PairRun& run, int n) noexcept;

    /** One paired run for runPairs: two cores (each canRunPaired with the other) and what
        they read and write. */
    struct PairJob
    {
        TransformerCore* a = nullptr;
        TransformerCore* b = nullptr;
        PairRun run;
    };

    /** runPair on each job over the same n samples, with exactly its results. The jobs are
        independent: no two share a core, none reads what another writes. While up to three
        jobs run with the same sub-step count, their samples go interleaved step by step
        (sample i's step s of each job, then step s + 1), so that the cores' long dependency
        chains overlap in the processor; jobs beyond three start another group. Where the
        processor has AVX2 (wideLanesAvailable), the first two jobs of a group share the four
        lanes of one runner, with the same results. */
    static void runPairs (const PairJob* jobs, int count, int n) noexcept;

    /** One hysteresis sub-step of the core's magnetisation at field H over dt, exactly as a
        sample runs it; returns the new magnetisation. Lets the magnetic model be checked on
        its own, away from the filters around it. */
    double stepHysteresis (double field, double dt) noexcept;

    /** Field added to the core's effective field (coupling from another transformer). */
    double externalField = 0.0;

    double getMagnetisation() const noexcept { return magnetisation; }
    /** The integrated (flux) level of the drive signal. */
    double getSmoothedLevel() const noexcept { return smoothedLevel; }

    int getModel() const noexcept { return modelIndex; }
    const TransformerModelParams& getParams() const noexcept { return params; }
    double getCalibrationGain() const noexcept { return calibrationGain; }
    double getEffectiveDrive() const noexcept { return drive; }
    double getSupplyFactor() const noexcept { return supplyFactor; }
    /** Puts back a drive and rail factor as getEffectiveDrive and getSupplyFactor read them. */
    void restoreDriveAndSupplyFactor (double effectiveDrive, double factor) noexcept
    {
        drive = effectiveDrive;
        supplyFactor = factor;
    }
    void restoreDrive (double effectiveDrive) noexcept { drive = effectiveDrive; }
    void restoreSupplyFactor (double factor) noexcept { supplyFactor = factor; }
    double getLowResonanceScale() const noexcept { return lowResonanceScale; }
    double getBandwidthScale() const noexcept { return bandwidthScale; }
    /** The reversible fraction used by the hysteresis step (after the pinning scale and trim). */
    double getReversibleFraction() const noexcept { return reversibleFraction; }

    OversamplerSet& getOversamplerSet() noexcept { return oversamplers; }
    const OversamplerSet& getOversamplerSet() const noexcept { return oversamplers; }

private:
    template <int Steps>
    friend class TransformerPairRunner;
    template <typename L>
    friend struct transformerlanes::narrow::CoreLanes;
    template <typename L>
    friend struct transformerlanes::wide::CoreLanes;

    [[gnu::always_inline]] double beginSample (double x, double& driveFloor, double& lowEnergy) noexcept;
    [[gnu::always_inline]] double endSample (double y, double driveFloor) noexcept;
    double magnetise (double b, int steps, double dt, double lowEnergy) noexcept;
    [[gnu::always_inline]] double beginMagnetise (double b) noexcept;
    [[gnu::always_inline]] double endMagnetise (double m, double field, double lowEnergy) noexcept;
    /** The hysteresis state a step updates, held in locals across a sample's sub-steps. */
    struct HysteresisState
    {
        double magnetisation, lastField, lastRate, direction, decayRamp;
    };
    HysteresisState loadHysteresis() const noexcept;
    void storeHysteresis (const HysteresisState& state) noexcept;
    [[gnu::always_inline]] void jilesAthertonStep (HysteresisState& state, double field, double dt) const noexcept;

    void updateCoreConstants() noexcept;
    void updateOversampledRate() noexcept;
    void updateLowResonance() noexcept;
    void updateBandwidth() noexcept;
    void updateCalibration() noexcept;

    int modelIndex = 0;
    TransformerModelParams params;
    double pinningScaleApplied = 1.0;
    std::uint64_t streamState = 0;
    double spread = 1.0;

    double sampleRate = 48000.0;
    int subSteps = 4;
    bool prepared = false;
    bool outputPosition = false;

    double drive = 1.0;
    double supplyFactor = 1.0;
    double saturationTrim = 1.0, pinningTrim = 1.0, shapeTrim = 1.0, reversibilityTrim = 1.0;
    double lowResonanceScale = 1.0;
    double bandwidthScale = 1.0;
    double calibrationGain = 1.0;

    // Hysteresis constants after trims, refreshed when a trim or the model changes.
    double coreSaturation = 1.0;      // Ms
    double coreShape = 1.0;           // a
    double corePinning = 1.0;         // k
    double reversibleFraction = 0.0;  // c
    double saturationOverShape = 1.0; // Ms / a

    // Magnetic state
    double magnetisation = 0.0;
    double lastField = 0.0;     // field of the last hysteresis step
    double previousField = 0.0; // field at the end of the last oversampled sample
    double direction = 1.0;
    double lastRate = 0.0; // dM/dt of the last step
    double decayRamp = 0.0;
    double envelope = 0.0;
    double smoothedLevel = 0.0;
    double differentiatorMemory = 0.0;
    double dcState = 0.0;
    double bias = 0.0;
    double lowLevel = 0.0;
    double hysteresisHighPass = 0.0;

    // Signal-path state
    double highPass1 = 0.0, highPass2 = 0.0;
    Biquad lowResonance, highResonance;
    double bandwidthState = 0.0;
    double powerFast = 0.0, powerSlow = 0.0;

    // Coefficients
    double highPassCoef = 0.0;
    double fastPowerCoef = 0.0, slowPowerCoef = 0.0;
    double bandwidthCoef = 0.0;
    double integratorCoef = 0.0;
    double integratorNormaliser = 1.0;
    double differentiatorFeedback = 0.0; // 1 - integratorCoef
    double differentiatorScale = 1.0;    // integratorCoef * normaliser
    double lowEnergyCoef = 0.0;
    double biasCoef = 0.0;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double quietThreshold = 0.0;
    double dcCoef = 0.0;
    double hysteresisHighPassCoef = 0.0;

    // Hysteresis sub-stepping at the oversampler's current factor.
    int rateIndex = -1; // oversampling index the rate-dependent values were made for
    int stepsPerSample = 1;
    double stepTime = 0.0;

    OversamplerSet oversamplers;
};

} // namespace ombrix::circuits
