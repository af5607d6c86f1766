#include <gtest/gtest.h>

#include "processor/session/PresetFiles.h"
#include "processor/session/PresetNameCache.h"
#include "processor/session/SessionTestSupport.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

using namespace ombrix::presets;
using ombrix::testing::SmallParameterProcessor;
using ombrix::testing::TempFolder;

namespace
{
// Sets a folder's modification time. The framework sets it through a handle that Windows
// gives for files only.
bool setFolderTime (const juce::File& folder, juce::Time time)
{
#if JUCE_WINDOWS
    const auto handle = CreateFileW (folder.getFullPathName().toWideCharPointer(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // 100 ns steps since 1601.
    const auto ticks = (ULONGLONG) (time.toMilliseconds() + 11644473600000LL) * 10000ULL;
    FILETIME written { (DWORD) ticks, (DWORD) (ticks >> 32) };
    const bool set = SetFileTime (handle, nullptr, nullptr, &written) != 0;
    CloseHandle (handle);
    return set;
#else
    return folder.setLastModificationTime (time);
#endif
}
} // namespace

TEST (PresetNameCache, ReadsEachFileOnceUntilItChanges)
{
    TempFolder t;
    SmallParameterProcessor p;
    const auto folder = t / "presets";
    folder.createDirectory();
    const auto write = [&] (const juce::String& fileName, const juce::String& name) {
        const auto file = folder.getChildFile (fileName + presetFileExtension);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (writePresetXml (file, name, {}, p.tree, {}, "2020-01-01"));
        return file;
    };
    const auto a = write ("a", "Alpha");
    write ("sub/b", "Beta");

    PresetNameCache cache;
    const auto names = [&] {
        juce::StringArray shown;
        for (const auto& item : cache.list (folder))
            shown.add (item.file.getFileNameWithoutExtension() + "=" + item.name);
        return shown.joinIntoString (",");
    };

    EXPECT_EQ (names(), "a=Alpha,b=Beta");
    EXPECT_EQ (cache.getFilesRead(), 2);
    EXPECT_EQ (names(), "a=Alpha,b=Beta");
    EXPECT_EQ (cache.getFilesRead(), 2) << "unchanged files are not read again";

    // A changed file (its time or size) is read again, a new one once, a gone one not at all.
    write ("a", "Alpha Two");
    a.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    write ("c", "");
    folder.getChildFile ("sub/b" + juce::String (presetFileExtension)).deleteFile();
    EXPECT_EQ (names(), "a=Alpha Two,c=c");
    EXPECT_EQ (cache.getFilesRead(), 4);

    cache.clear();
    EXPECT_EQ (names(), "a=Alpha Two,c=c");
    EXPECT_EQ (cache.getFilesRead(), 6);
}

TEST (PresetNameCache, KeepsAListingUntilOneOfItsFoldersChanges)
{
    TempFolder t;
    SmallParameterProcessor p;
    const auto folder = t / "presets";
    const auto sub = folder.getChildFile ("sub");
    sub.createDirectory();
    ASSERT_TRUE (writePresetXml (folder.getChildFile ("a.omb262preset"), "A", {}, p.tree, {}, {}));
    ASSERT_TRUE (writePresetXml (sub.getChildFile ("b.omb262preset"), "B", {}, p.tree, {}, {}));

    PresetNameCache cache;
    const auto settle = [&] {
        // Folders changed long enough ago that a change now would move their time.
        const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (30);
        EXPECT_TRUE (setFolderTime (folder, past));
        EXPECT_TRUE (setFolderTime (sub, past));
    };

    // A folder changed just now is listed again each time.
    EXPECT_EQ (cache.list (folder).size(), 2u);
    EXPECT_EQ (cache.list (folder).size(), 2u);
    EXPECT_EQ (cache.getFolderScans(), 2);

    settle();
    EXPECT_EQ (cache.list (folder).size(), 2u);
    EXPECT_EQ (cache.list (folder).size(), 2u);
    EXPECT_EQ (cache.getFolderScans(), 3) << "a settled listing is kept";

    // A file added in a subfolder moves that folder's time.
    ASSERT_TRUE (writePresetXml (sub.getChildFile ("c.omb262preset"), "C", {}, p.tree, {}, {}));
    EXPECT_EQ (cache.list (folder).size(), 3u);
    EXPECT_EQ (cache.getFolderScans(), 4);

    // A change the process reports is listed afresh whatever the times say.
    settle();
    cache.list (folder);
    sub.getChildFile ("c.omb262preset").deleteFile();
    ASSERT_TRUE (setFolderTime (sub, juce::Time::getCurrentTime() - juce::RelativeTime::seconds (30)));
    EXPECT_EQ (cache.list (folder).size(), 3u) << "the times alone do not show this change";
    cache.folderChanged (sub);
    EXPECT_EQ (cache.list (folder).size(), 2u);
}
