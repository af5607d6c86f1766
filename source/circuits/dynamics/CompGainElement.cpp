#include "circuits/dynamics/CompGainElement.h"

#include "circuits/dynamics/CompMath.h"
#include "circuits/core/RandomStream.h"

namespace ombrix::circuits
{

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLfoRadiansPerSecond = 0.010471975511965978; // 2 pi / 600 s
} // namespace

CompGainElement::CompGainElement() noexcept
{
    prepare (48000.0);
}

void CompGainElement::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    lfoStep = kLfoRadiansPerSecond / sampleRate;
    pink.setBlend (0.3);
    reset();
}

void CompGainElement::reset() noexcept
{
    gain = 1.0;
    noiseDb = noiseFloorDb;
    lfoPhase = 0.0;
    pink.reset();
}

void CompGainElement::loadTypeRow() noexcept
{
    const auto& row = kTypeTable[type];
    drive = row.drive;
    leakAt0Db = row.leakAt0Db;
    leakAtRange = row.leakAtRange;
    clipAmount = row.clipAmount;
}

void CompGainElement::setType (int newType) noexcept
{
    type = newType <= 0 ? 0 : 1;
    loadTypeRow();
    reset();
}

void CompGainElement::setSeed (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double spread, int channel) noexcept
{
    std::uint64_t stream = saltIndexKey (seed, salt, index, kKeyFallback);

    std::uint64_t noiseSeed = next64 (stream);
    if (channel != 0)
    {
        // Decorrelates the right cell's noise from the left one's, which shares the key.
        noiseSeed = splitMixStep ((static_cast<std::uint64_t> (channel) * kSplitMixGamma) ^ noiseSeed);
        if (noiseSeed == 0)
            noiseSeed = kChannelNoiseFallback;
    }
    if (noiseSeed == 0)
        noiseSeed = GaussianNoise::kTag;
    noise.setState (noiseSeed);

    loadTypeRow();
    (void) next64 (stream); // reserved draw: keeps the order of the tolerances below fixed
    leakAt0Db *= 1.0 + spread * 0.1 * nextBipolar (stream);
    leakAtRange *= 1.0 + spread * 0.1 * nextBipolar (stream);
}

void CompGainElement::setWearA (double a) noexcept { wearA = clampSafe (a, 0.0, 1.0); }
void CompGainElement::setWearB (double b) noexcept { wearB = clampSafe (b, 0.0, 1.0); }

double CompGainElement::processSample (double x) noexcept
{
    const double gDb = controlGainDb();
    gain = gainCache.gainFor (-gDb);

    // The generator and the filter run whether or not the noise is heard, so switching the
    // noise on and off never shifts the stream.
    return shape (x, gDb, pink.process (noise.next()));
}

double CompGainElement::wornControlDb() noexcept
{
    // A worn cell's control law drifts slowly (10-minute period).
    lfoPhase += lfoStep;
    if (lfoPhase >= kTwoPi)
        lfoPhase -= kTwoPi;
    return controlDb / (1.0 + 0.015 * wearB * std::sin (lfoPhase));
}

double CompGainElement::shape (double x, double gDb, double n) noexcept
{
    const double d = std::abs (gDb) * (0.0013333333333333333 + 0.0026666666666666666 * stress) * drive
                   + (0.01 + 0.02 * stress) * drive;

    // Most programme drives the knee far into saturation, where the tanh is exactly +-1:
    // beyond 18 knees (with a margin far above the rounding of the bound) the division and
    // the exponential are skipped.
    const double saturatedFrom = 18.0000001 * clipKnee;
    const double t = x > saturatedFrom ? 1.0 : (x < -saturatedFrom ? -1.0 : compTanh (x / clipKnee));

    const double halfWave = x >= 0.0 ? 1.0 : -0.85;
    const double x2 = x * x;
    double y = gain * (x + halfWave * d * x2 + 0.7 * d * x2 * x + 0.0001 * wearA * x2 + clipAmount * clipKnee * t * t * t)
             + 0.0001 * (leakAt0Db + (leakAtRange - leakAt0Db) * clampSafe (gDb / 15.0, -2.0, 4.0));

    const double level = 20.0 * std::abs (y);
    noiseDb = noiseFloorDb + (level < 1.0 ? std::sqrt (level) : 1.0) * noiseRiseDb;

    if (noiseEnabled)
        y += n * noiseGainCache.gainFor (-noiseDb) * ageNoiseScale; // steady from |y| = 0.05 up

    return y;
}

