#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ombrix::gui
{

// The editor's typeface: the first installed of "SF Pro Display", "Helvetica Neue" and
// "Inter", else the platform's default sans-serif. Looked up once per process.
// Message thread.
const juce::String& editorFontFamily();

// The editor's typeface at a height, with the framework's style flags.
juce::Font editorFont (float height, int styleFlags = juce::Font::plain);

// True when the font draws the character itself rather than its missing-glyph box.
bool fontHasGlyph (const juce::Font& font, juce::juce_wchar character);

// The editor's typeface when it draws the character, else the platform's default
// sans-serif when that does; the editor's typeface otherwise.
juce::Font editorFontFor (juce::juce_wchar character, float height, int styleFlags = juce::Font::plain);

} // namespace ombrix::gui
