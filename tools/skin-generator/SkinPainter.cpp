/*
 * Paints the skin's art from the faceplate item list: one opaque full-canvas faceplate image, and
 * for each item the skin elements with their sprites. paintFaceplate draws the panel, then each
 * item through paintItem in list order, then keeps a copy of the plate before it prints the choice
 * captions on top. choiceLampSprite cuts its backing from that copy, so paintFaceplate must run
 * before elementsFor is asked for choice lamps. elementsFor maps each item kind to an element type
 * and a sprite builder. The sprites reuse the plate's drawing helpers (drawLamp, drawButtonFace,
 * drawLever), so a lit sprite lands on the same shape as the well beneath it.
 */
#include "SkinPainter.h"

#include "gui/widgets/LoudnessReadout.h"
#include "processor/parameters/ParameterLayout.h"
#include "support/DecimalText.h"

#include <cmath>

namespace ombrix::skingen
{
namespace
{
using Kind = Item::Kind;
using RF = juce::Rectangle<float>;

// Put in front of negative numerals instead of a hyphen (see numeral).
const juce::String minusSign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

// Linear scan of parameterTable by id. Returns a pointer into the table, or nullptr when no spec
// has that id.
const ParameterSpec* findParameter (const juce::String& id)
{
    for (const auto& spec : parameterTable())
        if (id == spec.id)
            return &spec;
    return nullptr;
}

// Range built from the spec with symmetric skew off, so convertTo0to1 places a label value at the
// same normalised position the parameter uses. A skewed range therefore spaces the numerals
// unevenly.
juce::NormalisableRange<float> rangeOf (const ParameterSpec& spec)
{
    return { spec.start, spec.end, spec.step, spec.skew, false };
}

// Angles run clockwise from straight up, because screen y grows downward. For example, centre
// (100,100), radius 50: 0° gives (100,50) and 90° gives (150,100).
juce::Point<float> polar (juce::Point<float> centre, float radius, float angleDeg)
{
    const float a = juce::degreesToRadians (angleDeg);
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

// Scale numerals: short, in the parameter's own units ("16k", "3.5", "-12", "+6").
juce::String numeral (float v, bool signedScale)
{
    // Magnitudes of 1000 or more print in thousands: 16000 gives k = 16 and "16k", while 2500
    // gives k = 2.5 and decimalText(2.5, 1) + "k". This branch keeps juce::String's own sign and
    // skips the "+" logic below.
    if (std::abs (v) >= 1000.0f)
    {
        const float k = v / 1000.0f;
        return (std::abs (k - std::round (k)) < 0.01f ? juce::String (juce::roundToInt (k)) : decimalText (k, 1)) + "k";
    }
    // Within 0.01 of an integer the value prints as that integer, otherwise with one decimal. Only
    // the magnitude is formatted here and the sign is added below: -12 gives "12" and then the
    // minus sign; 3.5 gives "3.5".
    const bool whole = std::abs (v - std::round (v)) < 0.01f;
    juce::String s = whole ? juce::String (std::abs (juce::roundToInt (v))) : decimalText (std::abs (v), 1);
    // The 0.001 margins keep values at zero unsigned, so 0 prints as "0" on a signed scale and not
    // as "+0".
    if (v < -0.001f)
        return minusSign + s;
    // A signed scale is one whose parameter range starts below zero. Its positive labels gain a
    // "+" (6 gives "+6"); unsigned scales print bare numbers.
    if (signedScale && v > 0.001f)
        return "+" + s;
    return s;
}

// Transparent ARGB image of the element's size. It is clamped to at least 1×1, so an empty
// rectangle still yields a usable image.
juce::Image blankSprite (juce::Rectangle<int> r)
{
    return juce::Image (juce::Image::ARGB, juce::jmax (1, r.getWidth()), juce::jmax (1, r.getHeight()), true);
}

// Indexed by transformer model 0..4. modelNames is printed on the sprite and modelKeys goes into
// the element name, so both must match the loop bound of 5 in elementsFor and the model cases in
// drawTransformerShape.
constexpr const char* modelNames[] { "M1166", "C9049", "K1166", "L1544", "A2503" };
constexpr const char* modelKeys[] { "m1166", "c9049", "k1166", "l1544", "a2503" };
// Indexed by heat 0..2, the same index transformerSprite uses for its glow colours and strengths.
constexpr const char* heatKeys[] { "cold", "warm", "hot" };
} // namespace

// Chooses between the bold and semibold typefaces Lettering holds and sizes the font by point
// height.
juce::Font Lettering::font (float em, bool isBold) const
{
    juce::Font f (isBold ? bold : semibold);
    return f.withPointHeight (em);
}

// The ceiling keeps a measured width from falling short of the real lettering; paintKnobScale
// sizes its numeral boxes with it.
int Lettering::width (const juce::String& s, float em, bool isBold) const
{
    return juce::roundToInt (std::ceil (font (em, isBold).getStringWidthFloat (s)));
}

SkinPainter::SkinPainter (const Palette& p, const Lettering& l, VuGeometry input, VuGeometry output)
    : palette (p), lettering (l), inputVu (input), outputVu (output)
{
}

// Items named with the prefix "input-" get the input geometry. Any other name gets the output
// geometry.
const VuGeometry& SkinPainter::vuFor (const Item& item) const
{
    return item.name.startsWith ("input-") ? inputVu : outputVu;
}

// amber breaks out of the switch to the final return, which also catches any value outside the
// four enumerators.
juce::Colour SkinPainter::lampColour (LampColour c) const
{
    switch (c)
    {
        case LampColour::green: return palette.lampGreen;
        case LampColour::red: return palette.lampRed;
        case LampColour::blue: return palette.lampBlue;
        case LampColour::amber: break;
    }
    return palette.lampAmber;
}

// Returns the tight bounds of the glyph outlines, not of the box, so paintKnobScale can test
// whether the numeral's actual ink touches its tick. It uses the non-bold font, as numerals are
// drawn with bold false.
RF SkinPainter::inkBounds (const juce::String& s, float em, RF box) const
{
    // Laid out as text() lays it out, centred in its box.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (lettering.font (em, false), s, 0.0f, 0.0f);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                          juce::Justification::centred);
    return glyphs.getBoundingBox (0, -1, true);
}

// Every piece of lettering passes through here, so the letter-size floor is asserted in one place.
// Ellipses are off in drawText.
void SkinPainter::text (juce::Graphics& g, const juce::String& s, RF box, float em, bool bold, juce::Colour c,
                        juce::Justification j) const
{
    jassert (em >= smallestLettering);
    g.setColour (c);
    g.setFont (lettering.font (em, bold));
    g.drawText (s, box, j, false);
}

// ---------------------------------------------------------------------------------------------
// Faceplate

juce::Image SkinPainter::paintFaceplate (const std::vector<Item>& items)
{
    // RGB without alpha: paintPanel's gradient covers the whole canvas, so the plate is opaque.
    juce::Image image (juce::Image::RGB, canvasWidth, canvasHeight, true);
    {
        juce::Graphics g (image);
        // Panel first, then the items in list order, so later items paint over earlier ones.
        paintPanel (g);
        for (const auto& item : items)
            paintItem (g, item);
    }
    // The lit choice sprites cover their engraved captions with the plate as it is here.
    plateUnderChoiceCaptions = image.createCopy();
    // The inner block has already ended the first Graphics before the copy was taken. The captions
    // here use the same 30 px left trim as choiceLampSprite, so the engraved and lit captions sit
    // in the same place.
    juce::Graphics g (image);
    for (const auto& item : items)
        if (item.kind == Kind::choiceLamp)
            text (g, item.text, item.rect.toFloat().withTrimmedLeft (30.0f), captionSize, true, palette.text,
                  juce::Justification::centredLeft);
    return image;
}

// Dispatches on kind. sectionArea draws nothing on the plate. The choiceLamp caption is held back
// for paintFaceplate's second pass.
void SkinPainter::paintItem (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    switch (item.kind)
    {
        case Kind::sectionFrame: paintSectionFrame (g, item); break;
        case Kind::sectionArea: break;
        case Kind::caption: paintCaption (g, item); break;
        case Kind::knob: paintKnobScale (g, item); break;
        case Kind::selector: paintSelectorScale (g, item); break;
        case Kind::clickArea:
            // A click area with text gets a bold centred caption under its invisible element; an
            // empty text leaves nothing on the plate.
            if (item.text.isNotEmpty())
                text (g, item.text, r, captionSize, true, palette.text, juce::Justification::centred);
            break;
        case Kind::enableLamp:
            // The well fills the whole rectangle, and the unlit lamp is inset 4 px. elementsFor
            // insets the lit sprite lamp by the same 4 px.
            paintLampWell (g, r, true);
            drawLamp (g, r.reduced (4.0f), item.colour, false, true);
            break;
        case Kind::choiceLamp:
        {
            // A 22 px lamp at the left edge, centred vertically, matching the rectangle
            // choiceLampSprite lights. The caption starts 30 px in.
            const auto lamp = RF (r.getX(), r.getCentreY() - 11.0f, 22.0f, 22.0f);
            paintLampWell (g, lamp.expanded (3.0f), true);
            drawLamp (g, lamp, item.colour, false, true);
            break; // the caption comes last (paintFaceplate)
        }
        case Kind::levelLamp:
        {
            // Clip lamps are round and other level lamps are rounded rectangles. elementsFor makes
            // the same name test, so the lit sprite matches its well.
            const bool round = item.name.endsWith ("clip-led");
            paintLampWell (g, r.expanded (3.0f), round);
            drawLamp (g, r, item.colour, false, round);
            break;
        }
        case Kind::switchButton: paintButtonWell (g, item); break;
        case Kind::pushButton: paintPushButton (g, item); break;
        case Kind::modelSwitch: paintModelSwitchWell (g, item); break;
        case Kind::vuMeter: paintVuFace (g, item); break;
        case Kind::transformer: paintTransformerWindow (g, item); break;
        case Kind::display: paintDisplayWindow (g, item); break;
    }
}

void SkinPainter::paintPanel (juce::Graphics& g) const
{
    // Vertical gradient from the canvas top to its full height.
    g.setGradientFill ({ palette.panelTop, 0.0f, 0.0f, palette.panelBottom, 0.0f, (float) canvasHeight, false });
    g.fillAll();

    // The band under the preset bar: plain plate with rack screws, then a rule.
    g.setColour (palette.bandLine);
    // The 2 px rule covers y 126..128, inside the 130 px band.
    g.fillRect (0.0f, (float) presetBarBand - 4.0f, (float) canvasWidth, 2.0f);
    // Two screws sit 40 px in from each side. Their 30 px heads span y 92..122, above the rule.
    // The slot is a 3 px bar through the head's centre (92 + 15 = 107, bar 105.5..108.5).
    for (float x : { 40.0f, (float) canvasWidth - 40.0f })
    {
        const RF head (x - 15.0f, 92.0f, 30.0f, 30.0f);
        g.setColour (palette.screwHead);
        g.fillEllipse (head);
        g.setColour (palette.screwSlot);
        g.drawEllipse (head, 2.0f);
        g.fillRect (RF (x - 11.0f, 105.5f, 22.0f, 3.0f));
    }
}

// Paint order matters here: offset shadow, gradient body, a 56 px title strip, a 3 px rule at y +
// 54, the outer and inner outlines, and the title last so nothing covers it.
void SkinPainter::paintSectionFrame (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    const float corner = 14.0f;

    g.setColour (palette.knobShadow.withMultipliedAlpha (0.5f));
    g.fillRoundedRectangle (r.translated (0.0f, 5.0f), corner);
    g.setGradientFill ({ palette.sectionFill, r.getX(), r.getY(), palette.sectionFillLow, r.getX(), r.getBottom(), false });
    g.fillRoundedRectangle (r, corner);

    juce::Path strip;
    // Only the top corners are rounded, so the strip follows the frame's rounded top and meets the
    // body with a straight edge.
    strip.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), 56.0f, corner, corner, true, true, false, false);
    g.setColour (palette.titleStrip);
    g.fillPath (strip);
    g.setColour (palette.titleRule);
    g.fillRect (RF (r.getX(), r.getY() + 54.0f, r.getWidth(), 3.0f));

