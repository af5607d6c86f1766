#pragma once

#include <array>

namespace ombrix::circuits::eqcore
{

// The reactive component of one EQ band filter as a magnetic core with hysteresis
// (Jiles-Atherton magnetisation over a Langevin anhysteretic curve). Fed a field that
// follows the band's signal and gain, it returns the component's present value: the
// nominal value scaled by the differential susceptibility relative to the initial one.
class EQComponentModel
{
public:
    static constexpr int kNumTypes = 3;

    struct Parameters
    {
        double saturation, shape, coupling, pinning, reversibility, fieldScale;
    };

    // Type 0: the "Pultey" cores; 1: "Nevy" and "APY"; 2: "Maney".
    static constexpr std::array<Parameters, kNumTypes> parameterSets { {
        { 1.0, 0.9, 0.001, 0.08, 0.22, 0.2 },
        { 1.0, 0.7, 0.0015, 0.14, 0.18, 0.08 },
        { 1.4, 0.75, 0.0012, 0.1, 0.25, 0.3 },
    } };

    EQComponentModel() noexcept { init (0, 0.01); }

    // Takes the parameter set (an index outside 0..2 gives set 0) and the nominal value
    // (at least 1e-9); clears the state.
    void init (int type, double nominalValue) noexcept;
    // Demagnetises: magnetisation and previous field to 0.
    void clear() noexcept;

    // One step with field w; returns the present component value.
    double process (double field) noexcept;

    static double langevin (double x) noexcept;
    static double langevinDerivative (double x) noexcept;

    int getType() const noexcept { return type; }
    double getNominalValue() const noexcept { return nominalValue; }
    double getMagnetisation() const noexcept { return magnetisation; }

private:
    int type = 0;
    double nominalValue = 0.01;
    Parameters p = parameterSets[0];
    double initialSusceptibility = 1.0;
    double magnetisation = 0.0, previousField = 0.0;

    // With no field now and before, a step changes nothing and returns the value of the
    // last such step; a band at rest at 0 dB then costs no transcendental work.
    bool resting = false;
    double restingValue = 0.0;
};

} // namespace ombrix::circuits::eqcore
