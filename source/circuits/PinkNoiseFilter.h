#pragma once

namespace ombrix::circuits
{

/** Turns white noise into pink (-3 dB per octave) with six one-pole sections and a
    one-sample tap, then blends it with the white input: blend 0 passes white noise,
    blend 1 gives pure pink. */
class PinkNoiseFilter
{
public:
    explicit PinkNoiseFilter (double initialBlend = 0.0) noexcept : blend (initialBlend) {}

    void setBlend (double newBlend) noexcept { blend = newBlend; }
    double getBlend() const noexcept { return blend; }

    /** Clears the filter states (the blend stays). */
    void reset() noexcept { b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0; }

    /** One white sample in, one noise sample out. */
    double process (double white) noexcept
    {
        b0 = 0.99886 * b0 + 0.0555179 * white;
        b1 = 0.99332 * b1 + 0.0750759 * white;
        b2 = 0.969 * b2 + 0.153852 * white;
        b3 = 0.8665 * b3 + 0.3104856 * white;
        b4 = 0.55 * b4 + 0.5329522 * white;
        b5 = -0.7616 * b5 - 0.016898 * white;
        const double pink = 0.11 * (b0 + b1 + b2 + b3 + b4 + b5 + b6) + 0.058982 * white;
        b6 = 0.115926 * white;
        return (1.0 - blend) * white + blend * pink;
    }

private:
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0, b5 = 0.0, b6 = 0.0;
    double blend = 0.0;
};

} // namespace ombrix::circuits
