// The audio thread as a host runs it: the built bundle processes on a thread of its own
// while the host automates with every block, changes the oversampling factor and, from
// its message thread, opens the window and loads programs and saved states. Every
// process call, from the host's call into the module down, is counted for allocations,
// frees and locks: this executable replaces the allocator and the lock functions, and
// the module's calls bind to them. Then what the automation must still reach: the saved
// state, the preset's modified mark and the master switch's own edits, but never the host
// again as an edit.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include "hosted/HostedBundle.h"
#include "hosted/WindowSession.h"
#include "processor/parameters/ParameterIds.h"
#include "support/AllocationCounter.h"

namespace
{
using ombrix::testing::hostIndexOf;


// What the audio thread saw: blocks run, blocks with an allocation, free or lock, and
// the call stack of the first.
struct Violations
{
    int blocks = 0;
    int blocksWithEvents = 0;
    std::size_t allocations = 0, frees = 0, locks = 0;
    std::string firstStack;
};

using namespace Steinberg;

// A host's parameter queues, with room for a few points per parameter and never an
// allocation. Owned by the host, so reference counting is a no-op.
class PointQueue final : public Vst::IParamValueQueue
{
public:
    Vst::ParamID id = 0;
    int32 points = 0;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return points; }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= points)
            return kResultFalse;
        offset = offsets[(size_t) index];
        value = values[(size_t) index];
        return kResultTrue;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (points == (int32) values.size())
            return kResultFalse;
        index = points++;
        offsets[(size_t) index] = offset;
        values[(size_t) index] = value;
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::array<int32, 8> offsets {};
    std::array<Vst::ParamValue, 8> values {};
};

class ChangeList final : public Vst::IParameterChanges
{
public:
    void clear() { used = 0; }

    int32 PLUGIN_API getParameterCount() override { return used; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < used; ++index)
            if (queues[(size_t) index].id == id)
                return &queues[(size_t) index];
        if (used == (int32) queues.size())
            return nullptr;
        index = used++;
        queues[(size_t) index].id = id;
        queues[(size_t) index].points = 0;
        return &queues[(size_t) index];
    }

    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::array<PointQueue, 128> queues;
    int32 used = 0;
};

