#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "gui/skin/SkinCache.h"
#include "processor/LatencyNotifier.h"
#include "processor/Ombrix262Processor.h"
#include "processor/ProcessorTestRig.h"
#include "processor/parameters/ParameterIds.h"

using juce::AudioChannelSet;

namespace
{
// Counts what the processor tells a host about latency.
struct LatencyListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyReports;
    }
    int latencyReports = 0;
};

struct CountingProcessor final : ombrix::Ombrix262Processor
{
    void parameterChanged (const juce::String& id, float value) override
    {
        ++calls[id];
        Ombrix262Processor::parameterChanged (id, value);
    }
    std::map<juce::String, int> calls;
};
} // namespace

TEST (Ombrix262Processor, FixedAnswersAndStartValues)
{
    ombrix::Ombrix262Processor p;
    EXPECT_EQ (p.getName(), "Ombrix 262");
    EXPECT_EQ (p.getTailLengthSeconds(), 1.5);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());

    EXPECT_EQ (p.getParameterTree().state.getType().toString(), "OMBRIX_STATE");
    // The factor the parameter starts at, 2x: requested is what the parameter holds.
    EXPECT_EQ (p.getRequestedOversamplingIndex(), 1);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getLatencyNotifier().lastLatency, 0);
    EXPECT_TRUE (p.getLatencyNotifier().isTimerRunning());
    EXPECT_EQ (p.getLatencyNotifier().getTimerInterval(), 33);
    EXPECT_FALSE (p.isPresetModified());
}

TEST (Ombrix262Processor, BusLayoutsOnlyMatchingMonoOrStereo)
{
    ombrix::Ombrix262Processor p;
    struct Case
    {
        AudioChannelSet in, out;
        bool ok;
    };
    const Case cases[] = {
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::disabled(), AudioChannelSet::disabled(), false },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { AudioChannelSet::discreteChannels (2), AudioChannelSet::discreteChannels (2), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.in);
        l.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (l), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // The host can actually switch the instance to mono and back.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (AudioChannelSet::mono());
    mono.outputBuses.add (AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
}

TEST (Ombrix262Processor, LatencyNotifierReportsTheLatestValueOncePerTick)
{
    ombrix::Ombrix262Processor p;
    LatencyListener host;
    p.addListener (&host);
    auto& notifier = p.getLatencyNotifier();

    p.setRequestedLatencySamples (128);
    p.setRequestedLatencySamples (256);
    notifier.timerCallback();
    EXPECT_EQ (host.latencyReports, 1);
    EXPECT_EQ (p.getLatencySamples(), 256);
    EXPECT_EQ (notifier.lastLatency, 256);

    notifier.timerCallback();
    EXPECT_EQ (host.latencyReports, 1);

    // Goes and comes back between two ticks: nothing to report.
    p.setRequestedLatencySamples (64);
    p.setRequestedLatencySamples (256);
    notifier.timerCallback();
    EXPECT_EQ (host.latencyReports, 1);

    p.setRequestedLatencySamples (0);
    notifier.timerCallback();
    EXPECT_EQ (host.latencyReports, 2);
    EXPECT_EQ (p.getLatencySamples(), 0);

    p.removeListener (&host);
}

// A preparation (an LV2 host's restore, on the host's thread) that lands while a tick is
// between its look and its telling: the host must end with the preparation's latency, not
// the older one the tick saw. An LV2 host reads it after every block and compensates by it.
TEST (Ombrix262Processor, ATickNeverTellsALatencyOlderThanAPreparationTold)
{
    ombrix::Ombrix262Processor p;
    auto* factor = p.getParameterTree().getParameter (ombrix::ParameterIds::outputOversampling);
    ASSERT_NE (factor, nullptr);
    const auto latencyAt = [&] (const char* text) {
        factor->setValueNotifyingHost (factor->getValueForText (text));
        p.prepareToPlay (48000.0, 512);
        return p.getLatencySamples();
    };
    const int at16x = latencyAt ("16x");
    const int at2x = latencyAt ("2x");
    ASSERT_NE (at16x, at2x);

    auto& notifier = p.getLatencyNotifier();
    notifier.timerCallback();
    factor->setValueNotifyingHost (factor->getValueForText ("16x"));
    notifier.tick ([&] { p.prepareToPlay (48000.0, 512); });
    EXPECT_EQ (p.getLatencySamples(), at16x);
    EXPECT_EQ (notifier.lastLatency, at16x);
    p.releaseResources();
}

// An idle plug-in's timer sleeps longer and longer; the first change brings back the
// quick tick, and so does an enable change posted from the audio thread.
TEST (Ombrix262Processor, LatencyNotifierSlowsDownWhileIdleAndQuickensOnAChange)
{
    ombrix::Ombrix262Processor p;
    auto& notifier = p.getLatencyNotifier();
    using Notifier = ombrix::Ombrix262Processor::LatencyNotifier;

    for (const int expected : { 66, 132, 250, 250 })
    {
        notifier.timerCallback();
        EXPECT_EQ (notifier.getTimerInterval(), expected);
    }

    p.setRequestedLatencySamples (96);
    notifier.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), 96);
    EXPECT_EQ (notifier.getTimerInterval(), Notifier::periodMs);

    notifier.timerCallback();
    notifier.timerCallback();
    EXPECT_GT (notifier.getTimerInterval(), Notifier::periodMs);

    std::thread audio ([&] { p.parameterChanged (ombrix::ParameterIds::eqEnable, 0.0f); });
    audio.join();
    notifier.timerCallback();
    EXPECT_EQ (notifier.getTimerInterval(), Notifier::periodMs);
}

