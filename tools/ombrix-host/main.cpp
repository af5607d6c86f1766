// ombrix-host: a headless command-line host for VST3 bundles (and LV2 bundles where the
// build hosts LV2), on JUCE's plug-in hosting.
//
//   ombrix-host info   <bundle>
//   ombrix-host render <bundle> [options]
//   ombrix-host state  <bundle> [--load file] [--save file] [--set id=value ...] [--program n]
//   ombrix-host editor <bundle> [--seconds s] [--width w] [--skin nevy|amok] [--snapshot file.png] ...
//   ombrix-host measure <bundle> --out folder [--set id=value ...] [--state file] [--seed hex] [--rate hz]
//   ombrix-host compare <a.wav> <b.wav> [--limit db]
//
// Run without arguments for the options. A bundle is a ".vst3" folder, or a ".lv2" folder
// where the build hosts LV2.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "AudioFileInput.h"
#include "CompareFiles.h"
#include "EditorScreen.h"
#include "Measure.h"
#include "gui/skin/SkinData.h"
#include "ModuleFactoryInfo.h"
#include "PluginChunk.h"
#include "PluginLatency.h"
#include "PluginLoading.h"
#include "support/WholeFileWrite.h"

namespace
{
// Printed to standard error when the argument count is wrong, and appended to the message of a
// parse error or an unknown command.
const char* usageText = R"(usage:
  ombrix-host info   <bundle>
      factory and class data, parameters, programs and latency
  ombrix-host render <bundle> [options]
      --in file.wav               input file (its sample rate is used)
      --signal sine|noise|sweep|silence   built-in test signal (default sine)
      --seconds s                 length of the built-in signal (default 5)
      --freq hz                   sine frequency (default 1000)
      --level db                  signal level in dBFS (default -12)
      --rate hz                   sample rate for built-in signals (default 48000)
      --block n                   block size (default 512)
      --channels 1|2              channel count for built-in signals (default 2)
      --precision float|double    processing precision (default float)
      --set id=value              set a parameter before rendering (repeatable); id is the
                                  parameter identifier, its host id or its name; value is
                                  text in the parameter's own units, or @x for normalised x
      --program n                 select program n first
      --state file                restore a saved state chunk first
      --seed hex                  the instance seed the state carries (for the component
                                  spread, drift and noise), so two renders can be compared
      --no-compensate             keep the plug-in's latency in the output
      --out file.wav              write the result (32-bit float WAV)
  ombrix-host state  <bundle> [--load file] [--save file] [--set id=value ...] [--seed hex] [--program n]
      restores and/or saves the plug-in's state chunk; prints what differs from the defaults
  ombrix-host editor <bundle> [options]
      opens the plug-in's editor in a desktop window at the screen's top left while a
      -18 dBFS sine plays through the plug-in in real time, then closes it and prints
      the editor's size, the skin and width the plug-in saves in its state, the change
      gestures the host heard and the parameters away from their defaults
      --seconds s                 how long the window stays open (default 3)
      --width w                   resize the window to this width once open, as a host does
      --skin nevy|amok            the skin the state selects before the editor opens
      --snapshot file.png         write what the screen shows of the window before closing
      --signal sine|silence       what plays meanwhile (default sine)
      --in file.wav               play this 48 kHz file once instead, then silence; prints
                                  "editor: input ended" once it has played
      --set, --state, --seed, --program   as for render, applied before the editor opens
      --watch id                  print "watch: id value" whenever the parameter changes
      --save file                 write the plug-in's state chunk once the window is closed
      --events                    print what the host hears and sees as it happens: "gesture: name
                                  begun n" and "gesture: name ended n" (running counts), "changed:
                                  name = value" for every parameter change, "resized: W x H"
                                  whenever the window's size changes and "skin: name" whenever
                                  the plug-in switches its skin
      --until file                close the window as soon as the file exists (--seconds stays
                                  the longest the window is open)
      --watch-area x,y,w,h        print "area: x,y,w,h rrggbb digest", the mean colour and a digest
                                  of what the screen shows of that part of the window, once open,
                                  whenever it changes and before closing (repeatable), so a test
                                  can wait until a change is painted
  ombrix-host measure <bundle.vst3> --out folder [--set id=value ...] [--state file] [--seed hex]
                     [--rate hz]
      measures THD against level per input circuit, the response, noise and aliasing at
      every oversampling factor and the compressors' curves and timing; writes
      measurements.json and PNG plots into the folder (no display needed). One unit is
      measured: the instance seed of --seed, else of the --state, else 5eed262, so the
      figures move only when the sound does
  ombrix-host compare <a.wav> <b.wav> [--limit db]
      the largest sample difference between two renders, in dB of the first one's peak;
      fails when their lengths or channels differ or the difference is above --limit
)";

// The unit ombrix-host measure measures unless told another.
constexpr const char* measuredSeed = "5eed262";

// Prints the message with the tool's prefix to standard error and returns 1, so a command can
// return fail(...) as its exit status.
int fail (const juce::String& message)
{
    std::cerr << "ombrix-host: " << message << std::endl;
    return 1;
}

// Parsed command line: positional holds the command and its files in the order given, values the
// single-valued options keyed by their flag, sets and areas the repeatable --set and --watch-area
// arguments in order, flags the bare switches.
struct Options
{
    juce::StringArray positional;
    juce::StringPairArray values;
    juce::StringArray sets;
    juce::StringArray areas;
    juce::StringArray flags;

    // The fallback applies only to an absent option; one given with an empty value returns empty
    // text.
    juce::String get (const juce::String& key, const juce::String& fallback = {}) const
    {
        return values.containsKey (key) ? values[key] : fallback;
    }
    // True for value options and bare flags alike.
    bool has (const juce::String& key) const { return values.containsKey (key) || flags.contains (key); }
};

// Walks argv from index 1; each value option takes the next argument whatever it looks like, so
// "--level -12" works. Any unlisted "--" word is an error and anything else is positional, so
// options and positionals may be mixed in any order. Returns false with the message at the first
// problem.
bool parseOptions (int argc, char** argv, Options& options, juce::String& error)
{
    static const juce::StringArray valueOptions { "--in", "--signal", "--seconds", "--freq", "--level", "--rate",
                                                  "--block", "--channels", "--precision", "--program", "--state",
                                                  "--out", "--load", "--save", "--width", "--skin", "--snapshot",
                                                  "--watch", "--seed", "--limit", "--until" };
    static const juce::StringArray flagOptions { "--no-compensate", "--events" };

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--set")
        {
            // The increment consumes the value; running out of arguments is an error rather than a
            // silent default.
            if (++i >= argc)
            {
                error = "--set needs id=value";
                return false;
            }
            options.sets.add (argv[i]);
        }
        else if (arg == "--watch-area")
        {
            if (++i >= argc)
            {
                error = "--watch-area needs x,y,w,h";
                return false;
            }
            options.areas.add (argv[i]);
        }
        else if (valueOptions.contains (arg))
        {
            if (++i >= argc)
            {
                error = arg + " needs a value";
                return false;
            }
            // set replaces an earlier value: "--seconds 2 --seconds 5" keeps 5.
            options.values.set (arg, argv[i]);
        }
        else if (flagOptions.contains (arg))
        {
            options.flags.add (arg);
        }
        else if (arg.startsWith ("--"))
        {
            error = "unknown option " + arg;
            return false;
        }
        else
        {
            options.positional.add (arg);
        }
    }
    return true;
}