void CompGainCellPair::shapeBoth (double& l, double& r, double gDbLeft, double gDbRight, double nLeft, double nRight) noexcept
{
    // Each field in the lane of its cell, loaded lane by lane.
    const auto lanes = [this] (double CompGainElement::*field) noexcept { return _mm_loadh_pd (_mm_load_sd (&(left.*field)), &(right.*field)); };
    const auto both = [] (double v) noexcept { return _mm_set1_pd (v); };
    const __m128d one = both (1.0);
    const __m128d signBit = both (-0.0);

    const __m128d x = _mm_loadh_pd (_mm_load_sd (&l), &r);
    const __m128d gDb = _mm_set_pd (gDbRight, gDbLeft);
    const __m128d stress = lanes (&CompGainElement::stress);
    const __m128d drive = lanes (&CompGainElement::drive);
    const __m128d d = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (absPair (gDb), _mm_add_pd (both (0.0013333333333333333),
                                                                                       _mm_mul_pd (both (0.0026666666666666666), stress))),
                                              drive),
                                  _mm_mul_pd (_mm_add_pd (both (0.01), _mm_mul_pd (both (0.02), stress)), drive));

    const __m128d knee = lanes (&CompGainElement::clipKnee);
    const __m128d saturatedFrom = _mm_mul_pd (both (18.0000001), knee);
    const __m128d above = _mm_cmpgt_pd (x, saturatedFrom);
    const __m128d below = _mm_cmplt_pd (x, _mm_xor_pd (saturatedFrom, signBit));
    const __m128d saturated = _mm_or_pd (above, below);
    __m128d t = selectPair (above, one, both (-1.0));
    if (_mm_movemask_pd (saturated) != 3)
    {
        // A saturated lane divides 0 instead, so its unused tanh stays in the fast range.
        const __m128d tanh = fastTanhPair (_mm_div_pd (_mm_andnot_pd (saturated, x), knee));
        t = selectPair (saturated, t, tanh);
    }

    const __m128d halfWave = selectPair (_mm_cmpge_pd (x, _mm_setzero_pd()), one, both (-0.85));
    const __m128d x2 = _mm_mul_pd (x, x);
    __m128d sum = _mm_add_pd (x, _mm_mul_pd (_mm_mul_pd (halfWave, d), x2));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (both (0.7), d), x2), x));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_mul_pd (both (0.0001), lanes (&CompGainElement::wearA)), x2));
    sum = _mm_add_pd (sum, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (lanes (&CompGainElement::clipAmount), knee), t), t), t));

    const __m128d leakAt0 = lanes (&CompGainElement::leakAt0Db);
    const __m128d control = clampSafePair (_mm_div_pd (gDb, both (15.0)), both (-2.0), both (4.0));
    const __m128d leak = _mm_mul_pd (both (0.0001),
                                     _mm_add_pd (leakAt0, _mm_mul_pd (_mm_sub_pd (lanes (&CompGainElement::leakAtRange), leakAt0), control)));
    const __m128d y = _mm_add_pd (_mm_mul_pd (lanes (&CompGainElement::gain), sum), leak);

    const __m128d level = _mm_mul_pd (both (20.0), absPair (y));
    const __m128d rise = selectPair (_mm_cmplt_pd (level, one), _mm_sqrt_pd (level), one);
    const __m128d noiseDb = _mm_add_pd (lanes (&CompGainElement::noiseFloorDb), _mm_mul_pd (rise, lanes (&CompGainElement::noiseRiseDb)));
    _mm_storel_pd (&left.noiseDb, noiseDb);
    _mm_storeh_pd (&right.noiseDb, noiseDb);

    if (left.noiseEnabled && right.noiseEnabled)
    {
        const __m128d negated = _mm_xor_pd (noiseDb, signBit);
        ReductionGainCache::gainsFor (left.noiseGainCache, right.noiseGainCache, _mm_cvtsd_f64 (negated),
                                      _mm_cvtsd_f64 (_mm_unpackhi_pd (negated, negated)));
        const __m128d noiseGain = _mm_set_pd (right.noiseGainCache.get(), left.noiseGainCache.get());
        const __m128d noise = _mm_mul_pd (_mm_mul_pd (_mm_set_pd (nRight, nLeft), noiseGain), lanes (&CompGainElement::ageNoiseScale));
        const __m128d out = _mm_add_pd (y, noise);
        _mm_storel_pd (&l, out);
        _mm_storeh_pd (&r, out);
        return;
    }

    double yLeft = _mm_cvtsd_f64 (y);
    double yRight = _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y));
    if (left.noiseEnabled)
        yLeft += nLeft * left.noiseGainCache.gainFor (-left.noiseDb) * left.ageNoiseScale;
    if (right.noiseEnabled)
        yRight += nRight * right.noiseGainCache.gainFor (-right.noiseDb) * right.ageNoiseScale;
    l = yLeft;
    r = yRight;
}

} // namespace ombrix::circuits
