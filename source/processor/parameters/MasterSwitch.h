#pragma once

#include <array>
#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrix
{

// The master enable over the nine section enables. Switching the master off saves the
// nine states and switches them off; switching it on restores the saved set; switching
// a section on while the master is off turns the master back on and drops the set.
// Every change it makes is a host change gesture of its own. Message thread only.
class MasterSwitch
{
public:
    explicit MasterSwitch (juce::AudioProcessorValueTreeState& tree) noexcept;

    // 0 for the master, 1..9 for the section enables in their fixed order, -1 otherwise.
    static int enableIndexOf (const juce::String& identifier) noexcept;

    // Reacts to a change of enable `enableIndex` to `newValue`. Changes this call makes
    // come back here synchronously and are ignored.
    void handleEnableChange (int enableIndex, float newValue);

    bool holdsSavedSet() const noexcept { return hasSavedSectionEnables; }

    // Drops the remembered set: enables applied from a state, preset or program
    // replace whatever the master switch remembered.
    void forgetSavedSet() noexcept { hasSavedSectionEnables = false; }

private:
    bool isOn (const char* identifier) const;
    void setSwitchWithGesture (const char* identifier, bool on);
    static void setNormalisedWithGesture (juce::RangedAudioParameter& parameter, float target);

    juce::AudioProcessorValueTreeState& tree;
    std::atomic<bool> enableChangeInProgress { false };
    std::array<bool, 9> savedSectionEnables {};
    bool hasSavedSectionEnables = false;
};

} // namespace ombrix
