#pragma once

#include "gui/skin/ControlSpecs.h"
#include "gui/window/EditorHooks.h"
#include "gui/widgets/OmbrixLED.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <optional>

// How skin elements bind to parameters, metering taps and actions. The named controls
// come from the element catalogue; the meter lamps, knobs and transformer glows are
// named by rule, with the rows below. A skin opts into a control by holding an element
// of such a name; a new control is a new row, not a new branch in the builders.
namespace ombrix::gui::controls
{

using Tap = std::function<float()>;
using StageTap = std::function<float()> MeteringTaps::*;
using ChannelTap = std::function<float (int)> MeteringTaps::*;

// Level-ladder taps by name prefix; the right channels read -120 on a mono input.
struct LadderTapRow
{
    const char* prefix;
    ChannelTap peak;
    int channel;
};

extern const std::array<LadderTapRow, 4> ladderTaps;

// Clip-lamp taps by name prefix, tested in order; a section's lamp is gated by the
// section's enable. Exactly one of `stage` and `peak` is set.
struct ClipTapRow
{
    const char* prefix;
    StageTap stage;
    ChannelTap peak;
    const char* enable;
};

extern const std::array<ClipTapRow, 11> clipTaps;

// Gain-reduction ladder taps by section prefix.
struct ReductionTapRow
{
    const char* prefix;
    StageTap left;
    StageTap right;
    const char* enable;
};

extern const std::array<ReductionTapRow, 4> reductionTaps;

// The knob identifiers searched, in this order, for the row of a "-knob" element.
extern const std::array<const char*, 43> knobParameterIds;

// Transformer glows: element transformer + "-" + model + "-" + heat + "-visual".
struct TransformerFamily
{
    const char* transformer;
    const char* modelParameter;
    const char* driveParameter;
};

extern const std::array<TransformerFamily, 2> transformerFamilies;
extern const std::array<const char*, 5> transformerModels;
extern const std::array<const char*, 3> transformerHeats;

// The number in an element name: the first "-"-separated piece made only of digits,
// 0 when there is none.
int numberInName (const juce::String& name);

// The knob-spec row a "-knob" element drives ("eq-midhigh-" standing for "eq-mid-"),
// or null when the element is not a knob the tables know.
const KnobSpec* knobSpecForElement (const juce::String& elementName);

// How an LED element is fed by the editor's 30 Hz timer.
enum class LedFeed
{
    parameter,  // follows its parameter on its own
    enable,     // follows its parameter and is dimmed while the processor is off
    meter,      // a level-ladder tap
    clip,       // a clip tap, fed only while the processor is powered
    reduction,  // a gain-reduction tap
    correlation // the shared correlation value
};

struct LedPlan
{
    LedConfig config;
    LedFeed feed = LedFeed::parameter;
    Tap tap; // for meter, clip and reduction lamps; may be empty
};

// The lamp an element asks for, or none. Taps are copies of the hook fields; the
// gates read the enable parameters' raw values, resolved here once.
std::optional<LedPlan> planLed (const juce::String& elementName, const MeteringTaps& taps,
                                juce::AudioProcessorValueTreeState& parameterTree);

// The tap of a "vuneedle-meter" element; empty when it has none.
Tap needleTap (const juce::String& elementName, const MeteringTaps& taps);

struct ClickAreaPlan
{
    enum class Action
    {
        parameter,
        toggleSkin,
        toggleGuide
    };

    Action action = Action::parameter;
    int mode = 0; // OmbrixButton's modes 0 to 3
    juce::String parameterId;
    int choiceIndex = 0;
};

// The click area an element asks for, or none.
std::optional<ClickAreaPlan> planClickArea (const juce::String& elementName);

// The switches a section area's veil follows (shown while any of them is off): the
// unit's master enable and the section's own enable, if it has one. Empty for an
// element that is not a section area.
juce::StringArray veilSwitches (const juce::String& elementName);

} // namespace ombrix::gui::controls
