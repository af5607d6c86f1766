#include "circuits/analog/CrosstalkModel.h"
#include "circuits/core/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix::circuits;

TEST (CrosstalkModel, BleedGainsFromCircuitAndAge)
{
    const double factors[] = { 0.35, 1.1, 0.7, 0.25 };
    CrosstalkModel model;
    for (int c = 0; c < 4; ++c)
    {
        model.setCircuit (c);
        const auto& p = getCrosstalkPreset (c);
        EXPECT_EQ (p.circuitFactor, factors[c]);
        EXPECT_EQ (p.cornerHz, 2000.0);
        EXPECT_DOUBLE_EQ (model.getBroadbandGain(), factors[c] * p.broadbandBleed);
        EXPECT_DOUBLE_EQ (model.getHighGain(), factors[c] * p.highBleed);
    }
    // Broadband and high bleed are the same constants in every circuit, and plausibly small.
    EXPECT_EQ (getCrosstalkPreset (0).broadbandBleed, getCrosstalkPreset (3).broadbandBleed);
    EXPECT_EQ (getCrosstalkPreset (1).highBleed, getCrosstalkPreset (2).highBleed);
    EXPECT_LT (gainToDb (getCrosstalkPreset (0).broadbandBleed), -60.0);
    EXPECT_GT (getCrosstalkPreset (0).highBleed, getCrosstalkPreset (0).broadbandBleed);
    EXPECT_EQ (getCrosstalkPreset (7).circuitFactor, 1.0);
    EXPECT_EQ (getCrosstalkPreset (7).levelSensitivity, 0.0);

    model.setCircuit (1);
    model.setAgeFactor (1.35);
    EXPECT_DOUBLE_EQ (model.getHighGain(), 1.1 * getCrosstalkPreset (1).highBleed); // waits for the update
    model.updateBleedGains();
    EXPECT_DOUBLE_EQ (model.getHighGain(), 1.1 * getCrosstalkPreset (1).highBleed * 1.35);
}

TEST (CrosstalkModel, LevelBoostClampedToTwelveDecibels)
{
    CrosstalkModel model;
    model.setCircuit (1); // 10 dB per unit of load level
    model.setLevel (0.0);
    EXPECT_EQ (model.getLevelGain(), 1.0);

    model.setLevel (5.0); // 50 dB asked, 12 dB given
    EXPECT_EQ (model.getLevelDb(), 12.0);
    EXPECT_NEAR (model.getLevelGain(), std::pow (10.0, 12.0 / 20.0), 1e-5);

    model.setLevel (-0.3); // the magnitude counts
    EXPECT_DOUBLE_EQ (model.getLevelDb(), 3.0);

    const double before = model.getLevelGain();
    model.setLevel (0.300005); // 0.00005 dB: below the update threshold
    EXPECT_EQ (model.getLevelGain(), before);

    model.setLevel (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (model.getLevelDb(), 0.0);
    EXPECT_EQ (model.getLevelGain(), 1.0);

    model.setLevel (0.5);
    model.reset();
    EXPECT_EQ (model.getLevelGain(), 1.0);
    EXPECT_EQ (model.getLevelDb(), 0.0);
}

TEST (CrosstalkModel, SilentChannelReceivesTheOtherScaledByTheBleeds)
{
    CrosstalkModel model;
    model.setCircuit (2);
    model.prepare (96000.0);
    model.reset();

    // DC on the left: once the low-pass has settled only the broadband bleed leaks.
    double l = 0.0, r = 0.0;
    for (int i = 0; i < 20000; ++i)
    {
        l = 1.0;
        r = 0.0;
        model.processSample (l, r);
    }
    EXPECT_EQ (l, 1.0); // the silent right channel gives nothing back
    EXPECT_NEAR (r, model.getBroadbandGain(), 1e-15);

    // A step carries its high part through the high bleed at the first sample.
    model.reset();
    l = 1.0;
    r = 0.0;
    model.processSample (l, r);
    EXPECT_DOUBLE_EQ (r, (1.0 - model.getLowCoef()) * model.getHighGain() + model.getBroadbandGain());

    // In-phase signals are raised on both channels.
    model.reset();
    l = r = 0.5;
    model.processSample (l, r);
    EXPECT_GT (l, 0.5);
    EXPECT_EQ (l, r);
}

TEST (CrosstalkModel, HighBleedCornerLimitedAtLowRates)
{
    CrosstalkModel model;
    model.prepare (48000.0);
    EXPECT_DOUBLE_EQ (model.getLowCoef(), 1.0 - std::exp (-2.0 * M_PI * 2000.0 / 48000.0));
    model.prepare (1000.0);
    EXPECT_DOUBLE_EQ (model.getLowCoef(), 1.0 - std::exp (-2.0 * M_PI * 450.0 / 1000.0));
    model.prepare (-5.0);
    EXPECT_DOUBLE_EQ (model.getLowCoef(), 1.0 - std::exp (-2.0 * M_PI * 450.0 / 1000.0));
}
