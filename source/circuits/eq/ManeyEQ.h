#pragma once

#include "circuits/eq/EQTopologyBase.h"

namespace ombrix::circuits
{

// Wide, inductor-heavy bands with the strongest drive; its cores re-tune the bands most.
class ManeyEQ final : public eqcore::EQTopologyBase
{
public:
    const char* getCircuitId() const noexcept override { return "circuit-eq-maney"; }
    std::array<double, 8> getBandQTable() const noexcept override
    {
        // (normal, sharp) per band: low, mid, high, mid-low.
        return { 0.75, 2.0, 0.45, 2.5, 0.75, 2.0, 0.45, 2.5 };
    }
    std::array<double, 3> getSaturationTriple() const noexcept override { return { 0.075, 0.0, 0.0 }; }
    bool hasComponentModels() const noexcept override { return true; }
    int getComponentModelType() const noexcept override { return 2; }
    std::array<double, 4> getComponentValues() const noexcept override { return { 0.15, 0.068, 0.033, 0.068 }; }
    double getComponentModelAmount() const noexcept override { return 1.15; }
};

} // namespace ombrix::circuits
