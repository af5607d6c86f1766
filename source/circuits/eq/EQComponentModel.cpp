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
    inverseFieldScale = 1.0 / (p.fieldScale > 1e-6 ? p.fieldScale : 1e-6);
    inverseShape = 1.0 / p.shape;
    saturationOverShape = p.saturation / p.shape;
    irreversibility = 1.0 - p.reversibility;
    const double chi0 = p.reversibility * p.saturation * 0.3333333333333333 / p.shape;
    inverseInitialSusceptibility = 1.0 / (chi0 > 1e-9 ? chi0 : 1e-9);

    using twolane::splat;
    lanes = { splat (inverseFieldScale), splat (p.coupling),       splat (inverseShape),
              splat (p.saturation),      splat (-p.saturation),    splat (p.pinning),
              splat (-p.pinning),        splat (irreversibility),  splat (p.reversibility),
              splat (saturationOverShape), splat (inverseInitialSusceptibility),
              twolane::kSignBit, twolane::kSeriesLimit, twolane::kThird, twolane::kLangevin2, twolane::kLangevin3,
              twolane::kLangevin4, twolane::kDerivative2, twolane::kDerivative3, twolane::kDenominatorFloor,
              twolane::kHalf, twolane::kNegativeHalf, twolane::kMinimumRatio, twolane::kMaximumRatio };
    clear();
}

void EQComponentModel::clear() noexcept
{
    magnetisation = 0.0;
    previousField = 0.0;
    resting = false;
}

} // namespace ombrix::circuits::eqcore