    g.setColour (palette.sectionEdge);
    g.drawRoundedRectangle (r, corner, 3.0f);
    g.setColour (palette.sectionEdgeLight.withAlpha (0.5f));
    g.drawRoundedRectangle (r.reduced (2.5f), corner - 2.0f, 1.0f);

    // values[0], when present, replaces the default 20 px title inset. The box stops 8 px short of
    // the right edge. For example, a frame at x 100 with width 400 and values {60} gives a title
    // box at x 160 with width 332.
    const float titleX = item.values.empty() ? 20.0f : item.values[0];
    text (g, item.text, RF (r.getX() + titleX, r.getY(), r.getWidth() - titleX - 8.0f, 56.0f), titleSize, true,
          palette.titleText, juce::Justification::centredLeft);
}

void SkinPainter::paintCaption (juce::Graphics& g, const Item& item) const
{
    // On the title strip, lettering is the title colour at 75%. Elsewhere, bold captions use the
    // text colour and regular ones the dim colour.
    const auto colour = item.onTitleStrip ? palette.titleText.withAlpha (0.75f) : item.bold ? palette.text
                                                                                            : palette.textDim;
    text (g, item.text, item.rect.toFloat(), item.textSize, item.bold, colour, item.justification);
}

// The scale is placed with knobPointerAngle, so ticks and numerals follow the same angle mapping
// as the knob's pointer. capR is the cap's radius, taken from the rectangle's width.
void SkinPainter::paintKnobScale (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    const auto c = r.getCentre();
    const float capR = r.getWidth() * 0.5f;

    const auto angles = findKnobAngles (item.parameter);
    const auto* spec = findParameter (item.parameter);
    jassert (angles.has_value() && spec != nullptr);
    const auto range = rangeOf (*spec);
    // A negative range start makes numerals signed ("+6").
    const bool signedScale = spec->start < 0.0f;

    // Minor ticks every tenth of the travel, major ticks and numerals at the labels.
    g.setColour (palette.scale.withAlpha (0.7f));
    // 21 ticks at i/20 of the travel. Even i (each tenth) runs from capR+8 to capR+15 at 2 px; odd
    // i runs to capR+12 at 1.5 px.
    for (int i = 0; i <= 20; ++i)
    {
        const float a = knobPointerAngle (*angles, (float) i / 20.0f);
        const bool tenth = (i % 2) == 0;
        g.drawLine (juce::Line<float> (polar (c, capR + 8.0f, a), polar (c, capR + (tenth ? 15.0f : 12.0f), a)),
                    tenth ? 2.0f : 1.5f);
    }
    for (float v : item.values)
    {
        // Each label value is converted through the parameter's range before it becomes an angle,
        // so its tick lines up with where the knob points at that value.
        const float a = knobPointerAngle (*angles, range.convertTo0to1 (v));
        g.setColour (palette.scale);
        const juce::Line<float> tick (polar (c, capR + 7.0f, a), polar (c, capR + 19.0f, a));
        g.drawLine (tick, 3.0f);
        const auto s = numeral (v, signedScale);
        // The box is the measured ink width plus 4 px, and 28 px tall, centred on the polar point
        // at the given radius.
        const float w = (float) lettering.width (s, numeralSize) + 4.0f;
        const auto boxAt = [&] (float radius) {
            const auto p = polar (c, radius, a);
            return RF (p.x - w * 0.5f, p.y - 14.0f, w, 28.0f);
        };
        // Over the top of a scale the numeral's ink keeps clear of its tick: a decimal point
        // just above the tick would read as a comma ("3,5"). Lower down, numerals sit beside
        // their ticks and moving them out would crowd the captions.
        float radius = capR + 29.0f;
        // Starting at capR+29, the box steps out in 0.5 px steps while the angle is within 60° of
        // the top, the radius is under capR+40, and the ink grown by numeralClearance still meets
        // the tick line. That is at most 22 steps.
        while (std::abs (a) < 60.0f && radius < capR + 40.0f
               && inkBounds (s, numeralSize, boxAt (radius)).expanded (numeralClearance).intersects (tick))
            radius += 0.5f;
        text (g, s, boxAt (radius), numeralSize, false, palette.text, juce::Justification::centred);
    }

    // Skirt: a shadow and a ring the cap sits in; the cap itself is the sprite.
    g.setColour (palette.knobShadow);
    // The shadow is offset 5 px down; the skirt ring is the cap rectangle grown by 4 px.
    g.fillEllipse (r.expanded (5.0f).translated (0.0f, 5.0f));
    g.setColour (palette.knobSkirt);
    g.fillEllipse (r.expanded (4.0f));

    // The name sits as close under the knob as its lower numerals allow: the top numeral
    // of a knob below it must stay clear of it at the smallest window.
    text (g, item.text, RF (c.x - 80.0f, r.getBottom() + 34.0f, 160.0f, 30.0f), nameSize, true, palette.text,
          juce::Justification::centred);
}

