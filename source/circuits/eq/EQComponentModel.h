#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/core/FastMathPair.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/SafeClamp.h"
#include "circuits/core/WideLanes.h"

#include <array>
#include <cmath>
#include <emmintrin.h>
#if OMBRIX_HAS_WIDE_LANES
#include <immintrin.h>
#endif

namespace ombrix::circuits::eqcore
{

namespace twolane
{
// One value in both lanes of an SSE2 register, for the two-lane step.
struct alignas (16) Lane2
{
    double v[2];
};
inline __m128d load (const Lane2& x) noexcept { return _mm_load_pd (x.v); }
constexpr Lane2 splat (double x) noexcept { return { { x, x } }; }
} // namespace twolane

// The step's fixed numbers: the series of the Langevin function and its slope, and the
// limits of the step.
namespace stepvalues
{
inline constexpr double kSeriesLimit = 0.05, kThird = 0.3333333333333333;
inline constexpr double kLangevin2 = 0.022222222222222223, kLangevin3 = 0.0021164021164021165,
                        kLangevin4 = 0.00021164021164021165;
inline constexpr double kDerivative2 = 0.06666666666666667, kDerivative3 = 0.010582010582010581;
inline constexpr double kDenominatorFloor = 1e-6, kMinimumRatio = 0.05, kMaximumRatio = 5.0;
} // namespace stepvalues

namespace fourlane
{
// One value in all four lanes of an AVX2 register, for the four-lane step.
struct alignas (32) Lane4
{
    double v[4];
};
constexpr Lane4 splat (double x) noexcept { return { { x, x, x, x } }; }
#if OMBRIX_HAS_WIDE_LANES
[[OMBRIX_WIDE_LANES, gnu::always_inline]] inline __m256d load (const Lane4& x) noexcept
{
    return _mm256_load_pd (x.v);
}
#endif
} // namespace fourlane

// The reactive component of one EQ band filter as a magnetic core with hysteresis
// (Jiles-Atherton magnetisation over a Langevin anhysteretic curve). Fed a field that
// follows the band's signal and gain, it returns the component's present value: the
// nominal value scaled by the differential susceptibility relative to the initial one.
class EQComponentModel
{
    friend class EQComponentModelPair;

public:
    static constexpr int kNumTypes = 3;

    struct Parameters
    {
        double saturation, shape, coupling, pinning, reversibility, fieldScale;
    };

    // Type 0: the "Pultey" cores; 1: "Nevy" and "APY"; 2: "Maney".
    static constexpr std::array<Parameters, kNumTypes> parameterSets { {
        { 1.0, 0.9, 0.001, 0.08, 0.22, 0.2 },
        { 1.0, 0.7, 0.0015, 0.14, 0.18, 0.08 },
        { 1.4, 0.75, 0.0012, 0.1, 0.25, 0.3 },
    } };

    EQComponentModel() noexcept { init (0, 0.01); }

    // Takes the parameter set (an index outside 0..2 gives set 0) and the nominal value
    // (at least 1e-9); clears the state.
    void init (int type, double nominalValue) noexcept;
    // Demagnetises: magnetisation and previous field to 0.
    void clear() noexcept;

    // One step with field w; returns the present component value. Inline: eight of these
    // run per stereo sample, and inlined their independent chains overlap.
    double process (double field) noexcept
    {
        const double h = field * inverseFieldScale;

        if (h == 0.0 && previousField == 0.0)
        {
            if (resting)
                return restingValue;
            resting = true;
        }
        else
        {
            resting = false;
        }

        const double x = (h + p.coupling * magnetisation) * inverseShape;
        const double diff = p.saturation * langevin (x) - magnetisation;

        const double dH = h - previousField;
        // (+-1 times the pinning, exactly)
        const double directedPinning = h >= previousField ? p.pinning : -p.pinning;
        double den = directedPinning - p.coupling * diff;
        if (std::abs (den) <= 1e-6)
            den = den < 0.0 ? -1e-6 : 1e-6;

        const double irreversibleSlope = dH * diff > 0.0 ? diff / den : 0.0;
        const double slope = irreversibility * irreversibleSlope
                             + p.reversibility * langevinDerivative (x) * saturationOverShape;

        const double dM = clampNonZeroBounds (dH * slope, -0.5, 0.5);
        magnetisation = clampNonZeroBounds (magnetisation + dM, -p.saturation, p.saturation);
        previousField = h;

        const double value = clampNonZeroBounds (slope * inverseInitialSusceptibility, 0.05, 5.0) * nominalValue;
        if (resting)
            restingValue = value;
        return value;
    }

