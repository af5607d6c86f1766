#pragma once

#include "circuits/eq/EQTopologyBase.h"

namespace ombrix::circuits
{

// Broad bands that narrow strongly as their gain rises (proportional Q).
class ApyEQ final : public eqcore::EQTopologyBase
{
public:
    const char* getCircuitId() const noexcept override { return "circuit-eq-apy"; }
    double getProportionalQAmount() const noexcept override { return 0.8; }
    std::array<double, 8> getBandQTable() const noexcept override
    {
        // (normal, sharp) per band: low, mid, high, mid-low.
        return { 0.6, 1.6, 0.62, 1.8, 0.6, 1.6, 0.62, 1.8 };
    }
    std::array<double, 3> getSaturationTriple() const noexcept override { return { 0.018, 0.0, 0.0 }; }
    bool hasComponentModels() const noexcept override { return true; }
    int getComponentModelType() const noexcept override { return 1; }
    std::array<double, 4> getComponentValues() const noexcept override { return { 0.1, 0.068, 0.033, 0.047 }; }
    double getComponentModelAmount() const noexcept override { return 0.28; }
};

} // namespace ombrix::circuits
