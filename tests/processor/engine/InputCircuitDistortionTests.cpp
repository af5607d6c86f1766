// Distortion against level through the input circuits as an engineer measures it: a stepped
// 1 kHz tone through the processor with every section but the input stage off and the noise
// off, at 48 kHz and 2x. The THD of an amplifier rises smoothly with level; a jump between
// neighbouring levels means that some threshold, floor or unfinished solve switches the model.

#include <gtest/gtest.h>

#include "../../../tools/ombrix-host/ToneAnalysis.h"
#include "processor/ProcessorTestRig.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
namespace id = ombrix::ParameterIds;

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr double kToneHz = 1000.0;

// Each level: 50 ms to settle after the step, then a 100 ms window (100 whole periods).
constexpr int kSettle = 2400;
constexpr int kWindow = 4800;
constexpr int kWarmUp = 24000;

const char* const kCircuitNames[] = { "SLL", "Nevy", "Amok", "APY" };

/** THD (harmonics 2 to 20) of the left output at each level, in dB, for levels from
    `lowest` to `highest` dBFS in 1 dB steps. One processor steps through all levels with a
    phase-continuous tone whose amplitude changes at zero crossings. */
std::vector<double> thdAgainstLevel (int circuit, int lowest, int highest)
{
    ProcessorTestRig rig;
    for (const char* enable : id::sectionEnables)
        rig.set (enable, 0.0f);
    rig.set (id::outputNoiseEnabled, 0.0f);
    rig.set (id::inputCircuitSelector, (float) circuit);
    rig.set (id::outputOversampling, 0.0f); // 2x
    rig.prepare (kRate, kBlock);

    const int levels = highest - lowest + 1;
    const long long segment = kSettle + kWindow;
    const ProcessorTestRig::Signal tone = [&] (int, long long i) {
        const long long step = std::max (0LL, (i - kWarmUp) / segment);
        const double dB = lowest + (double) std::min<long long> (step, levels - 1);
        return std::pow (10.0, dB / 20.0) * std::sin (6.283185307179586 * kToneHz * (double) i / kRate);
    };
    const long long total = kWarmUp + segment * levels;
    rig.run ((int) ((total + kBlock - 1) / kBlock), kBlock, tone);

    // Each harmonic by direct correlation over the window's whole periods, so that none
    // leaks into another.
    std::vector<double> thd;
    for (int k = 0; k < levels; ++k)
    {
        const double* window = rig.out[0].data() + kWarmUp + segment * k + kSettle;
        const auto power = [&] (int h) { return std::norm (ombrix::host::analysis::toneAmplitude (window, kWindow, h * kToneHz, kRate)); };
        double harmonics = 0.0;
        for (int h = 2; h <= 20; ++h)
            harmonics += power (h);
        thd.push_back (10.0 * std::log10 (harmonics / power (1)));
    }
    return thd;
}
} // namespace

TEST (InputCircuitDistortion, ThdRisesSmoothlyWithLevel)
{
    constexpr int lowest = -70, highest = 0;
    std::string table = "level dBFS";
    for (const char* name : kCircuitNames)
        table += std::string ("  ") + name;
    table += "\n";

    std::vector<std::vector<double>> curves;
    for (int circuit = 0; circuit < 4; ++circuit)
        curves.push_back (thdAgainstLevel (circuit, lowest, highest));

    for (int k = 0; k <= highest - lowest; ++k)
    {
        char row[96];
        std::snprintf (row, sizeof (row), "%6d   %7.1f %7.1f %7.1f %7.1f\n", lowest + k, curves[0][(size_t) k],
                       curves[1][(size_t) k], curves[2][(size_t) k], curves[3][(size_t) k]);
        table += row;
    }
    if (std::getenv ("OMBRIX_PRINT_THD") != nullptr)
        std::printf ("THD (h2..h20) in dB against input level:\n%s", table.c_str());

    for (int circuit = 0; circuit < 4; ++circuit)
        for (int k = 1; k <= highest - lowest; ++k)
            EXPECT_LE (std::abs (curves[(size_t) circuit][(size_t) k] - curves[(size_t) circuit][(size_t) k - 1]), 4.0)
                << kCircuitNames[circuit] << " between " << lowest + k - 1 << " and " << lowest + k << " dBFS\n"
                << table;
}
