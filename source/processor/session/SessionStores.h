#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

namespace ombrix
{

// The small values that travel in the host state beside the parameters: the
// selected skin, the saved editor width with its revision, and the name, source
// and file of the last preset. Each text has its own lock; the numbers are atomics.
class SessionStores
{
public:
    juce::String getSelectedSkin() const;
    // Only "amok" and "nevy" (exactly) are skins; anything else is ignored.
    void setSelectedSkin (const juce::String& name);

    // Pixels; 0 means none. No range check: the editor keeps it within its limits.
    int getSavedEditorWidth() const noexcept { return savedEditorWidth.load (std::memory_order_relaxed); }
    void setSavedEditorWidth (int width) noexcept { savedEditorWidth.store (width, std::memory_order_relaxed); }

    // Counts restored widths, so an open editor knows to apply a new one.
    unsigned getSavedWidthRevision() const noexcept { return savedWidthRevision.load (std::memory_order_relaxed); }

    // A restored width: adopted (and the revision bumped) only within 300..4000.
    void restoreEditorWidth (int width) noexcept;

    juce::String getLastPresetName() const;
    void setLastPresetName (const juce::String& name);
    juce::String getLastPresetSource() const;
    void setLastPresetSource (const juce::String& source);
    // The full path of the preset file loaded or saved last; empty when what is
    // loaded is no file (a factory preset, a favourite, an unsaved setting).
    juce::String getLastPresetFile() const;
    void setLastPresetFile (const juce::String& path);

    static constexpr int minRestoredWidth = 300, maxRestoredWidth = 4000;

private:
    mutable juce::CriticalSection skinLock;
    juce::String selectedSkin { "nevy" };

    std::atomic<int> savedEditorWidth { 0 };
    std::atomic<unsigned> savedWidthRevision { 0 };

    mutable juce::CriticalSection presetNameLock;
    juce::String lastPresetName, lastPresetSource, lastPresetFile;
};

} // namespace ombrix
