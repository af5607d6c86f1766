#pragma once

#include "circuits/core/SwitchFade.h"
#include "circuits/eq/ApyEQ.h"
#include "circuits/eq/ManeyEQ.h"
#include "circuits/eq/NevyEQ.h"
#include "circuits/eq/PulteyEQ.h"
#include "circuits/eq/SllamokEQ.h"

#include <array>
#include <cstdint>

namespace ombrix::circuits
{

class PowerSupply;

// The four-band equaliser of the chain (high, mid, mid-low, low). It keeps all five
// circuit topologies tuned to the band settings and runs the selected one; around it it
// smooths the band values, lets neighbouring gains interact the way the passive
// topologies do, scales the drive with the supply rail, matches the level when asked,
// fades on enable and on topology, sharp and placement changes, and draws current.
class EQSection
{
public:
    // Topology index (the order the section holds them in).
    enum Topology
    {
        pultey = 0,
        maney = 1,
        nevy = 2,
        sllamok = 3,
        apy = 4
    };
    static constexpr int kNumTopologies = 5;

    // Gains in the order the section keeps them.
    struct BandGains
    {
        double high = 0.0, mid = 0.0, low = 0.0, midLow = 0.0;
    };

    EQSection() noexcept;

    // Rate floored at 1000 Hz; prepares every topology, recomputes the time constants,
    // then resets. Allocation-free.
    void prepare (double sampleRate) noexcept;
    // Clears every topology, applies pending changes, snaps every smoothed value and
    // the fade, and tunes all five topologies to the band settings.
    void reset() noexcept;

    // The EQ has no component spread; kept for the common section shape.
    void setSeed (std::uint64_t seed, double spread = 0.0) noexcept;

    // Deferred behind the fade. Any index other than 0, 1, 2 and 4 selects SllamokEQ.
    void setModel (int topologyIndex) noexcept;
    void setSharp (bool shouldBeSharp) noexcept;
    void setPreCompressor (bool shouldRunBeforeCompressor) noexcept;

    // Band frequencies, clamped: high [6000, 18000], mid and mid-low [200, 12000], low
    // [40, 400] Hz. Band gains clamped to [-12, 12] dB. All glide over 20 ms.
    void setHighFreqHz (double hz) noexcept;
    void setMidFreqHz (double hz) noexcept;
    void setMidLowFreqHz (double hz) noexcept;
    void setLowFreqHz (double hz) noexcept;
    void setHighGainDb (double dB) noexcept;
    void setMidGainDb (double dB) noexcept;
    void setMidLowGainDb (double dB) noexcept;
    void setLowGainDb (double dB) noexcept;

    void setEnabled (bool shouldBeEnabled) noexcept;

    // Level match of the topology's output to the section's input; written every block.
    bool autoGainEnabled = false;

    // The shared supply (not owned; may be null): its rail scales the drive and the
    // section adds its draw to it.
    void setPowerSupply (PowerSupply* newSupply) noexcept { supply = newSupply; }

    // The placement in effect; it switches inside processSample, so callers read it
    // for every sample.
    bool isPreCompressor() const noexcept { return preCompressor.get(); }

    // One stereo sample in place, at the prepared rate.
    void processSample (double& left, double& right) noexcept;

    // The gains topology t receives for the smoothed band gains and the smoothed mid and
    // mid-low frequencies: neighbouring bands lift each other on the passive topologies,
    // and overlapping mid bells of the same sign give way to each other.
    static BandGains interactedGains (int topologyIndex, const BandGains& gains, double midHz, double midLowHz) noexcept;
    // Drive scaling for a positive rail against its nominal value: 1 at the nominal
    // rail, up to 1.05 for a sagging and down to 0.95 for a rising rail.
    static double supplyFactorFor (double railPositive, double railPositiveNominal) noexcept;

    int getModel() const noexcept { return model.get(); }
    bool isSharp() const noexcept { return sharp.get(); }
    double getSampleRate() const noexcept { return sampleRate; }
    double getEnableGain() const noexcept { return fade.gain(); }
    double getAutoGain() const noexcept { return autoGain; }
    bool isChangePending() const noexcept { return fade.isPending(); }
    const eqcore::EQTopologyBase& getTopology (int index) const noexcept;

private:
    enum Slot
    {
        highSlot = 0,
        midSlot = 1,
        lowSlot = 2,
        midLowSlot = 3
    };
    static constexpr int kNumSlots = 4;
    using SlotValues = std::array<double, kNumSlots>;

    eqcore::EQTopologyBase& topology (int index) noexcept;
    void pushFrequencies() noexcept;
    void pushGains() noexcept;
    void applyPendingChanges() noexcept;
    void setBandFrequency (int slot, double hz, double lo, double hi) noexcept;
    void setBandGain (int slot, double dB) noexcept;

    PendingValue<int> model { sllamok };
    PulteyEQ pulteyEQ;
    ManeyEQ maneyEQ;
    NevyEQ nevyEQ;
    SllamokEQ sllamokEQ;
    ApyEQ apyEQ;
    double sampleRate = 48000.0;

    // Band values as last set (high, mid, low, mid-low).
    SlotValues freqHz { 12000.0, 4000.0, 120.0, 630.0 };
    SlotValues gainDb {};
    PendingValue<bool> sharp { false }, preCompressor { false };

    SlotValues gainTargetDb {}, gainSmoothedDb {}, gainAppliedDb {};
    SlotValues freqTargetHz {}, freqSmoothedHz {}, freqAppliedHz {};
    double smoothing = 0.0;
    // Every smoothed value sits exactly at its target and the topologies have it: a
    // smoothing step would change nothing, so none is taken until a target moves.
    bool glidesSettled = false;

    // The supply draw per unit of wet level, from the set band gains.
    double drawPerWet = 0.005;

    SwitchFade fade;

    double inputLevel = 0.0, outputLevel = 0.0, levelSmoothing = 0.0;
    double autoGain = 1.0, autoGainSmoothing = 0.0;

    PowerSupply* supply = nullptr;
};

} // namespace ombrix::circuits
