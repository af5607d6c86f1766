// The processor's audio side: preparation, the two entry points, the block core and the
// transitions it schedules. The arithmetic lives in the signal chain, the sections and
// the small transition classes; this file decides what runs when.

#include "processor/Ombrix262Processor.h"

#include "support/DebugLog.h"
#include "processor/engine/MeterMath.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/parameters/DeviceAge.h"
#include "processor/parameters/ParameterRemap.h"
#include "processor/engine/TransitionLengths.h"

#include <algorithm>
#include <cmath>

namespace ombrix
{
namespace
{
// Largest absolute sample value over n samples, taken in double precision; returns 0 when n is
// zero or negative.
template <typename T>
double peakOf (const T* samples, int n) noexcept
{
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs ((double) samples[i]));
    return peak;
}

// NaN or an infinity anywhere turns the product sum into NaN; the loop vectorises.
template <typename T>
bool isFinite (const T* samples, int n) noexcept
{
    // Each sample is multiplied by zero, so the sum stays exactly zero for finite input; n of zero
    // or less counts as finite.
    T acc = 0;
    for (int i = 0; i < n; ++i)
        acc += samples[i] * (T) 0;
    // NaN never compares equal to zero, so one bad sample makes the whole channel fail.
    return acc == (T) 0;
}

// Converts decibels to a linear amplitude factor as 10^(dB/20): 0 dB gives 1.0 and -6 dB gives
// about 0.501.
double gainFromDb (float dB) noexcept { return std::pow (10.0, (double) dB * 0.05); }

// Index 1 gives the chain 4 transformer sub-steps; every other index gives 2.
int transformerSubSteps (int oversamplingIndex) noexcept { return oversamplingIndex == 1 ? 4 : 2; }

// Host rate times 2^index, with the index clamped to 0..4: 48000 Hz at index 2 gives 192000 Hz,
// and an index of 7 is treated as 4.
double oversampledRateFor (double hostRate, int oversamplingIndex) noexcept
{
    return hostRate * (double) (1 << std::clamp (oversamplingIndex, 0, 4));
}
} // namespace

//==============================================================================
void Ombrix262Processor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    DebugLog::getInstance().logStartup ("prepareToPlay sampleRate=" + juce::String (sampleRate, 1)
                                        + " samplesPerBlock=" + juce::String (samplesPerBlock)
                                        + " inputs=" + juce::String (getTotalNumInputChannels())
                                        + " outputs=" + juce::String (getTotalNumOutputChannels()));
    // Runs first, because the host-bypass setup below reads hostSampleRate, blockSize, bypass and
    // computedLatencySamples as the engine sets them.
    prepareEngine (sampleRate, samplesPerBlock);

    // The host's bypass is not the engine's: a restored state's restart leaves it running.
    hostBypass.prepare (bypass.getLength());
    // The ring is sized for the longest latency of any factor, so a later factor change never
    // needs a bigger ring.
    hostDryRing.prepare (blockSize, longestLatencySamples() + 1);
    // The delay is clamped to the ring's mask so that it can never reach past the ring's length.
    hostBypassDelay = std::clamp (computedLatencySamples, 0, hostDryRing.getMask());
    cutOffFade.prepare (transitionSamples (hostSampleRate, 0.0015));
    // Takes the restart counter's current value, so restarts counted before this preparation do
    // not start a cut-off fade in the first block.
    restartsHeard = engineRestarts.load (std::memory_order_relaxed);
    cutOffFadeStarted = false;
}

// Worst-case latency over every oversampling index from 1 to kMaxIndex, rounded up: a largest
// latency of 5.21 samples gives 6.
int Ombrix262Processor::longestLatencySamples() const noexcept
{
    double longest = 0.0;
    for (int k = 1; k <= GlobalOversamplers::kMaxIndex; ++k)
        longest = std::max (longest, globalOversamplers.getLatency (k));
    return (int) std::ceil (longest);
}

