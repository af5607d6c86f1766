// The whole chain as a host drives it: the built bundle, its parameters automated the way
// a host automates them, and the latency the host is told.

#include <gtest/gtest.h>

#include <cmath>

#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tools/ombrix-host/ModuleFactoryInfo.h"
#include <juce_dsp/juce_dsp.h>

#include "hosted/HostedBundle.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/parameters/ParameterLayout.h"

namespace
{
using ombrix::testing::hostIndexOf;

// Returns null when the bundle holds other than one plug-in or the instance cannot be made, so
// every test asserts the result before using it.
std::unique_ptr<juce::AudioPluginInstance> loadEngine (double sampleRate, int blockSize)
{
    return ombrix::testing::loadBuiltBundle (sampleRate, blockSize);
}

// The identifier must be in the parameter table, whose order is the host's index order. The value
// is normalised to 0..1 and set through the call a host's automation makes, so listeners are
// notified as they would be in a host.
void setHosted (juce::AudioPluginInstance& instance, const char* identifier, float normalised)
{
    instance.getParameters()[hostIndexOf (identifier)]->setValueNotifyingHost (normalised);
}

// Polls for about three seconds, running the message loop in 10 ms slices between checks, so work
// the instance posts to the message thread (such as a latency change) can take effect. The
// condition is evaluated once more at the end, so one that turns true at the deadline still
// passes.
bool waitFor (const std::function<bool()>& condition)
{
    const auto until = juce::Time::getMillisecondCounter() + 3000;
    while (! condition() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}

// Programme-like material: a few tones under pink-ish noise, around -12 dBFS.
double programme (int channel, long long i, juce::Random& random)
{
    // Time assumes 48 kHz. The channel offsets the 110 Hz tone's phase by that many radians. The
    // noise draws once per sample from the caller's Random, so the same seed and the same order of
    // calls give the same signal. Peaks stay under 0.12 + 0.06 + 0.04 = 0.22.
    const double t = (double) i / 48000.0;
    return 0.12 * std::sin (6.283185307179586 * 110.0 * t + channel) + 0.06 * std::sin (6.283185307179586 * 1870.0 * t)
           + 0.04 * (random.nextDouble() * 2.0 - 1.0);
}

int expectedLatency (int index)
{
    // Two channels, index half-band IIR stages (a factor of 2 to the power index), with the
    // remaining two flags set true. Index 1 is 2x and index 4 is 16x, so a hosted choice c
    // corresponds to c + 1 stages.
    juce::dsp::Oversampling<double> reference (2, (size_t) index, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, true, true);
    reference.initProcessing (512);
    return (int) std::lround (reference.getLatencyInSamples());
}

// Blocks of 32 samples are shorter than the 512 prepared, as hosts may give. The caller
// initialises peak and finite, and both accumulate over every sample of both channels.
template <typename Sample>
void renderWithAutomation (juce::AudioPluginInstance& instance, juce::Random& random, int blocks, double& peak, bool& finite)
{
    const auto& parameters = instance.getParameters();
    const int oversampling = hostIndexOf (ombrix::ParameterIds::outputOversampling);
    juce::AudioBuffer<Sample> block (2, 32);
    juce::MidiBuffer midi;
    long long index = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // A host's automation lane: a new value for some parameter every 32 samples.
        for (int k = 0; k < 3; ++k)
        {
            // Picks any index below numParameters. The oversampling factor is skipped so the
            // factor chosen before prepareToPlay stays fixed for the whole render. The same Random
            // also feeds the programme's noise, so parameter picks and signal interleave
            // deterministically per seed.
            const int which = random.nextInt (ombrix::numParameters);
            if (which != oversampling)
                parameters[which]->setValueNotifyingHost (random.nextFloat());
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 32; ++i)
                block.setSample (ch, i, (Sample) programme (ch, index + i, random));
        instance.processBlock (block, midi);
        index += 32;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 32; ++i)
            {
                const double x = block.getSample (ch, i);
                finite = finite && std::isfinite (x);
                peak = std::max (peak, std::abs (x));
            }
        // Includes block 0, so pending message-thread work runs right after the first block and
        // then every 64 blocks.
        if (b % 64 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
} // namespace

TEST (HostedEngine, RendersAtEveryFactorUnderRandomAutomation)
{
    // Four factors times two precisions gives eight fresh instances, each prepared and released.
    for (int choice = 0; choice < 4; ++choice)
        for (const bool doublePrecision : { false, true })
        {
            // 2 << choice labels the factor: 2, 4, 8, 16.
            SCOPED_TRACE (juce::String (2 << choice) + "x " + (doublePrecision ? "double" : "float"));
            auto instance = loadEngine (48000.0, 512);
            ASSERT_NE (instance, nullptr);
            // choice / 3 spreads the four factor choices over 0, 1/3, 2/3 and 1. It is set, like
            // the precision, before prepareToPlay.
            setHosted (*instance, ombrix::ParameterIds::outputOversampling, (float) choice / 3.0f);
            instance->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                              : juce::AudioProcessor::singlePrecision);
            instance->prepareToPlay (48000.0, 512);

            // The seed depends only on the factor, so both precisions get the same automation and
            // programme.
            juce::Random random (1000 + choice);
            double peak = 0.0;
            bool finite = true;
            const int blocks = choice == 3 ? 200 : 375; // 0.13 s at 16x, 0.25 s otherwise
            if (doublePrecision)
                renderWithAutomation<double> (*instance, random, blocks, peak, finite);
            else
                renderWithAutomation<float> (*instance, random, blocks, peak, finite);
            EXPECT_TRUE (finite);
            // Beyond the output staying finite, its peak must stay below 64 under any automation,
            // and above zero so silence does not pass.
            EXPECT_LT (peak, 64.0);
            EXPECT_GT (peak, 0.0);
            instance->releaseResources();
        }
}

TEST (HostedEngine, LatencyTheHostSeesFollowsTheFactorAndTheMasterSwitch)
{
    auto instance = loadEngine (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    // The factor is set to 2x before preparing, so the first reported latency is that of one
    // stage.
    setHosted (*instance, ombrix::ParameterIds::outputOversampling, 0.0f);
    instance->prepareToPlay (48000.0, 256);
    EXPECT_TRUE (waitFor ([&] { return instance->getLatencySamples() == expectedLatency (1); }))
        << instance->getLatencySamples();

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    // The block is refilled each time because processBlock overwrites it in place.
    const auto play = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, 0.1f * std::sin ((float) i * 0.05f));
            instance->processBlock (block, midi);
        }
    };

    // The order 3, 1, 2, 0 makes the factor both fall and rise, so the reported latency is checked
    // in both directions.
    for (int choice : { 3, 1, 2, 0 })
    {
        setHosted (*instance, ombrix::ParameterIds::outputOversampling, (float) choice / 3.0f);
        play (4);
        const int expected = expectedLatency (choice + 1);
        EXPECT_TRUE (waitFor ([&] { return instance->getLatencySamples() == expected; }))
            << (2 << choice) << "x: " << instance->getLatencySamples() << " instead of " << expected;
    }

    // With the input switch off, the host must be told zero latency.
    setHosted (*instance, ombrix::ParameterIds::inputEnable, 0.0f);
    play (8);
    EXPECT_TRUE (waitFor ([&] { return instance->getLatencySamples() == 0; })) << instance->getLatencySamples();

    // Back on, the latency returns to that of the last factor set in the loop, choice 0, which is
    // one stage.
    setHosted (*instance, ombrix::ParameterIds::inputEnable, 1.0f);
    play (8);
    EXPECT_TRUE (waitFor ([&] { return instance->getLatencySamples() == expectedLatency (1); }))
        << instance->getLatencySamples();
    instance->releaseResources();
}

