#pragma once

#include <cstdint>

namespace ombrix::circuits
{

/** The SplitMix64 increment (the golden-ratio gamma). */
inline constexpr std::uint64_t kSplitMixGamma = 0x9e3779b97f4a7c15ULL;

/** Fallback stream keys for stages whose derived key comes out as 0. */
inline constexpr std::uint64_t kTransformerCoreFallback = 0xa5a5a5a5a5a5a5a5ULL;
inline constexpr std::uint64_t kTubeStageFallback = 0x5a5a5a5a5a5a5a5aULL;
inline constexpr std::uint64_t kTransistorStageFallback = 0x8c8c8c8c8c8c8c8cULL;

/** The SplitMix64 output function (the mix without the state increment). */
constexpr std::uint64_t splitMixOutput (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/** One SplitMix64 step from a given state, without keeping the new state: the output
    that a stream started at `state` would give first. */
constexpr std::uint64_t splitMixStep (std::uint64_t state) noexcept
{
    return splitMixOutput (state + kSplitMixGamma);
}

/** Advances the stream and returns its next 64-bit output. */
constexpr std::uint64_t next64 (std::uint64_t& state) noexcept
{
    state += kSplitMixGamma;
    return splitMixOutput (state);
}

/** Next value in [0, 1): the top 53 bits, so 1 is never reached. */
constexpr double nextUniform (std::uint64_t& state) noexcept
{
    return static_cast<double> (next64 (state) >> 11) * 0x1.0p-53;
}

/** Next value in [-1, 1). */
constexpr double nextBipolar (std::uint64_t& state) noexcept
{
    return nextUniform (state) * 2.0 - 1.0;
}

/** Initial stream state of a stage identified by a salt and an index under the instance
    seed; a key of 0 (which would make the stream start from nothing) becomes `fallback`. */
constexpr std::uint64_t saltIndexKey (std::uint64_t seed, std::uint32_t salt, std::uint32_t index,
                                      std::uint64_t fallback) noexcept
{
    const auto key = (static_cast<std::uint64_t> (salt) * 0xd1b54a32d192ed03ULL)
                     ^ (static_cast<std::uint64_t> (index) * 0xc4ceb9fe1a85ec53ULL)
                     ^ seed;
    return key != 0 ? key : fallback;
}

/** Initial stream state of a tagged source: seed XOR tag, or `fallback` when that is 0. */
constexpr std::uint64_t tagKey (std::uint64_t seed, std::uint64_t tag, std::uint64_t fallback) noexcept
{
    const auto key = seed ^ tag;
    return key != 0 ? key : fallback;
}

/** A component value drawn around its nominal: nominal * (1 + spread * tolerance * u),
    u bipolar from the stream. A spread of 0 gives the nominal exactly. */
constexpr double toleranced (double nominal, double spread, double tolerance, std::uint64_t& state) noexcept
{
    return nominal * (1.0 + spread * tolerance * nextBipolar (state));
}

/** A bias voltage drawn around its nominal by +-0.1 % of `amount`, scaled by the spread. */
constexpr double biasOffset (double nominal, double spread, double amount, std::uint64_t& state) noexcept
{
    return nominal + spread * amount * (nextUniform (state) * 0.002 - 0.001);
}

} // namespace ombrix::circuits
