/*
 * Builds the skin generator's faceplate as one flat vector of Items: framed sections, knobs,
 * rotary selectors, lamps, captions, switches, meters, displays and click areas, each with a pixel
 * rectangle on a fixed canvas. buildFaceplate lays out the sections left to right in two rows,
 * calling Builder helpers that append items in call order. Several helpers add more than one item;
 * selector adds its cap plus one click area per choice, and section adds the frame, veil area,
 * enable lamp and title click area. Element names come from the editor's element catalogue and its
 * knob and selector specs, and the caller's TextMeasure sizes click areas to their lettering. Free
 * functions turn normalised knob values and dB levels into pointer angles.
 */
#include "FaceplateGeometry.h"

#include "gui/skin/ControlSpecs.h"
#include "gui/skin/ElementCatalogue.h"
#include "gui/widgets/LoudnessReadout.h"
#include "gui/widgets/OmbrixSelector.h"
#include "processor/parameters/ParameterLayout.h"

#include <cmath>

namespace ombrix::skingen
{
namespace
{
using Kind = Item::Kind;
using R = juce::Rectangle<int>;

// Knob cells: the cap's centre and the name's baseline box relative to the cell.
constexpr int knobCellWidth = 140;
// Knob rows step down by this height, as knob columns step across by knobCellWidth.
constexpr int knobCellHeight = 200;
constexpr int knobCapSize = 88;
// Edge of the square cap rectangle that each selector gets, centred on its (cx, cy).
constexpr int selectorCapSize = 80;

// Offset from a section frame's top to its first row of content.
constexpr int contentTop = 66; // below the title strip

// Returns the escape's UTF-8 character followed by the integer's digits. The ladders and the
// correlation row print their negative figures with it, so minus (10) gives that character then
// "10".
juce::String minus (int v) { return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + juce::String (v); }

// The element names come from the editor's catalogue, so that what is drawn is what
// the window binds.
using ElementKind = gui::elements::Kind;

// Looks up the catalogue element for a parameter and element kind. Debug builds assert if it is
// missing, and release builds return an empty name instead.
juce::String named (const juce::String& parameter, ElementKind kind)
{
    const auto* e = gui::elements::forParameter (parameter, kind);
    jassert (e != nullptr);
    return e != nullptr ? e->name : "";
}

// Same as named, but looks up the element for one choice index of a choice parameter.
juce::String choiceNamed (const juce::String& parameter, int choice)
{
    const auto* e = gui::elements::forChoice (parameter, choice);
    jassert (e != nullptr);
    return e != nullptr ? e->name : "";
}

// Accumulates the faceplate items. A reference returned by add stays valid only until the next
// push_back, because the vector may reallocate.
struct Builder
{
    std::vector<Item> items;

    Item& add (Kind kind, const juce::String& name, R rect)
    {
        // A default Item is pushed first and then filled in, so any field not set here keeps its
        // default value.
        items.push_back ({});
        auto& item = items.back();
        item.kind = kind;
        item.name = name;
        item.rect = rect;
        return item;
    }

    // A caption is unnamed text. It is drawn but not bound to any parameter.
    void caption (R box, const juce::String& text, juce::Justification j = juce::Justification::centred,
                  float size = captionSize, bool bold = false)
    {
        auto& item = add (Kind::caption, {}, box);
        item.text = text;
        item.justification = j;
        item.textSize = size;
        item.bold = bold;
    }

    // A knob cell at (x, y): cap, scale and name.
    void knob (const juce::String& parameter, const char* name, int x, int y, std::vector<float> labels)
    {
        // The cap is centred across the cell and 88 pixels below its top. For a cell at x = 34, cx
        // is 104 and the 88-pixel cap spans 60 to 148.
        const int cx = x + knobCellWidth / 2, cy = y + 88;
        auto& item = add (Kind::knob, parameter + "-knob",
                          { cx - knobCapSize / 2, cy - knobCapSize / 2, knobCapSize, knobCapSize });
        item.parameter = parameter;
        item.text = name;
        // The label values are the figures printed around the knob's scale.
        item.values = std::move (labels);
    }

