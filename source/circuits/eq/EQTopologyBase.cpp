#include "circuits/eq/EQTopologyBase.h"

#include "circuits/core/SampleRate.h"

#include <cmath>
#include <emmintrin.h>

namespace ombrix::circuits::eqcore
{

namespace
{
constexpr int kRetuneBandOrder[] = { EQTopologyBase::lowBand, EQTopologyBase::midLowBand, EQTopologyBase::midBand,
                                     EQTopologyBase::highBand };

// clampSafe on two lanes: above hi gives hi, else below lo (or NaN) gives lo.
__m128d clampSafeLanes (__m128d x, __m128d lo, __m128d hi) noexcept
{
    const __m128d belowLo = _mm_cmpnge_pd (x, lo), aboveHi = _mm_cmpgt_pd (x, hi);
    const __m128d atLeastLo = _mm_or_pd (_mm_and_pd (belowLo, lo), _mm_andnot_pd (belowLo, x));
    return _mm_or_pd (_mm_and_pd (aboveHi, hi), _mm_andnot_pd (aboveHi, atLeastLo));
}

constexpr int bandOf (int filterIndex) noexcept { return filterIndex / 2; }
constexpr size_t at (int i) noexcept { return static_cast<std::size_t> (i); }
} // namespace

EQTopologyBase::EQTopologyBase() noexcept
{
    for (int i = 0; i < kNumFilters; ++i)
    {
        const int band = bandOf (i);
        filter (i).setType (band == lowBand    ? EQBandFilter::lowShelf
                            : band == highBand ? EQBandFilter::highShelf
                                               : EQBandFilter::bell);
        filter (i).setFrequency (bandFreqHz[at (band)]);
        filter (i).design();
    }

    for (int i = 0; i < kNumFilters; ++i)
        componentModels[at (i)].init (0, nominalComponentValue[at (bandOf (i))]);
    takeComponentStates();
}

void EQTopologyBase::takeComponentStates() noexcept
{
    for (int b = 0; b < kNumBands; ++b)
        componentLanes[at (b)].takeStates (componentModels[at (2 * b)], componentModels[at (2 * b + 1)]);
}

void EQTopologyBase::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    for (auto& f : bands)
        f.setSampleRate (sampleRate);

    driveAmount = getSaturationTriple()[0];
    updateBandQs();

    componentModelsEnabled = hasComponentModels();
    if (componentModelsEnabled)
    {
        const int type = getComponentModelType();
        nominalComponentValue = getComponentValues();
        componentAmount = getComponentModelAmount();
        for (int i = 0; i < kNumFilters; ++i)
        {
            componentModels[at (i)].init (type, nominalComponentValue[at (bandOf (i))]);
            componentValue[at (i)] = nominalComponentValue[at (bandOf (i))];
        }
        takeComponentStates();
        componentSmoothing = 1.0 - std::exp (-2000.0 / sampleRate);
        for (int b = 0; b < kNumBands; ++b)
            refreshFieldScale (b);
    }

    prepareExtraFilters (sampleRate);
    reset();
}

void EQTopologyBase::reset() noexcept
{
    for (auto& lanes : bandLanes)
        lanes.clear();
    cutLanes.clear();
    for (int i = 0; i < kNumFilters; ++i)
    {
        auto& f = filter (i);
        f.clear();
        // A band left at a re-tuned frequency would otherwise stay there until its
        // component drifts again: the cleared cores start from the set frequency.
        f.setFrequency (limitFrequency (bandFreqHz[at (bandOf (i))]));
    }

    if (componentModelsEnabled)
    {
        for (int i = 0; i < kNumFilters; ++i)
        {
            componentModels[at (i)].clear();
            componentValue[at (i)] = nominalComponentValue[at (bandOf (i))];
        }
        takeComponentStates();
    }

    for (int i = 0; i < kNumFilters; ++i)
        appliedFreqHz[at (i)] = bandFreqHz[at (bandOf (i))];
    retuneCounter = 0;

    resetExtraFilters();
}

void EQTopologyBase::prepareExtraFilters (double) noexcept {}
void EQTopologyBase::resetExtraFilters() noexcept {}

double EQTopologyBase::limitFrequency (double hz) const noexcept
{
    return clampSafe (hz, EQBandFilter::kMinFrequencyHz, EQBandFilter::kMaxFrequencyRatio * sampleRate);
}