TEST (Ombrix262Processor, LatencyNotifierTicksOnTheMessageThread)
{
    ombrix::Ombrix262Processor p;
    p.setRequestedLatencySamples (77);
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    while (p.getLatencySamples() != 77 && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (p.getLatencySamples(), 77);
}

TEST (Ombrix262Processor, SkinCacheSharedWhileAnyProcessorLives)
{
    std::weak_ptr<ombrix::gui::SkinCache> first;
    {
        ombrix::Ombrix262Processor a, b;
        ASSERT_NE (a.getSkinCache(), nullptr);
        EXPECT_EQ (a.getSkinCache(), b.getSkinCache());
        first = a.getSkinCache();
        EXPECT_EQ (first.use_count(), 2);
    }
    EXPECT_TRUE (first.expired());

    ombrix::Ombrix262Processor c;
    ASSERT_NE (c.getSkinCache(), nullptr);
    EXPECT_EQ (c.getSkinCache().use_count(), 1);
}

TEST (Ombrix262Processor, EveryParameterChangeReachesParameterChangedOnce)
{
    CountingProcessor p;
    juce::RangedAudioParameter* master = nullptr;

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        // Switching the master off would switch the nine sections too: do it last,
        // after they are all off already.
        if (ranged->paramID == "input-enable")
        {
            master = ranged;
            continue;
        }
        ranged->setValueNotifyingHost (ranged->getValue() < 0.5f ? 1.0f : 0.0f);
    }
    ASSERT_NE (master, nullptr);
    master->setValueNotifyingHost (0.0f);

    EXPECT_EQ (p.calls.size(), 85u);
    for (const auto& [id, count] : p.calls)
        EXPECT_EQ (count, 1) << id;
}

TEST (Ombrix262Processor, TheReportedTailCoversTheRingOutToMinus100dB)
{
    // A host stops calling a track's plug-ins this long after its last clip ends; by then
    // the chain's filters, transformers and EQ must have rung out below -100 dBFS, even
    // where a deep bass boost rings longest. Noise off, so the ring-out is what is left.
    struct Setting
    {
        const char* id;
        float value;
    };
    const std::vector<std::vector<Setting>> cases {
        {},
        { { "filter-lowcut", 200.0f } },
        { { "filter-enable", 0.0f } },
        { { "inputtransformer-drive", 200.0f }, { "outputtransformer-drive", 200.0f } },
        { { "eq-low-gain", 12.0f } },
        { { "eq-low-gain", 12.0f }, { "eq-low-freq", 20.0f }, { "filter-enable", 0.0f } },
        { { "eq-low-gain", 12.0f }, { "eq-low-freq", 20.0f }, { "eq-model", 3.0f }, { "filter-enable", 0.0f } },
        { { "input-circuit-selector", 2.0f }, { "compressor-release", 1000.0f } },
    };
    double longest = 0.0;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        ProcessorTestRig rig;
        rig.set ("output-noise-enabled", 0.0f);
        for (const auto& setting : cases[c])
            rig.set (setting.id, setting.value);
        const double rate = 48000.0;
        rig.prepare (rate, 480);
        juce::Random random (262);
        const int burst = 24000;
        rig.run (burst / 480, 480, [&] (int, long long) { return 0.9 * (random.nextDouble() * 2.0 - 1.0); });
        rig.run (300, 480, ProcessorTestRig::dc (0.0));

        long long last = 0;
        for (const auto& channel : rig.out)
            for (size_t i = 0; i < channel.size(); ++i)
                if (std::abs (channel[i]) > 1.0e-5)
                    last = std::max (last, (long long) i);
        const double tail = (double) (last - burst - rig->getLatencySamples()) / rate;
        EXPECT_LT (last, (long long) rig.out[0].size() - 4800) << "case " << c << ": still ringing at the end";
        EXPECT_LE (tail, rig->getTailLengthSeconds()) << "case " << c;
        longest = std::max (longest, tail);
    }
    // Not so generous that hosts keep processing seconds of silence for nothing.
    EXPECT_GT (longest, 0.6 * ombrix::Ombrix262Processor().getTailLengthSeconds());
    std::printf ("longest ring-out to -100 dBFS: %.3f s\n", longest);
}
