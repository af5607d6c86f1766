/*
 * Eases a glow's brightness toward a target worked out from a model parameter and a drive
 * parameter. A change heard on the message thread posts an async update through a SafePointer. A
 * change from any other thread only raises an atomic flag, which the timer or ownerTick clears
 * before easing. The timer runs every 16 ms while the glow moves and every 50 ms at rest; after
 * setTickedByOwner, ownerTick takes its place.
 */
#include "gui/widgets/OmbrixTransformerVisual.h"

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

    // The glow starts at its target, so it does not fade in on opening. The timer is not running
    // yet, so updateTarget cannot switch it to the fast pace here.
    updateTarget();
    brightness = targetBrightness;

    setInterceptsMouseClicks (false, false);
    // Matching the painted value to the starting one lets the first easing step compare against
    // what is on screen.
    paintedBrightness = brightness;
    startTimer (idlePollIntervalMs);
}

OmbrixTransformerVisual::~OmbrixTransformerVisual()
{
    stopTimer();
    parameterTree.removeParameterListener (modelParameterId, this);
    parameterTree.removeParameterListener (driveParameterId, this);
}

// Only the selected model glows; the float choice is truncated to an int. Cold is full up to 100 %
// drive and then off. Warm ramps with drive, so 50 % gives 0.5, and is full above 100 %. Hot is
// off up to 100 % and reaches 1 at 200 %, so 150 % gives 0.5.
float OmbrixTransformerVisual::glowTarget (int heatState, int model, float selectedModel, float drivePercent) noexcept
{
    if ((int) selectedModel != model)
        return 0.0f;

    switch (heatState)
    {
        case cold: return drivePercent <= 100.0f ? 1.0f : 0.0f;
        case warm: return drivePercent > 100.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, drivePercent * 0.01f);
        // clang-format off
        case hot:  return juce::jlimit (0.0f, 1.0f, (drivePercent - 100.0f) * 0.01f);
        default:   return 0.0f;
            // clang-format on
    }
}

float OmbrixTransformerVisual::readRaw (const juce::String& parameterId) const
{
    const auto* raw = parameterTree.getRawParameterValue (parameterId);
    // A parameter missing from the tree reads as 0.
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
}

void OmbrixTransformerVisual::updateTarget()
{
    targetBrightness = glowTarget (heat, modelIndex, readRaw (modelParameterId), readRaw (driveParameterId));

    // Only a glow resting at its slow pace speeds up: a timer stopped from outside stays stopped.
    if (targetBrightness != brightness && ! tickedByOwner && getTimerInterval() == idlePollIntervalMs)
        startTimer (easingIntervalMs);
}

void OmbrixTransformerVisual::timerCallback()
{
    // Exchanging the flag reads and clears it in one step, so a change flagged meanwhile is not
    // lost. Acquire pairs with the release store in parameterChanged.
    if (targetStale.exchange (false, std::memory_order_acquire))
        updateTarget();

    const auto difference = targetBrightness - brightness;

    // An exact comparison works because easeOneStep snaps onto the target once the gap is under
    // 1e-4.
    if (difference == 0.0f)
    {
        // At rest the glow only looks for changes heard on other threads, which raise
        // the flag and cannot start the timer themselves.
        if (getTimerInterval() == easingIntervalMs)
            startTimer (idlePollIntervalMs);
        return;
    }

    easeOneStep();
}

void OmbrixTransformerVisual::setTickedByOwner()
{
    tickedByOwner = true;
    stopTimer();
}

void OmbrixTransformerVisual::ownerTick()
{
    if (targetStale.exchange (false, std::memory_order_acquire))
        updateTarget();

    // Two steps per owner call at thirty calls a second match the 60 Hz timer. The loop stops
    // early once the target is reached.
    for (int step = 0; step < 2 && brightness != targetBrightness; ++step)
        easeOneStep();
}

void OmbrixTransformerVisual::easeOneStep()
{
    const auto difference = targetBrightness - brightness;

    // Each step closes 22 % of the gap. From 0 toward 1 the brightness runs 0.22, 0.39, 0.52, and
    // so on.
    if (std::abs (difference) >= 1.0e-4f)
        brightness += 0.22f * difference;
    else
        brightness = targetBrightness;

    // Painting drops a glow at or below 0.001 and draws the rest with an 8-bit opacity;
    // the last step onto the target always paints, so what rests on screen is exact.
    const auto shown = [] (float b) { return juce::jmin (b, 1.0f); };
    if (brightness == targetBrightness
        || (brightness <= 0.001f) != (paintedBrightness <= 0.001f)
        || std::abs (shown (brightness) - shown (paintedBrightness)) >= 0.5f / 255.0f)
    {
        paintedBrightness = brightness;
        repaint();
    }
}

void OmbrixTransformerVisual::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || brightness <= 0.001f)
        return;

    sprite.draw (g, element.image, getLocalBounds(), juce::jmin (brightness, 1.0f));
}

void OmbrixTransformerVisual::parameterChanged (const juce::String&, float)
{
    // Only the flag is touched off the message thread; the next tick picks it up.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        targetStale.store (true, std::memory_order_release);
        return;
    }

    // The SafePointer turns to null if the glow is deleted before the posted call runs, so that
    // call then does nothing.
    juce::MessageManager::callAsync ([self = selfReference] {
        if (auto* visual = self.getComponent())
            visual->updateTarget();
    });
}

} // namespace ombrix::gui
