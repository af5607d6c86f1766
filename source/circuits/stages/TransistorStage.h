#pragma once

#include "circuits/core/WideLanes.h"

#include <cstdint>

namespace ombrix::circuits
{

namespace stagelanes::narrow
{
struct TransistorStageKernels;
}
namespace stagelanes::wide
{
struct TransistorStageKernels;
}

/** Constants of one bipolar transistor type. */
struct TransistorParams
{
    double saturationCurrent; // Is, amperes
    double thermalVoltage;    // Vt, volts
    double beta;              // current gain at the bias current
    double biasCurrentMa;     // quiescent collector current, mA
    double supplyVolts;       // collector supply
    double collectorOhms;
    double emitterOhms;
    double vbeBias;     // base bias voltage
    double inputScale;  // signal to base volts
    double outputScale; // divides the collector swing
    double minCollectorVolts;
};

/** The constants of a transistor type; every index outside the table gets type 0. */
TransistorParams getTransistorParams (int type) noexcept;

/** One common-emitter stage with emitter degeneration: Vbe is solved per sample against
    the diode law, the current gain follows the collector current, the collector is held
    between its minimum and the supply, and the output is coupled through a 20 Hz high-pass. */
class TransistorStage
{
public:
    TransistorStage();

    /** Loads a type's constants and clears the running state; the same type twice does nothing. */
    void setType (int newType);

    /** Re-derives the per-instance tolerances from the seed; spread 0 keeps the nominal values. */
    void randomise (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double newSpread);

    /** Recomputes the coupling coefficient for a new rate (not above 1000 Hz runs as 1000 Hz). */
    void prepare (double newSampleRate);

    /** Clears the coupling memories. */
    void reset() noexcept;

    /** Drive factor, clamped to [0, 2]. */
    void setDrive (double newDrive) noexcept;

    /** Thermal shift of the junction in volts, clamped to [-0.04, 0.04]. */
    void setTemperatureOffset (double volts) noexcept;

    /** One sample through the stage; the result lies in [-2, 2]. */
    double process (double x) noexcept;

    /** One sample through each of two stages (left and right): exactly the results of two
        process calls, with the two Newton solves run side by side so that their serial
        chains overlap in the processor. */
    static void processPair (TransistorStage& a, TransistorStage& b, double xa, double xb,
                             double& ya, double& yb) noexcept;

    /** Two consecutive samples through each of two stages (left and right), each sample at
        its own drive (clamped as setDrive does): exactly the results of processPair on the
        first pair and then on the second. The Newton solve of a sample does not depend on
        the previous one, so the four solves run side by side; the stages' drives are left
        at the second sample's. */
    static void processTwoPairs (TransistorStage& a, TransistorStage& b, const double (&x)[4],
                                 double drive0, double drive1, double (&y)[4]) noexcept;

    /** Eight consecutive samples through each of two stages, as processTwoPairs does for two:
        eight independent solves keep the processor busy while each waits on its divisions. */
    static void processEightPairs (TransistorStage& a, TransistorStage& b, const double (&x)[16],
                                   const double (&drives)[8], double (&y)[16]) noexcept;

    /** processEightPairs in four-lane registers (two samples of both stages in one):
        exactly its results, in half the instructions. Call it only when
        wideLanesAvailable() holds. */
    [[OMBRIX_WIDE_LANES]] static void processEightPairsWide (TransistorStage& a, TransistorStage& b, const double (&x)[16],
                                                             const double (&drives)[8], double (&y)[16]) noexcept;

    const TransistorParams& getParams() const noexcept { return params; }
    double getQuiescentCollector() const noexcept { return quiescentCollector; }
    double getDrive() const noexcept { return drive; }
    double getTemperatureFactor() const noexcept { return temperatureFactor; }
    /** The solved base-emitter voltage without input. */
    double getRestingVbe() const noexcept { return restingVbe; }
    /** Collector swing of the last sample, before the coupling high-pass. */
    double getLastSwing() const noexcept { return lastCollector; }

private:
    // The pair kernels, written once over the lane types (TransistorStageKernels.inl).
    friend struct stagelanes::narrow::TransistorStageKernels;
    friend struct stagelanes::wide::TransistorStageKernels;

    /** The collector current at a base-emitter voltage, and its slope Re dIc/dVbe. */
    [[gnu::always_inline]] void currentAndSlope (double vbe, double& current, double& slope) const noexcept;
    [[gnu::always_inline]] double startSolve (double x, double driveValue, double& target) const noexcept;
    [[gnu::always_inline]] double finish (double current) noexcept;

    /** One Newton update of v: false once the update was small enough that v has converged. */
    [[gnu::always_inline]] bool newtonUpdate (double& v, double current, double slope, double target) const noexcept;

    /** The emitter current of a solved base-emitter voltage. */
    [[gnu::always_inline]] double loopCurrent (double v, double target) const noexcept;

    void updateDerived() noexcept;

    /** Solves the stage at rest (no input), where every solve starts from. */
    void solveRestingPoint() noexcept;

    int type = 0;
    bool typeSet = false;
    TransistorParams params;
    std::uint64_t streamState = 0;
    double spread = 1.0;
    double sampleRate = 48000.0;
    double drive = 1.0;
    double temperatureOffset = 0.0;
    double temperatureFactor = 1.0;

    double quiescentCollector = 0.0;
    double logBiasCurrent = 0.0;
    double betaLowRange = 1.0;
    double betaHighRange = 1.0;
    double lowGainSlope = 0.0;      // current gain per decade below the bias current
    double highGainSlope = 0.0;     // and above it
    double gainPeakCurvature = 0.0; // of the rounded peak between them, per decade squared
    double emitterSlopeScale = 0.0; // temperatureFactor Is / Vt Re / beta: the slope's factor besides e^(Vbe / Vt) and the gain terms

    double restingVbe = 0.0;          // the solved Vbe without input
    double restingSlopeInverse = 1.0; // 1 / (1 + Re dIc/dVbe) there: the tangent every solve starts on

    double lastCollector = 0.0;
    double highPassState = 0.0;
    double highPassCoef = 0.0;
};

} // namespace ombrix::circuits
