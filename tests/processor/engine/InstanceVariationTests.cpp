#include <gtest/gtest.h>

#include "processor/engine/InstanceVariation.h"

#include <thread>

using ombrix::InstanceVariation;

TEST (InstanceVariation, FreshSeedsDifferAndAreNeverZero)
{
    InstanceVariation a, b;
    EXPECT_NE (a.getSeed(), 0u);
    EXPECT_NE (b.getSeed(), 0u);
    EXPECT_NE (a.getSeed(), b.getSeed());
}

TEST (InstanceVariation, SeedCombinationUsesTheWholeHighWord)
{
    // The first draw lands in the upper 32 bits; a narrow shift would lose it (or be undefined).
    EXPECT_EQ (InstanceVariation::combineSeed (0xffffffffu, 0u, 0u), 0xffffffff00000000ull);
    EXPECT_EQ (InstanceVariation::combineSeed (0x12345678u, 0x9abcdef0u, 0x1ull), 0x123456789abcdef1ull);
    EXPECT_EQ (InstanceVariation::combineSeed (0u, 5u, 5u), InstanceVariation::kZeroDrawReplacement);
}

TEST (InstanceVariation, SetSeedReplacesZero)
{
    InstanceVariation v;
    v.setSeed (0);
    EXPECT_EQ (v.getSeed(), 0xc0ffee7ea7c57e01ull);
    v.setSeed (42);
    EXPECT_EQ (v.getSeed(), 42u);
}

TEST (InstanceVariation, TrueRailSpreadTable)
{
    InstanceVariation v;
    EXPECT_EQ (v.getTrueRailType(), 0);
    EXPECT_DOUBLE_EQ (v.getSpread(), 0.0667);
    const std::pair<int, double> cases[] = { { 0, 0.0667 }, { 1, 0.1333 }, { 2, 0.2 }, { 5, 0.0667 }, { -1, 0.0667 } };
    for (auto [t, spread] : cases)
    {
        v.setTrueRail (t);
        EXPECT_EQ (v.getTrueRailType(), t);
        EXPECT_DOUBLE_EQ (v.getSpread(), spread) << t;
    }
}

TEST (InstanceVariation, RestoredSeedRaisesChangeOnlyWhenPreparedAndDifferent)
{
    InstanceVariation v;
    v.setSeed (7);
    EXPECT_FALSE (v.adoptRestoredSeed (0, true));
    EXPECT_FALSE (v.adoptRestoredSeed (7, true));
    EXPECT_FALSE (v.isSeedChanged());

    EXPECT_TRUE (v.adoptRestoredSeed (8, false));
    EXPECT_EQ (v.getSeed(), 8u);
    EXPECT_FALSE (v.isSeedChanged());

    EXPECT_TRUE (v.adoptRestoredSeed (9, true));
    EXPECT_TRUE (v.isSeedChanged());
    v.clearSeedChanged();
    EXPECT_FALSE (v.isSeedChanged());
}

TEST (InstanceVariation, TakingTheSeedClearsTheFlagFirst)
{
    InstanceVariation v;
    v.setSeed (5);
    EXPECT_TRUE (v.adoptRestoredSeed (6, true));
    EXPECT_EQ (v.takeSeedForApplication(), 6u);
    EXPECT_FALSE (v.isSeedChanged());

    // A seed restored after the take keeps its flag, so it is applied by a later block.
    EXPECT_TRUE (v.adoptRestoredSeed (7, true));
    EXPECT_TRUE (v.isSeedChanged());
    EXPECT_EQ (v.takeSeedForApplication(), 7u);
    EXPECT_FALSE (v.isSeedChanged());

    // A restore landing in the middle of a take is never lost: either this take
    // already applies it, or its flag still stands for the next block. (Reading the
    // seed before taking the flag would apply 7 and clear the flag of 8.)
    const auto taken = v.takeSeedForApplication ([&] { EXPECT_TRUE (v.adoptRestoredSeed (8, true)); });
    EXPECT_EQ (taken, 8u);
    EXPECT_TRUE (v.isSeedChanged()) << "applied twice is harmless; lost is not";
    EXPECT_EQ (v.takeSeedForApplication(), 8u);
}

TEST (InstanceVariation, ReaderThatSeesTheFlagSeesTheSeed)
{
    InstanceVariation v;
    v.setSeed (1);
    std::thread writer ([&] { v.adoptRestoredSeed (0x1234567890abcdefull, true); });
    while (! v.isSeedChanged())
        std::this_thread::yield();
    EXPECT_EQ (v.getSeed(), 0x1234567890abcdefull);
    writer.join();
}
