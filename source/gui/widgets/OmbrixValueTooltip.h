#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ombrix::gui
{

// The small value bubble a knob shows beside itself while it is hovered or turned.
// It lives in the window's top-level component so that it can overlap neighbouring
// controls; it never takes clicks or keyboard focus.
class OmbrixValueTooltip : public juce::Component
{
public:
    OmbrixValueTooltip();

    void setText (const juce::String& newText);
    void setFont (const juce::Font& newFont);
    void setCornerRadius (float newRadius);

    // clang-format off
    const juce::String& getText() const noexcept  { return text; }
    const juce::Font& getFont() const noexcept    { return font; }
    float getCornerRadius() const noexcept        { return cornerRadius; }
    // clang-format on

    void paint (juce::Graphics&) override;

private:
    juce::String text;
    juce::Font font;
    float cornerRadius = 4.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixValueTooltip)
};

} // namespace ombrix::gui
