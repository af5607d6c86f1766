#pragma once

#include "circuits/dynamics/CompressorSection.h"
#include "circuits/analog/CrosstalkModel.h"
#include "circuits/analog/DriftModel.h"
#include "circuits/filter/FilterSection.h"
#include "circuits/dynamics/HFCompressorSection.h"
#include "circuits/dynamics/HFSoftClipSection.h"
#include "circuits/stages/InputStage.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/dynamics/SubCompressorSection.h"
#include "circuits/stages/Transformer.h"
#include "circuits/width/WidthSection.h"
#include "circuits/eq/EQSection.h"
#include "processor/engine/MeterValues.h"
#include "processor/engine/SupplyLoadTaps.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace ombrix
{

// The modelled signal path at the oversampled rate: every section in its fixed order per
// oversampled sample, with the supply, crosstalk and gain terms that couple them. The
// processor sets the sections' parameters and schedules the blocks; the per-sample work
// lives here.
class SignalChain
{
public:
    // The sections, in construction order. The processor's parameter sync calls their
    // setters directly.
    circuits::Transformer inputTransformer;
    circuits::InputStage inputStage;
    circuits::FilterSection filter;
    circuits::SubCompressorSection subCompressor;
    circuits::HFCompressorSection hfCompressor;
    circuits::HFSoftClipSection hfSoftClip;
    circuits::CompressorSection compressor;
    circuits::EQSection eq;
    circuits::WidthSection width;
    circuits::Transformer outputTransformer;
    circuits::Transformer extraTransformer;
    circuits::PowerSupply powerSupply;
    circuits::CrosstalkModel crosstalk;
    circuits::DriftModel drift;

    // Order of the stage peaks: the level entering each section.
    using Stage = MeterValues::Stage;
    static constexpr int numStages = MeterValues::numStages;

    // Prepares every section at the oversampled rate for host blocks of up to maxHostBlock
    // samples. The first call allocates; later calls at the same block size do not.
    void prepare (double oversampledRate, int transformerSubSteps, int maxHostBlock);

    // A new oversampled rate while audio runs: the sections re-derive their coefficients
    // and keep their settings and state; the ramps keep their value. Allocation-free.
    void reprepare (double oversampledRate, int transformerSubSteps);

    // Clears every section's state (the drift model keeps its own).
    void reset();

    // Seeds every section with the instance seed and its spread (preparation).
    void seedAll (std::uint64_t seed, double spread, int trueRail);

    // The circuit application: the input circuit reaches every section it shapes.
    void applyCircuit (int circuit) noexcept;
    bool isExtraTransformerActive() const noexcept { return extraTransformerActive; }

    // The variation application: new tolerances for every section (the extra transformer
    // keeps the ones it got at preparation).
    void applyVariation (std::uint64_t seed, double spread, int trueRail) noexcept;

    // An older or newer unit: the device-age row reaches the supply, crosstalk, input stage,
    // compressors, width section and, through the drift, the transformer cores.
    void applyDeviceAge (int row) noexcept;

    // The transformer cores follow the drift model's heat and warm-up, once per block.
    void applyDriftToTransformers() noexcept;

    // The processor's fixed sub-block of m oversampled samples starts: what the sections
    // take once per block is taken now.
    void beginSubBlock (int m) noexcept;

    // A processed sub-block of m oversampled samples ends: the drift model follows its
    // input level and the extra transformer's load reaches the input stage.
    void endSubBlock (double inputMeanSquare, int m) noexcept;

    void setMains60Hz (bool on) noexcept;

    // Takes over oversampling changes pending inside the sections, once per block.
    void applyPendingOversampling() noexcept;

    // Latency of the sections' own oversamplers, in host samples (0 while the global
    // oversampler carries the chain alone).
    double getSectionLatency() const noexcept;

    // The dynamics sections' gain reduction after the block, for the meters.
    void publishGainReduction (MeterValues& meters) const noexcept;

    // Ramps: the output gain glides 10 ms, the circuit trim 25 ms (multiplicatively).
    void setOutputGainTarget (double gain) noexcept { outputGain.setTargetValue (gain); }
    void setOutputGainNow (double gain) noexcept { outputGain.setCurrentAndTargetValue (gain); }
    double getOutputGain() const noexcept { return outputGain.getCurrentValue(); }
    void setOutputTrimTarget (double trim) noexcept;
    double getOutputTrim() const noexcept { return outputTrim.getCurrentValue(); }
    double getOutputTrimTarget() const noexcept { return outputTrim.getTargetValue(); }

    // Runs m oversampled samples in place; right is null for a mono input (left is then
    // carried as a stereo pair and only the left result written back).
    template <typename T>
    void process (T* left, T* right, int m) noexcept;

    // The peak entering each section since the last reset (the processor resets them at
    // every host block, so the meters show the host block's peaks, not a sub-block's).
    const std::array<double, numStages>& getStagePeaks() const noexcept { return stagePeaks; }
    void resetStagePeaks() noexcept { stagePeaks.fill (0.0); }

    double getOversampledRate() const noexcept { return rate; }

private:
    // The chain runs in chunks of at most this many oversampled samples, staggered so that the
    // transformers' cores of neighbouring chunks run side by side (see process).
    static constexpr int chunkLength = 128;

    // What one transformer's split run keeps for one chunk.
    struct TransformerChunk
    {
        std::array<double, chunkLength> left, right, dryLeft, dryRight, driveLeft, driveRight;
        std::array<double, chunkLength> factorLeft, factorRight, fieldLeft, fieldRight, levelLeft, levelRight;
        circuits::Transformer::SplitTaps taps;
        int start = 0, count = 0;
        bool split = false;   // the cores run split, in runCores
        bool pending = false; // holds a chunk whose cores have not run yet

        TransformerChunk() noexcept;
        // The taps point into the chunk's own arrays.
        TransformerChunk (const TransformerChunk&) = delete;
        TransformerChunk& operator= (const TransformerChunk&) = delete;
    };

    // The supply's values recorded per sample of the output's chunk, for its end.
    struct SupplyChunk
    {
        std::array<double, chunkLength> ripple, loadLevel, sagGain;
    };

    void prepareSections (double oversampledRate, int transformerSubSteps);
    void setUpExtraTransformer (double oversampledRate, int transformerSubSteps);
    template <typename T>
    void runInputFront (T* left, T* right, int start, int count, int& filteredBeforeTransformer) noexcept;
    template <typename T>
    void runInputStageAndExtraFront (T* left, T* right, int start, int count) noexcept;
    template <typename T>
    void runStageLoop (T* left, T* right, int chunk, int start, int count, int filteredBeforeTransformer) noexcept;
    template <typename T>
    void runCores (T* left, T* right, int outputSlot) noexcept;
    template <typename T>
    void finishChunk (T* left, T* right, const TransformerChunk& chunk, const SupplyChunk& supply) noexcept;
    void keepOwnOversamplersOff() noexcept;

    void notePeak (Stage stage, double x, double y) noexcept
    {
        auto& peak = stagePeaks[(std::size_t) stage];
        const double a = std::abs (x), b = std::abs (y);
        peak = std::max (peak, std::max (a, b));
    }

    // The same for x and y kept side by side in memory (16-byte aligned), as the second
    // stage loop keeps them for the sections: one load and one mask for both. The maximum
    // instruction takes |x| when either is NaN, as std::max (|x|, |y|) does.
    void notePeak (Stage stage, const double* xy) noexcept
    {
        const __m128d a = _mm_andnot_pd (_mm_set1_pd (-0.0), _mm_load_pd (xy));
        const double larger = _mm_cvtsd_f64 (_mm_max_sd (_mm_unpackhi_pd (a, a), a));
        auto& peak = stagePeaks[(std::size_t) stage];
        peak = std::max (peak, larger);
    }

    void applyRampLengths (double oversampledRate);

    SupplyLoadTaps taps;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> outputGain { 1.0 };
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> outputTrim { 1.0 };
    bool extraTransformerActive = false;
    bool extraTransformerConfigured = false;
    int deviceAgeRow = 1;
    int maxOversampledBlock = 16;
    double rippleMean = 0.0;
    double extraInSum = 0.0, extraLevelSum = 0.0;
    double rippleMeanCoefficient = 0.0;
    double rate = 0.0;
    int trimRampLength = 0;
    std::array<double, numStages> stagePeaks {};
    // The output transformer's chunk and the supply's values are kept for two chunks: the
    // stage loop fills one while the other's cores and end are still to run.
    TransformerChunk inputChunk, extraChunk;
    std::array<TransformerChunk, 2> outputChunks;
    std::array<SupplyChunk, 2> supplyChunks;
};

} // namespace ombrix
