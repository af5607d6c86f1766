#pragma once

#include "circuits/core/FastMath.h"
#include "circuits/analog/PowerSupply.h"

namespace ombrix::circuits
{

/** How far a dynamics section's detector drive swings with the supply rail: from `low`
    with the rail far above nominal to `high` with the rail sagged far below it. */
struct SupplySwing
{
    double low;
    double high;
    double span; // high - low, as the logistic's numerator
};

inline constexpr SupplySwing kBandSupplySwing { 0.975, 1.025, 0.050000000000000044 };
inline constexpr SupplySwing kFullBandSupplySwing { 0.95, 1.05, 0.10000000000000009 };

/** The factor a dynamics section hands its detector each sample, from the present and
    the nominal positive rail: exactly 1 at the nominal rail, above 1 when the rail sags,
    below 1 when it stands above nominal; a logistic in the relative rail deviation. A
    nominal rail at or below 0 gives 1. */
inline double dynamicsSupplyFactor (double railPositive, double railPositiveNominal, const SupplySwing& swing) noexcept
{
    if (! (railPositiveNominal > 0.0))
        return 1.0;

    const double w = 24.99999999999998 * (railPositive / railPositiveNominal - 1.0);
    if (w > 18.0)
        return swing.low;
    if (w < -18.0)
        return swing.high;
    return swing.low + swing.span / (1.0 + fastExp (2.0 * w));
}

/** As above from the shared supply; 1 without one. The deviation and the logistic's
    divisor come from the supply, which derives them once per sample for every section. */
inline double dynamicsSupplyFactor (const PowerSupply* supply, const SupplySwing& swing) noexcept
{
    if (supply == nullptr || ! (supply->getRailPositiveNominal() > 0.0))
        return 1.0;

    const double w = supply->getRailDeviation();
    if (w > 18.0)
        return swing.low;
    if (w < -18.0)
        return swing.high;
    return swing.low + swing.span / supply->getRailLogisticDivisor();
}

} // namespace ombrix::circuits
