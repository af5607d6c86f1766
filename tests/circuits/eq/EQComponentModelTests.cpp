#include "circuits/eq/EQComponentModel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using ombrix::circuits::eqcore::EQComponentModel;

TEST (EQComponentModel, ZeroFieldFromRestReturnsTheNominalValue)
{
    for (int type = 0; type < EQComponentModel::kNumTypes; ++type)
    {
        EQComponentModel model;
        model.init (type, 0.068);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (model.process (0.0), 0.068, 1e-15) << type;
        EXPECT_EQ (model.getMagnetisation(), 0.0);
    }
}

TEST (EQComponentModel, InitFloorsTheNominalValueAndFallsBackToTheFirstSet)
{
    EQComponentModel model;
    model.init (9, -1.0);
    EXPECT_EQ (model.getType(), 0);
    EXPECT_EQ (model.getNominalValue(), 1e-9);
}

TEST (EQComponentModel, LangevinMatchesItsClosedFormOnBothSidesOfTheSeriesBranch)
{
    for (const double x : { 1e-4, 0.01, 0.0499, 0.0501, 0.3, 1.0, 5.0, -2.0, 30.0 })
    {
        const double exact = 1.0 / std::tanh (x) - 1.0 / x;
        const double derivative = 1.0 / (x * x) - 1.0 / (std::sinh (x) * std::sinh (x));
        // fastExp is good to about 2e-6; the derivative's difference of squares amplifies it
        // near the branch point.
        EXPECT_NEAR (EQComponentModel::langevin (x), exact, 2e-6 * (1.0 + std::abs (exact))) << x;
        EXPECT_NEAR (EQComponentModel::langevinDerivative (x), derivative, 1e-3) << x;
    }
}

TEST (EQComponentModel, SaturationFloorsTheValueAtFivePercentOfNominal)
{
    EQComponentModel model;
    model.init (2, 0.15);
    double value = 0.0;
    for (int i = 0; i <= 200; ++i)
        value = model.process (50.0 * i / 200.0);
    EXPECT_EQ (model.getMagnetisation(), 1.4); // type 2 saturates at 1.4
    EXPECT_NEAR (value, 0.05 * 0.15, 1e-15);
}

TEST (EQComponentModel, MagnetisationStepsAreLimitedToHalfAUnit)
{
    EQComponentModel model;
    model.init (1, 0.1);
    model.process (1000.0);
    EXPECT_LE (std::abs (model.getMagnetisation()), 0.5);
    const double before = model.getMagnetisation();
    model.process (-1000.0);
    EXPECT_LE (std::abs (model.getMagnetisation() - before), 0.5);
}

TEST (EQComponentModel, TheSameFieldRisingAndFallingLeavesDifferentMagnetisations)
{
    EQComponentModel model;
    model.init (0, 0.1);
    double rising = 0.0, falling = 0.0;
    for (int i = 0; i <= 100; ++i)
    {
        model.process (0.2 * i / 100.0);
        if (i == 50)
            rising = model.getMagnetisation();
    }
    for (int i = 100; i >= 50; --i)
        model.process (0.2 * i / 100.0);
    falling = model.getMagnetisation();
    EXPECT_GT (falling - rising, 1e-3);
}

// Four steps from rest (rising through both branches of the Langevin forms, then falling
// below zero) for each parameter set, against values worked out independently from the
// model's equations with the same fastExp. A wrong constant in any set moves them by far
// more than the rounding of the precomputed reciprocals.
TEST (EQComponentModel, StepsOfEachParameterSetFollowTheHysteresisModel)
{
    struct Step
    {
        double value, magnetisation;
    };
    const double fields[] = { 0.002, 0.03, 0.01, -0.004 };
    const Step expected[3][4] = {
        { { 0.14431739980525057, 0.0011759195539687085 }, { 0.5, 0.08669418523872076 }, { 0.5, 0.012051109987799097 }, { 0.3328292854422708, -0.006932486292982272 } },
        { { 0.18132716043389144, 0.003885582009297674 }, { 0.5, 0.38418447495177865 }, { 0.5, -0.11388759604128268 }, { 0.09989734130039667, -0.1288721972363422 } },
        { { 0.11999931001852958, 0.0012444372890810472 }, { 0.3935848667319087, 0.058387129051639626 }, { 0.28135462521093424, 0.029209612363098297 }, { 0.2808011098277078, 0.008825531797827663 } },
    };

    for (int type = 0; type < EQComponentModel::kNumTypes; ++type)
    {
        EQComponentModel model;
        model.init (type, 0.1);
        for (int i = 0; i < 4; ++i)
        {
            const auto& e = expected[type][i];
            const double value = model.process (fields[i]);
            EXPECT_NEAR (value, e.value, 1e-12 * e.value) << "type " << type << " step " << i;
            EXPECT_NEAR (model.getMagnetisation(), e.magnetisation, 1e-12 * std::abs (e.magnetisation))
                << "type " << type << " step " << i;
        }
    }
}