void Ombrix262Processor::prepareEngine (double sampleRate, int samplesPerBlock)
{
    const auto& p = parameters;

    monoInput = getTotalNumInputChannels() < 2;
    meterValues.monoInput.store (monoInput, std::memory_order_relaxed);
    // Every length below is a sample count converted to int: a rate that is not a
    // positive finite number (never sent by a sane host) runs as the default rate.
    hostSampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate < 1.0e7 ? sampleRate : 48000.0;
    // A block size of zero or less is raised to 1, so the piece and ring sizes derived from it are
    // never zero.
    blockSize = std::max (1, samplesPerBlock);

    for (auto& vu : vuMeters)
        vu.prepare (hostSampleRate);
    loudness.prepare (hostSampleRate, getTotalNumOutputChannels(), blockSize);

    // The oversamplers are built before the chain is prepared, and before longestLatencySamples()
    // reads their latencies.
    globalOversamplers.build (blockSize);

    const int index = remap::oversamplingIndex (p.output.oversampling.raw());
    currentOversamplingIndex = index;
    const double osRate = oversampledRateFor (hostSampleRate, index);

    // The chain runs at the oversampled rate; a host block of blockSize samples reaches it as
    // blockSize times 2^index samples.
    chain.prepare (osRate, transformerSubSteps (index), blockSize);

    const int trueRail = remap::roundedChoice (p.input.trueRail.raw(), 0, 2);
    instanceVariation.setTrueRail (trueRail);
    const int age = remap::roundedChoice (p.output.age.raw(), 0, 3);
    // The seed's spread is scaled by the age row's factor, so the device age changes how far
    // instances differ.
    chain.seedAll (instanceVariation.takeSeedForApplication(), instanceVariation.getSpread() * DeviceAge::spreadFactor (age), trueRail);
    // Stored so that later changes of the rail and the age can be compared with what was last
    // applied.
    lastTrueRailRaw = trueRail;
    applyDeviceAge (age);
    lastDeviceAgeTested = age;

    // The master switch's state first: a processor prepared while switched off reports
    // no latency from the start.
    bypass.prepare (hostSampleRate, p.input.enable.on());
    blockPowered = bypass.isPowered();
    meterValues.blockPowered.store (blockPowered, std::memory_order_relaxed);

    // Computed after bypass.prepare: computeLatencySamples returns 0 while the block is not
    // powered.
    computedLatencySamples = computeLatencySamples();
    setRequestedLatencySamples (computedLatencySamples);
    reportRequestedLatencyToHost();
    lastReportedLatencySamples = computedLatencySamples;

    // The input gain ramp lasts 20 ms: 960 samples at 48 kHz.
    inputGainSmoother.reset ((int) std::floor (hostSampleRate * 0.02));
    // Starts at the target, so the first block does not ramp up from a stale value.
    inputGainSmoother.setCurrentAndTargetValue (gainFromDb (p.input.gain.get()));
    chain.setOutputGainNow (gainFromDb (p.output.gain.get()));

    parallelMix.prepare (hostSampleRate, p.output.parallelMix.get());
    appliedMix = parallelMix.advance (p.output.parallelMix.get());
    subBlockPhase = 0;
    subBlockProcessed = false;
    subBlockSumSquares = 0.0;

    // Fade lengths as sample counts: 1.5 ms is 72 samples at 48 kHz; the preset fade's first
    // length is at most 8 samples.
    const int outFadeLength = transitionSamples (hostSampleRate, 0.0015);
    jumpFade.prepare (0, transitionSamples (hostSampleRate, 0.005));
    playPosition.reset();
    restoreFade.prepare (outFadeLength, transitionSamples (hostSampleRate, 0.3));
    presetFade.prepare (std::min (outFadeLength, 8), transitionSamples (hostSampleRate, 0.04));
    // Requests raised before or during preparation are dropped; the restart itself stands in for
    // them.
    stateRestoredRequest.store (false);
    presetChangedRequest.store (false);
    reconfigurationRequest.store (false);
    startupGuard.prepare (hostSampleRate);
    reconfiguration.prepare (hostSampleRate);

    // The engine's dry ring uses the same sizing as the host's, so crossfades and the guard can
    // reach back by any latency.
    dryRing.prepare (blockSize, longestLatencySamples() + 1);

    // Must be set before preRoll(), which returns at once while prepared is false.
    prepared.store (true);
    heardSincePreparation.store (false, std::memory_order_relaxed);
    preRoll();
    // Armed after the pre-roll, so the guard's full length starts with the first host block.
    startupGuard.arm();
}

