#pragma once

#include <cmath>

namespace ombrix
{

// How the selectors' choice lists map onto the sections' own model indices, and how raw
// parameter values become the indices and rows the sections take. The selectors list
// their characters in faceplate order; the sections number them in their own order.
namespace remap
{
// A choice parameter's raw value as its index (truncated, as the choice lists store it).
inline int choiceIndex (float raw) noexcept
{
    return std::isfinite (raw) ? (int) raw : -1;
}

// Compressor characters: 0 SLL, 1 Nevy, 2 Amok, 3 Maney, 4 APY.
constexpr int subCompressorModel (int choice) noexcept { return choice >= 0 && choice <= 3 ? choice : 4; }

constexpr int hfCompressorModel (int choice) noexcept
{
    constexpr int table[] = { 1, 2, 3, 0 };
    return choice >= 0 && choice <= 3 ? table[choice] : 4;
}

constexpr int compressorModel (int choice) noexcept
{
    constexpr int table[] = { 3, 0, 1, 2 };
    return choice >= 0 && choice <= 3 ? table[choice] : 4;
}

// EQ topologies: 0 Pultey, 1 Maney, 2 Nevy, 3 SllAmok, 4 APY.
constexpr int eqModel (int choice) noexcept
{
    constexpr int table[] = { 1, 3, 2, 0 };
    return choice >= 0 && choice <= 3 ? table[choice] : 4;
}

constexpr int filterModel (int choice) noexcept { return choice >= 1 && choice <= 4 ? choice : 0; }
constexpr int transformerModel (int choice) noexcept { return choice >= 0 && choice <= 4 ? choice : 0; }
constexpr int hfSoftClipModel (int choice) noexcept { return choice == 0 ? 0 : 1; }

// Input circuit 0..3; anything else is the first circuit.
constexpr int inputCircuit (int raw) noexcept { return raw >= 1 && raw <= 3 ? raw : 0; }

// TrueRail type 0..2 during processing; anything else is the first type.
constexpr int trueRail (int raw) noexcept { return raw >= 1 && raw <= 2 ? raw : 0; }

// The device-age row during processing: truncated, then clamped to 0..3.
inline int deviceAgeRow (float raw) noexcept
{
    if (! (raw > 0.0f))
        return 0;
    const int a = (int) raw;
    return a > 3 ? 3 : a;
}

// At preparation the selectors are rounded (halves to even) instead of truncated.
inline int roundedChoice (float raw, int lo, int hi) noexcept
{
    if (! std::isfinite (raw))
        return lo;
    const int v = (int) std::nearbyint ((double) raw);
    return v < lo ? lo : (v > hi ? hi : v);
}

// The oversampling choice (0 = 2x .. 3 = 16x) as a factor index 1..4.
inline int oversamplingIndex (float choice) noexcept
{
    if (! std::isfinite (choice))
        return 2;
    const int v = (int) std::nearbyint ((double) choice) + 1;
    return v < 1 ? 1 : (v > 4 ? 4 : v);
}
} // namespace remap

} // namespace ombrix
