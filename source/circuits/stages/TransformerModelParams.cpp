/*
 * Keeps each transformer model's constants in one table: a row per field of
 * TransformerModelParams, addressed by a pointer to member, with a value per column (the default
 * set first, then the five models). getTransformerModelParams turns a model index into a column
 * and writes each row's value through its member pointer into a new struct.
 * getTransformerMakeupGain reads a separate per-model array instead. Both fall back to the default
 * column or a gain of 1 for any index outside 0 .. kTransformerModelCount - 1.
 */
#include "circuits/stages/TransformerModelParams.h"

namespace ombrix::circuits
{

namespace
{
using Field = double TransformerModelParams::*;

// One constant across all models: the member it fills and that member's value in each column.
struct ModelRow
{
    Field field;
    // values[0] is the default set and values[m + 1] belongs to model m, so the array is one
    // longer than the model count.
    double values[1 + kTransformerModelCount];
};

// One row per constant, one column per model, as the models were characterised.
constexpr ModelRow modelTable[] = {
    //                                                  default   M1166     C9049     K1166     L1544    A2503
    // clang-format off
        { &TransformerModelParams::saturation,          { 1.0,      1.0,      0.96,     1.05,     1.2,     1.05 } },
        { &TransformerModelParams::shape,               { 0.7,      0.7,      0.95,     0.58,     1.2,     0.45 } },
        { &TransformerModelParams::coupling,            { 0.0016,   0.0016,   0.0011,   0.0018,   0.0005,  0.0017 } },
        { &TransformerModelParams::pinning,             { 0.15,     0.03,     0.028,    0.033,    0.005,   0.006 } },
        { &TransformerModelParams::reversibility,       { 0.2,      0.9,      0.88,     0.92,     0.995,   0.97 } },
        { &TransformerModelParams::lowCornerHz,         { 6.0,      12.0,     12.0,     9.0,      2.0,     2.0 } },
        { &TransformerModelParams::lowResonanceHz,      { 19.0,     19.0,     15.5,     21.0,     5.0,     7.0 } },
        { &TransformerModelParams::lowResonanceGain,    { 1.25,     2.0,      1.15,     1.32,     1.0,     1.15 } },
        { &TransformerModelParams::lowResonanceQ,       { 1.0,      1.0,      1.0,      1.0,      0.5,     0.7 } },
        { &TransformerModelParams::bandwidthHz,         { 45000.0,  50000.0,  55000.0,  48000.0,  70000.0, 60000.0 } },
        { &TransformerModelParams::highResonanceHz,     { 30000.0,  30000.0,  26000.0,  33000.0,  40000.0, 60000.0 } },
        { &TransformerModelParams::highResonanceGain,   { 1.0,      1.109,    1.084,    1.129,    1.06,    1.03 } },
        { &TransformerModelParams::highResonanceQ,      { 0.707,    2.2,      2.2,      2.2,      1.2,     1.2 } },
        { &TransformerModelParams::outputLevel,         { 0.89,     0.89,     0.91,     0.88,     0.977,   0.94 } },
        { &TransformerModelParams::compressionDepth,    { 0.0,      0.01,     0.02,     0.03,     0.005,   0.02 } },
        { &TransformerModelParams::fastPowerHz,         { 5.0,      5.0,      5.0,      5.0,      5.0,     5.0 } },
        { &TransformerModelParams::slowPowerHz,         { 0.05,     0.05,     0.05,     0.05,     0.05,    0.05 } },
        { &TransformerModelParams::slowPowerWeight,     { 0.0,      0.25,     0.25,     0.25,     0.1,     0.25 } },
        { &TransformerModelParams::inputScale,          { 0.22,     0.021,    0.021,    0.022,    0.008,   0.0845 } },
        { &TransformerModelParams::outputScale,         { 8.0,      69.54,    96.53,    62.97,    300.0,   15.1 } },
        { &TransformerModelParams::evenScale,           { 1.0,      0.010644, 0.004934, 0.012765, 1.0,     0.01 } },
        { &TransformerModelParams::scaleRatio,          { 1.0,      1.0,      1.0,      1.0,      1.0,     1.0 } },
        { &TransformerModelParams::evenAmount,          { 0.5,      0.353,    0.5745,   0.201,    0.0,     0.006 } },
        { &TransformerModelParams::cubicAmount,         { 0.0,      0.0,      -1000.0,  0.0,      0.0,     0.0 } },
        { &TransformerModelParams::lowCubicAmount,      { 0.0,      -8.0,     0.0,      -3.0,     0.0,     0.0 } },
        { &TransformerModelParams::remanence,           { 0.0,      0.0005,   0.0005,   0.0005,   0.0,     0.0005 } },
        { &TransformerModelParams::eddyLoss,            { 0.0,      3e-7,     1.5e-7,   3e-7,     3e-8,    3e-7 } },
        { &TransformerModelParams::excessLoss,          { 0.0,      3e-6,     1.5e-6,   3e-6,     3e-7,    3e-6 } },
        { &TransformerModelParams::pinningScale,        { 1.0,      0.7238,   0.7238,   0.7238,   1.0,     1.0 } },
    // clang-format on
};

// Counts the rows against the struct's doubles, so a field added without a row fails to compile.
// This holds only while every member is a double and the struct has no padding. It checks the
// count only, so a row repeated in place of another would still pass.
static_assert (sizeof (modelTable) / sizeof (modelTable[0]) == sizeof (TransformerModelParams) / sizeof (double),
               "every constant of a model needs its row");

// Indexed by the model directly, with no default column, unlike modelTable.
constexpr double makeupGains[kTransformerModelCount] = { 1.479, 1.349, 1.318, 1.023, 1.064 };
} // namespace

TransformerModelParams getTransformerModelParams (int model) noexcept
{
    // Model 2 reads column 3 (C9049, saturation 0.96); -1 or 5 read column 0, the default set.
    const int column = model >= 0 && model < kTransformerModelCount ? model + 1 : 0;
    // Value-initialised, so a member that no row writes reads 0 rather than an indeterminate
    // value.
    TransformerModelParams params {};
    // Each row writes a different member, so the order of the rows in the table does not change
    // the result.
    for (const auto& row : modelTable)
        params.*(row.field) = row.values[column];
    return params;
}

double getTransformerMakeupGain (int model) noexcept
{
    return model >= 0 && model < kTransformerModelCount ? makeupGains[model] : 1.0;
}

} // namespace ombrix::circuits