void EQTopologyBase::setBandFrequency (int band, double hz) noexcept
{
    bandFreqHz[at (band)] = hz;
    const double limited = limitFrequency (hz);
    filter (2 * band).setFrequency (limited);
    filter (2 * band + 1).setFrequency (limited);
    // The filters now sit at the set value, so that is what the next re-tune compares
    // with. Against the older re-tuned value, a correction within 1e-4 of it would be
    // skipped and the band left uncorrected, by an amount that depends on what was set
    // before (the section sets every band whenever any frequency glides).
    appliedFreqHz[at (2 * band)] = hz;
    appliedFreqHz[at (2 * band + 1)] = hz;
    refreshFieldScale (band);
}

void EQTopologyBase::setBandGain (int band, double dB) noexcept
{
    const double clamped = clampSafe (dB, kMinGainDb, kMaxGainDb);
    filter (2 * band).setGainDb (clamped);
    filter (2 * band + 1).setGainDb (clamped);
    setBandDriveGain (band, clamped);
    updateBandQs();
}

void EQTopologyBase::setBandDriveGain (int band, double dB) noexcept
{
    bandDriveGainDb[at (band)] = dB;
    refreshFieldScale (band);
}

void EQTopologyBase::setLowFrequency (double hz) noexcept { setBandFrequency (lowBand, hz); }
void EQTopologyBase::setMidFrequency (double hz) noexcept { setBandFrequency (midBand, hz); }
void EQTopologyBase::setHighFrequency (double hz) noexcept { setBandFrequency (highBand, hz); }
void EQTopologyBase::setMidLowFrequency (double hz) noexcept { setBandFrequency (midLowBand, hz); }

void EQTopologyBase::setLowGain (double dB) noexcept { setBandGain (lowBand, dB); }
void EQTopologyBase::setMidGain (double dB) noexcept { setBandGain (midBand, dB); }
void EQTopologyBase::setHighGain (double dB) noexcept { setBandGain (highBand, dB); }
void EQTopologyBase::setMidLowGain (double dB) noexcept { setBandGain (midLowBand, dB); }

void EQTopologyBase::setSharp (bool shouldBeSharp) noexcept
{
    if (sharp == shouldBeSharp)
        return;
    sharp = shouldBeSharp;
    updateBandQs();
}

void EQTopologyBase::updateBandQs() noexcept
{
    const auto table = getBandQTable();
    const double drive = getSaturationTriple()[0];
    const double proportionalAmount = getProportionalQAmount();

    for (int b = 0; b < kNumBands; ++b)
    {
        double q = table[at (2 * b + (sharp ? 1 : 0))];
        // Driven circuits narrow their bands as the gain rises.
        if (drive > 1e-6)
            q *= std::abs (filter (2 * b).getGainDb()) * (1.0 / 6.0) * proportionalAmount + 1.0;
        q = clampSafe (q, kMinQ, kMaxQ);
        filter (2 * b).setQ (q);
        filter (2 * b + 1).setQ (q);
    }
}

void EQTopologyBase::refreshFieldScale (int band) noexcept
{
    // Below 1 dB the drive fades in along a smoothstep, so a band at 0 dB leaves its cores
    // untouched and its frequency where it was set.
    const double magnitude = std::abs (bandDriveGainDb[at (band)]);
    const double dG = magnitude < 1.0 ? magnitude : 1.0;
    const double s = (3.0 - 2.0 * dG) * dG * dG;
    const double f = bandFreqHz[at (band)];
    fieldScale[at (band)] = s * componentAmount * (100.0 / ((f > 20.0 ? f : 20.0) + 100.0))
                            * (magnitude * 0.08333333333333333);
}

void EQTopologyBase::processSample (double& left, double& right) noexcept
{
    processBands (left, right, nullptr, nullptr);
}

void EQTopologyBase::processBands (double& left, double& right, EQBandFilter* cutLeft, EQBandFilter* cutRight) noexcept
{
    // The band chain first (low, cut, mid-low, mid, high), both channels as two lanes,
    // noting what enters each band.
    __m128d bandInput[kNumBands];
    __m128d x = _mm_set_pd (right, left);
    bandInput[lowBand] = x;
    x = bandLanes[lowBand].tick (bands[0], bands[1], x);
    if (cutLeft != nullptr)
        x = cutLanes.tick (*cutLeft, *cutRight, x);
    bandInput[midLowBand] = x;
    x = bandLanes[midLowBand].tick (bands[6], bands[7], x);
    bandInput[midBand] = x;
    x = bandLanes[midBand].tick (bands[2], bands[3], x);
    bandInput[highBand] = x;
    x = bandLanes[highBand].tick (bands[4], bands[5], x);
    left = _mm_cvtsd_f64 (x);
    right = _mm_cvtsd_f64 (_mm_unpackhi_pd (x, x));

    if (! componentModelsEnabled)
        return;

    // Then the eight core steps: they need only those inputs and feed nothing but the next
    // re-tune, so they run as independent work.
    const double driveFactor = 0.16 * (driveAmount * supplyFactor) + 0.02;
#if OMBRIX_HAS_WIDE_LANES
    if (wideLanes)
        stepComponentModelsWide (bandInput, driveFactor);
    else
#endif
    {
        const __m128d smoothing = _mm_set1_pd (componentSmoothing);
        for (int b = 0; b < kNumBands; ++b)
        {
            const int i = 2 * b;
            const __m128d field = _mm_mul_pd (_mm_set1_pd (driveFactor * fieldScale[at (b)]), bandInput[b]);
            const __m128d value = componentLanes[at (b)].process (componentModels[at (i)], componentModels[at (i + 1)], field);
            const __m128d previous = _mm_loadu_pd (&componentValue[at (i)]);
            _mm_storeu_pd (&componentValue[at (i)], _mm_add_pd (previous, _mm_mul_pd (_mm_sub_pd (value, previous), smoothing)));
        }
    }

    if (++retuneCounter >= kRetuneInterval)
    {
        retuneCounter = 0;
        retune (cutLeft, cutRight);
    }
}

