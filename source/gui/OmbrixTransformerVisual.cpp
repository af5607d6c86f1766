/*
 * Draws a skin image whose opacity follows a brightness value, which glides toward a target set by
 * the selected model and drive parameters. The component listens to both parameters. A change
 * heard off the message thread only sets an atomic flag, which the 60 Hz timer reads and clears
 * before re-reading the target. A change heard on the message thread is deferred through callAsync
 * instead. Each tick moves the brightness 22 % of the remaining gap, and the component repaints
 * only while the brightness is still changing.
 */
#include "gui/OmbrixTransformerVisual.h"

#include <cmath>

namespace ombrix::gui
{

OmbrixTransformerVisual::OmbrixTransformerVisual (juce::AudioProcessorValueTreeState& tree, const SkinElement& skinElement,
                                                  const juce::String& modelId, const juce::String& driveId,
                                                  int model, int heatState)
    : parameterTree (tree),
      element (skinElement),
      modelParameterId (modelId),
      driveParameterId (driveId),
      modelIndex (model),
      heat (heatState)
{
    parameterTree.addParameterListener (modelParameterId, this);
    parameterTree.addParameterListener (driveParameterId, this);

    updateTarget();
    // Starting at the target means a new visual shows its state at once, with no fade-in.
    brightness = targetBrightness;

    setInterceptsMouseClicks (false, false);
    startTimerHz (60);
}

OmbrixTransformerVisual::~OmbrixTransformerVisual()
{
    stopTimer();
    parameterTree.removeParameterListener (modelParameterId, this);
    parameterTree.removeParameterListener (driveParameterId, this);
}

float OmbrixTransformerVisual::glowTarget (int heatState, int model, float selectedModel, float drivePercent) noexcept
{
    // The model value is truncated to an int, so only this visual's model can glow. Examples: warm
    // at drive 50 gives 0.5, hot at 150 gives 0.5, and cold above 100 gives 0.
    if ((int) selectedModel != model)
        return 0.0f;

    switch (heatState)
    {
        case cold: return drivePercent <= 100.0f ? 1.0f : 0.0f;
        case warm: return drivePercent > 100.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, drivePercent * 0.01f);
        case hot:  return juce::jlimit (0.0f, 1.0f, (drivePercent - 100.0f) * 0.01f);
        default:   return 0.0f;
    }
}

float OmbrixTransformerVisual::readRaw (const juce::String& parameterId) const
{
    const auto* raw = parameterTree.getRawParameterValue (parameterId);
    // A parameter id the tree does not know reads as 0.
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
}

void OmbrixTransformerVisual::updateTarget()
{
    targetBrightness = glowTarget (heat, modelIndex, readRaw (modelParameterId), readRaw (driveParameterId));
}

void OmbrixTransformerVisual::timerCallback()
{
    if (targetStale.exchange (false, std::memory_order_acquire))
        updateTarget();

    const auto difference = targetBrightness - brightness;

    if (difference == 0.0f)
        return;

    // Below 1e-4 the brightness jumps to the target, so the difference reaches exactly 0 and the
    // timer stops repainting.
    if (std::abs (difference) >= 1.0e-4f)
        brightness += 0.22f * difference;
    else
        brightness = targetBrightness;

    repaint();
}

void OmbrixTransformerVisual::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || brightness <= 0.001f)
        return;

    g.setOpacity (juce::jmin (brightness, 1.0f));
    g.drawImage (element.image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void OmbrixTransformerVisual::parameterChanged (const juce::String&, float)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        targetStale.store (true, std::memory_order_release);
        return;
    }

    // The component is looked up again inside the lambda, so an update posted just before the
    // visual was deleted does nothing.
    juce::MessageManager::callAsync ([self = selfReference]
    {
        if (auto* visual = self.getComponent())
            visual->updateTarget();
    });
}

} // namespace ombrix::gui