void Ombrix262Processor::releaseResources()
{
    loudness.release();
    for (auto& vu : vuMeters)
        vu.reset();
    chain.reset();
    meterValues.resetLevels();
    meterValues.clearGainReduction();
    playPosition.reset();
    jumpFade.cancel();
    subBlockPhase = 0;
    // From here on processHostBlock clears every buffer it gets, until prepareToPlay runs again.
    prepared.store (false);
}

void Ombrix262Processor::preRoll()
{
    juce::ScopedNoDenormals noDenormals;

    // The rate and block size given to prepare: the buffers were sized for those, not
    // for whatever the framework has stored.
    if (! prepared.load() || hostSampleRate <= 0.0 || blockSize <= 0)
        return;
    // One second of pre-roll: 48000 samples at 48 kHz, run in chunks of at most blockSize.
    const int total = (int) std::round (hostSampleRate);
    if (total <= 0)
        return;

    // Allocated here, outside the audio callback, and always two channels wide; processBlockCore
    // still uses only as many channels as the host provides inputs.
    juce::AudioBuffer<double> buffer (2, blockSize);
    // While set, host ring writes, block-start requests, latency reporting, the cut-off fade, the
    // startup guard's end-of-sub-block step and the host bypass are all skipped.
    preRolling = true;
    for (int done = 0; done < total;)
    {
        const int c = std::min (blockSize, total - done);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            for (int i = 0; i < c; ++i)
                d[i] = (i % 2 == 0) ? -1e-15 : 1e-15;
        }
        // Each chunk is treated as its own host block, so the meters start fresh for it.
        startHostBlockMeters();
        processInPieces (buffer.getArrayOfWritePointers(), 2, c);
        done += c;
    }
    // Playback counts its sub-blocks from here.
    if (subBlockPhase > 0)
        endSubBlock();
    preRolling = false;

    // Clears what the pre-roll left in the meters, the play position and the jump fade, so
    // playback starts from a clean state.
    meterValues.resetLevels();
    playPosition.reset();
    jumpFade.cancel();
}

//==============================================================================
void Ombrix262Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // All four entry points share one template; only the host-bypass flag and the sample type
    // differ.
    processHostBlock (buffer, false);
}

void Ombrix262Processor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer, false);
}

void Ombrix262Processor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer, true);
}

void Ombrix262Processor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processHostBlock (buffer, true);
}

template <typename T>
void Ombrix262Processor::processHostBlock (juce::AudioBuffer<T>& buffer, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    // A processor that is not prepared outputs silence rather than stale samples.
    if (! prepared.load (std::memory_order_relaxed))
    {
        buffer.clear();
        return;
    }
    hostBlocksStarted.fetch_add (1, std::memory_order_relaxed);
    // Set before either path, so playHostBypassAlone also follows the host's current bypass state.
    hostBypass.setBypassed (hostBypassed);
    // A restored state is restarting the engine: its output is silent by now, and only
    // the host's bypassed signal goes on.
    if (engineBusy.exchange (true, std::memory_order_acquire))
    {
        startCutOffFade();
        playHostBypassAlone (buffer);
        return;
    }
    // A restart that took the engine between two blocks, without waiting for its fade-out
    // to be heard, left the output where it stood; the engine now rises from silence.
    if (const auto restarts = engineRestarts.load (std::memory_order_relaxed); restarts != restartsHeard)
    {
        restartsHeard = restarts;
        startCutOffFade();
    }
    // Cleared after a block in which the engine ran, so the next busy period or restart starts a
    // new cut-off fade.
    cutOffFadeStarted = false;
    processInSubBlocks (buffer);
    heardSincePreparation.store (true, std::memory_order_relaxed);
    // The silent hold is published with release ordering, so a reader that acquires restoreSilent
    // also sees this block's writes.
    if (restoreFade.isHeldSilent())
        restoreSilent.store (true, std::memory_order_release);
    // Releases the engine; the exchange at the top of the next block acquires it again.
    engineBusy.store (false, std::memory_order_release);
}

