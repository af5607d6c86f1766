// The LV2 bundle as Linux hosts see it: listed by lilv's own tools, and loaded through
// the framework's LV2 hosting by ombrix-host, where it must sound as the VST3 does.

#include <gtest/gtest.h>

#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "hosted/ChildProcessSupport.h"

namespace
{
const juce::File lv2Bundle { OMBRIX_LV2_PATH };
const juce::File vst3Bundle { OMBRIX_VST3_PATH };
const char* const pluginUri = "https://varnholt.audio/plugins/ombrix-262";

struct Lv2Folder : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (home.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Runs a program with a home folder of its own, so no copy installed in the user's
    // ~/.lv2 takes part, and LV2_PATH naming only the build's LV2 folder.
    juce::String run (juce::StringArray command, int& exitCode) const
    {
        command.insert (0, "LV2_PATH=" + lv2Bundle.getParentDirectory().getFullPathName());
        command.insert (0, "HOME=" + home.getFullPathName());
        command.insert (0, "env");
        const auto run = ombrix::testing::runProgram (command, 600'000);
        exitCode = run.finished ? (int) run.exitCode : -1;
        return run.output;
    }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("ombrix-lv2-test-" + juce::String ((juce::int64)::getpid()) + "-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())) };
    const juce::File home { folder.getChildFile ("home") };
};

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return {};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
// The largest difference between two renders of equal length, in dB below the reference's
// peak.
double differenceBelowPeakDb (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& reference)
{
    double difference = 0.0;
    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i)
            difference = std::max (difference, (double) std::abs (audio.getSample (ch, i) - reference.getSample (ch, i)));
    const auto peak = std::max (reference.getMagnitude (0, reference.getNumSamples()), 1.0e-9f);
    return juce::Decibels::gainToDecibels (difference / peak, -400.0);
}
} // namespace

TEST_F (Lv2Folder, LilvListsThePluginWithItsParametersAndResources)
{
    ASSERT_TRUE (lv2Bundle.isDirectory()) << lv2Bundle.getFullPathName();
    for (auto* resource : { "skins", "configs", "presets/factory" })
        EXPECT_TRUE (lv2Bundle.getChildFile ("Resources").getChildFile (resource).isDirectory()) << resource;

    // Each of the plug-in's parameters is declared once in dsp.ttl.
    const auto dsp = lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString();
    int declared = 0;
    for (int at = dsp.indexOf ("a lv2:Parameter"); at >= 0; at = dsp.indexOf (at + 1, "a lv2:Parameter"))
        ++declared;
    EXPECT_EQ (declared, 85);
    EXPECT_TRUE (dsp.contains ("plug:compressor-threshold\n\ta lv2:Parameter"));

    if (! ombrix::testing::haveProgram ("lv2ls"))
        GTEST_SKIP() << "lilv-utils is not installed";

    int exitCode = 0;
    const auto listed = run ({ "lv2ls" }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_EQ (juce::StringArray::fromLines (listed.trim()), juce::StringArray (pluginUri));

    const auto info = run ({ "lv2info", pluginUri }, exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_TRUE (info.contains ("Name:              Ombrix 262")) << info.substring (0, 2000);
    EXPECT_TRUE (info.contains ("Author:            Varnholt"));
    EXPECT_TRUE (info.contains ("Has latency:       yes"));
    EXPECT_TRUE (info.contains ("http://lv2plug.in/ns/ext/state#interface"));
    EXPECT_TRUE (info.contains ("Nevy Default")) << "the factory presets are listed";
}

// The same signal through both formats from the same state and instance seed gives the
// same render, and so do two LV2 runs. The framework's LV2 wrapper prepares the plug-in
// before the host restores its state, so this holds only because a state restored into a
// prepared instance starts the engine as a new instance would. The choices set by their
// labels (an enumeration's scale points) and the latency the host compensates must agree
// too.
TEST_F (Lv2Folder, RendersAsTheVst3DoesFromTheSameStateAndSeed)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
    };
    const Case cases[] = {
        { "defaults, uncompensated", { "--no-compensate" } },
        { "16x, circuit APY, compensated", { "--set", "output-oversampling=16x", "--set", "input-circuit-selector=APY", "--set", "compressor-threshold=-12" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto render = [&] (const juce::File& bundle, const juce::String& name) {
            const auto out = folder.getChildFile (name);
            juce::StringArray command { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--signal", "noise",
                                        "--seconds", "2", "--level", "-18", "--seed", "5eed262", "--out", out.getFullPathName() };
            command.addArray (c.options);
            int exitCode = 0;
            const auto output = run (command, exitCode);
            EXPECT_EQ (exitCode, 0) << output;
            return std::make_pair (readWav (out), output.fromFirstOccurrenceOf ("latency:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim());
        };
        const auto [fromVst3, vst3Latency] = render (vst3Bundle, "vst3.wav");
        const auto [fromLv2, lv2Latency] = render (lv2Bundle, "lv2.wav");
        const auto [again, againLatency] = render (lv2Bundle, "lv2-again.wav");
        ASSERT_EQ (fromVst3.getNumSamples(), 96000);
        ASSERT_EQ (fromLv2.getNumSamples(), fromVst3.getNumSamples());
        ASSERT_EQ (again.getNumSamples(), fromVst3.getNumSamples());
        ASSERT_EQ (fromLv2.getNumChannels(), 2);
        EXPECT_EQ (lv2Latency, vst3Latency);

        double peak = 0.0, difference = 0.0, runToRun = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < fromVst3.getNumSamples(); ++i)
            {
                peak = std::max (peak, (double) std::abs (fromVst3.getSample (ch, i)));
                difference = std::max (difference, (double) std::abs (fromVst3.getSample (ch, i) - fromLv2.getSample (ch, i)));
                runToRun = std::max (runToRun, (double) std::abs (fromLv2.getSample (ch, i) - again.getSample (ch, i)));
            }
        ASSERT_GT (peak, 0.01);
        const double differenceDb = juce::Decibels::gainToDecibels (difference / peak, -400.0);
        RecordProperty ("lv2_vst3_difference_db", juce::String (differenceDb, 1).toStdString());
        EXPECT_LT (differenceDb, -120.0) << "largest difference " << differenceDb << " dB of the peak";
        EXPECT_EQ (runToRun, 0.0) << "two LV2 renders of the same state and seed";
    }
}

// The editor, like render, hands an LV2 plug-in the settings given to it before it prepares
// it to play (an LV2 plug-in takes them only while it runs): it opens at the factor set,
// with that factor's latency, as the VST3 does, rather than switching factors once the
// tone starts.
TEST_F (Lv2Folder, TheEditorStartsWithTheSettingsAsTheVst3Does)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the editor needs a display";
    const auto latencyOf = [&] (const juce::File& bundle) {
        int exitCode = 0;
        const auto output = run ({ OMBRIX_HOST_PATH, "editor", bundle.getFullPathName(), "--seconds", "1", "--signal", "silence",
                                   "--set", "output-oversampling=16x" },
                                 exitCode);
        EXPECT_EQ (exitCode, 0) << output;
        return output.fromFirstOccurrenceOf ("latency:", false, false).getIntValue();
    };
    const int vst3 = latencyOf (vst3Bundle);
    EXPECT_GT (vst3, 0);
    EXPECT_EQ (latencyOf (lv2Bundle), vst3);
}

// A state file saved through either format, or the plug-in's chunk alone (as another
// host's session keeps it), renders through either format as the VST3 does with the same
// settings and seed; a file that holds no state is an error, not a render of the defaults.
TEST_F (Lv2Folder, AStateOfEitherFormatOrTheBareChunkRendersThroughBoth)
{
    const juce::StringArray settings { "--set", "compressor-threshold=-3", "--set", "output-oversampling=4x",
                                       "--seed", "5eed262" };
    int exitCode = 0;
    const auto save = [&] (const juce::File& bundle, const juce::File& state) {
        juce::StringArray command { OMBRIX_HOST_PATH, "state", bundle.getFullPathName(), "--save", state.getFullPathName() };
        command.addArray (settings);
        const auto output = run (command, exitCode);
        ASSERT_EQ (exitCode, 0) << output;
    };
    const auto lv2State = folder.getChildFile ("lv2.state"), vst3State = folder.getChildFile ("vst3.state"),
               bare = folder.getChildFile ("bare.state"), noState = folder.getChildFile ("none.state");
    save (lv2Bundle, lv2State);
    save (vst3Bundle, vst3State);

    // The VST3 hosting keeps the plug-in's chunk base64-encoded under "IComponent".
    juce::MemoryBlock vst3Data, chunk;
    ASSERT_TRUE (vst3State.loadFileAsData (vst3Data));
    const auto outer = juce::AudioProcessor::getXmlFromBinary (vst3Data.getData(), (int) vst3Data.getSize());
    ASSERT_NE (outer, nullptr);
    ASSERT_NE (outer->getChildByName ("IComponent"), nullptr);
    ASSERT_TRUE (chunk.fromBase64Encoding (outer->getChildByName ("IComponent")->getAllSubText()));
    ASSERT_TRUE (bare.replaceWithData (chunk.getData(), chunk.getSize()));
    ASSERT_TRUE (noState.replaceWithText ("not a state"));

    const auto render = [&] (const juce::File& bundle, juce::StringArray options, const juce::String& name, int& code) {
        const auto out = folder.getChildFile (name);
        juce::StringArray command { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--signal", "noise", "--seconds",
                                    "1", "--level", "-18", "--out", out.getFullPathName() };
        command.addArray (options);
        const auto output = run (command, code);
        return std::make_pair (readWav (out), output);
    };
    int code = 0;
    const auto reference = render (vst3Bundle, settings, "reference.wav", code).first;
    ASSERT_EQ (code, 0);
    ASSERT_EQ (reference.getNumSamples(), 48000);

    const struct
    {
        const juce::File& bundle;
        const juce::File& state;
    } cases[] = { { vst3Bundle, lv2State }, { vst3Bundle, bare }, { lv2Bundle, vst3State }, { lv2Bundle, bare } };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle.getFileName() + " from " + c.state.getFileName());
        const auto [audio, output] = render (c.bundle, { "--state", c.state.getFullPathName() }, juce::String (n++) + ".wav", code);
        ASSERT_EQ (code, 0) << output;
        ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());
        EXPECT_LT (differenceBelowPeakDb (audio, reference), -120.0);
    }

