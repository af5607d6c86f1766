#include "circuits/eq/EQComponentModel.h"

#include "circuits/FastMath.h"
#include "circuits/SafeClamp.h"

#include <cmath>

namespace ombrix::circuits::eqcore
{

void EQComponentModel::init (int newType, double newNominalValue) noexcept
{
    type = newType >= 0 && newType < kNumTypes ? newType : 0;
    nominalValue = newNominalValue > 1e-9 ? newNominalValue : 1e-9;
    p = parameterSets[static_cast<std::size_t> (type)];
    const double chi0 = p.reversibility * p.saturation * 0.3333333333333333 / p.shape;
    initialSusceptibility = chi0 > 1e-9 ? chi0 : 1e-9;
    clear();
}

void EQComponentModel::clear() noexcept
{
    magnetisation = 0.0;
    previousField = 0.0;
    resting = false;
}

double EQComponentModel::langevin (double x) noexcept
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

double EQComponentModel::langevinDerivative (double x) noexcept
{
    if (std::abs (x) < 0.05)
    {
        const double x2 = x * x;
        return 0.3333333333333333 - x2 * (0.06666666666666667 - x2 * 0.010582010582010581);
    }

    const double twoSinh = fastExp (x) - fastExp (-x);
    return 1.0 / (x * x) - 4.0 / (twoSinh * twoSinh);
}

double EQComponentModel::process (double field) noexcept
{
    const double h = field / (p.fieldScale > 1e-6 ? p.fieldScale : 1e-6);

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

    const double x = (h + p.coupling * magnetisation) / p.shape;
    const double diff = p.saturation * langevin (x) - magnetisation;

    const double dH = h - previousField;
    const double direction = h >= previousField ? 1.0 : -1.0;
    double den = direction * p.pinning - p.coupling * diff;
    if (std::abs (den) <= 1e-6)
        den = den < 0.0 ? -1e-6 : 1e-6;

    const double irreversibleSlope = dH * diff > 0.0 ? diff / den : 0.0;
    const double slope = (1.0 - p.reversibility) * irreversibleSlope
                       + p.reversibility * langevinDerivative (x) * p.saturation / p.shape;

    const double dM = clampSafe (dH * slope, -0.5, 0.5);
    magnetisation = clampSafe (magnetisation + dM, -p.saturation, p.saturation);
    previousField = h;

    const double value = clampSafe (slope / initialSusceptibility, 0.05, 5.0) * nominalValue;
    if (resting)
        restingValue = value;
    return value;
}

} // namespace ombrix::circuits::eqcore
