/*
 * Defines each parameter's identifier string as an inline constexpr constant, then names the
 * personal setting and lists the enables in the orders the master switch uses. The strings
 * themselves are the keys the tree and the saved data hold. Editing a string's text changes which
 * stored value it matches, while renaming a constant changes nothing outside the code.
 */
#pragma once

#include <array>

// The parameter identifiers: the shared vocabulary of the parameter tree, the host
// state, preset files, favourites and skin layouts. Written once here; every other
// file names a parameter through these constants.
namespace ombrix::ParameterIds
{
// clang-format off
inline constexpr const char* inputGain                 = "input-gain";
// Input group: gain, the circuit and TrueRail choices, then the master enable, which heads
// allEnables below.
inline constexpr const char* inputCircuitSelector      = "input-circuit-selector";
inline constexpr const char* inputTrueRail             = "input-truerail";
inline constexpr const char* inputEnable               = "input-enable";
// The transformer prefixes join their words with no hyphen, unlike the input- group. Each string
// must stay exactly as written.
inline constexpr const char* inputTransformerModel     = "inputtransformer-model";
inline constexpr const char* inputTransformerDrive     = "inputtransformer-drive";
inline constexpr const char* inputTransformerEnable    = "inputtransformer-enable";
// Filter section: two cutoff frequencies, the sharp and pre-TX switches, a model choice and the
// section's enable.
inline constexpr const char* filterHighcut             = "filter-highcut";
inline constexpr const char* filterLowcut              = "filter-lowcut";
inline constexpr const char* filterSharp               = "filter-sharp";
inline constexpr const char* filterModel               = "filter-model";
inline constexpr const char* filterPreTx               = "filter-pretx";
inline constexpr const char* filterEnable              = "filter-enable";
// Sub compressor. The HF compressor below repeats the same eleven fields under its own prefix.
inline constexpr const char* subcompThreshold          = "subcomp-threshold";
inline constexpr const char* subcompXover              = "subcomp-xover";
inline constexpr const char* subcompAttack             = "subcomp-attack";
inline constexpr const char* subcompRelease            = "subcomp-release";
inline constexpr const char* subcompMakeup             = "subcomp-makeup";
inline constexpr const char* subcompParallel           = "subcomp-parallel";
inline constexpr const char* subcompRatio              = "subcomp-ratio";
inline constexpr const char* subcompSoft               = "subcomp-soft";
inline constexpr const char* subcompModel              = "subcomp-model";
inline constexpr const char* subcompPostComp           = "subcomp-postcomp";
inline constexpr const char* subcompEnable             = "subcomp-enable";
inline constexpr const char* hfcompThreshold           = "hfcomp-threshold";
inline constexpr const char* hfcompXover               = "hfcomp-xover";
inline constexpr const char* hfcompAttack              = "hfcomp-attack";
inline constexpr const char* hfcompRelease             = "hfcomp-release";
inline constexpr const char* hfcompMakeup              = "hfcomp-makeup";
inline constexpr const char* hfcompParallel            = "hfcomp-parallel";
inline constexpr const char* hfcompRatio               = "hfcomp-ratio";
inline constexpr const char* hfcompSoft                = "hfcomp-soft";
inline constexpr const char* hfcompModel               = "hfcomp-model";
inline constexpr const char* hfcompPostComp            = "hfcomp-postcomp";
inline constexpr const char* hfcompEnable              = "hfcomp-enable";
// The HF soft clipper has no attack, release or ratio, and its model comes before its soft switch
// rather than after it.
inline constexpr const char* hfsoftclipThreshold       = "hfsoftclip-threshold";
inline constexpr const char* hfsoftclipXover           = "hfsoftclip-xover";
inline constexpr const char* hfsoftclipMakeup          = "hfsoftclip-makeup";
inline constexpr const char* hfsoftclipParallel        = "hfsoftclip-parallel";
inline constexpr const char* hfsoftclipModel           = "hfsoftclip-model";
inline constexpr const char* hfsoftclipSoft            = "hfsoftclip-soft";
inline constexpr const char* hfsoftclipPostComp        = "hfsoftclip-postcomp";
inline constexpr const char* hfsoftclipEnable          = "hfsoftclip-enable";
// The compressor has no post-comp switch. Its link and amok-limiter switches are declared at the
// end, after the output group.
inline constexpr const char* compressorThreshold       = "compressor-threshold";
inline constexpr const char* compressorXover           = "compressor-xover";
inline constexpr const char* compressorAttack          = "compressor-attack";
inline constexpr const char* compressorRelease         = "compressor-release";
inline constexpr const char* compressorMakeup          = "compressor-makeup";
inline constexpr const char* compressorParallel        = "compressor-parallel";
inline constexpr const char* compressorRatio           = "compressor-ratio";
inline constexpr const char* compressorSoft            = "compressor-soft";
inline constexpr const char* compressorModel           = "compressor-model";
inline constexpr const char* compressorEnable          = "compressor-enable";
// EQ: four bands, each a frequency and a gain, from hi down to low. "mid" is the mid-high band, as
// its display name in the layout shows.
inline constexpr const char* eqHiFreq                  = "eq-hi-freq";
inline constexpr const char* eqHiGain                  = "eq-hi-gain";
inline constexpr const char* eqMidFreq                 = "eq-mid-freq";
inline constexpr const char* eqMidGain                 = "eq-mid-gain";
inline constexpr const char* eqMidLowFreq              = "eq-midlow-freq";
inline constexpr const char* eqMidLowGain              = "eq-midlow-gain";
inline constexpr const char* eqLowFreq                 = "eq-low-freq";
inline constexpr const char* eqLowGain                 = "eq-low-gain";
// After the bands come the shared sharp switch, the model choice, the pre-comp switch and the
// section enable.
inline constexpr const char* eqSharp                   = "eq-sharp";
inline constexpr const char* eqModel                   = "eq-model";
inline constexpr const char* eqPreComp                 = "eq-precomp";
inline constexpr const char* eqEnable                  = "eq-enable";
// Width section, the last section enable before the output transformer.
inline constexpr const char* widthWidth                = "width-width";
inline constexpr const char* widthSpace                = "width-space";
inline constexpr const char* widthMonoSum              = "width-monosum";
inline constexpr const char* widthEnable               = "width-enable";
// The output transformer's enable is the ninth and last section enable.
inline constexpr const char* outputTransformerModel    = "outputtransformer-model";
inline constexpr const char* outputTransformerDrive    = "outputtransformer-drive";
inline constexpr const char* outputTransformerEnable   = "outputtransformer-enable";
// Output group: termination, gain and auto gain, then the oversampling, parallel mix, noise, mains
// and age settings.
inline constexpr const char* outputTermination         = "output-termination";
inline constexpr const char* outputGain                = "output-gain";
inline constexpr const char* outputAutoGain            = "output-autogain";
// This is the identifier that personalParameter below names.
inline constexpr const char* outputOversampling        = "output-oversampling";
inline constexpr const char* outputParallelMix         = "output-parallel-mix";
inline constexpr const char* outputNoiseEnabled        = "output-noise-enabled";
inline constexpr const char* outputMains60Hz           = "output-mains-60hz";
// Its choice index 0..3 picks a DeviceAge row, and DeviceAge clamps any index into that range. The
// layout defaults it to index 1, the neutral row.
inline constexpr const char* outputAge                 = "output-age";
// The four link switches follow the output group instead of their sections. The layout table lists
// the parameters in this same order.
inline constexpr const char* subcompLink               = "subcomp-link";
inline constexpr const char* hfcompLink                = "hfcomp-link";
inline constexpr const char* hfsoftclipLink            = "hfsoftclip-link";
inline constexpr const char* compressorLink            = "compressor-link";
// Last identifier. Every enable above appears again by name in the two arrays below.
inline constexpr const char* compressorAmokLimiter     = "compressor-amok-limiter";
// clang-format on

// The one personal setting: presets never carry it and changing it never marks a
// preset as modified.
inline constexpr const char* personalParameter = outputOversampling;

// The nine section enables in the order the master switch handles them.
inline constexpr std::array<const char*, 9> sectionEnables {
    inputTransformerEnable, filterEnable, subcompEnable, hfcompEnable, hfsoftclipEnable,
    compressorEnable, eqEnable, widthEnable, outputTransformerEnable
};

// The master switch followed by the nine section enables.
inline constexpr std::array<const char*, 10> allEnables {
    inputEnable,
    inputTransformerEnable, filterEnable, subcompEnable, hfcompEnable, hfsoftclipEnable,
    compressorEnable, eqEnable, widthEnable, outputTransformerEnable
};
} // namespace ombrix::ParameterIds
