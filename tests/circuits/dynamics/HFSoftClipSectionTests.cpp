#include "CompTestSignals.h"
#include "circuits/dynamics/HFSoftClipSection.h"
#include "circuits/analog/PowerSupply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ombrix::circuits;
using ombrix::circuits::testing::sineAt;

namespace
{
constexpr double kRate = 48000.0;

// A loud high band (12 kHz) on the chosen channels.
void runHighBand (HFSoftClipSection& section, int samples, double leftAmp, double rightAmp, long& clock,
                  PowerSupply* supply = nullptr)
{
    for (int n = 0; n < samples; ++n, ++clock)
    {
        double left = sineAt (leftAmp, 12000.0, kRate, clock);
        double right = sineAt (rightAmp, 12000.0, kRate, clock);
        section.processSample (left, right);
        if (supply != nullptr)
            supply->update();
    }
}

HFSoftClipSection preparedAt (int model, double thresholdDb)
{
    HFSoftClipSection section;
    section.setModel (model);
    section.setThresholdDb (thresholdDb);
    section.prepare (kRate); // snaps the smoothed threshold and applies the model
    return section;
}
} // namespace

TEST (HFSoftClipSection, TubeCurveWorkedNumbers)
{
    // At threshold 0 dB a band at -20 dB power lies below the knee, which starts at -7.5 dB.
    const auto atZero = preparedAt (HFSoftClipSection::kTube, 0.0);
    EXPECT_EQ (atZero.measurementReductionDb (0.01, 0.0, 1.0), 0.0);
    EXPECT_EQ (atZero.measurementReductionDb (0.005, 0.0, 2.0), 0.0);

    // At -18 dB the same band is raised 45 dB on the curve and held at the 10.4 dB cap.
    const auto atMinus18 = preparedAt (HFSoftClipSection::kTube, -18.0);
    EXPECT_EQ (atMinus18.measurementReductionDb (0.01, 0.0, 1.0), 10.4);

    // On the straight part: level 0 dB at threshold 0 is 4 dB over the curve at 5.4:1.
    EXPECT_NEAR (atZero.measurementReductionDb (1.0, 0.0, 1.0), 4.0 * (1.0 - 1.0 / 5.4), 1.0e-9);
    // Inside the 7 dB knee: level -4 dB sits at its middle.
    EXPECT_NEAR (atZero.measurementReductionDb (std::pow (10.0, -0.4), 0.0, 1.0),
                 (1.0 - 1.0 / 5.4) * 3.5 * 3.5 / 14.0, 1.0e-6);
}

TEST (HFSoftClipSection, DpxMeasuresTheDropOfTheBandsLevel)
{
    const auto section = preparedAt (HFSoftClipSection::kDpx, -6.0);
    EXPECT_NEAR (section.measurementReductionDb (1.0, 0.9025, 1.0), 0.44553, 1.0e-5); // 10 log10 (1 / 0.9025)
    EXPECT_NEAR (section.measurementReductionDb (0.5, 0.05, 2.0), 10.0, 1.0e-6);
    EXPECT_EQ (section.measurementReductionDb (1.0e-7, 1.0e-8, 1.0), 0.0); // band too quiet to measure
    EXPECT_EQ (section.measurementReductionDb (0.5, 0.0, 1.0), 0.0);
    EXPECT_EQ (section.measurementReductionDb (0.5, 0.6, 1.0), 0.0); // the band grew
}

