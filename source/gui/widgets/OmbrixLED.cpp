#include "gui/widgets/OmbrixLED.h"

#include <cmath>
#include <limits>
#include <utility>

namespace ombrix::gui
{

OmbrixLED::OmbrixLED (juce::AudioProcessorValueTreeState& tree, const SkinElement& skinElement, LedConfig ledConfig)
    : parameterTree (tree),
      element (skinElement),
      config (std::move (ledConfig)),
      thresholdDb (thresholdFromName (skinElement.name))
{
    if (config.parameterID.isNotEmpty())
        parameterTree.addParameterListener (config.parameterID, this);

    updateTarget();
    brightness = targetBrightness;

    setInterceptsMouseClicks (config.clickable, false);
    paintedBrightness = brightness;
    settle();
}

OmbrixLED::~OmbrixLED()
{
    stopTimer();

    // Removing the listener waits for a change being delivered on another thread.
    if (config.parameterID.isNotEmpty())
        parameterTree.removeParameterListener (config.parameterID, this);

    click.end();
}

std::optional<int> OmbrixLED::firstNumberInName (const juce::String& name)
{
    for (const auto& piece : juce::StringArray::fromTokens (name, "-", {}))
    {
        if (piece.isEmpty() || ! piece.containsOnly ("0123456789"))
            continue;

        // Skin files are data from outside: a long run of digits must not overflow.
        constexpr auto largest = std::numeric_limits<int>::max();
        int value = 0;
        for (auto c : piece)
        {
            const int digit = (int) (c - '0');
            value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
        }
        return value;
    }

    return std::nullopt;
}

float OmbrixLED::thresholdFromName (const juce::String& name)
{
    const auto number = firstNumberInName (name);
    return number.has_value() ? -(float) *number : std::numeric_limits<float>::quiet_NaN();
}

float OmbrixLED::meterTarget (const LedConfig& ledConfig, float value, float threshold) noexcept
{
    switch (ledConfig.mode)
    {
        case levelLadderMode:
            // The lamp fades in over the 3 dB below its threshold.
            return std::isfinite (threshold) ? juce::jlimit (0.0f, 1.0f, (value - threshold) * 0.33333334f + 1.0f) : 0.0f;

        case reductionMode:
        {
            const auto step = (float) ledConfig.ladderStep;
            if (value <= step - 1.0f) return 0.0f;
            if (value >= step) return 1.0f;
            return value - (step - 1.0f);
        }

        case correlationMode:
        {
            // Below -1 the tap says there is no stereo signal to correlate.
            if (! (value >= -1.0f))
                return 0.0f;

            const auto distance = std::abs ((value + 1.0f) * 4.0f - (float) ledConfig.segment);
            return juce::jlimit (0.0f, 1.0f, 1.5f - distance);
        }

        case clipMode:
            if (value >= -3.0f) return 1.0f;
            if (value >= -5.0f) return juce::jlimit (0.0f, 1.0f, (value + 5.0f) * 0.5f);
            return 0.0f;

        default:
            return 0.0f;
    }
}

void OmbrixLED::updateTarget()
{
    computeTarget();

    // The editor hands every meter lamp its level thirty times a second; a lamp resting
    // on its target keeps its timer asleep. Only a lamp that put its own timer to rest
    // wakes it: a timer stopped from outside stays stopped.
    if (targetBrightness == brightness || tickedByOwner)
        return;

    if (asleep || getTimerInterval() == idlePollIntervalMs)
    {
        asleep = false;
        startTimer (easingIntervalMs);
    }
}

void OmbrixLED::settle()
{
    if (tickedByOwner)
    {
        stopTimer();
        return;
    }

    // A lamp following a parameter must still hear changes made on other threads, which
    // only raise a flag and cannot start a timer: it looks for the flag at a slow pace.
    // A meter lamp is always handed its level on the message thread, so it sleeps outright.
    if (config.parameterID.isNotEmpty())
    {
        if (getTimerInterval() != idlePollIntervalMs)
            startTimer (idlePollIntervalMs);
    }
    else
    {
        stopTimer();
        asleep = true;
    }
}

bool OmbrixLED::drawsDifferently (float a, float b) noexcept
{
    // Painting drops a lamp at or below 0.001 and draws the rest with an 8-bit opacity:
    // a change of less than half a step cannot show.
    if ((a <= 0.001f) != (b <= 0.001f))
        return true;

    return std::abs (juce::jmin (a, 1.0f) - juce::jmin (b, 1.0f)) >= 0.5f / 255.0f;
}

void OmbrixLED::computeTarget()
{
    if (config.mode == switchMode || config.mode == choiceMode)
    {
        if (config.mode == switchMode && dimmed)
        {
            targetBrightness = 0.2f;
            return;
        }

        const auto* raw = parameterTree.getRawParameterValue (config.parameterID);
        if (raw == nullptr)
            return;

        const auto value = raw->load (std::memory_order_relaxed);

        if (config.mode == switchMode)
            targetBrightness = ((value >= 0.5f) != config.inverted) ? 1.0f : 0.0f;
        else
            targetBrightness = ((int) value == config.choiceIndex) ? 1.0f : 0.0f;

        return;
    }

    targetBrightness = meterTarget (config, level, thresholdDb);
}

void OmbrixLED::setLevel (float newLevel)
{
    level = newLevel;
    updateTarget();
}

void OmbrixLED::setDimmed (bool shouldBeDimmed)
{
    if (dimmed == shouldBeDimmed)
        return;

    dimmed = shouldBeDimmed;
    updateTarget();
}

void OmbrixLED::timerCallback()
{
    if (targetStale.exchange (false, std::memory_order_acquire))
        updateTarget();

    const auto difference = targetBrightness - brightness;

    if (difference == 0.0f)
    {
        if (isTimerRunning())
            settle();
        return;
    }

    easeOneStep();
}

bool OmbrixLED::takeRepaintRequest() noexcept
{
    return std::exchange (repaintWanted, false);
}

void OmbrixLED::setTickedByOwner()
{
    tickedByOwner = true;
    asleep = false;
    stopTimer();
}

void OmbrixLED::ownerTick()
{
    if (targetStale.exchange (false, std::memory_order_acquire))
        updateTarget();

    for (int step = 0; step < 2 && brightness != targetBrightness; ++step)
        easeOneStep();
}

void OmbrixLED::easeOneStep()
{
    const auto difference = targetBrightness - brightness;

    if (std::abs (difference) >= 1.0e-4f)
    {
        const bool fast = config.fastResponse == 1;
        const auto rate = difference > 0.0f ? (fast ? 0.55f : 0.22f) : (fast ? 0.45f : 0.08f);
        brightness += rate * difference;
    }
    else
    {
        brightness = targetBrightness;
    }

    // The last step onto the target always paints, so what rests on screen is exact.
    if (brightness == targetBrightness || drawsDifferently (brightness, paintedBrightness))
    {
        paintedBrightness = brightness;

        if (tickedByOwner)
            repaintWanted = true;
        else
            repaint();
    }
}

void OmbrixLED::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || brightness <= 0.001f)
        return;

    sprite.draw (g, element.image, getLocalBounds(), juce::jmin (brightness, 1.0f));
}

