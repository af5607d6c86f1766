// A strict host's view of a restore, through the built bundle: after a state is
// set, every switch and choice reads exactly the value the state holds, whatever
// off-grid value the host wrote before.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tools/ombrix-host/ModuleFactoryInfo.h"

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

// Lets the host pass its edits to the plug-in (its dispatcher runs on this thread).
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

} // namespace

TEST (HostedRestore, EverySwitchAndChoiceReadsTheRestoredValueExactly)
{
    auto instance = loadBundle();
    ASSERT_NE (instance, nullptr);

    // Every discrete parameter of the plug-in (not the host's bypass and program
    // parameters, nor the personal oversampling factor), at a step of its own.
    struct Discrete
    {
        juce::AudioProcessorParameter* parameter;
        int steps, target;
    };
    std::vector<Discrete> discrete;
    int switches = 0;
    for (auto* p : instance->getParameters())
    {
        if (p->getParameterIndex() >= 85 || ! p->isDiscrete() || p->getName (64) == "Oversampling")
            continue;
        const int steps = p->getNumSteps();
        ASSERT_GE (steps, 2) << p->getName (64);
        ASSERT_LE (steps, 16) << p->getName (64);
        discrete.push_back ({ p, steps, (int) discrete.size() % steps });
        switches += steps == 2 ? 1 : 0;
    }
    ASSERT_GE (switches, 20) << "the ten enables and the other switches";

    const auto exact = [] (const Discrete& d, int step) { return (float) step / (float) (d.steps - 1); };
    // Off the grid, yet on the same step: the framework sees nothing to change.
    const auto offGrid = [] (const Discrete& d) {
        return ((float) d.target + (d.target == d.steps - 1 ? -0.3f : 0.3f)) / (float) (d.steps - 1);
    };

    // The master switch may move the section enables: write the enables first and
    // record the state as it then stands.
    for (const auto& d : discrete)
        d.parameter->setValueNotifyingHost (exact (d, d.target));
    settle();
    for (auto& d : discrete)
        d.target = juce::roundToInt (d.parameter->getValue() * (float) (d.steps - 1));

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    for (const auto& d : discrete)
        d.parameter->setValueNotifyingHost (offGrid (d));
    settle();
    int offGridReads = 0;
    for (const auto& d : discrete)
        offGridReads += d.parameter->getValue() != exact (d, d.target) ? 1 : 0;
    ASSERT_GT (offGridReads, 0) << "the host must start from its own off-grid values";

    instance->setStateInformation (state.getData(), (int) state.getSize());
    settle();

    for (const auto& d : discrete)
        EXPECT_EQ (d.parameter->getValue(), exact (d, d.target)) << d.parameter->getName (64);
}