// A 10 px accent tick is drawn at each choice's angle, from radius+5 to radius+15. angles is read
// by the same index as choices, so it needs at least as many entries. The shadow and skirt are
// drawn inside the rectangle, reduced by 4 and 2 px.
void SkinPainter::paintSelectorScale (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    const auto c = r.getCentre();
    for (size_t i = 0; i < item.choices.size(); ++i)
    {
        const float a = item.angles[i];
        g.setColour (palette.accent);
        g.drawLine (juce::Line<float> (polar (c, r.getWidth() * 0.5f + 5.0f, a), polar (c, r.getWidth() * 0.5f + 15.0f, a)), 4.0f);
    }
    g.setColour (palette.knobShadow);
    g.fillEllipse (r.reduced (4.0f).translated (0.0f, 6.0f));
    g.setColour (palette.knobSkirt);
    g.fillEllipse (r.reduced (2.0f));

    // The captions are the choices' click areas, so they are laid out by the geometry;
    // draw each into the box of the click area beside it.
    juce::ignoreUnused (item);
}

// The edge colour fills the whole well and the recess colour fills it again 2 px in, leaving a 2
// px rim. Round wells match round lamps.
void SkinPainter::paintLampWell (juce::Graphics& g, RF r, bool round) const
{
    g.setColour (palette.recessEdge);
    if (round)
        g.fillEllipse (r);
    else
        g.fillRoundedRectangle (r, 4.0f);
    g.setColour (palette.recess);
    if (round)
        g.fillEllipse (r.reduced (2.0f));
    else
        g.fillRoundedRectangle (r.reduced (2.0f), 3.0f);
}