//==============================================================================
using ombrix::host::deliverSettingsToLv2;
using ombrix::host::loadPlugin;
using ombrix::host::settledLatency;

// The host id JUCE-built plug-ins derive from a parameter identifier.
juce::String hostIdForIdentifier (const juce::String& identifier)
{
    // The hash code is cut to 32 bits and its top bit cleared, so the id is never negative: a hash
    // of -1 gives 2147483647, printed in decimal.
    return juce::String ((juce::int64) ((juce::uint32) identifier.hashCode() & 0x7fffffffu));
}

// Tries each parameter in order and returns the first match: for hosted parameters the exact id,
// the id hashed from the key, or an id ending in ":key"; then, for any parameter, the name without
// regard to case. Null when nothing matches.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& key)
{
    const auto hashed = hostIdForIdentifier (key);

    for (auto* parameter : instance.getParameters())
    {
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == key || hosted->getParameterID() == hashed
                || hosted->getParameterID().endsWith (":" + key)) // LV2: "des:<plug-in URI>:<identifier>"
                return parameter;
        if (parameter->getName (256).equalsIgnoreCase (key))
            return parameter;
    }
    return nullptr;
}

// Parameters without a host-side id are shown by their index.
juce::String hostIdOf (juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();
    return juce::String (parameter.getParameterIndex());
}

// Applies the options in a fixed order: --state, then --seed, then --program, then each --set as
// given, so a later step overrides an earlier one (a --seed replaces the state's seed, a --set the
// program's value). Stops at the first failure with the message in error; steps already made stay
// applied. Each applied step is printed to standard output.
bool applySettings (juce::AudioPluginInstance& instance, const Options& options, juce::String& error)
{
    if (options.has ("--state"))
    {
        juce::MemoryBlock chunk;
        // Relative paths resolve against the working directory.
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--state")));
        if (! file.loadFileAsData (chunk))
        {
            error = "cannot read state file " + file.getFullPathName();
            return false;
        }
        auto saved = ombrix::host::readSavedState (chunk);
        // A chunk that yields no plug-in part is refused before the instance is touched.
        if (saved.own == nullptr)
        {
            error = "state file " + file.getFullPathName() + " holds no state of this plug-in";
            return false;
        }
        using Form = ombrix::host::SavedState::Form;
        const auto instanceForm = ombrix::host::isLv2 (instance) ? Form::lv2Hosting : Form::vst3Hosting;
        // A chunk saved through the same hosting is handed over whole.
        if (saved.form == instanceForm)
        {
            instance.setStateInformation (chunk.getData(), (int) chunk.getSize());
        }
        else
        {
            // A bare chunk, or one saved through the other format: the plug-in's own part
            // goes into this format's wrapping.
            auto current = ombrix::host::readPluginChunk (instance);
            if (current.own == nullptr)
            {
                error = "the plug-in's state is not in a form a state file can be put into";
                return false;
            }
            current.own = std::make_unique<juce::XmlElement> (*saved.own);
            ombrix::host::writePluginChunk (instance, current);
        }
        // The plug-in refuses what it cannot read and keeps its own settings: say so rather
        // than render something else.
        const auto restored = ombrix::host::readPluginChunk (instance);
        const juce::String seedAttribute ("ombrixInstanceSeed");
        if (restored.own == nullptr
            || (saved.own->hasAttribute (seedAttribute)
                && restored.own->getStringAttribute (seedAttribute) != saved.own->getStringAttribute (seedAttribute)))
        {
            error = "the plug-in did not take the state in " + file.getFullPathName();
            return false;
        }
        std::cout << "state: restored " << chunk.getSize() << " bytes from " << file.getFullPathName() << "\n";
    }

    if (options.has ("--seed"))
    {
        const auto seed = options.get ("--seed").trim();
        // Up to 16 hex digits after trimming; stored lower-case, so "5EED" and "5eed" give the
        // same state.
        if (seed.isEmpty() || ! seed.containsOnly ("0123456789abcdefABCDEF") || seed.length() > 16)
        {
            error = "--seed must be 1 to 16 hexadecimal digits";
            return false;
        }
        // Read, change the attribute, write back: the seed needs the plug-in part of the chunk to
        // be readable.
        auto chunk = ombrix::host::readPluginChunk (instance);
        if (chunk.own == nullptr)
        {
            error = "the plug-in's state is not in the form --seed can change";
            return false;
        }
        chunk.own->setAttribute ("ombrixInstanceSeed", seed.toLowerCase());
        ombrix::host::writePluginChunk (instance, chunk);
        std::cout << "seed: " << seed.toLowerCase() << "\n";
    }

    if (options.has ("--program"))
    {
        // Text that is not a number reads as 0; the range check rejects every value when the
        // plug-in has no programs.
        const int program = options.get ("--program").getIntValue();
        if (program < 0 || program >= instance.getNumPrograms())
        {
            error = "program " + juce::String (program) + " out of range (the plug-in has "
                    + juce::String (instance.getNumPrograms()) + ")";
            return false;
        }
        instance.setCurrentProgram (program);
        std::cout << "program: " << program << " \"" << instance.getProgramName (program) << "\"\n";
    }

    for (const auto& set : options.sets)
    {
        // The key is what comes before the first '=', the value everything after it, so the value
        // may itself contain '='.
        const auto key = set.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto text = set.fromFirstOccurrenceOf ("=", false, false).trim();
        auto* parameter = findParameter (instance, key);

        if (! set.contains ("=") || parameter == nullptr)
        {
            error = "no parameter \"" + key + "\" (use id=value)";
            return false;
        }

        // "@x" is taken as a normalised value clamped to 0..1 ("@2" gives 1, "@abc" gives 0); any
        // other text goes through the parameter's own text parser.
        const float normalised = text.startsWith ("@") ? juce::jlimit (0.0f, 1.0f, text.substring (1).getFloatValue())
                                                       : parameter->getValueForText (text);
        // Set with host notification, then printed as the plug-in reads it back, so a value the
        // plug-in rounds or clamps shows as it now stands.
        parameter->setValueNotifyingHost (normalised);
        std::cout << "set: " << parameter->getName (256) << " = " << parameter->getCurrentValueAsText()
                  << " (normalised " << juce::String (parameter->getValue(), 6) << ")\n";
    }
    return true;
}

//==============================================================================
juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