TEST (HFSoftClipSection, MeasuredLevelsAreTenLogTenWithinOnePartInAHundredThousand)
{
    constexpr long double kBound = 1.0e-5L;

    // DPX: the drop of the band's mean square through the clipper, in dB.
    const auto dpx = preparedAt (HFSoftClipSection::kDpx, -6.0);
    for (const double in : { 1.1e-6, 3.0e-4, 0.02, 0.5, 1.0, 7.5 })
        for (const double ratio : { 1.0000001, 1.003, 1.2589254117941673, 2.0, 10.0, 1.0e3, 1.0e6 })
        {
            const long double literal = 10.0L * std::log10 (static_cast<long double> (in) / (in / ratio));
            const double measured = dpx.measurementReductionDb (in, in / ratio, 1.0);
            EXPECT_LE (std::abs (static_cast<long double> (measured) - literal), kBound * literal)
                << "in " << in << " ratio " << ratio;
        }

    // Tube: on the curve's straight part (above -0.5 dB at threshold 0) the reduction is
    // (L + 4) (1 - 1 / 5.4) with L the band's power level, up to the 10.4 dB cap (L = 8.77 dB).
    const auto tube = preparedAt (HFSoftClipSection::kTube, 0.0);
    for (const double power : { 0.95, 1.0, 1.37, 2.5, 4.0, 7.2 })
        for (const double scale : { 1.0, 2.0 })
        {
            const long double level = 10.0L * std::log10 (static_cast<long double> (power) * scale);
            const long double literal = std::min ((level + 4.0L) * (1.0L - 1.0L / 5.4L), 10.4L);
            const double measured = tube.measurementReductionDb (power, 0.0, scale);
            EXPECT_LE (std::abs (static_cast<long double> (measured) - literal), kBound * literal)
                << "power " << power << " scale " << scale;
        }
}

TEST (HFSoftClipSection, ThresholdAt5_9LeavesOnlyMakeupAndParallel)
{
    for (int model : { HFSoftClipSection::kTube, HFSoftClipSection::kDpx })
    {
        auto section = preparedAt (model, 5.9);
        EXPECT_EQ (section.measurementReductionDb (10.0, 0.1, 1.0), 0.0);

        section.setMakeupDb (6.0);
        section.setParallelMix (0.5);
        long clock = 0;
        runHighBand (section, 48000, 1.0, 1.0, clock);
        EXPECT_EQ (section.gainReductionDb(), 0.0);
        EXPECT_EQ (section.gainReductionLeftDb(), 0.0);
        EXPECT_NEAR (section.getShelfGainDb (0), 3.0, 0.051);
        EXPECT_NEAR (section.getShelfGainDb (1), 3.0, 0.051);
    }
}

TEST (HFSoftClipSection, BothModelsReduceALoudHighBand)
{
    for (int model : { HFSoftClipSection::kTube, HFSoftClipSection::kDpx })
    {
        auto section = preparedAt (model, -12.0);
        section.setParallelMix (1.0);
        long clock = 0;
        runHighBand (section, 48000, 0.8, 0.8, clock);
        EXPECT_GT (section.gainReductionDb(), 1.0) << model;
        EXPECT_LT (section.getShelfGainDb (0), -1.0) << model;
        EXPECT_EQ (section.getShelfGainDb (0), section.getShelfGainDb (1));
    }
}

TEST (HFSoftClipSection, UnlinkedHighBandInOneChannelReducesOnlyThatShelf)
{
    for (int model : { HFSoftClipSection::kTube, HFSoftClipSection::kDpx })
    {
        auto section = preparedAt (model, -12.0);
        section.setLink (false);
        section.setParallelMix (1.0);
        section.reset();
        long clock = 0;
        runHighBand (section, 48000, 0.005, 0.8, clock); // left: a faint band, below both curves
        EXPECT_GT (section.gainReductionRightDb(), 1.0) << model;
        EXPECT_LT (section.gainReductionLeftDb(), 0.01) << model;
        EXPECT_EQ (section.gainReductionDb(), section.gainReductionRightDb());
        EXPECT_NEAR (section.getShelfGainDb (0), 0.0, 0.05) << model;
        EXPECT_LT (section.getShelfGainDb (1), -1.0) << model;
    }
}

TEST (HFSoftClipSection, LinkSwitchRedesignsBothShelves)
{
    auto section = preparedAt (HFSoftClipSection::kDpx, -12.0);
    section.setLink (false);
    section.setParallelMix (1.0);
    section.reset();
    long clock = 0;
    runHighBand (section, 48000, 0.0, 0.8, clock);
    ASSERT_LT (section.getShelfGainDb (1), -1.0);

    // The reduction stops at once; the link arrives while the right shelf is still on its way.
    section.setThresholdDb (6.0);
    section.setLink (true);
    runHighBand (section, 96000, 0.0, 0.0, clock);
    EXPECT_TRUE (section.isLinked());
    EXPECT_EQ (section.getShelfGainDb (0), section.getShelfGainDb (1));
    EXPECT_NEAR (section.getShelfGainDb (1), 0.0, 0.05);
}

