#pragma once

#include "FaceplateGeometry.h"
#include "SkinPalette.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ombrix::skingen
{
// The two weights of the lettering, loaded from font files so that the art does not
// depend on which fonts the machine happens to register.
struct Lettering
{
    juce::Typeface::Ptr semibold, bold;

    juce::Font font (float em, bool isBold = false) const;
    int width (const juce::String& text, float em, bool isBold = false) const;
};

// One entry of the skin layout, with its sprite (null for click areas).
struct SkinElement
{
    juce::String name, type, parameter;
    juce::Rectangle<int> rect;
    float pivotX = 0.0f, pivotY = 0.0f;
    juce::Image sprite;
};

// Draws one skin: the faceplate, then the elements and their sprites. Each kind of
// item has one routine that draws its resting state on the faceplate and one that
// draws its sprite, both from the same geometry.
class SkinPainter
{
public:
    SkinPainter (const Palette&, const Lettering&, VuGeometry inputVu, VuGeometry outputVu);

    juce::Image paintFaceplate (const std::vector<Item>&);
    // After paintFaceplate: a lit choice's sprite covers its caption with that faceplate.
    std::vector<SkinElement> elementsFor (const Item&) const;

private:
    const Palette& palette;
    const Lettering& lettering;
    VuGeometry inputVu, outputVu;
    // The faceplate before the choice lamps' captions were engraved, and where a choice
    // sprite's backing starts: right of the lamp's well.
    juce::Image plateUnderChoiceCaptions;
    static constexpr int choiceCaptionBacking = 26;

    const VuGeometry& vuFor (const Item&) const;

    void paintItem (juce::Graphics&, const Item&) const;
    void paintPanel (juce::Graphics&) const;
    void paintSectionFrame (juce::Graphics&, const Item&) const;
    void paintCaption (juce::Graphics&, const Item&) const;
    void paintKnobScale (juce::Graphics&, const Item&) const;
    void paintSelectorScale (juce::Graphics&, const Item&) const;
    void paintLampWell (juce::Graphics&, juce::Rectangle<float>, bool round) const;
    void paintButtonWell (juce::Graphics&, const Item&) const;
    void paintPushButton (juce::Graphics&, const Item&) const;
    void paintModelSwitchWell (juce::Graphics&, const Item&) const;
    void paintVuFace (juce::Graphics&, const Item&) const;
    void paintTransformerWindow (juce::Graphics&, const Item&) const;
    void paintDisplayWindow (juce::Graphics&, const Item&) const;
    // A dark window sunk into the plate: its bezel, then glass shaded from the top.
    void paintGlass (juce::Graphics&, juce::Rectangle<float>, float corner) const;

    juce::Image knobSprite (const Item&) const;
    juce::Image selectorSprite (const Item&) const;
    juce::Image lampSprite (juce::Rectangle<int>, LampColour, bool round) const;
    juce::Image choiceLampSprite (const Item&) const;
    juce::Image buttonSprite (const Item&, bool lit) const;
    juce::Image modelSwitchSprite (const Item&, bool second) const;
    juce::Image needleSprite (const Item&) const;
    juce::Image coverSprite (juce::Rectangle<int> cover, const Item&) const;
    juce::Image transformerSprite (const Item&, int model, int heat) const;

    void drawLamp (juce::Graphics&, juce::Rectangle<float>, LampColour, bool lit, bool round) const;
    void drawButtonFace (juce::Graphics&, juce::Rectangle<float>, bool lit) const;
    void drawLever (juce::Graphics&, juce::Rectangle<float>, bool down) const;
    void drawTransformerShape (juce::Graphics&, juce::Rectangle<float>, int model, juce::Colour, float glow) const;
    // Where text() puts the ink of a regular-weight string centred in a box.
    juce::Rectangle<float> inkBounds (const juce::String&, float em, juce::Rectangle<float> box) const;
    void text (juce::Graphics&, const juce::String&, juce::Rectangle<float>, float em, bool bold,
               juce::Colour, juce::Justification) const;
    juce::Colour lampColour (LampColour) const;
};
} // namespace ombrix::skingen