// The host's audio thread: calls the module's process() with blocks of programme until
// stopped, counting each call and nothing of the host's own work around it. Automation
// arrives as a host sends it, in the call's parameter queues: a few parameters move every
// block, with several points each.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instanceToRun, int blockSizeToUse, bool automate)
        : instance (instanceToRun), blockSize (blockSizeToUse), automating (automate),
          block (2, blockSizeToUse)
    {
        for (auto* parameter : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                ids.push_back ((Vst::ParamID) hosted->getParameterID().getLargeIntValue());
        // The framework's visitor gives the same pointer; this older call is shorter.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        auto* component = static_cast<Vst::IComponent*> (instance.getPlatformSpecificData());
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        if (component != nullptr)
            component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop();
        if (processor != nullptr)
            processor->release();
    }

    void stop()
    {
        keepRunning = false;
        if (thread.joinable())
            thread.join();
    }

    // Sends a parameter change with the next block, as a host's automation does: a point
    // at the block's start with another value, the value itself halfway.
    void send (int parameterIndex, float normalised)
    {
        pendingIndex = parameterIndex;
        pendingValue = normalised;
        pending = true;
        while (pending && keepRunning)
            std::this_thread::yield();
    }

    bool hasProcessor() const { return processor != nullptr && ids.size() >= (size_t) ombrix::numParameters; }
    int blocksRun() const { return blocks.load(); }
    const Violations& result() const { return violations; }

private:
    void run()
    {
        if (! hasProcessor())
            return;

        const int oversampling = hostIndexOf (ombrix::ParameterIds::outputOversampling);
        juce::Random random (262);
        double phase = 0.0;

        Vst::AudioBusBuffers input {}, output {};
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inputChannels.data();
        output.channelBuffers32 = outputChannels.data();

        Vst::ProcessContext context {};
        context.sampleRate = 48000.0;
        context.tempo = 120.0;
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.processContext = &context;

        while (keepRunning)
        {
            inputChanges.clear();
            outputChanges.clear();
            int32 index = 0;
            if (automating)
                for (int k = 0; k < 4; ++k)
                    if (const int which = random.nextInt (ombrix::numParameters); which != oversampling)
                        if (auto* queue = inputChanges.addParameterData (ids[(size_t) which], index))
                            for (int point = 0; point < 3; ++point)
                                queue->addPoint (point * blockSize / 3, random.nextFloat(), index);
            if (automating)
                for (auto* id : alwaysAutomated)
                    if (auto* queue = inputChanges.addParameterData (ids[(size_t) hostIndexOf (id)], index))
                        for (int point = 0; point < 2; ++point)
                            queue->addPoint (point * blockSize / 2, random.nextFloat(), index);
            const bool sending = pending.load();
            if (sending)
                if (auto* queue = inputChanges.addParameterData (ids[(size_t) pendingIndex.load()], index))
                {
                    queue->addPoint (0, 1.0 - pendingValue.load(), index);
                    queue->addPoint (blockSize / 2, pendingValue.load(), index);
                }

            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = (float) (0.25 * std::sin (phase) + 0.02 * (random.nextFloat() * 2.0f - 1.0f));
                inputBuffer.setSample (0, i, x);
                inputBuffer.setSample (1, i, -x);
                phase += 0.0654;
            }

            {
                ombrix::test::AllocationCounter counter;
                processor->process (data);
                const auto events = counter.count() + counter.frees() + counter.locks();
                if (events > 0)
                {
                    if (violations.blocksWithEvents++ == 0)
                        violations.firstStack = counter.firstEventStack();
                    violations.allocations += counter.count();
                    violations.frees += counter.frees();
                    violations.locks += counter.locks();
                }
            }
            context.projectTimeSamples += blockSize;
            context.continousTimeSamples += blockSize;
            if (sending)
                pending = false;
            ++violations.blocks;
            ++blocks;
            // A real-time thread waits for the device; this one yields so the message
            // thread keeps up on a loaded machine.
            std::this_thread::yield();
        }
    }

    // Besides four parameters picked at random each block: a section's enable and a choice
    // that reseeds the circuits' variation.
    static constexpr std::array<const char*, 2> alwaysAutomated { ombrix::ParameterIds::filterEnable,
                                                                  ombrix::ParameterIds::outputAge };

    juce::AudioPluginInstance& instance;
    const int blockSize;
    const bool automating;
    juce::AudioBuffer<float> block;
    juce::AudioBuffer<float> inputBuffer { 2, blockSize };
    std::array<float*, 2> inputChannels { inputBuffer.getWritePointer (0), inputBuffer.getWritePointer (1) };
    std::array<float*, 2> outputChannels { block.getWritePointer (0), block.getWritePointer (1) };
    std::vector<Vst::ParamID> ids;
    Vst::IAudioProcessor* processor = nullptr;
    ChangeList inputChanges, outputChanges;
    std::atomic<bool> pending { false };
    std::atomic<int> pendingIndex { 0 };
    std::atomic<float> pendingValue { 0.0f };
    std::atomic<bool> keepRunning { true };
    std::atomic<int> blocks { 0 };
    Violations violations;
    std::thread thread;
};

