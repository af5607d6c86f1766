/*
 * Forwards settings to the character compressors it owns and reads their gain-reduction meters.
 * Age wear reaches only sll and amok, and the age noise scale reaches sll, nevy, amok and maney,
 * so apy takes neither. The meter getters pick a compressor by its index constant.
 */
#include "CompressorCharacters.h"

namespace ombrix::circuits
{

void CompressorCharacters::setAmokLimiter (bool on) noexcept
{
    amok.limiterEnabled = on;
}

// The wear values go through unchanged; each compressor applies its own limits.
void CompressorCharacters::setAgeWear (double wear, double wearA, double wearB, double noiseScale) noexcept
{
    sll.setAgeWear (wear, wearA, wearB);
    amok.setAgeWear (wear, wearA, wearB);
    sll.setAgeNoiseScale (noiseScale);
    nevy.setAgeNoiseScale (noiseScale);
    amok.setAgeNoiseScale (noiseScale);
    maney.setAgeNoiseScale (noiseScale);
}

double CompressorCharacters::gainReductionLeftDb (int index) const noexcept
{
    switch (index)
    {
        case kSll: return sll.gainReductionLeftDb;
        case kNevy: return nevy.gainReductionLeftDb;
        case kAmok: return amok.gainReductionLeftDb;
        case kManey: return maney.gainReductionLeftDb;
        case kApy: return apy.gainReductionLeftDb;
        // An index that matches no character reads as 0 dB of reduction.
        default: return 0.0;
    }
}

double CompressorCharacters::gainReductionRightDb (int index) const noexcept
{
    switch (index)
    {
        case kSll: return sll.gainReductionRightDb;
        case kNevy: return nevy.gainReductionRightDb;
        case kAmok: return amok.gainReductionRightDb;
        case kManey: return maney.gainReductionRightDb;
        case kApy: return apy.gainReductionRightDb;
        default: return 0.0;
    }
}

} // namespace ombrix::circuits
