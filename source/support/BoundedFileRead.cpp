#include "support/BoundedFileRead.h"

#include "support/BoundedXml.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#if JUCE_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ombrix
{
namespace
{
#if JUCE_WINDOWS
// Wide paths, binary reads, and a handle no child process inherits. Windows has no
// FIFOs to wait on; a named pipe or a device is refused by the regular-file check.
using FileInfo = struct _stat64;
int openForReading (const juce::File& file) { return ::_wopen (file.getFullPathName().toWideCharPointer(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
int statOf (const juce::File& file, FileInfo& info) { return ::_wstat64 (file.getFullPathName().toWideCharPointer(), &info); }
int statOf (int fd, FileInfo& info) { return ::_fstat64 (fd, &info); }
bool isRegular (const FileInfo& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
long long readSome (int fd, char* into, size_t bytes) { return ::_read (fd, into, (unsigned int) juce::jmin (bytes, (size_t) 1 << 30)); }
void closeFile (int fd) { ::_close (fd); }
#else
using FileInfo = struct stat;
// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
int openForReading (const juce::File& file) { return ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
int statOf (const juce::File& file, FileInfo& info) { return ::stat (file.getFullPathName().toRawUTF8(), &info); }
int statOf (int fd, FileInfo& info) { return ::fstat (fd, &info); }
bool isRegular (const FileInfo& info) { return S_ISREG (info.st_mode); }
long long readSome (int fd, char* into, size_t bytes) { return ::read (fd, into, bytes); }
void closeFile (int fd) { ::close (fd); }
#endif

struct FileDescriptor
{
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            closeFile (fd);
    }
};
} // namespace

bool BoundedFileRead::isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;
    FileInfo info {};
    return statOf (file, info) == 0 && isRegular (info);
}

bool BoundedFileRead::readBytes (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    if (file.getFullPathName().isEmpty())
        return false;

    FileDescriptor handle;
    handle.fd = openForReading (file);
    if (handle.fd < 0)
        return false;

    // Checked on the opened descriptor, so a swap of the name after the check cannot slip past.
    FileInfo info {};
    if (statOf (handle.fd, info) != 0 || ! isRegular (info))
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

        const auto got = readSome (handle.fd, static_cast<char*> (buffer.getData()) + filled, buffer.getSize() - filled);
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
