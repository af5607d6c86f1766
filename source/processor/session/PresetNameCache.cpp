#include "processor/session/PresetNameCache.h"

#include "processor/session/PresetFiles.h"

#include <filesystem>

namespace ombrix::presets
{
namespace
{
// The folder's path as the file system library takes it: on Windows a narrow string would
// be read in the local code page, not as UTF-8.
std::filesystem::path pathOf (const juce::File& folder)
{
#if JUCE_WINDOWS
    return std::filesystem::path (folder.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path (folder.getFullPathName().toStdString());
#endif
}

// A folder's modification time in the file system's own units; 0 when it has none.
juce::int64 folderTime (const juce::File& folder)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time (pathOf (folder), error);
    return error ? 0 : (juce::int64) time.time_since_epoch().count();
}

// A change within this long before a listing might share the listing's time stamp,
// as a file system keeps time coarser than a clock reads it.
juce::int64 racyWindow()
{
    return (juce::int64) std::chrono::duration_cast<std::filesystem::file_time_type::duration> (std::chrono::seconds (2)).count();
}
} // namespace

bool PresetNameCache::isCurrent (const Listing& listing) const
{
    if (! listing.trusted)
        return false;
    for (const auto& [folder, time] : listing.folders)
        if (time == 0 || folderTime (folder) != time)
            return false;
    return true;
}

std::vector<PresetNameCache::Item> PresetNameCache::list (const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto key = folder.getFullPathName().toStdString();
    if (const auto found = listings.find (key); found != listings.end() && isCurrent (found->second))
        return found->second.items;

    const auto scannedAt = (juce::int64) std::filesystem::file_time_type::clock::now().time_since_epoch().count();
    Listing listing;
    juce::Array<juce::File> folders;
    const auto files = listPresetFiles (folder, &folders);
    ++folderScans;

    // A folder changed just before the scan may change again without its time
    // moving: such a listing is used once and then made again.
    listing.trusted = ! folders.isEmpty();
    for (const auto& walked : folders)
    {
        const auto time = folderTime (walked);
        listing.folders.emplace_back (walked, time);
        listing.trusted = listing.trusted && time != 0 && time < scannedAt - racyWindow();
    }

    listing.items.reserve ((size_t) files.size());
    for (const auto& file : files)
    {
        const auto modified = file.getLastModificationTime();
        const auto size = file.getSize();
        auto& entry = known[file.getFullPathName().toStdString()];
        if (entry.name.isEmpty() || entry.modified != modified || entry.size != size)
        {
            const auto info = readPresetInfo (file);
            entry = { modified, size, info.name.isNotEmpty() ? info.name : file.getFileNameWithoutExtension() };
            ++filesRead;
        }
        listing.items.push_back ({ file, entry.name });
    }

    auto items = listing.items;
    listings[key] = std::move (listing);
    return items;
}

void PresetNameCache::folderChanged (const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A change in a subfolder is a change of every listing that holds it.
    for (auto it = listings.begin(); it != listings.end();)
    {
        const juce::File listed (juce::String (it->first));
        it = folder == listed || folder.isAChildOf (listed) ? listings.erase (it) : std::next (it);
    }
}

int PresetNameCache::getFilesRead() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return filesRead;
}

int PresetNameCache::getFolderScans() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return folderScans;
}

void PresetNameCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    known.clear();
    listings.clear();
}

PresetNameCache& PresetNameCache::getInstance()
{
    static PresetNameCache cache;
    return cache;
}

} // namespace ombrix::presets
