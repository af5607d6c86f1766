#pragma once

#include "circuits/eq/EQTopologyBase.h"

namespace ombrix::circuits
{

// The passive-style topology: its low band boosts and cuts through two different
// filters at the same frequency (a boost goes to the low shelf, a cut to a separate cut
// shelf whose resonance grows with the cut), so boost and cut can be dialled together.
class PulteyEQ final : public eqcore::EQTopologyBase
{
public:
    PulteyEQ() noexcept;

    const char* getCircuitId() const noexcept override { return "circuit-eq-pultey"; }
    void setLowFrequency (double hz) noexcept override;
    // A boost (g > 0) goes to the low shelves, a cut (g < 0) to the cut filters.
    void setLowGain (double dB) noexcept override;
    void setSharp (bool shouldBeSharp) noexcept override;
    void processSample (double& left, double& right) noexcept override;
    std::array<double, 8> getBandQTable() const noexcept override
    {
        // (normal, sharp) per band: low, mid, high, mid-low.
        return { 0.9, 2.2, 0.6, 2.5, 0.85, 2.2, 0.6, 2.5 };
    }
    std::array<double, 3> getSaturationTriple() const noexcept override { return { 0.05, 0.0, 0.0 }; }
    void prepareExtraFilters (double sampleRate) noexcept override;
    void resetExtraFilters() noexcept override;
    bool hasComponentModels() const noexcept override { return true; }

    // The cut filters' resonance for a cut of g dB (the sign is ignored).
    static double cutFilterQ (double gainDb, bool sharp) noexcept;

    const eqcore::EQBandFilter& getCutFilter (int channel) const noexcept { return channel == 0 ? cutFilterLeft : cutFilterRight; }

private:
    void updateCutFilterQ (double gainDb) noexcept;

    eqcore::EQBandFilter cutFilterLeft, cutFilterRight;
};

} // namespace ombrix::circuits