#if OMBRIX_HAS_WIDE_LANES
void EQTopologyBase::stepComponentModelsWide (const __m128d* bandInput, double driveFactor) noexcept
{
    // Bands 0 and 1 in one register, 2 and 3 in the other: their cores are models 0..3 and
    // 4..7, and their values sit side by side the same way.
    const __m256d smoothing = _mm256_set1_pd (componentSmoothing);
    for (int first = 0; first < kNumBands; first += 2)
    {
        const double scaleFirst = driveFactor * fieldScale[at (first)];
        const double scaleSecond = driveFactor * fieldScale[at (first + 1)];
        const __m256d field = _mm256_mul_pd (_mm256_setr_pd (scaleFirst, scaleFirst, scaleSecond, scaleSecond),
                                             _mm256_set_m128d (bandInput[first + 1], bandInput[first]));
        const int i = 2 * first;
        const __m256d value = EQComponentModelPair::processTwo (componentLanes[at (first)], componentLanes[at (first + 1)],
                                                                &componentModels[at (i)], field);
        const __m256d previous = _mm256_loadu_pd (&componentValue[at (i)]);
        _mm256_storeu_pd (&componentValue[at (i)], _mm256_add_pd (previous, _mm256_mul_pd (_mm256_sub_pd (value, previous), smoothing)));
    }
}
#endif

void EQTopologyBase::retune (EQBandFilter* cutLeft, EQBandFilter* cutRight) noexcept
{
    // The four-lane choice is read here, every few samples, rather than at every sample.
    wideLanes = wideLanesAvailable();

    // Both filters of a band at once, as two SSE2 lanes (each lane the same operations).
    for (const int band : kRetuneBandOrder)
    {
        const double nominal = nominalComponentValue[at (band)];
        if (! (nominal > 1e-12))
            continue;

        // A component above nominal lowers the band, one below nominal raises it.
        const int i = 2 * band;
        const double setHz = bandFreqHz[at (band)];
        const __m128d value = _mm_max_pd (_mm_loadu_pd (&componentValue[at (i)]), _mm_set1_pd (1e-9));
        const __m128d f = clampSafeLanes (_mm_mul_pd (_mm_set1_pd (setHz), _mm_sqrt_pd (_mm_div_pd (_mm_set1_pd (nominal), value))),
                                          _mm_set1_pd (0.5 * setHz), _mm_set1_pd (3.0 * setHz));

        const __m128d applied = _mm_loadu_pd (&appliedFreqHz[at (i)]);
        const __m128d signMask = _mm_set1_pd (-0.0);
        const __m128d change = _mm_div_pd (_mm_andnot_pd (signMask, _mm_sub_pd (f, applied)), _mm_max_pd (applied, _mm_set1_pd (1.0)));
        const int moved = _mm_movemask_pd (_mm_cmpge_pd (change, _mm_set1_pd (1e-4)));
        if (moved == 0)
            continue;

        double lanes[2];
        _mm_storeu_pd (lanes, f);
        for (int lane = 0; lane < 2; ++lane)
        {
            if ((moved & (1 << lane)) != 0)
            {
                filter (i + lane).setFrequency (limitFrequency (lanes[lane]));
                appliedFreqHz[at (i + lane)] = lanes[lane];
            }
        }
    }

    if (cutLeft != nullptr)
    {
        cutLeft->setFrequency (limitFrequency (appliedFreqHz[0]));
        cutRight->setFrequency (limitFrequency (appliedFreqHz[1]));
    }
}

} // namespace ombrix::circuits::eqcore
