#include "gui/window/SectionVeil.h"

#include <algorithm>

namespace ombrix::gui
{

SectionVeil::SectionVeil (const SkinElement& skinElement, std::vector<const std::atomic<float>*> switchValues)
    : element (skinElement),
      switches (std::move (switchValues))
{
    setInterceptsMouseClicks (false, false);
    setVisible (isWanted());
}

bool SectionVeil::isWanted() const noexcept
{
    return std::any_of (switches.begin(), switches.end(), [] (const std::atomic<float>* value) { return value != nullptr && value->load (std::memory_order_relaxed) < 0.5f; });
}

void SectionVeil::ownerTick()
{
    // Showing or hiding repaints the veil's own bounds, nothing else.
    if (const bool wanted = isWanted(); wanted != isVisible())
        setVisible (wanted);
}

void SectionVeil::paint (juce::Graphics& g)
{
    // Repainted with every lamp or needle under it that moves: one fill.
    g.fillAll (juce::Colour (colour));
}

} // namespace ombrix::gui
