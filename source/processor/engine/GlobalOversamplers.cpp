/*
 * Builds a float and a double oversampler for each index from 1 to kMaxIndex, each reset and set
 * up for the largest host block; reset and latency queries then look them up by index.
 */
#include "processor/engine/GlobalOversamplers.h"

namespace ombrix
{

void GlobalOversamplers::build (int maxBlock)
{
    // A block size below 1 is raised to 1.
    const auto m = (std::size_t) (maxBlock > 1 ? maxBlock : 1);
    for (int k = 1; k <= kMaxIndex; ++k)
    {
        auto& f = floatSet[(std::size_t) k - 1];
        f = make<float> (k);
        f->reset();
        f->initProcessing (m);

        auto& d = doubleSet[(std::size_t) k - 1];
        d = make<double> (k);
        d->reset();
        d->initProcessing (m);
    }
    built = true;
}

void GlobalOversamplers::reset (int index) noexcept
{
    if (auto* f = get<float> (index))
        f->reset();
    if (auto* d = get<double> (index))
        d->reset();
}

double GlobalOversamplers::getLatency (int index) const noexcept
{
    // Latency is read from the double oversampler; 0 when none exists for the index.
    if (auto* d = get<double> (index))
        return d->getLatencyInSamples();
    return 0.0;
}

} // namespace ombrix
