#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/GaussianNoise.h"
#include "circuits/core/OversamplerSet.h"
#include "circuits/core/PinkNoiseFilter.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SwitchFade.h"

#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

/** The stereo width stage, on mid and side: width scales the side and drives a modelled
    side-channel amplifier (a power-law element around a per-instance bias point), space
    tilts the side with a 3 kHz peaking filter, and mono-sum removes the side below a
    corner. It draws current from the supply, follows its rail, adds a very low noise
    floor to the side amplifier and can match its output level to its input. */
class WidthSection
{
public:
    WidthSection();

    /** New rate (rates below 1000 Hz run as 1000 Hz): coefficients, the smoothed width
        and space snapped to their set values, and a full state reset. Allocation-free
        after construction. */
    void prepare (double sampleRate);

    /** Clears filter and follower states, snaps the smoothed gains to their targets. A
        running noise-switch hold keeps running. */
    void reset() noexcept;

    /** Width in percent, clamped to [-100, 100]: -100 is mono, 100 doubles the side.
        NaN counts as 0 (neutral), as do NaN space and mono-sum (100 Hz) below. */
    void setWidth (double percent) noexcept { setPercent (width, widthTarget, percent); }

    /** Space in percent, clamped to [-100, 100]: the side's 3 kHz tilt, +-3 dB at the ends. */
    void setSpace (double percent) noexcept { setPercent (space, spaceTarget, percent); }

    /** Corner below which the side is removed, clamped to [20, 200] Hz. */
    void setMonoSumHz (double hz) noexcept;

    void setEnabled (bool shouldBeEnabled) noexcept { fade.setEnabled (shouldBeEnabled); }

    /** The noise switch changes at once, behind a 3 ms dip toward the section's input. */
    void setNoiseEnabled (bool shouldBeEnabled) noexcept;

    /** Device-age noise amplitude factor, clamped to [0, 10]. */
    void setNoiseLevel (double level) noexcept { noiseLevel = clampSafe (level, 0.0, 10.0); }

    void setAutoGain (bool shouldMatchLevel) noexcept { autoGain = shouldMatchLevel; }

    /** The shared supply (not owned; null for none). */
    void setSupply (PowerSupply* newSupply) noexcept { supply = newSupply; }

    /** Derives the side amplifier's bias and gain tolerance and the noise stream from the
        seed; spread scales the tolerances (clamped to [0, 10]). */
    void setSeed (std::uint64_t newSeed, double newSpread) noexcept;

    /** One oversampled stereo sample, in place. */
    void processSample (double& leftInOut, double& rightInOut) noexcept
    {
        // Worked on in locals and written back once: a store through a reference might
        // change any member as far as the compiler knows, so every member written between
        // would send the samples through memory and back on the chain's critical path.
        const double leftIn = leftInOut, rightIn = rightInOut;
        double left = leftIn, right = rightIn;

        // Both knobs first, then one factor update: while both glide, the second update
        // would only repeat the first with the other target changed.
        const bool widthMoved = width.follow (paramCoef);
        const bool spaceMoved = space.follow (paramCoef);
        if (widthMoved)
            widthTarget = width.appliedFactor();
        if (spaceMoved)
            spaceTarget = space.appliedFactor();
        if (widthMoved || spaceMoved)
            updateFactors();

        processMidSide (left, right, fade.gain());

        inputLevel += (std::abs (leftIn) + std::abs (rightIn) - inputLevel) * levelCoef;
        outputLevel += (std::abs (left) + std::abs (right) - outputLevel) * levelCoef;
        double target = 1.0;
        if (autoGain && inputLevel > 1.0e-7 && outputLevel > 1.0e-7)
        {
            const double q = inputLevel / outputLevel;
            if (q < kAutoGainDeadLow || q > kAutoGainDeadHigh)
                target = clampSafe (q, kAutoGainMin, kAutoGainMax);
        }
        autoGainFactor += (target - autoGainFactor) * autoGainCoef;
        left *= autoGainFactor;
        right *= autoGainFactor;

        fade.advance();
        leftInOut = fade.mix (leftIn, left);
        rightInOut = fade.mix (rightIn, right);
    }

