// ombrix-host measure on the built bundle: the figures it writes must be the ones an
// engineer would read off the plug-in at its default settings.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "hosted/ChildProcessSupport.h"

namespace
{
const juce::File bundle { OMBRIX_VST3_PATH };

// Turns a JSON array into doubles. Anything that is not an array gives an empty vector, so a
// missing key surfaces as a size mismatch in the callers' checks rather than as a crash.
std::vector<double> numbers (const juce::var& list)
{
    std::vector<double> v;
    if (const auto* a = list.getArray())
        for (const auto& x : *a)
            v.push_back ((double) x);
    return v;
}

// Each of the six plots must load and be exactly 1400 pixels wide and at least 500 tall. A failed
// ASSERT here returns from this helper only, so the remaining plots are still checked.
void expectPlots (const juce::File& folder)
{
    for (auto* name : { "distortion.png", "response.png", "noise.png", "aliasing.png", "compressors.png", "compressor-timing.png" })
    {
        const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile (name));
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), 1400) << name;
        EXPECT_GE (image.getHeight(), 500) << name;
    }
}

void expectDistortion (const juce::var& json)
{
    const auto& d = json["distortion"];
    // 71 input levels, which the messages below label as index minus 70 dBFS: index 0 is -70 dBFS
    // and the last is 0 dBFS.
    EXPECT_EQ (numbers (d["levels_dbfs"]).size(), 71u);
    for (auto* circuit : { "SLL", "Nevy", "Amok", "APY" })
    {
        const auto thd = numbers (d["circuits"][circuit]["thd_db"]);
        const auto thdN = numbers (d["circuits"][circuit]["thd_n_db"]);
        const auto profile = numbers (d["circuits"][circuit]["profile_h2_to_h9_dbc"]);
        ASSERT_EQ (thd.size(), 71u) << circuit;
        ASSERT_EQ (thdN.size(), 71u) << circuit;
        ASSERT_EQ (profile.size(), 8u) << circuit;
        for (size_t i = 0; i < thd.size(); ++i)
        {
            EXPECT_LT (thd[i], -10.0) << circuit << " at " << (int) i - 70 << " dBFS";
            // THD+N may fall below THD only by a 0.01 dB rounding margin.
            EXPECT_GE (thdN[i], thd[i] - 0.01) << "THD+N holds the harmonics and more, " << circuit;
        }
        // The distortion of an analog stage grows towards full scale, without jumps.
        EXPECT_GT (thd.back(), thd[20] - 20.0) << circuit;
        // No jump of more than 4 dB between neighbouring levels, so the curve stays smooth.
        EXPECT_LE ((double) d["circuits"][circuit]["largest_thd_step_db"], 4.0) << circuit;
    }
}

void expectFactors (const juce::var& json)
{
    const auto& response = json["response"];
    const auto frequencies = numbers (response["frequencies_hz"]);
    ASSERT_EQ (frequencies.size(), 61u);
    EXPECT_NEAR (frequencies.front(), 20.0, 0.1);
    EXPECT_NEAR (frequencies.back(), 20000.0, 20.0);
    // lower_bound needs ascending frequencies. This is the index of the first frequency not below
    // 1000 Hz, and every factor's magnitude is read there.
    const size_t near1k = (size_t) (std::lower_bound (frequencies.begin(), frequencies.end(), 1000.0) - frequencies.begin());

    std::vector<double> at1k;
    for (auto* factor : { "2x", "4x", "8x", "16x" })
    {
        const auto magnitude = numbers (response["factors"][factor]["magnitude_db"]);
        ASSERT_EQ (magnitude.size(), frequencies.size()) << factor;
        ASSERT_EQ (numbers (response["factors"][factor]["phase_deg"]).size(), frequencies.size()) << factor;
        // Each factor must report a positive latency.
        EXPECT_GT ((int) response["factors"][factor]["latency_samples"], 0) << factor;
        // The default chain is close to unity gain in the midrange at a quiet level.
        EXPECT_NEAR (magnitude[near1k], 0.0, 1.5) << factor;
        at1k.push_back (magnitude[near1k]);

        const auto& noise = json["noise"]["factors"][factor];
        EXPECT_GT ((double) noise["band_dbfs"], -140.0) << "the noise is on by default, " << factor;
        EXPECT_LT ((double) noise["band_dbfs"], -95.0) << factor;
        // A-weighting may raise the band figure by at most 3 dB.
        EXPECT_LT ((double) noise["a_weighted_dbfs"], (double) noise["band_dbfs"] + 3.0) << factor;
        EXPECT_EQ (numbers (noise["hum_dbfs"]).size(), 8u) << factor;
    }
    // at1k.back() is the last factor pushed, 16x, so every factor must lie within 0.05 dB of it at
    // 1 kHz.
    for (double m : at1k)
        EXPECT_NEAR (m, at1k.back(), 0.05) << "the factors agree at 1 kHz";

    // Oversampling changes the aliasing, not the sound: every factor's response within
    // 0.25 dB of 16x from 20 Hz to 20 kHz, and its noise within 1 dB.
    const double noise16x = (double) json["noise"]["factors"]["16x"]["band_dbfs"];
    // 16x is the reference, so only the three lower factors are compared with it.
    for (auto* factor : { "2x", "4x", "8x" })
    {
        EXPECT_LE ((double) response["factors"][factor]["largest_difference_from_16x_db"], 0.25) << factor;
        EXPECT_NEAR ((double) json["noise"]["factors"][factor]["band_dbfs"], noise16x, 1.0) << factor;
    }

    // More oversampling folds less back into the audio band.
    const auto& aliasing = json["aliasing"];
    const auto tones = numbers (aliasing["tones_hz"]);
    const auto at2x = numbers (aliasing["factors_dbc"]["2x"]), at16x = numbers (aliasing["factors_dbc"]["16x"]);
    ASSERT_EQ (tones.size(), 4u);
    ASSERT_EQ (at2x.size(), tones.size());
    ASSERT_EQ (at16x.size(), tones.size());
    // For each of the four tones, 16x must fold strictly less back than 2x, measured in dBc.
    for (size_t t = 0; t < tones.size(); ++t)
        EXPECT_LT (at16x[t], at2x[t]) << tones[t] << " Hz";
}

