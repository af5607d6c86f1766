/*
 * Draws the bar's pill toggles and its choice pill, and keeps the choice pill in step with its
 * parameter. Both kinds paint through paintPill: a body inset 2 px with fully rounded ends, an
 * outline half a pixel further in, and one centred caption line. The caption is black or white by
 * the fill's luminance, or dim where the pill is off or neutral. A PillToggle flips on each click,
 * with one or two captions and either only its on state coloured or both states. A ChoicePill
 * steps its parameter to the next choice on each click and caches the index the parameter reports
 * from any thread.
 */
#include "gui/presets/PresetBarPills.h"

namespace ombrix::gui
{
namespace colours = PresetBarColours;

namespace
{
juce::Rectangle<float> pillBody (juce::Rectangle<int> bounds)
{
    return { (float) bounds.getX() + 2.0f, (float) bounds.getY() + 2.0f,
             (float) juce::jmax (0, bounds.getWidth() - 4), (float) juce::jmax (0, bounds.getHeight() - 4) };
}

juce::Rectangle<float> pillOutline (juce::Rectangle<int> bounds)
{
    return { (float) bounds.getX() + 2.5f, (float) bounds.getY() + 2.5f,
             (float) juce::jmax (0, bounds.getWidth() - 5), (float) juce::jmax (0, bounds.getHeight() - 5) };
}

void paintPill (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Colour fill, juce::Colour outline,
                juce::Colour text, const juce::String& label)
{
    const auto body = pillBody (bounds);
    // A radius of half the body's height makes both ends semicircles.
    const float radius = body.getHeight() * 0.5f;
    g.setColour (fill);
    g.fillRoundedRectangle (body, radius);
    g.setColour (outline);
    g.drawRoundedRectangle (pillOutline (bounds), radius, 1.0f);

    g.setColour (text);
    // The caption is sized from the full bounds height, not the inset body.
    g.setFont (pillCaptionFont (bounds.getHeight()));
    g.drawFittedText (label, bounds, juce::Justification::centred, 1);
}
} // namespace

juce::Font pillCaptionFont (int pillHeight)
{
    // The caption is 42% of the pill height, rounded to even, with a floor of 9. A 26 px pill
    // gives 10.92 → 11, and a 20 px pill gives 8.4 → 8, which is raised to 9.
    return presetBarFont ((float) juce::jmax (9, roundToEven (0.42 * pillHeight)));
}

juce::Colour pillContrastColour (juce::Colour fill) noexcept
{
    // Weighted luminance of the fill, ignoring its alpha. Above 0.55 the text is black, otherwise
    // white: pure white (1.0) gets black, mid grey (0.5) gets white.
    const auto luminance = 0.299f * fill.getFloatRed() + 0.587f * fill.getFloatGreen() + 0.114f * fill.getFloatBlue();
    return juce::Colour (luminance > 0.55f ? colours::black : colours::white);
}

//==============================================================================
PresetBar::PillToggle::PillToggle (const juce::String& label, juce::uint32 colour)
    : juce::Button (label), onText (label), offText (label), fullOn (label), fullOff (label), onColour (colour),
      offColour (colours::buttonFill)
{
    // Each click flips the toggle state itself, so the button's state is what an attached
    // parameter sees.
    setClickingTogglesState (true);
}

PresetBar::PillToggle::PillToggle (const juce::String& on, const juce::String& off, juce::uint32 colour)
    : juce::Button (on), onText (on), offText (off), fullOn (on), fullOff (off), onColour (colour),
      offColour (colours::buttonFill), twoTexts (true)
{
    setClickingTogglesState (true);
}

// With colourBoth the off state gets its own colour and contrasting text, instead of the plain
// button fill and dim text.
PresetBar::PillToggle::PillToggle (const juce::String& on, const juce::String& off, juce::uint32 onC, juce::uint32 offC)
    : juce::Button (on), onText (on), offText (off), fullOn (on), fullOff (off), onColour (onC), offColour (offC),
      twoTexts (true), colourBoth (true)
{
    setClickingTogglesState (true);
}

juce::Colour PresetBar::PillToggle::getFillColour (bool highlighted) const
{
    const bool on = getToggleState();
    juce::Colour fill;
    if (colourBoth)
    {
        const auto c = on ? onColour : offColour;
        // Coloured fills keep 85% of their alpha, and hover or press brightens any fill by 10%.
        fill = c.withMultipliedAlpha (0.85f);
    }
    else
    {
        fill = on ? onColour.withMultipliedAlpha (0.85f) : juce::Colour (colours::buttonFill);
    }
    return highlighted ? fill.brighter (0.1f) : fill;
}

juce::Colour PresetBar::PillToggle::getOutlineColour() const
{
    const bool on = getToggleState();
    if (colourBoth)
        return on ? onColour : offColour;
    return on ? onColour : juce::Colour (colours::frame);
}

juce::Colour PresetBar::PillToggle::getTextColour() const
{
    if (! getToggleState() && ! colourBoth)
        return juce::Colour (colours::dimText);
    return pillContrastColour (getFillColour (false));
}

void PresetBar::PillToggle::setShortCaptions (const juce::String& onShort, const juce::String& offShort)
{
    shortOn = onShort;
    shortOff = offShort;
}

void PresetBar::PillToggle::showShortCaptions (bool shortOnes)
{
    // Short captions are used only if a short on-caption was set; an empty one falls back to the
    // full pair. The early return avoids a repaint when nothing changes, so this can be called on
    // every layout.
    const bool useShort = shortOnes && shortOn.isNotEmpty();
    const auto& on = useShort ? shortOn : fullOn;
    const auto& off = useShort ? shortOff : fullOff;
    if (on == onText && off == offText)
        return;
    onText = on;
    offText = off;
    repaint();
}

juce::String PresetBar::PillToggle::getShownText() const
{
    // This reads as (! on && twoTexts) ? offText : onText, so a one-label pill always shows
    // onText.
    return ! getToggleState() && twoTexts ? offText : onText;
}

void PresetBar::PillToggle::paintButton (juce::Graphics& g, bool highlighted, bool pressed)
{
    const auto fill = getFillColour (highlighted || pressed);
    // The text colour is computed from the fill actually drawn, hover included, rather than from
    // getTextColour, which uses the unhighlighted fill.
    const auto textColour = (! getToggleState() && ! colourBoth) ? juce::Colour (colours::dimText) : pillContrastColour (fill);
    paintPill (g, getLocalBounds(), fill, getOutlineColour(), textColour, getShownText());
}

//==============================================================================
PresetBar::ChoicePill::ChoicePill (juce::AudioProcessorValueTreeState& t, const juce::String& id,
                                   const juce::StringArray& choiceLabels, const juce::String& textPrefix,
                                   std::vector<juce::uint32> choiceColours)
    : juce::Button (choiceLabels.isEmpty() ? juce::String() : choiceLabels[0]),
      tree (t), parameterId (id), labels (choiceLabels), fullLabels (choiceLabels), prefix (textPrefix),
      fullPrefix (textPrefix), colours (std::move (choiceColours))
{
    // The index is seeded from the parameter's current value, with the normalised value converted
    // back to a choice number and rounded. Later changes arrive through parameterChanged. The
    // listener is removed in the destructor, so the tree must outlive the pill.
    if (auto* parameter = tree.getParameter (parameterId))
        currentIndex.store (juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue())));
    tree.addParameterListener (parameterId, this);
}

