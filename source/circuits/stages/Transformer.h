#pragma once

#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SwitchFade.h"
#include "circuits/stages/TransformerCore.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <limits>

namespace ombrix::circuits
{

/** An audio transformer: two channel cores with their own tolerances, the drive and
    termination of the surrounding circuit, deferred model and termination changes behind
    a short fade, and the current it draws from the shared supply. Runs as input or
    output transformer (position 0 or 1). */
class Transformer
{
public:
    /** How strongly a relative rail deviation moves the cores' headroom: a rail sagging by
        5 % drives the core about 1.8 % harder. */
    static constexpr double railSensitivity = 0.35;

    Transformer();

    /** 0 = input position, 1 = output position; re-derives the tolerances when seeded. */
    void setStagePosition (int newPosition);

    /** Recomputes every coefficient for a rate (not above 1000 Hz runs as 1000 Hz) and a
        number of hysteresis sub-steps (at least 1); the first call also resets. */
    void prepare (double newSampleRate, int newSubSteps);

    /** Applies pending changes and clears every state; the enable gain jumps to its target. */
    void reset();

    /** Stores the seed and spread and re-derives both cores' tolerances. */
    void setSeed (std::uint64_t newSeed, double newSpread);

    /** Model 0..4 (others use the default constants); applied behind the switch fade. */
    void setModel (int newModel);

    /** Drive in percent, clamped to [0, 200]. */
    void setDrive (double percent) noexcept;

    /** Input circuit 0..3: sets the resonance and bandwidth scales at once. */
    void setCircuit (int newCircuit);

    /** Termination 0 "600", 1 "150", 2 "OPEN" (clamped); deferred once a circuit is set. */
    void setTermination (int newTermination);

    void setEnabled (bool shouldBeEnabled) noexcept { fade.setEnabled (shouldBeEnabled); }

    /** Shared supply (not owned); null removes the coupling and the load. */
    void setPowerSupply (PowerSupply* newSupply) noexcept { supply = newSupply; }

    /** One sample at the transformer's rate, in place. */
    void processSample (double& left, double& right) noexcept;

    /** Per-sample values a block run hands out (each may be null): the supply load
        (getDeferredLoadLeft/Right) and the cores' magnetisation and smoothed level, as
        they stand after each sample. */
    struct BlockTaps
    {
        double* drawLeft = nullptr;
        double* drawRight = nullptr;
        double* magnetisationLeft = nullptr;
        double* magnetisationRight = nullptr;
        double* smoothedLevelLeft = nullptr;
        double* smoothedLevelRight = nullptr;
    };

    /** processSample over n samples in place, with the same results: the split halves over
        stretches of the block, the end of each sample's core work overlapping the next
        sample's hysteresis steps. */
    void processBlock (double* left, double* right, int n, const BlockTaps& taps) noexcept;

    /** What the split run below keeps per sample of a block, each array sized for it. */
    struct SplitTaps
    {
        double* left = nullptr; // the input; the cores' half leaves the output here
        double* right = nullptr;
        double* externalFieldLeft = nullptr;
        double* externalFieldRight = nullptr;
        double* dryLeft = nullptr;
        double* dryRight = nullptr;
        double* driveLeft = nullptr; // the cores' drive and rail factor
        double* driveRight = nullptr;
        double* supplyFactorLeft = nullptr;
        double* supplyFactorRight = nullptr;
        double* magnetisationLeft = nullptr; // each null: not recorded
        double* magnetisationRight = nullptr;
        double* smoothedLevelLeft = nullptr;
        double* smoothedLevelRight = nullptr;
    };

    /** True when processSample may run split in two over a block: the fade is settled, so no
        change lands within the block, and the cores run paired. Checked before the block. */
    bool canRunSplit() noexcept;

    /** The first half of processSample for sample `index` of a split block: the drive, the
        rail, the fade, the dry path and the supply load, in the sample's order. Records in
        taps what the cores will read; the input, the external fields and the dry path's
        output are the caller's and this call's to fill. */
    void runControlHalf (double inLeft, double inRight, const SplitTaps& taps, int index) noexcept;