template <typename T>
void Ombrix262Processor::processInSubBlocks (juce::AudioBuffer<T>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    // One non-finite sample in any channel discards the whole block, on every channel.
    for (int c = 0; c < numChannels; ++c)
    {
        if (! isFinite (buffer.getReadPointer (c), n))
        {
            // Nothing of a broken block reaches the chain or the meters.
            if (! buffer.hasBeenCleared())
                buffer.clear();
            // A running cut-off fade still advances over the cleared block; otherwise the fade
            // only notes the silence.
            if (cutOffFade.isRunning())
                cutOffFade.process (buffer.getArrayOfWritePointers(), numChannels, n);
            else
                cutOffFade.noteSilence();
            return;
        }
    }

    // The play position belongs to the host's block: the later pieces of a split block
    // would otherwise all look like jumps.
    trackPlayPosition (n);

    // Loudness sees the input before processing and the output after it, both at the host's full
    // block length.
    loudness.noteInput (buffer.getArrayOfReadPointers(), numChannels, n);
    startHostBlockMeters();
    // At most 32 channels, to match the fixed pointer array in processInPieces.
    processInPieces (buffer.getArrayOfWritePointers(), std::min (numChannels, 32), n);
    loudness.pushOutput (buffer.getArrayOfReadPointers(), numChannels, n);
}

template <typename T>
void Ombrix262Processor::processInPieces (T* const* data, int numChannels, int n) noexcept
{
    // Pieces end where a sub-block ends, and never run longer than prepared; they refer
    // into the host's buffer.
    T* channels[32] {};
    const int maxPiece = std::max (1, blockSize);
    for (int offset = 0; offset < n;)
    {
        // A piece ends at whichever comes first: the end of the buffer, blockSize samples, or the
        // end of the current sub-block. With sub-blocks of 64 and a phase of 40, the first piece
        // is 24 samples, and after that whole sub-blocks follow.
        const int piece = std::min ({ n - offset, maxPiece, subBlockLength - subBlockPhase });
        for (int c = 0; c < numChannels; ++c)
            channels[c] = data[c] + offset;
        processPiece (channels, numChannels, piece);
        offset += piece;
    }
}

template <typename T>
void Ombrix262Processor::processPiece (T* const* channels, int numChannels, int numSamples) noexcept
{
    // The pre-roll is the engine's own; the host's bypass never hears it.
    const int nch = std::min ({ getTotalNumInputChannels(), 2, numChannels });
    // The dry input is written before the core changes the samples in place, so the host bypass
    // later reads the unprocessed signal.
    if (nch >= 1 && ! preRolling)
        hostDryRing.write (channels[0], nch > 1 ? channels[1] : nullptr, numSamples);

    processBlockCore (channels, numChannels, numSamples);
    if (preRolling)
        return;
    // Applied after the core, so it shapes the engine's output and not the dry signal.
    cutOffFade.process (channels, numChannels, numSamples);

    // The host compensates the latency it was told; the bypassed signal keeps it.
    hostBypassDelay = std::clamp (computedLatencySamples, 0, hostDryRing.getMask());
    // Mixes the delayed dry signal in while the host's bypass is on or still moving; skipped once
    // it has settled off.
    if (nch >= 1 && ! hostBypass.isSettledOff())
        hostBypass.apply (channels, nch, numSamples, hostDryRing, hostBypassDelay);
}

template <typename T>
void Ombrix262Processor::playHostBypassAlone (juce::AudioBuffer<T>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const int nch = std::min ({ getTotalNumInputChannels(), 2, numChannels });
    // Any non-finite channel stops the bypass from running for the whole block.
    bool finite = true;
    for (int c = 0; c < numChannels; ++c)
        finite = finite && isFinite (buffer.getReadPointer (c), n);

    const bool bypassRuns = nch >= 1 && ! hostBypass.isSettledOff() && finite;
    // With no bypass to play and no fade to finish, the whole block is silent.
    if (! bypassRuns && ! cutOffFade.isRunning())
    {
        buffer.clear();
        cutOffFade.noteSilence();
        return;
    }

    // The engine's side of the mix is silent but for the end of a fade-out it had no time
    // for; the delayed input goes on where it was. The pieces are short enough for any
    // prepared ring, whatever the host's block size.
    constexpr int pieceLength = subBlockLength;
    for (int offset = 0; offset < n; offset += pieceLength)
    {
        const int piece = std::min (pieceLength, n - offset);
        // For mono input both pointers refer to channel 0.
        T* channels[2] { buffer.getWritePointer (0) + offset, buffer.getWritePointer (nch > 1 ? 1 : 0) + offset };
        if (bypassRuns)
            hostDryRing.write (channels[0], nch > 1 ? channels[1] : nullptr, piece);
        // The engine's side is zeroed, and only the remaining cut-off fade writes into it.
        for (int c = 0; c < numChannels; ++c)
            std::fill_n (buffer.getWritePointer (c) + offset, piece, (T) 0);
        T* engineSide[2] { buffer.getWritePointer (0) + offset, buffer.getWritePointer (numChannels > 1 ? 1 : 0) + offset };
        cutOffFade.process (engineSide, numChannels, piece);
        if (bypassRuns)
            hostBypass.apply (channels, nch, piece, hostDryRing, hostBypassDelay);
    }
}

