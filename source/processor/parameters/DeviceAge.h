#pragma once

#include <array>

namespace ombrix
{

// How an older unit differs from a new one, per "output-age" row (row 1 is neutral):
//  c0 spread multiplier for every seed       c1 input-stage leakage
//  c2 supply age (rectifier ripple)          c3 noise amount of compressors and width
//  c4 crosstalk bleed                        c5 input-stage heat, transformer drift heat
//  c6..c9 transformer saturation, pinning, shape and reversibility trims
//  c10, c11 input-stage heater and temperature
//  c12..c14 compressor wear
struct DeviceAge
{
    static constexpr int kNumRows = 4;
    static constexpr int kNumColumns = 15;
    using Row = std::array<double, kNumColumns>;

    static constexpr std::array<Row, kNumRows> table { {
        { 0.7, 0.7, 0.8, 0.85, 0.9, 0.9, 1.005, 0.99, 0.995, 1, 1.005, 0, 0, 0, 0 },
        { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0 },
        { 1.5, 1.6, 1.35, 1.25, 1.15, 1.15, 0.99, 1.02, 1.02, 1, 0.98, 0.001, 0.05, 0.05, 0.1 },
        { 2, 2.5, 1.8, 1.6, 1.35, 1.3, 0.97, 1.05, 1.04, 0.99, 0.96, 0.002, 0.12, 0.15, 0.2 },
    } };

    static constexpr int clampRow (int row) noexcept { return row < 0 ? 0 : (row > 3 ? 3 : row); }
    static constexpr const Row& row (int r) noexcept { return table[(size_t) clampRow (r)]; }

    static constexpr double spreadFactor (int r) noexcept { return row (r)[0]; }

    // The supply's age factor, kept where the supply model stays meaningful.
    static constexpr double supplyAgeFactor (int r) noexcept
    {
        const double v = row (r)[2];
        return v < 0.5 ? 0.5 : (v > 2.5 ? 2.5 : v);
    }

    // The four transformer-core trims for a drift heat h (heat x warm-up x age heat).
    struct TransformerTrims
    {
        double saturation, pinning, shape, reversibility;
    };

    static constexpr TransformerTrims transformerTrims (int r, double h) noexcept
    {
        const auto& p = row (r);
        return { (1.0 - 0.004 * h) * p[6], (1.0 - 0.008 * h) * p[7], (1.0 + 0.015 * h) * p[8],
                 (1.0 + 0.004 * h) * p[9] };
    }
};

} // namespace ombrix
