/*
 * Turns captured samples into power spectra and tone measures. powerSpectrum windows one frame,
 * runs the in-place radix-2 fft and scales each bin to its share of the mean square;
 * averagedSpectrum averages Hann spectra of half-overlapping frames. PowerSpectrum's bandPower and
 * lobePower sum bins, and analyseTone uses lobePower on a Blackman-Harris spectrum to split a
 * tone's power into fundamental, harmonics, everything else and folded products, each in dB
 * against the fundamental. toneAmplitude and lineAmplitude instead correlate the samples with one
 * frequency. Nothing is kept between calls.
 */
#include "ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::host::analysis
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// Iterative in-place radix-2 transform with the forward sign; the size must be a power of two,
// since the permutation and the stage loop both halve and double it exactly.
void fft (std::vector<std::complex<double>>& data)
{
    const size_t n = data.size();
    // Bit-reversal permutation: j counts upward in reversed bit order, carrying from the top bit
    // down, and swapping only when i < j moves each pair once. For n = 8, index 1 trades places
    // with 4 and 3 with 6.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    // Butterfly stages of length 2, 4, ... n; the negative angle gives the forward transform.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -twoPi / (double) length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < length / 2; ++k)
            {
                // Twiddles from the angle directly: a running product would lose the
                // precision a -150 dB floor needs.
                const std::complex<double> w (std::cos (angle * (double) k), std::sin (angle * (double) k));
                const auto a = data[start + k];
                const auto b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
    }
}

// Main-lobe half-width in bins that lobePower sums over: 2 for Hann, 8 for Blackman-Harris.
int lobeOf (Window kind) { return kind == Window::hann ? 2 : 8; }
} // namespace

// Periodic cosine-sum window (the cosine divides by length, not length - 1), as an FFT frame
// needs; odd terms are subtracted. Hann gives 0 at i = 0 and 1 at i = length / 2.
std::vector<double> makeWindow (Window kind, int length)
{
    static constexpr double hann[] = { 0.5, 0.5 };
    static constexpr double blackmanHarris[] = { 0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                                                 0.01081174209837, 0.00077658482522, 0.00001388721735 };
    const double* terms = kind == Window::hann ? hann : blackmanHarris;
    const int count = kind == Window::hann ? 2 : 7;

    std::vector<double> window ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        double sum = 0.0;
        for (int t = 0; t < count; ++t)
            sum += (t % 2 == 0 ? 1.0 : -1.0) * terms[t] * std::cos (twoPi * t * i / length);
        window[(size_t) i] = sum;
    }
    return window;
}

PowerSpectrum powerSpectrum (const double* samples, int length, Window kind, double sampleRate)
{
    const auto window = makeWindow (kind, length);
    std::vector<std::complex<double>> data ((size_t) length);
    double windowPower = 0.0;
    for (int i = 0; i < length; ++i)
    {
        data[(size_t) i] = samples[i] * window[(size_t) i];
        windowPower += window[(size_t) i] * window[(size_t) i];
    }
    fft (data);

    PowerSpectrum spectrum;
    spectrum.binHz = sampleRate / length;
    spectrum.mainLobeBins = lobeOf (kind);
    spectrum.power.resize ((size_t) length / 2);
    // With this scale the bins sum to the samples' mean square weighted by the squared window (sum
    // of x²w² over sum of w²), doubled for the one-sided view; bin 0 has no mirror and takes half.
    // Only length / 2 bins are kept, so the Nyquist bin is dropped.
    const double scale = 2.0 / (windowPower * length);
    for (int k = 0; k < length / 2; ++k)
        spectrum.power[(size_t) k] = std::norm (data[(size_t) k]) * (k == 0 ? scale / 2.0 : scale);
    return spectrum;
}

