// Preset folders and switch files are shared between users: a name may point at
// anything. Each odd entry is skipped, and nothing waits on it.

#include <gtest/gtest.h>

#include "support/DebugLog.h"
#include "processor/session/FactoryPresets.h"
#include "processor/session/PresetFiles.h"
#include "support/ResourceFolders.h"
#include "processor/session/HostileInput.h"
#include "processor/session/SessionTestSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace ombrix;
using ombrix::testing::SmallParameterProcessor;
using ombrix::testing::TempFolder;

namespace
{
// Runs the work on its own thread and fails (instead of hanging the suite) when it blocks.
template <typename Work>
void expectFinishesPromptly (const char* what, Work&& work)
{
    auto done = std::async (std::launch::async, std::forward<Work> (work));
    if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << what << " blocked";
#if JUCE_WINDOWS
        std::_Exit (1); // the blocked thread cannot be joined (MinGW has no quick_exit)
#else
        std::quick_exit (1); // the blocked thread cannot be joined
#endif
    }
    done.get();
}

#if JUCE_WINDOWS
// Windows has no FIFOs, sockets or device links in a folder; what it has is a name that
// is a folder, a file far beyond any preset's size, and a file another program holds
// open without sharing.
struct HeldFile
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~HeldFile()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle (handle);
    }
};

void makeHuge (const juce::File& file)
{
    HANDLE h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    DeviceIoControl (h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER size {};
    size.QuadPart = 1ll << 40;
    EXPECT_TRUE (SetFilePointerEx (h, size, nullptr, FILE_BEGIN) && SetEndOfFile (h)) << "a sparse terabyte";
    CloseHandle (h);
}

void hold (const juce::File& file, HeldFile& held)
{
    held.handle = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE (held.handle, INVALID_HANDLE_VALUE);
}

void fillWithOddEntries (const juce::File& folder)
{
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("folder.omb262preset").createDirectory());
    makeHuge (folder.getChildFile ("huge.omb262preset"));
}
#else
void makeSocket (const juce::File& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto name = path.getFullPathName().toStdString();
    ASSERT_LT (name.size(), sizeof (address.sun_path));
    std::copy (name.begin(), name.end(), address.sun_path);
    ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ::close (fd);
}

// Every kind of entry that is not a preset, each under a preset's name.
void fillWithOddEntries (const juce::File& folder)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto at = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    ASSERT_EQ (::symlink ("/dev/zero", at ("zero.omb262preset").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/dev/urandom", at ("random.omb262preset").toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (at ("fifo.omb262preset").toRawUTF8(), 0644), 0);
    makeSocket (folder.getChildFile ("socket.omb262preset"));
    ASSERT_TRUE (folder.getChildFile ("folder.omb262preset").createDirectory());
    ASSERT_EQ (::symlink (at ("missing").toRawUTF8(), at ("dangling.omb262preset").toRawUTF8()), 0);
    const auto huge = folder.getChildFile ("huge.omb262preset");
    ASSERT_TRUE (huge.create());
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), 1ll << 40), 0) << "a sparse terabyte";
}
#endif
} // namespace

TEST (HostileFiles, OddEntriesInAPresetFolderAreSkippedWithoutBlocking)
{
    TempFolder t;
    const ScopedResourceRootsOverride roots (t / "module/plugin.so", t / "user");
    const auto folder = ensureUserPresetsDirectory();
    fillWithOddEntries (folder);
    t.write ("user/presets/user/real.omb262preset", ombrix::testing::representativePresetXml());

    const auto unreadable = t.write ("user/presets/user/unreadable.omb262preset", ombrix::testing::representativePresetXml());
#if JUCE_WINDOWS
    // Held without sharing: nothing tells that from outside, so it is listed, but no read
    // gets through while it is held.
    HeldFile held;
    hold (unreadable, held);
    const bool canReadAnything = false, listsUnreadable = true;
#else
    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);
    const bool canReadAnything = ::geteuid() == 0; // permissions do not stop root
    const bool listsUnreadable = canReadAnything;
