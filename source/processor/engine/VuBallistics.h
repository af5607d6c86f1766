#pragma once

namespace ombrix
{

// One VU needle: a band-limiting pre-filter, a full-wave rectifier scaled to a sine's RMS
// and a damped second-order needle that settles to 1 % within 300 ms. A steady sine of
// -6 dBFS RMS reads 0 dB; the needle stops at +3 dB.
class VuBallistics
{
public:
    static constexpr double kReference = 0.5011872336272722;
    static constexpr double kCeiling = 0.7079457843841379;
    static constexpr double kDamping = 1.625433972857355;

    // Computes the coefficients for the host rate (below 1 taken as 48000) and clears the state.
    void prepare (double sampleRate);

    // Clears the filter states and the needle; keeps the coefficients.
    void reset() noexcept;

    // Feeds one host-rate sample; returns the unclamped needle level relative to the reference.
    double processSample (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;

        const double r = (y < 0.0 ? -y : y) * 1.1107207345395915;

        const double hp = (r - (g + k) * s1 - s2) / denominator;
        const double w1 = g * hp;
        const double bp = w1 + s1;
        s1 = bp + w1;
        const double w2 = g * bp;
        const double lp = w2 + s2;
        s2 = lp + w2;

        // Divided by the reference only when read: the block core feeds four meters every
        // host sample and reads them once per block.
        needleAtCeiling = lp < ceiling ? lp : ceiling;
        return lp / reference;
    }

    // The needle in dB (20 log10), -60 when it rests at or below 1e-10.
    double getLevelDb() const noexcept;

    double getPreFilterCornerHz() const noexcept { return cornerHz; }

private:
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
    double g = 0;
    double k = 0;
    double denominator = 0;
    double reference = 0;
    double ceiling = 0;
    double needleAtCeiling = 0; // the needle times the reference
    double cornerHz = 0;
};

} // namespace ombrix
