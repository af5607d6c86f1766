#pragma once

#include "circuits/core/SafeClamp.h"

namespace ombrix::circuits
{

/** The lowest rate any model runs at: below it the one-pole corners and ramps lose meaning. */
inline constexpr double kMinSampleRate = 1000.0;

/** The highest rate any model accepts: 16x oversampling of a 768 kHz host rate. An
    infinite rate would turn every coefficient into 0 and every hold length into an
    integer overflow, so absurd rates are held here instead. */
inline constexpr double kMaxSampleRate = 16.0 * 768000.0;

/** Rates not above 1000 Hz, and NaN, run as 1000 Hz; rates beyond kMaxSampleRate run at it. */
constexpr double sanitiseSampleRate (double rate) noexcept
{
    return clampSafe (rate, kMinSampleRate, kMaxSampleRate);
}

} // namespace ombrix::circuits