    /** The section's own oversampler set (kept out of use by the processor). */
    OversamplerSet& getOversamplerSet() noexcept { return oversampler; }

    double getSampleRate() const noexcept { return sampleRate; }
    double getWidthFactor() const noexcept { return widthFactor; }
    double getSpaceFactor() const noexcept { return spaceFactor; }
    double getSideGain() const noexcept { return sideGain; }
    double getDriveAmount() const noexcept { return driveAmount; }
    double getTiltDb() const noexcept { return tiltDb; }
    double getBias() const noexcept { return bias; }
    double getGainTolerance() const noexcept { return gainTolerance; }
    double getSupplyFactor() const noexcept { return supplyFactor; }
    double getEnableGain() const noexcept { return fade.gain(); }
    double getAutoGainFactor() const noexcept { return autoGainFactor; }
    double getMonoSumHz() const noexcept { return monoSumTarget; }
    bool isNoiseEnabled() const noexcept { return noiseEnabled; }
    std::uint64_t getNoiseState() const noexcept { return noise.getState(); }

    /** The side amplifier's element, v^1.4 (0 for v not above 0), through the library power:
        faster here than an exponential of a logarithm, and good to the last bit or so. The
        quiet point is taken through it too, so a side of 0 leaves exactly 0. */
    static double elementPower (double v) noexcept { return v > 0.0 ? std::pow (v, 1.4) : 0.0; }

private:
    /** A knob in percent with its per-sample follower; the factors are re-derived only
        when the follower has moved by 0.1 % since the last time. */
    struct SmoothedPercent
    {
        double value = 0.0, smoothed = 0.0, applied = 0.0;

        bool follow (double coef) noexcept
        {
            smoothed += (value - smoothed) * coef;
            if (std::abs (smoothed - applied) < 0.1)
                return false;
            applied = smoothed;
            return true;
        }

        void snap() noexcept { smoothed = applied = value; }
        // A division, not a multiplication by 0.01: 70 * 0.01 is not 0.7 in doubles.
        double appliedFactor() const noexcept { return clampSafe (applied / 100.0, -1.0, 1.0); }
    };

    static constexpr double kElementScale = 1.4695437681284802;
    static constexpr double kElementGain = 0.0004393673110720562;
    static constexpr double kBiasSlope = 86.9;
    static constexpr double kBiasOffset = 9.84251968503937;
    static constexpr double kAutoGainDeadLow = 0.9661, kAutoGainDeadHigh = 1.0351; // +-0.3 dB
    static constexpr double kAutoGainMin = 0.8414, kAutoGainMax = 1.1885;          // +-1.5 dB

    void processMidSide (double& left, double& right, double g) noexcept
    {
        const double mid = (left + right) * 0.5;
        double side = (left - right) * 0.5;
        sideLow += (side - sideLow) * monoSumCoef;

        sideGain += (sideGainTarget - sideGain) * smoothCoef;
        driveAmount += (driveTarget - driveAmount) * smoothCoef;
        tiltDb += (tiltTargetDb - tiltDb) * smoothCoef;
        monoSumSmoothed += (monoSumTarget - monoSumSmoothed) * smoothCoef;
        if (std::abs (monoSumSmoothed - monoSumApplied) >= 1.0)
            updateMonoSumCoef();

        if (supply != nullptr && supply->getRailPositiveNominal() > 0.0)
        {
            const double w = supply->getRailDeviation();
            if (w > 18.0)
                supplyFactor = 0.8999999999999999;
            else if (w < -18.0)
                supplyFactor = 1.1;
            else
                supplyFactor = 0.8999999999999999 + 2.0 * 0.10000000000000009 / supply->getRailLogisticDivisor();
        }

        if (std::abs (tiltDb - tiltAppliedDb) > 0.002)
        {
            designTilt (tiltDb);
            tiltAppliedDb = tiltDb;
        }

        side -= sideLow;

        if (tiltActive)
        {
            const double y = tiltB0 * side + tiltS1;
            tiltS1 = tiltB1 * side - tiltA1 * y + tiltS2;
            tiltS2 = tiltB2 * side - tiltA2 * y;
            side = y;
        }

        if (driveAmount > 1.0e-4)
            side = sideAmplifier (side, g);

        left = mid + side * sideGain;
        right = mid - side * sideGain;
    }

