#pragma once

#include "circuits/dynamics/CompMath.h"
#include "circuits/dynamics/CompressorCharacters.h"
#include "circuits/core/GlidingValue.h"
#include "circuits/analog/PowerSupply.h"
#include "circuits/core/SwitchFade.h"

#include <cstdint>

namespace ombrix::circuits
{

/** The full-band main compressor: the selected character runs on the signal itself and
    its output, with makeup and auto gain, is blended with the dry input by the parallel
    amount. */
class CompressorSection
{
public:
    CompressorSection() noexcept;

    /** Rate floor 1000 Hz; the characters prepared and given the section's settings. Only
        the first preparation resets: later ones (a new oversampling factor) keep the fade
        and the smoothed makeup and parallel amount. */
    void prepare (double sampleRate) noexcept;

    /** Characters and smoothed values back to rest; pending settings applied. */
    void reset() noexcept;

    void setSeed (std::uint64_t seed, double spread) noexcept;

    void setThresholdDb (double db) noexcept;  // [-18, 6] dB; 5.9 and above bypasses the characters
    void setCrossoverHz (double hz) noexcept;  // [20, 400] Hz: the characters' detector corner
    void setAttackMs (double ms) noexcept;     // [0.1, 500] ms
    void setReleaseMs (double ms) noexcept;    // [50, 8000] ms
    void setRatio (double ratio) noexcept;     // [1, 20]
    void setMakeupDb (double db) noexcept;     // [-12, 12] dB
    void setParallelMix (double mix) noexcept; // [0, 1]
    void setEnabled (bool on) noexcept
    {
        fade.setEnabled (on);
        controlsAtRest = false;
    }

    /** Discrete settings, applied behind the switch fade. */
    void setModel (int index) noexcept { request (model, index); }
    void setSoftKnee (bool on) noexcept { request (softKnee, on); }
    void setLink (bool on) noexcept { request (link, on); }
    void setNoiseEnabled (bool on) noexcept { request (noise, on); }

    /** The "Amok" limiter stage: at once while another character runs, behind the switch
        fade while "Amok" does. */
    void setAmokLimiter (bool on) noexcept;

    void setAgeWear (double wear, double wearA, double wearB, double noiseScale) noexcept
    {
        characters.setAgeWear (wear, wearA, wearB, noiseScale);
    }

    /** Written by the processor every block. */
    bool autoGainEnabled = false;

    /** The shared supply; not owned, null until the processor hands it over. */
    PowerSupply* supply = nullptr;

    /** Reductions the meters read, in dB, positive when the gain is lowered. The
        per-channel values are the selected character's, and 0 while the threshold
        bypasses the characters. */
    double gainReductionDb() const noexcept { return reductionDb; }
    double gainReductionLeftDb() const noexcept;
    double gainReductionRightDb() const noexcept;

    /** One stereo sample in place, at the oversampled rate. */
    void processSample (double& left, double& right) noexcept;

    int getModel() const noexcept { return model.get(); }
    bool isSoftKnee() const noexcept { return softKnee.get(); }
    bool isLinked() const noexcept { return link.get(); }
    bool isNoiseEnabled() const noexcept { return noise.get(); }
    bool isAmokLimiterEnabled() const noexcept { return amokLimiter.get(); }
    bool isChangePending() const noexcept { return fade.isPending(); }
    /** True while processSample skips the steps of its settled glides and fade. */
    bool areControlsAtRest() const noexcept { return controlsAtRest; }
    double getEnableGain() const noexcept { return fade.gain(); }
    double getSampleRate() const noexcept { return sampleRate; }
    double getThresholdDb() const noexcept { return thresholdDb; }
    double getCrossoverHz() const noexcept { return crossoverHz; }
    double getAttackMs() const noexcept { return attackMs; }
    double getReleaseMs() const noexcept { return releaseMs; }
    double getRatio() const noexcept { return ratio; }
    double getAutoGainDb() const noexcept { return autoGainDb; }
    double getMakeupGain() const noexcept { return makeupGain; }
    const CompressorCharacters& getCharacters() const noexcept { return characters; }

private:
    template <typename T>
    void request (PendingValue<T>& setting, T value) noexcept
    {
        if (setting.request (value))
        {
            fade.armHold();
            controlsAtRest = false;
        }
    }

    void applyPending() noexcept;

    // One step of makeup, parallel amount, threshold and crossover glides and the fade.
    // Once a step has left all of them bit for bit where they were and the fade is settled,
    // every later step would too: the steps are skipped until a setting changes.
    void advanceControls() noexcept;
    bool charactersBypassed() const noexcept { return thresholdDb >= kBypassThresholdDb; }

    // From this threshold on the compressor cannot reach the signal: only makeup and the
    // parallel blend act.
    static constexpr double kBypassThresholdDb = 5.9;

    CompressorCharacters characters;
    double sampleRate = 48000.0;
    bool initialised = false;

    double thresholdDb = -6.0;
    GlidingValue threshold { 0.05 };
    double crossoverHz = 120.0;
    GlidingValue crossover { 1.0 };
    double attackMs = 10.0;
    double releaseMs = 200.0;
    double ratio = 4.0;

    double makeupDb = 0.0;
    double makeupLastDb = 0.0;
    double makeupTargetGain = 1.0;
    double makeupGain = 1.0;
    double parallel = 0.5;
    double parallelSmoothed = 0.5;
    double levelSmoothing = 0.0;

    PendingValue<int> model { 0 };
    PendingValue<bool> softKnee { true };
    PendingValue<bool> link { true };
    PendingValue<bool> noise { true };
    PendingValue<bool> amokLimiter { true };
    SwitchFade fade;
    bool controlsAtRest = false;

    double reductionDb = 0.0;
    double autoGainDb = 0.0;
    double autoGainSmoothing = 0.0;
    ReductionGainCache compensationCache; // the auto gain stands still while nothing is reduced
};

} // namespace ombrix::circuits
