/*
 * Models a stereo input stage. Each piece of audio is first checked for silence. It then runs
 * through either a tube pair or a transistor pair, optionally inside a 2x to 16x FIR oversampler,
 * and through a coupling high-pass with leakage, an optional low shelf, a tube gate, drift scaling
 * and a DC offset. A fade then blends the result with the dry input, in place. The constructor
 * sizes everything for 48 kHz and 4096-sample pieces; prepare resizes for the host and builds the
 * oversamplers. Supply and drift values are taken once per piece, or once per owner-driven
 * sub-block through beginSubBlock. All filter, glide and gate state lives in members and carries
 * over from piece to piece.
 */
#include "circuits/stages/InputStage.h"

#include "circuits/analog/DriftModel.h"
#include "circuits/core/FastMath.h"
#include "circuits/core/MatchedOnePole.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"
#include "circuits/core/WideLanes.h"
#include "circuits/stages/StageLanes.h"

#include <algorithm>
#include <cmath>
#include <juce_dsp/juce_dsp.h>

namespace ombrix::circuits
{

namespace
{
// Used only to turn the circuit's high-pass corner in Hz into a one-pole coefficient in
// setCircuit.
constexpr double twoPi = 6.283185307179586;

// Exactly zero input samples in a row after which the input is silence.
constexpr int silentRun = 64;

// Passed with the seed to every randomise call, so that the component spread of this stage's four
// models is drawn from one shared salt.
constexpr std::uint32_t stageSalt = 54046;
// Circuit index that selects the tube pair; every other index from 0 to 3 runs the transistor
// pair.
constexpr int tubeCircuit = 2;

// Enable, fade-out and hold times in seconds, handed to fade.prepare; the gain from fade.gain()
// blends dry input and processed output at the end of processPiece.
constexpr double enableSeconds = 0.02;
constexpr double fadeOutSeconds = 0.0015;
constexpr double holdSeconds = 0.01;

// Scales the input before the tube model in runTubes; the transistor gain below does the same in
// runTransistors.
constexpr double tubeInputGain = 0.5623413251903491;       // -5 dB in, +5 dB out
constexpr double transistorInputGain = 0.7079457843841379; // -3 dB in, +3 dB out
constexpr double railTrimTrueRail2 = 0.9885530946569389;   // -0.1 dB
constexpr double lowShelfGain = 1.0471285480508996;        // +0.4 dB below 200 Hz

// Converts element by element with static_cast; used to widen float host buffers into the double
// scratch buffers and to narrow the results back.
template <typename Dest, typename Source>
void copyConverted (Dest* dest, const Source* source, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = static_cast<Dest> (source[i]);
}

/** Sizes a buffer without ever giving memory back, so a later prepare with the same or
    a smaller size never touches the allocator. */
void ensureSize (std::vector<double>& buffer, int size)
{
    // Growing keeps the old contents and fills the new tail with zeros; a smaller size leaves the
    // vector as it is.
    if (static_cast<int> (buffer.size()) < size)
        buffer.resize (static_cast<std::size_t> (size), 0.0);
}

/** slew per lane: both lanes take the soft limit's arithmetic only when one of them needs it. */
__m128d slewPair (__m128d y, __m128d& last, __m128d limit) noexcept
{
    // Only a step whose magnitude exceeds the limit is bent. The new step is step / ((|step|/limit
    // − 1) · 0.7 + 1), which is continuous at |step| = limit. Example with limit 1 and step 3: the
    // divisor is 2 · 0.7 + 1 = 2.4, so the output moves 1.25 instead of 3.
    const __m128d step = _mm_sub_pd (y, last);
    const __m128d size = absPair (step);
    const __m128d limited = _mm_cmpgt_pd (size, limit);
    if (_mm_movemask_pd (limited) != 0)
    {
        const __m128d bent = _mm_add_pd (last, _mm_div_pd (step, _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_div_pd (size, limit), _mm_set1_pd (1.0)),
                                                                                         _mm_set1_pd (0.7)),
                                                                             _mm_set1_pd (1.0))));
        // Per-lane select: a lane under the limit keeps its own y, even when the other lane was
        // bent.
        y = selectPair (limited, bent, y);
    }
    // The state takes the limited value, so the next step is measured from where the output
    // actually went.
    last = y;
    return y;
}

/** The one-pole low-pass per lane; the new low. */
__m128d lowPassPair (__m128d x, __m128d low, __m128d coef) noexcept
{
    // With coef 1 the output equals x, and with 0 it holds low; coefficients from
    // matchedOnePoleCoefficient lie between the two.
    return _mm_add_pd (low, _mm_mul_pd (_mm_sub_pd (x, low), coef));
}

/** What the transistor circuits do after the stages, the same for every sample of a block. */
struct TransistorChannelSettings
{
    // Filled once at the start of runTransistors from circuit, supplyE, extraLoadFollower,
    // transistorLowCoef and maxStep. It is passed by reference to every chunk and tail kernel, so
    // supply changes only take effect at the next piece.
    int circuit;
    double rail;     // the supply's headroom factor
    double extraDip; // circuit 3's crossover depth
    double lowCoef;
    double slewLimit;
};

