#pragma once

#include "circuits/core/SwitchFade.h"
#include "circuits/stages/TransistorStage.h"
#include "circuits/stages/TubeStage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace juce::dsp
{
template <typename SampleType>
class Oversampling;
}

namespace ombrix::circuits
{

class DriftModel;
class PowerSupply;

/** The input amplifier in its four circuit characters (0 "SLL", 1 "Nevy", 2 "Amok",
    3 "APY"): a transistor pair (or, for circuit 2, a tube pair) between an op-amp style
    slew limit, a leaky input coupling, circuit details, a DC offset, slow drift and the
    supply's rail. Unlike the other sections it processes whole blocks. */
class InputStage
{
public:
    InputStage();
    ~InputStage();
    InputStage (const InputStage&) = delete;
    InputStage& operator= (const InputStage&) = delete;

    /** Rate (not above 1000 Hz runs as 1000 Hz) and the longest block (at least 1). Buffers
        are sized here; it allocates only when the block size grows or the own oversamplers
        are in use and not yet built for this block size. The first call also resets. Until
        a prepare has built them, the stage runs at its own rate. */
    void prepare (double newSampleRate, int newMaxBlockSamples);

    /** Clears every filter, follower and stage; the enable gain jumps to its target. */
    void reset() noexcept;

    /** Stores the seed and spread; left and right stages get identical tolerances. */
    void setSeed (std::uint64_t newSeed, double newSpread);

    /** Circuit 0..3 (clamped). A change between tube and transistor circuits runs the switch fade. */
    void setCircuit (int newCircuit);

    /** TrueRail 0..2 (clamped); trims the tube circuit's level ahead of its soft limit. */
    void setTrueRail (int newTrueRail) noexcept;

    /** Drive in percent, clamped to [0, 200]. */
    void setDrive (double percent) noexcept;

    void setEnabled (bool shouldBeEnabled) noexcept { fade.setEnabled (shouldBeEnabled); }

    /** Each change runs the switch fade once; the same value again does nothing. */
    void setNoiseEnabled (bool shouldBeEnabled) noexcept;

    /** Own oversampling index 1..4 (clamped), taken over at once without a mute. */
    void setOversamplingIndex (int index) noexcept;

    /** Own oversampling index 1..4 (clamped), taken over at the next block with a 5 ms mute. */
    void requestOversamplingIndex (int index) noexcept;

    /** Shared supply and drift model (not owned); null removes their terms. */
    void setPowerSupply (PowerSupply* newSupply) noexcept { supply = newSupply; }
    void setDriftModel (const DriftModel* newDrift) noexcept { drift = newDrift; }

    /** Device-age values: heater factor and junction temperature offset (as a pair),
        input leakage factor and drift-heat factor. */
    void setAgeHeaterAndTemperature (double heater, double temperature) noexcept;
    void setAgeLeak (double leak) noexcept { ageLeak = leak; }
    void setAgeHeat (double heat) noexcept { ageHeat = heat; }

    /** The owner's fixed sub-block of `length` samples starts: the values the stage takes
        once per block (the extra transformer's load, the supply's rail, the drift's heat and
        its span) are taken now and hold until the next call, however the sub-block reaches
        processBlock. Without calls, every processed piece is a sub-block of its own. */
    void beginSubBlock (int length) noexcept;

    /** Set by an owner that calls beginSubBlock. */
    bool externalSubBlocks = false;

