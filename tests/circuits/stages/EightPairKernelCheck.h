#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace ombrix::circuits::testing
{

/** Runs a stage pair's eight-sample kernel in its two-lane and its four-lane form side by side
    for `rounds` rounds, from copies of the same two stages, and asserts that every output and
    the state `sameState (wide, narrow)` compares stay equal bit for bit. State carries over
    from round to round, so memories of the stages are compared too. `input (round, k)` gives
    lane k (sample k / 2, left or right) of a round; `drive (round, s)` sample s's drive. */
template <typename Stage, typename Input, typename Drive, typename SameState>
void expectFourLaneKernelMatchesTwoLane (const char* name, const Stage& a, const Stage& b, int rounds, Input input,
                                         Drive drive, SameState sameState)
{
    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    Stage narrowA = a, narrowB = b, wideA = a, wideB = b;
    for (int round = 0; round < rounds; ++round)
    {
        double x[16], d[8], narrowY[16], wideY[16];
        for (int k = 0; k < 16; ++k)
            x[k] = input (round, k);
        for (int s = 0; s < 8; ++s)
            d[s] = drive (round, s);

        Stage::processEightPairs (narrowA, narrowB, x, d, narrowY);
        Stage::processEightPairsWide (wideA, wideB, x, d, wideY);
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ (bits (wideY[k]), bits (narrowY[k])) << name << ", round " << round << ", lane " << k;
        ASSERT_EQ (bits (wideA.getDrive()), bits (narrowA.getDrive())) << name << ", round " << round;
        ASSERT_EQ (bits (wideB.getDrive()), bits (narrowB.getDrive())) << name << ", round " << round;
        ASSERT_TRUE (sameState (wideA, narrowA)) << name << ", round " << round << ", first stage";
        ASSERT_TRUE (sameState (wideB, narrowB)) << name << ", round " << round << ", second stage";
    }
}

} // namespace ombrix::circuits::testing
