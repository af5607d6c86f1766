/*
 * Tests BoundedFileRead against real entries in a fresh temporary folder. readBytes succeeds only
 * for a regular file whose size is within the limit, and otherwise leaves the block empty.
 * readText returns the text or an empty string, and isRegularFile tells regular files apart from
 * everything else. The platform blocks build entries whose plain read would hang or never end: a
 * FIFO or pipe with no writer, an endless device, a socket, a folder, a dangling link and an empty
 * path. Each of these must be refused without blocking.
 */
#include "support/BoundedFileRead.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#include <process.h>
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace
{
// Named per process: test runs of several checkouts at once must not share a folder.
struct TempFolder
{
    // Combines the process id with a random 64-bit hex value, and getNonexistentChildFile then
    // picks a name not yet taken.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("ombrix-boundedread-" + juce::String ((juce::int64)::getpid()) + "-"
                                                       + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                                   "", false);
    TempFolder() { dir.createDirectory(); }
    // Removes everything the tests create inside, including FIFOs, sockets and links.
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (BoundedFileRead, ReadsRegularFilesUpToTheLimitAndNothingLarger)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("a.txt");
    ASSERT_TRUE (file.replaceWithText ("hello"));

    juce::MemoryBlock data;
    // The limit is inclusive: "hello" is 5 bytes, so a limit of 5 passes and a limit of 4 is
    // refused.
    EXPECT_TRUE (ombrix::BoundedFileRead::readBytes (file, 5, data));
    EXPECT_EQ (data.toString(), "hello");
    // The refusal also clears the "hello" left in data by the read before.
    EXPECT_FALSE (ombrix::BoundedFileRead::readBytes (file, 4, data));
    EXPECT_EQ (data.getSize(), 0u);
    EXPECT_EQ (ombrix::BoundedFileRead::readText (file, 100), "hello");

    const auto empty = temp.dir.getChildFile ("empty.txt");
    ASSERT_TRUE (empty.create().wasOk());
    // An empty regular file is a successful read of zero bytes, not a refusal.
    EXPECT_TRUE (ombrix::BoundedFileRead::readBytes (empty, 10, data));
    EXPECT_EQ (data.getSize(), 0u);

    // A name outside the system's narrow code page, as a user's folder may have.
    const auto named = temp.dir.getChildFile (juce::CharPointer_UTF8 ("pr\xc3\xa9r\xc3\xa9glage \xe2\x99\xab \xce\xa9.txt"));
    // The name is given as UTF-8 with bytes outside ASCII, so the file is only found if the path
    // is not squeezed through a narrow code page.
    ASSERT_TRUE (named.replaceWithText ("wide"));
    EXPECT_EQ (ombrix::BoundedFileRead::readText (named, 100), "wide");
    EXPECT_TRUE (ombrix::BoundedFileRead::isRegularFile (named));

#if ! JUCE_WINDOWS
    // A link to a regular file is followed.
    const auto link = temp.dir.getChildFile ("link.txt");
    // The link holds the absolute path of a.txt and is read through to its content.
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (ombrix::BoundedFileRead::readText (link, 100), "hello");
#else
    // Bytes come back as stored: no text-mode translation of line ends or end-of-file marks.
    const auto binary = temp.dir.getChildFile ("binary.bin");
    // Holds CR LF and 0x1a bytes, which a text-mode read would alter or stop at. The whole block
    // is compared byte for byte.
    const char bytes[] = { 'a', '\r', '\n', 0x1a, 'b', '\n' };
    ASSERT_TRUE (binary.replaceWithData (bytes, sizeof (bytes)));
    ASSERT_TRUE (ombrix::BoundedFileRead::readBytes (binary, 100, data));
    EXPECT_EQ (data, juce::MemoryBlock (bytes, sizeof (bytes)));
#endif
}