// Pumps the host's message loop until the audio thread has run `count` more blocks.
void pumpForBlocks (const AudioThread& audio, int count)
{
    const int until = audio.blocksRun() + count;
    while (audio.blocksRun() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

struct Scenario
{
    const char* name;
    bool editorOpen, automate, changeFactors, loadPresets;
};

std::ostream& operator<< (std::ostream& out, const Scenario& scenario) { return out << scenario.name; }

class HostedRealtime : public ::testing::TestWithParam<Scenario>
{
};
} // namespace

TEST_P (HostedRealtime, NothingOnTheAudioThreadAllocatesFreesOrLocks)
{
    const auto scenario = GetParam();
    // Without an X server the host's window for the editor cannot be made at all.
    if (scenario.editorOpen && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display";
    constexpr int blockSize = 256;
    auto instance = ombrix::testing::loadBuiltBundle (48000.0, blockSize);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (scenario.editorOpen)
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    // A saved state to load while the audio runs, taken from another program.
    juce::MemoryBlock savedState;
    instance->setCurrentProgram (5);
    instance->getStateInformation (savedState);
    instance->setCurrentProgram (0);

    AudioThread audio (*instance, blockSize, scenario.automate);
    ASSERT_TRUE (audio.hasProcessor());
    const auto& parameters = instance->getParameters();
    const int oversampling = hostIndexOf (ombrix::ParameterIds::outputOversampling);

    pumpForBlocks (audio, 40);
    for (int round = 0; round < 4; ++round)
    {
        if (scenario.changeFactors)
        {
            // 2x, 4x, 8x, 16x and back: each asks the plug-in to rebuild its oversamplers.
            const float factor = (float) ((round + 1) % 4) / 3.0f;
            parameters[oversampling]->setValueNotifyingHost (factor);
            audio.send (oversampling, factor);
            pumpForBlocks (audio, 30);
        }
        if (scenario.loadPresets)
        {
            instance->setCurrentProgram (1 + round);
            pumpForBlocks (audio, 20);
            instance->setStateInformation (savedState.getData(), (int) savedState.getSize());
            pumpForBlocks (audio, 20);
        }
        if (! scenario.changeFactors && ! scenario.loadPresets)
            pumpForBlocks (audio, 40);
    }
    audio.stop();

    const auto& seen = audio.result();
    EXPECT_GT (seen.blocks, 100);
    EXPECT_EQ (seen.blocksWithEvents, 0) << seen.allocations << " allocations, " << seen.frees << " frees and "
                                         << seen.locks << " locks in " << seen.blocks
                                         << " blocks; the first from:\n"
                                         << seen.firstStack;

    if (editor != nullptr)
    {
        instance->editorBeingDeleted (editor.get());
        editor.reset();
    }
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Host, HostedRealtime,
                          ::testing::Values (Scenario { "WindowClosed", false, false, false, false },
                                             Scenario { "WindowClosedLoadingPresets", false, false, false, true },
                                             Scenario { "WindowOpen", true, false, false, false },
                                             Scenario { "WindowOpenLoadingPresets", true, false, false, true },
                                             Scenario { "WindowClosedAutomating", false, true, true, false },
                                             Scenario { "WindowOpenAutomating", true, true, true, false },
                                             Scenario { "WindowOpenAutomatingLoadingPresets", true, true, true, true }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

namespace
{
// What the plug-in tells the host as its own edits: its performEdit calls reach the host's
// copy of the parameter and that copy's listeners. Called on the plug-in's message thread.
class HostSideEdits final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (juce::isPositiveAndBelow (index, (int) edits.size()))
            ++edits[(size_t) index];
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    int of (int index) const { return edits[(size_t) index].load(); }

private:
    std::array<std::atomic<int>, 256> edits {};
};

// The plug-in's own state inside the chunk the host saves now.
std::unique_ptr<juce::XmlElement> savedState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock chunk;
    instance.getStateInformation (chunk);
    const auto file = juce::File::createTempFile (".chunk");
    file.replaceWithData (chunk.getData(), chunk.getSize());
    auto state = ombrix::testing::ownState (file);
    file.deleteFile();
    return state;
}

// Pumps the host's message loop until the condition holds, for 20 s at most.
template <typename Condition>
bool waitFor (Condition&& condition)
{
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    while (! condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}
} // namespace

TEST (HostedAutomation, ReachesThePluginsObserversButNeverTheHostAsAnEdit)
{
    using namespace ombrix::ParameterIds;
    auto instance = ombrix::testing::loadBuiltBundle (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    HostSideEdits edits;
    instance->addListener (&edits);
    AudioThread audio (*instance, 256, false);
    ASSERT_TRUE (audio.hasProcessor());

    struct Case
    {
        const char* id;
        float normalised;
        double saved; // in the state, in the parameter's own units
    };
    // clang-format off
    const std::array<Case, 5> cases { {
        { outputGain,         0.75f, 6.0 }, // -12..12 dB
        { outputAge,          1.0f,  3.0 }, // the last choice
        { filterEnable,       0.0f,  0.0 },
        { outputAutoGain,     1.0f,  1.0 },
        { outputOversampling, 1.0f,  3.0 }, // 16x
    } };
    // clang-format on

    auto showsEveryCase = [&] {
        const auto state = savedState (*instance);
        if (state == nullptr || state->getIntAttribute ("presetModified") != 1)
            return false;
        for (const auto& c : cases)
            if (ombrix::testing::parameterValue (*state, c.id).getDoubleValue() != c.saved)
                return false;
        return true;
    };

    // The preset counts as modified once a change arrives outside the hold that follows
    // the instance's own set-up: the gain moves away and back until one has.
    bool shown = false;
    for (int round = 0; round < 10 && ! shown; ++round)
    {
        audio.send (hostIndexOf (outputGain), 0.5f);
        for (const auto& c : cases)
            audio.send (hostIndexOf (c.id), c.normalised);
        shown = waitFor (showsEveryCase);
    }
    EXPECT_TRUE (shown) << "the saved state lacks the automated values or the modified mark";

    // The master switch answers automation with edits of its own, which the host must
    // hear; they come after any echo of the changes above would have.
    const int eqOn = hostIndexOf (eqEnable);
    auto* eqOnSeenByHost = instance->getParameters()[eqOn];
    audio.send (hostIndexOf (inputEnable), 0.0f);
    EXPECT_TRUE (waitFor ([&] { return eqOnSeenByHost->getValue() < 0.5f; })) << "switching the master off switches the sections off";
    audio.send (hostIndexOf (inputEnable), 1.0f);
    EXPECT_TRUE (waitFor ([&] { return eqOnSeenByHost->getValue() > 0.5f; })) << "switching it on restores them";
    EXPECT_GE (edits.of (eqOn), 2);

    for (const auto* id : { outputGain, outputAge, filterEnable, outputAutoGain, outputOversampling, inputEnable })
        EXPECT_EQ (edits.of (hostIndexOf (id)), 0) << id << ": the host's own automation came back as an edit";

    audio.stop();
    instance->removeListener (&edits);
    instance->releaseResources();
}

// A host that saves from a thread other than the plug-in's message thread, right after a
// block brought automation, gets what it sent: the plug-in's message thread tells the
// tree up to 200 ms later.
TEST (HostedAutomation, AStateSavedRightAfterTheBlockHoldsTheAutomatedValue)
{
    using namespace ombrix::ParameterIds;
    auto instance = ombrix::testing::loadBuiltBundle (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    AudioThread audio (*instance, 256, false);
    ASSERT_TRUE (audio.hasProcessor());

    // The output gain runs -12..12 dB.
    for (const float normalised : { 0.75f, 0.25f, 1.0f, 0.5f, 0.0f })
    {
        audio.send (hostIndexOf (outputGain), normalised);
        // The host's own thread: the plug-in's message thread is its own on Linux.
        const auto state = savedState (*instance);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (ombrix::testing::parameterValue (*state, outputGain).getDoubleValue(), -12.0 + 24.0 * normalised);
    }

    audio.stop();
    instance->releaseResources();
}

// A host runs many instances in one process, and the module's statics are shared by all
// of them: while one instance applies states (a project loading, a user clicking through
// presets), another's automation must still mark its preset as modified and its master
// switch must still switch its sections.
TEST (HostedAutomation, AnotherInstanceApplyingStatesHoldsNoneOfThisOnesChanges)
{
    using namespace ombrix::ParameterIds;
    auto other = ombrix::testing::loadBuiltBundle (48000.0, 256);
    auto instance = ombrix::testing::loadBuiltBundle (48000.0, 256);
    ASSERT_NE (other, nullptr);
    ASSERT_NE (instance, nullptr);
    other->prepareToPlay (48000.0, 256);
    instance->prepareToPlay (48000.0, 256);
    juce::MemoryBlock otherState;
    other->getStateInformation (otherState);
    AudioThread audio (*instance, 256, false);
    ASSERT_TRUE (audio.hasProcessor());

    // The other instance applies its state again and again, each time well within the
    // time a state's changes are held for.
    auto whileTheOtherApplies = [&] (auto&& condition) {
        const auto until = juce::Time::getMillisecondCounter() + 20000;
        for (;;)
        {
            other->setStateInformation (otherState.getData(), (int) otherState.getSize());
            if (condition())
                return true;
            if (juce::Time::getMillisecondCounter() > until)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    };

    audio.send (hostIndexOf (outputGain), 0.75f); // +6 dB
    EXPECT_TRUE (whileTheOtherApplies ([&] {
        const auto state = savedState (*instance);
        return state != nullptr && state->getIntAttribute ("presetModified") == 1
               && ombrix::testing::parameterValue (*state, outputGain).getDoubleValue() == 6.0;
    })) << "the automation did not mark the preset as modified";

    auto* eqOnSeenByHost = instance->getParameters()[hostIndexOf (eqEnable)];
    audio.send (hostIndexOf (inputEnable), 0.0f);
    EXPECT_TRUE (whileTheOtherApplies ([&] { return eqOnSeenByHost->getValue() < 0.5f; }))
        << "switching the master off did not switch the sections off";

    audio.stop();
    instance->releaseResources();
    other->releaseResources();
}