    // A rotary selector centred at (cx, cy): its parameter and choice angles come from
    // the editor's selector table, its captions from the parameter's choices, and each
    // caption is also the click area that selects its choice.
    void selector (const char* controlName, int cx, int cy, const TextMeasure& measure)
    {
        // The selector's parameter and its choice angles come from the editor's selector table,
        // looked up by control name.
        const auto* spec = gui::findSelectorSpec (controlName);
        jassert (spec != nullptr);
        // The cap is reached later by index, not by reference, because each click area added in
        // the loop can reallocate items.
        const auto index = items.size();
        add (Kind::selector, controlName,
             { cx - selectorCapSize / 2, cy - selectorCapSize / 2, selectorCapSize, selectorCapSize });
        items[index].parameter = spec->parameterId;
        items[index].angles = spec->angles;

        // Pairs the parameter's choices with the spec's angles only up to the shorter of the two
        // lists, so an extra choice or angle gets no caption.
        for (const auto& p : parameterTable())
            if (spec->parameterId == p.id)
                for (size_t i = 0; i < p.choices.size() && i < spec->angles.size(); ++i)
                {
                    const juce::String caption (p.choices[i]);
                    items[index].choices.push_back (caption);
                    // Each caption box is placed by the angle of its choice and sized by the
                    // measured width of its text.
                    const auto box = selectorCaptionBox (cx, cy, spec->angles[i], measure (caption));
                    // The click area takes the catalogue name of choice i, so clicking that
                    // caption selects that choice.
                    auto& area = add (Kind::clickArea, choiceNamed (spec->parameterId, (int) i), box);
                    area.parameter = spec->parameterId;
                    area.text = caption; // printed where its click area lies
                }
    }

    // Places a caption 56 pixels from the centre at an angle measured clockwise from straight up.
    // At 0 degrees the point is (cx, cy - 56); at 90 degrees it is (cx + 56, cy).
    static R selectorCaptionBox (int cx, int cy, float angleDeg, int textWidth)
    {
        const float a = juce::degreesToRadians (angleDeg);
        const float r = 56.0f;
        const int px = cx + juce::roundToInt (r * std::sin (a));
        const int py = cy - juce::roundToInt (r * std::cos (a));
        // The box is 30 pixels high and 8 pixels wider than the text.
        const int h = 30, w = textWidth + 8;
        // Near the top (under 30 degrees either side), the box is centred on the point and its
        // bottom sits 2 pixels above it.
        if (std::abs (angleDeg) < 30.0f)
            return { px - w / 2, py - h - 2, w, h };
        // Side captions are centred 4 pixels above the point. Beyond 100 degrees, they are centred
        // 6 pixels below it, so the lower ones drop 10 pixels.
        const int y = std::abs (angleDeg) > 100.0f ? py - h / 2 + 6 : py - h / 2 - 4;
        // Positive angles put the box 6 pixels to the right of the point; negative angles end it 6
        // pixels to the left.
        return angleDeg > 0 ? R { px + 6, y, w, h } : R { px - 6 - w, y, w, h };
    }

    // Lamp plus caption as one element: the LED lights both, the click area is all of it.
    void choiceLamp (const juce::String& parameter, int choice, const juce::String& text, int x, int y,
                     const TextMeasure& measure, LampColour colour = LampColour::amber)
    {
        // The width is a 22-pixel lamp, an 8-pixel gap, the text and 4 pixels of padding. A
        // 20-pixel "A" gives a 54-pixel element.
        auto& item = add (Kind::choiceLamp, choiceNamed (parameter, choice), { x, y, 22 + 8 + measure (text) + 4, 30 });
        item.parameter = parameter;
        item.text = text;
        item.colour = colour;
    }

    void levelLamp (const juce::String& name, R rect, LampColour colour)
    {
        // Level lamps carry only a name, a rectangle and a colour; the name alone ties them to the
        // meter that lights them.
        add (Kind::levelLamp, name, rect).colour = colour;
    }