// Prints the module's factory and class records as readModuleFactory gives them; when they cannot
// be read it prints why and returns, so info goes on to load the plug-in.
void printFactory (const juce::File& bundle)
{
    juce::String error;
    const auto factory = ombrix::host::readModuleFactory (bundle, error);

    if (! factory)
    {
        std::cout << "factory: unavailable (" << error << ")\n";
        return;
    }

    std::cout << "module: " << factory->binaryPath << "\n"
              << "exports: " << factory->exportedEntryPoints.joinIntoString (", ") << "\n"
              << "factory: vendor " << quoted (factory->vendor) << ", url " << quoted (factory->url)
              << ", email " << quoted (factory->email) << ", flags 0x" << juce::String::toHexString (factory->flags) << "\n";

    for (size_t i = 0; i < factory->classes.size(); ++i)
    {
        const auto& c = factory->classes[i];
        std::cout << "class " << i << ": " << quoted (c.name) << ", category " << quoted (c.category)
                  << ", cardinality " << c.cardinality << "\n"
                  << "  id {";
        // The class id is printed as its four words.
        for (size_t w = 0; w < 4; ++w)
            std::cout << (w > 0 ? ", " : "") << ombrix::host::describeWord (c.cid[w]);
        std::cout << "}\n";
        // Only classes with hasInfo2 get the extra line of vendor, version, SDK, sub-categories
        // and flags.
        if (c.hasInfo2)
            std::cout << "  vendor " << quoted (c.vendor) << ", version " << quoted (c.version)
                      << ", sdk " << quoted (c.sdkVersion) << ", sub-categories " << quoted (c.subCategories)
                      << ", flags 0x" << juce::String::toHexString ((int) c.classFlags) << "\n";
    }
}

// One row per parameter: index, host id, quoted name, default as text and normalised, the texts at
// normalised 0 and 1, the step count ("continuous" when it equals the framework's default) and the
// current text with its label. With onlyChanged, parameters within 1e-6 of their default
// (normalised) are skipped.
void printParameters (juce::AudioPluginInstance& instance, bool onlyChanged)
{
    const auto& parameters = instance.getParameters();
    std::cout << (onlyChanged ? "parameters away from their defaults:\n" : "parameters: " + juce::String (parameters.size()) + "\n");
    std::cout << "  index | host id | name | default | range | steps | value\n";

    for (auto* p : parameters)
    {
        const float current = p->getValue();
        const float def = p->getDefaultValue();
        if (onlyChanged && std::abs (current - def) < 1.0e-6f)
            continue;

        std::cout << "  " << p->getParameterIndex() << " | " << hostIdOf (*p) << " | " << quoted (p->getName (256))
                  << " | " << p->getText (def, 256) << " (" << juce::String (def, 6) << ")"
                  << " | " << p->getText (0.0f, 256) << " .. " << p->getText (1.0f, 256)
                  << " | " << (p->getNumSteps() == juce::AudioProcessor::getDefaultNumParameterSteps() ? juce::String ("continuous") : juce::String (p->getNumSteps()))
                  << " | " << p->getText (current, 256) << (p->getLabel().isNotEmpty() ? " " + p->getLabel() : juce::String())
                  << "\n";
    }
}

void printPrograms (juce::AudioPluginInstance& instance)
{
    std::cout << "programs: " << instance.getNumPrograms() << ", current " << instance.getCurrentProgram() << "\n";
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        std::cout << "  " << i << ": " << quoted (instance.getProgramName (i)) << "\n";
}

// Prints the bundle's factory data, or its path for LV2, then loads the plug-in at 48 kHz and 512
// samples, prints its description, precision, tail, parameters and programs, and returns 0 after
// releasing the instance.
int runInfo (const juce::File& bundle, const Options&)
{
    if (ombrix::host::isLv2Bundle (bundle))
        std::cout << "bundle: LV2 " << bundle.getFullPathName() << "\n";
    else
        printFactory (bundle);

    juce::String error;
    auto plugin = loadPlugin (bundle, 48000.0, 512, error);
    if (! plugin)
        return fail (error);

    auto& d = plugin->description;
    std::cout << "plug-in: " << quoted (d.name) << " by " << quoted (d.manufacturerName) << ", version " << quoted (d.version)
              << ", category " << quoted (d.category) << ", format " << d.pluginFormatName
              << ", uid 0x" << juce::String::toHexString (d.uniqueId) << ", inputs " << d.numInputChannels
              << ", outputs " << d.numOutputChannels << ", " << (d.isInstrument ? "instrument" : "effect") << "\n";

    auto& instance = *plugin->instance;
    std::cout << "double precision: " << (instance.supportsDoublePrecisionProcessing() ? "yes" : "no")
              << ", tail " << instance.getTailLengthSeconds() << " s\n";
    printParameters (instance, false);
    printPrograms (instance);

    // Latency is read only once the instance is prepared, so it is prepared just for this reading.
    instance.prepareToPlay (48000.0, 512);
    std::cout << "latency: " << settledLatency (instance) << " samples at 48000 Hz\n";
    instance.releaseResources();
    return 0;
}

//==============================================================================
struct Signal
{
    // The rate comes from the file for --in and from --rate otherwise.
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
};

// With --in the whole file is read with its own rate and every generator option is ignored.
// Otherwise it builds --seconds of the chosen signal at --rate and --level dBFS in one or two
// channels; the checks are written as negations so NaN fails them too.
bool makeSignal (const Options& options, Signal& signal, juce::String& error)
{
    if (options.has ("--in"))
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--in")));
        return ombrix::host::readWholeAudioFile (file, signal.audio, signal.sampleRate, error);
    }

    signal.sampleRate = options.get ("--rate", "48000").getDoubleValue();
    const double seconds = options.get ("--seconds", "5").getDoubleValue();
    const int channels = options.get ("--channels", "2").getIntValue();
    // Levels at or below -400 dB give a gain of 0.
    const double gain = juce::Decibels::decibelsToGain (options.get ("--level", "-12").getDoubleValue(), -400.0);
    const double freq = options.get ("--freq", "1000").getDoubleValue();
    const auto kind = options.get ("--signal", "sine");

    // Each check sets error and returns false through the comma operator.
    if (! (signal.sampleRate >= 1000.0 && signal.sampleRate <= 768000.0))
        return (error = "--rate must be 1000..768000", false);
    if (! (seconds > 0.0 && seconds <= 3600.0))
        return (error = "--seconds must be above 0 and at most 3600", false);
    if (channels != 1 && channels != 2)
        return (error = "--channels must be 1 or 2", false);
    // Both limits at once would count more samples than an int holds.
    if (std::ceil (seconds * signal.sampleRate) > (double) std::numeric_limits<int>::max())
        return (error = "--seconds times --rate must stay below 2^31 samples", false);

    // The count is rounded up: 0.5 s at 44100 Hz gives 22050 samples, while 3600 s at 768000 Hz,
    // about 2.76e9, is refused by the check above.
    const int length = (int) std::ceil (seconds * signal.sampleRate);
    signal.audio.setSize (channels, length);
    signal.audio.clear();
    // A fixed seed makes the noise identical on every run; left and right draw in turn, so the two
    // channels differ.
    std::mt19937 random (262);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / signal.sampleRate;
        double left = 0.0, right = 0.0;

        // An unknown kind is caught on the first sample, since the length is at least one; silence
        // leaves both samples at zero.
        if (kind == "sine")
            left = right = std::sin (twoPi * freq * t);
        else if (kind == "noise")
            left = uniform (random), right = uniform (random);
        else if (kind == "sweep")
        {
            // Logarithmic sweep 20 Hz .. 20 kHz: the phase is the integral of the frequency.
            const double f0 = 20.0, f1 = std::min (20000.0, 0.45 * signal.sampleRate), k = std::log (f1 / f0) / seconds;
            // The upper end is 20 kHz or 0.45 times the rate, whichever is lower (14.4 kHz at 32
            // kHz). With k = ln(f1 / f0) / seconds the frequency f0 e^(kt) runs from f0 at the
            // start to f1 at the end.
            left = right = std::sin (twoPi * f0 * (std::exp (k * t) - 1.0) / k);
        }
        else if (kind != "silence")
            return (error = "unknown signal " + kind, false);

        signal.audio.setSample (0, i, (float) (gain * left));
        // Mono signals write only channel 0.
        if (channels > 1)
            signal.audio.setSample (1, i, (float) (gain * right));
    }
    return true;
}

