#pragma once

// The arithmetic of the measure command: spectra of captured output, tone levels,
// harmonic sums and weighting. A tone's level is its peak amplitude in dBFS (20 log10 A);
// noise is its RMS value in dBFS (10 log10 of the mean square), so a full-scale sine's
// RMS reads -3 dBFS.

#include <complex>
#include <vector>

namespace ombrix::host::analysis
{

// A one-sided power spectrum: power[k] is the mean-square share of bin k, so that a
// coherent tone's main lobe sums to A^2 / 2 and white noise sums to its variance.
struct PowerSpectrum
{
    std::vector<double> power;
    double binHz = 0.0;
    int mainLobeBins = 0; // half-width of the window's main lobe, in bins

    // Sum of the bins whose centre lies in [lowHz, highHz].
    double bandPower (double lowHz, double highHz) const;
    // Sum over the main lobe around bin k.
    double lobePower (int k) const;
};

enum class Window
{
    hann,          // for averaged noise spectra
    blackmanHarris // seven terms, side lobes near -180 dB, for distortion down to the numeric floor
};

std::vector<double> makeWindow (Window kind, int length);

// Power spectrum of one windowed frame (length a power of two).
PowerSpectrum powerSpectrum (const double* samples, int length, Window kind, double sampleRate);

// Mean power spectrum of half-overlapping frames (Welch); length a power of two.
PowerSpectrum averagedSpectrum (const std::vector<double>& samples, int frameLength, double sampleRate);

// Complex amplitude of the frequency `hz` in samples[0, length), by direct correlation:
// exact for a tone with a whole number of cycles in the span.
std::complex<double> toneAmplitude (const double* samples, int length, double hz, double sampleRate);

// The same with a Hann window, averaged in power over half-overlapping frames: the level
// of a line that is not on a bin (hum), returned as a peak amplitude.
double lineAmplitude (const std::vector<double>& samples, int frameLength, double hz, double sampleRate);

// IEC 61672 A-weighting as a power factor, 1 at 1 kHz.
double aWeightingPower (double hz);

double toDb (double powerRatio);           // 10 log10, floored at -300
double meanSquareToDb (double meanSquare); // 10 log10 m

// Distortion of a coherent tone on bin `toneBin` of a Blackman-Harris spectrum.
struct Distortion
{
    double fundamentalPower = 0.0;
    std::vector<double> harmonicPower;      // index 0 is h2
    double thdDb = 0.0;                     // harmonics h2..h20 below the band's top
    double thdPlusNoiseDb = 0.0;            // everything in 20 Hz..20 kHz but the fundamental
    double foldedDb = 0.0;                  // the folded products in 20 Hz..20 kHz (aliasing)
    static constexpr int foldedOrders = 64; // products n x tone for n up to this
};

Distortion analyseTone (const PowerSpectrum& spectrum, int toneBin, double sampleRate);

} // namespace ombrix::host::analysis
