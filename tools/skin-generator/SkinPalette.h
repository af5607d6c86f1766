/*
 * Defines the colour set of a skin and the two fixed palettes the generator draws with. Palette is
 * an aggregate filled by position, so each palette function lists its colours in exactly the order
 * of the struct's fields, and inserting or reordering a field shifts every later colour in both
 * lists. Each function builds its palette once as a function-local static and returns a reference
 * to it. Callers such as SkinPainter can therefore keep that reference for the life of the
 * program.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours of one skin. Every painter takes its colours from here, so a change of
// look is a change of these rows.
namespace ombrix::skingen
{
// Field order is what the positional initializers below depend on. A list that runs short still
// compiles: the colours left over are default-constructed instead of raising an error.
struct Palette
{
    // Becomes the skin's folder name, part of every file name written, and the "skin" entry of the
    // layout. It is also the key for looking up the needle geometry in the control configuration,
    // so it must be a non-null string usable in a path.
    const char* skinName;

    juce::Colour panelTop, panelBottom; // faceplate gradient
    juce::Colour bandLine;              // rule under the preset-bar band
    juce::Colour screwHead, screwSlot;
    juce::Colour sectionFill, sectionFillLow;   // section frame gradient
    juce::Colour sectionEdge, sectionEdgeLight; // frame outline and its highlight
    juce::Colour titleStrip, titleText, titleRule;
    juce::Colour text, textDim, scale; // lettering, captions, scale ticks
    juce::Colour accent;               // lit lettering, selector index marks

    // knobShadow is the only colour in either palette whose alpha is below full, so it blends with
    // whatever is painted under it.
    juce::Colour knobSkirt, knobShadow;
    juce::Colour knobCapEdge, knobCapCentre, knobCapRim, knobPointer;

    juce::Colour recess, recessEdge; // windows, lamp bezels, button wells
    juce::Colour lampOff;
    juce::Colour lampGreen, lampAmber, lampRed, lampBlue;

    // The Lit pair is used for a button's lit sprite and the plain pair for its resting face.
    juce::Colour buttonFace, buttonFaceLow, buttonText, buttonLitFace, buttonLitText;

    juce::Colour vuFace, vuFaceLow, vuInk, vuRedInk, vuNeedle, vuCover, vuCoverText;

    juce::Colour glassTint;                   // transformer window
    // Three colours for the transformer drawing's heat levels, picked apart from the core metal
    // colours used at rest.
    juce::Colour coldGlow, warmGlow, hotGlow; // transformer heat colours
    juce::Colour coreMetal, coreMetalDark;    // transformer drawing at rest
};

// "nevy": the default, dark navy steel with warm ivory lettering.
inline const Palette& nevyPalette()
{
    // The static is built on the first call only, thread-safely, and lives until exit. That is why
    // returning a reference to it stays valid.
    static const Palette p {
        "nevy",
        juce::Colour (0xff1f2633),
        juce::Colour (0xff151a24),
        juce::Colour (0xff2e3645),
        juce::Colour (0xff8d94a0),
        juce::Colour (0xff2a2f38),
        juce::Colour (0xff262e3d),
        juce::Colour (0xff1d2330),
        juce::Colour (0xff0e1118),
        juce::Colour (0xff3a4458),
        juce::Colour (0xff2d3647),
        juce::Colour (0xfff1e8d2),
        juce::Colour (0xffd9a441),
        juce::Colour (0xffe6ddc8),
        juce::Colour (0xff9aa3b5),
        juce::Colour (0xffc9c1ad),
        juce::Colour (0xfff2b544),

        juce::Colour (0xff11151d),
        juce::Colour (0x99000000),
        juce::Colour (0xff0b0d11),
        juce::Colour (0xff343944),
        juce::Colour (0xff5b6270),
        juce::Colour (0xfff4ead4),

        juce::Colour (0xff0b0e14),
        juce::Colour (0xff3c4558),
        juce::Colour (0xff2a2420),
        juce::Colour (0xff58f08a),
        juce::Colour (0xffffb938),
        juce::Colour (0xffff4b3a),
        juce::Colour (0xff59b8ff),

        juce::Colour (0xff3a4253),
        juce::Colour (0xff2a303d),
        juce::Colour (0xffc9c1ad),
        juce::Colour (0xffffc457),
        juce::Colour (0xff2a1a05),

        juce::Colour (0xfff3deaa),
        juce::Colour (0xffd9b870),
        juce::Colour (0xff231c12),
        juce::Colour (0xffb3261e),
        juce::Colour (0xff1a1410),
        juce::Colour (0xff1b212c),
        juce::Colour (0xffc9c1ad),

        juce::Colour (0xff05070b),
        juce::Colour (0xff7fc4ff),
        juce::Colour (0xffffa23a),
        juce::Colour (0xffff4a22),
        juce::Colour (0xff4a5160),
        juce::Colour (0xff232832),
    };
    return p;
}

// "amok": light warm grey with dark lettering.
inline const Palette& amokPalette()
{
    // Rows follow the field order exactly as in nevyPalette, and the blank lines separate the same
    // field groups as the blank lines in Palette.
    static const Palette p {
        "amok",
        juce::Colour (0xffe9e5dc),
        juce::Colour (0xffd9d4c9),
        juce::Colour (0xffbfb8aa),
        juce::Colour (0xffa9a49a),
        juce::Colour (0xff5d5a54),
        juce::Colour (0xfff4f1ea),
        juce::Colour (0xffe6e2d8),
        juce::Colour (0xffa59e90),
        juce::Colour (0xffffffff),
        juce::Colour (0xff2b2d31),
        juce::Colour (0xfff7f3ea),
        juce::Colour (0xffd8541c),
        juce::Colour (0xff1f2024),
        juce::Colour (0xff5e5b55),
        juce::Colour (0xff2b2b2b),
        juce::Colour (0xffd8541c),

        juce::Colour (0xff9d978b),
        juce::Colour (0x66000000),
        juce::Colour (0xff1b1c1f),
        juce::Colour (0xff3b3d42),
        juce::Colour (0xff6c6f75),
        juce::Colour (0xfffafafa),

        juce::Colour (0xff26272b),
        juce::Colour (0xff8f897d),
        juce::Colour (0xff3a3631),
        juce::Colour (0xff3fe07a),
        juce::Colour (0xffffae2b),
        juce::Colour (0xffff3b2b),
        juce::Colour (0xff4aa8ff),

        juce::Colour (0xffd9d4ca),
        juce::Colour (0xffbdb7ab),
        juce::Colour (0xff26272b),
        juce::Colour (0xffffb640),
        juce::Colour (0xff231505),

        juce::Colour (0xfffbf6e8),
        juce::Colour (0xffe7dcc0),
        juce::Colour (0xff1b1a17),
        juce::Colour (0xffc02a1f),
        juce::Colour (0xff121212),
        juce::Colour (0xff2b2d31),
        juce::Colour (0xffe8e2d6),

        juce::Colour (0xff15171b),
        juce::Colour (0xff86caff),
        juce::Colour (0xffffa23a),
        juce::Colour (0xffff4a22),
        juce::Colour (0xff585e6a),
        juce::Colour (0xff2b2f37),
    };
    return p;
}
} // namespace ombrix::skingen