// Starts the fade at most once until processHostBlock clears the flag after a block in which the
// engine ran.
void Ombrix262Processor::startCutOffFade() noexcept
{
    if (! cutOffFadeStarted)
        cutOffFade.start();
    cutOffFadeStarted = true;
}

// A host that gives no play head, position or sample time skips the check; when update reports a
// jump, the jump fade is triggered.
void Ombrix262Processor::trackPlayPosition (int numSamples) noexcept
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto samples = position->getTimeInSamples())
                if (playPosition.update (*samples, numSamples))
                    jumpFade.trigger();
}

//==============================================================================
template <typename T>
void Ombrix262Processor::processBlockCore (T* const* channels, int numChannels, int n) noexcept
{
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = std::min (getTotalNumOutputChannels(), numChannels);
    // Output channels beyond the number of inputs are zeroed, so they never carry stale host data.
    for (int c = numInputs; c < numOutputs; ++c)
        std::fill (channels[c], channels[c] + n, (T) 0);

    const int nch = std::min ({ numInputs, 2, numChannels });

    // Written before any processing, so crossfades and the guard read the dry input delayed by the
    // latency.
    if (nch >= 1)
        dryRing.write (channels[0], nch > 1 ? channels[1] : nullptr, n);

    const bool subBlockStarts = subBlockPhase == 0;
    // During the pre-roll, requests stay pending for the first real block.
    if (! preRolling)
        takeBlockStartRequests (subBlockStarts);

    // Applied before the latency is recomputed, so the value reported below matches the factor in
    // use.
    chain.applyPendingOversampling();
    computedLatencySamples = computeLatencySamples();

    runMasterEnableStep (subBlockStarts);

    // Reported only when the value changes, and never during the pre-roll.
    if (computedLatencySamples != lastReportedLatencySamples && ! preRolling)
    {
        lastReportedLatencySamples = computedLatencySamples;
        setRequestedLatencySamples (computedLatencySamples);
    }

    // Since blockPowered changes only at a sub-block start, the latched subBlockProcessed stays
    // true for the whole sub-block.
    const bool processed = blockPowered && prepared.load (std::memory_order_relaxed) && nch >= 1;
    if (subBlockStarts)
    {
        subBlockProcessed = processed;
        beginSubBlock();
    }

    if (processed)
        runProcessedPath (channels, numChannels, nch, n);
    else
        runBypassedPath (channels, nch, n);

    runTail (channels, numChannels, nch, n);

    // The phase counts host samples in the current sub-block; reaching subBlockLength closes it.
    subBlockPhase += n;
    if (subBlockPhase >= subBlockLength)
        endSubBlock();
}

void Ombrix262Processor::beginSubBlock() noexcept
{
    subBlockSumSquares = 0.0;
    bypass.beginSubBlock();
    startupGuard.beginSubBlock();
    if (subBlockProcessed)
        chain.beginSubBlock (subBlockLength << std::clamp (currentOversamplingIndex, 0, 4));
}

void Ombrix262Processor::endSubBlock() noexcept
{
    // The count is taken before the reset; it can be less than subBlockLength when a pre-roll ends
    // in the middle of a sub-block.
    const int count = subBlockPhase;
    subBlockPhase = 0;
    if (count < 1)
        return;

    if (subBlockProcessed)
    {
        // Mean power per channel over the sub-block: sums of 12.8 over 64 samples give 0.1. For
        // mono the right side repeats the left, so this is the left channel's mean square.
        chain.endSubBlock (0.5 * subBlockSumSquares / count, count << std::clamp (currentOversamplingIndex, 0, 4));
        applyDriftToTransformers();
    }
    if (! preRolling)
        startupGuard.endSubBlock (count);
}

