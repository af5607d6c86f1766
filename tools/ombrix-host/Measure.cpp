/*
 * Runs the measure command. It loads the plug-in once, applies the user's settings, and saves that
 * state. It then builds one Device per oversampling factor, per input circuit and per compressor,
 * each restored from the saved state and then set up for its measurement. After each device is
 * prepared and fed silence, the latencies are left to settle. The jobs then run on worker threads,
 * at most four at a time, while this thread serves the message queue. Each job synthesizes tones
 * with ToneWriter, runs them through its Device, and analyses the output into the shared Results.
 * Results is written as measurements.json and as PNG plots.
 */
#include "Measure.h"

#include "Plot.h"
#include "ToneAnalysis.h"
#include "support/WholeFileWrite.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <iostream>
#include <numbers>
#include <semaphore>
#include <thread>

namespace ombrix::host
{
namespace
{
using namespace analysis;

// Also passed to the loader and to prepareToPlay, so Device::run never feeds a block longer than
// the instance was prepared for.
constexpr int blockSize = 512;
constexpr double twoPi = 2.0 * std::numbers::pi;

// Distortion devices switch every one of these off. Each compressor device leaves only its own
// section's switch on.
const juce::StringArray sectionEnables { "inputtransformer-enable", "filter-enable", "subcomp-enable", "hfcomp-enable",
                                         "hfsoftclip-enable", "compressor-enable", "eq-enable", "width-enable",
                                         "outputtransformer-enable" };
// Passed as text to the input circuit selector, one distortion device each.
const juce::StringArray circuits { "SLL", "Nevy", "Amok", "APY" };
// The order matters: results.factors follows it, and the last entry, 16x, serves as the reference
// for the response differences.
const juce::StringArray factors { "2x", "4x", "8x", "16x" };

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
// Gains of 1e-15 or less read -300 dB instead of taking the log of zero.
double gainToDb (double gain) { return gain > 1.0e-15 ? 20.0 * std::log10 (gain) : -300.0; }

// Frame length for spectra: about a third of a second, a power of two.
int frameLengthFor (double sampleRate) { return sampleRate > 50000.0 ? 32768 : 16384; }

//==============================================================================
// One hosted instance with the settings one measurement needs, fed block by block.
class Device
{
public:
    Device (std::unique_ptr<juce::AudioPluginInstance> p, const MeasureHooks& h, double rate)
        : instance (std::move (p)), hooks (h), sampleRate (rate), buffer (2, blockSize) {}

    // Goes through the parameter's own text parsing, so `text` uses the same units the plug-in
    // displays. Returns false when the hooks find no such parameter.
    bool set (const juce::String& identifier, const juce::String& text)
    {
        auto* parameter = hooks.findParameter (*instance, identifier);
        if (parameter == nullptr)
            return false;
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
        return true;
    }

    bool setOn (const juce::String& identifier, bool on)
    {
        auto* parameter = hooks.findParameter (*instance, identifier);
        if (parameter == nullptr)
            return false;
        // Sets a switch to its normalised ends, 0 or 1.
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        return true;
    }

    juce::String text (const juce::String& identifier) const
    {
        auto* parameter = hooks.findParameter (*instance, identifier);
        return parameter != nullptr ? parameter->getCurrentValueAsText() : juce::String();
    }

    // Parses the leading number of the displayed text; a parameter that cannot be found reads as
    // 0.
    double number (const juce::String& identifier) const { return text (identifier).getDoubleValue(); }

    // Runs the mono signal through both channels and returns the left output.
    std::vector<double> run (const std::vector<double>& input)
    {
        std::vector<double> output (input.size());
        juce::MidiBuffer midi;
        // The last block may be shorter. setSize neither keeps old content nor reallocates, and
        // every sample is overwritten below.
        for (size_t start = 0; start < input.size(); start += blockSize)
        {
            const int n = (int) std::min<size_t> (blockSize, input.size() - start);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, (float) input[start + (size_t) i]);
                buffer.setSample (1, i, (float) input[start + (size_t) i]);
            }
            // The instance is driven directly on the calling thread, so a job's thread is the
            // plug-in's audio thread.
            instance->processBlock (buffer, midi);
            midi.clear();
            for (int i = 0; i < n; ++i)
                output[start + (size_t) i] = buffer.getSample (0, i);
        }
        return output;
    }

    // The output is discarded; this only moves the instance's state along in time.
    void runSilence (double seconds) { run (std::vector<double> ((size_t) (seconds * sampleRate), 0.0)); }

    // Owned here; `latency` is filled in by settleLatencies and read by the jobs to line up the
    // output with the input.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    const MeasureHooks& hooks;
    const double sampleRate;
    int latency = 0;

private:
    juce::AudioBuffer<float> buffer;
};

// A sine whose phase runs on across segments, so level and frequency changes never click.
struct ToneWriter
{
    // `amplitude` and `phase` carry over from one write to the next.
    double sampleRate, phase = 0.0, amplitude = 0.0;

    // Appends n samples at hz, moving the amplitude to target over the first rampSamples.
    void write (std::vector<double>& out, int n, double hz, double target, int rampSamples = 0)
    {
        const double start = amplitude, step = twoPi * hz / sampleRate;
        for (int i = 0; i < n; ++i)
        {
            // A linear ramp from the previous amplitude: with rampSamples 240 it reaches the
            // target at i = 239. Samples after that stay at the target.
            const double a = i < rampSamples ? start + (target - start) * (i + 1) / rampSamples : target;
            out.push_back (a * std::sin (phase));
            // Wrapping the phase keeps it small, so a long signal loses no precision in sin.
            phase = std::fmod (phase + step, twoPi);
        }
        amplitude = target;
    }
};

//==============================================================================
// Distortion of the input stage alone, per circuit, against level.
struct DistortionResult
{
    juce::String circuit;
    std::vector<double> thdDb, thdPlusNoiseDb;
    std::vector<double> profileDbc; // h2..h9 at the profile level
};

// The levels run from -70 to 0 dBFS in 1 dB steps, 71 of them. The profile is taken at -18 dBFS.
constexpr int lowestLevel = -70, profileLevel = -18;

std::vector<double> distortionLevels()
{
    std::vector<double> levels;
    for (int l = lowestLevel; l <= 0; ++l)
        levels.push_back (l);
    return levels;
}

double distortionToneHz (double sampleRate)
{
    const int n = frameLengthFor (sampleRate) / 2;
    // Moves the tone onto a bin of the half-frame analysis. At 48 kHz, n = 8192: 1000 * 8192 /
    // 48000 = 170.67 rounds to 171, giving 1001.95 Hz.
    return std::round (1000.0 * n / sampleRate) * sampleRate / n;
}