PresetBar::ChoicePill::~ChoicePill()
{
    tree.removeParameterListener (parameterId, this);
}

void PresetBar::ChoicePill::clicked()
{
    auto* parameter = tree.getParameter (parameterId);
    // With fewer than two labels there is nothing to cycle to.
    if (parameter == nullptr || labels.size() < 2)
        return;

    // The next index wraps: with three labels, index 2 goes to 0. The begin/end gesture pair
    // brackets a single host-notifying change.
    const int next = (getCurrentIndex() + 1) % labels.size();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) next));
    parameter->endChangeGesture();
}

void PresetBar::ChoicePill::parameterChanged (const juce::String&, float newValue)
{
    // Any thread: the host's automation may arrive on the audio thread, where the pill
    // must not be touched, nor a message posted; the bar's timer picks the change up.
    currentIndex.store (juce::roundToInt (newValue), std::memory_order_relaxed);
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        changedOffMessageThread.store (true, std::memory_order_release);
}

void PresetBar::ChoicePill::repaintIfChanged()
{
    // exchange clears the flag, so each change made off the message thread causes one repaint. Its
    // acquire pairs with the release in parameterChanged.
    if (changedOffMessageThread.exchange (false, std::memory_order_acquire))
        repaint();
}

juce::Colour PresetBar::ChoicePill::choiceColour() const
{
    const int index = getCurrentIndex();
    // An index with no colour falls back to the accent.
    return juce::Colour (index >= 0 && index < (int) colours.size() ? colours[(size_t) index] : PresetBarColours::accent);
}

