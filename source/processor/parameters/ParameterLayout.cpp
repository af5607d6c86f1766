/*
 * Describes every parameter once, as a ParameterSpec in a constexpr table, and turns that table
 * into the framework's parameter layout. Small constexpr helpers fill in a spec for each kind.
 * createParameterLayout walks the table in order and hands each spec to an adder, which builds the
 * matching Live parameter so the audio thread can read its value. parameterTable exposes the same
 * table to other code. Every parameter gets version hint 1, and only the ten enables carry the
 * meta flag.
 */
#include "processor/parameters/ParameterLayout.h"

#include "processor/parameters/LiveParameters.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/parameters/ParameterText.h"

namespace ombrix
{
namespace
{
namespace id = ParameterIds;
using Kind = ParameterSpec::Kind;
using Unit = ParameterSpec::Unit;

// clang-format off
constexpr const char* circuitChoices[]     { "SLL", "Nevy", "Amok", "APY" };
// A choice's index is its position in its list, so list order fixes what a stored index means.
// circuitChoices gives indexes 0..3 and trueRailChoices gives 0..2.
constexpr const char* trueRailChoices[]    { "A", "B", "C" };
// clang-format on
constexpr const char* transformerChoices[] { "M1166", "C9049", "K1166", "L1544", "A2503" };
// clang-format off
constexpr const char* filterChoices[]      { "Pultey", "Maney", "SllAmok", "Nevy", "APY" };
// The section model lists share texts in different orders, so one index names different models in
// different sections. Index 0 is "SLL" for the sub compressor but "Nevy" for the HF compressor.
constexpr const char* subcompChoices[]     { "SLL", "Nevy", "Amok", "Maney", "APY" };
constexpr const char* hfcompChoices[]      { "Nevy", "Amok", "Maney", "SLL", "APY" };
// Two entries, so the HF soft clipper's model is index 0 or 1, and it defaults to 1.
constexpr const char* softclipChoices[]    { "Tube", "DPX" };
constexpr const char* compressorChoices[]  { "Maney", "SLL", "Nevy", "Amok", "APY" };
constexpr const char* eqChoices[]          { "Maney", "SllAmok", "Nevy", "Pultey", "APY" };
// clang-format on
constexpr const char* terminationChoices[] { "600", "150", "OPEN" };
// Four oversampling steps. The layout defaults to index 0, the first entry.
constexpr const char* oversamplingChoices[] { "2x", "4x", "8x", "16x" };
constexpr const char* ageChoices[] { "1", "2", "3", "4" };

// Skew comes last and defaults to 1, a linear range. Only the three ratio parameters pass
// ratioSkew.
constexpr ParameterSpec floating (const char* i, const char* n, float start, float end, float step, float def, Unit unit,
                                  float skew = 1.0f)
{
    // The spec stores skew before the default, the reverse of this function's argument order.
    // choices stays empty and meta stays false.
    return { i, n, Kind::floating, start, end, step, skew, def, {}, false, unit };
}

constexpr ParameterSpec choice (const char* i, const char* n, std::span<const char* const> texts, int defaultIndex)
{
    // Range is 0 to count minus 1 in steps of 1, with the default index stored as a float: the
    // five transformer models give 0..4. No unit is passed, so unit takes ParameterSpec's own
    // default.
    return { i, n, Kind::choice, 0.0f, float (texts.size() - 1), 1.0f, 1.0f, float (defaultIndex), texts, false };
}

constexpr ParameterSpec boolean (const char* i, const char* n, bool def)
{
    // A 0..1 range with step 1. The default is stored as 1 or 0 and turned back into a bool when
    // the parameter is added.
    return { i, n, Kind::boolean, 0.0f, 1.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f, {}, false };
}

// The ten enables: changing one may change others, which the host learns from "meta".
constexpr ParameterSpec metaEnable (const char* i, const char* n)
{
    // Every enable starts on; the only difference from a plain boolean is the meta flag.
    auto spec = boolean (i, n, true);
    spec.meta = true;
    return spec;
}

// Entries follow the identifiers' order and become parameters in that order. Float defaults are in
// real units: Input TX Drive starts at 110 on 0..200 with step 1. The 1..12 ratios use ratioSkew,
// and every other float is linear. Choice defaults are indexes into the lists above, so TrueRail's
// 2 picks "C" and Device Age's 1 picks "2". The table holds numParameters entries and is built at
// compile time.
constexpr std::array<ParameterSpec, numParameters> table { {
    // clang-format off
    floating   (id::inputGain,               "Input Gain",         -12.0f, 12.0f, 0.1f, 0.0f, Unit::decibels),
    choice     (id::inputCircuitSelector,    "Circuit",            circuitChoices, 0),
    choice     (id::inputTrueRail,           "TrueRail",           trueRailChoices, 2),
    metaEnable (id::inputEnable,             "Input On"),
    choice     (id::inputTransformerModel,   "Input TX Model",     transformerChoices, 2),
    floating   (id::inputTransformerDrive,   "Input TX Drive",     0.0f, 200.0f, 1.0f, 110.0f, Unit::percent),
    metaEnable (id::inputTransformerEnable,  "Input TX On"),
    floating   (id::filterHighcut,           "Filter Highcut",     16000.0f, 22000.0f, 1.0f, 22000.0f, Unit::hertz),
    floating   (id::filterLowcut,            "Filter Lowcut",      15.0f, 200.0f, 1.0f, 15.0f, Unit::hertz),
    boolean    (id::filterSharp,             "Filter Sharp",       false),
    choice     (id::filterModel,             "Filter Model",       filterChoices, 0),
    boolean    (id::filterPreTx,             "Filter Pre TX",      false),
    metaEnable (id::filterEnable,            "Filter On"),
    floating   (id::subcompThreshold,        "Sub Threshold",      -18.0f, 6.0f, 0.1f, -7.5f, Unit::decibels),
    floating   (id::subcompXover,            "Sub Xover",          40.0f, 250.0f, 1.0f, 80.0f, Unit::hertz),
    floating   (id::subcompAttack,           "Sub Attack",         1.0f, 500.0f, 1.0f, 50.0f, Unit::milliseconds),
    floating   (id::subcompRelease,          "Sub Release",        1.0f, 1000.0f, 1.0f, 20.0f, Unit::milliseconds),
    floating   (id::subcompMakeup,           "Sub Makeup",         -12.0f, 12.0f, 0.1f, 1.2f, Unit::decibels),
    floating   (id::subcompParallel,         "Sub Parallel",       0.0f, 100.0f, 1.0f, 90.0f, Unit::percent),
    floating   (id::subcompRatio,            "Sub Ratio",          1.0f, 12.0f, 0.1f, 3.0f, Unit::ratio, ratioSkew),
    boolean    (id::subcompSoft,             "Sub Soft",           true),
    choice     (id::subcompModel,            "Sub Model",          subcompChoices, 0),
    boolean    (id::subcompPostComp,         "Sub Post Comp",      false),
    metaEnable (id::subcompEnable,           "Sub On"),
    floating   (id::hfcompThreshold,         "HF Threshold",       -18.0f, 6.0f, 0.1f, -7.5f, Unit::decibels),
    floating   (id::hfcompXover,             "HF Xover",           6000.0f, 20000.0f, 1.0f, 6000.0f, Unit::hertz),
    floating   (id::hfcompAttack,            "HF Attack",          1.0f, 500.0f, 1.0f, 5.0f, Unit::milliseconds),
    floating   (id::hfcompRelease,           "HF Release",         1.0f, 1000.0f, 1.0f, 50.0f, Unit::milliseconds),
    floating   (id::hfcompMakeup,            "HF Makeup",          -12.0f, 12.0f, 0.1f, 0.5f, Unit::decibels),
    floating   (id::hfcompParallel,          "HF Parallel",        0.0f, 100.0f, 1.0f, 90.0f, Unit::percent),
    floating   (id::hfcompRatio,             "HF Ratio",           1.0f, 12.0f, 0.1f, 4.0f, Unit::ratio, ratioSkew),
    boolean    (id::hfcompSoft,              "HF Soft",            true),
    choice     (id::hfcompModel,             "HF Model",           hfcompChoices, 3),
    boolean    (id::hfcompPostComp,          "HF Post Comp",       false),
    metaEnable (id::hfcompEnable,            "HF On"),
    floating   (id::hfsoftclipThreshold,     "HFSC Threshold",     -18.0f, 6.0f, 0.1f, -1.5f, Unit::decibels),
    floating   (id::hfsoftclipXover,         "HFSC Xover",         6000.0f, 22000.0f, 1.0f, 6000.0f, Unit::hertz),
    floating   (id::hfsoftclipMakeup,        "HFSC Makeup",        -12.0f, 12.0f, 0.1f, 0.2f, Unit::decibels),
    floating   (id::hfsoftclipParallel,      "HFSC Parallel",      0.0f, 100.0f, 1.0f, 80.0f, Unit::percent),
    choice     (id::hfsoftclipModel,         "HFSC Model",         softclipChoices, 1),
    boolean    (id::hfsoftclipSoft,          "HFSC Soft",          true),
    boolean    (id::hfsoftclipPostComp,      "HFSC Post Comp",     false),
    metaEnable (id::hfsoftclipEnable,        "HFSC On"),
    floating   (id::compressorThreshold,     "Comp Threshold",     -18.0f, 6.0f, 0.1f, -8.5f, Unit::decibels),
    floating   (id::compressorXover,         "Comp Xover",         20.0f, 400.0f, 1.0f, 120.0f, Unit::hertz),
    floating   (id::compressorAttack,        "Comp Attack",        1.0f, 500.0f, 1.0f, 80.0f, Unit::milliseconds),
    floating   (id::compressorRelease,       "Comp Release",       1.0f, 1000.0f, 1.0f, 30.0f, Unit::milliseconds),
    floating   (id::compressorMakeup,        "Comp Makeup",        -12.0f, 12.0f, 0.1f, 0.4f, Unit::decibels),
    floating   (id::compressorParallel,      "Comp Parallel",      0.0f, 100.0f, 1.0f, 90.0f, Unit::percent),
    floating   (id::compressorRatio,         "Comp Ratio",         1.0f, 12.0f, 0.1f, 4.0f, Unit::ratio, ratioSkew),
    boolean    (id::compressorSoft,          "Comp Soft",          false),
    choice     (id::compressorModel,         "Comp Model",         compressorChoices, 1),
    metaEnable (id::compressorEnable,        "Comp On"),
    floating   (id::eqHiFreq,                "EQ Hi Freq",         4000.0f, 18000.0f, 1.0f, 5000.0f, Unit::hertz),
    floating   (id::eqHiGain,                "EQ Hi Gain",         -12.0f, 12.0f, 0.1f, 0.7f, Unit::decibels),
    floating   (id::eqMidFreq,               "EQ Mid High Freq",   200.0f, 12000.0f, 1.0f, 3150.0f, Unit::hertz),
    floating   (id::eqMidGain,               "EQ Mid High Gain",   -12.0f, 12.0f, 0.1f, -0.2f, Unit::decibels),
    floating   (id::eqMidLowFreq,            "EQ Mid Low Freq",    200.0f, 12000.0f, 1.0f, 630.0f, Unit::hertz),
    floating   (id::eqMidLowGain,            "EQ Mid Low Gain",    -12.0f, 12.0f, 0.1f, 0.0f, Unit::decibels),
    floating   (id::eqLowFreq,               "EQ Low Freq",        20.0f, 400.0f, 1.0f, 100.0f, Unit::hertz),
    floating   (id::eqLowGain,               "EQ Low Gain",        -12.0f, 12.0f, 0.1f, 0.3f, Unit::decibels),
    boolean    (id::eqSharp,                 "EQ Sharp",           false),
    choice     (id::eqModel,                 "EQ Model",           eqChoices, 0),
    boolean    (id::eqPreComp,               "EQ Pre Comp",        false),
    metaEnable (id::eqEnable,                "EQ On"),
    floating   (id::widthWidth,              "Width",              -100.0f, 100.0f, 1.0f, 10.0f, Unit::percent),
    floating   (id::widthSpace,              "Space",              -100.0f, 100.0f, 1.0f, 10.0f, Unit::percent),
    floating   (id::widthMonoSum,            "Mono Sum",           20.0f, 200.0f, 1.0f, 75.0f, Unit::hertz),
    metaEnable (id::widthEnable,             "Width On"),
    choice     (id::outputTransformerModel,  "Output TX Model",    transformerChoices, 3),
    floating   (id::outputTransformerDrive,  "Output TX Drive",    0.0f, 200.0f, 1.0f, 120.0f, Unit::percent),
    // clang-format on
    metaEnable (id::outputTransformerEnable, "Output TX On"),
    // clang-format off
    choice     (id::outputTermination,       "Output Termination", terminationChoices, 0),
    floating   (id::outputGain,              "Output Gain",        -12.0f, 12.0f, 0.1f, 0.0f, Unit::decibels),
    boolean    (id::outputAutoGain,          "AutoGain",           false),
    choice     (id::outputOversampling,      "Oversampling",       oversamplingChoices, 0),
    floating   (id::outputParallelMix,       "Output Parallel Mix", 0.0f, 100.0f, 1.0f, 100.0f, Unit::percent),
    boolean    (id::outputNoiseEnabled,      "Noise On",           true),
    boolean    (id::outputMains60Hz,         "Mains 60Hz",         false),
    choice     (id::outputAge,               "Device Age",         ageChoices, 1),
    boolean    (id::subcompLink,             "Sub Link",           true),
    boolean    (id::hfcompLink,              "HF Link",            true),
    boolean    (id::hfsoftclipLink,          "HFSC Link",          true),
    boolean    (id::compressorLink,          "Comp Link",          true),
    boolean    (id::compressorAmokLimiter,   "Amok Limiter",       true),
    // clang-format on
} };

// Every parameter carries version hint 1.
juce::ParameterID versioned (const char* identifier)
{
    return { identifier, 1 };
}

// The lambdas copy unit and step out of the spec, so they do not depend on the spec staying alive.
// The text function ignores the length limit the framework passes it.
void addFloat (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const ParameterSpec& s)
{
    // Hosts show these texts in their automation lanes and generic editors; the unit goes
    // into the text rather than the label so that every host shows it the same way.
    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withStringFromValueFunction ([unit = s.unit, step = s.step] (float value, int) { return formatParameterValue (unit, step, value); })
                                .withValueFromStringFunction ([unit = s.unit] (const juce::String& text) { return parseParameterValue (unit, text); });
    // The range snaps to step and is not symmetric about its centre. The default is in real units,
    // so 110 on 0..200 is passed as 110, not as a 0..1 value.
    layout.add (std::make_unique<LiveFloatParameter> (
        versioned (s.id), s.name,
        juce::NormalisableRange<float> (s.start, s.end, s.step, s.skew, false),
        s.defaultValue, attributes));
}

// Copies the texts in list order, so index i names the i-th text.
void addChoice (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const ParameterSpec& s)
{
    juce::StringArray texts;
    for (auto* text : s.choices)
        texts.add (text);
    // The default index is cut from its float form, which is exact for the whole numbers that
    // choice stores.
    layout.add (std::make_unique<LiveChoiceParameter> (versioned (s.id), s.name, texts, (int) s.defaultValue));
}

void addBool (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const ParameterSpec& s)
{
    // The 1.0 or 0.0 that boolean stores becomes true or false again here.
    layout.add (std::make_unique<LiveBoolParameter> (versioned (s.id), s.name, s.defaultValue > 0.5f));
}

void addBoolWithAttributes (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const ParameterSpec& s,
                            const juce::AudioParameterBoolAttributes& attributes)
{
    // Same as addBool but passes the given attributes. Only meta enables take this path.
    layout.add (std::make_unique<LiveBoolParameter> (versioned (s.id), s.name, s.defaultValue > 0.5f, attributes));
}
} // namespace

// The same constexpr table the layout is built from, so other code sees the exact order, ranges
// and defaults the parameters were made with.
const std::array<ParameterSpec, numParameters>& parameterTable() noexcept
{
    return table;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Built fresh on each call: each parameter is a new object owned by the returned layout.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Parameters are added in table order, which is the order the tree and hosts list them.
    for (const auto& spec : table)
    {
        switch (spec.kind)
        {
            case Kind::floating: addFloat (layout, spec); break;
            case Kind::choice: addChoice (layout, spec); break;
            case Kind::boolean:
                // Only the boolean case reads meta, and only metaEnable sets it.
                if (spec.meta)
                    addBoolWithAttributes (layout, spec, juce::AudioParameterBoolAttributes().withMeta (true));
                else
                    addBool (layout, spec);
                break;
        }
    }

    // Hands the layout, and with it every parameter it owns, to the caller.
    return layout;
}

} // namespace ombrix