void measureDistortion (Device& device, DistortionResult& result)
{
    const double rate = device.sampleRate;
    const int n = frameLengthFor (rate) / 2;
    const int bin = (int) std::round (1000.0 * n / rate);
    const double hz = bin * rate / n;
    // The first 100 ms of each level, including a 5 ms fade, is left out of the analysis.
    const int settle = (int) (0.1 * rate);
    ToneWriter tone { rate };

    for (double level : distortionLevels())
    {
        std::vector<double> input;
        tone.write (input, settle, hz, dbToGain (level), (int) (0.005 * rate));
        tone.write (input, n, hz, dbToGain (level));
        const auto output = device.run (input);
        // Exactly n samples after the settle span, so the tone sits on bin `bin` of this frame.
        const auto spectrum = powerSpectrum (output.data() + settle, n, Window::blackmanHarris, rate);
        const auto d = analyseTone (spectrum, bin, rate);
        result.thdDb.push_back (d.thdDb);
        result.thdPlusNoiseDb.push_back (d.thdPlusNoiseDb);
        // Only at -18 dBFS are h2..h9 recorded, relative to the fundamental. Harmonics the
        // analysis did not return read -300.
        if ((int) level == profileLevel)
            for (int h = 0; h < 8; ++h)
                result.profileDbc.push_back (h < (int) d.harmonicPower.size() ? toDb (d.harmonicPower[(size_t) h] / d.fundamentalPower) : -300.0);
    }
}

//==============================================================================
// Response, noise and aliasing at one oversampling factor.
struct FactorResult
{
    juce::String factor;
    int latency = 0;
    std::vector<double> frequencies, magnitudeDb, phaseDeg;
    double noiseDbfs = 0.0, noiseAWeightedDbfs = 0.0;
    double mainsHz = 50.0;
    std::vector<double> humDbfs; // RMS of the mains harmonics 1..8
    PowerSpectrum noiseSpectrum;
    std::vector<double> aliasToneHz, aliasDbc;
};

constexpr double responseLevel = -40.0, aliasLevel = -6.0;

std::vector<double> responseFrequencies (double sampleRate)
{
    std::vector<double> f;
    // 61 log-spaced points from 20 Hz to 20 kHz, or to 0.45 times the rate if that is lower: 19845
    // Hz at 44.1 kHz.
    const double top = std::min (20000.0, 0.45 * sampleRate);
    for (int i = 0; i <= 60; ++i)
        f.push_back (20.0 * std::pow (top / 20.0, i / 60.0));
    return f;
}

void measureResponse (Device& device, FactorResult& result)
{
    const double rate = device.sampleRate;
    const double amplitude = dbToGain (responseLevel);
    ToneWriter tone { rate };
    std::vector<double> input;
    struct Window
    {
        size_t start;
        int length;
        double hz;
    };
    std::vector<Window> windows;

    // A 300 ms lead-in at 20 Hz with a 10 ms fade-in.
    tone.write (input, (int) (0.3 * rate), 20.0, amplitude, (int) (0.01 * rate));
    for (double f : responseFrequencies (rate))
    {
        // A whole number of cycles in at least 40 ms, so the correlation is exact.
        const int cycles = std::max (4, (int) std::ceil (f * 0.04));
        // Example: 20 Hz needs ceil(0.8) = 1 cycle, raised to 4. That gives 9600 samples at 48 kHz
        // and exactly 20 Hz. 1 kHz gives 40 cycles in 1920 samples.
        const int length = (int) std::round (cycles * rate / f);
        const double hz = cycles * rate / length;
        // Before each window the tone plays for at least 30 ms or three cycles, so the output
        // settles after the frequency change.
        tone.write (input, std::max ((int) (0.03 * rate), (int) (3.0 * rate / hz)), hz, amplitude);
        // The window starts at the current end of the input, before its samples are written.
        windows.push_back ({ input.size(), length, hz });
        tone.write (input, length, hz, amplitude);
    }
    // Plays the last tone on for the latency plus 50 ms, so the last window read `latency` samples
    // late still lies inside the output.
    tone.write (input, device.latency + (int) (0.05 * rate), windows.back().hz, amplitude);

    const auto output = device.run (input);
    double unwrap = 0.0, previous = 0.0;
    for (const auto& w : windows)
    {
        const auto x = toneAmplitude (input.data() + w.start, w.length, w.hz, rate);
        // Reading the output `latency` samples later removes the latency from the phase.
        const auto y = toneAmplitude (output.data() + w.start + (size_t) device.latency, w.length, w.hz, rate);
        const auto h = y / x;
        // Unwrapping adds multiples of 360 degrees until each point lies within 180 degrees of the
        // previous one, and the offset carries on. For example, previous -170 and raw 175 become
        // -185.
        double phase = std::arg (h) * 180.0 / std::numbers::pi + unwrap;
        while (phase - previous > 180.0)
        {
            phase -= 360.0;
            unwrap -= 360.0;
        }
        while (phase - previous < -180.0)
        {
            phase += 360.0;
            unwrap += 360.0;
        }
        previous = phase;
        result.frequencies.push_back (w.hz);
        result.magnitudeDb.push_back (gainToDb (std::abs (h)));
        result.phaseDeg.push_back (phase);
    }
}

void measureNoise (Device& device, FactorResult& result)
{
    const double rate = device.sampleRate;
    const int frame = frameLengthFor (rate);
    // Half a second of silence first, then eight frames are analysed.
    device.runSilence (0.5);
    const auto output = device.run (std::vector<double> ((size_t) (frame * 8), 0.0));

    result.noiseSpectrum = averagedSpectrum (output, frame, rate);
    // Below 40 kHz the band's top is Nyquist instead of 20 kHz.
    const double top = std::min (20000.0, 0.5 * rate);
    result.noiseDbfs = meanSquareToDb (result.noiseSpectrum.bandPower (20.0, top));
    double weighted = 0.0;
    // Bin 0, DC, is skipped, and the A-weighting is applied to each bin's power before summing.
    for (size_t k = 1; k < result.noiseSpectrum.power.size(); ++k)
        if (const double hz = (double) k * result.noiseSpectrum.binHz; hz >= 20.0 && hz <= top)
            weighted += result.noiseSpectrum.power[k] * aWeightingPower (hz);
    result.noiseAWeightedDbfs = meanSquareToDb (weighted);

    // 60 Hz when the parameter's text is a nonzero number or reads "on"; otherwise 50 Hz.
    result.mainsHz = device.text ("output-mains-60hz").getIntValue() != 0 || device.text ("output-mains-60hz").equalsIgnoreCase ("on") ? 60.0 : 50.0;
    for (int h = 1; h <= 8; ++h)
        result.humDbfs.push_back (gainToDb (lineAmplitude (output, frame, h * result.mainsHz, rate) / std::sqrt (2.0)));
}

