#include "support/WholeFileWrite.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace ombrix
{
namespace
{
// Puts the finished temporary file in the target's place, whole or not at all. On Windows
// the framework's replacement (ReplaceFile, asked for no backup) leaves the target deleted
// when it cannot rename the new file in afterwards (a scanner or sync client holding it),
// and under Wine leaves a backup of its own behind; a rename over the target either
// happens or leaves the target as it was.
bool moveInPlaceOf (const juce::File& temporary, const juce::File& target)
{
#if JUCE_WINDOWS
    return MoveFileExW (temporary.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
           != 0;
#else
    return temporary.replaceFileIn (target);
#endif
}
} // namespace

bool WholeFileWrite::replace (const juce::File& target, const juce::File& temporary, const void* data, size_t size)
{
    const struct Cleanup
    {
        const juce::File& file;
        ~Cleanup() { file.deleteFile(); }
    } cleanup { temporary };

    {
        juce::FileOutputStream out (temporary);
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;
        if (size > 0 && ! out.write (data, size))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.getSize() == (juce::int64) size && moveInPlaceOf (temporary, target);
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
