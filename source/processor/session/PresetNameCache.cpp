#include "processor/session/PresetNameCache.h"

#include "processor/session/PresetFiles.h"

namespace ombrix::presets
{

std::vector<PresetNameCache::Item> PresetNameCache::list (const juce::File& folder)
{
    const auto files = listPresetFiles (folder);

    std::vector<Item> items;
    items.reserve ((size_t) files.size());

    const std::lock_guard<std::mutex> guard (lock);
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
        items.push_back ({ file, entry.name });
    }
    return items;
}

int PresetNameCache::getFilesRead() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return filesRead;
}

void PresetNameCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    known.clear();
}

PresetNameCache& PresetNameCache::getInstance()
{
    static PresetNameCache cache;
    return cache;
}

} // namespace ombrix::presets