    // Two models of one parameter set (the left and right cores of a band) stepped at
    // once: the same operations as two process() calls, each lane with its own state and
    // nominal value, giving the same values and states bit for bit. Both lanes take the
    // two-lane path only in the usual case, away from rest and in the series range of the
    // curve; otherwise each steps on its own.
    // Fields and values in lanes 0 (a) and 1 (b).
    static __m128d processPair (EQComponentModel& a, EQComponentModel& b, __m128d field) noexcept
    {
        __m128d m = _mm_set_pd (b.magnetisation, a.magnetisation);
        __m128d previous = _mm_set_pd (b.previousField, a.previousField);
        __m128d value;
        if (! stepLanes (a.lanes, field, m, previous, _mm_set_pd (b.nominalValue, a.nominalValue), value))
        {
            const double valueA = a.process (_mm_cvtsd_f64 (field));
            return _mm_set_pd (b.process (_mm_cvtsd_f64 (_mm_unpackhi_pd (field, field))), valueA);
        }

        a.magnetisation = _mm_cvtsd_f64 (m);
        b.magnetisation = _mm_cvtsd_f64 (_mm_unpackhi_pd (m, m));
        a.previousField = _mm_cvtsd_f64 (previous);
        b.previousField = _mm_cvtsd_f64 (_mm_unpackhi_pd (previous, previous));
        a.resting = b.resting = false;
        return value;
    }

    // L(x) = coth x - 1/x and its derivative; series below |x| = 0.05, where the closed
    // forms cancel badly.
    static double langevin (double x) noexcept
    {
        if (std::abs (x) < 0.05)
        {
            const double x2 = x * x;
            return x * (0.3333333333333333 - x2 * (0.022222222222222223 - x2 * (0.0021164021164021165 - x2 * 0.00021164021164021165)));
        }

        double th;
        if (x > 18.0)
            th = 1.0;
        else if (x < -18.0)
            th = -1.0;
        else
            th = 1.0 - 2.0 / (fastExp (2.0 * x) + 1.0);
        return 1.0 / th - 1.0 / x;
    }

    static double langevinDerivative (double x) noexcept
    {
        if (std::abs (x) < 0.05)
        {
            const double x2 = x * x;
            return 0.3333333333333333 - x2 * (0.06666666666666667 - x2 * 0.010582010582010581);
        }

        const double twoSinh = fastExp (x) - fastExp (-x);
        return 1.0 / (x * x) - 4.0 / (twoSinh * twoSinh);
    }

    // clampSafe for bounds other than zero (lo <= hi), without a branch: the two-lane
    // clamp in its first lane.
    static double clampNonZeroBounds (double x, double lo, double hi) noexcept
    {
        return _mm_cvtsd_f64 (clampSafePair (_mm_set_sd (x), _mm_set_sd (lo), _mm_set_sd (hi)));
    }

    int getType() const noexcept { return type; }
    double getNominalValue() const noexcept { return nominalValue; }
    double getMagnetisation() const noexcept { return magnetisation; }

private:
    // The set's values and the derived ones, each in both lanes; then the step's fixed
    // numbers, copied in by init: read through the model like the others, they are taken as
    // operands from memory, where the compiler rebuilds a pair it can see the value of from a
    // scalar (two instructions, as SSE2 has no broadcast load) at every use.
    template <typename Lane>
    struct LaneSet
    {
        Lane inverseFieldScale, coupling, inverseShape, saturation, negativeSaturation, pinning, negativePinning;
        Lane irreversibility, reversibility, saturationOverShape, inverseInitialSusceptibility;
        Lane signBit, seriesLimit, third, langevin2, langevin3, langevin4, derivative2, derivative3;
        Lane denominatorFloor, half, negativeHalf, minimumRatio, maximumRatio;
    };
    using Lanes = LaneSet<twolane::Lane2>;
    using QuadLanes = LaneSet<fourlane::Lane4>;

    template <typename Lane, typename Splat>
    LaneSet<Lane> makeLanes (Splat splat) const noexcept;

