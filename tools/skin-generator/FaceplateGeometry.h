#pragma once

#include <juce_graphics/juce_graphics.h>

#include "gui/skin/SkinData.h"

#include <functional>
#include <optional>
#include <vector>

// Where everything sits on the faceplate: section frames and control positions as
// tables, in canvas pixels. The same geometry serves both skins; only the palette
// differs.
namespace ombrix::skingen
{
inline constexpr int canvasWidth = gui::SkinData::defaultCanvasWidth;
inline constexpr int canvasHeight = gui::SkinData::defaultCanvasHeight;

// The preset bar covers the top of the window at every scale (at the smallest scale
// down to canvas y 128); nothing but faceplate art may lie above this line.
inline constexpr int presetBarBand = 130;

// Letter sizes (em, canvas pixels). Nothing on the faceplate is smaller than 22.
inline constexpr float titleSize = 30.0f;
inline constexpr float nameSize = 24.0f;
inline constexpr float numeralSize = 22.0f;
// The least gap between a scale numeral's ink and its tick, canvas pixels.
inline constexpr float numeralClearance = 3.0f;
inline constexpr float captionSize = 22.0f;
inline constexpr float smallestLettering = 22.0f;
static_assert (titleSize >= smallestLettering && nameSize >= smallestLettering && numeralSize >= smallestLettering
               && captionSize >= smallestLettering);

enum class LampColour
{
    green,
    amber,
    red,
    blue
};

// One thing on the faceplate. Most kinds yield one skin element; some (meters,
// transformer windows) yield several, and frames and captions only faceplate art.
struct Item
{
    enum class Kind
    {
        sectionFrame, // framed section with its title
        sectionArea,  // invisible element over a section's frame, veiled by the window while it is off
        caption,      // engraved text
        knob,         // "-knob" element, scale and name printed around it
        selector,     // rotary selector, choice names printed around it
        clickArea,    // invisible element, no sprite
        enableLamp,   // "-enable-led", lamp sprite
        choiceLamp,   // lamp with its caption; sprite lights lamp and caption
        levelLamp,    // level-ladder, clip, gain-reduction and correlation lamps
        switchButton, // lit button sprite, painted by the window while on
        pushButton,   // button with a printed label and no state sprite (an action)
        modelSwitch,  // two-position lever; sprite shows the second position
        vuMeter,      // meter face on the faceplate, needle and cover elements
        transformer,  // window on the faceplate, 15 glow elements
        display,      // dark window on the faceplate; the editor lays a live readout over it
    };

    Kind kind;
    juce::String name;         // element name, or empty for pure art
    juce::Rectangle<int> rect; // element rectangle (or frame, caption box)
    juce::String parameter;
    juce::String text; // title, caption, knob name, button label
    LampColour colour = LampColour::amber;
    std::vector<float> values;         // knob scale labels, in the parameter's units
    std::vector<juce::String> choices; // selector choice captions, by index
    std::vector<float> angles;         // selector choice angles, by index
    juce::Justification justification = juce::Justification::centred;
    bool bold = false;
    bool onTitleStrip = false; // lettering on the title strip's colour
    float textSize = captionSize;
};

// Rotary behaviour of a knob image: the angle its pointer is drawn at and the pointer
// angles at the ends of the travel (0 is mid travel, clockwise positive). Read from the
// editor's knob table after the control configuration was applied, so the art turns
// the way the knob widget turns it.
struct KnobAngles
{
    float imageAngleDeg, minAngleDeg, maxAngleDeg;
};

std::optional<KnobAngles> findKnobAngles (const juce::String& parameter);

// Width in canvas pixels of a caption at the caption size: choice captions double as
// click areas, so their boxes follow the real lettering.
using TextMeasure = std::function<int (const juce::String&)>;

// The whole faceplate, in paint order.
std::vector<Item> buildFaceplate (const TextMeasure& measureCaption);

// VU needle geometry shared by the meter face and the needle sprite: the angles at
// -20 and +3 dB and the pivot's offset from the element centre (canvas pixels).
struct VuGeometry
{
    float minAngleDeg = 0.0f, maxAngleDeg = 135.0f;
    float pivotOffsetX = 25.0f, pivotOffsetY = 7.0f;
};

// Converts a dB reading into the needle's angle, as the needle widget does.
float vuAngleDeg (const VuGeometry&, float db);

// Pointer angle of a knob at a normalised position (two linear halves meeting at 0).
float knobPointerAngle (const KnobAngles&, float normalised);
} // namespace ombrix::skingen
