#include "gui/widgets/OmbrixButton.h"

#include <utility>

namespace ombrix::gui
{

OmbrixButton::OmbrixButton (juce::AudioProcessorValueTreeState& tree, const SkinElement& skinElement,
                            int buttonMode, const juce::String& id, int index)
    : parameterTree (&tree), element (skinElement), mode (buttonMode), parameterId (id), choiceIndex (index)
{
    setInterceptsMouseClicks (true, false);
    // Nothing is drawn: the window need not narrow its clip to the area on every paint.
    setPaintingIsUnclipped (true);
}

OmbrixButton::OmbrixButton (const SkinElement& skinElement, std::function<void()> action)
    : parameterTree (nullptr), element (skinElement), mode (callbackMode), choiceIndex (0), callback (std::move (action))
{
    setInterceptsMouseClicks (true, false);
    // Nothing is drawn: the window need not narrow its clip to the area on every paint.
    setPaintingIsUnclipped (true);
}

OmbrixButton::~OmbrixButton()
{
    click.end();
}

bool OmbrixButton::valueForClick (juce::RangedAudioParameter& parameter, float& value) const
{
    if (mode == toggle)
    {
        value = parameter.getValue() >= 0.5f ? 0.0f : 1.0f;
        return true;
    }

    const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
    if (choice == nullptr)
        return false;

    const int count = choice->choices.size();

    if (mode == selectChoice)
    {
        value = count < 2 ? 0.0f : (float) choiceIndex / (float) (count - 1);
        return true;
    }

    if (mode == stepChoice && count >= 2)
    {
        const int current = choice->getIndex();
        value = (float) ((current + 1) % count) / (float) (count - 1);
        return true;
    }

    return false;
}

void OmbrixButton::mouseDown (const juce::MouseEvent& e)
{
    if (mode == callbackMode)
    {
        // The action may delete this area (a skin switch rebuilds every control), so it
        // runs from a copy and nothing of this object is touched afterwards.
        if (callback != nullptr)
        {
            const auto action = callback;
            action();
        }
        return;
    }

    if (parameterTree == nullptr || parameterId.isEmpty())
        return;

    auto* parameter = parameterTree->getParameter (parameterId);
    if (parameter == nullptr)
        return;

    // Ctrl-click puts the parameter back to its default, in one gesture like any click.
    float value = parameter->getDefaultValue();
    if (! e.mods.isCommandDown() && ! valueForClick (*parameter, value))
        return;

    click.press (*parameter, value);
}

void OmbrixButton::mouseUp (const juce::MouseEvent&)
{
    click.release();
}

} // namespace ombrix::gui