    /** The second half over samples 0..n-1: the cores, the make-up gain and the mix, with
        the results of processSample, the end of each sample's core work overlapping the next
        sample's hysteresis steps. */
    void runCoreHalf (int n, const SplitTaps& taps) noexcept;

    /** One split block's second half for each of several transformers (n[i] samples of
        transformers[i] with taps[i]), with exactly the results of runCoreHalf on each. Their
        cores run side by side, two at a time: each core's steps form one long dependency
        chain, and a processor overlaps independent chains. */
    static void runCoreHalves (Transformer* const* transformers, const SplitTaps* const* taps,
                               const int* n, int count) noexcept;

    /** Takes over pending oversampling changes of both cores (once per block). */
    void applyPendingOversampling() noexcept;

    /** Latency of the cores' own oversampling in base-rate samples (0 while disabled). */
    int getLatencySamples() const noexcept;

    TransformerCore& getCore (int channel) noexcept { return channel == 0 ? coreLeft : coreRight; }
    const TransformerCore& getCore (int channel) const noexcept { return channel == 0 ? coreLeft : coreRight; }

    /** Store the supply load of each sample in deferredLoadLeft/Right instead of adding it. */
    bool deferSupplyLoad = false;
    /** Set by an owner that runs this transformer ahead of the supply's own updates: the
        rail is then read only by takeSupplyRail, once per the owner's sub-block, so the
        rail it sees never depends on where the owner's blocks end. */
    bool holdSupplyRail = false;
    void takeSupplyRail() noexcept;
    /** The draw and the current of the last sample while deferSupplyLoad is set. */
    double getDeferredLoadLeft() const noexcept { return deferredLoadLeft; }
    double getDeferredLoadRight() const noexcept { return deferredLoadRight; }

    int getStagePosition() const noexcept { return position; }
    int getModel() const noexcept { return model.get(); }
    int getCircuit() const noexcept { return circuit; }
    int getTermination() const noexcept { return termination.get(); }
    double getTerminationFactor() const noexcept { return terminationFactor; }
    double getDriveTarget() const noexcept { return driveTarget; }
    double getEnableGain() const noexcept { return fade.gain(); }
    bool isEnabled() const noexcept { return fade.isEnabled(); }
    bool hasPendingChanges() const noexcept { return fade.isPending(); }

private:
    void applyPendingChanges();
    void applyCircuitConstants() noexcept;
    void rerandomise();
    void driveCores() noexcept;
    void takeRail (const PowerSupply& from) noexcept;
    void finishDry (double inLeft, double inRight, double& dryLeft, double& dryRight) noexcept;
    void recordTaps (const BlockTaps& taps, int index) const noexcept;
    bool controlHalf (double inLeft, double inRight, const SplitTaps& taps, int index) noexcept;
    void mixCoreHalf (int n, const SplitTaps& taps) noexcept;
    TransformerCore::PairRun coreRun (const SplitTaps& taps) noexcept;

    int position = 0;
    PendingValue<int> model { 0 };
    int circuit = 2;
    bool circuitSet = false;
    PendingValue<int> termination { 0 };
    double terminationFactor = 1.0;
    double makeupGain = getTransformerMakeupGain (0);

    TransformerCore coreLeft, coreRight;

    double sampleRate = 48000.0;
    int subSteps = 4;
    std::uint64_t seed = 0;
    double spread = 1.0;
    bool seeded = false;
    bool prepared = false;

    double drivePercent = 100.0;
    double driveTarget = 1.0;
    double driveSmoothed = 1.0;
    double driveCoef = 0.0;
    double driveScale = 0.0; // the position's, set with it
    // The cores' drive as last made from the glide, and what it was made of: while the glide
    // rests, the cores take it again instead of clamping and bending the same value twice.
    // effectiveDriveOf (NaN) is 0, so the pair holds from the start.
    double coreDriveSource = std::numeric_limits<double>::quiet_NaN();
    double coreDrive = 0.0;

    SwitchFade fade;

    double dryLowLeft = 0.0, dryLowRight = 0.0;
    double dryLowCoef = 0.0;