PowerSpectrum averagedSpectrum (const std::vector<double>& samples, int frameLength, double sampleRate)
{
    PowerSpectrum mean;
    int frames = 0;
    // Frames start every frameLength / 2 samples while a whole frame fits: 2.5 frame lengths give
    // four frames. Fewer samples than one frame give no frame and an empty spectrum.
    for (size_t start = 0; start + (size_t) frameLength <= samples.size(); start += (size_t) frameLength / 2, ++frames)
    {
        auto one = powerSpectrum (samples.data() + start, frameLength, Window::hann, sampleRate);
        if (frames == 0)
            mean = std::move (one);
        else
            for (size_t k = 0; k < mean.power.size(); ++k)
                mean.power[k] += one.power[k];
    }
    // Dividing by at least one leaves the empty case empty instead of dividing by zero.
    for (auto& p : mean.power)
        p /= std::max (frames, 1);
    return mean;
}

double PowerSpectrum::bandPower (double lowHz, double highHz) const
{
    double sum = 0.0;
    for (size_t k = 0; k < power.size(); ++k)
        if (const double hz = (double) k * binHz; hz >= lowHz && hz <= highHz)
            sum += power[k];
    return sum;
}

double PowerSpectrum::lobePower (int k) const
{
    double sum = 0.0;
    // Bins k - mainLobeBins through k + mainLobeBins, clamped to the spectrum and starting at 1,
    // so the DC bin never counts; for k = 3 with Hann, bins 1 to 5.
    for (int i = std::max (1, k - mainLobeBins); i <= std::min ((int) power.size() - 1, k + mainLobeBins); ++i)
        sum += power[(size_t) i];
    return sum;
}

std::complex<double> toneAmplitude (const double* samples, int length, double hz, double sampleRate)
{
    std::complex<double> sum;
    // Correlation with e^(-i step n) scaled by 2 / length reads a sine of amplitude A with whole
    // cycles as magnitude A; otherwise the negative-frequency image leaks in.
    const double step = twoPi * hz / sampleRate;
    for (int i = 0; i < length; ++i)
        sum += samples[i] * std::complex<double> (std::cos (step * i), -std::sin (step * i));
    return sum * (2.0 / length);
}

double lineAmplitude (const std::vector<double>& samples, int frameLength, double hz, double sampleRate)
{
    const auto window = makeWindow (Window::hann, frameLength);
    double windowSum = 0.0;
    for (auto w : window)
        windowSum += w;

    const double step = twoPi * hz / sampleRate;
    double power = 0.0;
    int frames = 0;
    for (size_t start = 0; start + (size_t) frameLength <= samples.size(); start += (size_t) frameLength / 2, ++frames)
    {
        std::complex<double> sum;
        for (int i = 0; i < frameLength; ++i)
            sum += samples[start + (size_t) i] * window[(size_t) i] * std::complex<double> (std::cos (step * i), -std::sin (step * i));
        // Dividing by the window's sum rather than the length undoes the Hann gain, so an on-bin
        // sine still reads its peak amplitude; frames are averaged as power, then rooted. With no
        // whole frame the result is 0.
        power += std::norm (sum * (2.0 / windowSum));
    }
    return std::sqrt (power / std::max (frames, 1));
}

