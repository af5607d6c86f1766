#include "circuits/eq/EQBandFilter.h"

#include "circuits/ResponseProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using ombrix::circuits::eqcore::EQBandFilter;
using ombrix::circuits::testing::measureGainDb;

namespace
{
constexpr double kRate = 96000.0;

EQBandFilter makeBand (int type, double hz, double gainDb, double q, double rate = kRate)
{
    EQBandFilter band;
    band.setSampleRate (rate);
    band.setType (type);
    band.setFrequency (hz);
    band.setGainDb (gainDb);
    band.setQ (q);
    return band;
}

double bandGainDb (EQBandFilter& band, double hz, double rate = kRate)
{
    return measureGainDb ([&] (double& l, double&) { l = band.tick (l); }, rate, hz);
}
} // namespace

// Shelves reach their gain on their own side and unity on the other; a bell has its gain
// at the centre.
TEST (EQBandFilter, ShelvesAndBellsReachTheirGainWhereTheyShould)
{
    for (const double gain : { -12.0, -6.0, 3.0, 12.0 })
    {
        auto low = makeBand (EQBandFilter::lowShelf, 1000.0, gain, 0.707);
        EXPECT_NEAR (bandGainDb (low, 20.0), gain, 0.02) << gain;
        EXPECT_NEAR (bandGainDb (low, 40000.0), 0.0, 0.02) << gain;

        auto high = makeBand (EQBandFilter::highShelf, 1000.0, gain, 0.707);
        EXPECT_NEAR (bandGainDb (high, 20.0), 0.0, 0.02) << gain;
        EXPECT_NEAR (bandGainDb (high, 40000.0), gain, 0.02) << gain;

        auto bell = makeBand (EQBandFilter::bell, 2500.0, gain, 1.2);
        EXPECT_NEAR (bandGainDb (bell, 2500.0), gain, 0.01) << gain;
        EXPECT_NEAR (bandGainDb (bell, 20.0), 0.0, 0.02) << gain;
    }
}

TEST (EQBandFilter, ShelfIsHalfwayInDecibelsAtItsFrequency)
{
    auto low = makeBand (EQBandFilter::lowShelf, 300.0, 12.0, 0.707);
    EXPECT_NEAR (bandGainDb (low, 300.0), 6.0, 0.01);
    auto high = makeBand (EQBandFilter::highShelf, 8000.0, -10.0, 0.707);
    EXPECT_NEAR (bandGainDb (high, 8000.0), -5.0, 0.01);
}

TEST (EQBandFilter, ZeroDecibelsPassesTheInputUnchanged)
{
    for (const int type : { 0, 1, 2 })
    {
        auto band = makeBand (type, 3000.0, 0.0, 2.5);
        std::uint64_t state = 3;
        for (int i = 0; i < 2000; ++i)
        {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double x = static_cast<double> (state >> 11) * 0x1.0p-53 - 0.5;
            ASSERT_EQ (band.tick (x), x);
        }
    }
}

TEST (EQBandFilter, ARateChangeNeverDesignsBeyondNyquist)
{
    // Tuned at 16x of 48 kHz, then the rate drops to 2x.
    auto band = makeBand (EQBandFilter::highShelf, 300000.0, 12.0, 2.0, 768000.0);
    EXPECT_EQ (band.getDesignedFrequencyHz(), 300000.0);
    band.setSampleRate (96000.0);
    EXPECT_EQ (band.getFrequencyHz(), 300000.0);
    EXPECT_EQ (band.getDesignedFrequencyHz(), 0.45 * 96000.0);

    // A filter designed past Nyquist would grow without bound on this input.
    double peak = 0.0;
    for (int i = 0; i < 96000; ++i)
        peak = std::max (peak, std::abs (band.tick (i % 2 == 0 ? 0.5 : -0.5)));
    EXPECT_LT (peak, 5.0);

    band.setSampleRate (500.0);
    EXPECT_EQ (band.getSampleRate(), 1000.0);
    EXPECT_EQ (band.getDesignedFrequencyHz(), 450.0);
}
