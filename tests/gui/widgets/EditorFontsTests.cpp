/*
 * Checks which installed family the editor's fonts use and which font is picked to draw a given
 * character.
 */
#include <gtest/gtest.h>

#include "gui/widgets/EditorFonts.h"

using namespace ombrix::gui;

// Rebuilds the expected family: the first of the three listed names that is installed, or the
// platform's default sans-serif when none of them is.
TEST (EditorFonts, FirstInstalledOfThePreferredFamilies)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    juce::String expected = juce::Font::getDefaultSansSerifFontName();
    for (const char* family : { "SF Pro Display", "Helvetica Neue", "Inter" })
    {
        if (installed.contains (family))
        {
            expected = family;
            break;
        }
    }
    EXPECT_EQ (editorFontFamily(), expected);
    EXPECT_EQ (editorFont (13.0f).getTypefaceName(), expected);
    EXPECT_EQ (editorFont (13.0f).getHeight(), 13.0f);
    EXPECT_TRUE (editorFont (20.0f, juce::Font::bold).isBold());
}

TEST (EditorFonts, CharactersTheTypefaceLacksComeFromTheDefaultSans)
{
    EXPECT_TRUE (fontHasGlyph (editorFont (15.0f), 'A'));
    // A code point the editor's typeface is expected not to draw.
    EXPECT_FALSE (fontHasGlyph (editorFont (15.0f), (juce::juce_wchar) 0x10fffc));

    // Whatever the editor's typeface, the font chosen for the guide's rule draws it
    // when any candidate can.
    const auto ruleFont = editorFontFor ((juce::juce_wchar) 0x2500, 15.0f);
    const juce::Font defaultSans (juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain);
    // The check is made only when the editor's typeface or the default sans has the glyph, since
    // otherwise no candidate can draw it.
    if (fontHasGlyph (editorFont (15.0f), 0x2500) || fontHasGlyph (defaultSans, 0x2500))
        EXPECT_TRUE (fontHasGlyph (ruleFont, 0x2500));
    EXPECT_EQ (ruleFont.getHeight(), 15.0f);
    // For a character the editor's typeface already draws, the editor font itself is chosen.
    EXPECT_EQ (editorFontFor ('A', 15.0f), editorFont (15.0f));
}