std::vector<double> aliasTones (double sampleRate)
{
    std::vector<double> tones;
    // Tones above 0.46 times the rate are dropped: at 22050 Hz only 5 and 10 kHz remain.
    for (double f : { 5000.0, 10000.0, 15000.0, 20000.0 })
        if (f <= 0.46 * sampleRate)
            tones.push_back (f);
    return tones;
}

void measureAliasing (Device& device, FactorResult& result)
{
    const double rate = device.sampleRate;
    const int n = frameLengthFor (rate);
    // Runs after measureNoise in the same job, so switching the noise off here does not affect the
    // noise figures. The aliasing products are then not buried in noise.
    device.setOn ("output-noise-enabled", false);
    ToneWriter tone { rate };

    for (double target : aliasTones (rate))
    {
        // An odd bin: then no folded harmonic can land on a true harmonic's bin, at the
        // host rate or at any oversampled rate.
        int bin = (int) std::round (target * n / rate);
        bin += bin % 2 == 0 ? 1 : 0;
        const double hz = bin * rate / n;
        // A 300 ms settle, including a 10 ms fade, is kept out of the spectrum.
        const int settle = (int) (0.3 * rate);
        std::vector<double> input;
        tone.write (input, settle, hz, dbToGain (aliasLevel), (int) (0.01 * rate));
        tone.write (input, n, hz, dbToGain (aliasLevel));
        const auto output = device.run (input);
        const auto spectrum = powerSpectrum (output.data() + settle, n, Window::blackmanHarris, rate);
        result.aliasToneHz.push_back (hz);
        result.aliasDbc.push_back (analyseTone (spectrum, bin, rate).foldedDb);
    }
}

//==============================================================================
// A compressor alone: static curve, measured ratio per ratio setting, attack and release
// against their knobs.
struct CompressorKind
{
    juce::String name, prefix;
};

// The prefix is the parameter id stem: "subcomp" addresses "subcomp-threshold" and the like.
const CompressorKind compressorKinds[] { { "main", "compressor" }, { "sub", "subcomp" }, { "hf", "hfcomp" } };

struct CompressorResult
{
    juce::String name, model;
    double toneHz = 0.0, resolutionMs = 0.0, thresholdDb = 0.0, ratioSetting = 0.0, attackSetting = 0.0, releaseSetting = 0.0;
    std::vector<double> staticIn, staticOut;
    double measuredRatio = 0.0;
    std::vector<double> ratioKnobs, ratioMeasured;
    std::vector<double> attackKnobs, attackMs, releaseKnobs, releaseMs;
};

const std::vector<double> attackKnobValues { 1, 2, 5, 10, 20, 30, 50, 80, 100, 200, 300, 500 };
const std::vector<double> releaseKnobValues { 1, 2, 5, 10, 20, 30, 50, 100, 200, 500, 1000 };
const std::vector<double> ratioKnobValues { 2, 4, 8, 12 };
// With the threshold here, inputs of -6 and 0 dBFS both lie 12 dB or more above it.
constexpr double ratioCheckThreshold = -18.0;

class CompressorProbe
{
public:
    CompressorProbe (Device& d, const CompressorKind& k, CompressorResult& r) : device (d), kind (k), result (r), tone { d.sampleRate }
    {
        const double rate = device.sampleRate;
        double target = 1000.0;
        // The main compressor uses 1 kHz. The sub one uses half its crossover, at least 20 Hz. The
        // hf one uses 1.3 times its crossover, at least 12 kHz but no more than 0.42 times the
        // rate.
        if (kind.name == "sub")
            target = std::max (20.0, 0.5 * device.number ("subcomp-xover"));
        else if (kind.name == "hf")
            target = std::min (std::max (12000.0, 1.3 * device.number ("hfcomp-xover")), 0.42 * rate);
        // Gain is read per window of a whole number of cycles, about 1 ms or one cycle.
        const int cycles = std::max (1, (int) std::round (target * 0.001));
        window = (int) std::round (cycles * rate / target);
        result.toneHz = cycles * rate / window;
        result.resolutionMs = 1000.0 * window / rate;
    }

    void run()
    {
        // The current settings are read first; every sweep below sets its knob back to the value
        // read here.
        result.model = device.text (kind.prefix + "-model");
        result.thresholdDb = device.number (kind.prefix + "-threshold");
        result.ratioSetting = device.number (kind.prefix + "-ratio");
        result.attackSetting = device.number (kind.prefix + "-attack");
        result.releaseSetting = device.number (kind.prefix + "-release");
        device.runSilence (0.2);
        // The delay is measured 20 dB below the threshold, but never below -60 dBFS.
        delay = measureGroupDelay (std::max (-60.0, result.thresholdDb - 20.0));

        // The hold is 6 times the longer of attack and release, in ms read as seconds: a 200 ms
        // release holds 1.2 s. The result is clamped to 0.25..3 s.
        const double hold = std::clamp (0.006 * std::max (result.attackSetting, result.releaseSetting), 0.25, 3.0);
        for (int level = -40; level <= 0; ++level)
        {
            result.staticIn.push_back (level);
            result.staticOut.push_back (steadyLevel (level, hold));
        }
        // Element size - 7 is the -6 dBFS input and back() is 0 dBFS, so the ratio comes from the
        // top 6 dB of the curve.
        result.measuredRatio = slopeRatio (result.staticOut[result.staticOut.size() - 7], result.staticOut.back());

        device.set (kind.prefix + "-threshold", juce::String (ratioCheckThreshold));
        for (double ratio : ratioKnobValues)
        {
            device.set (kind.prefix + "-ratio", juce::String (ratio));
            result.ratioKnobs.push_back (ratio);
            // The two inputs are always 6 dB apart, so slopeRatio's 6 is the input change.
            const double low = steadyLevel (-6.0, hold), high = steadyLevel (0.0, hold);
            result.ratioMeasured.push_back (slopeRatio (low, high));
        }
        device.set (kind.prefix + "-threshold", juce::String (result.thresholdDb));
        device.set (kind.prefix + "-ratio", juce::String (result.ratioSetting));

        const double below = std::max (-60.0, result.thresholdDb - 20.0), above = std::min (0.0, result.thresholdDb + 12.0);
        // The low lead-in is at least 0.3 s, 8 times the release setting, and 40 windows.
        const double lead = std::max ({ 0.3, 0.008 * result.releaseSetting, 40.0 * window / device.sampleRate });
        for (double attack : attackKnobValues)
        {
            device.set (kind.prefix + "-attack", juce::String (attack));
            result.attackKnobs.push_back (attack);
            // For attack, the high stretch lasts 8 times the attack, at least 0.3 s, and no tail
            // is needed.
            result.attackMs.push_back (stepTime (below, above, { lead, std::max (0.3, 0.008 * attack), 0.0 }, true));
        }
        device.set (kind.prefix + "-attack", juce::String (result.attackSetting));
        for (double release : releaseKnobValues)
        {
            device.set (kind.prefix + "-release", juce::String (release));
            result.releaseKnobs.push_back (release);
            // For release, the high stretch lets the attack finish and the low tail of 8 times the
            // release holds the recovery.
            result.releaseMs.push_back (stepTime (below, above, { lead, std::max (0.3, 0.008 * result.attackSetting), std::max (0.3, 0.008 * release) }, false));
        }
        device.set (kind.prefix + "-release", juce::String (result.releaseSetting));
    }

private:
    // Input change over output change: an output rising 1.5 dB for 6 dB in gives 4. An output that
    // does not rise gives 0.
    static double slopeRatio (double outLow, double outHigh) { return outHigh - outLow > 1.0e-6 ? 6.0 / (outHigh - outLow) : 0.0; }

