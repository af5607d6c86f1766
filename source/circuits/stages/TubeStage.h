#pragma once

#include "circuits/core/WideLanes.h"

#include <cstdint>

namespace ombrix::circuits
{

namespace stagelanes::narrow
{
struct TubeStageKernels;
}
namespace stagelanes::wide
{
struct TubeStageKernels;
}

/** Constants of one triode type (Koren model plus its circuit). */
struct TubeParams
{
    double mu;       // amplification factor
    double exponent; // Koren exponent
    double kg1;
    double kp;
    double kvb;
    double plateSupply;   // volts
    double plateResistor; // ohms
    double gridBias;      // volts
    double inputScale;    // signal to grid volts
    double outputScale;   // divides the plate-voltage swing
};

/** The constants of a tube type; every index outside the table gets type 0. */
TubeParams getTubeParams (int type) noexcept;

/** Koren plate current in amperes; 0 for a non-positive Koren argument. */
double tubePlateCurrent (double plateVolts, double gridVolts, const TubeParams& params) noexcept;

/** ln(1 + x) with a series near 0, where fastLog(1 + x) would lose the small x. */
double log1pFast (double x) noexcept;

/** One triode stage on a plate resistor: Koren plate current at the quiescent plate
    voltage, grid-current charging of the coupling capacitor, a 20 Hz output coupling and
    a tanh limit. Per-instance tolerances are re-calibrated so that the small-signal gain
    stays within +-0.2 dB of the nominal tube. */
class TubeStage
{
public:
    TubeStage();

    /** Loads a type's constants, solves its operating point and clears the running state;
        the same type twice does nothing. */
    void setType (int newType);

    /** Re-derives the tolerances from the seed and re-calibrates the gain; spread 0 keeps
        the nominal constants. */
    void randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread);

    /** Recomputes the coupling and grid coefficients (not above 1000 Hz runs as 1000 Hz). */
    void prepare (double newSampleRate);

    /** Clears the coupling memories and the grid charge. */
    void reset() noexcept;

    /** Drive factor, clamped to [0, 2]. */
    void setDrive (double newDrive) noexcept;

    /** Heater factor, clamped to [0.9, 1.1]; a cooler cathode emits less. */
    void setHeater (double newHeater) noexcept;

    /** One sample through the stage; the result lies in (-1, 1). The stage inverts. */
    double process (double x) noexcept;

    /** One sample through each of two stages (left and right): exactly the results of two
        process calls, with both stages' arithmetic run side by side in two-lane registers. */
    static void processPair (TubeStage& a, TubeStage& b, double xa, double xb, double& ya, double& yb) noexcept;

    /** Eight consecutive samples through each of two stages (x and y interleaved left,
        right), each sample at its own drive (clamped as setDrive does): exactly the results of
        processPair on each pair in turn. Only the grid charge and the coupling run in order;
        the samples' plate currents and limits run side by side. The stages' drives are left
        at the last sample's. */
    static void processEightPairs (TubeStage& a, TubeStage& b, const double (&x)[16], const double (&drives)[8],
                                   double (&y)[16]) noexcept;

    /** processEightPairs with the plate currents and limits in four-lane registers (two
        samples of both stages in one): exactly its results. Call it only when
        wideLanesAvailable() holds. */
    [[OMBRIX_WIDE_LANES]] static void processEightPairsWide (TubeStage& a, TubeStage& b, const double (&x)[16],
                                                             const double (&drives)[8], double (&y)[16]) noexcept;

    const TubeParams& getParams() const noexcept { return params; }
    double getQuiescentPlate() const noexcept { return quiescentPlate; }
    double getQuiescentCurrent() const noexcept { return quiescentCurrent; }
    double getGridCharge() const noexcept { return gridCharge; }
    double getDrive() const noexcept { return drive; }
    double getHeater() const noexcept { return heater; }

private:
    // The pair kernels, written once over the lane types (TubeStageKernels.inl).
    friend struct stagelanes::narrow::TubeStageKernels;
    friend struct stagelanes::wide::TubeStageKernels;

    void solveOperatingPoint() noexcept;
    void updatePlateTerms() noexcept;

    int type = 0;
    bool typeSet = false;
    TubeParams params;
    std::uint64_t streamState = 0;
    double spread = 1.0;
    double sampleRate = 48000.0;
    double drive = 1.0;
    double heater = 1.0;
    double quiescentPlate = 0.0;
    double quiescentCurrent = 0.0;

    // Terms of the plate-current equation that depend only on the quiescent plate voltage
    // and the constants, worked out once per operating point instead of per sample.
    double plateRoot = 0.0;   // sqrt(Vp^2 + kvb)
    double inverseMu = 0.0;   // 1 / mu
    double plateOverKp = 0.0; // Vp / kp
    double heatedKg1 = 0.0;   // kg1 / heater

    double lastPlateSwing = 0.0;
    double highPassState = 0.0;
    double highPassCoef = 0.0;
    double gridCharge = 0.0;
    double gridDecay = 0.0;
    double gridChargeCoef = 0.0;
};

} // namespace ombrix::circuits