// The narrow:: and wide:: kernels called in runTubes and runTransistors come from this include,
// which reads the kernel file named by the macro; undefining it right after keeps the name out of
// later code.
#define OMBRIX_LANE_KERNELS "circuits/stages/InputStageKernels.inl"
#include "circuits/core/LaneKernelSets.inl"
#undef OMBRIX_LANE_KERNELS
} // namespace

const InputStage::CircuitSettings& InputStage::settingsFor (int circuit) noexcept
{
    // The returned reference points into a static table, so the settings pointer kept by the stage
    // stays valid for the life of the program.
    static constexpr CircuitSettings table[] = {
        // high-pass Hz  leak    slew V/s  DC offset  idle draw  drift depth
        // clang-format off
        { 0.3,          0.002,  12e6,     2.0,       0.02,      0.005 },   // 0 "SLL"
        { 7.2,          0.05,   3e6,      200.0,     0.02,      0.005 },   // 1 "Nevy"
        { 3.4,          0.008,  1.5e6,    800.0,     0.04,      0.006 },   // 2 "Amok" (tube)
        { 0.5,          0.01,   30e6,     5.0,       0.02,      0.005 },   // 3 "APY"
        // clang-format on
    };
    // Out-of-range circuits fall to the nearest end: −1 picks row 0 and 7 picks row 3.
    return table[clampSafe (circuit, 0, 3)];
}

InputStage::InputStage()
{
    // Must be set before the prepare below, because updateInternalRates reads settings->slewScale.
    settings = &settingsFor (0);
    // The transistor pair gets its type here; setCircuit sets the pair that belongs to the chosen
    // circuit each time the circuit changes.
    transistorLeft.setType (0);
    transistorRight.setType (0);
    // The own FIR oversamplers wait for an explicit prepare: an owner that oversamples the
    // whole chain sets externalOversampling first and never pays for them.
    prepareBuffersAndCoefficients (48000.0, 4096, false);
}

InputStage::~InputStage() = default;

// Builds one oversampler per supported index. The second argument, k + 1, is the number of 2x
// half-band stages, so oversamplers[k] runs at 2^(k + 1) times the rate. That matches index k + 1
// and the factor 1 << currentIndex used elsewhere: index 3 means oversamplers[2] and 8x. Each
// oversampler has two channels and is initialised for maxBlockSamples input samples, the largest
// piece processBlock hands over.
void InputStage::buildOversamplers()
{
    using Oversampling = juce::dsp::Oversampling<double>;
    for (std::size_t k = 0; k < oversamplers.size(); ++k)
    {
        oversamplers[k] = std::make_unique<Oversampling> (2, k + 1, Oversampling::filterHalfBandFIREquiripple, true, true);
        oversamplers[k]->initProcessing (static_cast<std::size_t> (maxBlockSamples));
    }
    oversamplersBuilt = true;
    // Remembered so that a later prepare with the same block size can skip the rebuild.
    builtBlockSamples = maxBlockSamples;
}

void InputStage::prepare (double newSampleRate, int newMaxBlockSamples)
{
    prepareBuffersAndCoefficients (newSampleRate, newMaxBlockSamples, true);
}

void InputStage::prepareBuffersAndCoefficients (double newSampleRate, int newMaxBlockSamples, bool mayBuildOversamplers)
{
    // Every coefficient below is derived from the sanitised rate, and the block size is forced to
    // at least 1 so the piece loop in processBlock always advances.
    sampleRate = sanitiseSampleRate (newSampleRate);
    maxBlockSamples = std::max (newMaxBlockSamples, 1);

    // The FIR oversamplers take tens of megabytes at long blocks: they are built only while
    // the own oversampling is in use, and a prepare that finds them fitting leaves them alone.
    if (mayBuildOversamplers && ! externalOversampling
        && (! oversamplersBuilt || builtBlockSamples != maxBlockSamples))
        buildOversamplers();

    ensureSize (workLeft, maxBlockSamples);
    ensureSize (workRight, maxBlockSamples);
    ensureSize (supplyLoadLeft, maxBlockSamples);
    ensureSize (supplyLoadRight, maxBlockSamples);
    ensureSize (scratchLeft, maxBlockSamples);
    ensureSize (scratchRight, maxBlockSamples);
    // One flag per sample of a piece: 1 where the input counts as silence.
    if (static_cast<int> (silentSamples.size()) < maxBlockSamples)
        silentSamples.resize (static_cast<std::size_t> (maxBlockSamples), 0);

    // Per-sample one-pole glide coefficients. At 48 kHz the drive coefficient is about 1 −
    // exp(−0.000694) ≈ 0.000694 per sample.
    driveCoef = 1.0 - std::exp (-33.333333333333336 / sampleRate);
    gatePeakDecay = std::exp (-4.0 / sampleRate);
    // A linear ramp that opens the tube gate from 0 to 1 in 0.0018 s, 86.4 samples at 48 kHz; the
    // offset ramp below takes 0.005 s, 240 samples.
    gateAttackStep = 1.0 / (0.0018 * sampleRate);
    gateRelease = std::exp (-5.0 / sampleRate);
    offsetRampStep = 1.0 / (0.005 * sampleRate);
    dcCoef = 1.0 - std::exp (-27.027027027027028 / sampleRate);
    fade.prepare (sampleRate, enableSeconds, fadeOutSeconds, holdSeconds);
    // Scaled by the block length in takeSubBlockValues, so the follower's speed is set per second
    // and not per block.
    extraLoadRate = 25600.0 / sampleRate;

    updateInternalRates();
    // Clearing the flag forces setCircuit to recompute its rate-dependent coefficients even when
    // the circuit itself is unchanged.
    circuitSet = false;
    setCircuit (circuit);

    // Only the first prepare clears the state; a later prepare keeps filters, glides and gate as
    // they are.
    if (! prepared)
    {
        prepared = true;
        reset();
    }
}

