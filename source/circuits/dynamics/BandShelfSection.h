#pragma once

#include "circuits/core/GlidingValue.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/dynamics/ShelfFilter.h"
#include "circuits/dynamics/SidechainFilter.h"
#include "circuits/core/SwitchFade.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace ombrix::circuits
{

/** The frame shared by the sections that tame one band without splitting the signal:
    the detector hears the band through a sidechain filter at the crossover, and the
    measured reduction becomes the gain of a shelving filter at the same crossover, one
    per channel. The frame holds the filters, the gliding threshold and crossover, makeup
    and parallel amount, the shelf gain law (linked or per channel), auto gain, the enable
    fade and the discrete settings that change behind it. The sections built on it supply
    the detector: compressor characters, or a clipping model. */
class BandShelfSection
{
public:
    /** Threshold clamped to [-18, 6] dB; glides over 5 ms. */
    void setThresholdDb (double db) noexcept;

    /** Crossover clamped to the section's range; glides over 20 ms. */
    void setCrossoverHz (double hz) noexcept;

    void setMakeupDb (double db) noexcept;     // [-12, 12] dB, glides over 30 ms
    void setParallelMix (double mix) noexcept; // [0, 1], glides over 30 ms
    void setEnabled (bool on) noexcept
    {
        fade.setEnabled (on);
        controlsAtRest = false;
    }

    /** Discrete settings: applied behind a 1.5 ms fade to the dry signal, a 10 ms hold and
        a 20 ms fade back; a value equal to the one waiting (or applied) changes nothing. */
    void setModel (int index) noexcept { request (model, index); }
    void setSoftKnee (bool on) noexcept { request (softKnee, on); }
    void setPostCompressor (bool on) noexcept { request (postCompressor, on); }
    void setLink (bool on) noexcept { request (link, on); }

    /** Written by the processor every block. */
    bool autoGainEnabled = false;

    /** The shared supply; not owned, null until the processor hands it over. */
    PowerSupply* supply = nullptr;

    /** Placement the block core reads once per sample: after the EQ/compressor pair. */
    bool isPostCompressor() const noexcept { return postCompressor.get(); }

    /** The reduction the meters read, in dB, positive when the gain is lowered. */
    double gainReductionDb() const noexcept { return reductionForMeters; }

    int getModel() const noexcept { return model.get(); }
    bool isSoftKnee() const noexcept { return softKnee.get(); }
    bool isLinked() const noexcept { return link.get(); }
    bool isChangePending() const noexcept { return fade.isPending(); }
    double getSampleRate() const noexcept { return sampleRate; }
    double getEnableGain() const noexcept { return fade.gain(); }
    double getThresholdDb() const noexcept { return thresholdDb; }
    double getCrossoverHz() const noexcept { return crossoverHz; }
    double getAppliedCrossoverHz() const noexcept { return crossover.getApplied(); }
    double getAutoGainDb() const noexcept { return autoGainDb; }

    /** The gain designed into a channel's shelf (0 left, 1 right), in dB. */
    double getShelfGainDb (int channel) const noexcept { return channel == 0 ? shelfLeft.gainDb : shelfRight.gainDb; }

protected:
    BandShelfSection (bool highBand, double initialCrossoverHz, double minCrossoverHz, double maxCrossoverHz) noexcept;

    struct ControlEvents
    {
        bool crossoverMoved = false; // feed filters and shelves redesigned at getAppliedCrossoverHz()
        bool thresholdMoved = false; // hand getAppliedThresholdDb() to the detector
        bool applyPending = false;   // the wet share is silent: apply the discrete settings now
    };

    /** Rate floor, every coefficient, filters at the crossover with 0 dB shelves, the
        threshold re-clamped and snapped. The caller resets afterwards. */
    void prepareFrame (double newSampleRate) noexcept;

    /** Filter states, smoothed levels, fade, gains and crossover back to their set values.
        The caller applies its pending settings first. */
    void resetFrame() noexcept;

    /** First step of every sample: makeup, parallel, crossover and threshold glides and
        the fade. Inline, so the events stay in registers: built in memory by a call and read
        back whole, they stalled on the store. */
    static bool sameBits (double a, double b) noexcept
    {
        return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
    }

    ControlEvents updateControls() noexcept
    {
        ControlEvents events;

        // Once a step has left every glide bit for bit where it was (a one-pole follower
        // often stops a few units of the last place short of its target, for good) and the
        // fade sits at its target, every later step would too: they are skipped until a
        // setting changes.
        if (controlsAtRest)
            return events;

        const double makeupBefore = makeupSmoothedDb;
        const double parallelBefore = parallelSmoothed;
        const double crossoverBefore = crossover.getSmoothed();
        const double thresholdBefore = threshold.getSmoothed();

        makeupSmoothedDb += (makeupDb - makeupSmoothedDb) * levelSmoothing;
        parallelSmoothed += (parallel - parallelSmoothed) * levelSmoothing;

        if (crossover.advance())
        {
            designFilters();
            events.crossoverMoved = true;
        }

        events.thresholdMoved = threshold.advance();
        events.applyPending = fade.advance();

        controlsAtRest = sameBits (makeupBefore, makeupSmoothedDb) && sameBits (parallelBefore, parallelSmoothed)
                         && ! events.crossoverMoved && sameBits (crossoverBefore, crossover.getSmoothed())
                         && ! events.thresholdMoved && sameBits (thresholdBefore, threshold.getSmoothed())
                         && fade.isSettled();
        return events;
    }

    /** The channels one by one, or both at once (left in the low lane). A section uses one
        form or the other, never both: they keep separate states. The one-by-one form keeps
        its states in the filters themselves, so a caller that reads the channels apart never
        reloads a pair its two lanes stored separately (a stall on every sample). */
    double feedLeft (double x) noexcept { return sidechainLeft.process (x); }
    double feedRight (double x) noexcept { return sidechainRight.process (x); }
    __m128d feedBoth (__m128d x) noexcept { return sidechainPair.process (x); }

    /** Auto gain and shelf gains from the reduction (linked) or the per-channel
        reductions (unlinked), all in dB. */
    void followReduction (double reductionDb, double leftDb, double rightDb) noexcept
    {
        autoGainDb += (std::abs (reductionDb) - autoGainDb) * autoGainSmoothing;
        reductionForMeters = reductionDb;

        // Auto gain compensates before the parallel scaling, so a parallel blend scales the
        // compensated gain as a whole.
        const double base = (autoGainEnabled ? autoGainDb : 0.0) + makeupSmoothedDb;

        if (link.get())
            followLinked ((base - reductionDb) * parallelSmoothed);
        else
            followUnlinked ((base - leftDb) * parallelSmoothed, (base - rightDb) * parallelSmoothed);
    }

    /** Each channel through its shelf, mixed with its input by the enable fade. */
    void shelve (double& left, double& right) noexcept
    {
        // fade.mix on both lanes: dry * (1 - gain) + wet * gain. The pair is loaded lane by
        // lane from the caller's samples, never assembled in memory and read back whole.
        const __m128d dry = _mm_loadh_pd (_mm_load_sd (&left), &right);
        const __m128d wet = shelfPair.process (dry);
        const __m128d gain = _mm_set1_pd (fade.gain());
        const __m128d mixed = _mm_add_pd (_mm_mul_pd (dry, _mm_sub_pd (_mm_set1_pd (1.0), gain)), _mm_mul_pd (wet, gain));
        left = _mm_cvtsd_f64 (mixed);
        right = _mm_cvtsd_f64 (_mm_unpackhi_pd (mixed, mixed));
    }

    /** After the link changes the two shelves may hold different gains while the linked
        gain sits close to one of them: redesign both on the next sample. */
    void redesignShelvesNext() noexcept { shelvesStale = true; }

    /** True while updateControls() skips its steps. */
    bool areControlsAtRest() const noexcept { return controlsAtRest; }

    double getAppliedThresholdDb() const noexcept { return threshold.getApplied(); }
    double getSmoothedThresholdDb() const noexcept { return threshold.getSmoothed(); }

    template <typename T>
    void request (PendingValue<T>& setting, T value) noexcept
    {
        if (setting.request (value))
        {
            fade.armHold();
            controlsAtRest = false;
        }
    }

    double sampleRate = 48000.0;
    double thresholdDb = -6.0;
    double crossoverHz;
    double makeupDb = 0.0;
    double makeupSmoothedDb = 0.0;
    double parallel = 0.5;
    double parallelSmoothed = 0.5;
    double levelSmoothing = 0.0;
    double autoGainDb = 0.0;
    double autoGainSmoothing = 0.0;
    double reductionForMeters = 0.0;

    PendingValue<int> model { 0 };
    PendingValue<bool> softKnee { true };
    PendingValue<bool> postCompressor { false };
    PendingValue<bool> link { true };
    SwitchFade fade;

private:
    void designFilters() noexcept;
    // The shelves are redesigned only when their gain has moved this far since the last design.
    static constexpr double kShelfRedesignDb = 0.05;

    void followLinked (double targetDb) noexcept
    {
        gainDb += (targetDb - gainDb) * gainSmoothing;

        if (shelvesStale || std::abs (gainDb - appliedGainDb) > kShelfRedesignDb)
            redesignLinkedShelves();

        // A later switch to unlinked mode starts from the linked gain.
        gainLeftDb = gainRightDb = gainDb;
        appliedGainLeftDb = appliedGainRightDb = appliedGainDb;
    }

    void redesignLinkedShelves() noexcept;
    void followUnlinked (double targetLeftDb, double targetRightDb) noexcept;

    const bool highBand;
    const double minCrossoverHz;
    const double maxCrossoverHz;

    void takeShelfDesigns() noexcept
    {
        shelfPair.setLane (0, shelfLeft);
        shelfPair.setLane (1, shelfRight);
    }

    // The filter objects design the coefficients (and the sidechain ones run feedLeft and
    // feedRight); the pairs run both channels in one register.
    SidechainFilter sidechainLeft, sidechainRight;
    ShelfFilter shelfLeft, shelfRight;
    BiquadPair sidechainPair, shelfPair;
    GlidingValue threshold { 0.05 };
    GlidingValue crossover { 1.0 };

    double gainDb = 0.0, gainLeftDb = 0.0, gainRightDb = 0.0;
    double appliedGainDb = 0.0, appliedGainLeftDb = 0.0, appliedGainRightDb = 0.0;
    double gainSmoothing = 0.0;
    bool shelvesStale = false;
    bool controlsAtRest = false;
};

} // namespace ombrix::circuits