    // The two-lane step of processPair on magnetisations m and previous fields in registers,
    // both updated, the values in `value`. Returns false, having changed nothing, when a lane
    // is at rest or outside the series range and has to step on its own.
    [[gnu::always_inline]] static bool stepLanes (const Lanes& k, __m128d field, __m128d& m, __m128d& previous,
                                                  __m128d nominal, __m128d& value) noexcept
    {
        using namespace twolane;
        const __m128d zero = _mm_setzero_pd();
        const __m128d signMask = load (k.signBit);
        const __m128d h = _mm_mul_pd (field, load (k.inverseFieldScale));

        const __m128d x = _mm_mul_pd (_mm_add_pd (h, _mm_mul_pd (load (k.coupling), m)), load (k.inverseShape));
        const __m128d atRest = _mm_and_pd (_mm_cmpeq_pd (h, zero), _mm_cmpeq_pd (previous, zero));
        const __m128d inSeries = _mm_cmplt_pd (_mm_andnot_pd (signMask, x), load (k.seriesLimit));
        if (_mm_movemask_pd (_mm_andnot_pd (atRest, inSeries)) != 3)
            return false;

        const __m128d x2 = _mm_mul_pd (x, x);
        const __m128d l = _mm_mul_pd (
            x, _mm_sub_pd (load (k.third),
                           _mm_mul_pd (x2, _mm_sub_pd (load (k.langevin2),
                                                       _mm_mul_pd (x2, _mm_sub_pd (load (k.langevin3), _mm_mul_pd (x2, load (k.langevin4))))))));
        const __m128d derivative = _mm_sub_pd (
            load (k.third), _mm_mul_pd (x2, _mm_sub_pd (load (k.derivative2), _mm_mul_pd (x2, load (k.derivative3)))));
        const __m128d diff = _mm_sub_pd (_mm_mul_pd (load (k.saturation), l), m);

        const __m128d dH = _mm_sub_pd (h, previous);
        const __m128d rising = _mm_cmpge_pd (h, previous);
        const __m128d directedPinning = _mm_or_pd (_mm_and_pd (rising, load (k.pinning)), _mm_andnot_pd (rising, load (k.negativePinning)));
        __m128d den = _mm_sub_pd (directedPinning, _mm_mul_pd (load (k.coupling), diff));
        const __m128d tooSmall = _mm_cmple_pd (_mm_andnot_pd (signMask, den), load (k.denominatorFloor));
        if (_mm_movemask_pd (tooSmall) != 0)
        {
            const __m128d negative = _mm_cmplt_pd (den, zero);
            const __m128d floorValue = _mm_or_pd (_mm_and_pd (negative, _mm_xor_pd (load (k.denominatorFloor), signMask)),
                                                  _mm_andnot_pd (negative, load (k.denominatorFloor)));
            den = _mm_or_pd (_mm_and_pd (tooSmall, floorValue), _mm_andnot_pd (tooSmall, den));
        }

        const __m128d irreversibleSlope = _mm_and_pd (_mm_cmpgt_pd (_mm_mul_pd (dH, diff), zero), _mm_div_pd (diff, den));
        const __m128d slope = _mm_add_pd (_mm_mul_pd (load (k.irreversibility), irreversibleSlope),
                                          _mm_mul_pd (_mm_mul_pd (load (k.reversibility), derivative), load (k.saturationOverShape)));

        const __m128d dM = clampSafePair (_mm_mul_pd (dH, slope), load (k.negativeHalf), load (k.half));
        const __m128d newM = clampSafePair (_mm_add_pd (m, dM), load (k.negativeSaturation), load (k.saturation));
        value = _mm_mul_pd (
            clampSafePair (_mm_mul_pd (slope, load (k.inverseInitialSusceptibility)), load (k.minimumRatio), load (k.maximumRatio)),
            nominal);
        m = newM;
        previous = h;
        return true;
    }

#if OMBRIX_HAS_WIDE_LANES
    // stepLanes for two bands at once: lanes 0 and 1 are one band's cores, 2 and 3 the
    // other's, all of one parameter set. The same operations in the same order, lane by
    // lane; returns false, having changed nothing, when any lane has to step on its own.
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static bool stepQuad (const QuadLanes& k, __m256d field, __m256d& m, __m256d& previous,
                                                                    __m256d nominal, __m256d& value) noexcept
    {
        using fourlane::load;
        const __m256d zero = _mm256_setzero_pd();
        const __m256d signMask = load (k.signBit);
        const __m256d h = _mm256_mul_pd (field, load (k.inverseFieldScale));

        const __m256d x = _mm256_mul_pd (_mm256_add_pd (h, _mm256_mul_pd (load (k.coupling), m)), load (k.inverseShape));
        const __m256d atRest = _mm256_and_pd (_mm256_cmp_pd (h, zero, _CMP_EQ_OQ), _mm256_cmp_pd (previous, zero, _CMP_EQ_OQ));
        const __m256d inSeries = _mm256_cmp_pd (_mm256_andnot_pd (signMask, x), load (k.seriesLimit), _CMP_LT_OQ);
        if (_mm256_movemask_pd (_mm256_andnot_pd (atRest, inSeries)) != 15)
            return false;

        const __m256d x2 = _mm256_mul_pd (x, x);
        const __m256d l = _mm256_mul_pd (
            x, _mm256_sub_pd (load (k.third),
                              _mm256_mul_pd (x2, _mm256_sub_pd (load (k.langevin2),
                                                                _mm256_mul_pd (x2, _mm256_sub_pd (load (k.langevin3), _mm256_mul_pd (x2, load (k.langevin4))))))));
        const __m256d derivative = _mm256_sub_pd (
            load (k.third), _mm256_mul_pd (x2, _mm256_sub_pd (load (k.derivative2), _mm256_mul_pd (x2, load (k.derivative3)))));
        const __m256d diff = _mm256_sub_pd (_mm256_mul_pd (load (k.saturation), l), m);

        const __m256d dH = _mm256_sub_pd (h, previous);
        const __m256d rising = _mm256_cmp_pd (h, previous, _CMP_GE_OQ);
        const __m256d directedPinning = _mm256_or_pd (_mm256_and_pd (rising, load (k.pinning)), _mm256_andnot_pd (rising, load (k.negativePinning)));
        __m256d den = _mm256_sub_pd (directedPinning, _mm256_mul_pd (load (k.coupling), diff));
        const __m256d tooSmall = _mm256_cmp_pd (_mm256_andnot_pd (signMask, den), load (k.denominatorFloor), _CMP_LE_OQ);
        if (_mm256_movemask_pd (tooSmall) != 0)
        {
            const __m256d negative = _mm256_cmp_pd (den, zero, _CMP_LT_OQ);
            const __m256d floorValue = _mm256_or_pd (_mm256_and_pd (negative, _mm256_xor_pd (load (k.denominatorFloor), signMask)),
                                                     _mm256_andnot_pd (negative, load (k.denominatorFloor)));
            den = _mm256_or_pd (_mm256_and_pd (tooSmall, floorValue), _mm256_andnot_pd (tooSmall, den));
        }

        const __m256d irreversibleSlope = _mm256_and_pd (_mm256_cmp_pd (_mm256_mul_pd (dH, diff), zero, _CMP_GT_OQ), _mm256_div_pd (diff, den));
        const __m256d slope = _mm256_add_pd (_mm256_mul_pd (load (k.irreversibility), irreversibleSlope),
                                             _mm256_mul_pd (_mm256_mul_pd (load (k.reversibility), derivative), load (k.saturationOverShape)));

        const __m256d dM = clampSafeQuad (_mm256_mul_pd (dH, slope), load (k.negativeHalf), load (k.half));
        const __m256d newM = clampSafeQuad (_mm256_add_pd (m, dM), load (k.negativeSaturation), load (k.saturation));
        value = _mm256_mul_pd (
            clampSafeQuad (_mm256_mul_pd (slope, load (k.inverseInitialSusceptibility)), load (k.minimumRatio), load (k.maximumRatio)),
            nominal);
        m = newM;
        previous = h;
        return true;
    }
#endif