void InputStage::updateInternalRates() noexcept
{
    // Cached, so that processPiece can spot when the owner turns the own oversampling on or off
    // between pieces.
    internalRateUsesOwn = ownOversamplingInUse();
    // Example: 48 kHz at index 2 with the own oversampling gives 192 kHz. With external or no
    // oversampling, the models run at the stage's own rate.
    internalRate = internalRateUsesOwn ? sampleRate * static_cast<double> (1 << currentIndex) : sampleRate;

    transistorLeft.prepare (internalRate);
    transistorRight.prepare (internalRate);
    tubeLeft.prepare (internalRate);
    tubeRight.prepare (internalRate);

    // The guard keeps a degenerate rate from reaching the coefficient function; the low-pass
    // coefficients then become 0.
    transistorLowCoef = internalRate > 1.0 ? matchedOnePoleCoefficient (40000.0, internalRate) : 0.0;
    tubeLowCoef = internalRate > 1.0 ? matchedOnePoleCoefficient (50000.0, internalRate) : 0.0;
    // The per-sample slew limit shrinks as the internal rate grows, so the allowed change per
    // second stays the same at every oversampling factor. It is then scaled by the circuit's slew
    // column. Because it reads settings, any change of circuit must call this function afterwards.
    maxStep = 0.07246376811594203 / std::max (internalRate, 1.0) * settings->slewScale;
}

void InputStage::reset() noexcept
{
    transistorLeft.reset();
    transistorRight.reset();
    tubeLeft.reset();
    tubeRight.reset();

    // Snapping to the target means no drive glide runs right after a reset.
    driveSmoothed = driveTarget;
    fade.snap();

    highPassInLeft = highPassInRight = highPassOutLeft = highPassOutRight = 0.0;
    leakFastLeft = leakFastRight = leakSlowLeft = leakSlowRight = 0.0;
    extraLoadFollower = 0.0;
    dcLeft = dcRight = 0.0;
    // Starting saturated makes the first exactly-zero input sample count as silence at once, with
    // no wait for 64 zeros.
    zeroRun = silentRun; // a stage at rest starts in silence
    lastLeft = lastRight = 0.0;
    shelfLeft = shelfRight = 0.0;
    transistorLowLeft = transistorLowRight = tubeLowLeft = tubeLowRight = 0.0;
    gatePeakLeft = gatePeakRight = 0.0;
    // The tube gate starts closed (gain factor 0.3), and the DC offset ramp starts from zero.
    gateGain = 0.0;
    offsetRamp = 0.0;
    muteSamples = 0;

    // The oversamplers are null until a prepare has built them, so each one is checked first.
    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();
}

void InputStage::setSeed (std::uint64_t newSeed, double newSpread)
{
    // Kept so that setCircuit can randomise the chosen pair again after setting its type.
    seed = newSeed;
    spread = newSpread;
    seeded = true;
    // All four models receive the same seed, salt, index and spread.
    transistorLeft.randomise (seed, stageSalt, 0, spread);
    transistorRight.randomise (seed, stageSalt, 0, spread);
    tubeLeft.randomise (seed, stageSalt, 0, spread);
    tubeRight.randomise (seed, stageSalt, 0, spread);
}

void InputStage::setCircuit (int newCircuit)
{
    const int c = clampSafe (newCircuit, 0, 3);
    // The flag lets the first call after a prepare through even when the index is the same.
    if (circuitSet && c == circuit)
        return;

    circuitSet = true;
    circuit = c;

    const bool tube = c == tubeCircuit;
    if (tube)
    {
        tubeLeft.setType (0);
        tubeRight.setType (0);
        // Randomising comes after setType, so the seeded spread is applied to the type just set;
        // an unseeded stage keeps its default components.
        if (seeded)
        {
            tubeLeft.randomise (seed, stageSalt, 0, spread);
            tubeRight.randomise (seed, stageSalt, 0, spread);
        }
    }
    else
    {
        transistorLeft.setType (0);
        transistorRight.setType (0);
        if (seeded)
        {
            transistorLeft.randomise (seed, stageSalt, 0, spread);
            transistorRight.randomise (seed, stageSalt, 0, spread);
        }
    }

    // The fade holds only when switching between the tube and transistor families. Moving between
    // circuits 0, 1 and 3 changes settings without a hold.
    if (tube != isTubeCircuit)
    {
        isTubeCircuit = tube;
        fade.armHold();
    }

    settings = &settingsFor (c);
    isCircuit1 = c == 1;
    // One-pole high-pass pole. Example: circuit 1 (7.2 Hz) at 48 kHz gives exp(−2π · 7.2 / 48000)
    // ≈ 0.99906.
    highPassPole = std::exp (-twoPi * settings->highPassHz / sampleRate);
    leakFastCoef = 1.0 - std::exp (-2.0 / sampleRate);
    leakSlowCoef = 1.0 - std::exp (-0.2 / sampleRate);
    shelfCoef = 1.0 - std::exp (-1256.6370614359173 / sampleRate); // 200 Hz
    // The 0.1 dB trim applies only to the tube circuit with rail mode 2; setTrueRail keeps the
    // same rule.
    railTrim = c == tubeCircuit && trueRail == 2 ? railTrimTrueRail2 : 1.0;
    // Called last, because maxStep depends on the new settings.
    updateInternalRates();
}

