/*
 * Implements the compare command. It loads both files whole, then makes one pass over every
 * channel and sample. The pass tracks the first file's peak, the largest absolute difference and
 * how many samples differ, and reports the difference in dB of that peak. The exit code is 1 for a
 * file that cannot be read, and 2 for a shape mismatch, a non-finite sample or a result above the
 * limit. Otherwise it is 0.
 */
#include "CompareFiles.h"
#include "AudioFileInput.h"

#include <cmath>
#include <iostream>

#include <juce_audio_formats/juce_audio_formats.h>

namespace ombrix::host
{

int runCompare (const juce::File& first, const juce::File& second, const juce::String& limitDb)
{
    juce::AudioBuffer<float> a, b;
    double rate = 0.0;
    juce::String error;
    // The second file is read only when the first succeeded, so `error` names whichever failed.
    if (! readWholeAudioFile (first, a, rate, error) || ! readWholeAudioFile (second, b, rate, error))
    {
        std::cerr << "ombrix-host: " << error << "\n";
        return 1;
    }
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
    {
        std::cout << "compare: shapes differ (" << a.getNumChannels() << " x " << a.getNumSamples() << " against "
                  << b.getNumChannels() << " x " << b.getNumSamples() << ")\n";
        return 2;
    }

    double peak = 0.0, largest = 0.0;
    long long differing = 0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double x = a.getSample (ch, i), y = b.getSample (ch, i);
            if (! std::isfinite (x) || ! std::isfinite (y))
                return (std::cout << "compare: a sample is not finite\n", 2);
            peak = std::max (peak, std::abs (x));
            largest = std::max (largest, std::abs (x - y));
            // Counts exact inequality, so even a one-bit float difference counts.
            differing += x != y ? 1 : 0;
        }

    // For example, a peak of 0.5 and a largest difference of 0.0005 give -60 dB. With a silent
    // first file, any difference reads 0 dB and none reads -400 dB.
    const double relativeDb = peak > 0.0 ? juce::Decibels::gainToDecibels (largest / peak, -400.0) : (largest > 0.0 ? 0.0 : -400.0);
    std::cout << "compare: " << differing << " of " << (long long) a.getNumChannels() * a.getNumSamples()
              << " samples differ, largest difference " << juce::String (largest, 10) << " ("
              << juce::String (relativeDb, 1) << " dB of the peak " << juce::String (peak, 6) << ")\n";

    // An empty limit skips the check. With a limit of "-90", a result of -60 dB exceeds it and
    // fails.
    if (limitDb.isNotEmpty() && relativeDb > limitDb.getDoubleValue())
    {
        std::cout << "compare: above the limit of " << limitDb << " dB\n";
        return 2;
    }
    return 0;
}

} // namespace ombrix::host
