#pragma once

#include "circuits/eq/EQBandFilter.h"
#include "circuits/eq/EQComponentModel.h"

#include <array>
#include <cstddef>

namespace ombrix::circuits::eqcore
{

// A four-band stereo equaliser (low shelf, mid bell, high shelf, mid-low bell) of one
// circuit topology. The base does the work; a topology supplies its constants and, where
// its circuit differs, its own versions of a few operations. On topologies with
// component models each band filter's reactive part follows the signal through a
// magnetic core, and the band is re-tuned from it every few samples.
class EQTopologyBase
{
public:
    // Band order of the per-band arrays.
    enum Band
    {
        lowBand = 0,
        midBand = 1,
        highBand = 2,
        midLowBand = 3
    };

    static constexpr int kNumBands = 4;
    static constexpr int kNumFilters = 8; // band b has filter 2b (left) and 2b + 1 (right)
    static constexpr double kMinGainDb = -24.0, kMaxGainDb = 24.0;
    static constexpr double kMinQ = 0.1, kMaxQ = 10.0;
    static constexpr int kRetuneInterval = 8;

    EQTopologyBase() noexcept;
    virtual ~EQTopologyBase() = default;

    // Identifier text of the circuit.
    virtual const char* getCircuitId() const noexcept = 0;
    // How strongly band Q grows with band gain.
    virtual double getProportionalQAmount() const noexcept { return 0.18; }
    virtual void setLowFrequency (double hz) noexcept;
    virtual void setLowGain (double dB) noexcept;
    // Recomputes the band Qs only when the flag changes.
    virtual void setSharp (bool shouldBeSharp) noexcept;
    // One stereo sample in place, at the prepared rate.
    virtual void processSample (double& left, double& right) noexcept;
    // (normal, sharp) Q pairs for the bands low, mid, high, mid-low.
    virtual std::array<double, 8> getBandQTable() const noexcept = 0;
    // The first value is the drive amount; the others are unused.
    virtual std::array<double, 3> getSaturationTriple() const noexcept { return { 0.0, 0.0, 0.0 }; }
    virtual void prepareExtraFilters (double sampleRate) noexcept;
    virtual void resetExtraFilters() noexcept;
    virtual bool hasComponentModels() const noexcept { return false; }
    virtual int getComponentModelType() const noexcept { return 0; }
    // Nominal component value per band: low, mid, high, mid-low.
    virtual std::array<double, 4> getComponentValues() const noexcept { return { 0.1, 0.047, 0.022, 0.047 }; }
    virtual double getComponentModelAmount() const noexcept { return 1.0; }

    // Rate floored at 1000 Hz; redesigns the bands, initialises the component models,
    // then resets. Allocation-free.
    void prepare (double sampleRate) noexcept;
    // Clears filter and component states and puts every band back at its set frequency.
    void reset() noexcept;

    // Store the frequency as given (the re-tune scales from it) and move both filters of
    // the band to it, held within [10 Hz, 0.45 fs].
    void setHighFrequency (double hz) noexcept;
    void setMidFrequency (double hz) noexcept;
    void setMidLowFrequency (double hz) noexcept;
    // Band gains, clamped to [-24, 24] dB; every band's Q follows.
    void setHighGain (double dB) noexcept;
    void setMidGain (double dB) noexcept;
    void setMidLowGain (double dB) noexcept;

    // The supply's scaling of the drive, written before each processed sample.
    void setSupplyFactor (double factor) noexcept { supplyFactor = factor; }

    double getSampleRate() const noexcept { return sampleRate; }
    bool isSharp() const noexcept { return sharp; }
    bool areComponentModelsEnabled() const noexcept { return componentModelsEnabled; }
    double getBandFrequencyHz (int band) const noexcept { return bandFreqHz[static_cast<std::size_t> (band)]; }
    const EQBandFilter& getBandFilter (int index) const noexcept { return bands[static_cast<std::size_t> (index)]; }
    double getComponentValue (int index) const noexcept { return componentValue[static_cast<std::size_t> (index)]; }
    double getAppliedFrequencyHz (int index) const noexcept { return appliedFreqHz[static_cast<std::size_t> (index)]; }

protected:
    // The band chain of both channels: low, (cut), mid-low, mid, high. A topology with
    // an extra cut filter passes it to run right after the low band; its frequency then
    // follows the low band's re-tune. The running states of the chain live in the base
    // (its lanes), so reset() clears the cut filters' states too.
    void processBands (double& left, double& right, EQBandFilter* cutLeft, EQBandFilter* cutRight) noexcept;

    void updateBandQs() noexcept;
    void setBandFrequency (int band, double hz) noexcept;
    void setBandGain (int band, double dB) noexcept;
    // The gain (dB) whose size drives a band's component models.
    void setBandDriveGain (int band, double dB) noexcept;
    double limitFrequency (double hz) const noexcept;

    EQBandFilter& filter (int index) noexcept { return bands[static_cast<std::size_t> (index)]; }

    double sampleRate = 48000.0;
    bool sharp = false;
    std::array<EQBandFilter, kNumFilters> bands;
    // Each band's two filters (and the cut filters) as the lanes the chain runs on.
    std::array<EQBandFilterPair, kNumBands> bandLanes;
    EQBandFilterPair cutLanes;
    std::array<double, kNumBands> bandFreqHz { 120.0, 1000.0, 12000.0, 630.0 };

private:
    void refreshFieldScale (int band) noexcept;
    void takeComponentStates() noexcept;
    void retune (EQBandFilter* cutLeft, EQBandFilter* cutRight) noexcept;
#if OMBRIX_HAS_WIDE_LANES
    [[OMBRIX_WIDE_LANES]] void stepComponentModelsWide (const __m128d* bandInput, double driveFactor) noexcept;
#endif

    bool componentModelsEnabled = false;
    // Whether the component models step four lanes at a time (see WideLanes.h).
    bool wideLanes = wideLanesAvailable();
    std::array<double, kNumBands> nominalComponentValue { 0.1, 0.047, 0.022, 0.047 };
    double componentAmount = 1.0;
    std::array<EQComponentModel, kNumFilters> componentModels;
    // Band b's models 2b and 2b + 1 as the lanes they step on.
    std::array<EQComponentModelPair, kNumBands> componentLanes;
    std::array<double, kNumFilters> componentValue { 0.1, 0.1, 0.047, 0.047, 0.022, 0.022, 0.047, 0.047 };
    double componentSmoothing = 0.0;
    std::array<double, kNumFilters> appliedFreqHz { 120.0, 120.0, 1000.0, 1000.0, 12000.0, 12000.0, 630.0, 630.0 };
    int retuneCounter = 0;
    double driveAmount = 0.0;
    double supplyFactor = 1.0;

    // Per band: the gain that drives its cores, and the signal-to-field factor built from
    // it and the band frequency (everything in the field but the drive and the signal).
    std::array<double, kNumBands> bandDriveGainDb {};
    std::array<double, kNumBands> fieldScale {};
};

} // namespace ombrix::circuits::eqcore