void InputStage::setTrueRail (int newTrueRail) noexcept
{
    const int t = clampSafe (newTrueRail, 0, 2);
    // An unchanged mode returns early; the trim is recomputed only on a real change.
    if (t == trueRail)
        return;
    trueRail = t;
    railTrim = circuit == tubeCircuit && trueRail == 2 ? railTrimTrueRail2 : 1.0;
}

void InputStage::setDrive (double percent) noexcept
{
    drivePercent = clampSafe (percent, 0.0, 200.0);
    // 0–200 percent becomes a target of 0–2.0, which driveSmoothed follows one base-rate sample at
    // a time.
    driveTarget = drivePercent * 0.01;
}

void InputStage::setNoiseEnabled (bool shouldBeEnabled) noexcept
{
    if (shouldBeEnabled == noiseEnabled)
        return;
    noiseEnabled = shouldBeEnabled;
    // Only an actual toggle arms the fade hold; repeated calls with the same value do nothing.
    fade.armHold();
}

// Applies at once, with no mute. The requested index is set to the same value, so processPiece
// sees nothing pending. Index 1–4 selects oversamplers[index − 1] and a factor of 2^index.
void InputStage::setOversamplingIndex (int index) noexcept
{
    const int clamped = clampSafe (index, 1, 4);
    requestedIndex = currentIndex = clamped;
    updateInternalRates();
    if (oversamplersBuilt)
        oversamplers[static_cast<std::size_t> (clamped - 1)]->reset();
    muteSamples = 0;
}

// Only records the index. processPiece switches at its start and mutes for 5 ms when the own
// oversampling is in use.
void InputStage::requestOversamplingIndex (int index) noexcept
{
    requestedIndex = clampSafe (index, 1, 4);
}

void InputStage::setAgeHeaterAndTemperature (double heater, double temperature) noexcept
{
    ageHeater = heater;
    ageTemperature = temperature;
}

double InputStage::getLatencySamples() const noexcept
{
    // Latency is reported only while the own oversampler actually runs and the fade is enabled.
    // The FIR latency is rounded up to whole samples.
    if (! ownOversamplingInUse() || ! fade.isEnabled())
        return 0.0;
    return std::ceil (oversamplers[static_cast<std::size_t> (currentIndex - 1)]->getLatencyInSamples());
}

//==============================================================================
void InputStage::processBlock (double* const* channels, int numChannels, int numSamples) noexcept
{
    // A null buffer, an empty block or a missing first channel leaves the audio untouched.
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || channels[0] == nullptr)
        return;

    double* left = channels[0];
    double* right = numChannels >= 2 ? channels[1] : nullptr;

    // Splits the block into pieces no longer than the prepared size so they fit the work buffers.
    // The offset also serves as the drift offset, so drift keeps advancing across pieces.
    for (int offset = 0; offset < numSamples; offset += maxBlockSamples)
    {
        const int n = std::min (maxBlockSamples, numSamples - offset);
        if (right != nullptr)
        {
            processPiece (left + offset, right + offset, n, offset);
        }
        else
        {
            // A mono buffer is processed as left plus a copy of itself on the right; the right
            // result stays in scratch and is discarded.
            std::copy (left + offset, left + offset + n, scratchRight.data());
            processPiece (left + offset, scratchRight.data(), n, offset);
        }
    }
}

void InputStage::processBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || channels[0] == nullptr)
        return;

    float* left = channels[0];
    float* right = numChannels >= 2 ? channels[1] : nullptr;

    for (int offset = 0; offset < numSamples; offset += maxBlockSamples)
    {
        const int n = std::min (maxBlockSamples, numSamples - offset);
        // Float audio is widened into the double scratch buffers and processed there. Mono input
        // fills both lanes with the left channel, and only channels that exist are written back.
        copyConverted (scratchLeft.data(), left + offset, n);
        copyConverted (scratchRight.data(), right != nullptr ? right + offset : left + offset, n);

        processPiece (scratchLeft.data(), scratchRight.data(), n, offset);

        copyConverted (left + offset, scratchLeft.data(), n);
        if (right != nullptr)
            copyConverted (right + offset, scratchRight.data(), n);
    }
}

