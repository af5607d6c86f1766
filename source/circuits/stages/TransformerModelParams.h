#pragma once

namespace ombrix::circuits
{

/** The constant set of one transformer model: core magnetics, resonances, followers and scales. */
struct TransformerModelParams
{
    double saturation;    // Ms
    double shape;         // a, Langevin field divisor
    double coupling;      // alpha, inter-domain coupling
    double pinning;       // k
    double reversibility; // c
    double lowCornerHz;
    double lowResonanceHz;
    double lowResonanceGain;
    double lowResonanceQ;
    double bandwidthHz;
    double highResonanceHz;
    double highResonanceGain;
    double highResonanceQ;
    double outputLevel;
    double compressionDepth;
    double fastPowerHz;
    double slowPowerHz;
    double slowPowerWeight;
    double inputScale;  // signal to field
    double outputScale; // magnetisation to signal
    double evenScale;
    double scaleRatio;
    double evenAmount;
    double cubicAmount;
    double lowCubicAmount;
    double remanence;
    double eddyLoss;
    double excessLoss;
    double pinningScale; // divides k and multiplies c
};

/** Number of named transformer models ("M1166", "C9049", "K1166", "L1544", "A2503"). */
inline constexpr int kTransformerModelCount = 5;

/** The constants of model 0..4; any other index gets the default set. */
TransformerModelParams getTransformerModelParams (int model) noexcept;

/** Make-up gain that levels a model's output against the others; 1 for an unknown model. */
double getTransformerMakeupGain (int model) noexcept;

} // namespace ombrix::circuits