    int type = 0;
    double nominalValue = 0.01;
    Parameters p = parameterSets[0];
    // Reciprocals and ratios of the set, so a step divides only where it must.
    double inverseFieldScale = 5.0, inverseShape = 1.0 / 0.9, saturationOverShape = 1.0 / 0.9;
    double inverseInitialSusceptibility = 1.0;
    double irreversibility = 1.0 - 0.22; // 1 - reversibility
    Lanes lanes {};
    QuadLanes quadLanes {};
    double magnetisation = 0.0, previousField = 0.0;

    // With no field now and before, a step changes nothing and returns the value of the
    // last such step; a band at rest at 0 dB then costs no transcendental work.
    bool resting = false;
    double restingValue = 0.0;
};

// The left and right core of a band as two lanes held side by side in memory: a step loads
// and stores each pair of states whole, where processPair gathers them from the two models
// and scatters them back. The two models keep their parameters; the pair holds the running
// magnetisations and fields (and the nominal values), and hands them to the models only
// for a step a lane has to take on its own. Per lane exactly EQComponentModel::process.
class EQComponentModelPair
{
public:
    // Takes both models' nominal values and states: after every init or clear of either.
    void takeStates (const EQComponentModel& a, const EQComponentModel& b) noexcept
    {
        magnetisation[0] = a.magnetisation;
        magnetisation[1] = b.magnetisation;
        previousField[0] = a.previousField;
        previousField[1] = b.previousField;
        nominal[0] = a.nominalValue;
        nominal[1] = b.nominalValue;
    }

