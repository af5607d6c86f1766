#pragma once

#include "circuits/dynamics/CompSeed.h"
#include "circuits/core/GaussianNoise.h"
#include "circuits/core/PinkNoiseFilter.h"

#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

// Pink-tinted noise floor of a compressor character: a Gaussian source and a pink filter per
// channel, at an amplitude that rises with the output level up to |y| = 0.5.
class CompNoiseFloor
{
public:
    // How the two sources derive their seeds: salt factors and zero-key fallbacks.
    struct SeedTags
    {
        std::uint64_t leftSaltFactor, leftFallback, rightSaltFactor, rightFallback;
    };

    CompNoiseFloor (double floorAtSilence, double riseToFullLevel, double blend) noexcept
        : floorAmplitude (floorAtSilence), riseAmplitude (riseToFullLevel)
    {
        setBlend (blend);
    }

    void setBlend (double blend) noexcept
    {
        pinkLeft.setBlend (blend);
        pinkRight.setBlend (blend);
        rateScale = PinkNoiseFilter::audioBandScale (blend, sampleRate);
    }

    // Holds the noise's audible level at the rate the owner runs at.
    void prepare (double rate) noexcept
    {
        sampleRate = rate;
        setBlend (pinkLeft.getBlend());
    }

    // Seeds both sources (dropping cached deviates), sets the blend and clears the pink states.
    void setSeed (std::uint64_t seed, std::uint32_t salt, const SeedTags& tags, double blend) noexcept
    {
        const std::uint64_t s = salt;
        noiseLeft.setState (compNoiseSeed (seed, s * tags.leftSaltFactor, tags.leftFallback));
        noiseRight.setState (compNoiseSeed (seed, s * tags.rightSaltFactor, tags.rightFallback));
        setBlend (blend);
        pinkLeft.reset();
        pinkRight.reset();
    }

    // Adds the noise to both outputs when enabled. Both streams advance every sample either
    // way, so switching the noise never shifts them.
    void apply (double& left, double& right, bool enabled, double scale) noexcept
    {
        double nLeft, nRight;
        PinkNoiseFilter::processPair (pinkLeft, pinkRight, noiseLeft.next(), noiseRight.next(), nLeft, nRight);
        if (enabled)
        {
            left += nLeft * amplitude (left) * scale * rateScale;
            right += nRight * amplitude (right) * scale * rateScale;
        }
    }

private:
    double amplitude (double y) const noexcept
    {
        const double level = 2.0 * std::abs (y);
        return std::sqrt (level < 1.0 ? level : 1.0) * riseAmplitude + floorAmplitude;
    }

    double floorAmplitude, riseAmplitude;
    double sampleRate = 48000.0, rateScale = 1.0;
    GaussianNoise noiseLeft, noiseRight;
    PinkNoiseFilter pinkLeft, pinkRight;
};

} // namespace ombrix::circuits
