#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace ombrix
{

// Files written so that a reader finds either the old file or the whole new one. The
// framework's own File::replaceWithData and replaceWithText ignore a short write (a full
// disk, a file-size limit) and put the cut-off file in place, reporting success.
struct WholeFileWrite
{
    // Writes the bytes into `temporary` and moves it over `target` only once every byte
    // reached it. False when anything failed; the temporary file is gone either way.
    static bool replace (const juce::File& target, const juce::File& temporary, const void* data, size_t size);

    // The same through a hidden temporary file beside the target.
    static bool replace (const juce::File& target, const void* data, size_t size);

    // A hidden name beside the target, unique to each call, that ends in ".part"
    // instead of the target's own extension, so no listing takes it for one of its kind.
    static juce::File temporaryFor (const juce::File& target);
};

} // namespace ombrix