TEST (EQComponentModel, BranchFreeClampPicksWhatClampSafePicks)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct
    {
        double lo, hi;
    } bounds[] = { { -0.5, 0.5 }, { -1.4, 1.4 }, { 0.05, 5.0 }, { 2.0, 2.0 } };

    for (const auto& b : bounds)
        for (const double x : { 0.0, -0.0, tiny, -tiny, b.lo, b.hi, std::nextafter (b.lo, -inf), std::nextafter (b.lo, inf),
                                std::nextafter (b.hi, -inf), std::nextafter (b.hi, inf), 0.5 * (b.lo + b.hi), 1e300, -1e300,
                                inf, -inf, nan, -nan })
        {
            const double expected = ombrix::circuits::clampSafe (x, b.lo, b.hi);
            const double actual = EQComponentModel::clampNonZeroBounds (x, b.lo, b.hi);
            EXPECT_EQ (std::bit_cast<std::uint64_t> (actual), std::bit_cast<std::uint64_t> (expected))
                << x << " in [" << b.lo << ", " << b.hi << "]";
        }
}

// The two-lane steps (gathered from two models, and on states held side by side) against
// two single steps, bit for bit, over field sequences that take the lanes through the
// series range together and apart, through rest, through the closed form (where the pair
// falls back), into magnetisation far from the curve (so the value limits act), through
// non-finite fields and through a clear now and then.
namespace
{
/** Fields for the paired and four-lane step tests, from a fixed stream. */
struct FieldStream
{
    std::uint64_t state = 0x853c49e6748fea9bULL;

    double uniform()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double> (state >> 11) * 0x1.0p-53;
    }

    // One lane's next field by regime: 0 rest, 1 small (series range), 2 large, 3 odd values.
    double field (int regime, double phase)
    {
        switch (regime)
        {
            case 0: return uniform() < 0.5 ? 0.0 : -0.0;
            case 1: return 0.002 * std::sin (phase) + 1e-4 * (uniform() - 0.5);
            case 2: return 4.0 * std::sin (phase) + (uniform() - 0.5);
            default:
            {
                const double odd[] = { 1e-300, -1e-300, 5e-324, 0.0, std::numeric_limits<double>::quiet_NaN(), 1e300, -3.0 };
                return odd[static_cast<int> (uniform() * 7.0) % 7];
            }
        }
    }

    // Mostly every lane small; otherwise any mix.
    void pickRegimes (int* regimes, int lanes)
    {
        const double u = uniform();
        for (int i = 0; i < lanes; ++i)
            regimes[i] = u < 0.5 ? 1 : static_cast<int> (uniform() * 4.0) % 4;
    }
};

std::uint64_t bits (double v) { return std::bit_cast<std::uint64_t> (v); }
} // namespace

