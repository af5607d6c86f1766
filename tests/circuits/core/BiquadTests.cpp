/*
 * Checks that the two-lane BiquadPair matches two scalar Biquad filters bit for bit on both its
 * paths: the two-lane process call and processLane, one lane at a time. biquadInputs supplies
 * special values followed by a pseudo-random sweep. redesign recomputes a shelf and a sidechain
 * design for one lane on its own schedule. Each sample, the loop copies the current coefficients
 * into the scalar filters and into the pairs through setLane, runs all of them and compares raw
 * bits. After any non-finite output, every state is reset so that later samples test ordinary
 * values again.
 */
#include "circuits/core/Biquad.h"
#include "circuits/dynamics/ShelfFilter.h"
#include "circuits/dynamics/SidechainFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace ombrix::circuits;

namespace
{
// Comparing raw bits rather than doubles makes -0.0 differ from 0.0 and lets a NaN equal a NaN
// with the same bits, which a plain double comparison would not do.
std::uint64_t bitsOf (double v) { return std::bit_cast<std::uint64_t> (v); }

std::vector<double> biquadInputs()
{
    // Signed zeros, the smallest subnormal, a larger subnormal, DBL_MIN of both signs, huge values
    // and DBL_MAX come first; runs of zeros separate them from the infinity and the final NaN.
    std::vector<double> values = { 0.0, -0.0, 4.9e-324, -4.9e-324, 1e-310, DBL_MIN, -DBL_MIN, 1e-300, 1.0, -1.0,
                                   1e300, -1e300, DBL_MAX, 0.0, 0.0, 0.0, INFINITY, 0.0, 0.0, 0.0, 0.0, 0.0, NAN };
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    // A fixed-seed linear congruential generator, so every run sees the same 4000 values.
    for (int i = 0; i < 4000; ++i)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits of the state, scaled by 2^-53, give a uniform value in [0, 1).
        const double unit = static_cast<double> (state >> 11) * 0x1.0p-53;
        // The scale 2^((i % 60) - 40) cycles the magnitude from 2^-41 up to 2^18; for example i =
        // 0 gives (unit - 0.5) * 2^-40.
        values.push_back (std::ldexp (unit - 0.5, (i % 60) - 40));
    }
    return values;
}

// Designs that differ per lane and change while the states run, as a moving shelf gain
// and a gliding crossover do.
struct LaneDesigns
{
    ShelfFilter shelf;
    SidechainFilter sidechain;
};

void redesign (LaneDesigns& d, int lane, std::size_t i)
{
    // The lanes run at different rates, so their coefficients differ even when the other arguments
    // match.
    const double rate = lane == 0 ? 96000.0 : 768000.0;
    // The shelf type alternates every 300 samples: i up to 299 gives a low shelf, 300 to 599 a
    // high shelf. The gain covers -24 to +24 dB; for example lane 0 at i = 50 gives (50 * 3) % 49
    // = 3, so -21 dB.
    d.shelf.setup (rate, (i / 300) % 2 == 0 ? ShelfFilter::kLowShelf : ShelfFilter::kHighShelf,
                   lane == 0 ? 100.0 + static_cast<double> (i % 97) : 14000.0, 0.7071,
                   -24.0 + static_cast<double> ((i * (lane + 3)) % 49));
    // Lane 0 keeps an 80 Hz sidechain design, while lane 1 glides upward from 9 kHz with i.
    d.sidechain.setup (rate, lane == 0 ? 80.0 : 9000.0 + static_cast<double> (i), lane == 1);
}
} // namespace

// Both lanes of the pair, and each lane run alone, give the scalar filter's output bit for
// bit: through zeros of both signs, subnormals, huge values, an infinity and a NaN (after
// which the states are cleared again), with each lane's coefficients changing on its own.
TEST (BiquadPair, LanesEqualTheScalarFilterBitForBit)
{
    const auto values = biquadInputs();
    LaneDesigns left, right;
    Biquad scalarShelf[2], scalarSidechain[2];
    // laneShelfPair is kept apart from shelfPair so that the processLane path builds its own
    // state.
    BiquadPair shelfPair, sidechainPair, laneShelfPair;

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        // The left lane is redesigned every 50 samples and the right every 77, so most changes
        // reach only one lane; only i = 0 and multiples of 3850 change both.
        if (i % 50 == 0)
            redesign (left, 0, i);
        if (i % 77 == 0)
            redesign (right, 1, i);

        // Coefficients are handed over on every sample while the states keep running, so setLane
        // must leave the filter state alone for the outputs to stay equal.
        for (int lane = 0; lane < 2; ++lane)
        {
            const LaneDesigns& d = lane == 0 ? left : right;
            scalarShelf[lane].b0 = d.shelf.b0;
            scalarShelf[lane].b1 = d.shelf.b1;
            scalarShelf[lane].b2 = d.shelf.b2;
            scalarShelf[lane].a1 = d.shelf.a1;
            scalarShelf[lane].a2 = d.shelf.a2;
            scalarSidechain[lane].b0 = d.sidechain.b0;
            scalarSidechain[lane].b1 = d.sidechain.b1;
            scalarSidechain[lane].b2 = d.sidechain.b2;
            scalarSidechain[lane].a1 = d.sidechain.a1;
            scalarSidechain[lane].a2 = d.sidechain.a2;
            shelfPair.setLane (lane, d.shelf);
            laneShelfPair.setLane (lane, d.shelf);
            sidechainPair.setLane (lane, d.sidechain);
        }

        const double a = values[i];
        // Lane 1 reads a different sample, so a special value in one lane usually sits beside an
        // ordinary value in the other.
        const double b = values[(i * 7 + 3) % values.size()];
        // _mm_store_pd needs 16-byte aligned storage.
        alignas (16) double shelfOut[2], sidechainOut[2];
        _mm_store_pd (shelfOut, shelfPair.process (_mm_setr_pd (a, b)));
        _mm_store_pd (sidechainOut, sidechainPair.process (_mm_setr_pd (a, b)));
        const double laneOut[2] = { laneShelfPair.processLane (0, a), laneShelfPair.processLane (1, b) };

        const double expectedShelf[2] = { scalarShelf[0].process (a), scalarShelf[1].process (b) };
        const double expectedSidechain[2] = { scalarSidechain[0].process (a), scalarSidechain[1].process (b) };
        for (int lane = 0; lane < 2; ++lane)
        {
            ASSERT_EQ (bitsOf (shelfOut[lane]), bitsOf (expectedShelf[lane])) << "sample " << i << " lane " << lane;
            ASSERT_EQ (bitsOf (laneOut[lane]), bitsOf (expectedShelf[lane])) << "sample " << i << " lane " << lane;
            ASSERT_EQ (bitsOf (sidechainOut[lane]), bitsOf (expectedSidechain[lane])) << "sample " << i << " lane " << lane;
        }

        // Non-finite values stick in a recursive filter; clear them as a host reset would.
        if (! std::isfinite (expectedShelf[0]) || ! std::isfinite (expectedShelf[1])
            || ! std::isfinite (expectedSidechain[0]) || ! std::isfinite (expectedSidechain[1]))
        {
            // Each filter is cleared together, so all paths restart from the same state.
            for (auto* f : { &scalarShelf[0], &scalarShelf[1], &scalarSidechain[0], &scalarSidechain[1] })
                f->reset();
            shelfPair.reset();
            laneShelfPair.reset();
            sidechainPair.reset();
        }
    }
}
