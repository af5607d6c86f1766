/*
 * These tests cover three things: the built-in factory preset table, applying one of its entries
 * by index to a parameter tree, and FactoryPresetRegistry. The registry lists the preset files
 * found under a folder, or falls back to the built-in table when there are none. Applying through
 * the registry reads the entry's file at apply time. If that file is unreadable or gone, the
 * built-in preset at the same index is applied instead. An index outside the entries, or past the
 * table with no file, leaves every parameter untouched.
 */
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "processor/session/FactoryPresets.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/SessionTestSupport.h"

using namespace ombrix::presets;
using ombrix::testing::SmallParameterProcessor;
using ombrix::testing::TempFolder;

// The table must hold exactly these eight names in this order, with these value counts. No value
// may target a personal parameter, so applying a factory preset cannot overwrite a personal
// choice.
TEST (FactoryPresets, BuiltInTable)
{
    const auto& table = getBuiltInFactoryPresets();
    struct Row
    {
        const char* name;
        size_t count;
    };
    const Row rows[] = { { "Init", 41 }, { "SLL Default", 1 }, { "Nevy Default", 1 }, { "Amok Default", 1 }, { "Gentle Glue", 17 }, { "Punchy Master", 16 }, { "Warm Vintage", 14 }, { "Transparent Bus", 17 } };
    ASSERT_EQ (table.size(), std::size (rows));
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ (table[i].name, rows[i].name);
        EXPECT_EQ (table[i].values.size(), rows[i].count) << rows[i].name;
        for (const auto& v : table[i].values)
            EXPECT_FALSE (isPersonalParameter (v.id));
    }
    // Spot check: index 4 is "Gentle Glue", and its seventh value (k = 6) is compressor-makeup at
    // 0.5.
    EXPECT_EQ (table[4].values[6].id, "compressor-makeup");
    EXPECT_FLOAT_EQ (table[4].values[6].value, 0.5f);
}

// Every parameter is first moved away from its default, including the personal
// output-oversampling.
TEST (FactoryPresets, BuiltInApplyDefaultsEverythingElseButThePersonalParameter)
{
    SmallParameterProcessor p;
    p.set ("input-gain", 6.0f);
    p.set ("compressor-makeup", -3.0f);
    p.set ("compressor-soft", 1.0f);
    p.set ("output-oversampling", 3.0f);

    // "Nevy Default" lists only input-circuit-selector = 1, yet input-gain, compressor-makeup and
    // compressor-soft also return to their defaults. So parameters absent from the preset are
    // reset, while the personal oversampling choice of 3 survives.
    ASSERT_TRUE (applyBuiltInFactoryPreset (p.tree, 2)); // "Nevy Default"
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 1.0f);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 0.0f);
    // The makeup default is compared with a tolerance because it comes back through the
    // parameter's range conversion.
    EXPECT_NEAR (p.get ("compressor-makeup"), 0.4f, 1e-5f);
    EXPECT_FLOAT_EQ (p.get ("compressor-soft"), 0.0f);
    EXPECT_FLOAT_EQ (p.get ("output-oversampling"), 3.0f);

    // Applying a second preset over the first shows listed values replacing the previous preset's,
    // and the selector going back to 0.
    ASSERT_TRUE (applyBuiltInFactoryPreset (p.tree, 4)); // "Gentle Glue"
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 0.0f);
    EXPECT_FLOAT_EQ (p.get ("compressor-makeup"), 0.5f);
    EXPECT_FLOAT_EQ (p.get ("compressor-soft"), 1.0f);

    // -1 and 8 lie just outside the table's indices 0..7. The call must return false and leave
    // input-gain at the 2 set just before.
    for (int bad : { -1, 8 })
    {
        p.set ("input-gain", 2.0f);
        EXPECT_FALSE (applyBuiltInFactoryPreset (p.tree, bad));
        EXPECT_FLOAT_EQ (p.get ("input-gain"), 2.0f);
    }
}