    double sideAmplifier (double side, double g) noexcept
    {
        const double k = gainTolerance * 0.032 * supplyFactor;
        double v = (k * side + bias) * kBiasSlope + kBiasOffset;
        v = v > 0.0 ? v : 0.0;
        const double e = elementPower (v);

        // Normalised by the small-signal slope, so d follows the side for small signals.
        double d = e * kElementGain * kElementScale - quiescentOutput;
        const double slopeGain = k * slope;
        if (slopeGain > 1.0e-12)
            d /= slopeGain;

        // The noise stream advances every sample, whether the noise is heard or not.
        const double pink = pinkFilter.process (noise.next());
        if (noiseEnabled)
        {
            const double a = 2.0 * std::abs (d);
            d += (std::sqrt (a < 1.0 ? a : 1.0) * 0.5 + 1.0) * noiseScale * pink * noiseLevel;
        }

        dcFollower += (d - dcFollower) * dcCoef;

        if (supply != nullptr && g > 0.0)
            supply->addLoad ((std::abs (side) * 0.03 * driveAmount + 0.04 * driveAmount) * g,
                             0.03 * driveAmount * side * g);

        return (d - dcFollower) * driveAmount + (1.0 - driveAmount) * side;
    }

    void setPercent (SmoothedPercent& knob, double& target, double percent) noexcept;
    void updateFactors() noexcept;
    void updateCoefficients();
    void updateMonoSumCoef() noexcept;
    void updateBiasPoint() noexcept;
    void designTilt (double gainDb) noexcept;

    double sampleRate = 48000.0;
    SmoothedPercent width, space;
    double paramCoef = 0.0;
    double widthTarget = 0.0, spaceTarget = 0.0;
    double widthFactor = 0.0, spaceFactor = 0.0;
    double sideGainTarget = 1.0, sideGain = 1.0;
    double driveTarget = 0.0, driveAmount = 0.0;
    double tiltTargetDb = 0.0, tiltDb = 0.0, tiltAppliedDb = 0.0;
    double smoothCoef = 0.0;

    double tiltCos = 1.0, tiltAlpha = 0.0;
    double tiltB0 = 1.0, tiltB1 = 0.0, tiltB2 = 0.0, tiltA1 = 0.0, tiltA2 = 0.0;
    double tiltS1 = 0.0, tiltS2 = 0.0;
    bool tiltActive = false;

    double monoSumTarget = 100.0, monoSumSmoothed = 100.0, monoSumApplied = -1.0, monoSumCoef = 0.0;
    double sideLow = 0.0;

    std::uint64_t seed = 0;
    double spread = 1.0;
    double bias = 0.15, gainTolerance = 1.0;
    double quiescentOutput = 0.0, slope = 0.0;
    double supplyFactor = 1.0;
    double dcFollower = 0.0, dcCoef = 0.0;

    GaussianNoise noise;
    PinkNoiseFilter pinkFilter { 0.9 };
    double noiseScale = 0.0;
    double noiseLevel = 1.0;
    bool noiseEnabled = true;

    PowerSupply* supply = nullptr;
    SwitchFade fade;

    bool autoGain = false;
    double inputLevel = 0.0, outputLevel = 0.0, levelCoef = 0.0;
    double autoGainFactor = 1.0, autoGainCoef = 0.0;

    OversamplerSet oversampler;
};

} // namespace ombrix::circuits
