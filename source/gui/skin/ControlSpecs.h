#pragma once

#include <array>
#include <map>

#include <juce_core/juce_core.h>

namespace ombrix::gui
{

// How a knob sprite turns its parameter's value into an angle and a text.
struct KnobSpec
{
    juce::String controlName; // the name the knob is found by (its parameter identifier)
    juce::String parameterId;
    float imageAngleDeg = 0.0f; // the angle the knob is drawn at in its sprite
    float minAngleDeg = 0.0f;   // pointer angle at the bottom of the travel
    float maxAngleDeg = 0.0f;   // pointer angle at the top (0 is mid travel)
    juce::String unitSuffix;    // appended to a non-frequency value
    int decimals = 0;           // decimal places of a non-frequency value
    bool isFrequency = false;   // written in " Hz" or " kHz"
};

// A skin's VU needle: its angle range (at -20 dB and +3 dB) and the pivot offsets from
// the element centre, in canvas pixels.
struct VuSkinSpec
{
    float minAngleDeg = 0.0f;
    float maxAngleDeg = 135.0f;
    float inputPivotOffsetX = 25.0f;
    float inputPivotOffsetY = 7.0f;
    float outputPivotOffsetX = 25.0f;
    float outputPivotOffsetY = 7.0f;
};

// The process-wide tables. Message thread only; they carry no lock.
inline constexpr int numKnobSpecs = 43;

// The 43 knobs in their fixed order. Built on first use; a control file may change
// their angles, and a change stays until the module unloads.
std::array<KnobSpec, numKnobSpecs>& knobSpecs();

// VU needle specs by skin name (compared exactly); empty until a control file fills it.
std::map<juce::String, VuSkinSpec>& vuPerSkin();

// The first knob whose control name equals the text, or null.
const KnobSpec* findKnobSpec (const juce::String& controlName);

// The skin's entry of vuPerSkin, or the defaults.
VuSkinSpec getVuSkinSpec (const juce::String& skinName);

// Applies "gui_controls.json": knob angles (only those named, never reset) and a
// fresh VU table. A missing or unreadable file, or a root that is not an object,
// changes nothing. Non-finite numbers are skipped; angles are kept within one turn
// each way and pivot offsets within the largest canvas.
void loadControlsConfig (const juce::File& file);

// The knob table as built into the plug-in, for comparison and for tests.
std::array<KnobSpec, numKnobSpecs> builtInKnobSpecs();

} // namespace ombrix::gui