void Ombrix262Processor::takeBlockStartRequests (bool subBlockStarts) noexcept
{
    // Each exchange consumes a request once, so a request raised during a block is taken at the
    // start of the next piece.
    if (stateRestoredRequest.exchange (false))
        restoreFade.trigger();
    restoreFade.setHeld (restoreHold.load (std::memory_order_relaxed));
    if (presetChangedRequest.exchange (false))
        presetFade.trigger();

    // Without built oversamplers no factor change is started or swapped.
    if (! globalOversamplers.isBuilt())
        return;

    // Read once: the host's automation and a restored state may set it mid-block.
    const int requested = getRequestedOversamplingIndex();
    const bool forced = reconfigurationRequest.exchange (false);
    // A new factor is requested only while no crossfade is running and the index is in the range 1
    // to 4.
    if (reconfiguration.isIdle() && requested >= 1 && requested <= 4 && (requested != currentOversamplingIndex || forced))
        reconfiguration.requestOversampling (requested);
    else if (forced)
        reconfigurationRequest.store (true); // taken over once the running crossfade is done

    // The factor changes only where a sub-block starts, so every sub-block runs at one rate.
    if (subBlockStarts && reconfiguration.isAwaitingSwap())
    {
        const int pending = reconfiguration.getPendingOversamplingIndex();
        // An index outside 1 to 4 completes the swap without rebuilding anything.
        const bool swapped = pending >= 1 && pending <= 4;
        if (swapped)
        {
            globalOversamplers.reset (pending);
            reprepareForOversampling (pending);
        }
        reconfiguration.completeSwap (swapped);
    }
}

void Ombrix262Processor::runMasterEnableStep (bool subBlockStarts) noexcept
{
    // The enable state is fed on every piece, but the powered state is read only where a sub-block
    // starts.
    bypass.onBlockStart (parameters.input.enable.on());
    if (! subBlockStarts)
        return;
    blockPowered = bypass.isPowered();
    meterValues.blockPowered.store (blockPowered, std::memory_order_relaxed);

    // Only a block that has just been switched off, with a crossfade pending and oversamplers
    // built, goes on.
    if (blockPowered || reconfiguration.isIdle() || preRolling || ! globalOversamplers.isBuilt())
        return;

    // Nothing processed is heard: whatever waits for the crossfade applies at once.
    const auto pending = reconfiguration.abandon();
    if (pending.oversamplingIndex >= 1 && pending.oversamplingIndex <= 4)
    {
        globalOversamplers.reset (pending.oversamplingIndex);
        reprepareForOversampling (pending.oversamplingIndex);
    }
    if (pending.circuit)
    {
        // The circuit and the variation use the current parameter values, not the values from when
        // the crossfade was requested.
        const int raw = parameters.input.circuit.index();
        applyCircuit (remap::inputCircuit (raw), raw);
    }
    if (pending.variation)
    {
        const int raw = parameters.input.trueRail.index();
        applyVariation (remap::trueRail (raw), raw, remap::deviceAgeRow (parameters.output.age.raw()));
    }
}

