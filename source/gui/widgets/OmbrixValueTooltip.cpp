/*
 * Draws a rounded bubble with a light fill, a faint outline and centred black text, and never
 * takes mouse clicks or keyboard focus. Each setter stores its value and asks for a repaint;
 * setText does so only when the text differs.
 */
#include "gui/widgets/OmbrixValueTooltip.h"

namespace ombrix::gui
{

OmbrixValueTooltip::OmbrixValueTooltip()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

void OmbrixValueTooltip::setText (const juce::String& newText)
{
    if (text != newText)
    {
        text = newText;
        repaint();
    }
}

void OmbrixValueTooltip::setFont (const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

void OmbrixValueTooltip::setCornerRadius (float newRadius)
{
    cornerRadius = newRadius;
    repaint();
}

void OmbrixValueTooltip::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();

    // The fill is a warm off-white, slightly translucent.
    g.setColour (juce::Colour::fromRGB (250, 247, 240).withAlpha (0.96f));
    g.fillRoundedRectangle (area, cornerRadius);

    g.setColour (juce::Colours::black.withAlpha (0.18f));
    // Half a pixel in, so the 1-pixel line is not cut in half by the bubble's own edge.
    g.drawRoundedRectangle (area.reduced (0.5f), cornerRadius, 1.0f);

    g.setColour (juce::Colours::black);
    g.setFont (font);
    // Text too long for the bubble is cut off without an ellipsis.
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

} // namespace ombrix::gui
