#pragma once

#include "gui/skin/SkinData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

namespace ombrix::gui
{

// A dark, translucent layer over a section that is switched off, so that nobody takes
// it for a working part of the chain. It follows its switches (the section's enable and
// the unit's master enable) and shows while any of them is off. It never takes the
// mouse: the enable under it must still switch the section back on, and its knobs can
// be set up before the section is.
class SectionVeil : public juce::Component
{
public:
    // Dark enough to read as off on either skin, light enough to leave the lettering
    // and the settings under it readable.
    static constexpr juce::uint32 colour = 0x8c000000;

    // `switches` are raw parameter values; a null one (a parameter the tree lacks)
    // counts as on, as the processor takes a missing enable.
    SectionVeil (const SkinElement& element, std::vector<const std::atomic<float>*> switches);

    const SkinElement& getElement() const noexcept { return element; }

    // Reads the switches and shows or hides the veil on a change. The window calls it
    // from its timer, so a change made anywhere (the host's automation, a preset, an
    // undo) shows within a tick and repaints only the section's area.
    void ownerTick();

    // Whether the switches ask for the veil now.
    bool isWanted() const noexcept;

    void paint (juce::Graphics&) override;

private:
    const SkinElement element;
    const std::vector<const std::atomic<float>*> switches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionVeil)
};

} // namespace ombrix::gui