void InputStage::runTubes (double* left, double* right, int n, int factor, double supplyDrive) noexcept
{
    // Both channels run side by side, lane 0 left and lane 1 right, each exactly as
    // tube.process (tubeInputGain * x) * 11.4 * railTrim -> fastTanh (t / 2) -> low-pass ->
    // slew would run it alone.
    using stagelanes::PairLanes;
    // Filter and slew state is loaded into registers for the whole run and stored back at the end.
    __m128d low = _mm_setr_pd (tubeLowLeft, tubeLowRight);
    __m128d last = _mm_setr_pd (lastLeft, lastRight);

    // The drive glides once per section-rate sample and holds across its oversampled ones.
    double stageDrive = 0.0;
    // The drive glide steps only when j is a multiple of the oversampling factor. With factor 4,
    // samples 0, 4 and 8 update it, and 1–3 reuse the value held in stageDrive. Every sample index
    // must pass through driveAt in order, or the glide would run at the wrong rate.
    const auto driveAt = [this, factor, supplyDrive, &stageDrive] (int j) {
        if (j % factor == 0)
        {
            driveSmoothed += (driveTarget - driveSmoothed) * driveCoef;
            stageDrive = driveSmoothed * supplyDrive;
        }
        return stageDrive;
    };

    // Eight samples at a time: their tube arithmetic runs side by side, and only the cheap
    // filters run in order.
    const int total = n * factor;
#if OMBRIX_HAS_WIDE_LANES
    // The chunk kernel returns how many samples it handled; the loop below finishes the remainder
    // one sample at a time, with the same drive sequence and filter state.
    int j = wideLanesAvailable() ? wide::runTubeChunks<stagelanes::QuadLanes> (tubeLeft, tubeRight, left, right, total, driveAt, railTrim, tubeLowCoef, maxStep, low, last)
                                 : narrow::runTubeChunks<PairLanes> (tubeLeft, tubeRight, left, right, total, driveAt, railTrim, tubeLowCoef, maxStep, low, last);
#else
    int j = narrow::runTubeChunks<PairLanes> (tubeLeft, tubeRight, left, right, total, driveAt, railTrim, tubeLowCoef, maxStep, low, last);
#endif
    for (; j < total; ++j)
    {
        const double drive = driveAt (j);
        tubeLeft.setDrive (drive);
        tubeRight.setDrive (drive);
        double y[2];
        TubeStage::processPair (tubeLeft, tubeRight, tubeInputGain * left[j], tubeInputGain * right[j], y[0], y[1]);
        narrow::tubeOutputs<PairLanes, 1> (y, left + j, right + j, railTrim, tubeLowCoef, maxStep, low, last);
    }

    PairLanes::storeLeftRight (low, tubeLowLeft, tubeLowRight);
    PairLanes::storeLeftRight (last, lastLeft, lastRight);
}

void InputStage::runTransistors (double* left, double* right, int n, int factor, double supplyRail, double supplyDrive) noexcept
{
    // Both channels side by side, lane 0 left and lane 1 right.
    using stagelanes::PairLanes;
    // The dip term grows with the smoothed extra transformer load: 0.02 with no load, 0.1 at a
    // follower of 0.01.
    const TransistorChannelSettings channelSettings { circuit, supplyRail, 8.0 * extraLoadFollower + 0.02, transistorLowCoef, maxStep };
    __m128d low = _mm_setr_pd (transistorLowLeft, transistorLowRight);
    __m128d last = _mm_setr_pd (lastLeft, lastRight);

    // The drive glides once per section-rate sample and holds across its oversampled ones.
    double stageDrive = 0.0;
    const auto driveAt = [this, factor, supplyDrive, &stageDrive] (int j) {
        if (j % factor == 0)
        {
            driveSmoothed += (driveTarget - driveSmoothed) * driveCoef;
            // The drive law bends with the glide: smoothed 0.5 gives 0.5 · 0.4 = 0.2, 1.0 gives
            // 0.5, and 2.0 gives 2.0, all times the supply drive factor.
            stageDrive = driveSmoothed * clampSafe (driveSmoothed / 2.0, 0.4, 1.0) * supplyDrive;
        }
        return stageDrive;
    };

    // A sample's Newton solve does not depend on the one before: eight samples of both
    // channels are solved side by side, and only the cheap filters after them run in order.
    const int total = n * factor;
#if OMBRIX_HAS_WIDE_LANES
    int j = wideLanesAvailable() ? wide::runTransistorChunks<stagelanes::QuadLanes> (transistorLeft, transistorRight, left, right, total, driveAt, channelSettings, low, last)
                                 : narrow::runTransistorChunks<PairLanes> (transistorLeft, transistorRight, left, right, total, driveAt, channelSettings, low, last);
#else
    int j = narrow::runTransistorChunks<PairLanes> (transistorLeft, transistorRight, left, right, total, driveAt, channelSettings, low, last);
#endif
    // The remainder is solved two samples at a time, and a last odd sample goes through the
    // single-pair path below.
    for (; j + 1 < total; j += 2)
    {
        const double drive0 = driveAt (j);
        const double drive1 = driveAt (j + 1);
        const double x[4] = { transistorInputGain * left[j], transistorInputGain * right[j],
                              transistorInputGain * left[j + 1], transistorInputGain * right[j + 1] };
        double y[4];
        TransistorStage::processTwoPairs (transistorLeft, transistorRight, x, drive0, drive1, y);
        narrow::transistorOutputs<PairLanes, 2> (y, left + j, right + j, channelSettings, low, last);
    }
    if (j < total)
    {
        const double drive = driveAt (j);
        transistorLeft.setDrive (drive);
        transistorRight.setDrive (drive);
        double y[2];
        TransistorStage::processPair (transistorLeft, transistorRight, transistorInputGain * left[j],
                                      transistorInputGain * right[j], y[0], y[1]);
        narrow::transistorOutputs<PairLanes, 1> (y, left + j, right + j, channelSettings, low, last);
    }

    PairLanes::storeLeftRight (low, transistorLowLeft, transistorLowRight);
    PairLanes::storeLeftRight (last, lastLeft, lastRight);
}