    // Output level (dBFS) after holding the input level for the given time.
    double steadyLevel (double levelDb, double seconds)
    {
        std::vector<double> input;
        tone.write (input, (int) (seconds * device.sampleRate), result.toneHz, dbToGain (levelDb), (int) (0.005 * device.sampleRate));
        const auto output = device.run (input);
        // About 20 ms at the end, rounded down to whole windows but never less than one window:
        // 960 samples at 48 kHz with 48-sample windows.
        const int n = std::max (window, (int) (0.02 * device.sampleRate) / window * window);
        // The output amplitude alone, in dB, where a full-scale sine reads 0.
        return gainToDb (std::abs (toneAmplitude (output.data() + output.size() - (size_t) n, n, result.toneHz, device.sampleRate)));
    }

    // Samples by which the level of the tone arrives late: the band filters' group delay
    // at the tone plus the latency, from the phase at two neighbouring frequencies.
    int measureGroupDelay (double levelDb)
    {
        const double rate = device.sampleRate;
        double phase[2] {};
        // Two frequencies 2 % apart.
        const double hz[2] { result.toneHz, result.toneHz * 1.02 };
        for (int i = 0; i < 2; ++i)
        {
            std::vector<double> input;
            tone.write (input, (int) (0.3 * rate), hz[i], dbToGain (levelDb), (int) (0.005 * rate));
            const auto output = device.run (input);
            const int cycles = std::max (1, (int) (0.1 * hz[i]));
            const int n = (int) std::round (cycles * rate / hz[i]);
            const size_t from = input.size() - (size_t) n;
            // Output phase relative to input over the last whole cycles, about 100 ms, once the
            // tone has played for 300 ms.
            phase[i] = std::arg (toneAmplitude (output.data() + from, n, hz[i], rate) / toneAmplitude (input.data() + from, n, hz[i], rate));
        }
        const double difference = std::remainder (phase[1] - phase[0], twoPi);
        // Delay = -dφ/dω, with the difference wrapped to ±π. For example, 1000 and 1020 Hz with a
        // difference of -0.1257 rad give 0.1257 / (2π * 20) = 1 ms, or 48 samples at 48 kHz. A
        // negative delay is clamped to 0.
        return std::max (0, (int) std::lround (-difference / (twoPi * (hz[1] - hz[0])) * rate));
    }

    // Gain per window, in dB against the input's level in that window.
    std::vector<double> gainPerWindow (const std::vector<double>& input, const std::vector<double>& output, size_t from, size_t to) const
    {
        std::vector<double> gains;
        // Only whole windows that end by `to` are used.
        for (size_t start = from; start + (size_t) window <= to; start += (size_t) window)
        {
            const auto x = std::abs (toneAmplitude (input.data() + start, window, result.toneHz, device.sampleRate));
            // The output is read `delay` samples later, so each window compares the same stretch
            // of tone.
            const auto y = std::abs (toneAmplitude (output.data() + start + (size_t) delay, window, result.toneHz, device.sampleRate));
            gains.push_back (gainToDb (y / x));
        }
        return gains;
    }

    // The time (ms) the gain reduction takes to cover 63 % of its change in dB after a
    // step up (attack) or down (release) of the input level.
    struct Stretches
    {
        double lead, high, tail;
    }; // seconds at the low, high and again low level

    double stepTime (double lowDb, double highDb, Stretches seconds, bool attack)
    {
        const double rate = device.sampleRate;
        // Rounding each stretch down to whole windows makes the step fall on a window boundary.
        const auto samples = [&] (double s) { return (int) (s * rate) / window * window; };
        std::vector<double> input;
        tone.write (input, samples (seconds.lead), result.toneHz, dbToGain (lowDb), (int) (0.005 * rate));
        const size_t up = input.size();
        tone.write (input, samples (seconds.high), result.toneHz, dbToGain (highDb));
        const size_t down = input.size();
        tone.write (input, samples (seconds.tail), result.toneHz, dbToGain (lowDb));
        // The padding of delay + window samples keeps the last delayed window inside the output.
        tone.write (input, delay + window, result.toneHz, dbToGain (lowDb));
        const auto output = device.run (input);

        const size_t stepAt = attack ? up : down;
        // An attack is followed until the high stretch ends; a release until the padding.
        const size_t end = attack ? down : input.size() - (size_t) (delay + window);
        // Up to 20 windows just before the step, fewer when the lead-in is shorter.
        const auto before = gainPerWindow (input, output, stepAt - (size_t) window * std::min<size_t> (20, stepAt / (size_t) window), stepAt);
        const auto after = gainPerWindow (input, output, stepAt, end);
        // Too few windows to judge gives 0 ms.
        if (before.empty() || after.size() < 10)
            return 0.0;

        // Gain reduction in dB relative to the unreduced gain: before the step for an
        // attack, at the end of the low stretch for a release.
        const auto mean = [] (auto begin, auto finish) { double s = 0.0; int c = 0; for (auto i = begin; i != finish; ++i, ++c) s += *i; return c > 0 ? s / c : 0.0; };
        const double startGain = mean (before.begin(), before.end());
        // The settled gain is the mean of the last tenth of the windows after the step, at least
        // one window.
        const double endGain = mean (after.end() - (long) std::max<size_t> (1, after.size() / 10), after.end());
        // 63.2 % of the way: a start of 0 dB and an end of -10 dB give a goal of -6.32 dB.
        const double goal = startGain + (endGain - startGain) * (1.0 - std::exp (-1.0));
        const bool falling = endGain < startGain;

        // The last window that has not yet crossed the goal, searched from the end, so that
        // the filters' own transient in the window of the step does not count as a crossing.
        const auto crossed = [&] (double g) { return falling ? g <= goal : g >= goal; };
        size_t first = after.size();
        // Walks back over the final run of windows that have crossed; `first` ends at the first
        // window of that run.
        while (first > 0 && crossed (after[first - 1]))
            --first;
        // If even the last window has not crossed, the whole measured span is returned.
        if (first == after.size())
            return 1000.0 * (double) after.size() * window / rate;

        // Interpolate between window centres; the step itself stands for the start.
        const double previous = first > 0 ? after[first - 1] : startGain;
        const double previousTime = first > 0 ? (double) first - 0.5 : 0.0;
        const double fraction = std::abs (after[first] - previous) > 1.0e-12 ? (goal - previous) / (after[first] - previous) : 1.0;
        // Window i is centred at i + 0.5. For example, -5 dB at 2.5 and -7 dB at 3.5 with a goal
        // of -6.32 give 0.66 of the way, 3.16 windows, or 3.16 ms with 48-sample windows at 48
        // kHz.
        const double time = previousTime + std::clamp (fraction, 0.0, 1.0) * ((double) first + 0.5 - previousTime);
        return 1000.0 * time * window / rate;
    }