// With no such folder the registry serves the built-in table. Each entry records its table index
// and an empty file.
TEST (FactoryPresets, RegistryFromFilesOrBuiltIn)
{
    TempFolder t;
    FactoryPresetRegistry builtIn;
    builtIn.load (t / "no-such-folder");
    EXPECT_FALSE (builtIn.isFromFiles());
    ASSERT_EQ (builtIn.getPrograms().size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (builtIn.getPrograms()[i].name, getBuiltInFactoryPresets()[i].name);
        EXPECT_EQ (builtIn.getEntries()[i].factoryIndex, (int) i);
        EXPECT_EQ (builtIn.getEntries()[i].file, juce::File());
    }

    // Three files are written: a valid one setting input-gain, one with only a name, and one in a
    // subfolder that is not XML. The subfolder is searched too.
    t.write ("factory/b.omb262preset", "<OmbrixPreset name=\"Second\"><OmbrixState><OMBRIX_STATE>"
                                       "<PARAM id=\"input-gain\" value=\"-2\"/></OMBRIX_STATE></OmbrixState></OmbrixPreset>");
    t.write ("factory/a.omb262preset", "<OmbrixPreset name=\"First\"/>");
    t.write ("factory/sub/c.omb262preset", "not a preset");
    FactoryPresetRegistry files;
    files.load (t / "factory");
    EXPECT_TRUE (files.isFromFiles());
    // Entries come out in the order a, b, sub/c, not in the order the files were written.
    ASSERT_EQ (files.getEntries().size(), 3u);
    EXPECT_EQ (files.getPrograms()[0].name, "First");
    EXPECT_EQ (files.getPrograms()[1].name, "Second");
    // An unreadable file still gets an entry, named by its file name without the extension.
    EXPECT_EQ (files.getPrograms()[2].name, "c") << "an unreadable file is named after itself";
    // Entries loaded from files carry factoryIndex -1, unlike the built-in ones.
    EXPECT_EQ (files.getEntries()[1].factoryIndex, -1);

    SmallParameterProcessor p;
    // Entry 1 is file b, whose single PARAM sets input-gain to -2.
    applyFactoryPreset (files, p.tree, 1);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), -2.0f);

    // A broken file, or one deleted after loading, falls back to the built-in preset at its place.
    p.set ("input-circuit-selector", 3.0f);
    // Entry 2 is the unreadable file, so the built-in preset at index 2 ("Nevy Default") is
    // applied and the selector goes from 3 to 1.
    applyFactoryPreset (files, p.tree, 2); // "Nevy Default"... at index 2 of the table
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 1.0f);
    (t / "factory/a.omb262preset").deleteFile();
    // File a was deleted after loading, so entry 0 falls back to built-in "Init". Init has no
    // selector value and resets it to its default of 0, along with makeup.
    applyFactoryPreset (files, p.tree, 0); // "Init"
    EXPECT_FLOAT_EQ (p.get ("input-circuit-selector"), 0.0f);
    EXPECT_NEAR (p.get ("compressor-makeup"), 0.4f, 1e-5f);

    p.set ("input-gain", 5.0f);
    // The registry has three entries (0..2), so 3 and -1 are out of range and input-gain keeps 5.
    applyFactoryPreset (files, p.tree, 3);
    applyFactoryPreset (files, p.tree, -1);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 5.0f) << "indices outside the entries do nothing";
}

// Nine files give entry 8, which has no built-in preset at its index to fall back to.
TEST (FactoryPresets, AMissingFileBeyondTheTableAppliesNothing)
{
    TempFolder t;
    for (int i = 0; i < 9; ++i)
        t.write ("factory/p" + juce::String (i) + ".omb262preset",
                 "<OmbrixPreset name=\"P" + juce::String (i) + "\"><OmbrixState><OMBRIX_STATE>"
                                                               "<PARAM id=\"input-gain\" value=\""
                     + juce::String (i) + "\"/></OMBRIX_STATE></OmbrixState></OmbrixPreset>");
    FactoryPresetRegistry files;
    files.load (t / "factory");
    ASSERT_EQ (files.getEntries().size(), 9u);

    SmallParameterProcessor p;
    applyFactoryPreset (files, p.tree, 8);
    // File p8 sets input-gain to 8, which confirms entry 8 maps to that file.
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 8.0f);

    (t / "factory/p8.omb262preset").deleteFile();
    p.set ("input-gain", -5.0f);
    // With p8 deleted there is neither a file nor a built-in preset at index 8, so input-gain
    // stays at -5.
    applyFactoryPreset (files, p.tree, 8);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), -5.0f);
}

