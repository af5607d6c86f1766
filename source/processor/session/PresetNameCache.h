#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ombrix::presets
{

// The names of the preset files in a folder (and its subfolders), each read from its
// file once and kept until that file changes: a listing compares each file's
// modification time and size with what it saw before and reads only new or changed
// files, so a folder of thousands of presets lists in milliseconds after the first
// time. One cache serves the whole process: every window of every instance lists the
// same user folder. Safe from any thread.
class PresetNameCache
{
public:
    struct Item
    {
        juce::File file;
        juce::String name;   // the stored name, or the file name when it has none
    };

    // The preset files in listing order (by file name ignoring case), with their names.
    std::vector<Item> list (const juce::File& folder);

    // Files read from disk since construction, for tests and benchmarks.
    int getFilesRead() const;
    // Forgets every name, so the next listing reads every file again.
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

    mutable std::mutex lock;
    std::unordered_map<std::string, Known> known;
    int filesRead = 0;
};

} // namespace ombrix::presets