    Device& device;
    const CompressorKind& kind;
    CompressorResult& result;
    ToneWriter tone;
    // The window is replaced in the constructor, and the delay by measureGroupDelay before any
    // step is timed.
    int window = 48, delay = 0;
};

//==============================================================================
juce::var array (const std::vector<double>& values, int decimals = 3)
{
    juce::Array<juce::var> a;
    for (double v : values)
    {
        const double scale = std::pow (10.0, decimals);
        // Rounds to `decimals` places: 3 turns -12.34567 into -12.346.
        a.add (std::round (v * scale) / scale);
    }
    return a;
}

juce::var rounded (double v, int decimals = 3)
{
    const double scale = std::pow (10.0, decimals);
    return std::round (v * scale) / scale;
}

// The largest jump between neighbouring 1 dB steps of a THD curve.
double largestStep (const std::vector<double>& curve)
{
    double step = 0.0;
    for (size_t i = 1; i < curve.size(); ++i)
        step = std::max (step, std::abs (curve[i] - curve[i - 1]));
    return step;
}

struct Results
{
    double sampleRate = 48000.0;
    juce::String oversampling;
    juce::String instanceSeed;
    std::vector<DistortionResult> distortion;
    std::vector<FactorResult> factors;
    std::vector<CompressorResult> compressors;
};

const FactorResult* reference (const Results& r)
{
    // The last factor, 16x by the order of `factors`; null when there are none.
    return r.factors.empty() ? nullptr : &r.factors.back();
}

double deviationFrom (const FactorResult& f, const FactorResult& ref)
{
    double worst = 0.0;
    // Compared point by point over the shorter of the two curves.
    for (size_t i = 0; i < std::min (f.magnitudeDb.size(), ref.magnitudeDb.size()); ++i)
        worst = std::max (worst, std::abs (f.magnitudeDb[i] - ref.magnitudeDb[i]));
    return worst;
}

juce::var toJson (const Results& r, double elapsedSeconds)
{
    // Each DynamicObject made with new is owned by the var it is stored in, through the var's
    // reference count.
    auto* root = new juce::DynamicObject();
    root->setProperty ("sample_rate", r.sampleRate);
    root->setProperty ("oversampling", r.oversampling);
    root->setProperty ("instance_seed", r.instanceSeed);
    root->setProperty ("elapsed_seconds", rounded (elapsedSeconds, 1));

    auto* distortion = new juce::DynamicObject();
    distortion->setProperty ("about", "input stage alone (every other section off, noise off); THD is h2..h20, THD+N is all but the tone in 20 Hz..20 kHz, both in dB against the tone");
    distortion->setProperty ("tone_hz", rounded (distortionToneHz (r.sampleRate)));
    distortion->setProperty ("levels_dbfs", array (distortionLevels(), 0));
    distortion->setProperty ("profile_level_dbfs", profileLevel);
    auto* perCircuit = new juce::DynamicObject();
    for (const auto& d : r.distortion)
    {
        auto* c = new juce::DynamicObject();
        c->setProperty ("thd_db", array (d.thdDb, 2));
        c->setProperty ("thd_n_db", array (d.thdPlusNoiseDb, 2));
        c->setProperty ("largest_thd_step_db", rounded (largestStep (d.thdDb), 2));
        c->setProperty ("profile_h2_to_h9_dbc", array (d.profileDbc, 2));
        perCircuit->setProperty (d.circuit, c);
    }
    distortion->setProperty ("circuits", perCircuit);
    root->setProperty ("distortion", distortion);

    auto* response = new juce::DynamicObject();
    auto* noise = new juce::DynamicObject();
    auto* aliasing = new juce::DynamicObject();
    response->setProperty ("level_dbfs", responseLevel);
    aliasing->setProperty ("level_dbfs", aliasLevel);
    aliasing->setProperty ("about", "power of the folded products (n times the tone modulo the host rate, n up to 64, that are not harmonics) in 20 Hz..20 kHz, noise off, in dB against the tone");
    noise->setProperty ("about", "silence in, 20 Hz..20 kHz, RMS in dBFS (a full-scale sine reads -3); hum lines: RMS of 1..8 times the mains frequency");
    auto* responseFactors = new juce::DynamicObject();
    auto* noiseFactors = new juce::DynamicObject();
    auto* aliasFactors = new juce::DynamicObject();
    // The shared axes come from the first factor, since every factor uses the same frequencies and
    // tones.
    if (! r.factors.empty())
    {
        response->setProperty ("frequencies_hz", array (r.factors.front().frequencies, 2));
        aliasing->setProperty ("tones_hz", array (r.factors.front().aliasToneHz, 1));
        noise->setProperty ("mains_hz", r.factors.front().mainsHz);
    }
    for (const auto& f : r.factors)
    {
        auto* fr = new juce::DynamicObject();
        fr->setProperty ("latency_samples", f.latency);
        fr->setProperty ("magnitude_db", array (f.magnitudeDb));
        fr->setProperty ("phase_deg", array (f.phaseDeg, 2));
        if (const auto* ref = reference (r))
            fr->setProperty ("largest_difference_from_16x_db", rounded (deviationFrom (f, *ref)));
        responseFactors->setProperty (f.factor, fr);

        auto* nf = new juce::DynamicObject();
        nf->setProperty ("band_dbfs", rounded (f.noiseDbfs, 2));
        nf->setProperty ("a_weighted_dbfs", rounded (f.noiseAWeightedDbfs, 2));
        nf->setProperty ("hum_dbfs", array (f.humDbfs, 2));
        noiseFactors->setProperty (f.factor, nf);

        aliasFactors->setProperty (f.factor, array (f.aliasDbc, 2));
    }
    response->setProperty ("factors", responseFactors);
    noise->setProperty ("factors", noiseFactors);
    aliasing->setProperty ("factors_dbc", aliasFactors);
    root->setProperty ("response", response);
    root->setProperty ("noise", noise);
    root->setProperty ("aliasing", aliasing);

    auto* compressors = new juce::DynamicObject();
    for (const auto& c : r.compressors)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("model", c.model);
        o->setProperty ("tone_hz", rounded (c.toneHz, 2));
        o->setProperty ("time_resolution_ms", rounded (c.resolutionMs, 2));
        o->setProperty ("threshold_db", c.thresholdDb);
        o->setProperty ("ratio", c.ratioSetting);
        o->setProperty ("attack_ms", c.attackSetting);
        o->setProperty ("release_ms", c.releaseSetting);
        o->setProperty ("static_input_dbfs", array (c.staticIn, 0));
        o->setProperty ("static_output_dbfs", array (c.staticOut, 2));
        o->setProperty ("measured_ratio_top_6db", rounded (c.measuredRatio, 2));
        o->setProperty ("ratio_check_threshold_db", ratioCheckThreshold);
        o->setProperty ("ratio_knob", array (c.ratioKnobs, 1));
        o->setProperty ("ratio_measured", array (c.ratioMeasured, 2));
        o->setProperty ("attack_knob_ms", array (c.attackKnobs, 0));
        o->setProperty ("attack_measured_ms", array (c.attackMs, 2));
        o->setProperty ("release_knob_ms", array (c.releaseKnobs, 0));
        o->setProperty ("release_measured_ms", array (c.releaseMs, 2));
        compressors->setProperty (c.name, o);
    }
    compressors->setProperty ("about", "one compressor alone (parallel 100 %, makeup 0, noise off); times are how long the gain reduction in dB takes to cover 63 % of its change after a level step");
    root->setProperty ("compressors", compressors);
    return root;
}

