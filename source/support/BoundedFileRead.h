#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace ombrix
{

// Files the plug-in reads come from strangers (shared preset packs, skins):
// a name may point at a FIFO, a device or a file that grows while it is read.
// These read only what is a regular file once links are resolved, never block
// on open, and stop at a hard byte limit however large the file says it is.
struct BoundedFileRead
{
    // Reads the whole file into 'data' when it is a regular file of at most
    // maxBytes. False (with 'data' emptied) for anything else: missing, a
    // link to something that is not a regular file, unreadable, too large,
    // or grown past the limit while being read.
    static bool readBytes (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data);

    // The file as UTF-8 text (malformed sequences become U+FFFD), or an
    // empty string whenever readBytes would fail.
    static juce::String readText (const juce::File& file, size_t maxBytes);

    // True when the path names a regular file after links are resolved.
    static bool isRegularFile (const juce::File& file);
};

} // namespace ombrix