    PowerSupply* supply = nullptr;
    /** takeRail's fixed numbers, each in both lanes: held here, the compiler reads them as
        operands instead of rebuilding each from a scalar at every call. */
    struct RailNumbers
    {
        __m128d ratioHigh, ratioLow, one, sensitivity, factorHigh, factorLow;
    };
    RailNumbers railNumbers;
    double deferredLoadLeft = 0.0;
    double deferredLoadRight = 0.0;
};

// What runs per sample in an owner's stage loop, inline so that the loop calls nothing per sample.

inline void Transformer::takeRail (const PowerSupply& from) noexcept
{
    const double nominal = from.getRailPositiveNominal();
    if (nominal > 0.0)
    {
        // Both cores' factors side by side, each lane with the scalar clamps' operations
        // (minimum against the upper bound, then maximum against the lower one).
        const auto& k = railNumbers;
        const __m128d ratio = _mm_max_pd (_mm_min_pd (k.ratioHigh,
                                                      _mm_div_pd (_mm_set_pd (from.getRailRight(), from.getRailLeft()),
                                                                  _mm_set1_pd (nominal))),
                                          k.ratioLow);
        const __m128d factor = _mm_add_pd (k.one, _mm_mul_pd (_mm_sub_pd (ratio, k.one), k.sensitivity));
        const __m128d clamped = _mm_max_pd (_mm_min_pd (k.factorHigh, factor), k.factorLow);
        coreLeft.restoreSupplyFactor (_mm_cvtsd_f64 (clamped));
        coreRight.restoreSupplyFactor (_mm_cvtsd_f64 (_mm_unpackhi_pd (clamped, clamped)));
    }
}

inline void Transformer::driveCores() noexcept
{
    driveSmoothed += (driveTarget - driveSmoothed) * driveCoef;
    const double source = driveSmoothed * driveScale;
    // Compared bit for bit: a -0 must not take the drive made of a +0.
    if (std::bit_cast<std::uint64_t> (source) != std::bit_cast<std::uint64_t> (coreDriveSource))
    {
        coreDriveSource = source;
        coreDrive = TransformerCore::effectiveDriveOf (source);
    }
    coreLeft.restoreDrive (coreDrive);
    coreRight.restoreDrive (coreDrive);

    if (! holdSupplyRail && supply != nullptr)
        takeRail (*supply);
}

inline void Transformer::finishDry (double inLeft, double inRight, double& dryLeft, double& dryRight) noexcept
{
    const double g = fade.gain();

    dryLeft = inLeft;
    dryRight = inRight;
    if (position == 1)
    {
        // A bypassed output transformer still blocks DC, as the coupling it replaces would.
        dryLowLeft += (inLeft - dryLowLeft) * dryLowCoef;
        dryLowRight += (inRight - dryLowRight) * dryLowCoef;
        dryLeft = inLeft - dryLowLeft;
        dryRight = inRight - dryLowRight;
    }

    if (g > 0.0)
    {
        deferredLoadLeft = g * (driveSmoothed * (std::abs (inLeft) + std::abs (inRight)) * 0.02 + 0.01);
        deferredLoadRight = (inLeft + inRight) * driveSmoothed * g * 0.02;
        if (! deferSupplyLoad && supply != nullptr)
            supply->addLoad (deferredLoadLeft, deferredLoadRight);
    }
    else
    {
        deferredLoadLeft = deferredLoadRight = 0.0;
    }
}

inline bool Transformer::controlHalf (double inLeft, double inRight, const SplitTaps& taps, int index) noexcept
{
    const auto j = static_cast<std::size_t> (index);

    // The cores take what driveCores sets only when their half runs.
    driveCores();
    taps.driveLeft[j] = coreDrive;
    taps.driveRight[j] = coreDrive;
    taps.supplyFactorLeft[j] = coreLeft.getSupplyFactor();
    taps.supplyFactorRight[j] = coreRight.getSupplyFactor();
    const bool changes = fade.advance();
    finishDry (inLeft, inRight, taps.dryLeft[j], taps.dryRight[j]);
    return changes;
}

inline void Transformer::runControlHalf (double inLeft, double inRight, const SplitTaps& taps, int index) noexcept
{
    // The fade is settled: advancing it changes nothing and lands no change.
    controlHalf (inLeft, inRight, taps, index);
}

} // namespace ombrix::circuits