// The host's own bypass: hosts compensate the latency the plug-in reports on every track,
// so a bypassed plug-in must still delay by exactly that much, and neither switch may step.
TEST (HostedEngine, HostBypassKeepsTheReportedLatencyAndSwitchesWithoutSteps)
{
    // 120 blocks of 256 samples is 30720 samples. Bypass goes on at sample 10240 and off at sample
    // 20480, each at a block boundary.
    constexpr int blockSize = 256, blocks = 120, onBlock = 40, offBlock = 80;
    constexpr int total = blockSize * blocks;
    const auto input = [] (int channel, int i) {
        const double t = (double) i / 48000.0;
        return 0.2 * std::sin (6.283185307179586 * 220.0 * t + channel) + 0.05 * std::sin (6.283185307179586 * 1870.0 * t);
    };

    for (int choice = 0; choice < 4; ++choice)
    {
        // Precision alternates with the factor: 2x and 8x run in float, 4x and 16x in double.
        const bool doublePrecision = choice % 2 == 1;
        SCOPED_TRACE (juce::String (2 << choice) + "x " + (doublePrecision ? "double" : "float"));
        auto instance = loadEngine (48000.0, blockSize);
        ASSERT_NE (instance, nullptr);
        auto* hostBypass = instance->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        setHosted (*instance, ombrix::ParameterIds::outputOversampling, (float) choice / 3.0f);
        instance->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                          : juce::AudioProcessor::singlePrecision);
        instance->prepareToPlay (48000.0, blockSize);
        const int latency = expectedLatency (choice + 1);
        // This is an ASSERT, so the sample comparisons below never run against a latency that has
        // not settled.
        ASSERT_TRUE (waitFor ([&] { return instance->getLatencySamples() == latency; })) << instance->getLatencySamples();

        std::vector<double> in[2], out[2];
        juce::AudioBuffer<float> floatBlock (2, blockSize);
        juce::AudioBuffer<double> doubleBlock (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == onBlock || b == offBlock)
                hostBypass->setValueNotifyingHost (b == onBlock ? 1.0f : 0.0f);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    // What the host hands over is what the plug-in delays: compare in its precision.
                    const double x = input (ch, b * blockSize + i);
                    floatBlock.setSample (ch, i, (float) x);
                    doubleBlock.setSample (ch, i, x);
                    // In float runs the reference is the input rounded to float, exactly what the
                    // plug-in received, so an exact comparison is possible.
                    in[ch].push_back (doublePrecision ? x : (double) (float) x);
                }
            if (doublePrecision)
                instance->processBlock (doubleBlock, midi);
            else
                instance->processBlock (floatBlock, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    out[ch].push_back (doublePrecision ? doubleBlock.getSample (ch, i) : (double) floatBlock.getSample (ch, i));
        }

        // Fully bypassed: the input, exactly the reported latency late, to the sample.
        const int ramp = 576; // 12 ms
        // The window starts one ramp after bypass goes on, at sample 10816, and runs to the switch
        // back. Every sample must equal the input delayed by the reported latency bit for bit.
        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = onBlock * blockSize + ramp; i < offBlock * blockSize; ++i)
                mismatches += out[ch][(size_t) i] != in[ch][(size_t) (i - latency)];
        EXPECT_EQ (mismatches, 0);

        // The host was never told another latency.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        // 100 ms of message loop gives any pending latency change time to reach getLatencySamples.
        EXPECT_EQ (instance->getLatencySamples(), latency);

        // Neither switch steps: no sample-to-sample move near a switch is larger than the
        // largest the processed and the bypassed signals make on their own.
        const auto largestStep = [&] (int from, int to) {
            double step = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = std::max (from, 1); i < std::min (to, total); ++i)
                    step = std::max (step, std::abs (out[ch][(size_t) i] - out[ch][(size_t) i - 1]));
            return step;
        };
        // The processed signal is measured from block 20 (sample 5120) up to the bypass switch,
        // and the bypassed signal from the end of the ramp up to the switch back.
        const double ownSteps = std::max (largestStep (20 * blockSize, onBlock * blockSize),
                                          largestStep (onBlock * blockSize + ramp, offBlock * blockSize));
        // A zero baseline would make the switch check meaningless, so it stops the test.
        ASSERT_GT (ownSteps, 0.0);
        // Each window spans 8 samples before the switch to 8 after its ramp, and its largest step
        // may exceed the signals' own by at most 10%.
        for (const int at : { onBlock * blockSize, offBlock * blockSize })
            EXPECT_LT (largestStep (at - 8, at + ramp + 8), 1.1 * ownSteps) << "switch at sample " << at;

        // After the switch back the processed signal returns, with its own latency.
        double difference = 0.0;
        // Only channel 0 is compared, after the ramp of the switch back. Any nonzero difference
        // from the delayed input shows the chain processes again rather than staying bypassed.
        for (int i = offBlock * blockSize + ramp; i < total; ++i)
            difference = std::max (difference, std::abs (out[0][(size_t) i] - in[0][(size_t) (i - latency)]));
        EXPECT_GT (difference, 0.0) << "the chain runs again";
        instance->releaseResources();
    }
}

