#include "gui/window/ControlBindings.h"

namespace ombrix::gui::controls
{

const std::array<ElementParameter, 10> enableLeds {{
    { "input-enable-led",             "input-enable" },
    { "inputtransformer-enable-led",  "inputtransformer-enable" },
    { "filter-enable-led",            "filter-enable" },
    { "subcomp-enable-led",           "subcomp-enable" },
    { "hfcomp-enable-led",            "hfcomp-enable" },
    { "hfsoftclip-enable-led",        "hfsoftclip-enable" },
    { "compressor-enable-led",        "compressor-enable" },
    { "eq-enable-led",                "eq-enable" },
    { "width-enable-led",             "width-enable" },
    { "outputtransformer-enable-led", "outputtransformer-enable" },
}};

const std::array<ElementParameter, 27> toggleAreas {{
    { "input-enable-button",             "input-enable" },
    { "inputtransformer-enable-button",  "inputtransformer-enable" },
    { "filter-enable-button",            "filter-enable" },
    { "filter-sharp-button",             "filter-sharp" },
    { "filter-pretx-button",             "filter-pretx" },
    { "subcomp-enable-button",           "subcomp-enable" },
    { "subcomp-soft-button",             "subcomp-soft" },
    { "subcomp-postcomp-button",         "subcomp-postcomp" },
    { "hfcomp-enable-button",            "hfcomp-enable" },
    { "hfcomp-soft-button",              "hfcomp-soft" },
    { "hfcomp-postcomp-button",          "hfcomp-postcomp" },
    { "hfsoftclip-enable-button",        "hfsoftclip-enable" },
    { "hfsoftclip-soft-button",          "hfsoftclip-soft" },
    { "hfsoftclip-postcomp-button",      "hfsoftclip-postcomp" },
    { "compressor-enable-button",        "compressor-enable" },
    { "compressor-soft-button",          "compressor-soft" },
    { "eq-enable-button",                "eq-enable" },
    { "eq-sharp-button",                 "eq-sharp" },
    { "eq-precomp-button",               "eq-precomp" },
    { "width-enable-button",             "width-enable" },
    { "outputtransformer-enable-button", "outputtransformer-enable" },
    { "output-autogain-click-area",      "output-autogain" },
    { "output-noise-enabled-button",     "output-noise-enabled" },
    { "subcomp-link-button",             "subcomp-link" },
    { "hfcomp-link-button",              "hfcomp-link" },
    { "hfsoftclip-link-button",          "hfsoftclip-link" },
    { "compressor-link-button",          "compressor-link" },
}};

const std::array<ChoiceElements, 11> choiceElements {{
    { "input-circuit-selector",
      { "input-circuit-sll-click-area", "input-circuit-nevy-click-area", "input-circuit-amok-click-area",
        "input-circuit-apy-click-area", nullptr }, false },
    { "input-truerail",
      { "input-truerail-A-button", "input-truerail-B-button", "input-truerail-C-button", nullptr, nullptr }, true },
    { "inputtransformer-model",
      { "inputtransformer-m1166-button", "inputtransformer-c9049-button", "inputtransformer-k1166-button",
        "inputtransformer-l1544-button", "inputtransformer-a2503-button" }, true },
    { "outputtransformer-model",
      { "outputtransformer-m1166-button", "outputtransformer-c9049-button", "outputtransformer-k1166-button",
        "outputtransformer-l1544-button", "outputtransformer-a2503-button" }, true },
    { "output-oversampling",
      { "output-oversampling-2x-led", "output-oversampling-4x-led", "output-oversampling-8x-led",
        "output-oversampling-16x-led", nullptr }, true },
    { "output-age",
      { "output-age-1-led", "output-age-2-led", "output-age-3-led", "output-age-4-led", nullptr }, true },
    { "filter-model",
      { "filter-model-pultey-click-area", "filter-model-maney-click-area", "filter-model-sllamok-click-area",
        "filter-model-nevy-click-area", "filter-model-apy-click-area" }, false },
    { "subcomp-model",
      { "subcomp-model-sll-click-area", "subcomp-model-nevy-click-area", "subcomp-model-amok-click-area",
        "subcomp-model-maney-click-area", "subcomp-model-apy-click-area" }, false },
    { "hfcomp-model",
      { "hfcomp-model-nevy-click-area", "hfcomp-model-amok-click-area", "hfcomp-model-maney-click-area",
        "hfcomp-model-sll-click-area", "hfcomp-model-apy-click-area" }, false },
    { "compressor-model",
      { "compressor-model-maney-click-area", "compressor-model-sll-click-area", "compressor-model-nevy-click-area",
        "compressor-model-amok-click-area", "compressor-model-apy-click-area" }, false },
    { "eq-model",
      { "eq-model-maney-click-area", "eq-model-sllamok-click-area", "eq-model-nevy-click-area",
        "eq-model-pultey-click-area", "eq-model-apy-click-area" }, false },
}};

const std::array<LadderTapRow, 4> ladderTaps {{
    { "input-L-",  &MeteringTaps::getInputPeakDb,  0 },
    { "input-R-",  &MeteringTaps::getInputPeakDb,  1 },
    { "output-L-", &MeteringTaps::getOutputPeakDb, 0 },
    { "output-R-", &MeteringTaps::getOutputPeakDb, 1 },
}};

const std::array<ClipTapRow, 11> clipTaps {{
    { "input-",             nullptr,                                   &MeteringTaps::getInputPeakDb,  nullptr },
    { "inputtransformer-",  &MeteringTaps::getInputTransformerPeakDb,  nullptr, "inputtransformer-enable" },
    { "filter-",            &MeteringTaps::getFilterPeakDb,            nullptr, "filter-enable" },
    { "subcomp-",           &MeteringTaps::getSubCompPeakDb,           nullptr, "subcomp-enable" },
    { "hfcomp-",            &MeteringTaps::getHfCompPeakDb,            nullptr, "hfcomp-enable" },
    { "hfsoftclip-",        &MeteringTaps::getHfSoftClipPeakDb,        nullptr, "hfsoftclip-enable" },
    { "compressor-",        &MeteringTaps::getCompressorPeakDb,        nullptr, "compressor-enable" },
    { "eq-",                &MeteringTaps::getEqPeakDb,                nullptr, "eq-enable" },
    { "width-",             &MeteringTaps::getWidthPeakDb,             nullptr, "width-enable" },
    { "outputtransformer-", &MeteringTaps::getOutputTransformerPeakDb, nullptr, "outputtransformer-enable" },
    { "output-",            nullptr,                                   &MeteringTaps::getOutputPeakDb, nullptr },
}};

const std::array<ReductionTapRow, 4> reductionTaps {{
    { "subcomp-",    &MeteringTaps::getSubCompGainReductionLeftDb,    &MeteringTaps::getSubCompGainReductionRightDb,    "subcomp-enable" },
    { "hfcomp-",     &MeteringTaps::getHfCompGainReductionLeftDb,     &MeteringTaps::getHfCompGainReductionRightDb,     "hfcomp-enable" },
    { "hfsoftclip-", &MeteringTaps::getHfSoftClipGainReductionLeftDb, &MeteringTaps::getHfSoftClipGainReductionRightDb, "hfsoftclip-enable" },
    { "compressor-", &MeteringTaps::getCompressorGainReductionLeftDb, &MeteringTaps::getCompressorGainReductionRightDb, "compressor-enable" },
}};

const std::array<CorrelationSegment, 9> correlationSegments {{
    { "width-0-led",       8 },
    { "width-22-5-led",    7 },
    { "width-45-led",      6 },
    { "width-67half-led",  5 },
    { "width-90-led",      4 },
    { "width-112half-led", 3 },
    { "width-135-led",     2 },
    { "width-157half-led", 1 },
    { "width-180-led",     0 },
}};

const std::array<const char*, 43> knobParameterIds {{
    "input-gain", "output-gain", "inputtransformer-drive", "outputtransformer-drive", "filter-highcut",
    "filter-lowcut", "subcomp-threshold", "subcomp-xover", "subcomp-attack", "subcomp-release",
    "subcomp-makeup", "subcomp-parallel", "subcomp-ratio", "hfcomp-ratio", "compressor-ratio",
    "hfcomp-threshold", "hfcomp-xover", "hfcomp-attack", "hfcomp-release", "hfcomp-makeup",
    "hfcomp-parallel", "hfsoftclip-threshold", "hfsoftclip-xover", "hfsoftclip-makeup", "hfsoftclip-parallel",
    "compressor-threshold", "compressor-xover", "compressor-attack", "compressor-release", "compressor-makeup",
    "compressor-parallel", "eq-hi-freq", "eq-hi-gain", "eq-mid-freq", "eq-mid-gain",
    "eq-low-freq", "eq-low-gain", "eq-midlow-freq", "eq-midlow-gain", "width-width",
    "width-space", "width-monosum", "output-parallel-mix",
}};

const std::array<TransformerFamily, 2> transformerFamilies {{
    { "inputtransformer",  "inputtransformer-model",  "inputtransformer-drive" },
    { "outputtransformer", "outputtransformer-model", "outputtransformer-drive" },
}};

const std::array<const char*, 5> transformerModels { "m1166", "c9049", "k1166", "l1544", "a2503" };
const std::array<const char*, 3> transformerHeats { "cold", "warm", "hot" };

namespace
{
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
    const std::atomic<float>* enableValue = tree.getRawParameterValue (enable);

