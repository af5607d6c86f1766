#pragma once

#include "gui/presets/PresetBar.h"

namespace ombrix::gui
{

// Arms and disarms the store mode for the favourite slots.
class PresetBar::HeartButton : public juce::Button
{
public:
    explicit HeartButton (PresetBar& owner);
    void paintButton (juce::Graphics&, bool highlighted, bool pressed) override;

    // The heart's outline inside the button's bounds.
    static juce::Path heartPath (juce::Rectangle<float> area);

private:
    PresetBar& bar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeartButton)
};

// One favourite slot: recalls it, or stores into it while the store mode is armed.
class PresetBar::SlotButton : public juce::Button
{
public:
    SlotButton (PresetBar& owner, int slotNumber);
    void paintButton (juce::Graphics&, bool highlighted, bool pressed) override;

    int getSlot() const noexcept { return slot; }
    // The outline's alpha while the store mode pulses.
    static float pulseAlpha (double phase) noexcept;

private:
    PresetBar& bar;
    int slot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotButton)
};

} // namespace ombrix::gui
