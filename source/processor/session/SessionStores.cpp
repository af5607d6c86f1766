/*
 * Each text is read and written under its lock, so a getter returns a whole copy of the string
 * even while another thread sets it. The skin has a lock of its own, and the preset name, source
 * and file share one. The width and its revision are relaxed atomics with no lock.
 */
#include "processor/session/SessionStores.h"
#include "processor/session/StateCodec.h"

namespace ombrix
{

juce::String SessionStores::getSelectedSkin() const
{
    const juce::ScopedLock sl (skinLock);
    return selectedSkin;
}

void SessionStores::setSelectedSkin (const juce::String& name)
{
    // The check runs before the lock is taken, so a rejected name never waits on it. The match is
    // exact, so "Amok" or " nevy" is ignored.
    if (name != "amok" && name != "nevy")
        return;
    const juce::ScopedLock sl (skinLock);
    selectedSkin = name;
}

void SessionStores::restoreEditorWidth (int width) noexcept
{
    // A width such as 200 or 5000 leaves both the width and the revision as they were, so an open
    // editor has nothing new to apply.
    if (width < minRestoredWidth || width > maxRestoredWidth)
        return;
    savedEditorWidth.store (width, std::memory_order_relaxed);
    // Every adopted width bumps the revision, even one equal to the saved width, so an editor
    // notices a restore by comparing revisions rather than widths.
    savedWidthRevision.fetch_add (1, std::memory_order_relaxed);
}

juce::String SessionStores::getLastPresetName() const
{
    const juce::ScopedLock sl (presetNameLock);
    return lastPresetName;
}

void SessionStores::setLastPresetName (const juce::String& name)
{
    const juce::ScopedLock sl (presetNameLock);
    // Name and source pass through StateLimits::limitName and the file path through limitPath
    // before they are stored.
    lastPresetName = StateLimits::limitName (name);
}

juce::String SessionStores::getLastPresetSource() const
{
    const juce::ScopedLock sl (presetNameLock);
    return lastPresetSource;
}

void SessionStores::setLastPresetSource (const juce::String& source)
{
    const juce::ScopedLock sl (presetNameLock);
    lastPresetSource = StateLimits::limitName (source);
}

juce::String SessionStores::getLastPresetFile() const
{
    const juce::ScopedLock sl (presetNameLock);
    return lastPresetFile;
}

void SessionStores::setLastPresetFile (const juce::String& path)
{
    const juce::ScopedLock sl (presetNameLock);
    lastPresetFile = StateLimits::limitPath (path);
}

} // namespace ombrix