    return [tap = std::move (tap), enableValue, offValue]
    {
        if (enableValue == nullptr || enableValue->load (std::memory_order_relaxed) < 0.5f)
            return offValue;
        return tap();
    };
}

// A right-channel tap reads `monoValue` while the hooks report a mono input.
Tap silentOnMonoInput (Tap tap, const MeteringTaps& taps, float monoValue)
{
    if (taps.isStereoInput == nullptr)
        return tap;

    return [tap = std::move (tap), isStereo = taps.isStereoInput, monoValue]
    {
        return isStereo() ? tap() : monoValue;
    };
}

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

        const bool leftLamp = name.endsWith ("-led-L");
        Tap tap = leftLamp ? taps.*(row.left) : taps.*(row.right);

        if (leftLamp && tap == nullptr)
            tap = taps.*(row.right);

        if (tap == nullptr)
            return {};

        if (! leftLamp)
            tap = silentOnMonoInput (std::move (tap), taps, 0.0f);

        return gatedByEnable (std::move (tap), tree, row.enable, 0.0f);
    }

    return {};
}

int segmentForName (const juce::String& name)
{
    for (const auto& row : correlationSegments)
        if (name == row.element)
            return row.segment;
    return 0;
}

} // namespace

int numberInName (const juce::String& name)
{
    // The lamps read their thresholds from the same number.
    return OmbrixLED::firstNumberInName (name).value_or (0);
}

