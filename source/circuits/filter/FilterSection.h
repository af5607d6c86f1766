#pragma once

#include "circuits/filter/FilterCores.h"
#include "circuits/core/SwitchFade.h"

namespace ombrix::circuits
{

// The high-cut / low-cut filter of the chain: a low cut (15 to 200 Hz) followed by a
// high cut (4 to 22 kHz) per channel, in five characters. Four are 12 dB/oct and differ
// in the low cut's resonance; "SllAmok" (model 2) is 24 dB/oct on both sides. Cutoffs
// glide; model, sharp and placement changes wait behind a short fade to the dry signal.
class FilterSection
{
public:
    static constexpr int kNumModels = 5;
    static constexpr int kModel24dB = 2;

    FilterSection() noexcept;

    // Rate floored at 1000 Hz; recomputes every time constant, clears the stages, snaps
    // the cutoffs to their targets and applies pending changes. Allocation-free.
    void prepare (double sampleRate) noexcept;
    // Clears the stages, snaps cutoffs, fade and auto gain, applies pending changes.
    void reset() noexcept;

    // Deferred behind the fade: 0 "Pultey", 1 "Maney", 2 "SllAmok", 3 "Nevy", 4 "APY";
    // any other index selects 0.
    void setModel (int newModel) noexcept;
    void setSharp (bool shouldBeSharp) noexcept;
    void setPreTransformer (bool shouldBeBeforeTransformer) noexcept;

    // Targets, clamped to [4000, 22000] and [15, 200] Hz; the cutoffs glide to them.
    void setHighCutHz (double hz) noexcept;
    void setLowCutHz (double hz) noexcept;

    // The fade follows in processSample (20 ms).
    void setEnabled (bool shouldBeEnabled) noexcept;

    // Level compensation for the cuts; written by the processor every block.
    bool autoGainEnabled = false;

    // The placement in effect. It switches inside processSample, at the one sample on
    // which the filter's own contribution is silent, so a caller that places the filter
    // must re-read it for every sample (and never run one sample through the filter
    // twice) to keep the whole switch free of clicks.
    bool isPreTransformer() const noexcept { return preTransformer.get(); }

    // One stereo sample in place, at the prepared rate.
    void processSample (double& left, double& right) noexcept;

    // Level lost by the cuts at these (smoothed) cutoffs, in dB, from 0 to 4.
    static double autoGainDb (double lowCutHz, double highCutHz) noexcept;
    // How much of each cut is blended in at a cutoff (0..1); both fade out at the ends
    // of their ranges so the default settings leave the signal untouched.
    static double lowCutAmount (double lowCutHz) noexcept;
    static double highCutAmount (double highCutHz) noexcept;

    int getModel() const noexcept { return model.get(); }
    bool isSharp() const noexcept { return sharp.get(); }
    double getSampleRate() const noexcept { return sampleRate; }
    double getHighCutHz() const noexcept { return highCutHz; }
    double getLowCutHz() const noexcept { return lowCutHz; }
    double getEnableGain() const noexcept { return fade.gain(); }
    double getAutoGain() const noexcept { return autoGain; }
    bool isChangePending() const noexcept { return fade.isPending(); }
    // True while processSample skips the steps of its settled glides, auto gain and fade.
    bool areControlsAtRest() const noexcept { return controlsAtRest; }
    const FilterCore12dB& getCore12 (int channel) const noexcept { return channel == 0 ? core12Left : core12Right; }
    const FilterCore24dB& getCore24 (int channel) const noexcept { return channel == 0 ? core24Left : core24Right; }

private:
    void retuneCores() noexcept;
    void takeDesigns() noexcept;
    void giveModelQs() noexcept;
    void applyPendingChanges() noexcept;
    void clearStages() noexcept;
    void restartFromTargets() noexcept;
    double computeAutoGainTarget() noexcept;

    PendingValue<int> model { 0 };
    FilterCore12dB core12Left, core12Right;
    FilterCore24dB core24Left, core24Right;
    // The cores design their stages; the section runs them here, left and right as pairs
    // (takeDesigns copies each design in), so a sample reads the coefficients as operands
    // and keeps each pair of states whole.
    SvfStagePair lowCut12, highCut12, lowCut24First, lowCut24Second, highCut24First, highCut24Second;
    double sampleRate = 48000.0;

    double highCutTargetHz = filtercore::kMaxHighCutHz, lowCutTargetHz = filtercore::kMinLowCutHz;
    double highCutHz = filtercore::kMaxHighCutHz, lowCutHz = filtercore::kMinLowCutHz;
    double cutoffSmoothing = 0.0;

    PendingValue<bool> sharp { false }, preTransformer { false };
    SwitchFade fade;

    double autoGain = 1.0, autoGainSmoothing = 0.0;
    // The target depends only on the smoothed cutoffs, which rest most of the time.
    double autoGainTarget = 1.0, autoGainLowHz = -1.0, autoGainHighHz = -1.0;
    bool autoGainTargetValid = false;

    // The blend amounts of the cuts at the smoothed cutoffs.
    double lowAmount = 1.0, highAmount = 1.0;
    // Once a sample has left both cutoff glides and the auto gain bit for bit where they
    // were, with the fade settled, every later sample would too: their steps (and the
    // cores' re-tune check) are skipped until a setting or the auto gain switch changes.
    bool controlsAtRest = false;
    bool autoGainEnabledAtRest = false;
};

} // namespace ombrix::circuits