// Accumulates peak and sum of squares over every channel and sample passed in; NaN and infinite
// samples are only counted, so they cannot spoil the other figures.
struct Level
{
    double peak = 0.0, sumSquares = 0.0;
    juce::int64 count = 0, nonFinite = 0;

    void add (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const double x = buffer.getSample (ch, i);
                if (! std::isfinite (x))
                {
                    ++nonFinite;
                    continue;
                }
                peak = std::max (peak, std::abs (x));
                sumSquares += x * x;
                ++count;
            }
    }

    static juce::String db (double gain)
    {
        // Amplitude to dBFS with two decimals: 0.5 reads -6.02 dBFS; zero reads -inf.
        return gain > 0.0 ? juce::String (20.0 * std::log10 (gain), 2) + " dBFS" : juce::String ("-inf dBFS");
    }

    juce::String describe() const
    {
        // RMS is over finite samples only, and reads -inf when there were none.
        auto text = "peak " + db (peak) + ", rms " + db (count > 0 ? std::sqrt (sumSquares / (double) count) : 0.0);
        if (nonFinite > 0)
            text << ", " << juce::String (nonFinite) << " non-finite samples";
        return text;
    }
};

// One input and one output bus, both mono or both stereo; the result is whether the plug-in
// accepts that layout.
bool setChannelLayout (juce::AudioPluginInstance& instance, int channels)
{
    auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return instance.setBusesLayout (layout);
}

// Runs input through processBlock in blocks of Sample precision and returns the seconds spent
// inside processBlock. It processes skip extra samples of silence and drops the first skip output
// samples, so the latency is cut out and output keeps the input's length. With 1000 input samples,
// skip 64 and blocks of 512: 1064 samples go in as 512, 512 and 40, and output sample 0 is
// processed sample 64.
template <typename Sample>
double process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                int blockSize, int skip)
{
    // The block carries as many channels as the larger of the plug-in's input and output counts,
    // at least one; channels the input lacks stay silent.
    const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const int total = input.getNumSamples() + skip;
    juce::AudioBuffer<Sample> block (std::max (channels, 1), blockSize);
    juce::MidiBuffer midi;
    double seconds = 0.0;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        // The final short block shrinks the buffer without reallocating; clearing it zeroes the
        // tail past the input and any channel the input lacks.
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();

        for (int ch = 0; ch < std::min (input.getNumChannels(), block.getNumChannels()); ++ch)
            for (int i = 0; i < n; ++i)
                if (start + i < input.getNumSamples())
                    block.setSample (ch, i, (Sample) input.getSample (ch, start + i));

        // Only processBlock is timed; copying in and out is not.
        const auto begin = std::chrono::steady_clock::now();
        instance.processBlock (block, midi);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
        // Cleared after each block, so events the plug-in leaves in the buffer are not fed back to
        // it.
        midi.clear();

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                if (const int at = start + i - skip; at >= 0 && at < output.getNumSamples())
                    output.setSample (ch, at, (float) block.getSample (std::min (ch, block.getNumChannels() - 1), i));
    }
    return seconds;
}

// The order matters: the plug-in is loaded at the signal's rate, the layout and precision are set
// and the settings applied before the first preparation, and LV2 settings are delivered before the
// instance is prepared for the render. Returns 0, 1 on failure, or 2 when the output held
// non-finite samples.
int runRender (const juce::File& bundle, const Options& options)
{
    juce::String error;
    Signal signal;
    if (! makeSignal (options, signal, error))
        return fail (error);

    const int blockSize = options.get ("--block", "512").getIntValue();
    if (blockSize < 1 || blockSize > 65536)
        return fail ("--block must be 1..65536");

    const auto precision = options.get ("--precision", "float");
    if (precision != "float" && precision != "double")
        return fail ("--precision must be float or double");

    auto plugin = loadPlugin (bundle, signal.sampleRate, blockSize, error);
    if (! plugin)
        return fail (error);
    auto& instance = *plugin->instance;

    // At most two channels are rendered; a file with more keeps only its first two.
    const int channels = std::min (signal.audio.getNumChannels(), 2);
    if (! setChannelLayout (instance, channels))
        return fail ("the plug-in refuses " + juce::String (channels) + " in, " + juce::String (channels) + " out");

    if (precision == "double")
    {
        if (! instance.supportsDoublePrecisionProcessing())
            return fail ("the plug-in does not process double precision");
        // Precision is chosen before the instance is prepared.
        instance.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    }

    if (! applySettings (instance, options, error))
        return fail (error);

    // -1 for anything but LV2, which then falls back to the settled reading after preparation.
    const int lv2Latency = deliverSettingsToLv2 (instance, signal.sampleRate, blockSize, channels);
    instance.prepareToPlay (signal.sampleRate, blockSize);
    const int latency = lv2Latency >= 0 ? lv2Latency : settledLatency (instance);
    // A negative latency is treated as zero; --no-compensate keeps the delay in the output.
    const int skip = options.has ("--no-compensate") ? 0 : std::max (latency, 0);

    juce::AudioBuffer<float> output (channels, signal.audio.getNumSamples());
    output.clear();
    const double processingSeconds = precision == "double" ? process<double> (instance, signal.audio, output, blockSize, skip)
                                                           : process<float> (instance, signal.audio, output, blockSize, skip);
    instance.releaseResources();

    Level in, out;
    in.add (signal.audio);
    out.add (output);
    const double audioSeconds = signal.audio.getNumSamples() / signal.sampleRate;

    // The real-time factor is processing time over audio time: 0.5 s for 5 s of audio reads 0.1,
    // "10.0x faster"; the floor of 1e-9 s avoids dividing by zero.
    std::cout << "plug-in: " << plugin->description.name << " " << plugin->description.version << "\n"
              << "render: " << signal.audio.getNumSamples() << " samples, " << channels << " channel(s), "
              << signal.sampleRate << " Hz, block " << blockSize << ", " << precision << " precision\n"
              << "latency: " << latency << " samples" << (skip > 0 ? " (compensated)" : "") << "\n"
              << "input:  " << in.describe() << "\n"
              << "output: " << out.describe() << "\n"
              << "real-time factor: " << juce::String (processingSeconds / audioSeconds, 4)
              << " (processing " << juce::String (processingSeconds, 3) << " s for " << juce::String (audioSeconds, 3)
              << " s of audio; " << juce::String (audioSeconds / std::max (processingSeconds, 1.0e-9), 1)
              << "x faster than real time)\n";

    if (options.has ("--out"))
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--out")));
        // Made whole in memory, so that a write that falls short (a full disk) is seen.
        juce::MemoryBlock encoded;
        // false: the stream writes from the start of encoded rather than appending.
        auto stream = std::make_unique<juce::MemoryOutputStream> (encoded, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), signal.sampleRate,
                                                                              (unsigned int) channels, 32, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write WAV " + file.getFullPathName());
        stream.release(); // the writer owns the stream now
        const bool encodedAll = writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples());
        // Destroying the writer finishes the WAV header into encoded, which has to happen before
        // the bytes go to the file.
        writer.reset();
        // A short encode and a failed write both end in failure.
        if (! encodedAll || ! ombrix::WholeFileWrite::replace (file, encoded.getData(), encoded.getSize()))
            return fail ("cannot write " + file.getFullPathName());
        std::cout << "wrote: " << file.getFullPathName() << "\n";
    }

    // Non-finite output is reported as exit status 2, after the file has been written.
    return out.nonFinite > 0 ? 2 : 0;
}