template <typename T>
void Ombrix262Processor::runProcessedPath (T* const* channels, int numChannels, int nch, int n) noexcept
{
    const auto& p = parameters;

    // Input gain, ramped sample by sample.
    inputGainSmoother.setTargetValue (gainFromDb (p.input.gain.get()));
    // The loop is skipped when the gain has settled within 1e-9 of unity; both channels get the
    // same gain at each sample.
    if (inputGainSmoother.isSmoothing() || std::abs (inputGainSmoother.getCurrentValue() - 1.0) > 1e-9)
    {
        for (int i = 0; i < n; ++i)
        {
            const double g = inputGainSmoother.getNextValue();
            for (int c = 0; c < nch; ++c)
                channels[c][i] = static_cast<T> (channels[c][i] * g);
        }
    }

    // Input meters.
    const T* inL = channels[0];
    const T* inR = nch > 1 ? channels[1] : channels[0];
    // Summed on from the sub-block so far: where the piece starts never changes a rounding.
    double sumSquares = subBlockSumSquares;
    for (int i = 0; i < n; ++i)
    {
        const double l = inL[i], r = inR[i];
        vuMeters[inputLeft].processSample (l);
        vuMeters[inputRight].processSample (r);
        sumSquares += l * l + r * r;
    }
    subBlockSumSquares = sumSquares;
    // Peaks are taken after the input gain, so the input meters show the level that reaches the
    // chain.
    MeterValues::put (meterValues.inputPeakDb[0], peakToDb (hostBlockPeak (0, peakOf (channels[0], n))));
    MeterValues::put (meterValues.inputPeakDb[1], nch > 1 ? peakToDb (hostBlockPeak (1, peakOf (channels[1], n))) : -120.0f);

    // True only for the first piece of a sub-block.
    syncParametersToDsp (subBlockPhase == 0);

    // Up to the oversampled rate.
    auto* oversampler = globalOversamplers.template get<T> (currentOversamplingIndex);
    const auto osChannels = (std::size_t) std::min (numChannels, 2);
    juce::dsp::AudioBlock<T> hostBlock (channels, osChannels, (std::size_t) n);
    T* left = channels[0];
    T* right = nch == 2 ? channels[1] : nullptr;
    int m = n;
    if (oversampler != nullptr)
    {
        auto up = oversampler->processSamplesUp (hostBlock);
        m = (int) up.getNumSamples();
        left = up.getChannelPointer (0);
        // The right pointer is null for mono, so the chain processes the left channel alone.
        right = (up.getNumChannels() >= 2 && nch == 2) ? up.getChannelPointer (1) : nullptr;
    }

    // The target is set before processing so that the chain's own ramp starts in this piece.
    chain.setOutputGainTarget (gainFromDb (p.output.gain.get()));
    chain.process (left, right, m);

    // Downsampling writes the result back into the host's channels.
    if (oversampler != nullptr)
        oversampler->processSamplesDown (hostBlock);

    // While a reconfiguration runs, it crossfades the output with the dry ring delayed by the
    // current latency.
    if (! reconfiguration.isIdle())
        reconfiguration.apply (channels[0], nch == 2 ? channels[1] : nullptr, n, dryRing, computedLatencySamples, chain.getOutputGain());

    // Output meters see the processed signal before the fades and the guard.
    const T* outL = channels[0];
    const T* outR = nch > 1 ? channels[1] : channels[0];
    double peakL = 0.0, peakR = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double l = outL[i], r = outR[i];
        peakL = std::max (peakL, std::abs (l));
        peakR = std::max (peakR, std::abs (r));
        vuMeters[outputLeft].processSample (l);
        vuMeters[outputRight].processSample (r);
    }

    const auto& stagePeaks = chain.getStagePeaks();
    for (int s = 0; s < SignalChain::numStages; ++s)
        MeterValues::put (meterValues.stagePeakDb[(std::size_t) s], peakToDb (stagePeaks[(std::size_t) s]));


    peakL = hostBlockPeak (2, peakL);
    peakR = hostBlockPeak (3, peakR);
    MeterValues::put (meterValues.outputPeakDb[0], peakToDb (peakL));
    // For mono the right output meter shows the left peak.
    MeterValues::put (meterValues.outputPeakDb[1], peakToDb (nch == 2 ? peakR : peakL));

    chain.publishGainReduction (meterValues);
}

template <typename T>
void Ombrix262Processor::runBypassedPath (T* const* channels, int nch, int n) noexcept
{
    if (nch >= 1)
    {
        const T* inL = channels[0];
        const T* inR = nch > 1 ? channels[1] : channels[0];
        for (int i = 0; i < n; ++i)
        {
            vuMeters[inputLeft].processSample (inL[i]);
            vuMeters[inputRight].processSample (inR[i]);
        }
    }
    // Channels that are missing show -120 dB.
    MeterValues::put (meterValues.inputPeakDb[0], nch >= 1 ? peakToDb (hostBlockPeak (0, peakOf (channels[0], n))) : -120.0f);
    MeterValues::put (meterValues.inputPeakDb[1], nch >= 2 ? peakToDb (hostBlockPeak (1, peakOf (channels[1], n))) : -120.0f);
    // No gain reduction applies while the engine is bypassed.
    meterValues.clearGainReduction();
}