// A bounce must sound like the playback: the bundle, driven at several block lengths (and
// an irregular run of them, as hosts give at loop points), renders the same samples from
// the same state. Blocks never exceed the prepared size.
TEST (HostedEngine, HostBlockSizesNeverChangeTheSound)
{
    constexpr int prepared = 1024;
    // 24000 samples of silence plus 19200 of programme gives 43200 per channel.
    constexpr int total = 48000 / 2 + 19200; // 0.5 s silence, 0.4 s programme
    const auto input = [] (int channel, int i) {
        if (i < 24000)
            return 0.0;
        const double t = (double) (i - 24000) / 48000.0;
        // The noise is seeded from the sample index and channel, so input is a pure function of
        // its arguments and the same for every block pattern.
        juce::Random noise ((juce::int64) i * 2 + channel);
        // A burst starts every 0.2 s and lasts 15 ms. It is a 70 Hz tone under an envelope
        // decaying at 200 per second, starting at 0.4.
        const double burst = std::fmod (t, 0.2) < 0.015 ? 0.4 * std::exp (-std::fmod (t, 0.2) * 200.0) : 0.0;
        return 0.08 * (noise.nextDouble() * 2.0 - 1.0) + 0.1 * std::sin (6.283185307179586 * 1000.0 * t + channel)
               + burst * std::sin (6.283185307179586 * 70.0 * t);
    };

    // Choices 0 and 2 are the 2x and 8x factors.
    for (const int choice : { 0, 2 })
    {
        SCOPED_TRACE (juce::String (2 << choice) + "x");

        // One state for every render: the instance seed travels in it.
        juce::MemoryBlock state;
        {
            // This instance exists only to produce the state and is destroyed at the end of the
            // scope. A threshold of 0.6 normalised and the last circuit choice are set before
            // saving.
            auto first = loadEngine (48000.0, prepared);
            ASSERT_NE (first, nullptr);
            setHosted (*first, ombrix::ParameterIds::outputOversampling, (float) choice / 3.0f);
            setHosted (*first, ombrix::ParameterIds::compressorThreshold, 0.6f);
            setHosted (*first, ombrix::ParameterIds::inputCircuitSelector, 1.0f);
            first->getStateInformation (state);
        }

        const auto render = [&] (const std::vector<int>& pattern) {
            std::vector<float> out;
            auto instance = loadEngine (48000.0, prepared);
            // An empty result fails the size assertion that follows.
            if (instance == nullptr)
                return out;
            // The state is restored before prepareToPlay, as for a new instance.
            instance->setStateInformation (state.getData(), (int) state.getSize());
            instance->prepareToPlay (48000.0, prepared);
            juce::AudioBuffer<float> block (2, prepared);
            juce::MidiBuffer midi;
            size_t next = 0;
            for (int start = 0; start < total;)
            {
                // The pattern repeats cyclically and the last block is cut to what remains. For
                // example, the reference's 1024-sample blocks give 42 full blocks and a final 192.
                const int n = std::min (pattern[next++ % pattern.size()], total - start);
                // The last flag keeps the 1024-sample allocation. No pattern exceeds the prepared
                // size, so resizing never reallocates during processing.
                block.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        block.setSample (ch, i, (float) input (ch, start + i));
                instance->processBlock (block, midi);
                // The output is stored interleaved, two values per sample, which is what the size
                // checks expect.
                for (int i = 0; i < n; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        out.push_back (block.getSample (ch, i));
                start += n;
            }
            instance->releaseResources();
            return out;
        };

        const auto reference = render ({ prepared });
        ASSERT_EQ (reference.size(), (size_t) total * 2);
        float peak = 0.0f;
        for (float x : reference)
            peak = std::max (peak, std::abs (x));
        EXPECT_GT (peak, 0.1f);

        // The irregular pattern sums to 2519 samples per cycle and includes a single-sample block.
        for (const auto& pattern : std::vector<std::vector<int>> { { 32 }, { 100 }, { 512 }, { 7, 1000, 64, 333, 1, 1024, 90 } })
        {
            const auto other = render (pattern);
            ASSERT_EQ (other.size(), reference.size());
            double worst = 0.0;
            for (size_t i = 0; i < other.size(); ++i)
                worst = std::max (worst, std::abs ((double) other[i] - (double) reference[i]));
            // Equality must be exact. The 1e-300 floor keeps the logarithm finite for the message.
            // Only the pattern's first length is printed.
            EXPECT_EQ (worst, 0.0) << "blocks of " << pattern.front() << ": largest difference "
                                   << 20.0 * std::log10 (std::max (worst, 1e-300)) << " dBFS";
        }
    }
}

// A host that loads a saved state into an instance that has been playing (another project,
// a state from the host's own preset list) must get the sound that state gives a new
// instance, as it does when it opens the project afresh.
TEST (HostedEngine, AStateLoadedWhilePlayingSoundsAsInANewInstance)
{
    constexpr int blockSize = 512;
    constexpr int total = 48000 * 2;
    constexpr int settled = 48000; // the restore fade and the start-up guard are over

    // The Random is seeded from the start index, so renders from 0 feed identical programme to the
    // fresh and the restored instance.
    const auto render = [] (juce::AudioPluginInstance& instance, long long from, int samples) {
        std::vector<float> out;
        juce::Random random (from + 1);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < samples; start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, (float) programme (ch, from + start + i, random));
            instance.processBlock (block, midi);
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    out.push_back (block.getSample (ch, i));
        }
        return out;
    };

    for (int circuit = 0; circuit < 4; ++circuit)
    {
        SCOPED_TRACE ("circuit " + juce::String (circuit));
        juce::MemoryBlock state;
        {
            auto source = loadEngine (48000.0, blockSize);
            ASSERT_NE (source, nullptr);
            setHosted (*source, ombrix::ParameterIds::inputCircuitSelector, (float) circuit / 3.0f);
            setHosted (*source, ombrix::ParameterIds::compressorThreshold, 0.6f);
            source->getStateInformation (state);
        }

        auto fresh = loadEngine (48000.0, blockSize);
        ASSERT_NE (fresh, nullptr);
        // The state goes in before prepareToPlay, which is how a newly opened project starts.
        fresh->setStateInformation (state.getData(), (int) state.getSize());
        fresh->prepareToPlay (48000.0, blockSize);
        const auto reference = render (*fresh, 0, total);
        fresh->releaseResources();

        // This instance plays a different circuit, (circuit + 2) % 4, for half a second of other
        // material. It then receives the state while prepared, without a further prepareToPlay.
        auto playing = loadEngine (48000.0, blockSize);
        ASSERT_NE (playing, nullptr);
        setHosted (*playing, ombrix::ParameterIds::inputCircuitSelector, (float) ((circuit + 2) % 4) / 3.0f);
        playing->prepareToPlay (48000.0, blockSize);
        render (*playing, 1000000, 48000 / 2);
        playing->setStateInformation (state.getData(), (int) state.getSize());
        const auto restored = render (*playing, 0, total);
        playing->releaseResources();

        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
        {
            peak = std::max (peak, (double) std::abs (reference[i]));
            // Two interleaved values per sample, so only the second second is compared. Everything
            // before it is allowed to differ.
            if (i >= (size_t) settled * 2)
                worst = std::max (worst, std::abs ((double) reference[i] - (double) restored[i]));
        }
        ASSERT_GT (peak, 0.05);
        // The difference must be exactly zero. The message expresses it in dB relative to the
        // reference's peak.
        EXPECT_EQ (worst, 0.0) << "after the first second: " << juce::Decibels::gainToDecibels (worst / peak) << " dB of the peak";
    }
}
