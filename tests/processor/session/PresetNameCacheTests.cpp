#include <gtest/gtest.h>

#include "processor/session/PresetFiles.h"
#include "processor/session/PresetNameCache.h"
#include "processor/session/SessionTestSupport.h"

using namespace ombrix::presets;
using ombrix::testing::SmallParameterProcessor;
using ombrix::testing::TempFolder;

TEST (PresetNameCache, ReadsEachFileOnceUntilItChanges)
{
    TempFolder t;
    SmallParameterProcessor p;
    const auto folder = t / "presets";
    folder.createDirectory();
    const auto write = [&] (const juce::String& fileName, const juce::String& name)
    {
        const auto file = folder.getChildFile (fileName + presetFileExtension);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (writePresetXml (file, name, {}, p.tree, {}, "2020-01-01"));
        return file;
    };
    const auto a = write ("a", "Alpha");
    write ("sub/b", "Beta");

    PresetNameCache cache;
    const auto names = [&]
    {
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
