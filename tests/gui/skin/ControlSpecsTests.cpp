/*
 * Checks the process-wide knob and VU control tables: the built-in knob rows, exact-name lookup,
 * and how loadControlsConfig merges a JSON file into them. Knob entries are patched field by field
 * and keep earlier changes across later files, while the VU table is rebuilt from each valid file.
 * Broken JSON or a root that is not an object changes nothing. Every test that loads a file holds
 * a ScopedControlTables, so the tables are back to their earlier state when it ends.
 */
#include <gtest/gtest.h>

#include "gui/TestResourceFolders.h"
#include "gui/skin/ControlSpecs.h"
#include "processor/Ombrix262Processor.h"

using namespace ombrix::gui;

namespace
{
// The tables are process-wide and a loaded file changes them for good: every test here
// puts them back so that later tests see the built-in values.
struct ScopedControlTables
{
    // Copies both tables when the guard is made, before the test touches them.
    ScopedControlTables() : knobs (knobSpecs()), vu (vuPerSkin()) {}
    // Writes the copies back on every exit from the test, including a failed ASSERT, which returns
    // from the test early.
    ~ScopedControlTables()
    {
        knobSpecs() = knobs;
        vuPerSkin() = vu;
    }
    // Whole-array copy sized by numKnobSpecs, so one assignment restores every row.
    std::array<KnobSpec, numKnobSpecs> knobs;
    std::map<juce::String, VuSkinSpec> vu;
};

// Compares the six VU fields in this order: min angle, max angle, input pivot X and Y, output
// pivot X and Y. The label "what" tags each failure.
void expectVu (const VuSkinSpec& v, std::array<float, 6> expected, const char* what)
{
    EXPECT_EQ (v.minAngleDeg, expected[0]) << what;
    EXPECT_EQ (v.maxAngleDeg, expected[1]) << what;
    EXPECT_EQ (v.inputPivotOffsetX, expected[2]) << what;
    EXPECT_EQ (v.inputPivotOffsetY, expected[3]) << what;
    EXPECT_EQ (v.outputPivotOffsetX, expected[4]) << what;
    EXPECT_EQ (v.outputPivotOffsetY, expected[5]) << what;
}
} // namespace

TEST (ControlSpecs, KnobTableRowsAndAngleSets)
{
    const auto& t = knobSpecs();
    // The table has 43 rows, and each row's control name is also its parameter ID.
    ASSERT_EQ (t.size(), 43u);
    for (const auto& k : t)
        EXPECT_EQ (k.controlName, k.parameterId);

    // One expected row: its index in the table and the values stored there. The "frequency" field
    // is compared with isFrequency.
    struct Row
    {
        int index;
        const char* id;
        float image, min, max;
        const char* unit;
        int decimals;
        bool frequency;
    };
    // A sample of rows: image angle, then min and max angle in degrees. The range need not be
    // symmetric: filter-lowcut runs from -135 to 155.
    const Row rows[] = {
        { 0, "input-gain", 0, -130, 130, " dB", 1, false },
        { 2, "inputtransformer-drive", -135, -135, 135, " %", 0, false },
        { 4, "filter-highcut", 135, -155, 135, "", 2, true },
        { 5, "filter-lowcut", -135, -135, 155, "", 0, true },
        { 6, "subcomp-threshold", 0, -160, 140, " dB", 1, false },
        { 11, "subcomp-ratio", 0, -150, 150, ":1", 1, false },
        { 33, "eq-mid-freq", 0, -160, 140, "", 0, true },
        { 36, "eq-mid-gain", 0, -160, 140, " dB", 1, false },
        { 41, "width-monosum", 0, -140, 150, "", 0, true },
        { 42, "output-parallel-mix", 135, -135, 135, " %", 0, false },
    };
    for (const auto& r : rows)
    {
        const auto& k = t[(size_t) r.index];
        EXPECT_EQ (k.parameterId, r.id);
        EXPECT_EQ (k.imageAngleDeg, r.image) << r.id;
        EXPECT_EQ (k.minAngleDeg, r.min) << r.id;
        EXPECT_EQ (k.maxAngleDeg, r.max) << r.id;
        EXPECT_EQ (k.unitSuffix, r.unit) << r.id;
        EXPECT_EQ (k.decimals, r.decimals) << r.id;
        EXPECT_EQ (k.isFrequency, r.frequency) << r.id;
    }

    // Every knob drives a real parameter, each a different one.
    ombrix::Ombrix262Processor processor;
    juce::StringArray ids;
    for (const auto& k : t)
    {
        // Each ID must exist in the processor's parameter tree. addIfNotAlreadyThere keeps only
        // distinct IDs, so 43 at the end means no two knobs share a parameter.
        EXPECT_NE (processor.getParameterTree().getParameter (k.parameterId), nullptr) << k.parameterId;
        ids.addIfNotAlreadyThere (k.parameterId);
    }
    EXPECT_EQ (ids.size(), 43);
}

