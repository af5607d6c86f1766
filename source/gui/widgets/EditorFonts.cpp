/*
 * Chooses the editor's typeface once per process and builds fonts from it. For a single character,
 * the preferred face is used when it draws that character, otherwise the platform's default
 * sans-serif when that one does.
 */
#include "gui/widgets/EditorFonts.h"

namespace ombrix::gui
{

const juce::String& editorFontFamily()
{
    // The lambda runs only on the first call; later calls return the stored name without scanning
    // the installed typefaces again.
    static const juce::String family = [] {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* wanted : { "SF Pro Display", "Helvetica Neue", "Inter" })
            if (installed.contains (wanted))
                return juce::String (wanted);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return family;
}

juce::Font editorFont (float height, int styleFlags)
{
    return juce::Font (editorFontFamily(), height, styleFlags);
}

bool fontHasGlyph (const juce::Font& font, juce::juce_wchar character)
{
    auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return false;

    // A missing character is drawn as the font's missing-glyph shape, which is also
    // what a code point no font defines (the last private-use one) gets.
    juce::Path wanted, missing;
    typeface->getOutlineForGlyph ((int) character, wanted);
    typeface->getOutlineForGlyph (0x10fffd, missing);
    // An empty outline also counts as missing, so a space reports false here and editorFontFor
    // then falls back to the preferred font.
    return ! wanted.isEmpty() && wanted != missing;
}

juce::Font editorFontFor (juce::juce_wchar character, float height, int styleFlags)
{
    const auto preferred = editorFont (height, styleFlags);
    if (fontHasGlyph (preferred, character))
        return preferred;

    const juce::Font fallback (juce::Font::getDefaultSansSerifFontName(), height, styleFlags);
    // When neither font draws the character, the preferred font is kept.
    return fontHasGlyph (fallback, character) ? fallback : preferred;
}

} // namespace ombrix::gui