    void switchButton (const juce::String& parameter, const juce::String& text, int cx, int y)
    {
        // The caption is 160 pixels wide, centred on cx above the button. The 68-by-38 button
        // starts 32 pixels lower, also centred on cx.
        caption ({ cx - 80, y, 160, 28 }, text);
        auto& item = add (Kind::switchButton, named (parameter, ElementKind::litSwitch), { cx - 34, y + 32, 68, 38 });
        item.parameter = parameter;
        item.text = text;
    }

    // Framed section; its enable lamp and title sit in the title strip.
    // The title doubles as the enable's click area, so the area follows the lettering.
    void section (const char* prefix, const char* title, R frame, bool hasEnable, bool clipInTitle,
                  const TextMeasure& measure)
    {
        // The frame's first value is the title's x offset: 50 when the enable lamp occupies x+14
        // to x+42, otherwise 20.
        auto& f = add (Kind::sectionFrame, {}, frame);
        f.text = title;
        f.values = { hasEnable ? 50.0f : 20.0f }; // where the title starts
        // The whole frame is what the window veils while the section is off.
        const auto* area = gui::elements::find (juce::String (prefix) + "-section-area");
        jassert (area != nullptr && area->kind == ElementKind::sectionArea);
        if (area != nullptr)
            add (Kind::sectionArea, area->name, frame).parameter = area->parameter != nullptr ? area->parameter : "";
        const int x = frame.getX(), y = frame.getY();
        if (hasEnable)
        {
            const auto enable = juce::String (prefix) + "-enable";
            auto& lamp = add (Kind::enableLamp, named (enable, ElementKind::enableLamp), { x + 14, y + 14, 28, 28 });
            lamp.parameter = enable;
            lamp.colour = LampColour::green;
            // The measured width is scaled by titleSize / captionSize, so the measure is taken at
            // caption size. A 100-pixel title at a title size 1.5 times the caption size gives
            // 150.
            const int titleWidth = juce::roundToInt ((float) measure (title) * titleSize / captionSize);
            // The click area starts just right of the lamp, is 12 pixels wider than the lettering
            // and is 44 pixels high.
            add (Kind::clickArea, named (enable, ElementKind::switchArea), { x + 46, y + 6, titleWidth + 12, 44 }).parameter = enable;
        }
        if (clipInTitle)
            clip (prefix, frame.getRight() - 42, y + 15, true);
    }

    void clip (const char* prefix, int x, int y, bool onTitleStrip = false)
    {
        // The caption ends 8 pixels left of the lamp, and items.back() is that caption, so the
        // title-strip flag lands on it.
        caption ({ x - 70, y - 1, 62, 28 }, "CLIP", juce::Justification::centredRight);
        items.back().onTitleStrip = onTitleStrip;
        levelLamp (juce::String (prefix) + "-clip-led", { x, y, 26, 26 }, LampColour::red);
    }

    // Peak ladder of one meter: two lamp columns with the thresholds (dB below full
    // scale) beside them; the lamp names carry the thresholds.
    void levelLadder (const char* prefix, int x, int y)
    {
        // Each threshold gets an L and an R lamp in one row. 0 is red, 3 and 6 are amber, and 10
        // and below are green.
        static constexpr int thresholds[] { 0, 3, 6, 10, 15, 20, 30, 40 };
        caption ({ x - 4, y, 30, 26 }, "L");
        caption ({ x + 24, y, 30, 26 }, "R");
        for (int i = 0; i < 8; ++i)
        {
            const int t = thresholds[i];
            // Rows start 30 pixels below the L/R heading and are 21 apart, so the -40 row is at y
            // + 177.
            const int ly = y + 30 + i * 21;
            const auto colour = t == 0 ? LampColour::red : t <= 6 ? LampColour::amber
                                                                  : LampColour::green;
            // Names follow the pattern prefix-L-10-led, so the threshold can be read back from the
            // name.
            levelLamp (juce::String (prefix) + "-L-" + juce::String (t) + "-led", { x, ly, 22, 14 }, colour);
            levelLamp (juce::String (prefix) + "-R-" + juce::String (t) + "-led", { x + 28, ly, 22, 14 }, colour);
            // The 0 figure is printed bare; the others get the minus character.
            caption ({ x + 56, ly - 7, 48, 28 }, t == 0 ? juce::String ("0") : minus (t), juce::Justification::centredLeft);
        }
    }

