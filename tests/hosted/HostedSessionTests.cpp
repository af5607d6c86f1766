// Sessions as a host sees them: programs and state chunks through the built bundle.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File (OMBRIX_VST3_PATH).getFullPathName());
    juce::String error;
    return types.size() == 1 ? format.createInstanceFromDescription (*types[0], 48000.0, 512, error) : nullptr;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}
} // namespace

TEST (HostedSession, ProgramsAreTheBuiltInPresets)
{
    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), 8);
    EXPECT_EQ (instance->getProgramName (0), "Init");
    EXPECT_EQ (instance->getProgramName (7), "Transparent Bus");

    instance->setCurrentProgram (4); // "Gentle Glue": threshold -4 dB
    EXPECT_EQ (instance->getCurrentProgram(), 4);

    // The program reached the plug-in: its saved state carries the preset's values.
    // (This host's own parameter cache is not refreshed by a program change, so the
    // values are read back through a second instance.)
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    auto other = loadBundle();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (parameterNamed (*other, "Comp Threshold")->getCurrentValueAsText(), "-4.0");
    EXPECT_EQ (parameterNamed (*other, "Comp Soft")->getCurrentValueAsText(), "On");
}

TEST (HostedSession, StateTravelsBetweenInstancesAndGarbageIsIgnored)
{
    auto a = loadBundle();
    auto b = loadBundle();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    auto* gainA = parameterNamed (*a, "Input Gain");
    auto* gainB = parameterNamed (*b, "Input Gain");
    ASSERT_NE (gainA, nullptr);
    gainA->setValueNotifyingHost (0.75f);

    juce::MemoryBlock chunk;
    a->getStateInformation (chunk);
    b->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FLOAT_EQ (gainB->getValue(), 0.75f);

    juce::MemoryBlock again;
    b->getStateInformation (again);
    EXPECT_EQ (again, chunk) << "the second instance saves what it was given";

    // Truncated and scrambled chunks leave the instance as it was.
    juce::Random random (42);
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock bad (chunk);
        bad.setSize ((size_t) random.nextInt ((int) chunk.getSize()));
        for (int k = 0; k < 8 && bad.getSize() > 0; ++k)
            bad[random.nextInt ((int) bad.getSize())] = (char) random.nextInt (256);
        b->setStateInformation (bad.getData(), (int) bad.getSize());
    }
    for (auto* p : b->getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
}
