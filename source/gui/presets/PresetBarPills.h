#pragma once

#include "gui/presets/PresetBar.h"

#include <atomic>

namespace ombrix::gui
{

// Black or white, whichever reads on the fill.
juce::Colour pillContrastColour (juce::Colour fill) noexcept;

// The font of a pill's caption at the pill's height.
juce::Font pillCaptionFont (int pillHeight);

// A two-state pill bound to a bool parameter through a button attachment.
class PresetBar::PillToggle : public juce::Button
{
public:
    // One text; coloured only when on.
    PillToggle (const juce::String& label, juce::uint32 colour);
    // Two texts; coloured only when on.
    PillToggle (const juce::String& onText, const juce::String& offText, juce::uint32 colour);
    // Two texts, each state its own colour.
    PillToggle (const juce::String& onText, const juce::String& offText, juce::uint32 onColour, juce::uint32 offColour);

    void paintButton (juce::Graphics&, bool highlighted, bool pressed) override;

    // What the pill shows now: fill, outline and text colour, and its text.
    juce::Colour getFillColour (bool highlighted) const;
    juce::Colour getOutlineColour() const;
    juce::Colour getTextColour() const;
    juce::String getShownText() const;
    // Every caption the pill can show, so that it can be made wide enough for each.
    juce::StringArray getCaptions() const { return { onText, offText }; }

    // Shorter captions for a bar too narrow for the full ones, and whether they show.
    void setShortCaptions (const juce::String& onShort, const juce::String& offShort);
    void showShortCaptions (bool shortOnes);

private:
    juce::String onText, offText, fullOn, fullOff, shortOn, shortOff;
    juce::Colour onColour, offColour;
    bool twoTexts = false, colourBoth = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillToggle)
};

// Steps through the choices of a choice parameter, one gesture per click.
class PresetBar::ChoicePill : public juce::Button,
                              private juce::AudioProcessorValueTreeState::Listener
{
public:
    ChoicePill (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId,
                const juce::StringArray& labels, const juce::String& prefix,
                std::vector<juce::uint32> colours);
    ~ChoicePill() override;

    void paintButton (juce::Graphics&, bool highlighted, bool pressed) override;
    void clicked() override;

    // Repaints when the parameter changed off the message thread since the last call.
    // The bar's timer calls it; a listener on the audio thread must not post or allocate.
    void repaintIfChanged();

    int getCurrentIndex() const noexcept { return currentIndex.load (std::memory_order_relaxed); }
    juce::Colour getFillColour (bool highlighted) const;
    juce::Colour getOutlineColour() const;
    juce::Colour getTextColour() const;
    juce::String getShownText() const;
    juce::StringArray getCaptions() const;

    // Shorter captions, one per choice with no prefix, for a bar too narrow for the
    // full ones, and whether they show.
    void setShortCaptions (const juce::StringArray& shortLabels);
    void showShortCaptions (bool shortOnes);

private:
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    juce::Colour choiceColour() const;
    bool isNeutral() const;

    juce::AudioProcessorValueTreeState& tree;
    juce::String parameterId;
    juce::StringArray labels, fullLabels, shortLabels;
    juce::String prefix, fullPrefix;
    std::vector<juce::uint32> colours;
    std::atomic<int> currentIndex { 0 };
    std::atomic<bool> changedOffMessageThread { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoicePill)
};

} // namespace ombrix::gui
