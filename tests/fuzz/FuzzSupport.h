#pragma once

// Shared set-up of the libFuzzer targets: one framework initialiser for the
// process and a private folder for the inputs that parsers read from files.

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace ombrix::fuzz
{

// The framework for the life of the process. Never torn down: libFuzzer leaves
// through exit(), and the framework's shutdown would then run after (or before)
// the targets' own statics.
inline void initialiseOnce()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    (void) framework;
}

// One object of T for every input of the run, built on first use and kept (see above).
template <typename T>
T& keptForTheRun()
{
    static auto* object = new T();
    return *object;
}

// A folder of this process, removed when it ends.
inline const juce::File& scratchFolder()
{
    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("ombrix-fuzz-" + juce::String ((juce::int64)::getpid()));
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
