// Sessions as a host sees them: programs and state chunks through the built bundle.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tools/ombrix-host/ModuleFactoryInfo.h"

#include "processor/parameters/ParameterLayout.h"

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ombrix::host::pathForHosting (juce::File (OMBRIX_VST3_PATH)).getFullPathName());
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

bool waitFor (const std::function<bool()>& condition)
{
    const auto until = juce::Time::getMillisecondCounter() + 3000;
    while (! condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}

// Every parameter's value as the plug-in runs it: the real units of its saved state,
// normalised with the parameter's own range.
std::map<juce::String, float> valuesThePlugInRuns (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock chunk;
    instance.getStateInformation (chunk);
    std::map<juce::String, float> values;
    // The host wraps the component's chunk in its own record.
    const auto hostRecord = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    auto* component = hostRecord != nullptr ? hostRecord->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return values;
    juce::MemoryBlock componentChunk;
    componentChunk.fromBase64Encoding (component->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (componentChunk.getData(), (int) componentChunk.getSize());
    if (xml == nullptr)
        return values;
    for (const auto& spec : ombrix::parameterTable())
        if (auto* child = xml->getChildByAttribute ("id", spec.id))
        {
            const juce::NormalisableRange<float> range (spec.start, spec.end, spec.step, spec.skew);
            values[spec.id] = range.convertTo0to1 ((float) child->getDoubleAttribute ("value"));
        }
    return values;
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
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    auto other = loadBundle();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (parameterNamed (*other, "Comp Threshold")->getCurrentValueAsText(), "-4.0 dB");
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

// A host that selects a program shows, and may automate from, what it reads back: every
// parameter must read what the plug-in now runs, program after program.
TEST (HostedSession, ProgramChangesReachTheHostsViewOfEveryParameter)
{
    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), 8);
    const auto& table = ombrix::parameterTable();
    const auto& parameters = instance->getParameters();

    for (const int program : { 4, 5, 6, 7, 1, 2, 3, 0, 5 })
    {
        SCOPED_TRACE (instance->getProgramName (program));
        instance->setCurrentProgram (program);
        EXPECT_EQ (instance->getCurrentProgram(), program);

        const auto running = valuesThePlugInRuns (*instance);
        ASSERT_EQ (running.size(), table.size());
        const auto hostAgrees = [&] {
            for (size_t i = 0; i < table.size(); ++i)
                if (std::abs (parameters[(int) i]->getValue() - running.at (table[i].id)) > 1.0e-6f)
                    return false;
            return true;
        };
        EXPECT_TRUE (waitFor (hostAgrees));
        for (size_t i = 0; i < table.size(); ++i)
            EXPECT_NEAR (parameters[(int) i]->getValue(), running.at (table[i].id), 1.0e-6f) << table[i].id;
    }

    // The numbers of the program the issue was found with: "Punchy Master" runs -8 dB.
    instance->setCurrentProgram (5);
    EXPECT_TRUE (waitFor ([&] { return parameterNamed (*instance, "Comp Threshold")->getCurrentValueAsText() == "-8.0 dB"; }));
}
