#include "gui/window/VuNeedleCoverLayer.h"

namespace ombrix::gui
{

VuNeedleCoverLayer::VuNeedleCoverLayer (const SkinElement& skinElement)
    : element (skinElement)
{
    setInterceptsMouseClicks (false, false);
}

void VuNeedleCoverLayer::paint (juce::Graphics& g)
{
    // Repainted with the needle under it thirty times a second while the meter moves.
    sprite.draw (g, element.image, getLocalBounds());
}

} // namespace ombrix::gui