bool PresetBar::ChoicePill::isNeutral() const
{
    // A choice is neutral when its colour equals buttonFill exactly, alpha included. It is then
    // drawn unfaded, with the frame outline and dim text, like an off toggle.
    return choiceColour().getARGB() == PresetBarColours::buttonFill;
}

juce::Colour PresetBar::ChoicePill::getFillColour (bool highlighted) const
{
    const auto c = choiceColour();
    const auto fill = isNeutral() ? c : c.withMultipliedAlpha (0.85f);
    return highlighted ? fill.brighter (0.1f) : fill;
}

juce::Colour PresetBar::ChoicePill::getOutlineColour() const
{
    return isNeutral() ? juce::Colour (PresetBarColours::frame) : choiceColour();
}

juce::Colour PresetBar::ChoicePill::getTextColour() const
{
    return isNeutral() ? juce::Colour (PresetBarColours::dimText) : pillContrastColour (getFillColour (false));
}

juce::String PresetBar::ChoicePill::getShownText() const
{
    const int index = getCurrentIndex();
    // An index outside the labels shows the prefix alone.
    return index >= 0 && index < labels.size() ? prefix + labels[index] : prefix;
}

juce::StringArray PresetBar::ChoicePill::getCaptions() const
{
    juce::StringArray captions;
    for (const auto& label : labels)
        captions.add (prefix + label);
    // Without labels, the bare prefix is the one caption.
    if (captions.isEmpty())
        captions.add (prefix);
    return captions;
}

void PresetBar::ChoicePill::setShortCaptions (const juce::StringArray& captions)
{
    shortLabels = captions;
}

void PresetBar::ChoicePill::showShortCaptions (bool shortOnes)
{
    // Short labels are used only when there is one for each full label. In short mode the prefix
    // is dropped entirely.
    const bool useShort = shortOnes && shortLabels.size() == fullLabels.size();
    const auto& wanted = useShort ? shortLabels : fullLabels;
    const auto& wantedPrefix = useShort ? juce::String() : fullPrefix;
    if (wanted == labels && wantedPrefix == prefix)
        return;
    labels = wanted;
    prefix = wantedPrefix;
    repaint();
}

void PresetBar::ChoicePill::paintButton (juce::Graphics& g, bool highlighted, bool pressed)
{
    const auto fill = getFillColour (highlighted || pressed);
    // As with the toggle, the contrast colour is taken from the hovered fill that is actually
    // drawn.
    const auto textColour = isNeutral() ? juce::Colour (PresetBarColours::dimText) : pillContrastColour (fill);
    paintPill (g, getLocalBounds(), fill, getOutlineColour(), textColour, getShownText());
}

} // namespace ombrix::gui
