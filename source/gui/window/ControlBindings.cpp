/*
 * Turns skin element names into the plans and level taps the window uses to build its lamps,
 * needles, knobs and click areas. Tables link name prefixes to MeteringTaps member pointers and
 * enable parameter IDs. Each planner first looks the name up in the element catalogue, then falls
 * back to prefix and suffix patterns, and stops at the first rule that fits. Taps are wrapped in
 * closures that gate on an enable's raw value or read a fixed value on mono input, so a lamp only
 * ever calls a plain function.
 */
#include "gui/window/ControlBindings.h"

#include "gui/skin/ElementCatalogue.h"
#include "processor/parameters/ParameterIds.h"

namespace ombrix::gui::controls
{

// Each row holds a name prefix, the per-channel peak getter and the channel it reads: 0 for L, 1
// for R.
const std::array<LadderTapRow, 4> ladderTaps { {
    // clang-format off
    { "input-L-",  &MeteringTaps::getInputPeakDb,  0 },
    { "input-R-",  &MeteringTaps::getInputPeakDb,  1 },
    // clang-format on
    { "output-L-", &MeteringTaps::getOutputPeakDb, 0 },
    { "output-R-", &MeteringTaps::getOutputPeakDb, 1 },
} };

// A row has either a per-channel peak, read ungated at channel 0, or a stage peak gated by the
// stage's enable.
const std::array<ClipTapRow, 11> clipTaps { {
    // clang-format off
    { "input-",             nullptr,                                   &MeteringTaps::getInputPeakDb,  nullptr },
    { "inputtransformer-",  &MeteringTaps::getInputTransformerPeakDb,  nullptr, "inputtransformer-enable" },
    { "filter-",            &MeteringTaps::getFilterPeakDb,            nullptr, "filter-enable" },
    { "subcomp-",           &MeteringTaps::getSubCompPeakDb,           nullptr, "subcomp-enable" },
    { "hfcomp-",            &MeteringTaps::getHfCompPeakDb,            nullptr, "hfcomp-enable" },
    { "hfsoftclip-",        &MeteringTaps::getHfSoftClipPeakDb,        nullptr, "hfsoftclip-enable" },
    { "compressor-",        &MeteringTaps::getCompressorPeakDb,        nullptr, "compressor-enable" },
    { "eq-",                &MeteringTaps::getEqPeakDb,                nullptr, "eq-enable" },
    { "width-",             &MeteringTaps::getWidthPeakDb,             nullptr, "width-enable" },
    // clang-format on
    { "outputtransformer-", &MeteringTaps::getOutputTransformerPeakDb, nullptr, "outputtransformer-enable" },
    { "output-", nullptr, &MeteringTaps::getOutputPeakDb, nullptr },
} };

// Each row holds a section prefix, left and right gain-reduction getters, and the section's enable
// parameter.
const std::array<ReductionTapRow, 4> reductionTaps { {
    // clang-format off
    { "subcomp-",    &MeteringTaps::getSubCompGainReductionLeftDb,    &MeteringTaps::getSubCompGainReductionRightDb,    "subcomp-enable" },
    { "hfcomp-",     &MeteringTaps::getHfCompGainReductionLeftDb,     &MeteringTaps::getHfCompGainReductionRightDb,     "hfcomp-enable" },
    // clang-format on
    { "hfsoftclip-", &MeteringTaps::getHfSoftClipGainReductionLeftDb, &MeteringTaps::getHfSoftClipGainReductionRightDb, "hfsoftclip-enable" },
    { "compressor-", &MeteringTaps::getCompressorGainReductionLeftDb, &MeteringTaps::getCompressorGainReductionRightDb, "compressor-enable" },
} };

// knobSpecForElement searches only these IDs, so a knob element whose stem is missing here gets no
// spec.
const std::array<const char*, 43> knobParameterIds { {
    "input-gain",
    "output-gain",
    "inputtransformer-drive",
    "outputtransformer-drive",
    "filter-highcut",
    "filter-lowcut",
    "subcomp-threshold",
    "subcomp-xover",
    "subcomp-attack",
    "subcomp-release",
    "subcomp-makeup",
    "subcomp-parallel",
    "subcomp-ratio",
    "hfcomp-ratio",
    "compressor-ratio",
    "hfcomp-threshold",
    "hfcomp-xover",
    "hfcomp-attack",
    "hfcomp-release",
    "hfcomp-makeup",
    "hfcomp-parallel",
    "hfsoftclip-threshold",
    "hfsoftclip-xover",
    "hfsoftclip-makeup",
    "hfsoftclip-parallel",
    "compressor-threshold",
    "compressor-xover",
    "compressor-attack",
    "compressor-release",
    "compressor-makeup",
    "compressor-parallel",
    "eq-hi-freq",
    "eq-hi-gain",
    "eq-mid-freq",
    "eq-mid-gain",
    "eq-low-freq",
    "eq-low-gain",
    "eq-midlow-freq",
    "eq-midlow-gain",
    "width-width",
    "width-space",
    "width-monosum",
    "output-parallel-mix",
} };

// Each family lists an element prefix, then its model parameter and its drive parameter.
const std::array<TransformerFamily, 2> transformerFamilies { {
    { "inputtransformer", "inputtransformer-model", "inputtransformer-drive" },
    { "outputtransformer", "outputtransformer-model", "outputtransformer-drive" },
} };

const std::array<const char*, 5> transformerModels { "m1166", "c9049", "k1166", "l1544", "a2503" };
// The order matches the Heat enum: cold 0, warm 1, hot 2.
const std::array<const char*, 3> transformerHeats { "cold", "warm", "hot" };

namespace
{
// The level a right-channel ladder tap and a switched-off clip tap report.
constexpr float silentDb = -120.0f;

bool startsWithAny (const juce::String& name, std::initializer_list<const char*> prefixes)
{
    for (auto* prefix : prefixes)
        if (name.startsWith (prefix))
            return true;
    return false;
}

// Gated taps read the enable's raw value, looked up once here; a missing enable keeps
// the lamp at `offValue` for good.
Tap gatedByEnable (Tap tap, juce::AudioProcessorValueTreeState& tree, const char* enable, float offValue)
{
    // The raw value pointer is looked up once and captured, so each call costs only an atomic
    // load.
    const std::atomic<float>* enableValue = tree.getRawParameterValue (enable);

    return [tap = std::move (tap), enableValue, offValue] {
        // Any raw value below 0.5 counts as switched off.
        if (enableValue == nullptr || enableValue->load (std::memory_order_relaxed) < 0.5f)
            return offValue;
        return tap();
    };
}

// A right-channel tap reads `monoValue` while the hooks report a mono input.
Tap silentOnMonoInput (Tap tap, const MeteringTaps& taps, float monoValue)
{
    // Without a stereo hook, the tap is always read.
    if (taps.isStereoInput == nullptr)
        return tap;

    return [tap = std::move (tap), isStereo = taps.isStereoInput, monoValue] {
        return isStereo() ? tap() : monoValue;
    };
}

// The field is a member pointer to a per-channel getter; the closure binds the channel. A missing
// hook gives an empty tap.
Tap channelTap (const MeteringTaps& taps, ChannelTap field, int channel)
{
    const auto& peak = taps.*field;
    if (peak == nullptr)
        return {};

    return [peak, channel] { return peak (channel); };
}

Tap levelLadderTap (const juce::String& name, const MeteringTaps& taps)
{
    for (const auto& row : ladderTaps)
    {
        if (! name.startsWith (row.prefix))
            continue;

        auto tap = channelTap (taps, row.peak, row.channel);
        // Only the right channel is silenced on mono input; the left always reads.
        if (tap != nullptr && row.channel != 0)
            tap = silentOnMonoInput (std::move (tap), taps, silentDb);
        return tap;
    }

    return {};
}

Tap clipTap (const juce::String& name, const MeteringTaps& taps, juce::AudioProcessorValueTreeState& tree)
{
    for (const auto& row : clipTaps)
    {
        if (! name.startsWith (row.prefix))
            continue;

        // Input and output rows have no enable and are never gated.
        if (row.peak != nullptr)
            return channelTap (taps, row.peak, 0);

        const auto& stage = taps.*(row.stage);
        if (stage == nullptr)
            return {};

        return gatedByEnable (stage, tree, row.enable, silentDb);
    }

    return {};
}

Tap reductionTap (const juce::String& name, const MeteringTaps& taps, juce::AudioProcessorValueTreeState& tree)
{
    for (const auto& row : reductionTaps)
    {
        if (! name.startsWith (row.prefix))
            continue;

        // A name ending in "-led-L" is the left lamp; any other name that gets here counts as the
        // right lamp.
        const bool leftLamp = name.endsWith ("-led-L");
        Tap tap = leftLamp ? taps.*(row.left) : taps.*(row.right);

        // Without a left hook, the left lamp falls back to the right channel's reduction.
        if (leftLamp && tap == nullptr)
            tap = taps.*(row.right);

        if (tap == nullptr)
            return {};

        // On mono input the right lamp shows 0, the same as no reduction.
        if (! leftLamp)
            tap = silentOnMonoInput (std::move (tap), taps, 0.0f);

        // A switched-off section also reads 0, so its reduction lamps stay dark.
        return gatedByEnable (std::move (tap), tree, row.enable, 0.0f);
    }

    return {};
}

int segmentForName (const juce::String& name)
{
    const auto* element = elements::find (name);
    // An unknown name, or one that is not a correlation lamp, gets segment 0.
    return element != nullptr && element->kind == elements::Kind::correlationLamp ? element->choice : 0;
}

} // namespace

// A name with no number gives 0.
int numberInName (const juce::String& name)
{
    // The lamps read their thresholds from the same number.
    return OmbrixLED::firstNumberInName (name).value_or (0);
}

const KnobSpec* knobSpecForElement (const juce::String& elementName)
{
    if (! elementName.endsWith ("-knob"))
        return nullptr;

    // Dropping five characters removes "-knob". For example, "eq-midhigh-gain-knob" becomes
    // "eq-midhigh-gain", then "eq-mid-gain", since "eq-midhigh-" is 11 characters long.
    auto stem = elementName.dropLastCharacters (5);
    if (stem.startsWith ("eq-midhigh-"))
        stem = "eq-mid-" + stem.substring (11);

    // Each listed ID's spec is fetched and kept only if its parameterId equals the stem; no match
    // returns nullptr.
    for (auto* id : knobParameterIds)
        if (const auto* row = findKnobSpec (id); row != nullptr && row->parameterId == stem)
            return row;

    return nullptr;
}

std::optional<LedPlan> planLed (const juce::String& name, const MeteringTaps& taps,
                                juce::AudioProcessorValueTreeState& tree)
{
    LedPlan plan;
    auto& config = plan.config;

    // Catalogue lamps come before the name patterns below, so a listed lamp never falls through to
    // them.
    if (const auto* element = elements::find (name))
    {
        using elements::Kind;
        switch (element->kind)
        {
            case Kind::enableLamp:
            case Kind::switchLamp:
                config.mode = OmbrixLED::switchMode;
                config.parameterID = element->parameter;
                config.clickable = true;
                config.fastResponse = 1;
                // Both lamp kinds act as clickable switches; only enable lamps also take the
                // enable feed.
                if (element->kind == Kind::enableLamp)
                    plan.feed = LedFeed::enable;
                return plan;

            case Kind::choiceLamp:
                config.mode = OmbrixLED::choiceMode;
                config.parameterID = element->parameter;
                config.choiceIndex = element->choice;
                config.fastResponse = 1;
                return plan;

            // Other catalogue kinds go on to the name patterns.
            default:
                break;
        }
    }

    // The patterns are tried in order and the first match wins, so a name fitting the ladder rule
    // never reaches the clip rule.
    if (startsWithAny (name, { "input-L-", "input-R-", "output-L-", "output-R-" }) && name.endsWith ("-led"))
    {
        config.mode = OmbrixLED::levelLadderMode;
        plan.feed = LedFeed::meter;
        plan.tap = levelLadderTap (name, taps);
        return plan;
    }

    if (name.endsWith ("clip-led"))
    {
        config.mode = OmbrixLED::clipMode;
        plan.feed = LedFeed::clip;
        plan.tap = clipTap (name, taps, tree);
        return plan;
    }

    // Excluding names with "enable" keeps these sections' enable lamps out of the reduction rule.
    // The ladder step comes from the number in the name.
    if (startsWithAny (name, { "subcomp-", "hfcomp-", "hfsoftclip-", "compressor-" })
        && (name.endsWith ("-led-L") || name.endsWith ("-led-R"))
        && ! name.contains ("enable"))
    {
        config.mode = OmbrixLED::reductionMode;
        config.ladderStep = numberInName (name);
        plan.feed = LedFeed::reduction;
        plan.tap = reductionTap (name, taps, tree);
        return plan;
    }

    // Correlation lamps get no tap; they take the correlation feed instead.
    if (name.startsWith ("width-") && name.endsWith ("-led") && ! name.contains ("enable"))
    {
        config.mode = OmbrixLED::correlationMode;
        config.segment = segmentForName (name);
        plan.feed = LedFeed::correlation;
        return plan;
    }

    return std::nullopt;
}

// The prefix picks the input or output VU hook. An empty tap leaves the needle at rest.
Tap needleTap (const juce::String& name, const MeteringTaps& taps)
{
    if (name.startsWith ("input-") && taps.getInputVuDb != nullptr)
        return taps.getInputVuDb;

    if (name.startsWith ("output-") && taps.getOutputVuDb != nullptr)
        return taps.getOutputVuDb;

    return {};
}

std::optional<ClickAreaPlan> planClickArea (const juce::String& name)
{
    ClickAreaPlan plan;

    const auto* element = elements::find (name);
    // Names missing from the catalogue get no click area.
    if (element == nullptr)
        return std::nullopt;

    using elements::Kind;
    switch (element->kind)
    {
        case Kind::skinToggle:
            plan.action = ClickAreaPlan::Action::toggleSkin;
            plan.mode = 3;
            return plan;

        case Kind::guideToggle:
            plan.action = ClickAreaPlan::Action::toggleGuide;
            plan.mode = 3;
            return plan;

        case Kind::modelSwitch:
            plan.mode = 2;
            plan.parameterId = element->parameter;
            return plan;

        case Kind::switchArea:
        case Kind::litSwitch:
            plan.mode = 0;
            plan.parameterId = element->parameter;
            return plan;

        case Kind::choiceArea:
        case Kind::choiceLamp:
            plan.mode = 1;
            plan.parameterId = element->parameter;
            plan.choiceIndex = element->choice;
            return plan;

        // These kinds get no click area of their own.
        case Kind::enableLamp:
        case Kind::switchLamp:
        case Kind::correlationLamp:
        case Kind::loudnessReadout:
        case Kind::sectionArea:
            break;
    }

    return std::nullopt;
}

juce::StringArray veilSwitches (const juce::String& name)
{
    const auto* element = elements::find (name);
    if (element == nullptr || element->kind != elements::Kind::sectionArea)
        return {};

    // With the master off the whole chain is bypassed, whatever a section's own switch says.
    juce::StringArray switches { ParameterIds::inputEnable };
    // A section without its own switch depends on the master alone. addIfNotAlreadyThere keeps the
    // master from being listed twice.
    if (element->parameter != nullptr)
        switches.addIfNotAlreadyThere (element->parameter);
    return switches;
}

} // namespace ombrix::gui::controls