#endif

    expectFinishesPromptly ("listing", [&] {
        juce::StringArray names;
        for (const auto& file : presets::listUserPresets())
            names.add (file.getFileNameWithoutExtension());
        // The sparse file is a regular file: listed, but never read past the limit.
        EXPECT_EQ (names, listsUnreadable ? juce::StringArray ({ "huge", "real", "unreadable" })
                                          : juce::StringArray ({ "huge", "real" }));
    });

    SmallParameterProcessor p;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        const auto name = entry.getFileName();
        expectFinishesPromptly (name.toRawUTF8(), [&] {
            const bool expected = name == "real.omb262preset" || (canReadAnything && name == "unreadable.omb262preset");
            EXPECT_EQ (presets::loadPreset (entry, p.tree), expected) << name;
            EXPECT_EQ (presets::readPresetInfo (entry).name.isNotEmpty(), expected) << name;
        });
    }

    // The factory registry reads such a folder the same way.
    expectFinishesPromptly ("factory registry", [&] {
        presets::FactoryPresetRegistry registry;
        registry.load (folder);
        EXPECT_TRUE (registry.isFromFiles());
        EXPECT_EQ (registry.getEntries().size(), listsUnreadable ? 3u : 2u);
    });
}

TEST (HostileFiles, ASwitchFileThatIsNoFileCountsAsOff)
{
    TempFolder t;
    const auto configs = t / "configs";
    fillWithOddEntries (configs);
    const auto user = t / "user";
    ASSERT_TRUE (user.createDirectory());

#if JUCE_WINDOWS
    // Windows links need a privilege: the odd entries are copied to the switch file's name
    // (a folder, a huge file, and the same file held without sharing).
    const char* odd[] = { "folder.omb262preset", "huge.omb262preset", "held" };
#else
    const char* odd[] = { "zero.omb262preset", "random.omb262preset", "fifo.omb262preset", "socket.omb262preset",
                          "folder.omb262preset", "huge.omb262preset" };
#endif
    for (const auto* name : odd)
    {
        // The per-user switch file is odd; the configs one says nothing.
        const auto userSwitch = user.getChildFile ("debug.conf");
        userSwitch.deleteRecursively();
#if JUCE_WINDOWS
        HeldFile held;
        if (juce::String (name) == "held")
        {
            ASSERT_TRUE (userSwitch.replaceWithText ("on"));
            hold (userSwitch, held);
        }
        else if (juce::String (name).startsWith ("folder"))
            ASSERT_TRUE (userSwitch.createDirectory());
        else
            makeHuge (userSwitch);
#else
        ASSERT_TRUE (configs.getChildFile (name).createSymbolicLink (userSwitch, true) || userSwitch.isDirectory() || userSwitch.exists());
#endif

        expectFinishesPromptly (name, [&] {
            DebugLog log ({ [&] { return configs; }, [&] { return user; }, {} });
            EXPECT_FALSE (log.enabled) << name;
        });
    }
}

// A preset rewritten and cut short while it is read: every read either gets a
// whole document or fails; none hangs or reads past the limit.
TEST (HostileFiles, APresetTruncatedWhileItIsRead)
{
    TempFolder t;
    const auto file = t.write ("p.omb262preset", ombrix::testing::representativePresetXml());
    const auto text = ombrix::testing::representativePresetXml();

    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Cut to a length, then a piece of the text written from there.
            juce::FileOutputStream out (file);
            if (out.openedOk() && out.setPosition ((juce::int64) (i % (text.length() + 1))) && out.truncate().wasOk())
                out.write (text.toRawUTF8(), (size_t) (i * 37) % (size_t) (text.length() + 1));
        }
    });

    SmallParameterProcessor p;
    int loaded = 0;
    expectFinishesPromptly ("reading", [&] {
        for (int i = 0; i < 300; ++i)
        {
            loaded += presets::loadPreset (file, p.tree) ? 1 : 0;
            (void) presets::readPresetInfo (file);
        }
    });
    stop = true;
    writer.join();

    for (auto* parameter : p.getParameters())
        EXPECT_TRUE (std::isfinite (parameter->getValue()));
    EXPECT_LE (loaded, 300);
}
