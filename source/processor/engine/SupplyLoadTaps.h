#pragma once

#include <cstddef>
#include <vector>

namespace ombrix
{

// Per oversampled sample of the current block, what the input transformer and the input
// stage would have drawn from the supply and the magnetisation of the transformer's two
// cores. Both run ahead of the supply's own updates, so these are kept per sample and
// handed to the supply (and to the output transformer's stray field) in sample order by
// the stage loop.
struct SupplyLoadTaps
{
    std::vector<double> drawLeft, drawRight, magnetisationFirst, magnetisationSecond;

    // Sizes every vector to the largest oversampled block, zero-filled; preparation only.
    void prepare (int maxOversampledBlock)
    {
        const auto n = (std::size_t) (maxOversampledBlock > 0 ? maxOversampledBlock : 1);
        for (auto* v : { &drawLeft, &drawRight, &magnetisationFirst, &magnetisationSecond })
            v->assign (n, 0.0);
    }

    int capacity() const noexcept { return (int) drawLeft.size(); }
};

} // namespace ombrix