//==============================================================================
int runState (const juce::File& bundle, Options options)
{
    // Needs --load, --save or both. --load is handed to applySettings as --state on this copy of
    // the options, replacing any --state given, so loading shares all its checks.
    if (! options.has ("--load") && ! options.has ("--save"))
        return fail ("state needs --load file and/or --save file");

    juce::String error;
    // The instance is loaded at a fixed 48 kHz and 512 samples; no audio is rendered.
    auto plugin = loadPlugin (bundle, 48000.0, 512, error);
    if (! plugin)
        return fail (error);
    auto& instance = *plugin->instance;

    if (options.has ("--load"))
        options.values.set ("--state", options.get ("--load"));
    if (! applySettings (instance, options, error))
        return fail (error);
    // Saved without running, an LV2 plug-in's state would lack the settings just made.
    deliverSettingsToLv2 (instance, 48000.0, 512, 2);

    // Only parameters away from their defaults are listed, then the current program.
    printParameters (instance, true);
    std::cout << "program: " << instance.getCurrentProgram() << "\n";

    if (options.has ("--save"))
    {
        juce::MemoryBlock chunk;
        // The chunk is saved as the plug-in produces it after the LV2 delivery above.
        instance.getStateInformation (chunk);
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--save")));
        if (! ombrix::WholeFileWrite::replace (file, chunk.getData(), chunk.getSize()))
            return fail ("cannot write " + file.getFullPathName());
        std::cout << "state: saved " << chunk.getSize() << " bytes to " << file.getFullPathName() << "\n";
    }
    return 0;
}

//==============================================================================
// The host side of an open editor: a plain top-level window that holds the plug-in's
// editor and follows its size.
class EditorHostWindow : public juce::Component
{
public:
    // Takes ownership of the editor, sizes the window to it (at least 1 x 1, so a zero-size editor
    // still gets a window), places it at the screen's top left and makes it a visible top-level
    // desktop window.
    explicit EditorHostWindow (juce::AudioProcessorEditor* editorToHold)
        : editor (editorToHold)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        setSize (std::max (1, editor->getWidth()), std::max (1, editor->getHeight()));
        setTopLeftPosition (0, 0);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setName ("Ombrix 262 editor host");
        setVisible (true);
    }

    ~EditorHostWindow() override
    {
        // The editor goes first, while its window still exists, as in a host.
        editor.reset();
    }

    juce::AudioProcessorEditor& getEditor() { return *editor; }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // Keeps the window the editor's size whenever the editor's bounds change, whoever changes
    // them.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            setSize (std::max (1, editor->getWidth()), std::max (1, editor->getHeight()));
    }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Plays a signal through the instance in real time, as a host's audio thread does.
class RealTimeFeed
{
public:
    // Plays `recording` once and silence after it when it holds audio, else the sine or
    // silence.
    RealTimeFeed (juce::AudioPluginInstance& instanceToFeed, double rate, int block, bool sine,
                  juce::AudioBuffer<float> recordingToPlay = {})
        : instance (instanceToFeed),
          sampleRate (rate),
          blockSize (block),
          playSine (sine),
          recording (std::move (recordingToPlay))
    {
        // The thread starts in the constructor body, after every member is initialised, so run
        // sees the recording, rate and flags already set.
        thread = std::thread ([this] { run(); });
    }

    // Clears running and waits for the thread; it stops after its current block and sleep, so this
    // can take up to one block period plus processing.
    ~RealTimeFeed()
    {
        running = false;
        thread.join();
    }

    // True once, after the whole recording has been played.
    bool takeRecordingEnded() { return recordingEnded.exchange (false); }

private:
    // Fills a stereo block, processes it and sleeps until a schedule that advances one block
    // period per turn (512 samples at 48 kHz is about 10.7 ms), so processing time does not add up
    // as drift; when behind, sleep_until returns at once and blocks run back to back until caught
    // up.
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        // -18 dB is a gain of about 0.126; the tone is 997 Hz.
        const double gain = juce::Decibels::decibelsToGain (-18.0);
        const double step = juce::MathConstants<double>::twoPi * 997.0 / sampleRate;
        // When the recording is empty the sine or silence plays instead.
        const int recorded = recording.getNumSamples();

        while (running)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                float left = 0.0f, right = 0.0f;
                if (recorded > 0)
                {
                    if (position < recorded)
                    {
                        left = recording.getSample (0, position);
                        // A mono recording plays on both sides.
                        right = recording.getSample (std::min (1, recording.getNumChannels() - 1), position);
                        // The flag is raised once, when the last sample is consumed; the blocks
                        // after it are silent.
                        if (++position == recorded)
                            recordingEnded = true;
                    }
                }
                else if (playSine)
                {
                    left = right = (float) (gain * std::sin (phase));
                    // The phase is wrapped each sample so long runs keep its precision.
                    phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
                }
                buffer.setSample (0, i, left);
                buffer.setSample (1, i, right);
            }
            instance.processBlock (buffer, midi);
            midi.clear();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    const double sampleRate;
    const int blockSize;
    const bool playSine;
    const juce::AudioBuffer<float> recording;
    int position = 0;
    double phase = 0.0;
    std::atomic<bool> running { true };
    std::atomic<bool> recordingEnded { false };
    std::thread thread;
};

