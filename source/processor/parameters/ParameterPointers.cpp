/*
 * Pairs each of the 67 pointer members of ParameterPointers with its parameter identifier, and
 * uses those pairs to fill the members from a tree in one pass. table builds the pairs once, on
 * first use, as pointers to data members, so cache can assign through this->*member without naming
 * any field. Adding a cached parameter takes a member in the header, a row here, and the array
 * size raised wherever 67 is written. The pointers that cache fills are what
 * ParameterPointers::read loads on the audio thread.
 */
#include "processor/parameters/ParameterPointers.h"

namespace ombrix
{

// Returns a reference to one function-local array, so every caller and every call sees the same
// rows, and the reference stays valid for the rest of the program.
const std::array<ParameterPointers::Entry, 67>& ParameterPointers::table() noexcept
{
    namespace id = ParameterIds;
    using P = ParameterPointers;

    // A local static is built on the first call and never rebuilt, and the language guards that
    // first construction against concurrent callers. Each row's second half is a pointer to a data
    // member of ParameterPointers: it names a field of any instance rather than holding an
    // address.
    static const std::array<Entry, 67> entries {{
        { id::inputGain,               &P::inputGain },
        { id::inputCircuitSelector,    &P::inputCircuitSelector },
        { id::inputTrueRail,           &P::inputTrueRail },
        { id::inputEnable,             &P::inputEnable },
        { id::inputTransformerModel,   &P::inputTransformerModel },
        { id::inputTransformerDrive,   &P::inputTransformerDrive },
        { id::inputTransformerEnable,  &P::inputTransformerEnable },
        { id::filterHighcut,           &P::filterHighcut },
        { id::filterLowcut,            &P::filterLowcut },
        { id::filterModel,             &P::filterModel },
        { id::subcompThreshold,        &P::subcompThreshold },
        { id::subcompXover,            &P::subcompXover },
        { id::subcompAttack,           &P::subcompAttack },
        { id::subcompRelease,          &P::subcompRelease },
        { id::subcompMakeup,           &P::subcompMakeup },
        { id::subcompParallel,         &P::subcompParallel },
        { id::subcompModel,            &P::subcompModel },
        { id::subcompLink,             &P::subcompLink },
        { id::hfcompThreshold,         &P::hfcompThreshold },
        { id::hfcompXover,             &P::hfcompXover },
        { id::hfcompAttack,            &P::hfcompAttack },
        { id::hfcompRelease,           &P::hfcompRelease },
        { id::hfcompMakeup,            &P::hfcompMakeup },
        { id::hfcompParallel,          &P::hfcompParallel },
        { id::hfcompModel,             &P::hfcompModel },
        { id::hfcompLink,              &P::hfcompLink },
        { id::hfsoftclipThreshold,     &P::hfsoftclipThreshold },
        { id::hfsoftclipXover,         &P::hfsoftclipXover },
        { id::hfsoftclipMakeup,        &P::hfsoftclipMakeup },
        { id::hfsoftclipParallel,      &P::hfsoftclipParallel },
        { id::hfsoftclipModel,         &P::hfsoftclipModel },
        { id::hfsoftclipLink,          &P::hfsoftclipLink },
        { id::compressorThreshold,     &P::compressorThreshold },
        { id::compressorXover,         &P::compressorXover },
        { id::compressorAttack,        &P::compressorAttack },
        { id::compressorRelease,       &P::compressorRelease },
        { id::compressorMakeup,        &P::compressorMakeup },
        { id::compressorParallel,      &P::compressorParallel },
        { id::compressorModel,         &P::compressorModel },
        { id::compressorLink,          &P::compressorLink },
        { id::eqHiFreq,                &P::eqHiFreq },
        { id::eqHiGain,                &P::eqHiGain },
        { id::eqMidFreq,               &P::eqMidFreq },
        { id::eqMidLowFreq,            &P::eqMidLowFreq },
        { id::eqMidLowGain,            &P::eqMidLowGain },
        { id::eqMidGain,               &P::eqMidGain },
        { id::eqLowFreq,               &P::eqLowFreq },
        { id::eqLowGain,               &P::eqLowGain },
        { id::eqModel,                 &P::eqModel },
        { id::widthWidth,              &P::widthWidth },
        { id::widthSpace,              &P::widthSpace },
        { id::widthMonoSum,            &P::widthMonoSum },
        { id::outputTransformerModel,  &P::outputTransformerModel },
        { id::outputTransformerDrive,  &P::outputTransformerDrive },
        { id::outputTransformerEnable, &P::outputTransformerEnable },
        { id::outputTermination,       &P::outputTermination },
        { id::outputGain,              &P::outputGain },
        { id::outputAutoGain,          &P::outputAutoGain },
        { id::outputOversampling,      &P::outputOversampling },
        { id::outputParallelMix,       &P::outputParallelMix },
        { id::outputNoiseEnabled,      &P::outputNoiseEnabled },
        { id::outputMains60Hz,         &P::outputMains60Hz },
        { id::outputAge,               &P::outputAge },
        { id::subcompRatio,            &P::subcompRatio },
        { id::hfcompRatio,             &P::hfcompRatio },
        { id::compressorRatio,         &P::compressorRatio },
        { id::compressorAmokLimiter,   &P::compressorAmokLimiter },
    }};
    return entries;
}

// Overwrites every pointer on each call, so calling it again against another tree rebinds all 67
// from that tree alone. The atomics it stores belong to the tree's parameters, so the tree must
// outlive any later read through them.
void ParameterPointers::cache (const juce::AudioProcessorValueTreeState& tree) noexcept
{
    // getRawParameterValue looks each identifier up by string and yields null for one the tree
    // lacks. That null is stored as it is, and read then returns the caller's fallback in its
    // place; for example, a tree built without outputAge leaves outputAge null.
    for (const auto& [identifier, member] : table())
        this->*member = tree.getRawParameterValue (identifier);
}

} // namespace ombrix
