/*
 * Configures one hysteretic core model: init takes a parameter set and nominal value, derives the
 * reciprocals and ratios that process() uses, then copies them into two- and four-lane tables for
 * the paired and four-lane steps before clearing the state. makeLanes reads the derived fields, so
 * they must be set before it runs.
 */
#include "circuits/eq/EQComponentModel.h"

#include "circuits/core/SafeClamp.h"

#include <cmath>

namespace ombrix::circuits::eqcore
{

void EQComponentModel::init (int newType, double newNominalValue) noexcept
{
    type = newType >= 0 && newType < kNumTypes ? newType : 0;
    nominalValue = newNominalValue > 1e-9 ? newNominalValue : 1e-9;
    p = parameterSets[static_cast<std::size_t> (type)];
    // A floor of 1e-6 keeps the reciprocal finite for any parameter set.
    inverseFieldScale = 1.0 / (p.fieldScale > 1e-6 ? p.fieldScale : 1e-6);
    inverseShape = 1.0 / p.shape;
    saturationOverShape = p.saturation / p.shape;
    irreversibility = 1.0 - p.reversibility;
    // The slope at zero field, where L'(0) = 1/3. For set 0 this is 0.22 × 1.0 / 3 / 0.9 ≈ 0.0815,
    // so a value of nominal × 1.0 means that slope.
    const double chi0 = p.reversibility * p.saturation * 0.3333333333333333 / p.shape;
    inverseInitialSusceptibility = 1.0 / (chi0 > 1e-9 ? chi0 : 1e-9);

    lanes = makeLanes<twolane::Lane2> (twolane::splat);
    quadLanes = makeLanes<fourlane::Lane4> (fourlane::splat);
    // A pair holding copied states must call takeStates after this.
    clear();
}

template <typename Lane, typename Splat>
EQComponentModel::LaneSet<Lane> EQComponentModel::makeLanes (Splat splat) const noexcept
{
    using namespace stepvalues;
    // clang-format off
    return { splat (inverseFieldScale), splat (p.coupling),       splat (inverseShape),
             splat (p.saturation),      splat (-p.saturation),    splat (p.pinning),
             splat (-p.pinning),        splat (irreversibility),  splat (p.reversibility),
             // clang-format on
             splat (saturationOverShape), splat (inverseInitialSusceptibility),
             splat (-0.0), splat (kSeriesLimit), splat (kThird), splat (kLangevin2), splat (kLangevin3),
             splat (kLangevin4), splat (kDerivative2), splat (kDerivative3), splat (kDenominatorFloor),
             splat (0.5), splat (-0.5), splat (kMinimumRatio), splat (kMaximumRatio) };
}

void EQComponentModel::clear() noexcept
{
    magnetisation = 0.0;
    previousField = 0.0;
    resting = false;
}

} // namespace ombrix::circuits::eqcore