// Validates the skin name, then rewrites the selectedSkin attribute in the plug-in's part of the
// state; fails when that part cannot be read.
bool selectSkinInState (juce::AudioPluginInstance& instance, const juce::String& skin, juce::String& error)
{
    if (skin != "nevy" && skin != "amok")
        return (error = "--skin must be nevy or amok", false);

    auto chunk = ombrix::host::readPluginChunk (instance);
    if (chunk.own == nullptr)
        return (error = "the plug-in's state is not in the form --skin can change", false);

    chunk.own->setAttribute ("selectedSkin", skin);
    ombrix::host::writePluginChunk (instance, chunk);
    return true;
}

// Prints the skin and editor width stored in the plug-in's state, with (none) for a missing
// attribute.
void printSavedEditorState (juce::AudioPluginInstance& instance)
{
    const auto chunk = ombrix::host::readPluginChunk (instance);
    if (chunk.own != nullptr)
        std::cout << "state: skin " << chunk.own->getStringAttribute ("selectedSkin", "(none)") << ", editor width "
                  << chunk.own->getStringAttribute ("editorWidth", "(none)") << "\n";
    else
        std::cout << "state: not readable\n";
}

// What the host hears of the editor's edits: change gestures per parameter, so a run
// can show that every gesture the plug-in began it also ended.
struct GestureCounter : juce::AudioProcessorListener
{
    // Registered as a listener for its whole lifetime, so it must be destroyed before the
    // processor.
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // The map creates an entry at 0, 0 the first time an index is seen.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++counts[index].first; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++counts[index].second; }

    void print() const
    {
        // The Array lookup returns null for an index with no parameter, so such entries are
        // skipped.
        for (const auto& [index, count] : counts)
            if (auto* p = processor.getParameters()[index])
                std::cout << "gestures: " << quoted (p->getName (256)) << " begun " << count.first << ", ended "
                          << count.second << "\n";
    }

    juce::AudioProcessor& processor;
    std::map<int, std::pair<int, int>> counts; // parameter index -> begun, ended
};

// Empty when the plug-in part of the state cannot be read or has no selectedSkin.
juce::String savedSkin (juce::AudioPluginInstance& instance)
{
    const auto chunk = ombrix::host::readPluginChunk (instance);
    return chunk.own != nullptr ? chunk.own->getStringAttribute ("selectedSkin") : juce::String();
}

// What the host hears and sees of the open editor, printed as it happens so that a test
// can wait for each step instead of sleeping: "gesture: name begun n" / "gesture: name
// ended n" (running counts), "changed: name = value" for every parameter change,
// "resized: W x H" when the window's size changes and "skin: name" when the plug-in
// switches its skin. Read between turns of the message loop, where the plug-in's editor
// calls the host.
class EventReport
{
public:
    // Takes the starting values as its baseline: each parameter's text, the gesture counts so far,
    // the window's bottom-right corner and, only when active, the saved skin, so the first report
    // prints only what changed since construction.
    EventReport (juce::AudioPluginInstance& instanceToWatch, const GestureCounter& gesturesToReport, const juce::Component& window,
                 bool enabled)
        : instance (instanceToWatch), gestures (gesturesToReport), active (enabled)
    {
        for (auto* p : instance.getParameters())
            values.push_back ({ p, p->getCurrentValueAsText() });
        reported = gestures.counts;
        // EditorHostWindow places the window at 0, 0, so its bottom-right corner is its width and
        // height.
        size = window.getBounds().getBottomRight();
        if (active)
            skin = savedSkin (instance);
    }

    // Does nothing unless enabled; otherwise prints each kind of change against the baseline and
    // moves the baseline forward.
    void report (const juce::Component& window)
    {
        if (! active)
            return;
        if (const auto now = window.getBounds().getBottomRight(); now != size)
        {
            size = now;
            std::cout << "resized: " << size.x << " x " << size.y << "\n";
        }
        // The skin lives in the plug-in's state, and the plug-in tells a VST3 host nothing
        // when it switches: the state is read each time.
        if (const auto now = savedSkin (instance); now != skin)
        {
            skin = now;
            std::cout << "skin: " << skin << "\n";
        }
        for (const auto& [index, count] : gestures.counts)
        {
            // Prints one line per count gained since the last report: with 2 reported and 4
            // counted, "begun 3" and "begun 4". An index new to reported starts at 0, 0.
            const auto before = reported[index];
            const auto name = gestures.processor.getParameters()[index]->getName (256);
            for (int n = before.first + 1; n <= count.first; ++n)
                std::cout << "gesture: " << name << " begun " << n << "\n";
            for (int n = before.second + 1; n <= count.second; ++n)
                std::cout << "gesture: " << name << " ended " << n << "\n";
        }
        reported = gestures.counts;
        for (auto& [parameter, last] : values)
        {
            // Changes are compared as display text, so a change too small to alter the text is not
            // reported.
            const auto text = parameter->getCurrentValueAsText();
            if (text != last)
                std::cout << "changed: " << parameter->getName (256) << " = " << text << "\n";
            last = text;
        }
        // Flushed so a test reading the output through a pipe sees each line at once.
        std::cout << std::flush;
    }

private:
    juce::AudioPluginInstance& instance;
    const GestureCounter& gestures;
    const bool active;
    std::vector<std::pair<juce::AudioProcessorParameter*, juce::String>> values;
    std::map<int, std::pair<int, int>> reported;
    juce::Point<int> size;
    juce::String skin;
};

// Parts of the window whose look on the screen is printed once the window is open and
// whenever it changes: "area: x,y,w,h rrggbb digest", the mean colour and a digest of
// the pixels (equal only when every pixel is). A test waits on them for what a click
// paints (another skin, the guide, a scrolled view, a figure) before the window closes.
class AreaWatch
{
public:
    // False with an explanation when an area is not "x,y,w,h" with a positive size.
    bool parse (const juce::StringArray& specs, juce::String& error)
    {
        // Each spec needs exactly four comma-separated fields of digits only, so negative offsets
        // are refused, and a positive width and height; the first bad spec stops parsing.
        for (const auto& spec : specs)
        {
            const auto parts = juce::StringArray::fromTokens (spec, ",", {});
            bool numbers = parts.size() == 4;
            for (const auto& part : parts)
                numbers = numbers && part.trim().isNotEmpty() && part.trim().containsOnly ("0123456789");
            // Missing fields read as empty strings, so the rectangle can be built even from a
            // malformed spec before it is rejected.
            const juce::Rectangle<int> area (parts[0].getIntValue(), parts[1].getIntValue(), parts[2].getIntValue(),
                                             parts[3].getIntValue());
            if (! numbers || area.isEmpty())
                return (error = "--watch-area must be x,y,w,h in window pixels, got " + spec, false);
            // last starts empty, so the first report always prints.
            areas.push_back ({ spec, area, {} });
        }
        return true;
    }

