#pragma once

#include <array>
#include <atomic>

namespace ombrix
{

// The values the editor's meters read. The block core writes each once per block; the
// editor's timers read them on the message thread. Relaxed atomics: a reader may mix
// values of two blocks, which a meter tolerates, but never sees a torn value.
struct MeterValues
{
    // The sections whose entering level is metered, in the chain's order. The one
    // numbering of the stage peaks: here, in the chain and in the editor's hooks.
    enum Stage
    {
        inputTransformerStage,
        filterStage,
        subCompressorStage,
        hfCompressorStage,
        hfSoftClipStage,
        compressorStage,
        eqStage,
        widthStage,
        outputTransformerStage,
        numStages
    };

    std::atomic<float> inputVuDb { -60.0f };
    std::atomic<float> outputVuDb { -60.0f };
    std::array<std::atomic<float>, 2> inputPeakDb { -120.0f, -120.0f };
    std::array<std::atomic<float>, 2> outputPeakDb { -120.0f, -120.0f };
    std::atomic<float> outputCorrelation { -2.0f };

    std::atomic<float> subCompGainReductionDb { 0.0f };
    std::atomic<float> hfCompGainReductionDb { 0.0f };
    std::atomic<float> hfSoftClipGainReductionDb { 0.0f };
    std::atomic<float> compressorGainReductionDb { 0.0f };
    std::atomic<float> subCompGainReductionLeftDb { 0.0f };
    std::atomic<float> subCompGainReductionRightDb { 0.0f };
    std::atomic<float> hfCompGainReductionLeftDb { 0.0f };
    std::atomic<float> hfCompGainReductionRightDb { 0.0f };
    std::atomic<float> compressorGainReductionLeftDb { 0.0f };
    std::atomic<float> compressorGainReductionRightDb { 0.0f };
    std::atomic<float> hfSoftClipGainReductionLeftDb { 0.0f };
    std::atomic<float> hfSoftClipGainReductionRightDb { 0.0f };

    std::array<std::atomic<float>, numStages> stagePeakDb { -120.0f, -120.0f, -120.0f, -120.0f, -120.0f,
                                                            -120.0f, -120.0f, -120.0f, -120.0f };

    std::atomic<bool> blockPowered { true };
    std::atomic<bool> monoInput { false };

    static void put (std::atomic<float>& v, float x) noexcept { v.store (x, std::memory_order_relaxed); }
    static float get (const std::atomic<float>& v) noexcept { return v.load (std::memory_order_relaxed); }

    // Levels, peaks, correlation and stage peaks back to rest (the end of the pre-roll).
    void resetLevels() noexcept
    {
        put (inputVuDb, -60.0f);
        put (outputVuDb, -60.0f);
        for (auto& v : inputPeakDb)
            put (v, -120.0f);
        for (auto& v : outputPeakDb)
            put (v, -120.0f);
        put (outputCorrelation, -2.0f);
        for (auto& v : stagePeakDb)
            put (v, -120.0f);
    }

    // Every gain-reduction value to 0 (release, and every bypassed block).
    void clearGainReduction() noexcept
    {
        for (auto* v : { &subCompGainReductionDb, &hfCompGainReductionDb, &hfSoftClipGainReductionDb,
                         &compressorGainReductionDb, &subCompGainReductionLeftDb, &subCompGainReductionRightDb,
                         &hfCompGainReductionLeftDb, &hfCompGainReductionRightDb, &compressorGainReductionLeftDb,
                         &compressorGainReductionRightDb, &hfSoftClipGainReductionLeftDb,
                         &hfSoftClipGainReductionRightDb })
            put (*v, 0.0f);
    }
};

} // namespace ombrix