void OmbrixLED::mouseDown (const juce::MouseEvent& e)
{
    if (! config.clickable || config.parameterID.isEmpty())
        return;

    auto* parameter = parameterTree.getParameter (config.parameterID);
    if (parameter == nullptr)
        return;

    float value = 0.0f;

    if (e.mods.isCommandDown() && (config.mode == switchMode || config.mode == choiceMode))
    {
        // Ctrl-click puts the switch back to its default, in one gesture like any click.
        value = parameter->getDefaultValue();
    }
    else if (config.mode == switchMode)
    {
        value = parameter->getValue() >= 0.5f ? 0.0f : 1.0f;
    }
    else if (config.mode == choiceMode)
    {
        const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
        if (choice == nullptr || choice->choices.size() < 2)
            return;

        value = (float) config.choiceIndex / (float) (choice->choices.size() - 1);
    }
    else
    {
        return;
    }

    click.press (*parameter, value);
}

void OmbrixLED::mouseUp (const juce::MouseEvent&)
{
    click.release();
}

void OmbrixLED::parameterChanged (const juce::String&, float)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        targetStale.store (true, std::memory_order_release);
        return;
    }

    juce::MessageManager::callAsync ([self = selfReference] {
        if (auto* led = self.getComponent())
            led->updateTarget();
    });
}

} // namespace ombrix::gui