// Unlit lamps take the off colour, tinted 18% toward the lamp colour, so each hue still shows when
// dark. Lit lamps use a radial gradient from a brightened centre out to the bottom-right corner,
// with the plain colour at 55%, plus a white highlight in the upper-left part.
void SkinPainter::drawLamp (juce::Graphics& g, RF r, LampColour colour, bool lit, bool round) const
{
    const auto base = lampColour (colour);
    if (! lit)
    {
        const auto off = palette.lampOff.interpolatedWith (base, 0.18f);
        g.setColour (off);
        if (round)
            g.fillEllipse (r.reduced (1.0f));
        else
            g.fillRoundedRectangle (r.reduced (1.0f), 2.0f);
        return;
    }
    const auto centre = r.getCentre();
    juce::ColourGradient glow (base.brighter (0.9f), centre.x, centre.y, base.withMultipliedAlpha (0.95f),
                               r.getRight(), r.getBottom(), true);
    glow.addColour (0.55, base);
    g.setGradientFill (glow);
    if (round)
        g.fillEllipse (r.reduced (1.0f));
    else
        g.fillRoundedRectangle (r.reduced (1.0f), 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    g.fillEllipse (RF (r.getX() + r.getWidth() * 0.25f, r.getY() + r.getHeight() * 0.18f, r.getWidth() * 0.3f,
                       r.getHeight() * 0.28f));
}

// Both states fill the same rounded face and a 28×5 bar at its centre. Lit: lit-face gradient and
// an 80% bar. Unlit: face gradient and a 35% bar. The sprite therefore covers the well's face
// exactly.
void SkinPainter::drawButtonFace (juce::Graphics& g, RF r, bool lit) const
{
    if (lit)
    {
        juce::ColourGradient face (palette.buttonLitFace.brighter (0.35f), r.getCentreX(), r.getY(),
                                   palette.buttonLitFace.darker (0.15f), r.getCentreX(), r.getBottom(), false);
        g.setGradientFill (face);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (palette.buttonLitText.withAlpha (0.8f));
        g.fillRoundedRectangle (RF (r.getCentreX() - 14.0f, r.getCentreY() - 2.5f, 28.0f, 5.0f), 2.5f);
        return;
    }
    g.setGradientFill ({ palette.buttonFace, r.getCentreX(), r.getY(), palette.buttonFaceLow, r.getCentreX(), r.getBottom(), false });
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (palette.buttonText.withAlpha (0.35f));
    g.fillRoundedRectangle (RF (r.getCentreX() - 14.0f, r.getCentreY() - 2.5f, 28.0f, 5.0f), 2.5f);
}

// The well extends 4 px past the button, with the recess 2 px past it. The unlit face is drawn
// here, and buttonSprite(item, true) provides the lit one.
void SkinPainter::paintButtonWell (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    g.setColour (palette.recessEdge);
    g.fillRoundedRectangle (r.expanded (4.0f), 9.0f);
    g.setColour (palette.recess);
    g.fillRoundedRectangle (r.expanded (2.0f), 8.0f);
    drawButtonFace (g, r, false);
}

// A push button has no sprite, so its label is printed on the plate; elementsFor gives it only a
// click area.
void SkinPainter::paintPushButton (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    g.setColour (palette.knobShadow);
    g.fillRoundedRectangle (r.translated (0.0f, 4.0f), 10.0f);
    g.setColour (palette.recessEdge);
    g.fillRoundedRectangle (r, 10.0f);
    const auto face = r.reduced (3.0f);
    g.setGradientFill ({ palette.buttonFace.brighter (0.1f), face.getCentreX(), face.getY(), palette.buttonFaceLow,
                         face.getCentreX(), face.getBottom(), false });
    g.fillRoundedRectangle (face, 8.0f);
    text (g, item.text, face, nameSize, true, palette.buttonText, juce::Justification::centred);
}

// The lever knob is 37 px tall inside a slot inset 3 px. The up position starts 3 px below the
// slot's top. The down position starts 40 px above its bottom, leaving the same 3 px gap.
void SkinPainter::drawLever (juce::Graphics& g, RF r, bool down) const
{
    g.setColour (palette.recessEdge);
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (palette.recess);
    g.fillRoundedRectangle (r.reduced (3.0f), 8.0f);
    const auto slot = r.reduced (3.0f);
    const auto knob = RF (slot.getX() + 3.0f, down ? slot.getBottom() - 40.0f : slot.getY() + 3.0f, slot.getWidth() - 6.0f, 37.0f);
    g.setGradientFill ({ palette.buttonFace.brighter (0.25f), knob.getCentreX(), knob.getY(), palette.buttonFaceLow,
                         knob.getCentreX(), knob.getBottom(), false });
    g.fillRoundedRectangle (knob, 6.0f);
    g.setColour (palette.accent);
    g.fillRoundedRectangle (RF (knob.getX() + 6.0f, knob.getCentreY() - 2.0f, knob.getWidth() - 12.0f, 4.0f), 2.0f);
}

// The plate shows the first position; modelSwitchSprite(item, true) supplies the second.
void SkinPainter::paintModelSwitchWell (juce::Graphics& g, const Item& item) const
{
    drawLever (g, item.rect.toFloat(), false);
}

// The scale is drawn about the pivot (element centre plus the meter's offsets), which is the same
// point needleSprite and elementsFor use for the needle.
void SkinPainter::paintVuFace (juce::Graphics& g, const Item& item) const
{
    const auto& vu = vuFor (item);
    const auto r = item.rect.toFloat();
    g.setColour (palette.recessEdge);
    g.fillRoundedRectangle (r.expanded (6.0f), 10.0f);
    g.setGradientFill ({ palette.vuFace, r.getCentreX(), r.getY(), palette.vuFaceLow, r.getCentreX(), r.getBottom(), false });
    g.fillRoundedRectangle (r, 6.0f);

    const juce::Point<float> pivot (r.getCentreX() + vu.pivotOffsetX, r.getCentreY() + vu.pivotOffsetY);
    const float arc = 120.0f; // radius of the scale's arc

    // Red zone from 0 to +3.
    juce::Path red;
    // addCentredArc also measures from 12 o'clock clockwise, so its angles agree with polar. The 7
    // px red band runs at radius 124 from 0 to +3 dB; the 2.5 px line at 120 runs from -20 to 0
    // dB.
    red.addCentredArc (pivot.x, pivot.y, arc + 4.0f, arc + 4.0f, 0.0f, juce::degreesToRadians (vuAngleDeg (vu, 0.0f)),
                       juce::degreesToRadians (vuAngleDeg (vu, 3.0f)), true);
    g.setColour (palette.vuRedInk);
    g.strokePath (red, juce::PathStrokeType (7.0f));
    juce::Path line;
    line.addCentredArc (pivot.x, pivot.y, arc, arc, 0.0f, juce::degreesToRadians (vuAngleDeg (vu, -20.0f)),
                        juce::degreesToRadians (vuAngleDeg (vu, 0.0f)), true);
    g.setColour (palette.vuInk);
    g.strokePath (line, juce::PathStrokeType (2.5f));

    // Ticks span arc-2 to arc+12. Only positive dB ticks are red; the 0 dB tick uses the ink
    // colour.
    for (float db : { -20.0f, -15.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f })
    {
        const float a = vuAngleDeg (vu, db);
        g.setColour (db > 0.0f ? palette.vuRedInk : palette.vuInk);
        g.drawLine (juce::Line<float> (polar (pivot, arc - 2.0f, a), polar (pivot, arc + 12.0f, a)), 3.0f);
    }
    // Numerals sit at radius 150 in 52×28 boxes. They are signed, so 3 prints "+3" and negatives
    // take the minus sign.
    for (float db : { -20.0f, -10.0f, -5.0f, 0.0f, 3.0f })
    {
        const float a = vuAngleDeg (vu, db);
        const auto p = polar (pivot, arc + 30.0f, a);
        const auto s = numeral (db, true);
        text (g, s, RF (p.x - 26.0f, p.y - 14.0f, 52.0f, 28.0f), numeralSize, true, db > 0.0f ? palette.vuRedInk : palette.vuInk,
              juce::Justification::centred);
    }
    // Low in the left corner, clear of the needle's sweep.
    text (g, "VU", RF (r.getX() + 8.0f, r.getY() + 102.0f, 60.0f, 28.0f), 28.0f, true, palette.vuInk,
          juce::Justification::centredLeft);
}

// A 6 px edge surround, then a tint gradient that brightens toward the top.
void SkinPainter::paintGlass (juce::Graphics& g, RF r, float corner) const
{
    g.setColour (palette.recessEdge);
    g.fillRoundedRectangle (r.expanded (6.0f), corner + 4.0f);
    g.setGradientFill ({ palette.glassTint.brighter (0.15f), r.getX(), r.getY(), palette.glassTint, r.getX(), r.getBottom(), false });
    g.fillRoundedRectangle (r, corner);
}

// Glass plus a faint 10 px highlight band near the top; the 15 glow sprites from elementsFor are
// laid over this window.
void SkinPainter::paintTransformerWindow (juce::Graphics& g, const Item& item) const
{
    const auto r = item.rect.toFloat();
    paintGlass (g, r, 8.0f);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.fillRoundedRectangle (RF (r.getX() + 8.0f, r.getY() + 6.0f, r.getWidth() - 16.0f, 10.0f), 5.0f);
}

void SkinPainter::paintDisplayWindow (juce::Graphics& g, const Item& item) const
{
    // Dark glass in either skin, so the readout's warm figures read the same on both.
    const auto r = item.rect.toFloat();
    paintGlass (g, r, 6.0f);
    // Faint rules between the columns.
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    // Divider lines at the start of each column from 1 to numFigures-1, taken from the readout's
    // own column layout so they fall between its figures. They are inset 8 px at the top and
    // bottom.
    for (int i = 1; i < gui::LoudnessReadout::numFigures; ++i)
    {
        const float x = gui::LoudnessReadout::column (r, i).getX();
        g.fillRect (RF (x - 1.0f, r.getY() + 8.0f, 2.0f, r.getHeight() - 16.0f));
    }
}

// ---------------------------------------------------------------------------------------------
// Elements and sprites

std::vector<SkinElement> SkinPainter::elementsFor (const Item& item) const
{
    // add returns a reference into out, which the next push_back may invalidate. Each case
    // therefore finishes with one element before adding the next, as the vuMeter case does with
    // the needle.
    std::vector<SkinElement> out;
    auto add = [&] (const juce::String& name, const juce::String& type, juce::Rectangle<int> rect, juce::Image sprite)
        -> SkinElement& {
        out.push_back ({ name, type, item.parameter, rect, 0.0f, 0.0f, std::move (sprite) });
        return out.back();
    };

    switch (item.kind)
    {
        // Art-only kinds yield no elements.
        case Kind::sectionFrame:
        case Kind::caption:
            break;
        // Elements given an empty image carry no sprite.
        case Kind::display:
            add (item.name, "display", item.rect, {});
            break;
        case Kind::sectionArea:
            add (item.name, "section-area", item.rect, {});
            break;
        case Kind::knob:
        {
            auto& e = add (item.name, "knob", item.rect, knobSprite (item));
            // Knobs and selectors turn about their centre (0.5, 0.5 of the element).
            e.pivotX = e.pivotY = 0.5f;
            break;
        }
        case Kind::selector:
        {
            auto& e = add (item.name, "selector", item.rect, selectorSprite (item));
            e.pivotX = e.pivotY = 0.5f;
            break;
        }
        case Kind::clickArea:
            add (item.name, "click-area", item.rect, {});
            break;
        // A push button yields the same element type as a plain click area; its label is on the
        // plate.
        case Kind::pushButton:
            add (item.name, "click-area", item.rect, {});
            break;
        case Kind::enableLamp:
        {
            // The sprite's lamp sits inside the bezel the faceplate draws around it.
            auto sprite = blankSprite (item.rect);
            juce::Graphics g (sprite);
            // The lamp is inset 4 px inside the sprite, the same inset paintItem uses for the
            // unlit lamp.
            drawLamp (g, sprite.getBounds().toFloat().reduced (4.0f), item.colour, true, true);
            add (item.name, "led", item.rect, sprite);
            break;
        }
        case Kind::choiceLamp:
            add (item.name, "led", item.rect, choiceLampSprite (item));
            break;
        case Kind::levelLamp:
            add (item.name, "led", item.rect, lampSprite (item.rect, item.colour, item.name.endsWith ("clip-led")));
            break;
        case Kind::switchButton:
            add (item.name, "switch", item.rect, buttonSprite (item, true));
            break;
        case Kind::modelSwitch:
            add (item.name, "switch", item.rect, modelSwitchSprite (item, true));
            break;
        case Kind::vuMeter:
        {
            const auto& vu = vuFor (item);
            auto& needle = add (item.name, "needle", item.rect, needleSprite (item));
            // The pivot is normalised to the element's size. For example, width 300 and
            // pivotOffsetX 25 give 0.5 + 25/300 ≈ 0.583.
            needle.pivotX = 0.5f + vu.pivotOffsetX / (float) item.rect.getWidth();
            needle.pivotY = 0.5f + vu.pivotOffsetY / (float) item.rect.getHeight();
            // The cover is the bottom 34 px of the meter. Its name is built from item.text, and
            // coverSprite prints "INPUT" only when that text is "input".
            const auto cover = item.rect.withTrimmedTop (item.rect.getHeight() - 34);
            add (item.text + "-vuneedlecover-visualfix", "cover", cover, coverSprite (cover, item));
            break;
        }
        case Kind::transformer:
            // 5 models × 3 heats gives 15 elements, all on the item's rectangle and all bound to
            // the parameter item.name + "-model". For example, model 2 with heat 1 gives
            // "<name>-k1166-warm-visual".
            for (int m = 0; m < 5; ++m)
                for (int h = 0; h < 3; ++h)
                {
                    auto& e = add (item.name + "-" + modelKeys[m] + "-" + heatKeys[h] + "-visual", "visual", item.rect,
                                   transformerSprite (item, m, h));
                    e.parameter = item.name + "-model";
                }
            break;
    }
    return out;
}

juce::Image SkinPainter::knobSprite (const Item& item) const
{
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    // The cap is drawn 1 px inside the sprite's edge.
    const auto r = image.getBounds().toFloat().reduced (1.0f);
    const auto c = r.getCentre();

    // Shading is concentric so that it looks the same at every rotation; only the
    // pointer shows the angle.
    g.setColour (palette.knobCapEdge);
    g.fillEllipse (r);
    juce::ColourGradient body (palette.knobCapCentre.brighter (0.25f), c.x, c.y, palette.knobCapCentre.darker (0.3f),
                               c.x, r.getY() + 2.0f, true);
    g.setGradientFill (body);
    g.fillEllipse (r.reduced (4.0f));
    g.setColour (palette.knobCapRim);
    g.drawEllipse (r.reduced (4.0f), 2.0f);
    g.setColour (palette.knobCapRim.withAlpha (0.35f));
    g.drawEllipse (r.reduced (16.0f), 1.5f);

    // When the parameter has no knob angles, the pointer is drawn straight up.
    const auto angles = findKnobAngles (item.parameter);
    const float a = angles.has_value() ? angles->imageAngleDeg : 0.0f;
    juce::Path pointer;
    const float half = 3.5f;
    // Built around the origin: with R half the cap width, the bar runs from R-6 above the centre
    // down to 10 px above it (top -(R-6), height R-16). It is then rotated and moved to the
    // centre.
    pointer.addRoundedRectangle (-half, -(r.getWidth() * 0.5f - 6.0f), 2.0f * half, r.getWidth() * 0.5f - 16.0f, half);
    g.setColour (palette.knobPointer);
    g.fillPath (pointer, juce::AffineTransform::rotation (juce::degreesToRadians (a)).translated (c.x, c.y));
    return image;
}

juce::Image SkinPainter::selectorSprite (const Item& item) const
{
    // Drawn pointing up: the selector turns its sprite by each choice's angle itself.
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat();
    const auto c = r.getCentre();
    juce::Path head;
    const float w = r.getWidth();
    // A symmetric teardrop: four quadratic segments from the top point, down the right side to the
    // bottom and back up the left. Its inner fill is the same path scaled 0.86 × 0.9 about the
    // centre.
    head.startNewSubPath (c.x, r.getY() + 2.0f);
    head.quadraticTo (c.x + w * 0.2f, r.getY() + w * 0.22f, c.x + w * 0.26f, c.y + w * 0.12f);
    head.quadraticTo (c.x + w * 0.24f, r.getBottom() - 6.0f, c.x, r.getBottom() - 5.0f);
    head.quadraticTo (c.x - w * 0.24f, r.getBottom() - 6.0f, c.x - w * 0.26f, c.y + w * 0.12f);
    head.quadraticTo (c.x - w * 0.2f, r.getY() + w * 0.22f, c.x, r.getY() + 2.0f);
    head.closeSubPath();
    g.setColour (palette.knobCapEdge);
    g.fillPath (head);
    g.setGradientFill ({ palette.knobCapCentre.brighter (0.2f), c.x, c.y, palette.knobCapCentre.darker (0.3f), c.x,
                         r.getY(), true });
    g.fillPath (head, juce::AffineTransform::scale (0.86f, 0.9f, c.x, c.y));
    g.setColour (palette.knobPointer);
    // The pointer bar starts 8 px from the top and is 0.36 of the width long; a hub is drawn just
    // below the centre.
    g.fillRoundedRectangle (RF (c.x - 3.0f, r.getY() + 8.0f, 6.0f, w * 0.36f), 3.0f);
    g.setColour (palette.knobCapRim);
    g.fillEllipse (RF (c.x - 7.0f, c.y + 2.0f, 14.0f, 14.0f));
    juce::ignoreUnused (item);
    return image;
}

juce::Image SkinPainter::lampSprite (juce::Rectangle<int> rect, LampColour colour, bool round) const
{
    auto image = blankSprite (rect);
    juce::Graphics g (image);
    // The lamp fills the whole sprite with no inset, matching paintItem, which draws level lamps
    // at the item's rectangle and grows only the well.
    drawLamp (g, image.getBounds().toFloat(), colour, true, round);
    return image;
}

juce::Image SkinPainter::choiceLampSprite (const Item& item) const
{
    // The sprite is opaque over the caption part only: the strip of the plate copy from
    // choiceCaptionBacking rightward is pasted at that same x, so the lit caption hides the
    // engraved one beneath it.
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat();
    // The lit caption hides the engraved one: scaled down, the sprite and the faceplate
    // do not land in register, and the two captions would blur into each other.
    jassert (plateUnderChoiceCaptions.isValid());
    const auto plate = item.rect.withTrimmedLeft (choiceCaptionBacking);
    // Without a plate copy, the sprite is drawn with no backing.
    if (plateUnderChoiceCaptions.isValid())
        g.drawImageAt (plateUnderChoiceCaptions.getClippedImage (plate), choiceCaptionBacking, 0);
    // Same lamp and caption geometry as paintItem and paintFaceplate, lit and in the accent
    // colour.
    drawLamp (g, RF (0.0f, r.getCentreY() - 11.0f, 22.0f, 22.0f), item.colour, true, true);
    text (g, item.text, r.withTrimmedLeft (30.0f), captionSize, true, palette.accent, juce::Justification::centredLeft);
    return image;
}

juce::Image SkinPainter::buttonSprite (const Item& item, bool lit) const
{
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    // The face fills the sprite, the same rectangle paintButtonWell gives the unlit face.
    drawButtonFace (g, image.getBounds().toFloat(), lit);
    return image;
}

juce::Image SkinPainter::modelSwitchSprite (const Item& item, bool second) const
{
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    // The lever fills the sprite, matching the well drawn on the plate at the item's rectangle.
    drawLever (g, image.getBounds().toFloat(), second);
    return image;
}

juce::Image SkinPainter::needleSprite (const Item& item) const
{
    // Exactly the element's size, pointing straight up from the pivot: the needle widget
    // draws it 1:1 and turns it about the configured pivot.
    const auto& vu = vuFor (item);
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    // Pivot in sprite pixels: the element's centre plus the offsets, the same point elementsFor
    // normalises.
    const juce::Point<float> pivot (item.rect.getWidth() * 0.5f + vu.pivotOffsetX, item.rect.getHeight() * 0.5f + vu.pivotOffsetY);
    const float tip = 138.0f; // just past the scale's ticks
    juce::Path needle;
    // A tapered quad from 40 px above the pivot (7 px wide) to the tip 138 px above (2.8 px wide),
    // with the last 24 px painted red.
    needle.startNewSubPath (pivot.x - 3.5f, pivot.y - 40.0f);
    needle.lineTo (pivot.x + 3.5f, pivot.y - 40.0f);
    needle.lineTo (pivot.x + 1.4f, pivot.y - tip);
    needle.lineTo (pivot.x - 1.4f, pivot.y - tip);
    needle.closeSubPath();
    g.setColour (palette.vuNeedle);
    g.fillPath (needle);
    g.setColour (palette.vuRedInk);
    g.fillRect (RF (pivot.x - 1.4f, pivot.y - tip, 2.8f, 24.0f));
    return image;
}

juce::Image SkinPainter::coverSprite (juce::Rectangle<int> cover, const Item& item) const
{
    auto image = blankSprite (cover);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat();
    juce::Path plate;
    // Only the bottom corners are rounded. A 2 px lighter line marks the top edge.
    plate.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 6.0f, 6.0f, false, false, true, true);
    g.setColour (palette.vuCover);
    g.fillPath (plate);
    g.setColour (palette.vuCover.brighter (0.3f));
    g.fillRect (RF (0.0f, 0.0f, r.getWidth(), 2.0f));
    text (g, item.text == "input" ? "INPUT" : "OUTPUT", r, captionSize, true, palette.vuCoverText,
          juce::Justification::centred);
    return image;
}