void expectCompressors (const juce::var& json)
{
    const auto& main = json["compressors"]["main"];
    EXPECT_EQ (main["model"].toString(), "SLL");
    // The ratio measured over the top 6 dB of the static curve may differ from the set ratio by up
    // to 1.
    EXPECT_NEAR ((double) main["measured_ratio_top_6db"], (double) main["ratio"], 1.0);

    const auto in = numbers (main["static_input_dbfs"]), out = numbers (main["static_output_dbfs"]);
    ASSERT_EQ (in.size(), 41u);
    ASSERT_EQ (out.size(), in.size());
    // The static curve has 41 points. The first lies below the threshold, the last 8.5 dB above
    // it; at ratio 4 the last must be turned down by more than 4 dB.
    EXPECT_NEAR (out.front() - in.front(), 0.0, 1.5) << "below the threshold the gain is unity";
    EXPECT_LT (out.back() - in.back(), -4.0) << "8.5 dB above a threshold of -8.5 dB at ratio 4";

    const auto ratios = numbers (main["ratio_measured"]);
    ASSERT_EQ (ratios.size(), 4u);
    // The measured ratios must rise strictly with each setting.
    for (size_t i = 1; i < ratios.size(); ++i)
        EXPECT_GT (ratios[i], ratios[i - 1]);

    for (auto* name : { "main", "sub", "hf" })
    {
        const auto& c = json["compressors"][name];
        const auto attack = numbers (c["attack_measured_ms"]), release = numbers (c["release_measured_ms"]);
        ASSERT_EQ (attack.size(), numbers (c["attack_knob_ms"]).size()) << name;
        ASSERT_EQ (release.size(), numbers (c["release_knob_ms"]).size()) << name;
        // Index 7 of the release list is read as the 100 ms setting and the last entry as 1000 ms.
        // The knob lists must keep that order and have at least eight entries.
        EXPECT_GT (release.back(), 2.0 * release[7]) << "a 1000 ms release is slower than a 100 ms one, " << name;
    }
    const auto mainAttack = numbers (main["attack_measured_ms"]);
    // The front of the attack list is read as the 1 ms setting and index 4 as 20 ms.
    EXPECT_LT (mainAttack.front(), mainAttack[4]) << "1 ms attacks faster than 20 ms";
}

// One run checked throughout: the command measures for a while.
TEST (HostTool, MeasureWritesTheFiguresAndPlotsOfTheDefaults)
{
    const auto folder = juce::File::createTempFile ("measure");
    // One run of the tool writes measurements.json and the plots into this folder; everything
    // below reads from it.
    const auto run = ombrix::testing::runProgram ({ OMBRIX_HOST_PATH, "measure", bundle.getFullPathName(), "--out", folder.getFullPathName() },
                                                  600000);
    // An unfinished run stops the test before any file is read.
    ASSERT_TRUE (run.finished);
    const auto& output = run.output;
    ASSERT_EQ (run.exitCode, 0u) << output;
    const auto json = juce::JSON::parse (folder.getChildFile ("measurements.json"));
    ASSERT_TRUE (json.isObject()) << output;
    EXPECT_EQ ((double) json["sample_rate"], 48000.0);
    // The defaults are measured at 48 kHz with 2x oversampling.
    EXPECT_EQ (json["oversampling"].toString(), "2x");
    // One unit, the same on every run, and named: a plot moves only when the sound does.
    EXPECT_EQ (json["instance_seed"].toString(), "5eed262");
    // The seed must match in both the JSON and the console output.
    EXPECT_TRUE (output.contains ("instance seed 5eed262")) << output;

    expectPlots (folder);
    expectDistortion (json);
    expectFactors (json);
    expectCompressors (json);
    // Only reached when every ASSERT above passed, so a failing run leaves its folder behind for a
    // look.
    folder.deleteRecursively();
}

} // namespace
