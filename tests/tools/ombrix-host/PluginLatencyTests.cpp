// The latency the host tool compensates an LV2 render by is what the plug-in's settings
// give, whatever the plug-in's own threads are doing meanwhile.

#include <gtest/gtest.h>

#include "../../../tools/ombrix-host/PluginLatency.h"

namespace
{

int latencyFor (int factor) { return factor == 16 ? 6 : 4; }

// Behaves as the framework's LV2 hosting and our plug-in do. A setting the host makes
// reaches the plug-in with its next block; a new factor takes over a few blocks later, and
// the latency port tells it only once the plug-in's message thread has passed it on. Every
// preparation re-creates the instance from the state, which computes the latency of its
// settings at once; the port tells it with the first block.
class Lv2LikeInstance final : public juce::AudioPluginInstance
{
public:
    explicit Lv2LikeInstance (juce::String formatName)
        : AudioPluginInstance (BusesProperties()
                                   .withInput ("in", juce::AudioChannelSet::stereo())
                                   .withOutput ("out", juce::AudioChannelSet::stereo())),
          format (std::move (formatName))
    {
    }

    void setFactorFromHost (int newFactor) { pendingFactor = newFactor; }

    bool messageThreadStalled = false;
    int blocksRun = 0;

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "fake";
        d.pluginFormatName = format;
    }
    const juce::String getName() const override { return "fake"; }

    void prepareToPlay (double, int) override
    {
        prepared = true;
        factor = savedFactor;
        swapInBlocks = 0;
        told = latencyFor (factor);
    }
    void releaseResources() override { prepared = false; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ASSERT_TRUE (prepared);
        buffer.clear();
        ++blocksRun;
        if (pendingFactor != 0)
        {
            savedFactor = pendingFactor;
            pendingFactor = 0;
            swapInBlocks = 3;
        }
        if (swapInBlocks > 0 && --swapInBlocks == 0)
        {
            factor = savedFactor;
            if (! messageThreadStalled)
                told = latencyFor (factor);
        }
        setLatencySamples (told);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::String format;
    bool prepared = false;
    int pendingFactor = 0, savedFactor = 2, factor = 2, swapInBlocks = 0, told = 0;
};

TEST (HostToolLv2Latency, IsTheSettingsLatencyWhenThePluginsMessageThreadLags)
{
    for (const bool stalled : { false, true })
    {
        SCOPED_TRACE (stalled ? "message thread stalled" : "message thread on time");
        Lv2LikeInstance instance ("LV2");
        instance.prepareToPlay (48000.0, 512);
        instance.setLatencySamples (latencyFor (2));
        instance.releaseResources();
        instance.messageThreadStalled = stalled;
        instance.setFactorFromHost (16);

        EXPECT_EQ (ombrix::host::deliverSettingsToLv2 (instance, 48000.0, 512, 2), latencyFor (16));
    }
}

TEST (HostToolLv2Latency, LeavesOtherFormatsAlone)
{
    Lv2LikeInstance instance ("VST3");
    EXPECT_EQ (ombrix::host::deliverSettingsToLv2 (instance, 48000.0, 512, 2), -1);
    EXPECT_EQ (instance.blocksRun, 0);
}

} // namespace
