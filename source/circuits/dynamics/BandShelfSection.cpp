/*
 * The frame shared by the band compressors: smoothed threshold and crossover, sidechain filters
 * that isolate the band, and a shelf per channel whose gain follows the reduction. Setters clamp
 * their value, store it, and clear controlsAtRest. prepareFrame derives every smoothing
 * coefficient from the rate and snaps the controls, and resetFrame returns filters and smoothed
 * values to rest. Filters are designed from the applied crossover, and shelves are redesigned only
 * when their gain moves past kShelfRedesignDb.
 */
#include "circuits/dynamics/BandShelfSection.h"

#include "circuits/core/SafeClamp.h"
#include "circuits/core/SampleRate.h"

#include <cmath>

namespace ombrix::circuits
{

// No coefficients are set here; a derived section must call prepareFrame before processing.
BandShelfSection::BandShelfSection (bool isHighBand, double initialCrossoverHz,
                                    double minCrossover, double maxCrossover) noexcept
    : crossoverHz (initialCrossoverHz),
      highBand (isHighBand),
      minCrossoverHz (minCrossover),
      maxCrossoverHz (maxCrossover)
{
}

void BandShelfSection::setThresholdDb (double db) noexcept
{
    controlsAtRest = false;
    // Every setter clears controlsAtRest before storing.
    thresholdDb = clampSafe (db, -18.0, 6.0);
    threshold.setTarget (thresholdDb);
}

void BandShelfSection::setCrossoverHz (double hz) noexcept
{
    controlsAtRest = false;
    // Clamped to the band's own limits: a sub crossover of 300 Hz becomes 250.
    crossoverHz = clampSafe (hz, minCrossoverHz, maxCrossoverHz);
    crossover.setTarget (crossoverHz);
}

void BandShelfSection::setMakeupDb (double db) noexcept
{
    controlsAtRest = false;
    makeupDb = clampSafe (db, -12.0, 12.0);
}

void BandShelfSection::setParallelMix (double mix) noexcept
{
    controlsAtRest = false;
    parallel = clampSafe (mix, 0.0, 1.0);
}

void BandShelfSection::prepareFrame (double newSampleRate) noexcept
{
    controlsAtRest = false;
    sampleRate = sanitiseSampleRate (newSampleRate);

    levelSmoothing = smoothingCoefficient (33.333333333333336, sampleRate);
    gainSmoothing = smoothingCoefficient (100.0, sampleRate);
    autoGainSmoothing = smoothingCoefficient (0.16666666666666666, sampleRate);
    threshold.setCoefficient (smoothingCoefficient (200.0, sampleRate));
    crossover.setCoefficient (smoothingCoefficient (50.0, sampleRate));
    fade.prepare (sampleRate, 0.02, 0.0015, 0.01);

    // Re-targeting and then snapping means no crossover glide after a prepare; designFilters reads
    // the applied value, so it must follow the snap.
    setCrossoverHz (crossoverHz);
    crossover.snap (crossoverHz);
    designFilters();
    // Shelves start flat at 0 dB.
    shelfLeft.setGainDb (0.0);
    shelfRight.setGainDb (0.0);
    takeShelfDesigns();
    appliedGainDb = 0.0;

    setThresholdDb (thresholdDb);
    threshold.snap (thresholdDb);
}

void BandShelfSection::resetFrame() noexcept
{
    controlsAtRest = false;
    sidechainLeft.reset();
    sidechainRight.reset();
    sidechainPair.reset();
    shelfPair.reset();

    // Makeup and parallel jump to their settings instead of gliding.
    makeupSmoothedDb = makeupDb;
    parallelSmoothed = parallel;
    fade.snap();
    reductionForMeters = 0.0;
    autoGainDb = 0.0;

    gainDb = gainLeftDb = gainRightDb = 0.0;
    appliedGainDb = appliedGainLeftDb = appliedGainRightDb = 0.0;
    shelvesStale = false;

    crossover.snap (crossoverHz);
    designFilters();
    shelfLeft.setGainDb (0.0);
    shelfRight.setGainDb (0.0);
    takeShelfDesigns();
}

void BandShelfSection::designFilters() noexcept
{
    const double hz = crossover.getApplied();
    // The feed corner stays within 5 Hz..0.49 fs and the shelf within 10 Hz..0.45 fs: at 44.1 kHz
    // a 20000 Hz crossover gives a shelf at 19845 Hz.
    const double feedHz = clampSafe (hz, 5.0, 0.49 * sampleRate);
    const double shelfHz = clampSafe (hz, 10.0, 0.45 * sampleRate);
    const int shelfType = highBand ? ShelfFilter::kHighShelf : ShelfFilter::kLowShelf;

    sidechainLeft.setup (sampleRate, feedHz, highBand);
    sidechainRight.setup (sampleRate, feedHz, highBand);
    // Each shelf keeps its current gain, so a crossover move does not jump the level.
    shelfLeft.setup (sampleRate, shelfType, shelfHz, 0.7071, shelfLeft.gainDb);
    shelfRight.setup (sampleRate, shelfType, shelfHz, 0.7071, shelfRight.gainDb);
    sidechainPair.setLane (0, sidechainLeft);
    sidechainPair.setLane (1, sidechainRight);
    takeShelfDesigns();
}

void BandShelfSection::redesignLinkedShelves() noexcept
{
    // Linked, both shelves share one gain.
    shelfLeft.setGainDb (gainDb);
    shelfRight.setGainDb (gainDb);
    takeShelfDesigns();
    appliedGainDb = gainDb;
    shelvesStale = false;
}

void BandShelfSection::followUnlinked (double targetLeftDb, double targetRightDb) noexcept
{
    // One-pole glide toward each channel's target.
    gainLeftDb += (targetLeftDb - gainLeftDb) * gainSmoothing;
    gainRightDb += (targetRightDb - gainRightDb) * gainSmoothing;

    // A shelf is redesigned only when stale or when its gain has drifted more than
    // kShelfRedesignDb from the designed value.
    if (shelvesStale || std::abs (gainLeftDb - appliedGainLeftDb) > kShelfRedesignDb)
    {
        shelfLeft.setGainDb (gainLeftDb);
        shelfPair.setLane (0, shelfLeft);
        appliedGainLeftDb = gainLeftDb;
    }

    if (shelvesStale || std::abs (gainRightDb - appliedGainRightDb) > kShelfRedesignDb)
    {
        shelfRight.setGainDb (gainRightDb);
        shelfPair.setLane (1, shelfRight);
        appliedGainRightDb = gainRightDb;
    }

    shelvesStale = false;
    // The larger of the two gains is reported.
    gainDb = gainLeftDb > gainRightDb ? gainLeftDb : gainRightDb;
    appliedGainDb = appliedGainLeftDb > appliedGainRightDb ? appliedGainLeftDb : appliedGainRightDb;
}

} // namespace ombrix::circuits
