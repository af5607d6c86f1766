/*
 * Holds the supply presets of the four input circuits and the setup half of PowerSupply: choosing
 * a preset, deriving the rate-dependent coefficients and putting the state back to nominal.
 * loadPreset must run before prepare, because prepare reads the preset's time constants. Both are
 * followed by resetting the rails to nominal and calling updateRailDeviation, so the cached
 * deviation matches the rail that update() then moves sample by sample.
 */
#include "circuits/analog/PowerSupply.h"

#include "circuits/core/RandomStream.h"
#include "circuits/core/SampleRate.h"

namespace ombrix::circuits
{

namespace
{
// Output gain per relative rail deviation where the circuit leaves it open: the
// op-amp circuits (0 and 3) regulate well and share a small value on both rails; the
// single-rail circuit 1 runs its gain stage straight off the rail and follows it more.
constexpr double kSagGainRegulated = 0.02;
constexpr double kSagGainSingleRail = 0.05;

//                                 V+     V-     sag/load attack  release ripple  rectRate single  thresh rGain sigRip sag+                sag-                recT   recAmt
constexpr SupplyPreset kDefaultPreset { 18.0, -18.0, 0.05, 0.005, 0.005, 0.0003, 100.0, false, 0.75, 10.0, 0.05, 0.0, 0.0, 0.0, 0.0 };

constexpr SupplyPreset kCircuitPresets[] = {
    // clang-format off
    { 18.5, -18.5, 0.092, 0.005, 0.0055, 0.0003,  100.0, false, 0.75, 10.0, 0.015, kSagGainRegulated,  kSagGainRegulated, 0.001, 0.2 },
    { 24.0,   0.0, 0.238, 0.008, 0.022,  0.006,   100.0, true,  0.85, 10.0, 0.3,   kSagGainSingleRail, 0.0,               0.005, 0.2 },
    { 17.5, -17.5, 0.363, 0.006, 0.0105, 0.002,   100.0, false, 0.9,  10.0, 0.1,   0.03,               0.03,              0.01,  0.4 },
    { 16.0, -16.0, 0.08,  0.004, 0.0045, 0.00025, 100.0, false, 0.75, 10.0, 0.01,  kSagGainRegulated,  kSagGainRegulated, 0.001, 0.25 },
    // clang-format on
};

/** One-pole coefficient for a time constant of `seconds`. */
double timeCoef (double seconds, double rate) noexcept
{
    // Example: 5 ms at 48 kHz gives 1 − e^(−1/240) ≈ 0.00416 per sample.
    return 1.0 - std::exp (-1.0 / (rate * seconds));
}
} // namespace

const SupplyPreset& getSupplyPreset (int circuit) noexcept
{
    if (circuit >= 0 && circuit < 4)
        return kCircuitPresets[circuit];
    return kDefaultPreset;
}

PowerSupply::PowerSupply() : preset (getSupplyPreset (0))
{
    loadPreset (0);
    prepare (48000.0);
    railPositive = preset.railPositiveNominal;
    railNegative = preset.railNegativeNominal;
    updateRailDeviation();
}

void PowerSupply::setCircuit (int newCircuit) noexcept
{
    // Selecting the loaded circuit again keeps the rails where update() left them instead of
    // snapping them back to nominal.
    if (circuitLoaded && newCircuit == circuit)
        return;

    loadPreset (newCircuit);
    prepare (sampleRate);
    railPositive = preset.railPositiveNominal;
    railNegative = preset.railNegativeNominal;
    updateRailDeviation();
}

void PowerSupply::loadPreset (int newCircuit) noexcept
{
    circuit = newCircuit;
    circuitLoaded = true;
    preset = getSupplyPreset (newCircuit);
    const bool positiveCounts = preset.railPositiveNominal != 0.0;
    // A single-rail supply or a zero nominal voltage drops that rail's term; circuit 1 gets a
    // negative sag gain of 0 and a divisor of 1.
    const bool negativeCounts = ! preset.singleRail && preset.railNegativeNominal != 0.0;
    sagGainPositive = positiveCounts ? preset.sagGainPositive : 0.0;
    sagDivisorPositive = positiveCounts ? preset.railPositiveNominal : 1.0;
    sagGainNegative = negativeCounts ? preset.sagGainNegative : 0.0;
    sagDivisorNegative = negativeCounts ? preset.railNegativeNominal : 1.0;
}

void PowerSupply::setMains60Hz (bool shouldUse60Hz) noexcept
{
    if (shouldUse60Hz == mains60Hz)
        return;

    mains60Hz = shouldUse60Hz;
    // Only the step and its rotation terms are rebuilt; humPhase, humX and humY are left
    // untouched.
    updateHumStep();
}

void PowerSupply::setAgeFactor (double factor) noexcept
{
    ageFactor = clampSafe (factor, 0.5, 2.5);
}

void PowerSupply::setSeed (std::uint64_t newSeed) noexcept
{
    seed = newSeed;
    humPhase = seededHumPhase();
}

double PowerSupply::seededHumPhase() const noexcept
{
    // Takes the top 53 bits of the mixed seed and scales them so the phase falls in [0, 2π).
    const auto h = splitMixOutput (seed ^ kSplitMixGamma) >> 11;
    return static_cast<double> (h) * 6.975736996017264e-16; // 2 pi / 2^53
}

void PowerSupply::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    attackCoef = timeCoef (preset.loadAttackSeconds, sampleRate);
    releaseCoef = timeCoef (preset.loadReleaseSeconds, sampleRate);
    updateHumStep();
    // With no recovery time, slowCoef is 0, so slowLoad stays at 0 and the sag never recovers.
    slowCoef = preset.recoverySeconds > 0.0 ? timeCoef (preset.recoverySeconds, sampleRate) : 0.0;
    // The reservoir mean follows with a 0.2 s time constant; the discharge and charge steps are
    // per-second rates divided over the samples.
    meanCoef = 1.0 - std::exp (-5.0 / sampleRate);
    dischargeStep = 96.0 / sampleRate;
    chargeStep = 2880.0 / sampleRate;
}

void PowerSupply::updateHumStep() noexcept
{
    // This is the per-sample phase step of a tone at rectifierRate / 2 Hz for 50 Hz mains, and 1.2
    // times that at 60 Hz. For a rate of 100 at 48 kHz it is π·100/48000 ≈ 0.00654 rad, so one
    // cycle is 50 Hz.
    humStep = (mains60Hz ? 3.7699111843077517 : 3.141592653589793) * preset.rectifierRate / sampleRate;
    humCos = std::cos (humStep);
    humSin = std::sin (humStep);
}

void PowerSupply::reset() noexcept
{
    railPositive = railLeft = railRight = preset.railPositiveNominal;
    railNegative = preset.railNegativeNominal;
    updateRailDeviation();
    load = signal = 0.0;
    channelLoads[0] = channelLoads[1] = 0.0;
    loadLevel = loadLevelLeft = loadLevelRight = 0.0;
    slowLoad = 0.0;
    rippleValue = 0.0;
    reservoirCharge = reservoirMean = 0.0;
    // The phasor restarts on the unit circle at the seeded phase, with humX = sin and humY = cos,
    // so update()'s rotation advances it in step with humPhase.
    humPhase = seededHumPhase();
    humX = std::sin (humPhase);
    humY = std::cos (humPhase);
}

} // namespace ombrix::circuits
