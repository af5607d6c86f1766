#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace ombrix::test
{

/** Harmonic levels of a steady tone measured over a window of a whole number of its
    periods: each harmonic is one DFT bin, so neither the tone nor its harmonics leak into
    another bin and the result does not depend on where the window starts. */
class HarmonicAnalysis
{
public:
    /** A window of `length` samples holding `periods` periods of the fundamental. */
    HarmonicAnalysis (std::size_t length, int periods)
        : windowLength (length), fundamentalBin (periods), cosine (length), sine (length)
    {
        const long double step = 2.0L * 3.14159265358979323846264338327950288L / (long double) length;
        for (std::size_t i = 0; i < length; ++i)
        {
            cosine[i] = (double) std::cos (step * (long double) i);
            sine[i] = (double) std::sin (step * (long double) i);
        }
    }

    /** Amplitude of harmonic h (1 the fundamental) in x[start .. start + length). */
    double amplitude (const std::vector<double>& x, std::size_t start, int h) const
    {
        const std::size_t bin = (std::size_t) (h * fundamentalBin);
        long double re = 0.0L, im = 0.0L;
        for (std::size_t i = 0, phase = 0; i < windowLength; ++i, phase = (phase + bin) % windowLength)
        {
            re += (long double) x[start + i] * cosine[phase];
            im += (long double) x[start + i] * sine[phase];
        }
        return (double) (2.0L * std::sqrt (re * re + im * im) / (long double) windowLength);
    }

    /** Harmonics 2 to `highest` (those below half the sample rate) against the fundamental, in dB. */
    double thdDecibels (const std::vector<double>& x, std::size_t start, int highest = 20) const
    {
        const double fundamental = amplitude (x, start, 1);
        double sum = 0.0;
        for (int h = 2; h <= highest && 2 * (std::size_t) (h * fundamentalBin) < windowLength; ++h)
        {
            const double a = amplitude (x, start, h);
            sum += a * a;
        }
        return 10.0 * std::log10 (sum / (fundamental * fundamental));
    }

private:
    std::size_t windowLength;
    int fundamentalBin;
    std::vector<double> cosine, sine;
};

} // namespace ombrix::test
