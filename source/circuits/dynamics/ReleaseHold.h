#pragma once

namespace ombrix::circuits
{

// Peak-hold state of a program-dependent release: the peak reduction, the samples since the
// release began and whether it is under way. The release curves themselves belong to the
// characters that use it.
struct ReleaseHold
{
    double peakDb = 0.0;
    double timerSamples = 0.0;
    bool releasing = false;
    bool spent = false;

    void clear() noexcept { *this = ReleaseHold {}; }

    // Once a release has run its course (its curve no longer lies above the candidate, or
    // the curve was dropped), the held peak follows the candidate down, and the first rise
    // of the candidate starts a new event under the usual rules. Kept at an old, louder
    // peak instead, the hold would let every later, quieter event fall at the spent
    // curve's pace rather than its own.
    void settleOn (double candidateDb) noexcept
    {
        peakDb = candidateDb;
        releasing = false;
        timerSamples = 0.0;
        spent = true;
    }

    // While spent: true (and the candidate is the answer) as long as the candidate keeps
    // falling; a candidate that rises or stands still ends the spent state and the
    // caller's rules take over.
    bool followWhileSpent (double candidateDb) noexcept
    {
        if (! spent)
            return false;
        if (candidateDb < peakDb)
        {
            peakDb = candidateDb;
            return true;
        }
        spent = false;
        return false;
    }

    // Keeps the elapsed release time across a change of sample rate.
    void rescaleTimer (double newRate, double oldRate) noexcept
    {
        if (oldRate > 0.0 && timerSamples > 0.0)
            timerSamples *= newRate / oldRate;
    }
};

} // namespace ombrix::circuits
