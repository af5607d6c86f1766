/*
 * Holds the crosstalk presets of the four input circuits and turns the selected one into the
 * coefficients that CrosstalkModel::processSample reads. prepare derives the one-pole low-pass
 * coefficient whose residue carries the high bleed, then refreshes the gains. updateBleedGains
 * multiplies the preset's circuit factor, its base bleeds and the stored age factor into the
 * broadband and high gains.
 */
#include "circuits/analog/CrosstalkModel.h"

#include "circuits/core/FastMath.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <algorithm>
#include <cmath>

namespace ombrix::circuits
{

namespace
{
// Base leakage of a well-built two-channel unit before the circuit factor: -80 dB
// across the band, and -66 dB above the corner, where the capacitance between the
// channels' wiring and the shared supply couple them.
constexpr double kBroadbandBleed = 1.0e-4;
constexpr double kHighBleed = 5.0e-4;
constexpr double kCornerHz = 2000.0;

// An out-of-range circuit gets a circuit factor of 1 and no level sensitivity, so setLevel
// computes 0 dB and the level gain stays at 1.
constexpr CrosstalkPreset kDefaultPreset { kBroadbandBleed, kHighBleed, kCornerHz, 1.0, 0.0 };

constexpr CrosstalkPreset kCircuitPresets[] = {
    { kBroadbandBleed, kHighBleed, kCornerHz, 0.35, 4.0 },
    { kBroadbandBleed, kHighBleed, kCornerHz, 1.1, 10.0 },
    { kBroadbandBleed, kHighBleed, kCornerHz, 0.7, 6.0 },
    { kBroadbandBleed, kHighBleed, kCornerHz, 0.25, 3.0 },
};

constexpr double kMaxAgeFactor = 4.0;
} // namespace

const CrosstalkPreset& getCrosstalkPreset (int circuit) noexcept
{
    if (circuit >= 0 && circuit < 4)
        return kCircuitPresets[circuit];
    return kDefaultPreset;
}

CrosstalkModel::CrosstalkModel() : preset (getCrosstalkPreset (0))
{
    prepare (48000.0);
}

void CrosstalkModel::setCircuit (int newCircuit) noexcept
{
    circuit = newCircuit;
    preset = getCrosstalkPreset (newCircuit);
    updateBleedGains();
}

void CrosstalkModel::setAgeFactor (double factor) noexcept
{
    ageFactor = clampSafe (factor, 0.0, kMaxAgeFactor);
}

void CrosstalkModel::updateBleedGains() noexcept
{
    // Example for circuit 1 at age factor 1: broadband gain 1.1 × 1e-4 = 1.1e-4, high gain 1.1 ×
    // 5e-4 = 5.5e-4.
    broadbandGain = preset.circuitFactor * preset.broadbandBleed * ageFactor;
    highGain = preset.circuitFactor * preset.highBleed * ageFactor;
}

void CrosstalkModel::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    // The corner is held below 0.45 of the rate, so at 4000 Hz it becomes 1800 Hz instead of 2000
    // Hz. At 48 kHz, 2000 Hz gives lowCoef = 1 − e^(−0.2618) ≈ 0.230.
    const double corner = std::min (0.45 * sampleRate, preset.cornerHz);
    lowCoef = 1.0 - std::exp (-6.283185307179586 * corner / sampleRate);
    updateBleedGains();
}

void CrosstalkModel::reset() noexcept
{
    lowLeft = lowRight = 0.0;
    levelGain = 1.0;
    levelDb = 0.0;
}

} // namespace ombrix::circuits
