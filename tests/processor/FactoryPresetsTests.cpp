/*
 * Tests the factory preset table and registry. getBuiltInFactoryPresets gives eight fixed presets,
 * and applyBuiltInFactoryPreset writes one of them into a parameter tree. FactoryPresetRegistry
 * loads preset files from a folder, or falls back to the table when the folder is missing.
 * applyFactoryPreset works from the registry's entries; when an entry's file cannot be read, it
 * applies the built-in preset at the same index if the table has one. SmallParameterProcessor
 * supplies the tree the presets are written to.
 */
#include <gtest/gtest.h>

#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "SessionTestSupport.h"

using namespace ombrix::presets;
using ombrix::testing::SmallParameterProcessor;
using ombrix::testing::TempFolder;

TEST (FactoryPresets, BuiltInTable)
{
    const auto& table = getBuiltInFactoryPresets();
    struct Row { const char* name; size_t count; };
    // Each row pairs a preset name with how many parameter values it stores; no stored value may
    // be a personal parameter.
    const Row rows[] = { { "Init", 41 }, { "SLL Default", 1 }, { "Nevy Default", 1 }, { "Amok Default", 1 },
                         { "Gentle Glue", 17 }, { "Punchy Master", 16 }, { "Warm Vintage", 14 }, { "Transparent Bus", 17 } };
    ASSERT_EQ (table.size(), std::size (rows));
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ (table[i].name, rows[i].name);
        EXPECT_EQ (table[i].values.size(), rows[i].count) << rows[i].name;
        for (const auto& v : table[i].values)
            EXPECT_FALSE (isPersonalParameter (v.id));
    }
    // Gentle Glue's seventh value sets compressor-makeup to 0.5, which the apply test checks
    // against the default of about 0.4.
    EXPECT_EQ (table[4].values[6].id, "compressor-makeup");
    EXPECT_FLOAT_EQ (table[4].values[6].value, 0.5f);
}

// Values a preset does not list go back to their defaults (input-gain 0, compressor-makeup about
// 0.4, compressor-soft 0). The exception is output-oversampling, a personal parameter, which keeps
// the 3 set before.
TEST (FactoryPresets, BuiltInApplyDefaultsEverythingElseButThePersonalParameter)
{
    SmallParameterProcessor p;
    p.set ("input-gain", 6.0f);
    p.set ("compressor-makeup", -3.0f);
    p.set ("compressor-soft", 1.0f);
    p.set ("output-oversampling", 3.0f);

    ASSERT_TRUE (applyBuiltInFactoryPreset (p.tree, 2)); // "Nevy Default"
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 1.0f);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 0.0f);
    EXPECT_NEAR (p.get ("compressor-makeup"), 0.4f, 1e-5f);
    EXPECT_FLOAT_EQ (p.get ("compressor-soft"), 0.0f);
    EXPECT_FLOAT_EQ (p.get ("output-oversampling"), 3.0f);

    ASSERT_TRUE (applyBuiltInFactoryPreset (p.tree, 4)); // "Gentle Glue"
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 0.0f);
    EXPECT_FLOAT_EQ (p.get ("compressor-makeup"), 0.5f);
    EXPECT_FLOAT_EQ (p.get ("compressor-soft"), 1.0f);

    // -1 and 8 lie outside the eight presets: the call returns false and input-gain keeps its 2.
    for (int bad : { -1, 8 })
    {
        p.set ("input-gain", 2.0f);
        EXPECT_FALSE (applyBuiltInFactoryPreset (p.tree, bad));
        EXPECT_FLOAT_EQ (p.get ("input-gain"), 2.0f);
    }
}

TEST (FactoryPresets, RegistryFromFilesOrBuiltIn)
{
    TempFolder t;
    FactoryPresetRegistry builtIn;
    // A missing folder leaves the registry on the built-in table: entries point at table indices 0
    // to 7 and carry no file.
    builtIn.load (t / "no-such-folder");
    EXPECT_FALSE (builtIn.isFromFiles());
    ASSERT_EQ (builtIn.getPrograms().size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (builtIn.getPrograms()[i].name, getBuiltInFactoryPresets()[i].name);
        EXPECT_EQ (builtIn.getEntries()[i].factoryIndex, (int) i);
        EXPECT_EQ (builtIn.getEntries()[i].file, juce::File());
    }

    t.write ("factory/b.omb262preset", "<OmbrixPreset name=\"Second\"><OmbrixState><OMBRIX_STATE>"
                                       "<PARAM id=\"input-gain\" value=\"-2\"/></OMBRIX_STATE></OmbrixState></OmbrixPreset>");
    t.write ("factory/a.omb262preset", "<OmbrixPreset name=\"First\"/>");
    // This file sits in a subfolder and its text is not a preset, yet it still becomes an entry.
    t.write ("factory/sub/c.omb262preset", "not a preset");
    FactoryPresetRegistry files;
    files.load (t / "factory");
    EXPECT_TRUE (files.isFromFiles());
    ASSERT_EQ (files.getEntries().size(), 3u);
    // The programs come out as a, b, then sub/c.
    EXPECT_EQ (files.getPrograms()[0].name, "First");
    EXPECT_EQ (files.getPrograms()[1].name, "Second");
    EXPECT_EQ (files.getPrograms()[2].name, "c") << "an unreadable file is named after itself";
    // File entries carry factoryIndex -1 instead of a table index.
    EXPECT_EQ (files.getEntries()[1].factoryIndex, -1);

    SmallParameterProcessor p;
    applyFactoryPreset (files, p.tree, 1);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), -2.0f);

    // A broken file, or one deleted after loading, falls back to the built-in preset at its place.
    p.set ("input-circuit-selector", 3.0f);
    applyFactoryPreset (files, p.tree, 2); // "Nevy Default"... at index 2 of the table
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 1.0f);
    (t / "factory/a.omb262preset").deleteFile();
    // a.omb262preset is gone, so entry 0 falls back to Init, which puts the selector back to 0 and
    // makeup to its default.
    applyFactoryPreset (files, p.tree, 0); // "Init"
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 0.0f);
    EXPECT_NEAR (p.get ("compressor-makeup"), 0.4f, 1e-5f);

    p.set ("input-gain", 5.0f);
    applyFactoryPreset (files, p.tree, 3);
    applyFactoryPreset (files, p.tree, -1);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 5.0f) << "indices outside the entries do nothing";
}

// Nine files give an entry at index 8, past the end of the eight-preset table. Once its file is
// deleted there is no built-in to fall back on, so input-gain keeps -5.
TEST (FactoryPresets, AMissingFileBeyondTheTableAppliesNothing)
{
    TempFolder t;
    for (int i = 0; i < 9; ++i)
        t.write ("factory/p" + juce::String (i) + ".omb262preset",
                 "<OmbrixPreset name=\"P" + juce::String (i) + "\"><OmbrixState><OMBRIX_STATE>"
                 "<PARAM id=\"input-gain\" value=\"" + juce::String (i) + "\"/></OMBRIX_STATE></OmbrixState></OmbrixPreset>");
    FactoryPresetRegistry files;
    files.load (t / "factory");
    ASSERT_EQ (files.getEntries().size(), 9u);

    SmallParameterProcessor p;
    applyFactoryPreset (files, p.tree, 8);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 8.0f);

    (t / "factory/p8.omb262preset").deleteFile();
    p.set ("input-gain", -5.0f);
    applyFactoryPreset (files, p.tree, 8);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), -5.0f);
}
