#pragma once

#include "circuits/eq/EQTopologyBase.h"

namespace ombrix::circuits
{

// The clean topology: no drive and no component models, so it is linear and, with every
// band at 0 dB, transparent.
class SllamokEQ final : public eqcore::EQTopologyBase
{
public:
    const char* getCircuitId() const noexcept override { return "circuit-eq-sllamok"; }
    std::array<double, 8> getBandQTable() const noexcept override
    {
        // (normal, sharp) per band: low, mid, high, mid-low.
        return { 0.707, 2.2, 0.85, 2.5, 0.707, 2.2, 0.85, 2.5 };
    }
};

} // namespace ombrix::circuits
