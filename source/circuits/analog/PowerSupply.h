#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/SafeClamp.h"

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace ombrix::circuits
{

/** The constants of the supply behind one input circuit. */
struct SupplyPreset
{
    double railPositiveNominal; // volts
    double railNegativeNominal; // volts (0 for a single-rail supply)
    double sagPerLoad;          // rail drop per unit of load level
    double loadAttackSeconds;   // load follower time constant while the load rises
    double loadReleaseSeconds;  // ... while it falls
    double rippleAmount;        // rectifier ripple scale
    double rectifierRate;       // hum oscillator: rectifierRate / 2 Hz at 50 Hz mains
    bool singleRail;
    double conductionThreshold; // rectified mains level above which the reservoir charges
    double rippleGain;          // reservoir deviation to rail ripple
    double signalRippleAmount;  // scale of the signal-dependent ripple value
    double sagGainPositive;     // output gain per relative deviation of the positive rail
    double sagGainNegative;     // ... of the negative rail
    double recoverySeconds;     // slow sag recovery (0 = none)
    double recoveryAmount;      // fraction of the slow load average that the rail recovers
};

/** The preset of an input circuit 0..3; any other index gets the default preset. */
const SupplyPreset& getSupplyPreset (int circuit) noexcept;

/** The shared power supply: its rails sag under the current the sections draw, recover
    slowly, carry full-wave rectifier ripple at the mains frequency and differ slightly
    between left and right with the load imbalance.

    Per oversampled sample the sections add their loads, then the owner calls update()
    once and reads the ripple value, the rails and the sag gain. */
class PowerSupply
{
public:
    PowerSupply();

    /** Selects the preset of an input circuit and puts the rails back to its nominal
        voltages; nothing happens when that circuit is already loaded. */
    void setCircuit (int newCircuit) noexcept;

    /** 60 Hz instead of 50 Hz mains; the hum keeps its phase across the switch. */
    void setMains60Hz (bool shouldUse60Hz) noexcept;

    /** Device-age factor of the rectifier ripple, clamped to [0.5, 2.5]. */
    void setAgeFactor (double factor) noexcept;

    /** Stores the seed and derives the hum phase from it; the phasor takes it at reset. */
    void setSeed (std::uint64_t newSeed) noexcept;

    /** Recomputes the rate-dependent coefficients (rates below 1000 Hz run as 1000 Hz). */
    void prepare (double sampleRate) noexcept;

    /** Rails back to nominal, followers and reservoir cleared, hum at its seeded phase. */
    void reset() noexcept;

    /** A non-negative current drawn by a section, shared equally by both channels. */
    void addDraw (double draw) noexcept
    {
        load += draw;
        addToChannelLoads (_mm_set1_pd (draw * 0.5));
    }

    /** A draw plus the signed signal current a section passes through the supply. */
    void addLoad (double draw, double current) noexcept
    {
        addDraw (draw);
        signal += current;
    }

    /** Per-channel draws and currents. */
    void addChannelLoads (double leftDraw, double rightDraw, double leftCurrent, double rightCurrent) noexcept
    {
        addToChannelLoads (_mm_setr_pd (leftDraw, rightDraw));
        load += leftDraw + rightDraw;
        signal += leftCurrent + rightCurrent;
    }

    /** Once per oversampled sample, after every load of the sample is in. */
    void update() noexcept
    {
        const double l = boundedLoad (load);
        const double ll = boundedLoad (channelLoads[0]);
        const double lr = boundedLoad (channelLoads[1]);
        const double currentSignal = boundedLoad (signal);
        load = signal = 0.0;
        _mm_store_pd (channelLoads, _mm_setzero_pd());

        loadLevel += (l - loadLevel) * (std::abs (l) > loadLevel ? attackCoef : releaseCoef);
        loadLevelLeft += (ll - loadLevelLeft) * (std::abs (ll) > loadLevelLeft ? attackCoef : releaseCoef);
        loadLevelRight += (lr - loadLevelRight) * (std::abs (lr) > loadLevelRight ? attackCoef : releaseCoef);

        const double absLoad = std::abs (loadLevel);

        // The reservoir drains faster under load; at low rates and heavy loads the drain
        // of one sample would exceed the charge itself and the recursion would diverge.
        double retain = 1.0 - (3.0 * absLoad + 1.0) * dischargeStep;
        retain = retain > 0.0 ? retain : 0.0;
        const double conduction = std::abs (humX) - preset.conductionThreshold;
        reservoirCharge = retain * reservoirCharge + (conduction > 0.0 ? conduction : 0.0) * chargeStep;
        reservoirMean += (reservoirCharge - reservoirMean) * meanCoef;
        const double ripple = (reservoirCharge - reservoirMean) * preset.rippleGain * ageFactor * preset.rippleAmount;

        const double s = absLoad * preset.sagPerLoad;
        slowLoad += (s - slowLoad) * slowCoef;
        const double sag = s - slowLoad * preset.recoveryAmount;

        railPositive = preset.railPositiveNominal - sag + ripple;
        updateRailDeviation();
        const double imbalance = (loadLevelLeft - loadLevelRight) * preset.sagPerLoad * 0.1;
        railLeft = railPositive - imbalance;
        railRight = railPositive + imbalance;
        railNegative = preset.singleRail ? 0.0 : preset.railNegativeNominal + sag - ripple;

        rippleValue = currentSignal * preset.signalRippleAmount;

        humPhase += humStep;
        if (humPhase > kTwoPi)
            humPhase -= kTwoPi;

        const double x = humX * humCos + humY * humSin;
        const double y = humY * humCos - humX * humSin;
        humX = x;
        humY = y;

        // Once per cycle, pull the phasor back to unit length (first-order Newton step).
        if (humPhase < humStep)
        {
            const double k = 1.5 - (x * x + y * y) * 0.5;
            humX *= k;
            humY *= k;
        }
    }

    /** Output gain from the rails' relative deviation: exactly 1 at nominal rails, never
        below 0. A rail without a nominal voltage (or an absent negative rail) has a
        divisor of 1 and a gain of 0, so it adds nothing and no division by 0 happens.
        The floor only acts under loads no circuit draws (rails collapsed far below 0 V),
        where the gain would otherwise turn negative and grow without bound. */
    double getSagGain() const noexcept
    {
        const double relPositive = (railPositive - preset.railPositiveNominal) / sagDivisorPositive;
        const double relNegative = (railNegative - preset.railNegativeNominal) / sagDivisorNegative;
        const double gain = 1.0 + relPositive * sagGainPositive + relNegative * sagGainNegative;
        return gain > 0.0 ? gain : 0.0;
    }

    double getRailPositiveNominal() const noexcept { return preset.railPositiveNominal; }
    double getRailNegativeNominal() const noexcept { return preset.railNegativeNominal; }
    double getRailPositive() const noexcept { return railPositive; }

    /** The positive rail's deviation as the rail-following sections weigh it, 25 times
        (rail / nominal - 1), and 1 + e^(2 w), the divisor of the logistic they take of it.
        Every such section reads the same rail each sample: the exponential and the two
        divisions are taken here once per rail value instead of once per section. Both
        are meaningful only while the nominal rail lies above 0. */
    double getRailDeviation() const noexcept { return railDeviation; }
    double getRailLogisticDivisor() const noexcept { return railLogisticDivisor; }
    double getRailNegative() const noexcept { return railNegative; }
    double getRailLeft() const noexcept { return railLeft; }
    double getRailRight() const noexcept { return railRight; }
    /** Smoothed load, as fed to the crosstalk model. */
    double getLoadLevel() const noexcept { return loadLevel; }
    /** Signal-dependent ripple that the owner injects into the audio. */
    double getRippleValue() const noexcept { return rippleValue; }

    int getCircuit() const noexcept { return circuit; }
    const SupplyPreset& getPreset() const noexcept { return preset; }
    bool isMains60Hz() const noexcept { return mains60Hz; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getHumPhase() const noexcept { return humPhase; }
    double getHumX() const noexcept { return humX; }
    double getHumY() const noexcept { return humY; }
    double getReservoirCharge() const noexcept { return reservoirCharge; }

    /** No section can draw more than this; it keeps the followers finite whatever arrives. */
    static constexpr double kMaxLoad = 1.0e6;

private:
    static constexpr double kTwoPi = 6.283185307179586;

    void addToChannelLoads (__m128d draws) noexcept
    {
        _mm_store_pd (channelLoads, _mm_add_pd (_mm_load_pd (channelLoads), draws));
    }

    /** A non-finite load would stick in the followers for ever: it counts as none. */
    static double boundedLoad (double x) noexcept
    {
        if (std::abs (x) <= kMaxLoad) // every real load: one comparison
            return x;
        return std::isfinite (x) ? (x > 0.0 ? kMaxLoad : -kMaxLoad) : 0.0;
    }

    void updateRailDeviation() noexcept
    {
        railDeviation = 24.99999999999998 * (railPositive / preset.railPositiveNominal - 1.0);
        railLogisticDivisor = 1.0 + fastExp (2.0 * railDeviation);
    }

    void updateHumStep() noexcept;
    void loadPreset (int newCircuit) noexcept;
    double seededHumPhase() const noexcept;

    int circuit = 0;
    bool circuitLoaded = true;
    SupplyPreset preset;
    double ageFactor = 1.0;
    bool mains60Hz = false;
    double sampleRate = 48000.0;

    // The left and right draws are one pair, always read and written whole: sections draw one
    // after another every sample, and a pair one of them stored lane by lane and the next read
    // back whole (the compiler pairs neighbouring fields as it likes) stalled that read. The
    // total and the signal current stay apart from each other for the same reason.
    double load = 0.0;
    alignas (16) double channelLoads[2] {};
    double signal = 0.0;
    double loadLevel = 0.0, loadLevelLeft = 0.0, loadLevelRight = 0.0;
    double slowLoad = 0.0;
    double railPositive = 18.0, railNegative = -18.0, railLeft = 18.0, railRight = 18.0;
    double railDeviation = 0.0, railLogisticDivisor = 2.0;
    double rippleValue = 0.0;
    double reservoirCharge = 0.0, reservoirMean = 0.0;

    std::uint64_t seed = 0;
    double humPhase = 0.0;
    double humStep = 0.0;
    double humX = 0.0, humY = 1.0;
    double humCos = 1.0, humSin = 0.0;

    // The sag gains and their divisors (the nominal voltages) as getSagGain uses them:
    // a rail that cannot contribute gets divisor 1 and gain 0.
    double sagGainPositive = 0.0, sagGainNegative = 0.0;
    double sagDivisorPositive = 1.0, sagDivisorNegative = 1.0;

    double attackCoef = 0.0, releaseCoef = 0.0, slowCoef = 0.0, meanCoef = 0.0;
    double dischargeStep = 0.0, chargeStep = 0.0;
};

} // namespace ombrix::circuits
