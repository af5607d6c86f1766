/*
 * Passes the limiter switch to "Amok" alone, and age to the characters that take it: gain-cell
 * wear to "SLL" and "Amok", noise scale to four.
 */
#include "circuits/dynamics/CompressorCharacters.h"

namespace ombrix::circuits
{

void CompressorCharacters::setAmokLimiter (bool on) noexcept
{
    amok.limiterEnabled = on;
}

void CompressorCharacters::setAgeWear (double wear, double wearA, double wearB, double noiseScale) noexcept
{
    sll.setAgeWear (wear, wearA, wearB);
    amok.setAgeWear (wear, wearA, wearB);
    // "APY" gets neither wear nor noise scale here.
    sll.setAgeNoiseScale (noiseScale);
    nevy.setAgeNoiseScale (noiseScale);
    amok.setAgeNoiseScale (noiseScale);
    maney.setAgeNoiseScale (noiseScale);
}

} // namespace ombrix::circuits
