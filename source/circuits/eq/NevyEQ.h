#pragma once

#include "circuits/eq/EQTopologyBase.h"

namespace ombrix::circuits
{

// Firm, fairly narrow bells with a light drive; its cores move the bands only a little.
class NevyEQ final : public eqcore::EQTopologyBase
{
public:
    const char* getCircuitId() const noexcept override { return "circuit-eq-nevy"; }
    std::array<double, 8> getBandQTable() const noexcept override
    {
        // (normal, sharp) per band: low, mid, high, mid-low.
        return { 0.8, 2.5, 1.1, 3.0, 0.95, 2.5, 1.1, 3.0 };
    }
    std::array<double, 3> getSaturationTriple() const noexcept override { return { 0.025, 0.0, 0.0 }; }
    bool hasComponentModels() const noexcept override { return true; }
    int getComponentModelType() const noexcept override { return 1; }
    std::array<double, 4> getComponentValues() const noexcept override { return { 0.12, 0.056, 0.027, 0.056 }; }
    double getComponentModelAmount() const noexcept override { return 0.3; }
};

} // namespace ombrix::circuits
