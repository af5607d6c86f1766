/*
 * Paints a skin element's image stretched across the whole layer, which lets every mouse click
 * through to what lies beneath.
 */
#include "gui/VuNeedleCoverLayer.h"

namespace ombrix::gui
{

VuNeedleCoverLayer::VuNeedleCoverLayer (const SkinElement& skinElement)
    : element (skinElement)
{
    setInterceptsMouseClicks (false, false);
}

void VuNeedleCoverLayer::paint (juce::Graphics& g)
{
    // With no valid image, nothing is drawn and the layer stays transparent.
    if (element.image.isValid())
        g.drawImage (element.image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

} // namespace ombrix::gui
