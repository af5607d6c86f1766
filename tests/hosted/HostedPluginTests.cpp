// The built bundle as a host sees it: loaded through the framework's VST3 hosting,
// never through the in-process classes.

#include <gtest/gtest.h>

#include <cmath>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../../tools/ombrix-host/ModuleFactoryInfo.h"
#include "hosted/ChildProcessSupport.h"
#include "processor/parameters/ParameterLayout.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace
{
using ombrix::testing::runProgram;

// The bundle's path comes from the build through OMBRIX_VST3_PATH.
const juce::File bundle { OMBRIX_VST3_PATH };

// Scans the bundle through JUCE's VST3 hosting and returns nullptr unless exactly one plug-in
// description is found, so callers catch it with ASSERT_NE. An error from
// createInstanceFromDescription is recorded as a non-fatal failure, and whatever instance came
// back is still returned.
std::unique_ptr<juce::AudioPluginInstance> loadHosted (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ombrix::host::pathForHosting (bundle).getFullPathName());
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// The ID the test expects the hosted parameter to report for a string ID: the string's hash as an
// unsigned 32-bit value, masked to 31 bits and printed in decimal. A hash of 0x80000005 gives "5",
// so the result is never negative.
juce::String hostIdFor (const char* identifier)
{
    return juce::String ((juce::int64) ((juce::uint32) juce::String (identifier).hashCode() & 0x7fffffffu));
}

// A stereo sine at -12 dBFS through the instance in blocks of `blockSize`.
template <typename Sample>
juce::AudioBuffer<Sample> renderSine (juce::AudioPluginInstance& instance, int channels, int blockSize, int blocks)
{
    // The whole render goes into all, while one block buffer is refilled, processed in place and
    // copied out each time round.
    juce::AudioBuffer<Sample> all (channels, blockSize * blocks);
    juce::AudioBuffer<Sample> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        // The phase uses the absolute index b * blockSize + i, so the 997 Hz sine runs on without
        // a break across blocks; 0.25 is about -12 dBFS.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, (Sample) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (b * blockSize + i) / 48000.0)));
        // The MIDI buffer stays empty throughout.
        instance.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            all.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return all;
}

// Fails on any non-finite sample, on a peak of 4.0 or more (about +12 dBFS), or on silence in the
// second half; an ASSERT here returns from this helper only.
template <typename Sample>
void expectSaneOutput (const juce::AudioBuffer<Sample>& out, int latency)
{
    double peak = 0.0, tailEnergy = 0.0;
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const double x = out.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (x)) << "channel " << ch << " sample " << i;
            peak = std::max (peak, std::abs (x));
            // Only samples past the middle plus the latency count, so the sine must come out after
            // the plug-in's delay: with 48000 samples and 64 of latency, from index 24065 on.
            if (i > out.getNumSamples() / 2 + latency)
                tailEnergy += x * x;
        }
    EXPECT_LT (peak, 4.0) << "a -12 dBFS sine must not come out above +12 dBFS";
    EXPECT_GT (tailEnergy, 0.0) << "the sine must come through";
}
} // namespace

// Checks the bundle's folder name, the binary at its platform path and the resource folders inside
// it.
TEST (HostedPlugin, BundleLayout)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    EXPECT_EQ (bundle.getFileName(), "Ombrix 262.vst3");
#if JUCE_WINDOWS
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-win/Ombrix 262.vst3").existsAsFile());
#else
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so").existsAsFile());
#endif
    // Each of these folders must exist under Contents/Resources.
    for (auto* folder : { "skins", "configs", "presets/factory" })
        EXPECT_TRUE (bundle.getChildFile ("Contents/Resources").getChildFile (folder).isDirectory()) << folder;
}