double aWeightingPower (double hz)
{
    // Magnitude of the standard's analogue A-weighting response; dividing by its value at 1 kHz
    // sets that point to 1, and squaring makes it a power factor. 0 Hz gives 0.
    const auto response = [] (double f) {
        const double f2 = f * f;
        return 12194.0 * 12194.0 * f2 * f2
               / ((f2 + 20.6 * 20.6) * std::sqrt ((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 12194.0 * 12194.0));
    };
    const double ratio = response (hz) / response (1000.0);
    return ratio * ratio;
}

// Zero, negative and tiny ratios all read -300 dB instead of reaching log10.
double toDb (double powerRatio) { return powerRatio > 1.0e-30 ? 10.0 * std::log10 (powerRatio) : -300.0; }

double meanSquareToDb (double meanSquare) { return toDb (meanSquare); }

Distortion analyseTone (const PowerSpectrum& spectrum, int toneBin, double sampleRate)
{
    Distortion d;
    // The band tops out at 20 kHz or the Nyquist frequency, whichever is lower; lastBin keeps a
    // harmonic's whole lobe inside the spectrum.
    const double top = std::min (20000.0, 0.5 * sampleRate);
    const int bins = (int) spectrum.power.size();
    const int lastBin = bins - 1 - spectrum.mainLobeBins;
    d.fundamentalPower = spectrum.lobePower (toneBin);

    double thd = 0.0;
    // Every harmonic in range is kept, but only h2..h20 add to THD. With 32768 bins at 48 kHz
    // (0.732 Hz each) and the tone on bin 1000 (732 Hz), h runs to 27 before 20 kHz.
    for (int h = 2; h * toneBin <= lastBin && h * toneBin * spectrum.binHz <= top; ++h)
    {
        const double p = spectrum.lobePower (h * toneBin);
        d.harmonicPower.push_back (p);
        if (h <= 20)
            thd += p;
    }

    // The tone and its harmonics carry skirts of slow gain modulation (supply, detectors)
    // a little way out; a folded product that lands there is not told apart from them.
    std::vector<bool> nearHarmonic ((size_t) bins, false), folded ((size_t) bins, false);
    const auto mark = [bins] (std::vector<bool>& mask, int centre, int width) {
        for (int i = std::max (0, centre - width); i <= std::min (bins - 1, centre + width); ++i)
            mask[(size_t) i] = true;
    };
    // The skirt is at least a lobe and otherwise spans 150 Hz: at 0.732 Hz per bin, ceil(204.8) =
    // 205 bins.
    const int skirt = std::max (spectrum.mainLobeBins, (int) std::ceil (150.0 / spectrum.binHz));
    // Harmonics just above the top bin still mark the part of their skirt that reaches back into
    // range.
    for (int h = 1; h * toneBin < bins + skirt; ++h)
        mark (nearHarmonic, h * toneBin, skirt);
    // Whatever a nonlinearity folds, at the host rate or at any multiple of it, lands on
    // n times the tone taken modulo the host rate.
    const int frameLength = 2 * bins;
    for (int n = 2; n <= Distortion::foldedOrders; ++n)
    {
        // Reduce n times the tone modulo the frame length, then reflect anything above Nyquist.
        // With 65536-sample frames and the tone on bin 20000, n = 2 gives 40000, reflected to
        // 25536, and n = 4 gives 80000 mod 65536 = 14464. Products that never fold sit on
        // harmonics and fall inside nearHarmonic.
        int at = (int) (((long long) n * toneBin) % frameLength);
        at = at > bins ? frameLength - at : at;
        if (at < bins)
            mark (folded, at, spectrum.mainLobeBins);
    }

    double rest = 0.0, foldedPower = 0.0;
    for (int k = 1; k < bins; ++k)
        if (const double hz = k * spectrum.binHz; hz >= 20.0 && hz <= top)
        {
            // rest is everything in band outside the fundamental's lobe, so harmonics, noise and
            // folded products all count; bin 0 is skipped.
            rest += std::abs (k - toneBin) > spectrum.mainLobeBins ? spectrum.power[(size_t) k] : 0.0;
            foldedPower += folded[(size_t) k] && ! nearHarmonic[(size_t) k] ? spectrum.power[(size_t) k] : 0.0;
        }

    // Floored so a silent fundamental cannot cause a division by zero.
    const double fundamental = std::max (d.fundamentalPower, 1.0e-300);
    d.thdDb = toDb (thd / fundamental);
    d.thdPlusNoiseDb = toDb (rest / fundamental);
    d.foldedDb = toDb (foldedPower / fundamental);
    return d;
}

} // namespace ombrix::host::analysis