    /** Processes a block in place. Two channels with a second pointer run as a stereo
        pair; otherwise only the left channel is processed (as its own right partner).
        Counts not above 0 and null arrays are ignored. */
    void processBlock (double* const* channels, int numChannels, int numSamples) noexcept;
    void processBlock (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Latency of the own oversampling in section-rate samples; 0 while it is not in use. */
    double getLatencySamples() const noexcept;

    /** The own oversamplers stay out of use (the owner oversamples the whole chain). Set it
        before prepare, so that they are never built. */
    bool externalOversampling = false;

    /** Level of the extra transformer behind this stage, written by the owner after each block. */
    double extraTransformerLoad = 0.0;

    /** Per sample of the last block: the draw and the current to add to the supply. */
    const double* getSupplyLoadLeft() const noexcept { return supplyLoadLeft.data(); }
    const double* getSupplyLoadRight() const noexcept { return supplyLoadRight.data(); }

    int getCircuit() const noexcept { return circuit; }
    bool isTubeCircuitActive() const noexcept { return isTubeCircuit; }
    int getTrueRail() const noexcept { return trueRail; }
    double getRailTrim() const noexcept { return railTrim; }
    double getEnableGain() const noexcept { return fade.gain(); }
    double getDriveTarget() const noexcept { return driveTarget; }
    int getMaxBlockSamples() const noexcept { return maxBlockSamples; }
    int getOversamplingIndex() const noexcept { return currentIndex; }
    bool areOversamplersBuilt() const noexcept { return oversamplersBuilt; }
    double getInternalSampleRate() const noexcept { return internalRate; }
    double getExtraLoadFollower() const noexcept { return extraLoadFollower; }

    const TransistorStage& getTransistor (int channel) const noexcept { return channel == 0 ? transistorLeft : transistorRight; }
    const TubeStage& getTube (int channel) const noexcept { return channel == 0 ? tubeLeft : tubeRight; }

private:
    struct CircuitSettings
    {
        double highPassHz;
        double leakAmount;
        double slewScale;     // volts per second
        double dcOffsetMicro; // x 1e-6
        double idleDraw;
        double driftDepth;
    };

    static const CircuitSettings& settingsFor (int circuit) noexcept;

    /** Oversamplers built for a shorter block (while external oversampling was on at a
        prepare) would be overrun by a block of the prepared size: those stay out of use. */
    bool ownOversamplingInUse() const noexcept
    {
        return ! externalOversampling && oversamplersBuilt && builtBlockSamples >= maxBlockSamples;
    }
    void prepareBuffersAndCoefficients (double newSampleRate, int newMaxBlockSamples, bool mayBuildOversamplers);
    void buildOversamplers();
    void updateInternalRates() noexcept;
    void processPiece (double* left, double* right, int n, int driftOffset) noexcept;
    void takeSubBlockValues (int length, int driftOffset) noexcept;
    void runActive (double* left, double* right, int n, int factor) noexcept;
    void runTubes (double* left, double* right, int n, int factor, double supplyDrive) noexcept;
    void runTransistors (double* left, double* right, int n, int factor, double supplyRail, double supplyDrive) noexcept;

    int circuit = 0;
    bool circuitSet = false;
    bool isTubeCircuit = false;
    bool isCircuit1 = false;
    int trueRail = 0;
    double railTrim = 1.0;
    const CircuitSettings* settings = nullptr;

    TransistorStage transistorLeft, transistorRight;
    TubeStage tubeLeft, tubeRight;

    double sampleRate = 48000.0;
    double internalRate = 48000.0;
    bool internalRateUsesOwn = false;
    std::uint64_t seed = 0;
    double spread = 1.0;
    bool seeded = false;
    bool prepared = false;

    double drivePercent = 100.0;
    double driveTarget = 1.0;
    double driveSmoothed = 1.0;
    double driveCoef = 0.0;

    SwitchFade fade;
    bool noiseEnabled = true;

    PowerSupply* supply = nullptr;
    const DriftModel* drift = nullptr;

    double highPassPole = 0.0;
    double highPassInLeft = 0.0, highPassInRight = 0.0;
    double highPassOutLeft = 0.0, highPassOutRight = 0.0;
    double leakFastLeft = 0.0, leakFastRight = 0.0, leakSlowLeft = 0.0, leakSlowRight = 0.0;
    double leakFastCoef = 0.0, leakSlowCoef = 0.0;

    double ageLeak = 1.0, ageHeater = 1.0, ageTemperature = 0.0, ageHeat = 1.0;

    double extraLoadFollower = 0.0;
    double extraLoadRate = 0.0; // per-sample exponent of the follower, applied per block as n times it

    double dcLeft = 0.0, dcRight = 0.0, dcCoef = 0.0;

    // Taken once per sub-block.
    double supplyE = 1.0, supplyF = 1.0;
    double driftStartLeft = 0.0, driftStartRight = 0.0, driftSpanLeft = 0.0, driftSpanRight = 0.0;
    double driftStep = 0.0, driftWarmup = 0.0, driftHeat = 0.0;
    int subBlockPosition = 0;

    // Exactly zero input samples in a row: a long enough run is silence.
    int zeroRun = 0;
    std::vector<unsigned char> silentSamples;
    double lastLeft = 0.0, lastRight = 0.0;
    double maxStep = 1e9;

    double shelfLeft = 0.0, shelfRight = 0.0, shelfCoef = 0.0;
    double transistorLowLeft = 0.0, transistorLowRight = 0.0, transistorLowCoef = 0.0;
    double tubeLowLeft = 0.0, tubeLowRight = 0.0, tubeLowCoef = 0.0;

    double gatePeakLeft = 0.0, gatePeakRight = 0.0, gatePeakDecay = 0.0;
    double gateGain = 0.0, gateAttackStep = 0.0, gateRelease = 0.0;

    double offsetRamp = 0.0, offsetRampStep = 0.0;

    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, 4> oversamplers;
    bool oversamplersBuilt = false;
    int builtBlockSamples = 0;
    int requestedIndex = 2;
    int currentIndex = 2;
    int muteSamples = 0;
    int maxBlockSamples = 1;

    std::vector<double> workLeft, workRight;
    std::vector<double> supplyLoadLeft, supplyLoadRight;
    std::vector<double> scratchLeft, scratchRight;
};

} // namespace ombrix::circuits
