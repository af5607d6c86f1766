#pragma once

#include <array>
#include <atomic>
#include <utility>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/parameters/ParameterIds.h"

namespace ombrix
{

// The raw values (real units) of the 67 parameters the audio thread reads every
// block, cached once so that no block searches the tree by string. A pointer is null
// when the tree has no such parameter; readers then use their fallback.
struct ParameterPointers
{
    using Value = std::atomic<float>*;

    Value inputGain = nullptr, inputCircuitSelector = nullptr, inputTrueRail = nullptr, inputEnable = nullptr;
    Value inputTransformerModel = nullptr, inputTransformerDrive = nullptr, inputTransformerEnable = nullptr;
    Value filterHighcut = nullptr, filterLowcut = nullptr, filterModel = nullptr;
    Value subcompThreshold = nullptr, subcompXover = nullptr, subcompAttack = nullptr, subcompRelease = nullptr;
    Value subcompMakeup = nullptr, subcompParallel = nullptr, subcompModel = nullptr, subcompLink = nullptr;
    Value hfcompThreshold = nullptr, hfcompXover = nullptr, hfcompAttack = nullptr, hfcompRelease = nullptr;
    Value hfcompMakeup = nullptr, hfcompParallel = nullptr, hfcompModel = nullptr, hfcompLink = nullptr;
    Value hfsoftclipThreshold = nullptr, hfsoftclipXover = nullptr, hfsoftclipMakeup = nullptr;
    Value hfsoftclipParallel = nullptr, hfsoftclipModel = nullptr, hfsoftclipLink = nullptr;
    Value compressorThreshold = nullptr, compressorXover = nullptr, compressorAttack = nullptr;
    Value compressorRelease = nullptr, compressorMakeup = nullptr, compressorParallel = nullptr;
    Value compressorModel = nullptr, compressorLink = nullptr;
    Value eqHiFreq = nullptr, eqHiGain = nullptr, eqMidFreq = nullptr, eqMidLowFreq = nullptr;
    Value eqMidLowGain = nullptr, eqMidGain = nullptr, eqLowFreq = nullptr, eqLowGain = nullptr, eqModel = nullptr;
    Value widthWidth = nullptr, widthSpace = nullptr, widthMonoSum = nullptr;
    Value outputTransformerModel = nullptr, outputTransformerDrive = nullptr, outputTransformerEnable = nullptr;
    Value outputTermination = nullptr, outputGain = nullptr, outputAutoGain = nullptr, outputOversampling = nullptr;
    Value outputParallelMix = nullptr, outputNoiseEnabled = nullptr, outputMains60Hz = nullptr, outputAge = nullptr;
    Value subcompRatio = nullptr, hfcompRatio = nullptr, compressorRatio = nullptr, compressorAmokLimiter = nullptr;

    using Entry = std::pair<const char*, Value ParameterPointers::*>;

    // Identifier to member, in member order.
    static const std::array<Entry, 67>& table() noexcept;

    // Fills every pointer from the tree; identifiers the tree lacks stay null.
    void cache (const juce::AudioProcessorValueTreeState& tree) noexcept;

    // The value behind a cached pointer, or the fallback when it is null. Audio-thread safe.
    static float read (const std::atomic<float>* value, float fallback) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    }
};

// The other 18 parameters, all switches, read by identifier through the tree's
// adapter table, in the order the parameter sync reads them, each with the value a
// reader assumes when the identifier is missing.
struct SwitchById
{
    const char* id;
    bool fallback;
};

inline constexpr std::array<SwitchById, 18> switchesReadById {{
    { ParameterIds::filterSharp,         false },
    { ParameterIds::filterPreTx,         false },
    { ParameterIds::filterEnable,        true  },
    { ParameterIds::subcompSoft,         true  },
    { ParameterIds::subcompPostComp,     false },
    { ParameterIds::subcompEnable,       true  },
    { ParameterIds::hfcompSoft,          true  },
    { ParameterIds::hfcompPostComp,      false },
    { ParameterIds::hfcompEnable,        true  },
    { ParameterIds::hfsoftclipSoft,      true  },
    { ParameterIds::hfsoftclipPostComp,  false },
    { ParameterIds::hfsoftclipEnable,    true  },
    { ParameterIds::compressorSoft,      true  },
    { ParameterIds::compressorEnable,    true  },
    { ParameterIds::eqSharp,             false },
    { ParameterIds::eqPreComp,           false },
    { ParameterIds::eqEnable,            true  },
    { ParameterIds::widthEnable,         true  },
}};

// A switch by identifier: on when its raw value is above 0.5, the fallback when the
// tree has no such parameter. The adapter table never changes after construction,
// so the lookup takes no lock and allocates nothing.
inline bool readSwitch (const juce::AudioProcessorValueTreeState& tree, const char* id, bool fallback) noexcept
{
    if (auto* value = tree.getRawParameterValue (id))
        return value->load (std::memory_order_relaxed) > 0.5f;
    return fallback;
}

} // namespace ombrix