TEST (FactoryPresets, BuiltInTableHoldsTheShippedValuesInOrder)
{
    // The shipped presets, written out by hand: identifiers as text so that a
    // renamed identifier constant shows up here too.
    using Values = std::vector<std::pair<const char*, float>>;
    // Values are compared with exact equality at each position k, so reordering entries or
    // changing any shipped number fails here.
    const std::vector<std::pair<const char*, Values>> expected {
        { "Init", { { "input-truerail", 0 }, { "inputtransformer-drive", 50 }, { "subcomp-threshold", 0 }, { "subcomp-xover", 100 }, { "subcomp-attack", 20 }, { "subcomp-release", 250 }, { "subcomp-makeup", 0 }, { "subcomp-parallel", 50 }, { "hfcomp-threshold", 0 }, { "hfcomp-xover", 14000 }, { "hfcomp-release", 250 }, { "hfcomp-makeup", 0 }, { "hfcomp-parallel", 50 }, { "hfcomp-model", 0 }, { "hfsoftclip-threshold", 0 }, { "hfsoftclip-xover", 14000 }, { "hfsoftclip-makeup", 0 }, { "hfsoftclip-parallel", 50 }, { "hfsoftclip-model", 0 }, { "compressor-threshold", 0 }, { "compressor-attack", 20 }, { "compressor-release", 250 }, { "compressor-parallel", 50 }, { "compressor-model", 0 }, { "eq-hi-freq", 12000 }, { "eq-hi-gain", 0 }, { "eq-mid-freq", 4000 }, { "eq-mid-gain", 0 }, { "eq-low-freq", 120 }, { "eq-low-gain", 0 }, { "width-width", 0 }, { "width-space", 0 }, { "width-monosum", 100 }, { "outputtransformer-model", 0 }, { "outputtransformer-drive", 50 }, { "output-autogain", 0 }, { "output-noise-enabled", 1 }, { "subcomp-link", 1 }, { "hfcomp-link", 1 }, { "hfsoftclip-link", 1 }, { "compressor-link", 1 } } },
        { "SLL Default", { { "input-circuit-selector", 0 } } },
        { "Nevy Default", { { "input-circuit-selector", 1 } } },
        { "Amok Default", { { "input-circuit-selector", 2 } } },
        { "Gentle Glue", { { "input-circuit-selector", 0 }, { "input-truerail", 0 }, { "inputtransformer-drive", 70 }, { "compressor-threshold", -4 }, { "compressor-attack", 30 }, { "compressor-release", 250 }, { "compressor-makeup", 0.5f }, { "compressor-parallel", 70 }, { "compressor-soft", 1 }, { "compressor-model", 1 }, { "subcomp-threshold", 0 }, { "subcomp-parallel", 0 }, { "hfcomp-threshold", 0 }, { "hfcomp-parallel", 0 }, { "hfsoftclip-threshold", 0 }, { "hfsoftclip-parallel", 0 }, { "output-parallel-mix", 90 } } },
        { "Punchy Master", { { "input-circuit-selector", 1 }, { "input-truerail", 1 }, { "inputtransformer-drive", 130 }, { "subcomp-threshold", -10 }, { "subcomp-attack", 10 }, { "subcomp-release", 150 }, { "subcomp-makeup", 2 }, { "subcomp-parallel", 90 }, { "subcomp-model", 1 }, { "compressor-threshold", -8 }, { "compressor-attack", 10 }, { "compressor-release", 120 }, { "compressor-makeup", 1.5f }, { "compressor-parallel", 90 }, { "compressor-model", 1 }, { "outputtransformer-drive", 130 } } },
        { "Warm Vintage", { { "input-circuit-selector", 2 }, { "input-truerail", 2 }, { "inputtransformer-drive", 140 }, { "filter-highcut", 18000 }, { "compressor-threshold", -6 }, { "compressor-attack", 40 }, { "compressor-release", 300 }, { "compressor-makeup", 1 }, { "compressor-parallel", 80 }, { "compressor-model", 0 }, { "hfsoftclip-threshold", -3 }, { "hfsoftclip-parallel", 80 }, { "hfsoftclip-model", 0 }, { "outputtransformer-drive", 150 } } },
        { "Transparent Bus", { { "input-circuit-selector", 0 }, { "input-truerail", 0 }, { "inputtransformer-drive", 50 }, { "subcomp-threshold", 0 }, { "subcomp-parallel", 0 }, { "hfcomp-threshold", 0 }, { "hfcomp-parallel", 0 }, { "hfsoftclip-threshold", 0 }, { "hfsoftclip-parallel", 0 }, { "compressor-threshold", -2 }, { "compressor-attack", 50 }, { "compressor-release", 300 }, { "compressor-makeup", 0 }, { "compressor-parallel", 50 }, { "compressor-model", 1 }, { "outputtransformer-drive", 50 }, { "output-parallel-mix", 100 } } },
    };

    const auto& table = getBuiltInFactoryPresets();
    ASSERT_EQ (table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_EQ (table[i].name, expected[i].first);
        ASSERT_EQ (table[i].values.size(), expected[i].second.size()) << expected[i].first;
        for (size_t k = 0; k < table[i].values.size(); ++k)
        {
            EXPECT_EQ (table[i].values[k].id, expected[i].second[k].first) << expected[i].first << " #" << k;
            EXPECT_EQ (table[i].values[k].value, expected[i].second[k].second) << expected[i].first << " " << expected[i].second[k].first;
        }
    }
}