TEST (ControlSpecs, FindKnobSpecByExactName)
{
    // Lookup is an exact, case-sensitive match and returns a pointer into the table itself, so
    // eq-low-gain yields row 38. Unknown names and the empty string give null.
    ASSERT_NE (findKnobSpec ("eq-low-gain"), nullptr);
    EXPECT_EQ (findKnobSpec ("eq-low-gain"), &knobSpecs()[38]);
    EXPECT_EQ (findKnobSpec ("EQ-low-gain"), nullptr);
    EXPECT_EQ (findKnobSpec ("filter-sharp"), nullptr);
    EXPECT_EQ (findKnobSpec (""), nullptr);
}

TEST (ControlSpecs, WithoutAFileEverythingKeepsItsDefaults)
{
    ScopedControlTables keep;
    // Other tests in the same process may have loaded a control file already.
    knobSpecs() = builtInKnobSpecs();
    // With no VU entries, every skin gets the built-in VU values.
    vuPerSkin().clear();
    TestResourceFolders folders;
    // Loads a gui_controls.json this test never writes, then an empty juce::File. Neither may
    // change a table.
    loadControlsConfig (folders.configs().getChildFile ("gui_controls.json"));
    loadControlsConfig (juce::File());
    EXPECT_EQ (findKnobSpec ("input-gain")->maxAngleDeg, 130.0f);
    // From 0 to 135 degrees, with both pivots offset by 25 and 7: the values any skin absent from
    // the table gets.
    expectVu (getVuSkinSpec ("nevy"), { 0, 135, 25, 7, 25, 7 }, "nevy");
    expectVu (getVuSkinSpec ("amok"), { 0, 135, 25, 7, 25, 7 }, "amok");
}

TEST (ControlSpecs, KnobAnglesChangeOnlyWhereNamedAndStay)
{
    ScopedControlTables keep;
    TestResourceFolders folders;
    const auto before = knobSpecs();

    // Only objects under known knob names are applied. filter-sharp is no knob, output-gain is a
    // number rather than an object, and the text "-100" is still read as a number.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", R"({ "knobs": {
        "input-gain": { "maxAngleDeg": 120 },
        "filter-sharp": { "minAngleDeg": 1 },
        "output-gain": 5,
        "eq-hi-gain": { "imageAngleDeg": 10.5, "minAngleDeg": "-100", "maxAngleDeg": 99 } } })"));

    const auto* gain = findKnobSpec ("input-gain");
    EXPECT_EQ (gain->maxAngleDeg, 120.0f);
    // Fields the file leaves out keep their built-in values.
    EXPECT_EQ (gain->minAngleDeg, -130.0f);
    EXPECT_EQ (gain->imageAngleDeg, 0.0f);
    const auto* hi = findKnobSpec ("eq-hi-gain");
    EXPECT_EQ (hi->imageAngleDeg, 10.5f);
    EXPECT_EQ (hi->minAngleDeg, -100.0f);
    EXPECT_EQ (hi->maxAngleDeg, 99.0f);

    // Every other row keeps all three of its angles.
    for (size_t i = 0; i < before.size(); ++i)
    {
        if (before[i].parameterId == "input-gain" || before[i].parameterId == "eq-hi-gain")
            continue;
        EXPECT_EQ (knobSpecs()[i].minAngleDeg, before[i].minAngleDeg) << before[i].parameterId;
        EXPECT_EQ (knobSpecs()[i].maxAngleDeg, before[i].maxAngleDeg) << before[i].parameterId;
        EXPECT_EQ (knobSpecs()[i].imageAngleDeg, before[i].imageAngleDeg) << before[i].parameterId;
    }

    // A later file that no longer mentions the knob does not reset it.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", "{}"));
    EXPECT_EQ (findKnobSpec ("input-gain")->maxAngleDeg, 120.0f);
}

