#pragma once

#include "circuits/dynamics/BandShelfSection.h"
#include "circuits/dynamics/DpxClipper.h"
#include "circuits/dynamics/KneeGainComputer.h"

#include <cstdint>

namespace ombrix::circuits
{

/** Tames the high band the way a soft clipper would without clipping the audio: it
    measures how much a clipping model would take off the band above the crossover and
    applies that as the gain of a high shelf. Model 0 "Tube" reads the band's power on a
    static curve driven by the threshold; model 1 "DPX" runs the band through a fast peak
    limiter and measures the drop of its RMS level. */
class HFSoftClipSection : public BandShelfSection
{
public:
    static constexpr int kTube = 0;
    static constexpr int kDpx = 1;

    HFSoftClipSection() noexcept;

    /** Rate floor 1000 Hz; filters, clipper and coefficients; then reset. */
    void prepare (double sampleRate) noexcept;

    /** Filters, clipper, measurements and gains back to rest; pending settings applied. */
    void reset() noexcept;

    /** Accepted for the common section shape: the models have no component spread. */
    void setSeed (std::uint64_t, double) noexcept {}

    /** Deferred; 0 "Tube", 1 "DPX" (outside values take the nearer one). */
    void setModel (int index) noexcept { request (model, index > kTube ? kDpx : kTube); }

    /** Makeup acts on the shelf; the clipper itself always runs at unity output. */
    void setMakeupDb (double db) noexcept;

    /** Per-channel reductions the meters read, in dB. */
    double gainReductionLeftDb() const noexcept { return reductionLeftDb; }
    double gainReductionRightDb() const noexcept { return reductionRightDb; }

    /** One stereo sample in place, at the oversampled rate. */
    void processSample (double& left, double& right) noexcept;

    const DpxClipper& getDpx() const noexcept { return dpx; }
    const KneeGainComputer& getTubeCurve() const noexcept { return tubeCurve; }

    /** The reduction one measurement asks for: mean squares of the band before and after
        the clipping model, and the number of channels the mean square stands for. */
    double measurementReductionDb (double inMeanSquare, double outMeanSquare, double scale) const noexcept;

private:
    void applyPending() noexcept;
    void follow (double& reduction, double target) const noexcept
    {
        reduction += (target - reduction) * (target > reduction ? reductionAttack : reductionRelease);
    }

    DpxClipper dpx;
    KneeGainComputer tubeCurve;

    double meanSquareSmoothing = 0.0;
    double inLeft = 0.0, inRight = 0.0, outLeft = 0.0, outRight = 0.0;
    double inLinked = 0.0, outLinked = 0.0;

    double reductionAttack = 0.0;
    double reductionRelease = 0.0;
    double reductionLeftDb = 0.0, reductionRightDb = 0.0, reductionDb = 0.0;
};

} // namespace ombrix::circuits