    // Gain-reduction ladder of a dynamics section: steps in dB of reduction.
    void reductionLadder (const char* prefix, int x, int y)
    {
        // Six reduction steps; rows start 60 pixels below the heading and are 28 apart.
        static constexpr int steps[] { 1, 2, 3, 4, 6, 8 };
        caption ({ x, y, 100, 26 }, "GR dB");
        caption ({ x + 36, y + 28, 30, 26 }, "L");
        caption ({ x + 68, y + 28, 30, 26 }, "R");
        for (int i = 0; i < 6; ++i)
        {
            const int ly = y + 60 + i * 28;
            caption ({ x, ly - 5, 32, 28 }, juce::String (steps[i]), juce::Justification::centredRight);
            // Here the step comes before the channel, as in prefix-4-led-L, unlike the level
            // ladder's prefix-L-4-led.
            levelLamp (juce::String (prefix) + "-" + juce::String (steps[i]) + "-led-L", { x + 38, ly, 26, 18 }, LampColour::amber);
            levelLamp (juce::String (prefix) + "-" + juce::String (steps[i]) + "-led-R", { x + 70, ly, 26, 18 }, LampColour::amber);
        }
    }

    void vuMeter (const char* prefix, R window)
    {
        // The meter item keeps its prefix in text alongside the "-vuneedle-meter" name.
        add (Kind::vuMeter, juce::String (prefix) + "-vuneedle-meter", window).text = prefix;
    }

    void transformer (const char* prefix, R window)
    {
        add (Kind::transformer, prefix, window);
    }