template <typename T>
void Ombrix262Processor::runTail (T* const* channels, int numChannels, int nch, int n) noexcept
{
    // The fades run in this order on every piece, after both paths, then the bypass crossfade
    // against the dry ring.
    jumpFade.apply (channels, numChannels, n);
    restoreFade.apply (channels, numChannels, n);
    presetFade.apply (channels, numChannels, n);
    if (! bypass.isIdle())
        bypass.apply (channels, numChannels, n, dryRing);

    // The guard runs only for real blocks with the engine enabled; it gets at least one dry
    // channel.
    if (startupGuard.isActive() && n >= 1 && ! preRolling
        && parameters.input.enable.on())
        startupGuard.apply (channels, std::min (numChannels, 2), n, dryRing, std::max (nch, 1));

    // The processed path already measured its output; unpowered sub-blocks measure it here, after
    // the fades and the bypass.
    if (! blockPowered)
    {
        if (nch >= 1)
        {
            const T* outL = channels[0];
            const T* outR = nch > 1 ? channels[1] : channels[0];
            for (int i = 0; i < n; ++i)
            {
                vuMeters[outputLeft].processSample (outL[i]);
                vuMeters[outputRight].processSample (outR[i]);
            }
        }
        MeterValues::put (meterValues.outputPeakDb[0], nch >= 1 ? peakToDb (hostBlockPeak (2, peakOf (channels[0], n))) : -120.0f);
        MeterValues::put (meterValues.outputPeakDb[1], nch >= 2 ? peakToDb (hostBlockPeak (3, peakOf (channels[1], n))) : -120.0f);
    }

    // Over the host's block so far, like the peaks: a 64-sample piece of a low tone says
    // little about the stereo image.
    float correlation = -2.0f;
    if (nch == 2 && n >= 1)
    {
        // The sums and the count build up over the pieces of one host block, so every piece
        // publishes the correlation for the block so far.
        auto& [sLL, sRR, sLR] = hostBlockCorrelationSums;
        for (int i = 0; i < n; ++i)
        {
            const double l = channels[0][i], r = channels[1][i];
            sLL += l * l;
            sRR += r * r;
            sLR += l * r;
        }
        hostBlockCorrelationCount += n;
        correlation = stereoCorrelation (sLL, sRR, sLR, hostBlockCorrelationCount);
    }
    MeterValues::put (meterValues.outputCorrelation, correlation);

    MeterValues::put (meterValues.inputVuDb, (float) std::max (vuMeters[inputLeft].getLevelDb(), vuMeters[inputRight].getLevelDb()));
    MeterValues::put (meterValues.outputVuDb, (float) std::max (vuMeters[outputLeft].getLevelDb(), vuMeters[outputRight].getLevelDb()));
}

//==============================================================================
void Ombrix262Processor::reprepareForOversampling (int index) noexcept
{
    // The chain is reprepared at the new rate before the index is recorded, so the index always
    // matches the chain's rate.
    chain.reprepare (oversampledRateFor (hostSampleRate, index), transformerSubSteps (index));
    currentOversamplingIndex = index;
}

int Ombrix262Processor::computeLatencySamples() const noexcept
{
    // Nothing is reported while the block is switched off, matching the dry signal it passes.
    if (! blockPowered)
        return 0;
    // The host is told exactly this at every factor: each oversampler's fractional delay
    // already makes its delay a whole number of samples (16x: 5.21 + 0.79), so any sample
    // more would put the track that much early against its neighbours.
    const double global = globalOversamplers.getLatency (currentOversamplingIndex);
    // Rounded to the nearest sample: an oversampler latency of 6.0 plus a section latency of 3.0
    // gives 9.
    return (int) std::lround (global + chain.getSectionLatency());
}

// These only set flags; takeBlockStartRequests acts on them at the audio thread's next piece.
void Ombrix262Processor::raiseStateRestoredRequest() noexcept { stateRestoredRequest.store (true); }
void Ombrix262Processor::raisePresetChangedRequest() noexcept { presetChangedRequest.store (true); }
void Ombrix262Processor::requestOversamplingReconfiguration() noexcept { reconfigurationRequest.store (true); }

// Explicit instantiations for both sample types.
template void Ombrix262Processor::processInSubBlocks<float> (juce::AudioBuffer<float>&) noexcept;
template void Ombrix262Processor::processInSubBlocks<double> (juce::AudioBuffer<double>&) noexcept;

} // namespace ombrix
