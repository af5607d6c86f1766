#pragma once

#include <cmath>
#include <numbers>

namespace ombrix::circuits::testing
{

// Steady-state gain in dB of a stereo in-place process at one frequency. Both channels
// get the same sine; the left output is demodulated over whole cycles after settling.
// The default level is -40 dBFS: level-dependent models (the EQ's magnetic components)
// stay at their small-signal tuning there.
template <typename Process>
double measureGainDb (Process&& process, double sampleRate, double hz, double settleSeconds = 0.25,
                      double levelDb = -40.0)
{
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    const double w = 2.0 * std::numbers::pi * hz / sampleRate;
    const long settle = std::lround (settleSeconds * sampleRate);

    long n = 0;
    for (; n < settle; ++n)
    {
        double l = amplitude * std::sin (w * static_cast<double> (n)), r = l;
        process (l, r);
    }

    const double cycles = std::ceil (hz * 0.2) > 4.0 ? std::ceil (hz * 0.2) : 4.0;
    const long length = std::lround (cycles * sampleRate / hz);
    double in = 0.0, quad = 0.0;
    for (long i = 0; i < length; ++i, ++n)
    {
        const double phase = w * static_cast<double> (n);
        double l = amplitude * std::sin (phase), r = l;
        process (l, r);
        in += l * std::sin (phase);
        quad += l * std::cos (phase);
    }

    const double outAmplitude = 2.0 * std::sqrt (in * in + quad * quad) / static_cast<double> (length);
    return 20.0 * std::log10 (outAmplitude / amplitude);
}

inline double dB (double gain) { return 20.0 * std::log10 (gain); }

} // namespace ombrix::circuits::testing