    // The loudness display: a window of equal columns, each column's name printed above
    // it and its unit below, as the readout the editor lays over it orders its figures.
    void loudnessDisplay (R window)
    {
        using Readout = gui::LoudnessReadout;
        // Column rectangles come from the readout's own column function, so the captions line up
        // with the figures it draws.
        for (int i = 0; i < Readout::numFigures; ++i)
        {
            const auto column = Readout::column (window.toFloat(), i).toNearestInt();
            // Names sit 36 pixels above the window; units, on the next line, sit 8 pixels below
            // it.
            caption ({ column.getX(), window.getY() - 36, column.getWidth(), 28 }, Readout::names[(size_t) i]);
            caption ({ column.getX(), window.getBottom() + 8, column.getWidth(), 28 }, Readout::units[(size_t) i]);
        }
        // The display's name is the catalogue action element for the loudness readout.
        add (Kind::display, gui::elements::action (ElementKind::loudnessReadout).name, window);
    }
};

// The three dynamics sections share one arrangement: four knobs over three knobs and
// the model selector, the reduction ladder on the right, the switches at the bottom.
void dynamicsSection (Builder& b, const char* prefix, const char* title, int sx, int sy, int width,
                      const char* selectorName, std::vector<float> xover, bool hasPost, const TextMeasure& measure)
{
    const juce::String p (prefix);
    // Every dynamics frame is 600 high, with an enable lamp and a clip lamp in its title strip.
    b.section (prefix, title, { sx, sy, width, 600 }, true, true, measure);
    const int top = sy + contentTop;
    const int x0 = sx + 14;
    // The first row holds four knob cells, one knobCellWidth apart; the second row, one
    // knobCellHeight lower, holds three.
    b.knob (p + "-threshold", "THRESHOLD", x0, top, { -18, -6, 6 });
    b.knob (p + "-ratio", "RATIO", x0 + knobCellWidth, top, { 1, 2, 3.5f, 6, 12 });
    b.knob (p + "-attack", "ATTACK", x0 + 2 * knobCellWidth, top, { 1, 250, 500 });
    b.knob (p + "-release", "RELEASE", x0 + 3 * knobCellWidth, top, { 1, 500, 1000 });
    b.knob (p + "-xover", "X-OVER", x0, top + knobCellHeight, std::move (xover));
    b.knob (p + "-makeup", "MAKEUP", x0 + knobCellWidth, top + knobCellHeight, { -12, 0, 12 });
    b.knob (p + "-parallel", "PARALLEL", x0 + 2 * knobCellWidth, top + knobCellHeight, { 0, 50, 100 });
    // The selector is centred 96 pixels below the second row's top, to the right of its three
    // knobs. The MODEL caption is 80 pixels below that centre.
    b.selector (selectorName, sx + 565, top + knobCellHeight + 96, measure);
    b.caption ({ sx + 505, top + knobCellHeight + 176, 120, 28 }, "MODEL", juce::Justification::centred, nameSize, true);
    // The reduction ladder sits right of the fourth knob cell, 6 pixels below the content top.
    b.reductionLadder (prefix, sx + 580, top + 6);

    const int row = sy + 500;
    b.switchButton (p + "-soft", "SOFT KNEE", sx + 110, row);
    if (hasPost)
        b.switchButton (p + "-postcomp", "POST COMP", sx + 290, row);
    // Without POST COMP, LINK moves into its slot at 290, so no gap is left.
    b.switchButton (p + "-link", "LINK L/R", sx + (hasPost ? 470 : 290), row);
}
} // namespace

std::optional<KnobAngles> findKnobAngles (const juce::String& parameter)
{
    // Returns nullopt when the editor has no knob spec for the parameter.
    if (const auto* spec = gui::findKnobSpec (parameter))
        return KnobAngles { spec->imageAngleDeg, spec->minAngleDeg, spec->maxAngleDeg };
    return std::nullopt;
}

float knobPointerAngle (const KnobAngles& k, float n)
{
    // n is clamped to 0–1. The lower half maps minAngleDeg to 0 and the upper half maps 0 to
    // maxAngleDeg, so 0.5 always points at 0 degrees.
    n = juce::jlimit (0.0f, 1.0f, n);
    // With angles of -135 and 135, n = 0.25 gives -135 × 0.5 = -67.5, and n = 0.75 gives 0.5 × 135
    // = 67.5.
    return n > 0.5f ? (n - 0.5f) * 2.0f * k.maxAngleDeg : k.minAngleDeg * (1.0f - 2.0f * n);
}

float vuAngleDeg (const VuGeometry& vu, float db)
{
    // dB is clamped to -20 to +3 and spread linearly over those 23 dB, so 0 dB gives t = 20/23,
    // about 0.87.
    const float t = (juce::jlimit (-20.0f, 3.0f, db) + 20.0f) / 23.0f;
    return vu.minAngleDeg + (vu.maxAngleDeg - vu.minAngleDeg) * t;
}

std::vector<Item> buildFaceplate (const TextMeasure& measure)
{
    Builder b;
    // row2 begins 12 pixels below the 600-pixel-high first row. Within each row, sections are also
    // separated by 12 pixels, and both rows end at x = 2756.
    const int row1 = 140, row2 = 752;

    // Input: meter, gain, circuit, TrueRail. Its enable is the master switch.
    {
        const int sx = 20, sy = row1, top = sy + contentTop;
        b.section ("input", "INPUT", { sx, sy, 366, 600 }, true, true, measure);
        b.vuMeter ("input", { sx + 14, top, 244, 164 });
        b.levelLadder ("input", sx + 268, top);
        b.knob ("input-gain", "GAIN", sx + 12, top + 206, { -12, 0, 12 });
        // Far enough left that the rightmost choice's caption ends inside the frame.
        b.selector ("input-circuit-selector", sx + 238, top + 206 + 124, measure);
        b.caption ({ sx + 178, top + 206 + 210, 120, 28 }, "CIRCUIT", juce::Justification::centred, nameSize, true);
        const int ry = sy + 530;
        b.caption ({ sx + 16, ry, 130, 30 }, "TRUERAIL", juce::Justification::centredLeft, nameSize, true);
        // The three TrueRail choices are lamps 70 pixels apart, with choice indices matching their
        // order.
        b.choiceLamp ("input-truerail", 0, "A", sx + 150, ry, measure);
        b.choiceLamp ("input-truerail", 1, "B", sx + 220, ry, measure);
        b.choiceLamp ("input-truerail", 2, "C", sx + 290, ry, measure);
    }

    // The two transformers share one arrangement.
    auto transformerSection = [&] (const char* prefix, const char* title, int sx, int sy) {
        const juce::String p (prefix);
        const int top = sy + contentTop;
        // Transformer sections have an enable lamp but no clip lamp in the title strip; their clip
        // sits at the bottom.
        b.section (prefix, title, { sx, sy, 248, 600 }, true, false, measure);
        b.transformer (prefix, { sx + 16, top, 216, 140 });
        b.knob (p + "-drive", "DRIVE", sx + 54, top + 146, { 0, 100, 200 });
        static constexpr const char* models[] { "m1166", "c9049", "k1166", "l1544", "a2503" };
        for (int i = 0; i < 5; ++i)
            b.choiceLamp (p + "-model", i, juce::String (models[i]).toUpperCase(), sx + 24, top + 352 + i * 34, measure);
        // The clip's y is 2 pixels below the fifth lamp's top, at top + 352 + 136, so it shares
        // that row.
        b.clip (prefix, sx + 204, top + 352 + 4 * 34 + 2);
    };
    transformerSection ("inputtransformer", "INPUT TX", 398, row1);

    // Filter.
    {
        const int sx = 658, sy = row1, top = sy + contentTop;
        b.section ("filter", "FILTER", { sx, sy, 300, 600 }, true, true, measure);
        b.knob ("filter-highcut", "HIGH CUT", sx + 2, top, { 16000, 19000, 22000 });
        b.knob ("filter-lowcut", "LOW CUT", sx + 158, top, { 15, 100, 200 });
        b.selector ("filter-model-selector", sx + 140, top + knobCellHeight + 96, measure);
        b.caption ({ sx + 80, top + knobCellHeight + 176, 120, 28 }, "MODEL", juce::Justification::centred, nameSize, true);
        b.switchButton ("filter-sharp", "SHARP", sx + 80, sy + 500);
        b.switchButton ("filter-pretx", "PRE TX", sx + 220, sy + 500);
    }

    dynamicsSection (b, "subcomp", "SUB COMP", 970, row1, 684, "subcomp-model-selector", { 40, 150, 250 }, true, measure);
    dynamicsSection (b, "hfcomp", "HF COMP", 1666, row1, 684, "hfcomp-model-selector", { 6000, 13000, 20000 }, true, measure);

    // HF soft clip: four knobs, the tube / DPX lever, its reduction ladder.
    {
        const int sx = 2362, sy = row1, top = sy + contentTop;
        b.section ("hfsoftclip", "HF SOFT CLIP", { sx, sy, 394, 600 }, true, true, measure);
        b.knob ("hfsoftclip-threshold", "THRESHOLD", sx + 12, top, { -18, -6, 6 });
        b.knob ("hfsoftclip-xover", "X-OVER", sx + 12 + knobCellWidth, top, { 6000, 14000, 22000 });
        b.knob ("hfsoftclip-makeup", "MAKEUP", sx + 12, top + knobCellHeight, { -12, 0, 12 });
        b.knob ("hfsoftclip-parallel", "PARALLEL", sx + 12 + knobCellWidth, top + knobCellHeight, { 0, 50, 100 });
        b.reductionLadder ("hfsoftclip", sx + 288, top + 6);
        const int mx = sx + 338;
        b.caption ({ mx - 50, top + 236, 100, 28 }, "TUBE");
        // The lever between the TUBE and DPX captions is bound to hfsoftclip-model through its
        // catalogue model-switch name.
        b.add (Item::Kind::modelSwitch, named ("hfsoftclip-model", ElementKind::modelSwitch), { mx - 22, top + 268, 44, 84 }).parameter = "hfsoftclip-model";
        b.caption ({ mx - 50, top + 356, 100, 28 }, "DPX");
        const int row = sy + 500;
        b.switchButton ("hfsoftclip-soft", "SOFT", sx + 70, row);
        b.switchButton ("hfsoftclip-postcomp", "POST COMP", sx + 196, row);
        b.switchButton ("hfsoftclip-link", "LINK L/R", sx + 322, row);
    }

    // The compressor has no POST COMP switch, so its LINK button takes the second slot.
    dynamicsSection (b, "compressor", "COMPRESSOR", 20, row2, 690, "compressor-model-selector", { 20, 200, 400 }, false, measure);

    // EQ: four bands as columns, frequency over gain; the model selector on the right.
    {
        const int sx = 722, sy = row2, top = sy + contentTop;
        b.section ("eq", "EQ", { sx, sy, 862, 600 }, true, true, measure);
        struct Band
        {
            const char* title;
            const char* freq;
            const char* gain;
            std::vector<float> freqs;
        };
        const Band bands[] {
            { "HIGH", "eq-hi-freq", "eq-hi-gain", { 4000, 11000, 18000 } },
            { "MID HIGH", "eq-mid-freq", "eq-mid-gain", { 200, 6000, 12000 } },
            { "MID LOW", "eq-midlow-freq", "eq-midlow-gain", { 200, 6000, 12000 } },
            { "LOW", "eq-low-freq", "eq-low-gain", { 20, 200, 400 } },
        };
        // The band names stand high enough under the title rule to leave the top numerals
        // a clear gap at the smallest window.
        for (int i = 0; i < 4; ++i)
        {
            // Bands sit one knobCellWidth apart, with the frequency knob 26 pixels below the band
            // name and the gain knob one cell lower.
            const int x = sx + 10 + i * knobCellWidth;
            b.caption ({ x, top - 8, knobCellWidth, 28 }, bands[i].title, juce::Justification::centred, nameSize, true);
            b.knob (bands[i].freq, "FREQ", x, top + 26, bands[i].freqs);
            b.knob (bands[i].gain, "GAIN", x, top + 26 + knobCellHeight, { -12, 0, 12 });
        }
        b.selector ("eq-model-selector", sx + 712, top + 150, measure);
        b.caption ({ sx + 652, top + 238, 120, 28 }, "MODEL", juce::Justification::centred, nameSize, true);
        b.switchButton ("eq-sharp", "SHARP", sx + 650, sy + 500);
        b.switchButton ("eq-precomp", "PRE COMP", sx + 780, sy + 500);
    }

    // Width: two knobs over the mono-sum knob, the correlation row at the bottom.
    {
        const int sx = 1596, sy = row2, top = sy + contentTop;
        b.section ("width", "WIDTH", { sx, sy, 312, 600 }, true, true, measure);
        b.knob ("width-width", "WIDTH", sx + 8, top, { -100, 0, 100 });
        b.knob ("width-space", "SPACE", sx + 164, top, { -100, 0, 100 });
        b.knob ("width-monosum", "MONO SUM", sx + 8, top + knobCellHeight, { 20, 100, 200 });
        b.caption ({ sx + 8, sy + 492, 296, 28 }, "CORRELATION", juce::Justification::centred, nameSize, true);
        for (int i = 0; i < 9; ++i)
        {
            // Of the nine correlation lamps, the first three are red, the next two amber and the
            // last four green.
            const auto colour = i < 3 ? LampColour::red : i < 5 ? LampColour::amber
                                                                : LampColour::green;
            const auto* lamp = gui::elements::correlationLamp (i);
            jassert (lamp != nullptr);
            // Lamps are 32 pixels apart. The middle lamp's centre, sx + 156, is where the "0"
            // caption below it is centred.
            b.levelLamp (lamp != nullptr ? lamp->name : "", { sx + 16 + i * 32, sy + 528, 24, 18 }, colour);
        }
        // The -1 and +1 captions are centred under the first and ninth lamps, at sx + 28 and sx +
        // 284.
        b.caption ({ sx + 3, sy + 552, 50, 28 }, minus (1));
        b.caption ({ sx + 131, sy + 552, 50, 28 }, "0");
        b.caption ({ sx + 259, sy + 552, 50, 28 }, "+1");
    }

    transformerSection ("outputtransformer", "OUTPUT TX", 1920, row2);

    // Output: meter, gain and mix, oversampling and age, auto gain, noise, skin and
    // guide, the loudness display along the bottom and the maker's name in the title.
    {
        const int sx = 2180, sy = row2, top = sy + contentTop;
        // Output has no enable lamp but does show a clip lamp in its title strip.
        b.section ("output", "OUTPUT", { sx, sy, 576, 600 }, false, true, measure);
        b.caption ({ sx + 150, sy, 300, 56 }, "OMBRIX 262", juce::Justification::centred, titleSize, true);
        // items.back() is the caption just added, so only it moves into the title strip.
        b.items.back().onTitleStrip = true;
        b.vuMeter ("output", { sx + 14, top, 244, 164 });
        b.levelLadder ("output", sx + 268, top);
        // The knobs sit as high as the meter's numerals allow, to leave the display room.
        b.knob ("output-gain", "GAIN", sx + 12, top + 180, { -12, 0, 12 });
        b.knob ("output-parallel-mix", "MIX", sx + 164, top + 180, { 0, 50, 100 });

        const int rx = sx + 374;
        b.caption ({ rx, top - 2, 190, 28 }, "OVERSAMPLING", juce::Justification::centredLeft, captionSize, true);
        // The four oversampling choices sit in a two-by-two grid, 94 pixels across and 34 down, in
        // index order.
        b.choiceLamp ("output-oversampling", 0, "2x", rx, top + 30, measure);
        b.choiceLamp ("output-oversampling", 1, "4x", rx + 94, top + 30, measure);
        b.choiceLamp ("output-oversampling", 2, "8x", rx, top + 64, measure);
        b.choiceLamp ("output-oversampling", 3, "16x", rx + 94, top + 64, measure);
        b.caption ({ rx, top + 108, 190, 28 }, "DEVICE AGE", juce::Justification::centredLeft, captionSize, true);
        b.choiceLamp ("output-age", 0, "1", rx, top + 140, measure);
        b.choiceLamp ("output-age", 1, "2", rx + 94, top + 140, measure);
        b.choiceLamp ("output-age", 2, "3", rx, top + 174, measure);
        b.choiceLamp ("output-age", 3, "4", rx + 94, top + 174, measure);

        // The auto-gain lamp is drawn as an enable lamp but bound by the catalogue's switch-lamp
        // name.
        auto& autoLamp = b.add (Item::Kind::enableLamp, named ("output-autogain", ElementKind::switchLamp), { rx, top + 232, 28, 28 });
        autoLamp.parameter = "output-autogain";
        autoLamp.colour = LampColour::amber;
        b.caption ({ rx + 36, top + 232, 150, 28 }, "AUTO GAIN", juce::Justification::centredLeft, nameSize, true);
        // Its click area covers the caption and starts 4 pixels above it, so clicking the
        // lettering toggles the switch.
        b.add (Item::Kind::clickArea, named ("output-autogain", ElementKind::switchArea), { rx + 32, top + 228, 160, 36 }).parameter = "output-autogain";
        b.caption ({ rx, top + 286, 190, 28 }, "NOISE", juce::Justification::centredLeft, nameSize, true);
        auto& noise = b.add (Item::Kind::switchButton, named ("output-noise-enabled", ElementKind::litSwitch), { rx + 110, top + 281, 68, 38 });
        noise.parameter = "output-noise-enabled";

        const int by = top + 334;
        // SKIN and GUIDE are push buttons named by catalogue actions, not parameters.
        b.add (Item::Kind::pushButton, gui::elements::action (ElementKind::skinToggle).name, { rx, by, 90, 48 }).text = "SKIN";
        b.add (Item::Kind::pushButton, gui::elements::action (ElementKind::guideToggle).name, { rx + 100, by, 90, 48 }).text = "GUIDE";

        // The resize grip takes the section's corner (144 canvas pixels at the smallest
        // scale): the display keeps left of it.
        b.loudnessDisplay ({ sx + 14, sy + 492, 432, 54 });
    }

    // The items are returned in the order they were added.
    return b.items;
}
} // namespace ombrix::skingen
