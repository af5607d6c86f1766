/*
 * Splits the low band's gain across two filters per channel at one frequency: filters 0 and 1 get
 * only the positive part, and a separate low-shelf cut filter per channel gets only the negative
 * part. The cut filter's Q rises with the depth of the cut. Frequency changes go both to the band
 * and to the cut filters. Preparing retunes the cut filters' rate and Q, resetting clears them,
 * and processSample passes both cut filters to the base's processBands.
 */
#include "circuits/eq/PulteyEQ.h"

#include "circuits/core/SafeClamp.h"

#include <cmath>

namespace ombrix::circuits
{

using eqcore::EQBandFilter;

// Both cut filters start as a flat low shelf at 1 kHz, Q 0.707, designed once so they hold valid
// coefficients before any setter or prepare runs.
PulteyEQ::PulteyEQ() noexcept
{
    for (auto* cut : { &cutFilterLeft, &cutFilterRight })
    {
        cut->setType (EQBandFilter::lowShelf);
        cut->setFrequency (1000.0);
        cut->setGainDb (0.0);
        cut->setQ (0.707);
        cut->design();
    }
}

void PulteyEQ::setLowFrequency (double hz) noexcept
{
    setBandFrequency (lowBand, hz);
    // The band gets the raw request, the cut filters the value after limitFrequency.
    const double limited = limitFrequency (hz);
    cutFilterLeft.setFrequency (limited);
    cutFilterRight.setFrequency (limited);
}

void PulteyEQ::setLowGain (double dB) noexcept
{
    // Splits the signed gain: -6 dB gives boost 0 and cut -6, and +4 dB gives boost 4 and cut 0;
    // both parts are clamped to the gain range.
    const double boost = clampSafe (dB > 0.0 ? dB : 0.0, kMinGainDb, kMaxGainDb);
    const double cutGain = dB < 0.0 ? dB : 0.0; // NaN lands here as no cut
    const double cut = clampSafe (cutGain, kMinGainDb, kMaxGainDb);

    filter (0).setGainDb (boost);
    filter (1).setGainDb (boost);
    cutFilterLeft.setGainDb (cut);
    cutFilterRight.setGainDb (cut);
    // A cut drives the low band's cores as a boost does.
    setBandDriveGain (lowBand, std::abs (cut) > std::abs (boost) ? cut : boost);
    // The cut filters' Q follows the cut's depth, so it is recomputed on every gain change.
    updateBandQs();
    updateCutFilterQ (cutGain);
}

void PulteyEQ::setSharp (bool shouldBeSharp) noexcept
{
    // An unchanged flag returns before any Q is recomputed.
    if (sharp == shouldBeSharp)
        return;
    EQTopologyBase::setSharp (shouldBeSharp);
    // The gain already on the cut filter re-derives their Q under the new flag.
    updateCutFilterQ (cutFilterLeft.getGainDb());
}

double PulteyEQ::cutFilterQ (double gainDb, bool sharp) noexcept
{
    const double magnitude = std::abs (gainDb);
    // Q grows linearly with cut depth, twice as fast and from twice the base when sharp: a 10 dB
    // cut gives 1.95 normal and 3.9 sharp, held to [0.1, 10].
    return clampSafe (sharp ? 0.09 * magnitude + 3.0 : 0.045 * magnitude + 1.5, 0.1, 10.0);
}

void PulteyEQ::updateCutFilterQ (double gainDb) noexcept
{
    const double q = cutFilterQ (gainDb, sharp);
    cutFilterLeft.setQ (q);
    cutFilterRight.setQ (q);
}

void PulteyEQ::prepareExtraFilters (double newSampleRate) noexcept
{
    cutFilterLeft.setSampleRate (newSampleRate);
    cutFilterRight.setSampleRate (newSampleRate);
    // The resonance that belongs to the cut in effect, so a prepared topology is
    // consistent without waiting for the next gain change.
    updateCutFilterQ (cutFilterLeft.getGainDb());
}

void PulteyEQ::resetExtraFilters() noexcept
{
    // The cut frequency is re-derived from the stored low band frequency, so a reset leaves the
    // cut filters tuned to the band.
    const double limited = limitFrequency (bandFreqHz[lowBand]);
    for (auto* cut : { &cutFilterLeft, &cutFilterRight })
    {
        cut->clear();
        cut->setFrequency (limited);
    }
}

void PulteyEQ::processSample (double& left, double& right) noexcept
{
    processBands (left, right, &cutFilterLeft, &cutFilterRight);
}

} // namespace ombrix::circuits