TEST (EQComponentModel, PairedStepsMatchSingleStepsBitForBit)
{
    FieldStream stream;
    int pairedSteps = 0;
    for (int type = 0; type < EQComponentModel::kNumTypes; ++type)
    {
        EQComponentModel pairA, pairB, singleA, singleB, heldA, heldB;
        ombrix::circuits::eqcore::EQComponentModelPair held;
        for (auto* a : { &pairA, &singleA, &heldA })
            a->init (type, 0.047);
        for (auto* b : { &pairB, &singleB, &heldB })
            b->init (type, 0.033);
        held.takeStates (heldA, heldB);

        int regimes[2] = { 1, 1 };
        for (int n = 0; n < 40000; ++n)
        {
            if (n % 500 == 0)
                stream.pickRegimes (regimes, 2);
            if (n % 7000 == 3500)
            {
                for (auto* m : { &pairA, &pairB, &singleA, &singleB, &heldA, &heldB })
                    m->clear();
                held.takeStates (heldA, heldB);
            }
            const double phase = 0.01 * n;
            const double fieldA = stream.field (regimes[0], phase), fieldB = stream.field (regimes[1], phase + 0.7);

            const bool seriesBefore = pairA.getMagnetisation() == singleA.getMagnetisation();
            const __m128d values = EQComponentModel::processPair (pairA, pairB, _mm_set_pd (fieldB, fieldA));
            const double valueA = _mm_cvtsd_f64 (values), valueB = _mm_cvtsd_f64 (_mm_unpackhi_pd (values, values));
            const __m128d heldValues = held.process (heldA, heldB, _mm_set_pd (fieldB, fieldA));
            const double expectedA = singleA.process (fieldA), expectedB = singleB.process (fieldB);
            pairedSteps += seriesBefore && regimes[0] == 1 && regimes[1] == 1 ? 1 : 0;

            ASSERT_EQ (bits (valueA), bits (expectedA)) << type << " step " << n;
            ASSERT_EQ (bits (valueB), bits (expectedB)) << type << " step " << n;
            ASSERT_EQ (bits (_mm_cvtsd_f64 (heldValues)), bits (expectedA)) << type << " held, step " << n;
            ASSERT_EQ (bits (_mm_cvtsd_f64 (_mm_unpackhi_pd (heldValues, heldValues))), bits (expectedB)) << type << " held, step " << n;
            ASSERT_EQ (bits (pairA.getMagnetisation()), bits (singleA.getMagnetisation())) << type << " step " << n;
            ASSERT_EQ (bits (pairB.getMagnetisation()), bits (singleB.getMagnetisation())) << type << " step " << n;
        }
    }
    EXPECT_GT (pairedSteps, 10000);
}

#if OMBRIX_HAS_WIDE_LANES
namespace
{
[[OMBRIX_WIDE_LANES]] void stepFour (ombrix::circuits::eqcore::EQComponentModelPair& first,
                                     ombrix::circuits::eqcore::EQComponentModelPair& second,
                                     EQComponentModel* models, const double* fields, double* values)
{
    _mm256_storeu_pd (values, ombrix::circuits::eqcore::EQComponentModelPair::processTwo (first, second, models,
                                                                                          _mm256_loadu_pd (fields)));
}
} // namespace

TEST (EQComponentModel, FourLaneStepsMatchSingleStepsBitForBit)
{
    if (! ombrix::circuits::processorHasWideLanes())
        GTEST_SKIP() << "this processor has no AVX2";

    // Two bands' pairs of cores four lanes at a time against each core on its own; a lane
    // that leaves the series range or comes to rest sends all four to their own steps. The
    // last case gives the two bands different parameter sets, which never share a register.
    FieldStream stream;
    int fourLaneSteps = 0;
    for (int typeCase = 0; typeCase <= EQComponentModel::kNumTypes; ++typeCase)
    {
        const int firstType = typeCase % EQComponentModel::kNumTypes;
        const int secondType = typeCase < EQComponentModel::kNumTypes ? firstType : 1;
        const double nominals[4] = { 0.1, 0.047, 0.022, 0.033 };
        EQComponentModel wide[4], single[4];
        for (int i = 0; i < 4; ++i)
        {
            wide[i].init (i < 2 ? firstType : secondType, nominals[i]);
            single[i].init (i < 2 ? firstType : secondType, nominals[i]);
        }
        ombrix::circuits::eqcore::EQComponentModelPair first, second;
        first.takeStates (wide[0], wide[1]);
        second.takeStates (wide[2], wide[3]);

        int regimes[4] = { 1, 1, 1, 1 };
        for (int n = 0; n < 40000; ++n)
        {
            if (n % 500 == 0)
                stream.pickRegimes (regimes, 4);
            if (n % 7000 == 3500)
            {
                for (int i = 0; i < 4; ++i)
                {
                    wide[i].clear();
                    single[i].clear();
                }
                first.takeStates (wide[0], wide[1]);
                second.takeStates (wide[2], wide[3]);
            }
            double fields[4], values[4];
            for (int i = 0; i < 4; ++i)
                fields[i] = stream.field (regimes[i], 0.01 * n + 0.7 * i);

            const bool together = regimes[0] == 1 && regimes[1] == 1 && regimes[2] == 1 && regimes[3] == 1;
            stepFour (first, second, wide, fields, values);
            fourLaneSteps += together && firstType == secondType ? 1 : 0;
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ (bits (values[i]), bits (single[i].process (fields[i]))) << typeCase << " lane " << i << " step " << n;
        }
    }
    EXPECT_GT (fourLaneSteps, 10000);
}
#endif
