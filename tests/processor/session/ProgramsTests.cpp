/*
 * Tests that the processor offers its built-in factory preset table as host programs. With no
 * preset files present there are eight programs, and indices outside 0..7 give empty names and
 * select nothing. Selecting a program applies its values as one bulk change: the modified flag
 * clears, the name and factory source are recorded with no file, and the oversampling choice
 * carries over. The helpers read and write parameters in real units.
 */
#include <gtest/gtest.h>

#include "processor/session/FactoryPresets.h"
#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"

using namespace ombrix;
namespace ids = ombrix::ParameterIds;

namespace
{
// Converts the real value through the parameter's own range before notifying the host, so callers
// pass real units such as 4.0 dB.
void set (Ombrix262Processor& p, const juce::String& id, float real)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (real));
}

float get (Ombrix262Processor& p, const juce::String& id) { return p.getParameterTree().getRawParameterValue (id)->load(); }

// The default is stored normalised; converting it back gives the real default that get returns.
float defaultOf (Ombrix262Processor& p, const juce::String& id)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}
} // namespace

// The test binary ships no factory preset files, so the built-in table is in use.
TEST (Programs, BuiltInTableAsPrograms)
{
    Ombrix262Processor p;
    ASSERT_EQ (p.getNumPrograms(), 8);
    const char* names[] = { "Init", "SLL Default", "Nevy Default", "Amok Default",
                            "Gentle Glue", "Punchy Master", "Warm Vintage", "Transparent Bus" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (p.getProgramName (i), names[i]);
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (8), "");
    EXPECT_EQ (p.getCurrentProgram(), 0);

    set (p, ids::inputGain, 4.0f);
    // Each bad index must leave program 0 selected and inputGain at 4, so nothing from any program
    // was applied.
    for (int bad : { -1, 8, 1000 })
    {
        p.setCurrentProgram (bad);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_FLOAT_EQ (get (p, ids::inputGain), 4.0f);
    }
}

TEST (Programs, SelectingAProgramAppliesItAsOneBulkChange)
{
    Ombrix262Processor p;
    // Oversampling is set first so the later check can show that a program leaves it as it was.
    set (p, ids::outputOversampling, 3.0f);
    p.setLastPresetName ("Mine");
    p.setLastPresetSource ("user");
    p.setLastPresetFile ("/somewhere/Mine.omb262preset");
    p.setPresetModified (true);

    p.setCurrentProgram (4); // "Gentle Glue"
    EXPECT_EQ (p.getCurrentProgram(), 4);
    EXPECT_NEAR (get (p, ids::compressorThreshold), -4.0f, 1e-5f);
    EXPECT_NEAR (get (p, ids::compressorMakeup), 0.5f, 1e-5f);
    EXPECT_EQ (get (p, ids::compressorSoft), 1.0f);
    EXPECT_EQ (get (p, ids::outputParallelMix), 90.0f);
    EXPECT_FALSE (p.isPresetModified()) << "a program is a bulk change";
    // The editor names what the host selected: no file is loaded now.
    EXPECT_EQ (p.getLastPresetName(), "Gentle Glue");
    EXPECT_EQ (p.getLastPresetSource(), "factory");
    EXPECT_EQ (p.getLastPresetFile(), "");

    // "SLL Default" after another preset: every parameter at its default but the personal one.
    p.setCurrentProgram (1);
    for (auto* parameter : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID;
        if (id == ids::outputOversampling)
            EXPECT_EQ (get (p, id), 3.0f);
        else
            EXPECT_NEAR (get (p, id), defaultOf (p, id), 1e-4f) << id;
        // A bulk change must leave the previous and settled values equal to the new value for
        // every parameter.
        EXPECT_EQ (p.getPreviousValue (id), get (p, id)) << id;
        EXPECT_EQ (p.getSettledValue (id), get (p, id)) << id;
    }
    EXPECT_EQ (get (p, ids::inputCircuitSelector), 0.0f);
}

TEST (Programs, EveryProgramKeepsEveryValueInRange)
{
    Ombrix262Processor p;
    const auto& table = presets::getBuiltInFactoryPresets();
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        p.setCurrentProgram (i);
        for (const auto& v : table[(size_t) i].values)
        {
            // ASSERT stops here before get would read a parameter that does not exist.
            ASSERT_NE (p.getParameterTree().getParameter (v.id), nullptr) << v.id;
            EXPECT_NEAR (get (p, v.id), v.value, 1e-3f) << table[(size_t) i].name << " " << v.id;
        }
    }
}
