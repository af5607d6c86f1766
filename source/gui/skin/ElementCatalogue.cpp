/*
 * Holds the fixed table of named skin elements and the lookups over it. Each row pairs an element
 * name with the parameter it drives, or null, and with its kind, plus a choice index where the
 * kind needs one. Every lookup scans the table in order and returns the first row that matches, so
 * when two rows could match, the earlier one wins. Rows of one parameter are told apart by kind or
 * by choice index. The table is const and the functions keep no state, so they need no lock.
 */
#include "gui/skin/ElementCatalogue.h"

namespace ombrix::gui::elements
{
namespace
{
using K = Kind;
} // namespace

// The size 112 must equal the row count, because aggregate initialisation would fill any missing
// rows with a null name, a null parameter, the first kind and choice -1. Choice indexes count from
// 0 within each parameter, so inputtransformer-model runs 0 to 4 and output-age runs 0 to 3; rows
// that give no index keep the default -1. One parameter can own several rows of different kinds,
// such as input-enable with a lamp, a click area and a section area. Correlation lamps carry their
// segment in choice, from 0 on width-180-led to 8 on width-0-led.
const std::array<Element, 112> catalogue { {
    // clang-format off
    { "input-enable-led",                    "input-enable",             K::enableLamp },
    { "inputtransformer-enable-led",         "inputtransformer-enable",  K::enableLamp },
    { "filter-enable-led",                   "filter-enable",            K::enableLamp },
    { "subcomp-enable-led",                  "subcomp-enable",           K::enableLamp },
    { "hfcomp-enable-led",                   "hfcomp-enable",            K::enableLamp },
    { "hfsoftclip-enable-led",               "hfsoftclip-enable",        K::enableLamp },
    { "compressor-enable-led",               "compressor-enable",        K::enableLamp },
    { "eq-enable-led",                       "eq-enable",                K::enableLamp },
    { "width-enable-led",                    "width-enable",             K::enableLamp },
    { "outputtransformer-enable-led",        "outputtransformer-enable", K::enableLamp },
    { "output-autogain-led",                 "output-autogain",          K::switchLamp },
    { "input-enable-button",                 "input-enable",             K::switchArea },
    { "inputtransformer-enable-button",      "inputtransformer-enable",  K::switchArea },
    { "filter-enable-button",                "filter-enable",            K::switchArea },
    { "filter-sharp-button",                 "filter-sharp",             K::litSwitch },
    { "filter-pretx-button",                 "filter-pretx",             K::litSwitch },
    { "subcomp-enable-button",               "subcomp-enable",           K::switchArea },
    { "subcomp-soft-button",                 "subcomp-soft",             K::litSwitch },
    { "subcomp-postcomp-button",             "subcomp-postcomp",         K::litSwitch },
    { "hfcomp-enable-button",                "hfcomp-enable",            K::switchArea },
    { "hfcomp-soft-button",                  "hfcomp-soft",              K::litSwitch },
    { "hfcomp-postcomp-button",              "hfcomp-postcomp",          K::litSwitch },
    { "hfsoftclip-enable-button",            "hfsoftclip-enable",        K::switchArea },
    { "hfsoftclip-soft-button",              "hfsoftclip-soft",          K::litSwitch },
    { "hfsoftclip-postcomp-button",          "hfsoftclip-postcomp",      K::litSwitch },
    { "compressor-enable-button",            "compressor-enable",        K::switchArea },
    { "compressor-soft-button",              "compressor-soft",          K::litSwitch },
    { "eq-enable-button",                    "eq-enable",                K::switchArea },
    { "eq-sharp-button",                     "eq-sharp",                 K::litSwitch },
    { "eq-precomp-button",                   "eq-precomp",               K::litSwitch },
    { "width-enable-button",                 "width-enable",             K::switchArea },
    { "outputtransformer-enable-button",     "outputtransformer-enable", K::switchArea },
    { "output-autogain-click-area",          "output-autogain",          K::switchArea },
    { "output-noise-enabled-button",         "output-noise-enabled",     K::litSwitch },
    { "subcomp-link-button",                 "subcomp-link",             K::litSwitch },
    { "hfcomp-link-button",                  "hfcomp-link",              K::litSwitch },
    { "hfsoftclip-link-button",              "hfsoftclip-link",          K::litSwitch },
    { "compressor-link-button",              "compressor-link",          K::litSwitch },
    { "input-circuit-sll-click-area",        "input-circuit-selector",   K::choiceArea, 0 },
    { "input-circuit-nevy-click-area",       "input-circuit-selector",   K::choiceArea, 1 },
    { "input-circuit-amok-click-area",       "input-circuit-selector",   K::choiceArea, 2 },
    { "input-circuit-apy-click-area",        "input-circuit-selector",   K::choiceArea, 3 },
    { "input-truerail-A-button",             "input-truerail",           K::choiceLamp, 0 },
    { "input-truerail-B-button",             "input-truerail",           K::choiceLamp, 1 },
    { "input-truerail-C-button",             "input-truerail",           K::choiceLamp, 2 },
    { "inputtransformer-m1166-button",       "inputtransformer-model",   K::choiceLamp, 0 },
    { "inputtransformer-c9049-button",       "inputtransformer-model",   K::choiceLamp, 1 },
    { "inputtransformer-k1166-button",       "inputtransformer-model",   K::choiceLamp, 2 },
    { "inputtransformer-l1544-button",       "inputtransformer-model",   K::choiceLamp, 3 },
    { "inputtransformer-a2503-button",       "inputtransformer-model",   K::choiceLamp, 4 },
    { "outputtransformer-m1166-button",      "outputtransformer-model",  K::choiceLamp, 0 },
    { "outputtransformer-c9049-button",      "outputtransformer-model",  K::choiceLamp, 1 },
    { "outputtransformer-k1166-button",      "outputtransformer-model",  K::choiceLamp, 2 },
    { "outputtransformer-l1544-button",      "outputtransformer-model",  K::choiceLamp, 3 },
    { "outputtransformer-a2503-button",      "outputtransformer-model",  K::choiceLamp, 4 },
    { "output-oversampling-2x-led",          "output-oversampling",      K::choiceLamp, 0 },
    { "output-oversampling-4x-led",          "output-oversampling",      K::choiceLamp, 1 },
    { "output-oversampling-8x-led",          "output-oversampling",      K::choiceLamp, 2 },
    { "output-oversampling-16x-led",         "output-oversampling",      K::choiceLamp, 3 },
    { "output-age-1-led",                    "output-age",               K::choiceLamp, 0 },
    { "output-age-2-led",                    "output-age",               K::choiceLamp, 1 },
    { "output-age-3-led",                    "output-age",               K::choiceLamp, 2 },
    { "output-age-4-led",                    "output-age",               K::choiceLamp, 3 },
    { "filter-model-pultey-click-area",      "filter-model",             K::choiceArea, 0 },
    { "filter-model-maney-click-area",       "filter-model",             K::choiceArea, 1 },
    { "filter-model-sllamok-click-area",     "filter-model",             K::choiceArea, 2 },
    { "filter-model-nevy-click-area",        "filter-model",             K::choiceArea, 3 },
    { "filter-model-apy-click-area",         "filter-model",             K::choiceArea, 4 },
    { "subcomp-model-sll-click-area",        "subcomp-model",            K::choiceArea, 0 },
    { "subcomp-model-nevy-click-area",       "subcomp-model",            K::choiceArea, 1 },
    { "subcomp-model-amok-click-area",       "subcomp-model",            K::choiceArea, 2 },
    { "subcomp-model-maney-click-area",      "subcomp-model",            K::choiceArea, 3 },
    { "subcomp-model-apy-click-area",        "subcomp-model",            K::choiceArea, 4 },
    { "hfcomp-model-nevy-click-area",        "hfcomp-model",             K::choiceArea, 0 },
    { "hfcomp-model-amok-click-area",        "hfcomp-model",             K::choiceArea, 1 },
    { "hfcomp-model-maney-click-area",       "hfcomp-model",             K::choiceArea, 2 },
    { "hfcomp-model-sll-click-area",         "hfcomp-model",             K::choiceArea, 3 },
    { "hfcomp-model-apy-click-area",         "hfcomp-model",             K::choiceArea, 4 },
    { "compressor-model-maney-click-area",   "compressor-model",         K::choiceArea, 0 },
    { "compressor-model-sll-click-area",     "compressor-model",         K::choiceArea, 1 },
    { "compressor-model-nevy-click-area",    "compressor-model",         K::choiceArea, 2 },
    { "compressor-model-amok-click-area",    "compressor-model",         K::choiceArea, 3 },
    { "compressor-model-apy-click-area",     "compressor-model",         K::choiceArea, 4 },
    { "eq-model-maney-click-area",           "eq-model",                 K::choiceArea, 0 },
    { "eq-model-sllamok-click-area",         "eq-model",                 K::choiceArea, 1 },
    { "eq-model-nevy-click-area",            "eq-model",                 K::choiceArea, 2 },
    { "eq-model-pultey-click-area",          "eq-model",                 K::choiceArea, 3 },
    { "eq-model-apy-click-area",             "eq-model",                 K::choiceArea, 4 },
    { "hfsoftclip-model-switch",             "hfsoftclip-model",         K::modelSwitch },
    { "output-handle-bonus-skin-click-area", nullptr,                    K::skinToggle },
    { "output-guide-click-area",             nullptr,                    K::guideToggle },
    { "width-180-led",                       nullptr,                    K::correlationLamp, 0 },
    { "width-157half-led",                   nullptr,                    K::correlationLamp, 1 },
    { "width-135-led",                       nullptr,                    K::correlationLamp, 2 },
    { "width-112half-led",                   nullptr,                    K::correlationLamp, 3 },
    { "width-90-led",                        nullptr,                    K::correlationLamp, 4 },
    { "width-67half-led",                    nullptr,                    K::correlationLamp, 5 },
    { "width-45-led",                        nullptr,                    K::correlationLamp, 6 },
    { "width-22-5-led",                      nullptr,                    K::correlationLamp, 7 },
    { "width-0-led",                         nullptr,                    K::correlationLamp, 8 },
    { "input-section-area",                  "input-enable",             K::sectionArea },
    { "inputtransformer-section-area",       "inputtransformer-enable",  K::sectionArea },
    { "filter-section-area",                 "filter-enable",            K::sectionArea },
    { "subcomp-section-area",                "subcomp-enable",           K::sectionArea },
    { "hfcomp-section-area",                 "hfcomp-enable",            K::sectionArea },
    { "hfsoftclip-section-area",             "hfsoftclip-enable",        K::sectionArea },
    { "compressor-section-area",             "compressor-enable",        K::sectionArea },
    { "eq-section-area",                     "eq-enable",                K::sectionArea },
    { "width-section-area",                  "width-enable",             K::sectionArea },
    { "outputtransformer-section-area",      "outputtransformer-enable", K::sectionArea },
    { "output-section-area",                 nullptr,                    K::sectionArea },
    { "output-loudness-readout",             nullptr,                    K::loudnessReadout },
    // clang-format on
} };

// Compares the name with the name of each row in turn. Each row has a non-null name, so the
// comparison never meets null, and an unknown name returns null.
const Element* find (const juce::String& name) noexcept
{
    for (const auto& e : catalogue)
        if (name == e.name)
            return &e;
    return nullptr;
}

// Both the parameter and the kind must match, and the kind is what separates rows that share a
// parameter. For input-enable, Kind::enableLamp gives input-enable-led and Kind::sectionArea gives
// input-section-area.
const Element* forParameter (const juce::String& parameter, Kind kind) noexcept
{
    // Rows with a null parameter are skipped before the comparison, so no call can match an
    // action, a correlation lamp, the readout or output-section-area.
    for (const auto& e : catalogue)
        if (e.kind == kind && e.parameter != nullptr && parameter == e.parameter)
            return &e;
    // Also reached for a parameter that has rows only under other kinds, such as output-autogain
    // asked for as Kind::litSwitch.
    return nullptr;
}

// Only choice areas and choice lamps count, and both the parameter and the index must match. For
// example, output-oversampling with choice 2 gives output-oversampling-8x-led, while an index past
// that parameter's last row, or any negative index, gives null.
const Element* forChoice (const juce::String& parameter, int choice) noexcept
{
    // Unlike forParameter, this compares without a null check. That holds because every choiceArea
    // and choiceLamp row names a parameter, and any new choice row must do the same.
    for (const auto& e : catalogue)
        if ((e.kind == Kind::choiceArea || e.kind == Kind::choiceLamp) && e.choice == choice && parameter == e.parameter)
            return &e;
    return nullptr;
}

// Returns a reference and never null, so the caller always gets a row for these kinds.
const Element& action (Kind kind) noexcept
{
    // The assertion is checked only in debug builds. In a release build any kind is accepted, and
    // the scan below still returns the first row of that kind.
    jassert (kind == Kind::skinToggle || kind == Kind::guideToggle || kind == Kind::loudnessReadout);
    for (const auto& e : catalogue)
        if (e.kind == kind)
            return e;
    // Reached only for a kind that has no row at all, and returning the first row,
    // input-enable-led, keeps the result a valid reference. The three asserted kinds each have
    // exactly one row, so they never get here.
    return catalogue.front();
}

// Segments 0 to 8 each have one lamp, in table order from width-180-led to width-0-led; segment 4,
// for example, gives width-90-led. Any other value, including -1, returns null, because every lamp
// carries an explicit segment.
const Element* correlationLamp (int segment) noexcept
{
    for (const auto& e : catalogue)
        if (e.kind == Kind::correlationLamp && e.choice == segment)
            return &e;
    return nullptr;
}

} // namespace ombrix::gui::elements
