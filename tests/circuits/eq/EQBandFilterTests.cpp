#include "circuits/eq/EQBandFilter.h"

#include "circuits/ResponseProbe.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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

    // Designed at the limit itself, not at some alias of the stored frequency: every shape
    // ticks exactly as a filter set to the limit at that rate does.
    for (const int type : { EQBandFilter::lowShelf, EQBandFilter::bell, EQBandFilter::highShelf })
    {
        for (const double stored : { 60000.0, 300000.0, 5.0e6 })
        {
            auto moved = makeBand (type, stored, 9.0, 1.3, 768000.0);
            moved.setSampleRate (96000.0);
            auto atLimit = makeBand (type, 0.45 * 96000.0, 9.0, 1.3, 96000.0);
            for (int i = 0; i < 2000; ++i)
            {
                const double x = std::sin (0.37 * i) + (i % 7 == 0 ? 0.5 : 0.0);
                ASSERT_EQ (moved.tick (x), atLimit.tick (x)) << "type " << type << ", stored " << stored << " Hz, sample " << i;
            }
        }
    }

    band.setSampleRate (500.0);
    EXPECT_EQ (band.getSampleRate(), 1000.0);
    EXPECT_EQ (band.getDesignedFrequencyHz(), 450.0);
}

// The two-lane ticks (gathered from two filters, and run on lanes held side by side) against
// two single ticks, bit for bit: lanes of different shapes and settings, a redesign pending
// in one lane only, a design made outside any tick (a rate change), and inputs from silence
// through tiny and huge values to non-finite ones.
TEST (EQBandFilter, PairedTicksMatchSingleTicksBitForBit)
{
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = { 0.0, -0.0, 5e-324, -1e-300, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN() };

    for (const int typeA : { EQBandFilter::lowShelf, EQBandFilter::bell, EQBandFilter::highShelf })
    {
        EQBandFilter pairA, pairB;
        pairA.setSampleRate (192000.0);
        pairB.setSampleRate (192000.0);
        pairA.setType (typeA);
        pairB.setType ((typeA + 1) % 3);
        pairA.setFrequency (150.0);
        pairB.setFrequency (7000.0);
        pairA.setGainDb (6.0);
        pairB.setGainDb (-9.0);
        pairA.setQ (0.7);
        pairB.setQ (2.5);
        EQBandFilter singleA = pairA, singleB = pairB, heldA = pairA, heldB = pairB;
        ombrix::circuits::eqcore::EQBandFilterPair held;

        for (int n = 0; n < 5000; ++n)
        {
            if (n == 1000)
            {
                for (auto* f : { &pairB, &singleB, &heldB })
                    f->setFrequency (900.0);
            }
            if (n == 2000)
            {
                for (auto* f : { &pairA, &singleA, &heldA })
                {
                    f->setGainDb (-3.0);
                    f->setQ (1.2);
                }
            }
            if (n == 3000)
            {
                for (auto* f : { &pairA, &singleA, &heldA })
                    f->setSampleRate (48000.0);
            }
            if (n == 4000)
            {
                for (auto* f : { &pairB, &singleB, &heldB })
                {
                    f->setSampleRate (48000.0);
                    f->setGainDb (4.0);
                }
            }
            if (n % 500 == 250)
            {
                for (auto* f : { &pairA, &pairB, &singleA, &singleB })
                    f->clear();
                held.clear();
            }

            double xA = std::sin (0.013 * n), xB = 0.3 * std::sin (0.21 * n + 0.5);
            if (n % 500 == 100)
                xA = odd[(n / 500) % 8];
            if (n % 500 == 200)
                xB = odd[(n / 500 + 5) % 8];

            const __m128d y = EQBandFilter::tickPair (pairA, pairB, _mm_set_pd (xB, xA));
            const __m128d h = held.tick (heldA, heldB, _mm_set_pd (xB, xA));
            const double yA = singleA.tick (xA), yB = singleB.tick (xB);
            ASSERT_EQ (bits (_mm_cvtsd_f64 (y)), bits (yA)) << typeA << " " << n;
            ASSERT_EQ (bits (_mm_cvtsd_f64 (_mm_unpackhi_pd (y, y))), bits (yB)) << typeA << " " << n;
            ASSERT_EQ (bits (_mm_cvtsd_f64 (h)), bits (yA)) << typeA << " held " << n;
            ASSERT_EQ (bits (_mm_cvtsd_f64 (_mm_unpackhi_pd (h, h))), bits (yB)) << typeA << " held " << n;
        }
    }
}