void SkinPainter::drawTransformerShape (juce::Graphics& g, RF area, int model, juce::Colour heat, float glow) const
{
    const auto c = area.getCentre();
    // The bloom is a radial fade of the heat colour, its strength scaled by glow, over an ellipse
    // slightly larger than the area.
    juce::ColourGradient bloom (heat.withAlpha (0.55f * glow), c.x, c.y, heat.withAlpha (0.0f), c.x + area.getWidth() * 0.5f,
                                c.y, true);
    g.setGradientFill (bloom);
    g.fillEllipse (area.withSizeKeepingCentre (area.getWidth() * 1.05f, area.getHeight() * 1.2f));

    // The metal colours are blended toward the heat colour in proportion to glow, so the hotter
    // sprites look hotter.
    const auto metal = palette.coreMetal.interpolatedWith (heat, 0.35f * glow);
    const auto dark = palette.coreMetalDark.interpolatedWith (heat, 0.2f * glow);
    const auto hotLine = heat.brighter (0.4f * glow);
    g.setGradientFill ({ metal, c.x, area.getY(), dark, c.x, area.getBottom(), false });
    // Models 0..3 have their own shapes; any other model value draws the tall cylinder.
    switch (model)
    {
        case 0: // round can
        {
            const auto can = area.withSizeKeepingCentre (76.0f, 76.0f);
            g.fillEllipse (can);
            g.setColour (hotLine);
            g.drawEllipse (can, 3.0f);
            g.drawEllipse (can.reduced (14.0f), 2.0f);
            break;
        }
        case 1: // square can
        {
            const auto can = area.withSizeKeepingCentre (74.0f, 74.0f);
            g.fillRoundedRectangle (can, 8.0f);
            g.setColour (hotLine);
            g.drawRoundedRectangle (can, 8.0f, 3.0f);
            g.drawLine (can.getX() + 10.0f, can.getY() + 14.0f, can.getRight() - 10.0f, can.getY() + 14.0f, 2.0f);
            break;
        }
        case 2: // laminated core with its winding
        {
            const auto core = area.withSizeKeepingCentre (116.0f, 76.0f);
            g.fillRect (core);
            g.setColour (hotLine);
            g.drawRect (core, 3.0f);
            g.fillRect (core.withSizeKeepingCentre (36.0f, 60.0f));
            // Five winding lines, 12.6 px apart, across the left 30 px of the 76 px core.
            for (int i = 1; i < 6; ++i)
                g.drawLine (core.getX(), core.getY() + i * 12.6f, core.getX() + 30.0f, core.getY() + i * 12.6f, 1.0f);
            break;
        }
        case 3: // toroid
        {
            const auto ring = area.withSizeKeepingCentre (84.0f, 84.0f);
            juce::Path p;
            p.addEllipse (ring);
            p.addEllipse (ring.reduced (24.0f));
            // Even-odd filling turns the inner ellipse into a hole, leaving a ring.
            p.setUsingNonZeroWinding (false);
            g.fillPath (p);
            g.setColour (hotLine);
            // 24 spokes from radius 18 to 42, which spans the ring exactly: outer 84/2 = 42, inner
            // (84-48)/2 = 18.
            for (int i = 0; i < 24; ++i)
            {
                const float a = (float) i * juce::MathConstants<float>::twoPi / 24.0f;
                g.drawLine (c.x + 18.0f * std::sin (a), c.y - 18.0f * std::cos (a), c.x + 42.0f * std::sin (a),
                            c.y - 42.0f * std::cos (a), 1.6f);
            }
            break;
        }
        default: // tall cylinder
        {
            const auto body = area.withSizeKeepingCentre (60.0f, 90.0f);
            g.fillRoundedRectangle (body, 12.0f);
            g.setColour (hotLine);
            g.drawRoundedRectangle (body, 12.0f, 3.0f);
            g.drawEllipse (RF (body.getX() + 4.0f, body.getY() + 4.0f, body.getWidth() - 8.0f, 16.0f), 2.0f);
            break;
        }
    }
}

juce::Image SkinPainter::transformerSprite (const Item& item, int model, int heat) const
{
    auto image = blankSprite (item.rect);
    juce::Graphics g (image);
    const auto r = image.getBounds().toFloat();
    const juce::Colour colours[] { palette.coldGlow, palette.warmGlow, palette.hotGlow };
    // Glow strength is 0.35, 0.75 or 1.0 for heat 0, 1 or 2; heat must be 0..2 and model 0..4 for
    // the array lookups.
    const float glow = heat == 0 ? 0.35f : heat == 1 ? 0.75f
                                                     : 1.0f;
    g.setColour (palette.glassTint);
    g.fillRoundedRectangle (r, 8.0f);
    // The shape uses the area above the bottom 30 px, where the model name is printed in the heat
    // colour.
    drawTransformerShape (g, r.withTrimmedBottom (30.0f), model, colours[heat], glow);
    text (g, modelNames[model], RF (0.0f, r.getBottom() - 32.0f, r.getWidth(), 30.0f), captionSize, true,
          colours[heat].brighter (0.2f), juce::Justification::centred);
    return image;
}
} // namespace ombrix::skingen
