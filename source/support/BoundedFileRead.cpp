#include "support/BoundedFileRead.h"

#include "support/BoundedXml.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix
{
namespace
{
    struct FileDescriptor
    {
        int fd = -1;
        ~FileDescriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };
} // namespace

bool BoundedFileRead::isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool BoundedFileRead::readBytes (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    if (file.getFullPathName().isEmpty())
        return false;

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    FileDescriptor handle;
    handle.fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle.fd < 0)
        return false;

    // Checked on the opened descriptor, so a swap of the name after the check cannot slip past.
    struct stat info {};
    if (::fstat (handle.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    if (info.st_size < 0 || (unsigned long long) info.st_size > (unsigned long long) maxBytes)
        return false;

    // The size is only a hint: read to the limit plus one byte, whatever it said.
    const size_t capacity = maxBytes + 1;
    juce::MemoryBlock buffer (juce::jmin (capacity, (size_t) info.st_size + 1), false);
    size_t filled = 0;

    for (;;)
    {
        if (filled == buffer.getSize())
        {
            if (buffer.getSize() >= capacity)
                break;
            buffer.setSize (juce::jmin (capacity, juce::jmax ((size_t) 4096, buffer.getSize() * 2)), false);
        }

        const auto got = ::read (handle.fd, static_cast<char*> (buffer.getData()) + filled, buffer.getSize() - filled);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        filled += (size_t) got;
    }

    if (filled > maxBytes)
        return false;

    buffer.setSize (filled, false);
    data.swapWith (buffer);
    return true;
}

juce::String BoundedFileRead::readText (const juce::File& file, size_t maxBytes)
{
    juce::MemoryBlock data;
    if (! readBytes (file, maxBytes, data))
        return {};
    return BoundedXml::decodeUtf8 (static_cast<const char*> (data.getData()), data.getSize());
}

} // namespace ombrix
