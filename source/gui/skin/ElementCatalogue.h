#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The skins' vocabulary of named controls: every element a skin may hold that binds to
// a parameter or an editor action, with what it does. The skin generator draws these
// names, the window builds its widgets from them and the bindings attach them; a new
// control is a new row here. Meter lamps, knobs and transformer glows are named by rule
// instead (ControlBindings, ControlSpecs).
namespace ombrix::gui::elements
{

enum class Kind
{
    enableLamp,      // a section's enable as a clickable lamp, dimmed while the processor is off
    switchLamp,      // a switch as a clickable lamp
    switchArea,      // an invisible click area that toggles its switch
    litSwitch,       // a button that toggles its switch; the window lights its sprite while on
    choiceArea,      // an invisible click area that selects one choice
    choiceLamp,      // a lamp that shows one choice and selects it when clicked
    modelSwitch,     // a two-position lever over a choice; its sprite shows the second position
    skinToggle,      // switches to the other skin
    guideToggle,     // opens and closes the guide
    correlationLamp, // one segment of the correlation row
    sectionArea,     // a section's frame, veiled while its enable or the unit's master enable is off
    loudnessReadout, // the loudness figures over the output's display; a click starts them afresh
};

struct Element
{
    const char* name;
    const char* parameter; // null for the actions, the correlation lamps, the readout and a section without an enable
    Kind kind;
    int choice = -1; // the choice index of a choice area or lamp; a correlation lamp's segment
};

extern const std::array<Element, 112> catalogue;

// The row of an element name, or null.
const Element* find (const juce::String& name) noexcept;

// The first row of a parameter with the kind, or null.
const Element* forParameter (const juce::String& parameter, Kind kind) noexcept;

// The area or lamp of one choice of a parameter, or null.
const Element* forChoice (const juce::String& parameter, int choice) noexcept;

// The row of a kind every skin holds exactly once: the two actions and the readout.
const Element& action (Kind kind) noexcept;

// The lamp of a correlation segment (0 for -1 .. 8 for +1), or null.
const Element* correlationLamp (int segment) noexcept;

} // namespace ombrix::gui::elements
