#pragma once

#include "circuits/core/SampleRate.h"
#include "circuits/filter/SvfStage.h"

#include <cmath>

namespace ombrix::circuits
{

class FilterSection;

namespace filtercore
{
constexpr double kMinHighCutHz = 4000.0, kMaxHighCutHz = 22000.0;
constexpr double kMinLowCutHz = 15.0, kMaxLowCutHz = 200.0;
constexpr double kButterworthQ = 0.7071, kSharpQ = 1.2;
// The pole qualities of a fourth-order Butterworth response.
constexpr double kButterworth4Q1 = 0.541196100146197, kButterworth4Q2 = 1.3065629648763766;
constexpr double kRedesignThresholdHz = 1e-6;

// Cutoff bookkeeping shared by both cores: clamps each cutoff to its range and
// redesigns a side only when its cutoff moves by 1e-6 Hz or more (so a resting
// cutoff costs nothing, a gliding one a redesign per sample).
template <typename Core>
class CutoffBookkeeping
{
public:
    // Floors the rate at 1000 Hz, redesigns every stage and clears the states.
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = sanitiseSampleRate (newSampleRate);
        highCut = SvfTuning::make (highCut.hz, sampleRate);
        lowCut = SvfTuning::make (lowCut.hz, sampleRate);
        core().designLowCut();
        core().designHighCut();
        core().clear();
    }

    void setHighCut (double hz) noexcept
    {
        const double clamped = clampSafe (hz, kMinHighCutHz, kMaxHighCutHz);
        if (movedEnough (highCut.hz, clamped))
            setHighCut (SvfTuning::make (clamped, sampleRate));
    }

    void setLowCut (double hz) noexcept
    {
        const double clamped = clampSafe (hz, kMinLowCutHz, kMaxLowCutHz);
        if (movedEnough (lowCut.hz, clamped))
            setLowCut (SvfTuning::make (clamped, sampleRate));
    }

    // As above, with the tangent computed once by the caller for an in-range cutoff
    // at this core's rate (the section tunes four cores from one cutoff).
    void setHighCut (const SvfTuning& tuning) noexcept
    {
        if (! movedEnough (highCut.hz, tuning.hz))
            return;
        highCut = tuning;
        core().designHighCut();
    }

    void setLowCut (const SvfTuning& tuning) noexcept
    {
        if (! movedEnough (lowCut.hz, tuning.hz))
            return;
        lowCut = tuning;
        core().designLowCut();
    }

    // Redesigns only when the flag changes.
    void setSharp (bool shouldBeSharp) noexcept
    {
        if (sharp == shouldBeSharp)
            return;
        sharp = shouldBeSharp;
        core().designLowCut();
        core().designHighCut();
    }

    double getSampleRate() const noexcept { return sampleRate; }
    double getHighCutHz() const noexcept { return highCut.hz; }
    double getLowCutHz() const noexcept { return lowCut.hz; }
    bool isSharp() const noexcept { return sharp; }

protected:
    static bool movedEnough (double from, double to) noexcept
    {
        return ! (std::abs (to - from) < kRedesignThresholdHz);
    }

    Core& core() noexcept { return static_cast<Core&> (*this); }

    double sampleRate = 48000.0;
    SvfTuning highCut { kMaxHighCutHz, 0.0 }, lowCut { kMinLowCutHz, 0.0 };
    bool sharp = false;
};
} // namespace filtercore

// 12 dB per octave core: a high-pass (the low cut) followed by a low-pass (the high cut),
// one stage each; the low-cut resonance comes from the section's model.
class FilterCore12dB : public filtercore::CutoffBookkeeping<FilterCore12dB>
{
public:
    FilterCore12dB() noexcept { prepare (48000.0); }

    void clear() noexcept
    {
        lowCutStage.clear();
        highCutStage.clear();
    }

    // Normal and sharp low-cut Q (each at least 0.001); always redesigns.
    void setLowCutQ (double normalQ, double sharpQ) noexcept
    {
        lowCutQ = normalQ > 0.001 ? normalQ : 0.001;
        lowCutQSharp = sharpQ > 0.001 ? sharpQ : 0.001;
        designLowCut();
    }

    // One sample: the low cut blended in by lowAmount, then the high cut by highAmount.
    double process (double x, double lowAmount, double highAmount) noexcept
    {
        const double hp = lowCutStage.tickHighPass (x);
        const double y = lowAmount * hp + (1.0 - lowAmount) * x;
        const double lp = highCutStage.tickLowPass (y);
        return highAmount * lp + (1.0 - highAmount) * y;
    }

