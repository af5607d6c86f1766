// The measure command's arithmetic on signals whose figures are known exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "../../../tools/ombrix-host/ToneAnalysis.h"

namespace
{
using namespace ombrix::host::analysis;

// Sample rate for every spectrum in these tests; with `frame` at 16384, bins are 48000 / 16384 =
// 2.9296875 Hz apart.
constexpr double rate = 48000.0;
// Frame length of the spectra in the first test and the frame size for averaging in the others.
constexpr int frame = 16384;

// Partials as (bin, amplitude) on a frame of `frame` samples.
std::vector<double> partials (std::initializer_list<std::pair<int, double>> list)
{
    // Each partial has a whole number of cycles in the frame, so all its power lands on its own
    // bin: bin 341 means 341 cycles in 16384 samples.
    std::vector<double> x (frame, 0.0);
    // Partials add onto one buffer. The starting phase of 0.3 * bin differs per partial, so the
    // figures cannot depend on the partials being in phase.
    for (auto [bin, amplitude] : list)
        for (int i = 0; i < frame; ++i)
            x[(size_t) i] += amplitude * std::sin (2.0 * std::numbers::pi * bin * i / frame + 0.3 * bin);
    return x;
}

TEST (ToneAnalysis, DistortionFiguresOfKnownPartials)
{
    // 341 * 2.9296875 Hz = 999.02 Hz, exactly on a bin.
    const int tone = 341; // about 1 kHz
    struct Case
    {
        const char* what;
        std::vector<double> signal;
        double thd, thdN, h2, h3, folded;
    };
    // The first case has amplitudes 0.5, 0.005 and 0.0005, which are ratios of 0.01 and 0.001, or
    // -40 and -60 dB. THD sums their power ratios, 1e-4 + 1e-6, to -39.996 dB. -300 stands for
    // "nothing there" and meets the floor below.
    const Case cases[] {
        { "h2 at -40, h3 at -60", partials ({ { tone, 0.5 }, { 2 * tone, 0.005 }, { 3 * tone, 0.0005 } }),
          10.0 * std::log10 (1.0e-4 + 1.0e-6), 10.0 * std::log10 (1.0e-4 + 1.0e-6), -40.0, -60.0, -300.0 },
        // 3 x 3413 folds at the host rate to 16384 - 10239 = 6145; nothing harmonic there.
        { "a folded third at -70", partials ({ { 3413, 0.5 }, { 6145, 0.5 * std::pow (10.0, -70.0 / 20.0) } }),
          -300.0, -70.0, -300.0, -300.0, -70.0 },
    };
    for (const auto& c : cases)
    {
        // The folded case's fundamental is at bin 3413, 9999.0 Hz; the case's label picks it.
        const int bin = std::string (c.what).find ("folded") != std::string::npos ? 3413 : tone;
        // analyseTone gets the spectrum and the fundamental's bin and returns the power figures
        // compared below.
        const auto d = analyseTone (powerSpectrum (c.signal.data(), frame, Window::blackmanHarris, rate), bin, rate);
        // Index 0 is h2 and index 1 is h3, both relative to the fundamental's power. A harmonic
        // the analysis did not return reads -300.
        const auto db = [&] (size_t h) { return h < d.harmonicPower.size() ? toDb (d.harmonicPower[h] / d.fundamentalPower) : -300.0; };
        // Clamping both sides to -150 dB makes any two values below that compare equal, so a
        // computed residue need not match the -300 placeholders.
        const auto floorAt = [] (double v) { return std::max (v, -150.0); };
        // Both cases expect 0.125, the mean power 0.5² / 2 of a sine of amplitude 0.5.
        EXPECT_NEAR (toDb (d.fundamentalPower), toDb (bin == tone ? 0.125 : 0.125), 0.01) << c.what;
        EXPECT_NEAR (floorAt (d.thdDb), floorAt (c.thd), 0.05) << c.what;
        EXPECT_NEAR (floorAt (d.thdPlusNoiseDb), floorAt (c.thdN), 0.05) << c.what;
        EXPECT_NEAR (floorAt (db (0)), floorAt (c.h2), 0.05) << c.what;
        EXPECT_NEAR (floorAt (db (1)), floorAt (c.h3), 0.05) << c.what;
        EXPECT_NEAR (floorAt (d.foldedDb), floorAt (c.folded), 0.05) << c.what;
    }
}

TEST (ToneAnalysis, NoiseLevelsAndWeighting)
{
    // A fixed seed keeps the noise, and so the 0.1 dB tolerance, the same on every run.
    std::mt19937 random (7);
    // A standard deviation of 0.001 is a mean square of 1e-6, which is -60 dB over the whole band.
    std::normal_distribution<double> gaussian (0.0, 0.001);
    // Sixteen frames of noise; averagedSpectrum averages them, which narrows the spread of the
    // reading enough for 0.1 dB.
    std::vector<double> noise (frame * 16);
    for (auto& x : noise)
        x = gaussian (random);
    // The averaged spectrum's bandPower from 0 Hz to Nyquist should give back the whole -60 dB.
    const auto spectrum = averagedSpectrum (noise, frame, rate);
    EXPECT_NEAR (meanSquareToDb (spectrum.bandPower (0.0, rate / 2.0)), -60.0, 0.1);
    // White noise spreads evenly: 20 Hz..20 kHz holds 20/24 of it.
    EXPECT_NEAR (meanSquareToDb (spectrum.bandPower (20.0, 20000.0)), -60.0 + 10.0 * std::log10 (19980.0 / 24000.0), 0.1);

    // IEC 61672's table (at the exact frequencies behind its nominal ones).
    for (auto [hz, db] : { std::pair { 1000.0, 0.0 }, { 100.0, -19.1 }, { 31.6228, -39.4 }, { 10000.0, -2.5 }, { 20000.0, -9.3 } })
        EXPECT_NEAR (toDb (aWeightingPower (hz)), db, 0.1) << hz;
}

TEST (ToneAnalysis, ToneAndLineAmplitudes)
{
    // 10 cycles of 480 Hz in 1000 samples: exact amplitude and phase.
    std::vector<double> x (1000);
    // 480 Hz at 48 kHz is exactly 100 samples a cycle.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.25 * std::cos (2.0 * std::numbers::pi * 480.0 * (double) i / rate + 0.5);
    // toneAmplitude returns a complex amplitude: its magnitude is the cosine's peak and its
    // argument is the cosine's phase, here 0.25 and 0.5 rad.
    const auto a = toneAmplitude (x.data(), (int) x.size(), 480.0, rate);
    EXPECT_NEAR (std::abs (a), 0.25, 1.0e-12);
    EXPECT_NEAR (std::arg (a), 0.5, 1.0e-12);

    // A 50 Hz line between bins, under noise 60 dB below it.
    std::mt19937 random (11);
    // A standard deviation of 1e-5 is 60 dB below the line's 0.01 peak.
    std::normal_distribution<double> gaussian (0.0, 1.0e-5);
    // Six frames. 50 Hz is 17.07 bins, so the line falls between bins.
    std::vector<double> hum (frame * 6);
    for (size_t i = 0; i < hum.size(); ++i)
        hum[i] = 0.01 * std::sin (2.0 * std::numbers::pi * 50.0 * (double) i / rate) + gaussian (random);
    // lineAmplitude should read the line's peak amplitude, 0.01 or -40 dB, despite the line being
    // between bins and the noise.
    EXPECT_NEAR (20.0 * std::log10 (lineAmplitude (hum, frame, 50.0, rate)), -40.0, 0.05);
}

} // namespace
