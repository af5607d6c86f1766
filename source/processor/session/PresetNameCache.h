#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ombrix::presets
{

// The names of the preset files in a folder (and its subfolders), each read from its
// file once and kept until that file changes. A listing is kept whole until one of
// its folders changes (a file added, removed or renamed; every save replaces its file
// by a rename): the folders' modification times are compared, and only then are the
// files listed again, reading only new or changed ones (by modification time and
// size). So a folder of thousands of presets lists in well under a millisecond after
// the first time. One cache serves the whole process: every window of every instance
// lists the same user folder. Safe from any thread.
class PresetNameCache
{
public:
    struct Item
    {
        juce::File file;
        juce::String name; // the stored name, or the file name when it has none
    };

    // The preset files in listing order (by file name ignoring case), with their names.
    std::vector<Item> list (const juce::File& folder);

    // Lists the folder afresh next time, whatever its modification times say (for
    // changes this process made within the file system's time resolution).
    void folderChanged (const juce::File& folder);

    // Files read from disk, and folders listed, since construction.
    int getFilesRead() const;
    int getFolderScans() const;
    // Forgets every name and listing, so the next listing reads every file again.
    void clear();

    // The cache of the process.
    static PresetNameCache& getInstance();

private:
    struct Known
    {
        juce::Time modified;
        juce::int64 size = 0;
        juce::String name;
    };

    struct Listing
    {
        std::vector<std::pair<juce::File, juce::int64>> folders; // each with its modification time
        std::vector<Item> items;
        bool trusted = false;
    };

    bool isCurrent (const Listing&) const;

    mutable std::mutex lock;
    std::unordered_map<std::string, Known> known;
    std::map<std::string, Listing> listings;
    int filesRead = 0, folderScans = 0;
};

} // namespace ombrix::presets