    void report (ombrix::host::EditorScreen& screen, const juce::Component& window)
    {
        for (auto& watched : areas)
        {
            juce::String error;
            // Areas are in window pixels, shifted by the window's screen position; an area whose
            // grab fails reads as unreadable and prints when that begins.
            const auto image = screen.grab (watched.area + window.getScreenPosition(), error);
            const auto look = image.isValid() ? describe (image) : juce::String ("unreadable");
            if (look != watched.last)
                std::cout << "area: " << watched.spec << " " << look << "\n"
                          << std::flush;
            watched.last = look;
        }
    }

private:
    // Mean of each colour channel over all pixels, rounded, as lowercase rrggbb without alpha,
    // followed by the digest as 8 hex digits; the digest runs over red, green and blue in row
    // order, so alpha does not affect it.
    static juce::String describe (const juce::Image& image)
    {
        double r = 0.0, g = 0.0, b = 0.0;
        juce::uint32 digest = 2166136261u; // FNV-1a over the pixels' red, green and blue
        const auto mix = [&digest] (juce::uint8 byte) { digest = (digest ^ byte) * 16777619u; };
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                r += c.getRed(), g += c.getGreen(), b += c.getBlue();
                mix (c.getRed()), mix (c.getGreen()), mix (c.getBlue());
            }
        const double n = (double) image.getWidth() * image.getHeight();
        const juce::Colour mean (juce::uint8 (r / n + 0.5), juce::uint8 (g / n + 0.5), juce::uint8 (b / n + 0.5));
        return mean.toDisplayString (false).toLowerCase() + " " + juce::String::toHexString ((int) digest).paddedLeft ('0', 8);
    }

    struct Watched
    {
        juce::String spec;
        juce::Rectangle<int> area;
        juce::String last;
    };
    std::vector<Watched> areas;
};

// Checks every option and reads the input before opening the screen and loading the plug-in, so a
// bad option fails early. Then settings are applied, audio starts, the editor opens and the
// message loop runs until --seconds or --until; teardown closes the window before stopping audio
// and reading the state.
int runEditor (const juce::File& bundle, const Options& options)
{
    const double seconds = options.get ("--seconds", "3").getDoubleValue();
    // 0 is allowed: the window still opens for its first half second and then closes.
    if (! (seconds >= 0.0 && seconds <= 3600.0))
        return fail ("--seconds must be 0..3600");
    const int width = options.get ("--width", "0").getIntValue();
    if (options.has ("--width") && width < 1)
        return fail ("--width must be a positive number of pixels");
    const auto signal = options.get ("--signal", "sine");
    if (signal != "sine" && signal != "silence")
        return fail ("--signal must be sine or silence for the editor");
    Signal recording;
    juce::String error;
    AreaWatch areas;
    if (! areas.parse (options.areas, error))
        return fail (error);
    // makeSignal reads only the file here, as --in is set; the rate must be 48 kHz because the
    // feed runs at a fixed 48 kHz.
    if (options.has ("--in"))
    {
        if (! makeSignal (options, recording, error))
            return fail (error);
        if (recording.sampleRate != 48000.0)
            return fail ("--in must be a 48 kHz file for the editor");
    }

    // When the screen cannot be opened, nothing is loaded.
    ombrix::host::EditorScreen screen;
    if (! screen.open (error))
        return fail (error);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    auto plugin = loadPlugin (bundle, sampleRate, blockSize, error);
    if (! plugin)
        return fail (error);
    auto& instance = *plugin->instance;

    if (! setChannelLayout (instance, 2))
        return fail ("the plug-in refuses stereo");
    if (! applySettings (instance, options, error))
        return fail (error);
    // The skin is set after applySettings, so a --state restore does not override the chosen skin.
    if (options.has ("--skin") && ! selectSkinInState (instance, options.get ("--skin"), error))
        return fail (error);

    if (! instance.hasEditor())
        return fail ("the plug-in has no editor");

    // The instance is prepared before the feed's thread starts calling processBlock.
    const int lv2Latency = deliverSettingsToLv2 (instance, sampleRate, blockSize, 2);
    instance.prepareToPlay (sampleRate, blockSize);
    std::cout << "latency: " << (lv2Latency >= 0 ? lv2Latency : settledLatency (instance)) << " samples\n"
              << std::flush;
    // recording.audio is empty without --in, so the feed then plays the sine or silence.
    auto feed = std::make_unique<RealTimeFeed> (instance, sampleRate, blockSize, signal == "sine", std::move (recording.audio));

    // Counting starts before the editor exists, so gestures made while it opens are counted too.
    GestureCounter gestures (instance);
    auto* editor = instance.createEditorIfNeeded();
    if (editor == nullptr)
        return fail ("the plug-in did not create its editor");

    screen.afterEditorCreated();
    auto window = std::make_unique<EditorHostWindow> (editor);
    // Runs the message loop in turns of at most 50 ms until s seconds have passed, letting the
    // screen keep the editor painting after each: pump(0.12) takes turns of about 50, 50 and 20
    // ms.
    const auto pump = [&] (double s) {
        // In short turns, so the screen can keep the editor painting in between.
        for (auto end = juce::Time::getMillisecondCounterHiRes() + s * 1000.0;;)
        {
            const auto left = end - juce::Time::getMillisecondCounterHiRes();
            if (left <= 0.0)
                break;
            juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) std::ceil (std::min (left, 50.0)));
            // The window may already be gone, as pump also runs during teardown.
            if (window != nullptr)
                screen.keepPainting (*window);
        }
    };
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    // Half a second for the editor to open and lay out before its size is printed; this time
    // counts toward --seconds, which is measured from startMs.
    pump (0.5);

    std::cout << "editor: opened at " << window->getWidth() << " x " << window->getHeight() << "\n"
              << std::flush;

    if (width > 0)
    {
        // The editor's first tick puts back the width it opened at, undoing a resize that
        // came before it (as a host's does while attaching the window). On a loaded machine
        // that tick can come later than the first half second, so the resize is repeated
        // until it has held through two further turns.
        auto& hosted = window->getEditor();
        // The height follows the editor's current proportions, or the skin's default canvas when
        // its height is 0: width 1200 at an aspect of 2.0 asks for 1200 x 600.
        const double aspect = hosted.getHeight() > 0 ? (double) hosted.getWidth() / hosted.getHeight() : (double) ombrix::gui::SkinData::defaultCanvasWidth / ombrix::gui::SkinData::defaultCanvasHeight;
        const auto giveUpMs = juce::Time::getMillisecondCounterHiRes() + 20000.0;
        // Set the size, then wait two quarter-second turns; a bounds change during either breaks
        // out with held below 2 and the size is set again. After 20 s it stops trying and prints
        // whatever size it reached.
        for (int held = 0; held < 2 && juce::Time::getMillisecondCounterHiRes() < giveUpMs;)
        {
            hosted.setSize (width, juce::roundToInt (width / aspect));
            const auto resized = hosted.getBounds();
            for (held = 0; held < 2; ++held)
            {
                pump (0.25);
                if (hosted.getBounds() != resized)
                    break;
            }
        }
        std::cout << "editor: resized to " << window->getWidth() << " x " << window->getHeight() << "\n"
                  << std::flush;
    }

    // A watched parameter is read between short turns of the message loop.
    auto* watched = options.has ("--watch") ? findParameter (instance, options.get ("--watch")) : nullptr;
    // An unknown watched parameter is reported but does not end the run.
    if (options.has ("--watch") && watched == nullptr)
        std::cout << "watch: no parameter " << options.get ("--watch") << "\n"
                  << std::flush;
    juce::String lastWatched;
    // Prints the watched value when its text changes; the first call prints it unless that text is
    // empty, as lastWatched starts empty.
    const auto report = [&] {
        if (watched == nullptr)
            return;
        const auto text = watched->getCurrentValueAsText();
        if (text != lastWatched)
            std::cout << "watch: " << options.get ("--watch") << " " << text << "\n"
                      << std::flush;
        lastWatched = text;
    };
    report();
    // Made after the resize, so the resize is part of its baseline and not reported as an event.
    EventReport events (instance, gestures, *window, options.has ("--events"));
    const auto untilFile = options.has ("--until")
                               ? juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--until"))
                               : juce::File();
    // Ends at --seconds counted from startMs, which includes the opening and any resize, or as
    // soon as the --until file exists; each turn pumps at most 50 ms and then runs every report.
    for (;;)
    {
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
        if (elapsed >= seconds || (untilFile != juce::File() && untilFile.exists()))
            break;
        pump (std::min (0.05, seconds - elapsed));
        report();
        events.report (*window);
        areas.report (screen, *window);
        if (feed->takeRecordingEnded())
            std::cout << "editor: input ended\n"
                      << std::flush;
    }
    // A last 0.2 s lets pending paints land before the final area report and the snapshot.
    pump (0.2);
    // What the snapshot shows of the watched areas.
    areas.report (screen, *window);

    std::cout << "editor: " << window->getWidth() << " x " << window->getHeight() << " at "
              << window->getScreenX() << ", " << window->getScreenY() << "\n";

    int result = 0;
    if (options.has ("--snapshot"))
    {
        // A failed snapshot sets exit status 1, but teardown and --save still run.
        const auto image = screen.grab (window->getScreenBounds(), error);
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--snapshot")));
        juce::MemoryOutputStream png;
        if (! image.isValid() || ! juce::PNGImageFormat().writeImageToStream (image, png)
            || ! ombrix::WholeFileWrite::replace (file, png.getData(), png.getDataSize()))
            result = fail ("cannot write snapshot " + file.getFullPathName() + (error.isNotEmpty() ? ": " + error : juce::String()));
        else
            std::cout << "snapshot: " << file.getFullPathName() << "\n";
    }

    // Teardown order: the window and editor go first, the message loop then runs briefly so
    // messages still pending are handled, then the feed stops, so no block runs while the state is
    // read and the instance released.
    window.reset();
    pump (0.1);
    feed.reset();
    printSavedEditorState (instance);
    gestures.print();
    printParameters (instance, true);
    // Saved after the editor has closed and audio has stopped.
    if (options.has ("--save"))
    {
        juce::MemoryBlock chunk;
        instance.getStateInformation (chunk);
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--save")));
        if (! ombrix::WholeFileWrite::replace (file, chunk.getData(), chunk.getSize()))
            result = fail ("cannot write " + file.getFullPathName());
        else
            std::cout << "state: saved " << chunk.getSize() << " bytes to " << file.getFullPathName() << "\n";
    }
    screen.printNotes (std::cout);
    // Resources are released only after the feed's thread has stopped calling processBlock.
    instance.releaseResources();
    return result;
}
} // namespace

