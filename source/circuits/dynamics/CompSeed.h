#pragma once

#include "circuits/core/GaussianNoise.h"
#include "circuits/core/RandomStream.h"

#include <cstdint>

namespace ombrix::circuits
{

// First bipolar draw of a stream started at the given state.
inline double firstBipolarDraw (std::uint64_t state) noexcept { return nextBipolar (state); }

// Noise seed of a compressor character's noise source: the first output of a stream started
// at seed XOR saltedTag. A zero key takes the source's fallback and a zero output the noise
// generator's own default, so no source ever runs from a zero state.
inline std::uint64_t compNoiseSeed (std::uint64_t seed, std::uint64_t saltedTag, std::uint64_t fallback) noexcept
{
    std::uint64_t key = seed ^ saltedTag;
    const std::uint64_t noiseSeed = key == 0 ? fallback : next64 (key);
    return noiseSeed == 0 ? GaussianNoise::kTag : noiseSeed;
}

} // namespace ombrix::circuits