//==============================================================================
Plot::Axis hertzAxis (double top)
{
    return { "frequency (Hz)", 20.0, top, true, { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 }, formatHertz };
}

std::pair<double, double> rangeOf (const std::vector<std::vector<double>>& curves, double margin, double floorValue)
{
    // Values that are not finite, or not above floorValue, are ignored. When nothing remains, the
    // range is -1..1.
    double lo = 1.0e300, hi = -1.0e300;
    for (const auto& c : curves)
        for (double v : c)
            if (std::isfinite (v) && v > floorValue)
                lo = std::min (lo, v), hi = std::max (hi, v);
    if (lo > hi)
        return { -1.0, 1.0 };
    return { lo - margin, hi + margin };
}

bool drawPlots (const Results& r, const juce::File& folder)
{
    bool ok = true;
    const double top = std::min (20000.0, 0.45 * r.sampleRate);
    const auto rateText = juce::String (r.sampleRate / 1000.0, 1) + " kHz";

    {
        std::vector<std::vector<double>> curves, profiles;
        for (const auto& d : r.distortion)
            curves.push_back (d.thdDb), curves.push_back (d.thdPlusNoiseDb), profiles.push_back (d.profileDbc);
        // A floor of -250 keeps the -300 placeholders out of the axis range.
        const auto [tLo, tHi] = rangeOf (curves, 0.0, -250.0);
        const auto [hLo, hHi] = rangeOf (profiles, 0.0, -250.0);
        Plot thd ("THD (solid) and THD+N (dashed) of the input stage against level, " + rateText + ", " + r.oversampling,
                  { "input level (dBFS), tone " + juce::String (distortionToneHz (r.sampleRate), 1) + " Hz", (double) lowestLevel, 0.0 },
                  { "dB against the tone", std::floor (tLo / 10.0) * 10.0 - 10.0, std::ceil (tHi / 10.0) * 10.0 + 10.0 });
        Plot profile ("Harmonic profile at " + juce::String (profileLevel) + " dBFS (h2..h9)",
                      { "harmonic", 1.5, 9.5, false, { 2, 3, 4, 5, 6, 7, 8, 9 }, [] (double h) { return "h" + juce::String ((int) h); } },
                      { "dB against the tone", std::floor (hLo / 10.0) * 10.0 - 10.0, std::min (0.0, std::ceil (hHi / 10.0) * 10.0 + 10.0) });
        for (size_t i = 0; i < r.distortion.size(); ++i)
        {
            const auto& d = r.distortion[i];
            const auto colour = Plot::traceColour ((int) i);
            thd.add ({ d.circuit, distortionLevels(), d.thdDb, colour, Plot::Style::line });
            thd.add ({ {}, distortionLevels(), d.thdPlusNoiseDb, colour, Plot::Style::dashed });
            profile.add ({ d.circuit, { 2, 3, 4, 5, 6, 7, 8, 9 }, d.profileDbc, colour, Plot::Style::bars });
        }
        ok &= writePlots ({ &thd, &profile }, 1400, 560, folder.getChildFile ("distortion.png"));
    }

    if (! r.factors.empty())
    {
        std::vector<std::vector<double>> magnitudes, phases;
        for (const auto& f : r.factors)
            magnitudes.push_back (f.magnitudeDb), phases.push_back (f.phaseDeg);
        const auto [mLo, mHi] = rangeOf (magnitudes, 0.5, -200.0);
        const auto [pLo, pHi] = rangeOf (phases, 10.0, -1.0e9);
        Plot magnitude ("Magnitude response at " + juce::String (responseLevel, 0) + " dBFS, " + rateText + ", every oversampling factor",
                        hertzAxis (top), { "gain (dB)", mLo, mHi });
        Plot phase ("Phase response (latency removed)", hertzAxis (top), { "phase (degrees)", pLo, pHi });
        // Not null here, since this block runs only with factors present.
        const auto* ref = reference (r);
        double largest = 0.0;
        for (const auto& f : r.factors)
            largest = std::max (largest, deviationFrom (f, *ref));
        // The largest difference plus 0.1, rounded up to 0.25 dB and at least 0.5: 0.63 gives
        // 0.75.
        const double span = std::max (0.5, std::ceil ((largest + 0.1) * 4.0) / 4.0);
        Plot difference ("Difference from 16x", hertzAxis (top), { "dB", -span, span });
        for (size_t i = 0; i < r.factors.size(); ++i)
        {
            const auto& f = r.factors[i];
            const auto colour = Plot::traceColour ((int) i);
            const auto name = f.factor + " (latency " + juce::String (f.latency) + ")";
            magnitude.add ({ name, f.frequencies, f.magnitudeDb, colour });
            phase.add ({ f.factor, f.frequencies, f.phaseDeg, colour });
            std::vector<double> diff;
            for (size_t k = 0; k < f.magnitudeDb.size(); ++k)
                diff.push_back (f.magnitudeDb[k] - ref->magnitudeDb[k]);
            difference.add ({ f.factor + ", largest " + juce::String (deviationFrom (f, *ref), 2) + " dB", f.frequencies, diff, colour });
        }
        ok &= writePlots ({ &magnitude, &difference, &phase }, 1400, 460, folder.getChildFile ("response.png"));

        Plot noise ("Noise floor with silence in (Hann, bins of " + juce::String (r.factors.front().noiseSpectrum.binHz, 2) + " Hz), " + rateText,
                    hertzAxis (top), { "dBFS RMS per bin", -200.0, -80.0 });
        for (size_t i = 0; i < r.factors.size(); ++i)
        {
            const auto& f = r.factors[i];
            std::vector<double> x, y;
            // Skips DC and keeps 20 Hz up to the top of the band.
            for (size_t k = 1; k < f.noiseSpectrum.power.size(); ++k)
                if (const double hz = (double) k * f.noiseSpectrum.binHz; hz >= 20.0 && hz <= top)
                    x.push_back (hz), y.push_back (meanSquareToDb (f.noiseSpectrum.power[k]));
            noise.add ({ f.factor + ": " + juce::String (f.noiseDbfs, 1) + " dBFS, A-weighted " + juce::String (f.noiseAWeightedDbfs, 1),
                         x, y, Plot::traceColour ((int) i) });
        }
        const auto& humSource = r.factors.front();
        std::vector<double> humHz;
        for (size_t h = 0; h < humSource.humDbfs.size(); ++h)
            humHz.push_back ((double) (h + 1) * humSource.mainsHz);
        noise.add ({ "hum lines (" + juce::String (humSource.mainsHz, 0) + " Hz and harmonics, as lines)", humHz, humSource.humDbfs,
                     juce::Colours::black, Plot::Style::points });
        noise.addNote ("RMS in 20 Hz..20 kHz; a full-scale sine reads -3 dBFS");
        ok &= writePlots ({ &noise }, 1400, 620, folder.getChildFile ("noise.png"));

        std::vector<std::vector<double>> alias;
        for (const auto& f : r.factors)
            alias.push_back (f.aliasDbc);
        auto [aLo, aHi] = rangeOf (alias, 0.0, -299.0);
        aLo = std::floor (aLo / 10.0) * 10.0 - 10.0, aHi = std::ceil (aHi / 10.0) * 10.0 + 10.0;
        Plot aliasing ("Aliasing: folded products of a tone at " + juce::String (aliasLevel, 0) + " dBFS, noise off, " + rateText,
                       { "oversampling factor", 1.0, 4.0, false, { 1, 2, 3, 4 }, [] (double v) { return juce::String (1 << (int) v) + "x"; } },
                       { "dB against the tone", aLo, aHi });
        // The first factor's tone list defines one trace per tone. A factor missing that tone is
        // left out of the trace.
        for (size_t t = 0; t < humSource.aliasToneHz.size(); ++t)
        {
            std::vector<double> x, y;
            for (size_t i = 0; i < r.factors.size(); ++i)
                if (t < r.factors[i].aliasDbc.size())
                    x.push_back ((double) i + 1), y.push_back (r.factors[i].aliasDbc[t]);
            aliasing.add ({ juce::String (juce::roundToInt (humSource.aliasToneHz[t])) + " Hz", x, y, Plot::traceColour ((int) t) });
        }
        ok &= writePlots ({ &aliasing }, 1400, 560, folder.getChildFile ("aliasing.png"));
    }

    if (! r.compressors.empty())
    {
        Plot curves ("Compressors' static curves (each alone, parallel 100 %, makeup 0)", { "input level (dBFS)", -40.0, 0.0 },
                     { "output level (dBFS)", -42.0, 2.0 });
        Plot ratios ("Measured ratio against the ratio knob (threshold " + juce::String (ratioCheckThreshold, 0) + " dB, input -6 to 0 dBFS)",
                     { "ratio knob", 1.0, 13.0 }, { "measured ratio", 0.0, 16.0 });
        Plot attack ("Measured attack against the knob (63 % of the gain change in dB)", { "attack knob (ms)", 1.0, 500.0, true },
                     { "measured (ms)", 0.1, 2000.0, true, { 0.1, 1, 10, 100, 1000 } });
        Plot release ("Measured release against the knob", { "release knob (ms)", 1.0, 1000.0, true },
                      { "measured (ms)", 0.1, 5000.0, true, { 0.1, 1, 10, 100, 1000 } });
        curves.add ({ "1:1", { -40.0, 0.0 }, { -40.0, 0.0 }, juce::Colours::grey, Plot::Style::dashed });
        curves.putLegendBottomRight();
        ratios.putLegendBottomRight();
        ratios.add ({ "as labelled", { 1.0, 12.0 }, { 1.0, 12.0 }, juce::Colours::grey, Plot::Style::dashed });
        attack.add ({ "as labelled", { 1.0, 500.0 }, { 1.0, 500.0 }, juce::Colours::grey, Plot::Style::dashed });
        release.add ({ "as labelled", { 1.0, 1000.0 }, { 1.0, 1000.0 }, juce::Colours::grey, Plot::Style::dashed });
        for (size_t i = 0; i < r.compressors.size(); ++i)
        {
            const auto& c = r.compressors[i];
            const auto colour = Plot::traceColour ((int) i);
            const auto name = c.name + " (" + c.model + ", " + juce::String (c.toneHz, 0) + " Hz)";
            curves.add ({ name + ": threshold " + juce::String (c.thresholdDb, 1) + ", ratio " + juce::String (c.ratioSetting, 1)
                              + ", measures " + juce::String (c.measuredRatio, 1),
                          c.staticIn, c.staticOut, colour });
            ratios.add ({ name, c.ratioKnobs, c.ratioMeasured, colour });
            attack.add ({ name + ", resolution " + juce::String (c.resolutionMs, 1) + " ms", c.attackKnobs, c.attackMs, colour });
            release.add ({ name, c.releaseKnobs, c.releaseMs, colour });
        }
        ok &= writePlots ({ &curves, &ratios }, 1400, 520, folder.getChildFile ("compressors.png"));
        ok &= writePlots ({ &attack, &release }, 1400, 520, folder.getChildFile ("compressor-timing.png"));
    }
    return ok;
}

