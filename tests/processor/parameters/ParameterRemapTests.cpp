/*
 * Checks the pure mappings from raw parameter values to engine indices and section models, the
 * device-age table lookups and transformer trims, and the per-block glide and output trim of the
 * parallel mix. Each test feeds fixed inputs, including out-of-range, negative and NaN values, and
 * compares them against literal results, so the tables here pin each mapping exactly.
 */
#include <gtest/gtest.h>

#include "processor/parameters/DeviceAge.h"
#include "processor/engine/ParallelMix.h"
#include "processor/parameters/ParameterRemap.h"

#include <cmath>

using namespace ombrix;

TEST (ParameterRemap, SelectorChoicesToSectionModels)
{
    // Each row is a selector choice followed by the model each section must get for it; the last
    // two rows show that a choice past the end and a negative one land on the same fallback, which
    // matches choice 4 except for the filter and the transformer.
    struct Row
    {
        int choice, sub, hf, comp, eq, filter, transformer, softClip;
    };
    const Row rows[] = {
        { 0, 0, 1, 3, 1, 0, 0, 0 },
        { 1, 1, 2, 0, 3, 1, 1, 1 },
        { 2, 2, 3, 1, 2, 2, 2, 1 },
        { 3, 3, 0, 2, 0, 3, 3, 1 },
        { 4, 4, 4, 4, 4, 4, 4, 1 },
        { 5, 4, 4, 4, 4, 0, 0, 1 },
        { -1, 4, 4, 4, 4, 0, 0, 1 },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (remap::subCompressorModel (r.choice), r.sub) << r.choice;
        EXPECT_EQ (remap::hfCompressorModel (r.choice), r.hf) << r.choice;
        EXPECT_EQ (remap::compressorModel (r.choice), r.comp) << r.choice;
        EXPECT_EQ (remap::eqModel (r.choice), r.eq) << r.choice;
        EXPECT_EQ (remap::filterModel (r.choice), r.filter) << r.choice;
        EXPECT_EQ (remap::transformerModel (r.choice), r.transformer) << r.choice;
        EXPECT_EQ (remap::hfSoftClipModel (r.choice), r.softClip) << r.choice;
    }
}

TEST (ParameterRemap, IndicesFromRawValues)
{
    EXPECT_EQ (remap::choiceIndex (2.9f), 2);
    // A NaN raw value gives -1, which the selector table treats like any other out-of-range
    // choice; 2.9 truncates to 2 rather than rounding up.
    EXPECT_EQ (remap::choiceIndex (std::nanf ("")), -1);
    EXPECT_EQ (remap::inputCircuit (3), 3);
    // Indices past their range fall back to 0, here and for trueRail, rather than clamping to the
    // top.
    EXPECT_EQ (remap::inputCircuit (4), 0);
    EXPECT_EQ (remap::trueRail (2), 2);
    EXPECT_EQ (remap::trueRail (3), 0);
    EXPECT_EQ (remap::deviceAgeRow (3.7f), 3);
    // Device-age rows clamp to 0..3 at both ends after truncating fractions, so 3.7 and 9.0 both
    // give row 3.
    EXPECT_EQ (remap::deviceAgeRow (9.0f), 3);
    EXPECT_EQ (remap::deviceAgeRow (-2.0f), 0);
    EXPECT_EQ (remap::roundedChoice (2.5f, 0, 3), 2); // halves to even
    EXPECT_EQ (remap::roundedChoice (1.5f, 0, 3), 2);
    EXPECT_EQ (remap::roundedChoice (7.0f, 0, 2), 2);
    // Each pair is a raw choice and its expected index, one above the choice and held to 1..4: 9
    // gives 4, -3 gives 1 and 0.5 gives 1.
    const std::pair<float, int> os[] = { { 0.0f, 1 }, { 1.0f, 2 }, { 2.0f, 3 }, { 3.0f, 4 }, { 9.0f, 4 }, { -3.0f, 1 }, { 0.5f, 1 } };
    for (auto [choice, index] : os)
        EXPECT_EQ (remap::oversamplingIndex (choice), index) << choice;
}

TEST (DeviceAge, Rows)
{
    // Row, spread multiplier, supply age, crosstalk, wear.
    EXPECT_DOUBLE_EQ (DeviceAge::spreadFactor (0), 0.7);
    EXPECT_DOUBLE_EQ (DeviceAge::supplyAgeFactor (0), 0.8);
    EXPECT_DOUBLE_EQ (DeviceAge::row (0)[4], 0.9);
    EXPECT_DOUBLE_EQ (DeviceAge::row (0)[12] + DeviceAge::row (0)[13] + DeviceAge::row (0)[14], 0.0);
    EXPECT_DOUBLE_EQ (DeviceAge::spreadFactor (3), 2.0);
    EXPECT_DOUBLE_EQ (DeviceAge::supplyAgeFactor (3), 1.8);
    EXPECT_DOUBLE_EQ (DeviceAge::row (3)[4], 1.35);
    EXPECT_DOUBLE_EQ (DeviceAge::row (3)[12], 0.12);
    EXPECT_DOUBLE_EQ (DeviceAge::row (3)[13], 0.15);
    EXPECT_DOUBLE_EQ (DeviceAge::row (3)[14], 0.2);
    EXPECT_DOUBLE_EQ (DeviceAge::spreadFactor (7), 2.0);

    const auto neutral = DeviceAge::transformerTrims (1, 0.0);
    EXPECT_DOUBLE_EQ (neutral.saturation * neutral.pinning * neutral.shape * neutral.reversibility, 1.0);
    const auto hot = DeviceAge::transformerTrims (3, 1.0);
    EXPECT_DOUBLE_EQ (hot.saturation, 0.996 * 0.97);
    EXPECT_DOUBLE_EQ (hot.pinning, 0.992 * 1.05);
    EXPECT_DOUBLE_EQ (hot.shape, 1.015 * 1.04);
    EXPECT_DOUBLE_EQ (hot.reversibility, 1.004 * 0.99);
}

TEST (ParallelMix, GlidesPerBlockAndSnapsAtTheEnds)
{
    ParallelMix mix;
    mix.prepare (48000.0, 100.0f);
    EXPECT_NEAR (mix.getCoefficient(), 0.2340, 1e-4);
    EXPECT_EQ (mix.advance (100.0f), 1.0f);

    // Moving the target to 50 shifts the fraction from 1 toward 0.5 by the coefficient in one
    // call, so the first result is 1 - 0.5 × coefficient.
    const float first = mix.advance (50.0f);
    EXPECT_NEAR (first, 1.0 - 0.5 * mix.getCoefficient(), 1e-6);
    for (int i = 0; i < 200; ++i)
        mix.advance (0.0f);
    // After enough blocks the glide snaps to exactly 0, yet a target as small as 1e-4 lifts it off
    // zero at once.
    EXPECT_EQ (mix.advance (0.0f), 0.0f);
    EXPECT_GT (mix.advance (1e-4f), 0.0f); // not exactly empty any more
}

TEST (ParallelMix, OutputTrimOfALevelShiftedCircuit)
{
    EXPECT_DOUBLE_EQ (ParallelMix::outputTrim (1.0f, 0.5), 1.0);
    EXPECT_NEAR (ParallelMix::outputTrim (0.0f, 0.5), std::pow (10.0, 0.5 / 20.0), 1e-12);
    EXPECT_DOUBLE_EQ (ParallelMix::outputTrim (0.3f, 0.0), 1.0);
}