    for (const auto& bundle : { vst3Bundle, lv2Bundle })
    {
        const auto output = render (bundle, { "--state", noState.getFullPathName() }, "none.wav", code).second;
        EXPECT_NE (code, 0) << output;
        EXPECT_TRUE (output.contains ("holds no state of this plug-in")) << output;
    }
}

// A state saved through the LV2 bundle holds the settings made before it was saved (an
// LV2 plug-in takes them only while it runs): rendered from that state, it sounds as the
// VST3 does with the same settings and seed.
TEST_F (Lv2Folder, AStateSavedWithSettingsKeepsThem)
{
    const juce::StringArray settings { "--set", "compressor-threshold=-3", "--set", "output-oversampling=4x" };
    const auto state = folder.getChildFile ("lv2.state");
    int exitCode = 0;
    juce::StringArray save { OMBRIX_HOST_PATH, "state", lv2Bundle.getFullPathName(), "--seed", "5eed262", "--save",
                             state.getFullPathName() };
    save.addArray (settings);
    const auto saved = run (save, exitCode);
    ASSERT_EQ (exitCode, 0) << saved;

    const auto render = [&] (const juce::File& bundle, juce::StringArray options, const juce::String& name) {
        const auto out = folder.getChildFile (name);
        juce::StringArray command { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--signal", "noise", "--seconds",
                                    "1", "--level", "-18", "--out", out.getFullPathName() };
        command.addArray (options);
        int code = 0;
        const auto output = run (command, code);
        EXPECT_EQ (code, 0) << output;
        return readWav (out);
    };
    auto vst3Options = settings;
    vst3Options.addArray ({ "--seed", "5eed262" });
    const auto fromState = render (lv2Bundle, { "--state", state.getFullPathName() }, "lv2.wav");
    const auto fromVst3 = render (vst3Bundle, vst3Options, "vst3.wav");
    ASSERT_EQ (fromState.getNumSamples(), 48000);
    ASSERT_EQ (fromVst3.getNumSamples(), fromState.getNumSamples());
    EXPECT_LT (differenceBelowPeakDb (fromState, fromVst3), -120.0);
}