// Used by an owner that runs its own sub-blocks. With externalSubBlocks set, processPiece does not
// take these values itself, and drift positions keep counting up from zero through later pieces.
void InputStage::beginSubBlock (int length) noexcept
{
    takeSubBlockValues (length, 0);
}

void InputStage::takeSubBlockValues (int length, int driftOffset) noexcept
{
    const int n = std::max (length, 1);
    subBlockPosition = 0;

    // The load is handed over once per block: follow it as if it had been held for
    // every sample of the block, so the time constant does not depend on block length.
    extraLoadFollower += (extraTransformerLoad - extraLoadFollower) * (1.0 - std::exp (-extraLoadRate * n));

    supplyE = 1.0;
    supplyF = 1.0;
    if (supply != nullptr && supply->getRailPositiveNominal() > 0.0)
    {
        // A sagging rail raises both factors: less headroom, harder drive.
        const double w = supply->getRailDeviation();
        // Beyond ±18 the factors sit at their limits; in between, s = 1 gives 1.05 and 1.1, and s
        // = 2 gives 1.0 and 1.0.
        if (w > 18.0)
        {
            supplyE = 0.95;
            supplyF = 0.8999999999999999;
        }
        else if (w < -18.0)
        {
            supplyE = 1.05;
            supplyF = 1.1;
        }
        else
        {
            const double s = supply->getRailLogisticDivisor();
            supplyE = 0.95 + 0.10000000000000009 / s;
            supplyF = 0.8999999999999999 + 0.20000000000000018 / s;
        }
    }

    // Drift is interpolated across the sub-block from its value now to its value n samples on.
    driftStartLeft = driftStartRight = driftSpanLeft = driftSpanRight = 0.0;
    driftWarmup = driftHeat = 0.0;
    if (drift != nullptr)
    {
        // Warmup, heat and ageHeat together lower the transistor temperature offset and the tube
        // heater in proportion.
        const double g = drift->getWarmup() * drift->getHeat() * ageHeat;
        transistorLeft.setTemperatureOffset (ageTemperature - 0.00026 * g);
        transistorRight.setTemperatureOffset (ageTemperature - 0.00026 * g);
        tubeLeft.setHeater ((1.0 - 0.01 * g) * ageHeater);
        tubeRight.setHeater ((1.0 - 0.01 * g) * ageHeater);

        driftStartLeft = drift->valueAt (0, driftOffset);
        driftSpanLeft = drift->valueAt (0, driftOffset + n) - driftStartLeft;
        driftStartRight = drift->valueAt (1, driftOffset);
        driftSpanRight = drift->valueAt (1, driftOffset + n) - driftStartRight;
        driftWarmup = drift->getWarmup();
        driftHeat = drift->getHeat();
    }
    // Chosen so that sample n − 1 of a sub-block reaches the drift value n samples on. With n = 5
    // the step is 0.25. A one-sample block gets 0 and stays at the start value.
    driftStep = n > 1 ? 1.0 / (n - 1) : 0.0;
}

void InputStage::runActive (double* workL, double* workR, int n, int factor) noexcept
{
    // The tube pair takes only the drive factor; the transistor pair also takes supplyE as its
    // rail headroom.
    if (isTubeCircuit)
        runTubes (workL, workR, n, factor, supplyF);
    else
        runTransistors (workL, workR, n, factor, supplyE, supplyF);
}

