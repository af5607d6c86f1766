#pragma once

// Shared set-up of the libFuzzer targets: one framework initialiser for the
// process and a private folder for the inputs that parsers read from files.

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace ombrix::fuzz
{

inline void initialiseOnce()
{
    static juce::ScopedJuceInitialiser_GUI framework;
}

// A folder of this process, removed when it ends.
inline const juce::File& scratchFolder()
{
    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("ombrix-fuzz-" + juce::String ((juce::int64) ::getpid()));
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
    };
    static Scratch scratch;
    return scratch.folder;
}

inline juce::File writeInput (const juce::String& relativePath, const uint8_t* data, size_t size)
{
    const auto file = scratchFolder().getChildFile (relativePath);
    (void) file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data, size))
        std::abort();
    return file;
}

} // namespace ombrix::fuzz