// A steady band that is the same in both channels measures the same with the link on or off,
// so switching the link must not move the "Tube" reduction: a per-channel level read 3 dB
// hot after the switch lifted it by 1.2 dB, and the 400 ms release then took a second to
// bring the shelf back.
TEST (HFSoftClipSection, LinkSwitchKeepsTheTubeReductionOfASteadyBand)
{
    auto section = preparedAt (HFSoftClipSection::kTube, 0.0);
    section.setParallelMix (1.0);
    long clock = 0;
    runHighBand (section, 48000, 0.6, 0.6, clock);
    const double settled = section.gainReductionDb();
    ASSERT_GT (settled, 0.3); // on the knee's slope, well below the cap
    ASSERT_LT (settled, 5.0);

    for (bool linked : { false, true })
    {
        section.setLink (linked);
        for (int n = 0; n < 24000; ++n)
        {
            runHighBand (section, 1, 0.6, 0.6, clock);
            ASSERT_NEAR (section.gainReductionLeftDb(), settled, 0.02) << "linked " << linked << " at " << n;
            ASSERT_NEAR (section.gainReductionRightDb(), settled, 0.02) << "linked " << linked << " at " << n;
            ASSERT_NEAR (section.gainReductionDb(), settled, 0.02) << "linked " << linked << " at " << n;
        }
        EXPECT_EQ (section.isLinked(), linked);
    }
}

TEST (HFSoftClipSection, QuietBandUnderSaggingSupplyIsNotReduced)
{
    PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();

    auto section = preparedAt (HFSoftClipSection::kDpx, 0.0);
    section.supply = &supply;
    long clock = 0;
    for (int n = 0; n < 9600; ++n, ++clock)
    {
        supply.addDraw (20.0); // something else loads the supply hard
        double left = sineAt (0.05, 12000.0, kRate, clock), right = left;
        section.processSample (left, right);
        supply.update();
    }
    ASSERT_LT (supply.getRailPositive(), supply.getRailPositiveNominal());
    EXPECT_EQ (section.gainReductionDb(), 0.0);
}

TEST (HFSoftClipSection, SettingsAndTheirRanges)
{
    HFSoftClipSection section;
    section.setCrossoverHz (22000.0);
    EXPECT_EQ (section.getCrossoverHz(), 20000.0);
    section.setCrossoverHz (20500.0);
    EXPECT_EQ (section.getCrossoverHz(), 20000.0);

    section.setMakeupDb (9.0);
    EXPECT_EQ (section.getDpx().getOutputGain(), 1.0);

    section.setModel (7); // outside the list: the last model
    section.reset();
    EXPECT_EQ (section.getModel(), HFSoftClipSection::kDpx);
    section.setModel (-1);
    section.reset();
    EXPECT_EQ (section.getModel(), HFSoftClipSection::kTube);
}

TEST (HFSoftClipSection, SoftSettingPicksBetweenKneeAndCorner)
{
    HFSoftClipSection section;
    EXPECT_TRUE (section.getTubeCurve().softKnee);
    EXPECT_TRUE (section.getDpx().getCurve().softKnee);

    section.setSoftKnee (false);
    EXPECT_TRUE (section.getTubeCurve().softKnee);
    section.reset();
    EXPECT_FALSE (section.getTubeCurve().softKnee);
    EXPECT_FALSE (section.getDpx().getCurve().softKnee);

    section.prepare (96000.0); // preparation keeps the setting
    EXPECT_FALSE (section.getDpx().getCurve().softKnee);
    EXPECT_EQ (section.getTubeCurve().kneeWidthDb, 7.0);
    EXPECT_EQ (section.getDpx().getCurve().kneeWidthDb, 3.0);
}