// Reads the factory by calling the module's own exported entry point, so its answers do not pass
// through JUCE's hosting.
TEST (HostedPlugin, RawFactoryThroughTheModulesOwnEntryPoint)
{
    juce::String error;
    const auto factory = ombrix::host::readModuleFactory (bundle, error);
    ASSERT_TRUE (factory.has_value()) << error;

    EXPECT_EQ (factory->vendor, "Varnholt");
#if JUCE_WINDOWS
    // The names of the exported entry points, which differ between the platforms.
    EXPECT_EQ (factory->exportedEntryPoints, juce::StringArray ({ "GetPluginFactory", "InitDll", "ExitDll" }));
#else
    EXPECT_EQ (factory->exportedEntryPoints, juce::StringArray ({ "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
#endif

    // Exactly two classes are expected, the component first and the controller second; later
    // checks index them in that order.
    ASSERT_EQ (factory->classes.size(), 2u);
    const auto& component = factory->classes[0];
    const auto& controller = factory->classes[1];

    // Each class ID is compared as four 32-bit words.
    const std::array<std::uint32_t, 4> componentId { 0xABCDEF01u, 0x9182FAEBu, 0x4F6D6272u /* Ombr */, 0x4F6D3632u /* Om62 */ };
    const std::array<std::uint32_t, 4> controllerId { 0xABCDEF01u, 0x1234ABCDu, 0x4F6D6272u, 0x4F6D3632u };
    EXPECT_EQ (component.cid, componentId);
    EXPECT_EQ (controller.cid, controllerId);
    EXPECT_EQ (component.category, "Audio Module Class");
    EXPECT_EQ (controller.category, "Component Controller Class");

    // Both classes must carry the extended class info, with the same name, vendor, versions and
    // sub-categories.
    for (const auto* c : { &component, &controller })
    {
        ASSERT_TRUE (c->hasInfo2);
        EXPECT_EQ (c->name, "Ombrix 262");
        EXPECT_EQ (c->vendor, "Varnholt");
        EXPECT_EQ (c->version, "1.8.1");
        EXPECT_EQ (c->sdkVersion, "VST 3.7.12");
        EXPECT_EQ (c->subCategories, "Fx|Mastering");
    }
}

// What a JUCE scan of the bundle reports: an effect, not an instrument, with two inputs and two
// outputs.
TEST (HostedPlugin, Description)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, ombrix::host::pathForHosting (bundle).getFullPathName());
    ASSERT_EQ (types.size(), 1);

    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Ombrix 262");
    EXPECT_EQ (d.manufacturerName, "Varnholt");
    EXPECT_EQ (d.version, "1.8.1");
    EXPECT_EQ (d.category, "Fx|Mastering");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

// The host is expected to list the table's 85 parameters in table order, then Bypass, then a
// Program parameter only when the instance has more than one program.
TEST (HostedPlugin, ParametersTheHostSees)
{
    auto instance = loadHosted();
    ASSERT_NE (instance, nullptr);

    const auto& table = ombrix::parameterTable();
    const auto& parameters = instance->getParameters();
    // The parameter count allows for the Program parameter only in that case.
    const bool hasProgramParameter = instance->getNumPrograms() > 1;
    ASSERT_EQ (parameters.size(), 85 + 1 + (hasProgramParameter ? 1 : 0));

    for (int i = 0; i < 85; ++i)
    {
        const auto& spec = table[(size_t) i];
        // A parameter that is not a HostedAudioProcessorParameter gives null here and stops the
        // test.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[i]);
        SCOPED_TRACE (spec.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (256), juce::String (spec.name));
        EXPECT_EQ (p->getParameterID(), hostIdFor (spec.id));
        EXPECT_TRUE (p->isAutomatable());

        // The default is compared in normalised units, through a range built from the spec's own
        // limits, step and skew: a linear 0 to 10 range with default 2.5 gives 0.25.
        const juce::NormalisableRange<float> range (spec.start, spec.end, spec.step, spec.skew);
        EXPECT_NEAR (p->getDefaultValue(), range.convertTo0to1 (spec.defaultValue), 1.0e-6f);
        // A freshly loaded instance sits at every default.
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6f);

        if (spec.kind == ombrix::ParameterSpec::Kind::choice)
        {
            // A choice has one step per choice, and the ends of its range read as its first and
            // last choice.
            EXPECT_EQ (p->getNumSteps(), (int) spec.choices.size());
            EXPECT_EQ (p->getText (0.0f, 64), juce::String (spec.choices.front()));
            EXPECT_EQ (p->getText (1.0f, 64), juce::String (spec.choices.back()));
        }
        else if (spec.kind == ombrix::ParameterSpec::Kind::boolean)
        {
            // A boolean has two steps.
            EXPECT_EQ (p->getNumSteps(), 2);
        }
    }

    EXPECT_EQ (parameters[85]->getName (64), "Bypass");
    // The parameter the host treats as bypass is this one, not a copy.
    EXPECT_EQ (instance->getBypassParameter(), parameters[85]);
    if (hasProgramParameter)
    {
        EXPECT_EQ (parameters[86]->getName (64), "Program");
    }

    // A host writes in normalised units and reads the plug-in's own text back.
    auto* ratio = parameters[19];
    // The host writes the mid position in normalised units, and the expected text is the plug-in's
    // own display of that position.
    ratio->setValueNotifyingHost (0.5f);
    EXPECT_EQ (ratio->getCurrentValueAsText(), "3.5:1");
}

// Mono-to-mono and stereo-to-stereo are accepted; mono-to-stereo and 5.1 are refused. A refused
// layout leaves the stereo layout in place, as the last check shows.
TEST (HostedPlugin, BusLayoutsTheHostCanSet)
{
    auto instance = loadHosted();
    ASSERT_NE (instance, nullptr);

    // Builds a layout with one input bus and one output bus.
    auto layoutOf = [] (juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    using S = juce::AudioChannelSet;
    EXPECT_TRUE (instance->setBusesLayout (layoutOf (S::mono(), S::mono())));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
    EXPECT_TRUE (instance->setBusesLayout (layoutOf (S::stereo(), S::stereo())));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->setBusesLayout (layoutOf (S::mono(), S::stereo())));
    EXPECT_FALSE (instance->setBusesLayout (layoutOf (S::create5point1(), S::create5point1())));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

// Each case names the channel count, the precision and the block size; a block of one sample calls
// the plug-in once per sample.
TEST (HostedPlugin, ProcessesFloatAndDoubleInMonoAndStereo)
{
    struct Case
    {
        int channels;
        bool doublePrecision;
        int blockSize;
    };
    const Case cases[] { { 2, false, 512 }, { 2, true, 512 }, { 1, false, 64 }, { 1, true, 1024 }, { 2, true, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channel(s), " + (c.doublePrecision ? "double" : "float")
                      + ", block " + juce::String (c.blockSize));
        // A fresh instance for each case, so nothing from one case carries into the next.
        auto instance = loadHosted (48000.0, c.blockSize);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->supportsDoublePrecisionProcessing());

        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The bus layout and the precision are set before prepareToPlay, which prepares with them.
        ASSERT_TRUE (instance->setBusesLayout (layout));

        instance->setProcessingPrecision (c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                            : juce::AudioProcessor::singlePrecision);
        instance->prepareToPlay (48000.0, c.blockSize);
        // The latency is read only after 150 ms of pumping the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150); // the latency arrives through the host's queue
        const int latency = instance->getLatencySamples();
        EXPECT_GE (latency, 0);

        // About one second of audio: 512 gives 93 blocks and 1024 gives 46, while a block of 1 is
        // cut to an eighth, 6000 blocks. std::max keeps at least one block.
        const int blocks = std::max (1, 48000 / c.blockSize / (c.blockSize == 1 ? 8 : 1));
        if (c.doublePrecision)
            expectSaneOutput (renderSine<double> (*instance, c.channels, c.blockSize, blocks), latency);
        else
            expectSaneOutput (renderSine<float> (*instance, c.channels, c.blockSize, blocks), latency);
        // Released before the instance is destroyed at the end of the loop body.
        instance->releaseResources();
    }
}

TEST (HostedPlugin, MasterSwitchReachesTheHost)
{
    auto instance = loadHosted();
    ASSERT_NE (instance, nullptr);
    const auto& parameters = instance->getParameters();
    // Both parameters are checked by name first, so a change in parameter order fails here rather
    // than later.
    auto* master = parameters[3];
    auto* eq = parameters[64];
    ASSERT_EQ (master->getName (64), "Input On");
    ASSERT_EQ (eq->getName (64), "EQ On");

    // On Linux the host's thread is not the plug-in's message thread: the switch acts there,
    // and the host hears of it through the plug-in's own edits. On Windows it is the same
    // thread, and those edits come inside the host's own call.
    auto waitFor = [] (auto&& condition) {
        // Polls for up to ten seconds, pumping the message loop in 10 ms slices, and returns the
        // condition once more at the end, so a last-moment change still passes.
        const auto until = juce::Time::getMillisecondCounter() + 10000;
        while (! condition() && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return condition();
    };

    // A state applied as the instance starts is taken as it stands for a moment after
    // (its enables are not the user's edits): a host's edit in that moment does not move
    // the sections, so the master switch is turned on and off until one does.
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    // Sections count as off once the EQ switch reads below 0.5.
    bool sectionsOff = false;
    while (! sectionsOff && juce::Time::getMillisecondCounter() < until)
    {
        // Turning the master on and then off must carry the EQ switch off with it; the pair
        // repeats until it does or ten seconds pass.
        master->setValueNotifyingHost (1.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        master->setValueNotifyingHost (0.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        sectionsOff = eq->getValue() < 0.5f;
    }
    EXPECT_TRUE (sectionsOff);

    // Turning the master back on must bring the EQ switch on within the wait.
    master->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (waitFor ([&] { return eq->getValue() > 0.5f; }));
}

// Runs the host tool's info command with a 30 second limit.
TEST (HostTool, InfoPrintsTheFactoryAndEveryParameter)
{
    const auto run = runProgram ({ OMBRIX_HOST_PATH, "info", bundle.getFullPathName() }, 30000);
    ASSERT_TRUE (run.finished);
    // Windows line ends become \n, so the expected fragments that end in \n match on every
    // platform.
    const auto output = run.output.replace ("\r\n", "\n");
    EXPECT_EQ (run.exitCode, 0u) << output;

#if JUCE_WINDOWS
    const auto* exports = "exports: GetPluginFactory, InitDll, ExitDll\n";
#else
    const auto* exports = "exports: GetPluginFactory, ModuleEntry, ModuleExit\n";
#endif
    // Each fragment must appear somewhere in the output; a miss prints the fragment and the whole
    // output.
    for (auto* expected : { "factory: vendor \"Varnholt\"", "sdk \"VST 3.7.12\"", "sub-categories \"Fx|Mastering\"",
                            "version \"1.8.1\"", "id {0xABCDEF01, 0x9182FAEB, 0x4F6D6272 'Ombr', 0x4F6D3632 'Om62'}",
                            "id {0xABCDEF01, 0x1234ABCD, 0x4F6D6272 'Ombr', 0x4F6D3632 'Om62'}", exports, "latency: " })
        EXPECT_TRUE (output.contains (expected)) << expected << "\n"
                                                 << output;

    // Every table parameter must appear as a table cell holding its quoted name.
    for (const auto& spec : ombrix::parameterTable())
        EXPECT_TRUE (output.contains ("| \"" + juce::String (spec.name) + "\" |")) << spec.name;
    EXPECT_TRUE (output.contains ("parameters: 8")) << output;
}

// Renders half a second of sine at 44.1 kHz in double precision, with an oversampling choice set
// through --set id=value, and writes a WAV file.
TEST (HostTool, RenderMeasuresAndWrites)
{
    const auto wav = juce::File::createTempFile (".wav");
    const auto run = runProgram ({ OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--signal", "sine", "--seconds", "0.5",
                                   "--rate", "44100", "--block", "256", "--precision", "double", "--set", "output-oversampling=4x",
                                   "--out", wav.getFullPathName() },
                                 60000);
    ASSERT_TRUE (run.finished);
    const auto& output = run.output;
    EXPECT_EQ (run.exitCode, 0u) << output;

    for (auto* expected : { "set: Oversampling = 4x", "input:  peak -12.00 dBFS, rms -15.0", "output: peak ", "latency: ",
                            "real-time factor: ", "double precision" })
        EXPECT_TRUE (output.contains (expected)) << expected << "\n"
                                                 << output;
    // Reads the integer after the first "latency: " in the output, which must be above zero with
    // oversampling on.
    EXPECT_GT (output.fromFirstOccurrenceOf ("latency: ", false, false).getIntValue(), 0) << "oversampling delays the signal";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // Half a second at 44100 is 22050 frames.
    EXPECT_EQ (reader->lengthInSamples, 22050);
    // The reader is closed before the file is deleted, so the file is not held open.
    reader.reset();
    wav.deleteFile();
}

// Each of these command lines must end with a non-zero exit code; a run that passes prints its
// arguments and output.
TEST (HostTool, RefusesBadInput)
{
    const juce::StringArray bad[] {
        { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--set", "no-such-parameter=1" },
        { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--signal", "square" },
        { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--block", "0" },
        { OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--double" },
        { OMBRIX_HOST_PATH, "info", "/no/such/bundle.vst3" },
        { OMBRIX_HOST_PATH, "frobnicate", bundle.getFullPathName() },
        { OMBRIX_HOST_PATH, "measure", bundle.getFullPathName() },
        { OMBRIX_HOST_PATH, "measure", bundle.getFullPathName(), "--out", "/tmp", "--rate", "1000" },
        { OMBRIX_HOST_PATH, "measure", bundle.getFullPathName(), "--out", "/proc/no-such-folder" },
    };
    for (const auto& args : bad)
    {
        const auto run = runProgram (args, 30000);
        ASSERT_TRUE (run.finished);
        EXPECT_NE (run.exitCode, 0u) << args.joinIntoString (" ") << "\n"
                                     << run.output;
    }
}

// 3600 seconds at 768000 frames per second is 2,764,800,000 samples, above the 2,147,483,647 an
// int holds, so the tool must exit with 1 and name both options.
TEST (HostTool, RefusesMoreSamplesThanItCanCount)
{
    // Each limit alone is allowed; together they would count past an int.
    const auto run = runProgram ({ OMBRIX_HOST_PATH, "render", bundle.getFullPathName(), "--seconds", "3600", "--rate", "768000" }, 30000);
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 1u) << run.output;
    EXPECT_TRUE (run.output.contains ("--seconds times --rate")) << run.output;
}

namespace
{
// A 16-bit stereo WAV file at 48 kHz whose header gives its audio `claimedBytes`, followed
// by `heldBytes` of audio.
juce::MemoryBlock wavFile (juce::uint32 claimedBytes, int heldBytes)
{
    // Builds the file by hand, little-endian. The RIFF size is 36 plus the claim, capped at
    // 0xffffffff, so 0xfffffff0 does not wrap round to a small size.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (juce::uint32) std::min<juce::int64> (36 + (juce::int64) claimedBytes, 0xffffffff));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);       // PCM
    out.writeShort (2);       // channels
    out.writeInt (48000);     // frames per second
    out.writeInt (48000 * 4); // bytes per second
    out.writeShort (4);       // bytes per frame
    out.writeShort (16);      // bits per sample
    out.write ("data", 4);
    // The data chunk's size is the claim alone, whatever is actually written after it.
    out.writeInt ((int) claimedBytes);
    // heldBytes / 2 samples of 16 bits each, so an odd count drops its last byte.
    for (int i = 0; i < heldBytes / 2; ++i)
        out.writeShort ((short) (8000.0 * std::sin (0.05 * i)));
    return out.getMemoryBlock();
}
} // namespace

// A WAV header's length is not trusted: one that promises more audio than the file holds
// (a hostile 4 GB claim in a 44-byte file, or a file cut short) fails with a message before
// a buffer is sized or anything is read past the audio, under a memory limit that such a
// buffer would break. An honest file is read as before.
TEST (HostTool, AWavHeaderPromisingMoreThanTheFileHoldsIsRefused)
{
    // Hostile claims almost 4 GB with nothing held; truncated claims one second (48000 frames of 4
    // bytes) but holds 4000 bytes; honest claims and holds 19200 bytes, a tenth of a second.
    struct Case
    {
        const char* name;
        juce::uint32 claimed;
        int held;
        bool accepted;
    };
    // clang-format off
    const Case cases[] {
        { "hostile",   0xfffffff0u, 0,     false },
        { "truncated", 192000,      4000,  false },
        { "honest",    19200,       19200, true  },
    };
    // clang-format on
    const auto folder = juce::File::createTempFile ("wav-headers");
    // createTempFile only names a fresh path; the folder is made here.
    ASSERT_TRUE (folder.createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto wav = folder.getChildFile (juce::String (c.name) + ".wav");
        const auto data = wavFile (c.claimed, c.held);
        ASSERT_TRUE (wav.replaceWithData (data.getData(), data.getSize()));
        // Both render --in and compare read the file, and each must accept or refuse it the same
        // way.
        for (const auto& command : { juce::StringArray { "render", bundle.getFullPathName(), "--in", wav.getFullPathName(), "--out",
                                                         folder.getChildFile ("out.wav").getFullPathName() },
                                     juce::StringArray { "compare", wav.getFullPathName(), wav.getFullPathName() } })
        {
#if JUCE_WINDOWS
            // On Windows the tool runs directly, with no memory limit.
            juce::StringArray args { OMBRIX_HOST_PATH };
#else
            // A buffer sized from the hostile header (8.6 GB) fails under this limit.
            juce::StringArray args { "/bin/sh", "-c", "ulimit -v 4000000; exec \"$0\" \"$@\"", OMBRIX_HOST_PATH };
#endif
            args.addArray (command);
            const auto run = runProgram (args, 120000);
            ASSERT_TRUE (run.finished);
            // A refusal is exit code 1, an honest file exit code 0, and the damage message appears
            // exactly when the file is refused.
            EXPECT_EQ (run.exitCode, c.accepted ? 0u : 1u) << command[0] << "\n"
                                                           << run.output;
            EXPECT_EQ (run.output.contains ("damaged or truncated WAV file"), ! c.accepted) << command[0] << "\n"
                                                                                            << run.output;
        }
    }
    // Removes the WAV files and the render's output together.
    folder.deleteRecursively();
}

// A file that cannot be written whole is a failure, and the file it was to replace stays as
// it was. On Linux a file-size limit of 512 bytes stands for a full disk. Windows has no such
// limit; there the file is held open without sharing by another program (a scanner, a sync
// client), so it can be neither written nor replaced.
TEST (HostTool, AFileWrittenShortIsAFailure)
{
    // Each command's target is seeded with known text, so a partial write or a replacement shows
    // in the contents afterwards.
    const auto folder = juce::File::createTempFile ("short-writes");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("result");
    const auto measured = folder.getChildFile ("measured");
    ASSERT_TRUE (measured.createDirectory());
    const struct
    {
        juce::StringArray command;
        juce::File replaced;
    } cases[] {
        { { "render", bundle.getFullPathName(), "--seconds", "0.2", "--out", target.getFullPathName() }, target },
        { { "state", bundle.getFullPathName(), "--save", target.getFullPathName() }, target },
        { { "measure", bundle.getFullPathName(), "--out", measured.getFullPathName() }, measured.getChildFile ("measurements.json") },
    };
    for (const auto& c : cases)
    {
        // The file to be replaced must exist beforehand with known contents.
        ASSERT_TRUE (c.replaced.replaceWithText ("the earlier file"));
#if JUCE_WINDOWS
        // Share mode 0 keeps any other process from opening the file while this handle is held.
        HANDLE held = CreateFileW (c.replaced.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE (held, INVALID_HANDLE_VALUE);
        juce::StringArray args { OMBRIX_HOST_PATH };
#else
        // ulimit -f 1 allows one 512-byte block; trap '' XFSZ makes a larger write fail with an
        // error instead of killing the process; exec runs the tool in the shell's place with $0 as
        // its path.
        juce::StringArray args { "/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"", OMBRIX_HOST_PATH };
#endif
        args.addArray (c.command);
        const auto run = runProgram (args, 300000);
#if JUCE_WINDOWS
        // The handle is closed after the run but before the file is read back.
        CloseHandle (held);
#endif
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1u) << c.command[0] << "\n"
                                     << run.output;
        EXPECT_TRUE (run.output.contains ("cannot write")) << run.output;
        // The earlier contents must survive the failed write unchanged.
        EXPECT_EQ (c.replaced.loadFileAsString(), "the earlier file") << c.command[0];
    }
    folder.deleteRecursively();
}

// Every program must have a non-empty name, and when there are any programs the current one must
// be a valid index.
TEST (HostedPlugin, ProgramsHaveNames)
{
    auto instance = loadHosted();
    ASSERT_NE (instance, nullptr);
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        EXPECT_TRUE (instance->getProgramName (i).isNotEmpty()) << i;
    if (instance->getNumPrograms() > 0)
    {
        EXPECT_GE (instance->getCurrentProgram(), 0);
        EXPECT_LT (instance->getCurrentProgram(), instance->getNumPrograms());
    }
}

// What a conformance validator does in its extensive mode: random parameter values,
// several rates, re-preparation and blocks of varying length up to the prepared size.
TEST (HostedPlugin, SurvivesRandomParametersRatesAndBlockSizes)
{
    auto instance = loadHosted();
    ASSERT_NE (instance, nullptr);
    // A fixed seed, so each run draws the same values.
    juce::Random random (262);
    juce::MidiBuffer midi;

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        for (const bool doublePrecision : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (doublePrecision ? " double" : " float"));
            // Bypass is left alone, so the random settings are heard through processing; one value
            // in four is exactly 0 or 1, the rest uniform.
            for (auto* p : instance->getParameters())
                if (p != instance->getBypassParameter())
                    p->setValueNotifyingHost (random.nextInt (4) == 0 ? (float) random.nextInt (2) : random.nextFloat());

            instance->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                              : juce::AudioProcessor::singlePrecision);
            // The prepared block size falls between 256 and 1023, and each block then holds from 1
            // up to that size.
            const int maxBlock = 256 + random.nextInt (768);
            instance->prepareToPlay (rate, maxBlock);

            for (int b = 0; b < 40; ++b)
            {
                const int n = 1 + random.nextInt (maxBlock);
                // Generic over float and double buffers: fills the first n samples of both
                // channels with noise within ±0.5, processes them and requires every output sample
                // to be finite.
                auto check = [&] (auto& buffer) {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < n; ++i)
                            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
                    instance->processBlock (buffer, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < n; ++i)
                            ASSERT_TRUE (std::isfinite ((double) buffer.getSample (ch, i))) << "block " << b << " sample " << i;
                };
                if (doublePrecision)
                {
                    juce::AudioBuffer<double> buffer (2, n);
                    check (buffer);
                }
                else
                {
                    juce::AudioBuffer<float> buffer (2, n);
                    check (buffer);
                }
                // An ASSERT inside the lambda returns from the lambda only, so a fatal failure is
                // checked here to end the test.
                if (testing::Test::HasFatalFailure())
                    return;
            }
            // Released before the next rate or precision prepares the instance again.
            instance->releaseResources();
        }
    }
}

TEST (HostedPlugin, StateRoundTripBetweenTwoInstances)
{
    auto a = loadHosted();
    auto b = loadHosted();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    juce::Random random (7);
    // Random values for the table's 85 parameters only, leaving Bypass and Program alone.
    for (int i = 0; i < 85; ++i)
        a->getParameters()[i]->setValueNotifyingHost (random.nextFloat());

    juce::MemoryBlock chunk;
    a->getStateInformation (chunk);
    ASSERT_GT (chunk.getSize(), 0u);
    // The second instance receives the first instance's state directly, as a host restoring a
    // saved project would.
    b->setStateInformation (chunk.getData(), (int) chunk.getSize());

    // The host keeps the value it sent; the plug-in snaps it to the parameter's step.
    // Its text is the plug-in's own reading of either.
    for (int i = 0; i < 85; ++i)
        EXPECT_EQ (b->getParameters()[i]->getCurrentValueAsText(), a->getParameters()[i]->getCurrentValueAsText())
            << a->getParameters()[i]->getName (64);

    // And through the host tool's state file.
    const auto file = juce::File::createTempFile (".state");
    // The same chunk, saved as a file, must load in the host tool, whose output must then list the
    // parameter table.
    ASSERT_TRUE (file.replaceWithData (chunk.getData(), chunk.getSize()));
    const auto run = runProgram ({ OMBRIX_HOST_PATH, "state", bundle.getFullPathName(), "--load", file.getFullPathName() }, 30000);
    ASSERT_TRUE (run.finished);
    EXPECT_EQ (run.exitCode, 0u) << run.output;
    EXPECT_TRUE (run.output.contains ("| \"EQ Model\" |")) << run.output;
    // The temporary state file is removed once the tool has run.
    file.deleteFile();
}