    // A left and a right core as two SSE2 lanes, each with its own design and state: the
    // same values as process() on each.
    static void processPair (FilterCore12dB& a, FilterCore12dB& b, double xA, double xB, double lowAmount,
                             double highAmount, double& yA, double& yB) noexcept
    {
        const __m128d x = _mm_set_pd (xB, xA);
        const __m128d low = _mm_set1_pd (lowAmount), high = _mm_set1_pd (highAmount), one = _mm_set1_pd (1.0);
        const __m128d hp = SvfStage::tickHighPassPair (a.lowCutStage, b.lowCutStage, x);
        const __m128d y = _mm_add_pd (_mm_mul_pd (low, hp), _mm_mul_pd (_mm_sub_pd (one, low), x));
        const __m128d lp = SvfStage::tickLowPassPair (a.highCutStage, b.highCutStage, y);
        const __m128d out = _mm_add_pd (_mm_mul_pd (high, lp), _mm_mul_pd (_mm_sub_pd (one, high), y));
        yA = _mm_cvtsd_f64 (out);
        yB = _mm_cvtsd_f64 (_mm_unpackhi_pd (out, out));
    }

    double getLowCutStageQ() const noexcept { return 1.0 / lowCutStage.k; }
    double getHighCutStageQ() const noexcept { return 1.0 / highCutStage.k; }

private:
    friend class filtercore::CutoffBookkeeping<FilterCore12dB>;
    friend class FilterSection;

    void designLowCut() noexcept { lowCutStage.design (lowCut, sharp ? lowCutQSharp : lowCutQ); }
    void designHighCut() noexcept
    {
        highCutStage.design (highCut, sharp ? filtercore::kSharpQ : filtercore::kButterworthQ);
    }

    double lowCutQ = filtercore::kButterworthQ, lowCutQSharp = filtercore::kSharpQ;
    SvfStage lowCutStage, highCutStage;
};

// 24 dB per octave core: two stages per side with the Butterworth pole pair; sharp lifts
// the resonance of the second stage.
class FilterCore24dB : public filtercore::CutoffBookkeeping<FilterCore24dB>
{
public:
    FilterCore24dB() noexcept { prepare (48000.0); }

    void clear() noexcept
    {
        lowCutStage1.clear();
        lowCutStage2.clear();
        highCutStage1.clear();
        highCutStage2.clear();
    }

    // Every stage ticks every sample whatever the amounts, so blending never starts cold.
    double process (double x, double lowAmount, double highAmount) noexcept
    {
        const double hp = lowCutStage2.tickHighPass (lowCutStage1.tickHighPass (x));
        const double y = lowAmount * hp + (1.0 - lowAmount) * x;
        const double lp = highCutStage2.tickLowPass (highCutStage1.tickLowPass (y));
        return highAmount * lp + (1.0 - highAmount) * y;
    }

    // A left and a right core as two SSE2 lanes, each with its own design and state: the
    // same values as process() on each.
    static void processPair (FilterCore24dB& a, FilterCore24dB& b, double xA, double xB, double lowAmount,
                             double highAmount, double& yA, double& yB) noexcept
    {
        const __m128d x = _mm_set_pd (xB, xA);
        const __m128d low = _mm_set1_pd (lowAmount), high = _mm_set1_pd (highAmount), one = _mm_set1_pd (1.0);
        const __m128d hp = SvfStage::tickHighPassPair (a.lowCutStage2, b.lowCutStage2,
                                                       SvfStage::tickHighPassPair (a.lowCutStage1, b.lowCutStage1, x));
        const __m128d y = _mm_add_pd (_mm_mul_pd (low, hp), _mm_mul_pd (_mm_sub_pd (one, low), x));
        const __m128d lp = SvfStage::tickLowPassPair (a.highCutStage2, b.highCutStage2,
                                                      SvfStage::tickLowPassPair (a.highCutStage1, b.highCutStage1, y));
        const __m128d out = _mm_add_pd (_mm_mul_pd (high, lp), _mm_mul_pd (_mm_sub_pd (one, high), y));
        yA = _mm_cvtsd_f64 (out);
        yB = _mm_cvtsd_f64 (_mm_unpackhi_pd (out, out));
    }

    double getSecondStageQ() const noexcept { return 1.0 / lowCutStage2.k; }

private:
    friend class filtercore::CutoffBookkeeping<FilterCore24dB>;
    friend class FilterSection;

    void designLowCut() noexcept
    {
        lowCutStage1.design (lowCut, filtercore::kButterworth4Q1);
        lowCutStage2.design (lowCut, sharp ? filtercore::kSharpQ : filtercore::kButterworth4Q2);
    }

    void designHighCut() noexcept
    {
        highCutStage1.design (highCut, filtercore::kButterworth4Q1);
        highCutStage2.design (highCut, sharp ? filtercore::kSharpQ : filtercore::kButterworth4Q2);
    }

    SvfStage lowCutStage1, lowCutStage2, highCutStage1, highCutStage2;
};

} // namespace ombrix::circuits
