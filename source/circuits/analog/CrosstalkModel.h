#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/SafeClamp.h"

#include <cmath>

namespace ombrix::circuits
{

/** The channel-to-channel leakage constants of one input circuit. */
struct CrosstalkPreset
{
    double broadbandBleed;   // base amount of the broadband bleed
    double highBleed;        // base amount of the bleed above the corner
    double cornerHz;         // corner of the high bleed
    double circuitFactor;    // scales both bleeds
    double levelSensitivity; // dB of extra bleed per unit of supply load level
};

/** The preset of an input circuit 0..3; any other index gets the default preset. */
const CrosstalkPreset& getCrosstalkPreset (int circuit) noexcept;

/** Leakage of each channel into the other: a small broadband bleed and a stronger one
    above about 2 kHz, scaled by the input circuit, the device age and the supply load. */
class CrosstalkModel
{
public:
    CrosstalkModel();

    /** Loads the circuit's preset and recomputes the bleed gains (the corner stays). */
    void setCircuit (int newCircuit) noexcept;

    /** Device-age factor of both bleeds, clamped to [0, 4]; takes effect at updateBleedGains(). */
    void setAgeFactor (double factor) noexcept;

    /** Recomputes both bleed gains from circuit and age factor. */
    void updateBleedGains() noexcept;

    /** Recomputes the high-bleed corner for the rate (rates below 1000 Hz run as 1000 Hz). */
    void prepare (double sampleRate) noexcept;

    /** Clears the filter states and the level boost. */
    void reset() noexcept;

    /** The supply's load level: each unit adds levelSensitivity dB of bleed, at most 12 dB. */
    void setLevel (double supplyLoadLevel) noexcept
    {
        const double d = clampSafe (std::abs (supplyLoadLevel) * preset.levelSensitivity, 0.0, kMaxLevelDb);
        if (std::abs (d - levelDb) > 1.0e-4)
        {
            levelDb = d;
            levelGain = fastExp (d * kDbToNeper);
        }
    }

    /** One oversampled stereo sample, in place. */
    void processSample (double& left, double& right) noexcept
    {
        const double l = left, r = right;
        lowLeft += (l - lowLeft) * lowCoef;
        lowRight += (r - lowRight) * lowCoef;
        left = l + ((r - lowRight) * highGain + r * broadbandGain) * levelGain;
        right = r + ((l - lowLeft) * highGain + l * broadbandGain) * levelGain;
    }

    double getBroadbandGain() const noexcept { return broadbandGain; }
    double getHighGain() const noexcept { return highGain; }
    double getLevelGain() const noexcept { return levelGain; }
    double getLevelDb() const noexcept { return levelDb; }
    double getLowCoef() const noexcept { return lowCoef; }
    int getCircuit() const noexcept { return circuit; }

    static constexpr double kMaxLevelDb = 12.0;

private:
    double sampleRate = 48000.0;
    int circuit = 0;
    CrosstalkPreset preset;
    double lowLeft = 0.0, lowRight = 0.0;
    double lowCoef = 0.0;
    double broadbandGain = 0.0, highGain = 0.0;
    double ageFactor = 1.0;
    double levelGain = 1.0;
    double levelDb = 0.0;
};

} // namespace ombrix::circuits
