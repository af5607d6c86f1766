/*
 * Checks the meter helpers: peak-to-decibel conversion with a -120 dB floor for zero or negative
 * peaks, and stereo correlation from sums of squares and cross products, which yields -2 when
 * there is nothing to measure.
 */
#include <gtest/gtest.h>

#include "processor/engine/MeterMath.h"

#include <cmath>
#include <vector>

namespace
{
float correlationOf (const std::vector<double>& l, const std::vector<double>& r)
{
    double ll = 0, rr = 0, lr = 0;
    for (size_t i = 0; i < l.size(); ++i)
    {
        ll += l[i] * l[i];
        rr += r[i] * r[i];
        lr += l[i] * r[i];
    }
    return ombrix::stereoCorrelation (ll, rr, lr, (int) l.size());
}
} // namespace

TEST (MeterMath, PeakToDb)
{
    EXPECT_EQ (ombrix::peakToDb (0.0), -120.0f);
    EXPECT_EQ (ombrix::peakToDb (-1.0), -120.0f);
    EXPECT_FLOAT_EQ (ombrix::peakToDb (1.0), 0.0f);
    EXPECT_NEAR (ombrix::peakToDb (0.5), -6.0206f, 1e-4);
}

TEST (MeterMath, CorrelationCases)
{
    std::vector<double> s (256), neg (256), zero (256, 0.0), other (256);
    for (int i = 0; i < 256; ++i)
    {
        s[(size_t) i] = std::sin (i * 0.05);
        neg[(size_t) i] = -s[(size_t) i];
        other[(size_t) i] = std::cos (i * 0.05 * 7.0);
    }
    EXPECT_EQ (correlationOf (s, s), 1.0f);
    EXPECT_EQ (correlationOf (s, neg), -1.0f);
    // Both sides silent, or a count of zero samples, give -2, while one silent side against a
    // signal reads 1.
    EXPECT_EQ (correlationOf (zero, zero), -2.0f);
    EXPECT_EQ (correlationOf (zero, s), 1.0f);
    EXPECT_LT (std::abs (correlationOf (s, other)), 0.2f);
    EXPECT_EQ (ombrix::stereoCorrelation (1, 1, 1, 0), -2.0f);

    // Just above the quiet floor still counts; just below does not.
    std::vector<double> quiet (256, 2e-6), tooQuiet (256, 5e-7);
    // Constant levels of 2e-6 and 5e-7 bracket the floor below which the reading falls back to -2.
    EXPECT_EQ (correlationOf (quiet, quiet), 1.0f);
    EXPECT_EQ (correlationOf (tooQuiet, tooQuiet), -2.0f);
}