// The GUI initialiser provides the message manager that settledLatency's dispatch loop and the
// editor rely on.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    Options options;
    juce::String error;
    if (! parseOptions (argc, argv, options, error))
        return fail (error + "\n" + usageText);

    // compare takes two files and no bundle, so it is handled before the bundle check.
    if (options.positional.size() == 3 && options.positional[0] == "compare")
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        return ombrix::host::runCompare (cwd.getChildFile (options.positional[1]), cwd.getChildFile (options.positional[2]),
                                         options.get ("--limit"));
    }

    // Every other command needs exactly a command and a bundle: no arguments prints the usage and
    // returns 0, any other count returns 1.
    if (options.positional.size() != 2)
    {
        std::cerr << usageText;
        return options.positional.isEmpty() ? 0 : 1;
    }

    const auto command = options.positional[0];
    // The bundle path resolves against the working directory and must exist before any command
    // runs.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[1]));

    if (! bundle.exists())
        return fail ("no such bundle: " + bundle.getFullPathName());

    if (command == "info") return runInfo (bundle, options);
    if (command == "render") return runRender (bundle, options);
    if (command == "state") return runState (bundle, options);
    if (command == "editor") return runEditor (bundle, options);
    // measure gets the output folder (an empty File when --out is absent), the rate and four
    // callbacks: create an instance at a given rate and block in stereo, apply the options'
    // settings, find a parameter, and read the instance seed back from the state.
    if (command == "measure")
        return ombrix::host::runMeasure (
            options.has ("--out") ? juce::File::getCurrentWorkingDirectory().getChildFile (options.get ("--out")) : juce::File(),
            options.get ("--rate", "48000").getDoubleValue(),
            { [&] (double rate, int block, juce::String& e) -> std::unique_ptr<juce::AudioPluginInstance> {
                 auto plugin = loadPlugin (bundle, rate, block, e);
                 // A refused stereo layout gives null, as a failed load does.
                 return plugin && setChannelLayout (*plugin->instance, 2) ? std::move (plugin->instance) : nullptr;
             },
              [&] (juce::AudioPluginInstance& instance, juce::String& e) {
                  // Each instance draws its own component tolerances; a measurement of a
                  // random unit would move from run to run with nothing changed.
                  auto measured = options;
                  // The default seed is used only when neither --seed nor --state chooses one, so
                  // a state's own seed is measured.
                  if (! measured.has ("--seed") && ! measured.has ("--state"))
                      measured.values.set ("--seed", measuredSeed);
                  return applySettings (instance, measured, e);
              },
              findParameter,
              [] (juce::AudioPluginInstance& instance) {
                  const auto chunk = ombrix::host::readPluginChunk (instance);
                  // Empty when the state cannot be read or carries no seed.
                  return chunk.own != nullptr ? chunk.own->getStringAttribute ("ombrixInstanceSeed") : juce::String();
              } });
    // Reached only by an unknown command.
    return fail ("unknown command " + command + "\n" + usageText);
}
