/*
 * Writes a whole buffer to a temporary sibling and only then moves it over the target, deleting
 * the temporary on every way out.
 */
#include "support/WholeFileWrite.h"

namespace ombrix
{

bool WholeFileWrite::replace (const juce::File& target, const juce::File& temporary, const void* data, size_t size)
{
    // Runs on each return; after a successful move the temporary is already gone.
    const struct Cleanup
    {
        const juce::File& file;
        ~Cleanup() { file.deleteFile(); }
    } cleanup { temporary };

    {
        juce::FileOutputStream out (temporary);
        // FileOutputStream appends to an existing file, so a leftover temporary is rewound and
        // truncated first.
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;
        if (size > 0 && ! out.write (data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // The inner scope has closed the stream; comparing sizes catches a short write before the
    // move.
    return temporary.getSize() == (juce::int64) size && temporary.replaceFileIn (target);
}

bool WholeFileWrite::replace (const juce::File& target, const void* data, size_t size)
{
    return replace (target, temporaryFor (target), data, size);
}

juce::File WholeFileWrite::temporaryFor (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + "."
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
}

} // namespace ombrix