//==============================================================================
// Waits until no instance's reported latency has moved for a while: the plug-in reports
// it through the host's message queue.
void settleLatencies (std::vector<std::unique_ptr<Device>>& devices)
{
    std::vector<int> last;
    for (auto& d : devices)
        last.push_back (d->instance->getLatencySamples());
    int stableMs = 0;
    // Polls every 10 ms for at most 3 s and stops after 150 ms with no change.
    for (int elapsed = 0; elapsed < 3000 && stableMs < 150; elapsed += 10)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        bool moved = false;
        for (size_t i = 0; i < devices.size(); ++i)
        {
            const int now = devices[i]->instance->getLatencySamples();
            moved |= now != last[i];
            last[i] = now;
        }
        stableMs = moved ? 0 : stableMs + 10;
    }
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i]->latency = std::max (0, last[i]);
}
} // namespace

int runMeasure (const juce::File& outputFolder, double sampleRate, const MeasureHooks& hooks)
{
    const auto fail = [] (const juce::String& message) { std::cerr << "ombrix-host: " << message << std::endl; return 1; };
    if (outputFolder == juce::File())
        return fail ("measure needs --out folder");
    // Written as a negation so that a NaN rate fails too.
    if (! (sampleRate >= 22050.0 && sampleRate <= 192000.0))
        return fail ("--rate must be 22050..192000 for measure");
    if (! outputFolder.createDirectory())
        return fail ("cannot create " + outputFolder.getFullPathName());

    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::String error;

#if JUCE_LINUX || JUCE_BSD
    // The plug-in's framework connects its message thread to an X server whenever it can
    // (to ":0" when DISPLAY is unset), and a server that goes away takes the process with
    // it. Measuring shows no window: give it an address no server can have.
    ::setenv ("DISPLAY", ":", 1);
#endif

    // The user's settings are applied once; every measuring instance restores that state,
    // so they all share one set of component tolerances.
    auto first = hooks.load (sampleRate, blockSize, error);
    if (first == nullptr)
        return fail (error);
    if (! hooks.applyUserSettings (*first, error))
        return fail (error);
    juce::MemoryBlock userState;
    first->getStateInformation (userState);
    // Empty when the hooks give no seed function; printed later as "unknown".
    const auto seed = hooks.instanceSeed ? hooks.instanceSeed (*first) : juce::String();

    std::vector<std::unique_ptr<Device>> devices;
    const auto makeDevice = [&]() -> Device* {
        // The first device reuses the instance that took the user's settings; later ones are
        // loaded afresh. Every device, including the first, gets the saved state.
        auto instance = first != nullptr ? std::move (first) : hooks.load (sampleRate, blockSize, error);
        if (instance == nullptr)
            return nullptr;
        instance->setStateInformation (userState.getData(), (int) userState.getSize());
        devices.push_back (std::make_unique<Device> (std::move (instance), hooks, sampleRate));
        return devices.back().get();
    };

    Results results;
    results.sampleRate = sampleRate;
    results.instanceSeed = seed;
    // Sized before any job captures a reference into these vectors; growing them later would leave
    // those references dangling.
    results.distortion.resize ((size_t) circuits.size());
    results.factors.resize ((size_t) factors.size());
    results.compressors.resize (std::size (compressorKinds));
    std::vector<std::function<void()>> jobs;

    for (int i = 0; i < factors.size(); ++i)
    {
        auto* d = makeDevice();
        if (d == nullptr)
            return fail (error);
        d->set ("output-oversampling", factors[i]);
        auto& r = results.factors[(size_t) i];
        r.factor = factors[i];
        // The latency is read when the job runs, after settleLatencies has filled it in.
        jobs.push_back ([d, &r] { r.latency = d->latency; measureResponse (*d, r); measureNoise (*d, r); measureAliasing (*d, r); });
    }
    for (int i = 0; i < circuits.size(); ++i)
    {
        auto* d = makeDevice();
        if (d == nullptr)
            return fail (error);
        // Each distortion device reports the oversampling from the user's state; the last one read
        // is kept.
        results.oversampling = d->text ("output-oversampling");
        for (const auto& id : sectionEnables)
            d->setOn (id, false);
        d->setOn ("output-noise-enabled", false);
        d->set ("input-circuit-selector", circuits[i]);
        auto& r = results.distortion[(size_t) i];
        r.circuit = circuits[i];
        jobs.push_back ([d, &r] { measureDistortion (*d, r); });
    }
    for (size_t i = 0; i < std::size (compressorKinds); ++i)
    {
        auto* d = makeDevice();
        if (d == nullptr)
            return fail (error);
        const auto& kind = compressorKinds[i];
        for (const auto& id : sectionEnables)
            d->setOn (id, id == kind.prefix + "-enable");
        d->setOn ("output-noise-enabled", false);
        d->set (kind.prefix + "-parallel", "100");
        d->set (kind.prefix + "-makeup", "0");
        auto& r = results.compressors[i];
        r.name = kind.name;
        // `kind` refers to the static table, so the reference outlives the job.
        jobs.push_back ([d, &kind, &r] { CompressorProbe (*d, kind, r).run(); });
    }

    for (auto& d : devices)
    {
        // Every device is prepared and fed silence before any latency is read, so all of them
        // report through the same wait.
        d->instance->prepareToPlay (sampleRate, blockSize);
        d->runSilence (0.2); // takes the settings over and lets the start-up guard pass
    }
    settleLatencies (devices);

    // The instances are independent: measure them side by side, a few at a time, while
    // this thread serves the message queue the hosted plug-ins post to.
    const int parallel = (int) std::clamp (std::thread::hardware_concurrency() / 2, 1u, 4u);
    // 16 is only the semaphore's ceiling; `parallel` sets how many slots start free.
    std::counting_semaphore<16> slots (parallel);
    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;
    // One thread per job, started at once; the semaphore lets at most `parallel` run their job at
    // a time.
    for (auto& job : jobs)
        threads.emplace_back ([&slots, &finished, &job] {
            slots.acquire();
            job();
            slots.release();
            ++finished;
        });
    // This thread serves the message queue until every job has counted itself finished; only then
    // are the threads joined.
    while (finished.load() < (int) jobs.size())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    for (auto& t : threads)
        t.join();

    // Released only after every thread has been joined, so no job is still processing.
    for (auto& d : devices)
        d->instance->releaseResources();

    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto json = outputFolder.getChildFile ("measurements.json");
    const auto jsonText = juce::JSON::toString (toJson (results, elapsed));
    if (! WholeFileWrite::replace (json, jsonText.toRawUTF8(), jsonText.getNumBytesAsUTF8()))
        return fail ("cannot write " + json.getFullPathName());
    if (! drawPlots (results, outputFolder))
        return fail ("cannot write the plots into " + outputFolder.getFullPathName());

    std::cout << "measure: " << json.getFullPathName() << " and plots in " << outputFolder.getFullPathName() << " ("
              << juce::String (elapsed, 1) << " s)\n"
              << "  instance seed " << (seed.isNotEmpty() ? seed : juce::String ("unknown")) << "\n";
    for (const auto& f : results.factors)
        std::cout << "  " << f.factor << ": noise " << juce::String (f.noiseDbfs, 1) << " dBFS (A " << juce::String (f.noiseAWeightedDbfs, 1)
                  << "), response differs from 16x by at most " << juce::String (deviationFrom (f, results.factors.back()), 2) << " dB\n";
    for (const auto& d : results.distortion)
        std::cout << "  " << d.circuit << ": largest THD step between 1 dB levels " << juce::String (largestStep (d.thdDb), 1) << " dB\n";
    for (const auto& c : results.compressors)
        std::cout << "  " << c.name << " compressor: ratio " << c.ratioSetting << " measures " << juce::String (c.measuredRatio, 2) << "\n";
    return 0;
}

} // namespace ombrix::host
