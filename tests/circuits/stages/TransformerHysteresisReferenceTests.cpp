// The core's magnetic model held against its formulas written out plainly, in long double:
// the effective field with its eddy-current and excess-loss terms (the root of |dM/dt| taken
// exactly), the Langevin curve and its slope, the irreversible and reversible parts, the
// rate limit, the relaxation in silence and the saturation clamp.

#include "circuits/core/FastMath.h"
#include "circuits/stages/TransformerCore.h"

#include <gtest/gtest.h>

#include <cmath>

using ombrix::circuits::fastExp;
using ombrix::circuits::TransformerCore;

namespace
{
using real = long double;

struct ReferenceCore
{
    real ms, a, k, c, alpha, excessLoss, eddyLoss, remanence;
    bool quiet;
    real m = 0, lastField = 0, lastRate = 0, direction = 1, ramp = 0;

    // The curve and its slope as the model defines them, with its exponential: 1/tanh x - 1/x
    // and 1/x^2 - 4/(e^x - e^-x)^2 cancel a thousandfold near the series limit, so their value
    // is the exponential's as much as the curve's. The rest of the step is carried in long double.
    static real langevin (real x, real ms)
    {
        if (std::fabs (x) < 0.05L)
        {
            const real x2 = x * x;
            return ms * (x / 3 - x * x2 / 45 + 2 * x * x2 * x2 / 945 - x * x2 * x2 * x2 / 4725);
        }
        const real t = x > 18 ? 1.0L : (x < -18 ? -1.0L : 1.0L - 2.0L / ((real) fastExp ((double) (2 * x)) + 1.0L));
        return ms * (1.0L / t - 1.0L / x);
    }
    static real slope (real x)
    {
        if (std::fabs (x) < 0.05L)
            return 1.0L / 3 - x * x / 15 + 2 * x * x * x * x / 189;
        const real e = (real) fastExp ((double) x) - (real) fastExp ((double) -x);
        return 1.0L / (x * x) - 4.0L / (e * e);
    }

    real step (real field, real dt)
    {
        const real deltaField = field - lastField;
        if (std::fabs (deltaField) > 1e-20L)
            direction = deltaField > 0 ? 1 : -1;
        const real chi = lastRate;
        const real sign = chi > 0 ? 1 : (chi < 0 ? -1 : 0);
        const real he = field + alpha * m - (excessLoss * sign * std::sqrt (std::fabs (chi)) + eddyLoss * chi);
        const real x = he / a;
        const real man = langevin (x, ms);
        const real lp = slope (x);
        real den = k * direction - alpha * (man - m);
        if (! (std::fabs (den) > 1e-6L))
            den = den < 0 ? -1e-6L : 1e-6L;
        const real irreversible = (man - m) * deltaField > 0 ? (man - m) / den : 0;
        real rate = (deltaField / dt) * (irreversible * (1 - c) + (ms / a) * lp * c);
        rate = std::clamp (rate, -1e6L, 1e6L);
        real next = m + rate * dt;
        if (quiet && std::fabs (next) > 1e-12L)
        {
            ramp += (1 - ramp) * dt;
            const real target = (next > 0 ? remanence : -remanence) * ms;
            next = std::max (1 - 4 * dt * ramp, 0.0L) * (next - target) + target;
        }
        m = std::clamp (next, -ms, ms);
        lastField = field;
        lastRate = rate;
        return m;
    }
};

ReferenceCore referenceFor (const TransformerCore& core)
{
    const auto& p = core.getParams();
    ReferenceCore r {};
    r.ms = p.saturation;
    r.a = p.shape;
    r.k = (real) p.pinning / p.pinningScale;
    r.c = core.getReversibleFraction();
    r.alpha = p.coupling;
    r.excessLoss = p.excessLoss;
    r.eddyLoss = p.eddyLoss;
    r.remanence = p.remanence;
    r.quiet = true; // a core that has not yet heard a signal is quiet
    return r;
}
} // namespace

TEST (TransformerHysteresisReference, MagnetisationFollowsTheFormulasOverFieldsAndRates)
{
    struct Sweep
    {
        double amplitude, hz, rate;
    };
    // Far below the knee, around it and deep into saturation; slow and fast sub-step rates.
    const Sweep sweeps[] = {
        { 0.02, 50.0, 192000.0 },
        { 0.3, 50.0, 192000.0 },
        { 1.5, 40.0, 384000.0 },
        { 6.0, 30.0, 96000.0 },
        { 0.8, 3000.0, 768000.0 },
        { 3.0, 12000.0, 1536000.0 },
    };

    for (int model = 0; model < 5; ++model)
    {
        for (const auto& sweep : sweeps)
        {
            TransformerCore core;
            core.setModel (model);
            auto reference = referenceFor (core);
            const double dt = 1.0 / sweep.rate;
            const auto ms = (double) reference.ms;

            double worst = 0.0;
            for (int j = 1; j <= 20000; ++j)
            {
                // A decaying tone, then silence, so the loop, its reversals and the relaxation all run.
                const double t = j * dt;
                const double envelope = j < 15000 ? 1.0 - 0.5 * j / 15000.0 : 0.0;
                const double field = sweep.amplitude * envelope * std::sin (6.283185307179586 * sweep.hz * t);
                const double m = core.stepHysteresis (field, dt);
                const auto expected = (double) reference.step (field, dt);
                ASSERT_TRUE (std::isfinite (m));
                worst = std::max (worst, std::abs (m - expected) / ms);
            }
            // Rounding apart, the kernel is the formula: its two-lane arithmetic and the exact
            // root leave it some 1e-13 of Ms away, where an approximated root shows at 1e-10.
            EXPECT_LT (worst, 1e-10) << "model " << model << ", amplitude " << sweep.amplitude << ", "
                                     << sweep.hz << " Hz at " << sweep.rate << " Hz";
        }
    }
}

TEST (TransformerHysteresisReference, ExcessLossUsesTheRootOfTheRate)
{
    // With a field that only steps, the loss term is all that moves the effective field after
    // the first step; a root taken of anything but |dM/dt| shows in the second step at once.
    for (int model = 1; model < 5; ++model)
    {
        TransformerCore core;
        core.setModel (model);
        auto reference = referenceFor (core);
        const double dt = 1.0 / 192000.0;
        for (double field : { 0.4, 0.41, 0.43, 0.42, -0.2, -0.25 })
            EXPECT_NEAR (core.stepHysteresis (field, dt) / (double) reference.ms,
                         (double) (reference.step (field, dt) / reference.ms), 1e-11)
                << "model " << model << " at field " << field;
    }
}