const KnobSpec* knobSpecForElement (const juce::String& elementName)
{
    if (! elementName.endsWith ("-knob"))
        return nullptr;

    auto stem = elementName.dropLastCharacters (5);
    if (stem.startsWith ("eq-midhigh-"))
        stem = "eq-mid-" + stem.substring (11);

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

    for (const auto& row : enableLeds)
    {
        if (name == row.element)
        {
            config.mode = OmbrixLED::switchMode;
            config.parameterID = row.parameter;
            config.clickable = true;
            config.fastResponse = 1;
            plan.feed = LedFeed::enable;
            return plan;
        }
    }

    if (name == "output-autogain-led")
    {
        config.mode = OmbrixLED::switchMode;
        config.parameterID = "output-autogain";
        config.clickable = true;
        config.fastResponse = 1;
        return plan;
    }

    for (const auto& row : choiceElements)
    {
        if (! row.makesLeds)
            continue;

        for (int index = 0; index < (int) row.elements.size(); ++index)
        {
            if (row.elements[(size_t) index] != nullptr && name == row.elements[(size_t) index])
            {
                config.mode = OmbrixLED::choiceMode;
                config.parameterID = row.parameter;
                config.choiceIndex = index;
                config.fastResponse = 1;
                return plan;
            }
        }
    }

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

    if (name.startsWith ("width-") && name.endsWith ("-led") && ! name.contains ("enable"))
    {
        config.mode = OmbrixLED::correlationMode;
        config.segment = segmentForName (name);
        plan.feed = LedFeed::correlation;
        return plan;
    }

    return std::nullopt;
}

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

    if (name == "output-handle-bonus-skin-click-area")
    {
        plan.action = ClickAreaPlan::Action::toggleSkin;
        plan.mode = 3;
        return plan;
    }

    if (name == "output-guide-click-area")
    {
        plan.action = ClickAreaPlan::Action::toggleGuide;
        plan.mode = 3;
        return plan;
    }

    if (name == "hfsoftclip-model-switch")
    {
        plan.mode = 2;
        plan.parameterId = "hfsoftclip-model";
        return plan;
    }

    for (const auto& row : toggleAreas)
    {
        if (name == row.element)
        {
            plan.mode = 0;
            plan.parameterId = row.parameter;
            return plan;
        }
    }

    for (const auto& row : choiceElements)
    {
        for (int index = 0; index < (int) row.elements.size(); ++index)
        {
            if (row.elements[(size_t) index] != nullptr && name == row.elements[(size_t) index])
            {
                plan.mode = 1;
                plan.parameterId = row.parameter;
                plan.choiceIndex = index;
                return plan;
            }
        }
    }

    return std::nullopt;
}

} // namespace ombrix::gui::controls
