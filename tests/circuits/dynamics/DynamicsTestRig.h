#pragma once

#include "circuits/dynamics/CompressorSection.h"
#include "circuits/dynamics/HFCompressorSection.h"
#include "circuits/dynamics/HFSoftClipSection.h"
#include "circuits/dynamics/SubCompressorSection.h"

#include <cmath>
#include <cstdint>

namespace ombrix::circuits::testing
{

// Seeded stereo programme material with independent channels: low thump, mids and a
// bright hiss, each with its own slow level movement, so every band section has work.
class StereoProgramme
{
public:
    StereoProgramme (std::uint64_t seed, double sampleRate) : state (seed), rate (sampleRate) {}

    void next (double& left, double& right) noexcept
    {
        const double t = static_cast<double> (n++) / rate;
        left = channel (t, 0.0);
        right = channel (t, 1.7);
    }

private:
    double channel (double t, double phase) noexcept
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double white = static_cast<double> (state >> 11) * 0x1.0p-53 * 2.0 - 1.0;
        const double swell = 0.55 + 0.45 * std::sin (6.283185307179586 * 0.9 * t + phase);
        const double hiss = 0.35 * (0.5 + 0.5 * std::sin (6.283185307179586 * 3.1 * t + 2.0 * phase));
        return swell * (0.7 * std::sin (6.283185307179586 * 50.0 * t + phase) + 0.3 * std::sin (6.283185307179586 * 700.0 * t) + hiss * white);
    }

    std::uint64_t state;
    double rate;
    std::uint64_t n = 0;
};

// How many models a section offers.
template <typename Section>
constexpr int modelCount() { return 5; }

template <>
constexpr int modelCount<HFSoftClipSection>() { return 2; }

} // namespace ombrix::circuits::testing
