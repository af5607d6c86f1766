// What the host reads after the plug-in applies a state, a preset, a favourite
// or a program: exactly the applied value, whatever off-grid value it wrote before.

#include <gtest/gtest.h>

#include "processor/parameters/BulkChangeHold.h"
#include "processor/Ombrix262Processor.h"
#include "processor/session/PresetFiles.h"
#include "support/ResourceFolders.h"
#include "processor/session/HostView.h"
#include "processor/session/SessionTestSupport.h"

#include <map>

using namespace ombrix;
using ombrix::testing::HostView;
using ombrix::testing::TempFolder;

namespace
{
bool isSwitchOrChoice (juce::AudioProcessorParameter* p)
{
    return dynamic_cast<juce::AudioParameterBool*> (p) != nullptr || dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr
           || dynamic_cast<juce::AudioParameterInt*> (p) != nullptr;
}

// A normalised value off the grid that still snaps to step k of n.
float offGrid (int k, int steps)
{
    const float nudge = k == steps - 1 ? -0.3f : 0.3f;
    return ((float) k + nudge) / (float) (steps - 1);
}

// Every switch and choice at a step of its own (not its default), so the
// applied state is off every default.
std::map<int, int> chooseSteps (Ombrix262Processor& p)
{
    std::map<int, int> steps;
    const auto& parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        if (! isSwitchOrChoice (parameter) || presets::isPersonalParameter (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID()))
            continue;
        const int n = parameter->getNumSteps();
        steps[i] = (i * 7 + 1) % n;
    }
    return steps;
}

// The host writes, off the grid, the very steps the state will apply: the
// framework then sees nothing to change.
void writeOffGrid (HostView& host, Ombrix262Processor& p, const std::map<int, int>& steps)
{
    for (const auto& [index, k] : steps)
    {
        auto* parameter = p.getParameters()[index];
        host.write (*parameter, offGrid (k, parameter->getNumSteps()));
        ASSERT_NE (host.reads (index), (float) k / (float) (parameter->getNumSteps() - 1));
    }
}

void expectHostReadsAppliedValues (const HostView& host, Ombrix262Processor& p, const char* what)
{
    auto& tree = p.getParameterTree();
    const auto& parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        const float applied = tree.getRawParameterValue (ranged->getParameterID())->load();
        EXPECT_EQ (host.reads (i), ranged->getValue()) << what << ": " << ranged->getParameterID();
        if (isSwitchOrChoice (ranged))
        {
            EXPECT_EQ (host.reads (i), ranged->convertTo0to1 (applied)) << what << ": " << ranged->getParameterID();
        }
    }
}
} // namespace

TEST (HostView, EverySwitchAndChoiceReadsTheAppliedValueAfterStatePresetFavouriteAndProgram)
{
    TempFolder t;
    const ScopedResourceRootsOverride roots (t / "module/plugin.so", t / "user");

    Ombrix262Processor source;
    auto steps = chooseSteps (source);
    ASSERT_GE (steps.size(), 25u) << "every switch and choice of the layout";
    for (const auto& [index, k] : steps)
        source.getParameters()[index]->setValueNotifyingHost ((float) k / (float) (source.getParameters()[index]->getNumSteps() - 1));
    // The master switch may have moved the section enables: the state holds what stands.
    for (auto& [index, k] : steps)
        k = juce::roundToInt (source.getParameters()[index]->getValue() * (float) (source.getParameters()[index]->getNumSteps() - 1));

    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);
    const auto preset = t / "p.omb262preset";
    ASSERT_TRUE (presets::writePresetXml (preset, "p", {}, source.getParameterTree(), {}, "c"));
    const auto favourite = source.getParameterTree().copyState();

    struct Case
    {
        const char* what;
        std::function<void (Ombrix262Processor&)> apply;
    };
    const Case cases[] = {
        { "state", [&] (Ombrix262Processor& p) { p.setStateInformation (chunk.getData(), (int) chunk.getSize()); } },
        { "preset", [&] (Ombrix262Processor& p) {
             const BulkChangeHoldScope hold (p.getBulkChangeHold());
             ASSERT_TRUE (presets::loadPreset (preset, p.getParameterTree()));
         } },
        { "favourite", [&] (Ombrix262Processor& p) {
             const BulkChangeHoldScope hold (p.getBulkChangeHold());
             presets::applyParameterState (p.getParameterTree(), favourite);
         } },
    };

    for (const auto& c : cases)
    {
        Ombrix262Processor p;
        HostView host (p);
        // Reach the steps first, then write them off the grid.
        c.apply (p);
        writeOffGrid (host, p, steps);
        c.apply (p);
        expectHostReadsAppliedValues (host, p, c.what);
        for (const auto& [index, k] : steps)
            EXPECT_EQ (host.reads (index), (float) k / (float) (p.getParameters()[index]->getNumSteps() - 1))
                << c.what << ": " << p.getParameters()[index]->getName (64);
    }

    // A program sets its own values: whatever the host wrote, it reads them back.
    for (int program = 0; program < 8; ++program)
    {
        Ombrix262Processor p;
        HostView host (p);
        p.setCurrentProgram (program);
        std::map<int, int> current;
        for (const auto& [index, k] : steps)
        {
            auto* parameter = p.getParameters()[index];
            current[index] = juce::roundToInt (parameter->getValue() * (float) (parameter->getNumSteps() - 1));
        }
        writeOffGrid (host, p, current);
        p.setCurrentProgram (program);
        expectHostReadsAppliedValues (host, p, "program");
    }
}