#if JUCE_WINDOWS
TEST (BoundedFileRead, RefusesEverythingThatIsNotARegularFileWithoutBlocking)
{
    TempFolder temp;
    const auto folder = temp.dir.getChildFile ("folder.omb262preset");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // A named pipe with nobody writing, and a device that never ends.
    const auto pipeName = "\\\\.\\pipe\\ombrix-boundedread-" + juce::String ((juce::int64)::_getpid());
    // A byte-mode pipe with up to 4 instances and 4096-byte buffers. Nobody connects or writes, so
    // a blocking read would wait forever.
    HANDLE pipe = CreateNamedPipeW (pipeName.toWideCharPointer(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096,
                                    4096, 0, nullptr);
    ASSERT_NE (pipe, INVALID_HANDLE_VALUE);

    // Besides the pipe and the NUL device, this covers a folder, a missing file and juce::File()
    // with its empty path.
    for (const auto& odd : { juce::File (pipeName), juce::File ("\\\\.\\NUL"), folder,
                             temp.dir.getChildFile ("nothing.omb262preset"), juce::File() })
    {
        SCOPED_TRACE (odd.getFullPathName().toStdString());
        juce::MemoryBlock data;
        // 1 << 20 is 1048576 bytes, far above any size here, so each refusal must come from the
        // kind of entry rather than the limit.
        EXPECT_FALSE (ombrix::BoundedFileRead::readBytes (odd, 1 << 20, data));
        EXPECT_FALSE (ombrix::BoundedFileRead::isRegularFile (odd));
        EXPECT_TRUE (ombrix::BoundedFileRead::readText (odd, 1 << 20).isEmpty());
    }
    CloseHandle (pipe);
}

// A file another program holds open without sharing (an editor, a virus scanner) is
// refused at once, and read as soon as it is let go.
TEST (BoundedFileRead, AFileLockedByAnotherHandleIsRefusedUntilReleased)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("locked.omb262preset");
    ASSERT_TRUE (file.replaceWithText ("locked"));
    // A share mode of 0 denies every other open while this handle lives.
    HANDLE lock = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (lock, INVALID_HANDLE_VALUE);

    juce::MemoryBlock data;
    // Refused immediately, and the block is left empty rather than holding partial data.
    EXPECT_FALSE (ombrix::BoundedFileRead::readBytes (file, 100, data));
    EXPECT_EQ (data.getSize(), 0u);
    CloseHandle (lock);
    // Once the handle is closed, the same file reads normally.
    EXPECT_EQ (ombrix::BoundedFileRead::readText (file, 100), "locked");
}
#else
TEST (BoundedFileRead, RefusesEverythingThatIsNotARegularFileWithoutBlocking)
{
    TempFolder temp;
    const auto zeroLink = temp.dir.getChildFile ("zero.omb262preset");
    // The link's target is a device that never reaches end of file, so following it must not read
    // forever.
    ASSERT_EQ (::symlink ("/dev/zero", zeroLink.getFullPathName().toRawUTF8()), 0);
    const auto fifo = temp.dir.getChildFile ("fifo.omb262preset");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = temp.dir.getChildFile ("folder.omb262preset");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto dangling = temp.dir.getChildFile ("dangling.omb262preset");
    // The target "nothing" is never created, so this link is dangling.
    ASSERT_EQ (::symlink (temp.dir.getChildFile ("nothing").getFullPathName().toRawUTF8(),
                          dangling.getFullPathName().toRawUTF8()),
               0);

    const auto socketFile = temp.dir.getChildFile ("sock.omb262preset");
    const int sock = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (sock, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and at most sizeof - 1 bytes are copied, so sun_path stays
    // terminated.
    std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    // Binding creates the socket entry in the folder for the loop below to try.
    ASSERT_EQ (::bind (sock, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);

    // Every entry gets a limit of 1048576 bytes, so only its kind can lead to a refusal.
    for (const auto& odd : { zeroLink, fifo, folder, dangling, socketFile, juce::File() })
    {
        SCOPED_TRACE (odd.getFullPathName().toStdString());
        juce::MemoryBlock data;
        EXPECT_FALSE (ombrix::BoundedFileRead::readBytes (odd, 1 << 20, data));
        EXPECT_FALSE (ombrix::BoundedFileRead::isRegularFile (odd));
        EXPECT_TRUE (ombrix::BoundedFileRead::readText (odd, 1 << 20).isEmpty());
    }
    ::close (sock);
}
#endif
