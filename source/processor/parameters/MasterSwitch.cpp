/*
 * Applies the master-switch rules on the message thread. handleEnableChange picks the switches to
 * move from the enable index and the new value. It reads current states through isOn and moves
 * each switch through setNormalisedWithGesture, which wraps one host notification in its own begin
 * and end gesture. A flag turns away the nested calls that these changes cause.
 */
#include "processor/parameters/MasterSwitch.h"

#include <cmath>

#include "processor/parameters/ParameterIds.h"

namespace ombrix
{
namespace
{
// A normalised value closer than this to its target counts as already there, so no gesture is sent
// for it.
constexpr float tolerance = 0.0001f;
}

MasterSwitch::MasterSwitch (juce::AudioProcessorValueTreeState& t) noexcept : tree (t) {}

int MasterSwitch::enableIndexOf (const juce::String& identifier) noexcept
{
    for (size_t i = 0; i < ParameterIds::allEnables.size(); ++i)
        if (identifier == ParameterIds::allEnables[i])
            return (int) i;
    return -1;
}

void MasterSwitch::handleEnableChange (int enableIndex, float newValue)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (enableIndex < 0 || enableIndex >= (int) ParameterIds::allEnables.size())
        return;

    // exchange returns the old flag, so a call that arrives while one is running returns at once.
    // The echo of this call's own changes is such a call.
    if (enableChangeInProgress.exchange (true))
        return;

    // The flag must fall even if a listener throws, or the switch would stay dead.
    struct ClearOnExit
    {
        std::atomic<bool>& flag;
        ~ClearOnExit() { flag.store (false); }
    } clearOnExit { enableChangeInProgress };

    const bool on = newValue >= 0.5f;

    if (enableIndex == 0 && on)
    {
        // Restores only when a set was saved. After a section has switched the master back on,
        // none is held, so switching the master on changes nothing.
        if (hasSavedSectionEnables)
        {
            for (size_t i = 0; i < ParameterIds::sectionEnables.size(); ++i)
                setSwitchWithGesture (ParameterIds::sectionEnables[i], savedSectionEnables[i]);
            hasSavedSectionEnables = false;
        }
    }
    else if (enableIndex == 0)
    {
        // All nine states are saved before any is switched off, so the set reflects the moment the
        // master went off.
        for (size_t i = 0; i < ParameterIds::sectionEnables.size(); ++i)
            savedSectionEnables[i] = isOn (ParameterIds::sectionEnables[i]);
        hasSavedSectionEnables = true;

        for (auto* identifier : ParameterIds::sectionEnables)
            if (auto* parameter = tree.getParameter (identifier))
                setNormalisedWithGesture (*parameter, 0.0f);
    }
    else if (on)
    {
        if (! isOn (ParameterIds::inputEnable))
        {
            // Dropping the set here means a later master-on will not bring back the states from
            // before this section was switched on.
            hasSavedSectionEnables = false;
            if (auto* master = tree.getParameter (ParameterIds::inputEnable))
                setNormalisedWithGesture (*master, 1.0f);
        }
    }
}

bool MasterSwitch::isOn (const char* identifier) const
{
    // The parameter's own value: the tree's copy trails a host's automation until the
    // parameter's listeners are told, and other enables may be told after this one.
    const auto* parameter = tree.getParameter (identifier);
    // A missing parameter counts as on.
    return parameter == nullptr || parameter->getValue() >= 0.5f;
}

void MasterSwitch::setSwitchWithGesture (const char* identifier, bool on)
{
    if (auto* parameter = tree.getParameter (identifier))
        setNormalisedWithGesture (*parameter, on ? 1.0f : 0.0f);
}

void MasterSwitch::setNormalisedWithGesture (juce::RangedAudioParameter& parameter, float target)
{
    // Skipping unchanged values keeps a restore or a switch-off from sending empty gestures for
    // sections already in place.
    if (std::abs (parameter.getValue() - target) < tolerance)
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (target);
    parameter.endChangeGesture();
}

} // namespace ombrix