TEST (ControlSpecs, VuTableIsRebuiltByEveryFile)
{
    ScopedControlTables keep;
    TestResourceFolders folders;

    // amok gets two fields set on top of the VU defaults. "broken" is not an object and adds no
    // entry.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", R"({ "vu_per_skin": {
        "amok": { "minAngleDeg": -45, "inputPivotOffsetY": 9 }, "broken": 3 } })"));
    expectVu (getVuSkinSpec ("amok"), { -45, 135, 25, 9, 25, 7 }, "amok");
    expectVu (getVuSkinSpec ("nevy"), { 0, 135, 25, 7, 25, 7 }, "nevy");
    // Only amok is stored, and skin names match case-sensitively.
    EXPECT_EQ (vuPerSkin().size(), 1u);
    EXPECT_EQ (vuPerSkin().count ("Amok"), 0u);

    // Not JSON, or a root that is not an object: nothing changes, the VU table included.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", "{ vu_per_skin: "));
    // An array at the root, though valid JSON, is refused just like broken text.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", "[ { \"vu_per_skin\": {} } ]"));
    expectVu (getVuSkinSpec ("amok"), { -45, 135, 25, 9, 25, 7 }, "amok after bad files");

    // A valid file without "vu_per_skin" empties it.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", R"({ "knobs": {} })"));
    EXPECT_TRUE (vuPerSkin().empty());
    // With its entry gone, amok falls back to the defaults.
    expectVu (getVuSkinSpec ("amok"), { 0, 135, 25, 7, 25, 7 }, "amok emptied");
}

TEST (ControlSpecs, NonFiniteAndAbsurdNumbersAreSkippedOrClamped)
{
    ScopedControlTables keep;
    TestResourceFolders folders;

    // Numbers written as 1e999 are infinite once parsed.
    loadControlsConfig (folders.writeConfig ("gui_controls.json", R"({
        "knobs": {
            "input-gain": { "imageAngleDeg": 1e999, "minAngleDeg": -1e999, "maxAngleDeg": 1e300 },
            "output-gain": { "minAngleDeg": -5000 } },
        "vu_per_skin": {
            "nevy": { "minAngleDeg": 1e999, "maxAngleDeg": -1e999, "inputPivotOffsetX": 1e20,
                      "inputPivotOffsetY": -1e999, "outputPivotOffsetX": -1e20, "outputPivotOffsetY": 3 } } })"));

    const auto* gain = findKnobSpec ("input-gain");
    EXPECT_EQ (gain->imageAngleDeg, 0.0f) << "an infinity is skipped";
    EXPECT_EQ (gain->minAngleDeg, -130.0f);
    // A finite angle is held to plus or minus 360: 1e300 becomes 360 and -5000 becomes -360.
    EXPECT_EQ (gain->maxAngleDeg, 360.0f) << "an absurd angle is held to one turn";
    EXPECT_EQ (findKnobSpec ("output-gain")->minAngleDeg, -360.0f);

    const auto vu = getVuSkinSpec ("nevy");
    // Infinite VU angles are skipped too, so they keep 0 and 135.
    EXPECT_EQ (vu.minAngleDeg, 0.0f);
    EXPECT_EQ (vu.maxAngleDeg, 135.0f);
    // Finite pivot offsets are held to plus or minus 32768. The infinite input Y keeps its default
    // of 7.
    EXPECT_EQ (vu.inputPivotOffsetX, 32768.0f);
    EXPECT_EQ (vu.inputPivotOffsetY, 7.0f);
    EXPECT_EQ (vu.outputPivotOffsetX, -32768.0f);
    EXPECT_EQ (vu.outputPivotOffsetY, 3.0f);
}