    // processPair (a, b, field) with the states held here.
    __m128d process (EQComponentModel& a, EQComponentModel& b, __m128d field) noexcept
    {
        __m128d m = _mm_load_pd (magnetisation);
        __m128d previous = _mm_load_pd (previousField);
        __m128d value;
        if (EQComponentModel::stepLanes (a.lanes, field, m, previous, _mm_load_pd (nominal), value))
        {
            _mm_store_pd (magnetisation, m);
            _mm_store_pd (previousField, previous);
            a.resting = b.resting = false;
            return value;
        }

        a.magnetisation = magnetisation[0];
        b.magnetisation = magnetisation[1];
        a.previousField = previousField[0];
        b.previousField = previousField[1];
        const double valueA = a.process (_mm_cvtsd_f64 (field));
        const double valueB = b.process (_mm_cvtsd_f64 (_mm_unpackhi_pd (field, field)));
        takeStates (a, b);
        return _mm_set_pd (valueB, valueA);
    }

#if OMBRIX_HAS_WIDE_LANES
    // Two bands' pairs stepped at once in four lanes (first's cores in lanes 0 and 1,
    // second's in 2 and 3), models[0..3] the four cores in that order, all of one parameter
    // set: per lane exactly process(), states and values bit for bit. Where a lane has to
    // step on its own, each pair steps as process() does.
    [[OMBRIX_WIDE_LANES]] static __m256d processTwo (EQComponentModelPair& first, EQComponentModelPair& second,
                                                     EQComponentModel* models, __m256d field) noexcept
    {
        if (models[0].type == models[2].type)
        {
            __m256d m = _mm256_set_m128d (_mm_load_pd (second.magnetisation), _mm_load_pd (first.magnetisation));
            __m256d previous = _mm256_set_m128d (_mm_load_pd (second.previousField), _mm_load_pd (first.previousField));
            const __m256d nominal = _mm256_set_m128d (_mm_load_pd (second.nominal), _mm_load_pd (first.nominal));
            __m256d value;
            if (EQComponentModel::stepQuad (models[0].quadLanes, field, m, previous, nominal, value))
            {
                _mm_store_pd (first.magnetisation, _mm256_castpd256_pd128 (m));
                _mm_store_pd (second.magnetisation, _mm256_extractf128_pd (m, 1));
                _mm_store_pd (first.previousField, _mm256_castpd256_pd128 (previous));
                _mm_store_pd (second.previousField, _mm256_extractf128_pd (previous, 1));
                for (int i = 0; i < 4; ++i)
                    models[i].resting = false;
                return value;
            }
        }
        const __m128d low = first.process (models[0], models[1], _mm256_castpd256_pd128 (field));
        const __m128d high = second.process (models[2], models[3], _mm256_extractf128_pd (field, 1));
        return _mm256_set_m128d (high, low);
    }
#endif

private:
    alignas (16) double magnetisation[2] {};
    alignas (16) double previousField[2] {};
    alignas (16) double nominal[2] { 0.01, 0.01 };
};

} // namespace ombrix::circuits::eqcore