void InputStage::processPiece (double* inLeft, double* inRight, int n, int driftOffset) noexcept
{
    // A pending index from requestOversamplingIndex switches here, between pieces. The new
    // oversampler is cleared, and with the own oversampling the output is muted for 5 ms, 240
    // samples at 48 kHz, while it settles.
    if (requestedIndex != currentIndex)
    {
        currentIndex = requestedIndex;
        updateInternalRates();
        if (oversamplersBuilt)
            oversamplers[static_cast<std::size_t> (currentIndex - 1)]->reset();
        if (! externalOversampling)
            muteSamples = static_cast<int> (std::ceil (0.005 * sampleRate));
    }

    // The owner may switch the own oversampling off or on between blocks.
    if (ownOversamplingInUse() != internalRateUsesOwn)
        updateInternalRates();

    if (! externalSubBlocks)
        takeSubBlockValues (n, driftOffset);

    double* workL = workLeft.data();
    double* workR = workRight.data();
    unsigned char* silent = silentSamples.data();

    // Silence is a run of exactly zero samples, counted across blocks, so that where a
    // block happens to end never decides it. The amplifier rests through it.
    for (int i = 0; i < n; ++i)
    {
        // The count saturates at 64. A sample is silent from the 64th consecutive pair of exact
        // zeros on, and any non-zero sample on either channel resets the count.
        zeroRun = inLeft[i] == 0.0 && inRight[i] == 0.0 ? std::min (zeroRun + 1, silentRun) : 0;
        silent[i] = zeroRun >= silentRun ? 1 : 0;
    }

    // The models work on copies, because the original input is still needed for the gate, the
    // supply load and the dry side of the fade.
    std::copy (inLeft, inLeft + n, workL);
    std::copy (inRight, inRight + n, workR);

    if (internalRateUsesOwn)
    {
        // The own oversampling runs whole pieces: a piece with any sound in it is active.
        bool anyActive = false;
        // The oversampler cannot skip parts of a piece, so one non-silent sample marks the whole
        // piece active. The processed signal is downsampled back into the work buffers.
        for (int i = 0; i < n && ! anyActive; ++i)
            anyActive = silent[i] == 0;
        for (int i = 0; i < n; ++i)
            silent[i] = anyActive ? 0 : 1;
        if (anyActive)
        {
            double* workChannels[] = { workL, workR };
            juce::dsp::AudioBlock<double> workBlock (workChannels, 2, static_cast<std::size_t> (n));
            auto* os = oversamplers[static_cast<std::size_t> (currentIndex - 1)].get();
            auto up = os->processSamplesUp (juce::dsp::AudioBlock<const double> (workBlock));
            runActive (up.getChannelPointer (0), up.getChannelPointer (1), n, 1 << currentIndex);
            os->processSamplesDown (workBlock);
        }
    }

    for (int start = 0; start < n;)
    {
        int end = start + 1;
        while (end < n && silent[end] == silent[start])
            ++end;

        // Silent runs output the running means instead of running the model, but the drive still
        // glides once per sample. The slew state is moved to the mean, so sound resumes from
        // there.
        if (silent[start] != 0)
        {
            for (int i = start; i < end; ++i)
            {
                driveSmoothed += (driveTarget - driveSmoothed) * driveCoef;
                workL[i] = dcLeft;
                workR[i] = dcRight;
            }
            lastLeft = dcLeft;
            lastRight = dcRight;
        }
        else if (! internalRateUsesOwn)
        {
            runActive (workL + start, workR + start, end - start, 1);
        }
        start = end;
    }

    // The running means follow the processed work signal sample by sample; in silence
    // they hold, since the work signal is the mean itself.
    for (int i = 0; i < n; ++i)
    {
        // Updated after the models and before the mute, so the means follow the model output and
        // never the muted zeros.
        dcLeft += (workL[i] - dcLeft) * dcCoef;
        dcRight += (workR[i] - dcRight) * dcCoef;
    }

    // The mute may span several pieces; whatever is left carries over in muteSamples.
    if (muteSamples > 0)
    {
        const int muted = std::min (n, muteSamples);
        std::fill (workL, workL + muted, 0.0);
        std::fill (workR, workR + muted, 0.0);
        muteSamples -= muted;
    }

    const double warmup = driftWarmup;
    const double heat = driftHeat;
    // Drift is interpolated by position inside the sub-block. With external sub-blocks the
    // position runs across pieces until the next beginSubBlock.
    const int position = subBlockPosition;
    subBlockPosition += n;

    const auto& cs = *settings;
    const double offset = 1e-6 * cs.dcOffsetMicro;
    const bool tube = isTubeCircuit;

    // Left and right run side by side, lane 0 left and lane 1 right.
    const __m128d pole = _mm_set1_pd (highPassPole);
    const __m128d fastCoef = _mm_set1_pd (leakFastCoef);
    const __m128d slowCoef = _mm_set1_pd (leakSlowCoef);
    const __m128d leakAmount = _mm_set1_pd (cs.leakAmount);
    const __m128d leakAge = _mm_set1_pd (ageLeak);
    const __m128d shelfStep = _mm_set1_pd (shelfCoef);
    const __m128d peakDecay = _mm_set1_pd (gatePeakDecay);
    const __m128d driftStart = _mm_setr_pd (driftStartLeft, driftStartRight);
    const __m128d driftSpan = _mm_setr_pd (driftSpanLeft, driftSpanRight);
    const __m128d driftDepth = _mm_set1_pd (cs.driftDepth);
    const __m128d driftWarmupTerm = _mm_set1_pd (0.30000000000000004 * warmup + 0.7);
    const __m128d driftHeatTerm = _mm_set1_pd (0.5 * heat + 1.0);
    const __m128d offsetPair = _mm_set1_pd (offset);
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d signBit = _mm_set1_pd (-0.0);

    __m128d highPassIn = _mm_setr_pd (highPassInLeft, highPassInRight);
    __m128d highPassOut = _mm_setr_pd (highPassOutLeft, highPassOutRight);
    __m128d leakFast = _mm_setr_pd (leakFastLeft, leakFastRight);
    __m128d leakSlow = _mm_setr_pd (leakSlowLeft, leakSlowRight);
    __m128d shelf = _mm_setr_pd (shelfLeft, shelfRight);
    __m128d gatePeak = _mm_setr_pd (gatePeakLeft, gatePeakRight);

    for (int i = 0; i < n; ++i)
    {
        const double inL = inLeft[i];
        const double inR = inRight[i];
        const __m128d in = _mm_setr_pd (inL, inR);
        const __m128d w = _mm_setr_pd (workL[i], workR[i]);

        // DC-blocking high-pass: y = pole · (y + x − previous x), run at the base rate on the
        // processed signal.
        highPassOut = _mm_mul_pd (_mm_sub_pd (_mm_add_pd (w, highPassOut), highPassIn), pole);
        highPassIn = w;

        // The coupling leaks a little of what it removes, as a real capacitor's losses do.
        const __m128d r = _mm_sub_pd (w, highPassOut);
        leakFast = _mm_add_pd (leakFast, _mm_mul_pd (_mm_sub_pd (r, leakFast), fastCoef));
        leakSlow = _mm_add_pd (leakSlow, _mm_mul_pd (_mm_sub_pd (r, leakSlow), slowCoef));
        // The removed part is followed by a fast and a slow one-pole, mixed 60/40, and added back
        // in proportion to the circuit's leak and the age leak.
        const __m128d leak = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (0.6), leakFast), _mm_mul_pd (_mm_set1_pd (0.4), leakSlow));
        __m128d m = _mm_add_pd (highPassOut, _mm_mul_pd (_mm_mul_pd (leak, leakAmount), leakAge));

        if (isCircuit1)
        {
            shelf = _mm_add_pd (shelf, _mm_mul_pd (_mm_sub_pd (m, shelf), shelfStep));
            // Only circuit 1: a 200 Hz one-pole low-pass of m is added with weight (gain − 1),
            // which lifts the lows by the set amount.
            m = _mm_add_pd (m, _mm_mul_pd (_mm_set1_pd (lowShelfGain - 1.0), shelf));
        }

        if (tube)
        {
            // std::max (a, b) is b > a ? b : a, which is what the maximum instruction gives for (b, a).
            gatePeak = _mm_max_pd (_mm_mul_pd (peakDecay, gatePeak), _mm_andnot_pd (signBit, in));
            // The gate follows the dry input's peak, not the processed signal, and both lanes
            // share one gain: either lane above 1e-4 opens it. The output is scaled by 0.3 when
            // fully closed and by 1.0 when fully open.
            if (_mm_movemask_pd (_mm_cmpgt_pd (gatePeak, _mm_set1_pd (1e-4))) != 0)
                gateGain = std::min (gateGain + gateAttackStep, 1.0);
            else
                gateGain *= gateRelease;
            m = _mm_mul_pd (m, _mm_set1_pd (0.3 + 0.7 * gateGain));
        }

        __m128d t = _mm_setzero_pd();
        if (drift != nullptr)
        {
            t = _mm_add_pd (driftStart, _mm_mul_pd (_mm_set1_pd ((position + i) * driftStep), driftSpan));
            // Scales the signal by 1 + t · depth · (0.3 · warmup + 0.7) · (0.5 · heat + 1).
            // Example: t = 0.1, depth 0.005, warmup 1 and heat 1 give 1.00075.
            m = _mm_mul_pd (m, _mm_add_pd (one, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (t, driftDepth), driftWarmupTerm), driftHeatTerm)));
        }

        // Outside silence the offset is fully applied. In silence it ramps toward full at
        // offsetRampStep per sample, from 0 after a reset.
        offsetRamp = silent[i] != 0 ? std::min (offsetRamp + offsetRampStep, 1.0) : 1.0;

        fade.advance();
        const double g = fade.gain();

        if (g > 0.0)
        {
            const __m128d gain = _mm_set1_pd (g);
            // The offset is the circuit's value in microunits times 1e-6, so 800 gives 0.0008. It
            // is nudged by a tenth of the drift and faded in by the ramp.
            const __m128d dcOffset = _mm_mul_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (0.1), t), one), offsetPair),
                                                 _mm_set1_pd (offsetRamp));
            // Crossfade written in place: g = 1 gives the processed signal plus offset, and
            // smaller g mixes back the dry input.
            const __m128d out = _mm_add_pd (_mm_mul_pd (in, _mm_set1_pd (1.0 - g)), _mm_mul_pd (gain, _mm_add_pd (m, dcOffset)));
            _mm_storel_pd (inLeft + i, out);
            _mm_storeh_pd (inRight + i, out);
            // Per-sample supply load, scaled by the fade gain. Left holds rectified level times
            // drive plus the circuit's idle draw; right holds the signed sum times drive.
            supplyLoadLeft[static_cast<std::size_t> (i)] = ((std::abs (inL) + std::abs (inR)) * driveSmoothed * 0.03 + cs.idleDraw) * g;
            supplyLoadRight[static_cast<std::size_t> (i)] = (inL + inR) * 0.03 * g * driveSmoothed;
        }
        else
        {
            // A bypassed stage passes its input untouched, signed zeros included.
            supplyLoadLeft[static_cast<std::size_t> (i)] = 0.0;
            supplyLoadRight[static_cast<std::size_t> (i)] = 0.0;
        }
    }

    // The filter, leak, shelf and gate-peak state goes back into members so the next piece
    // continues where this one ended.
    _mm_storel_pd (&highPassInLeft, highPassIn);
    _mm_storeh_pd (&highPassInRight, highPassIn);
    _mm_storel_pd (&highPassOutLeft, highPassOut);
    _mm_storeh_pd (&highPassOutRight, highPassOut);
    _mm_storel_pd (&leakFastLeft, leakFast);
    _mm_storeh_pd (&leakFastRight, leakFast);
    _mm_storel_pd (&leakSlowLeft, leakSlow);
    _mm_storeh_pd (&leakSlowRight, leakSlow);
    _mm_storel_pd (&shelfLeft, shelf);
    _mm_storeh_pd (&shelfRight, shelf);
    _mm_storel_pd (&gatePeakLeft, gatePeak);
    _mm_storeh_pd (&gatePeakRight, gatePeak);
}

} // namespace ombrix::circuits
