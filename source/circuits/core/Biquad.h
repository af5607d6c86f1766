#pragma once

#include <emmintrin.h>

namespace ombrix::circuits
{

/** A second-order section in direct form I with coefficients normalised by a0. Direct
    form I keeps its states as past inputs and outputs, so a redesign between two samples
    (a gliding corner, a moving shelf gain) continues without a step. */
class Biquad
{
public:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** Past inputs and outputs. A block run may carry them in registers and hand them
        back, so they can be read and written as a whole. */
    struct State
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * state.x1 + b2 * state.x2 - a1 * state.y1 - a2 * state.y2;
        state.x2 = state.x1;
        state.x1 = x;
        state.y2 = state.y1;
        state.y1 = y;
        return y;
    }

    void reset() noexcept { state = {}; }

    State& getState() noexcept { return state; }
    const State& getState() const noexcept { return state; }

private:
    State state;
};

/** Two Biquads, left and right, in the two lanes of one SSE2 register: each lane runs
    exactly Biquad::process's operations in its order. The coefficients are designed by
    Biquad objects and copied in; the pair holds the states. */
class BiquadPair
{
public:
    /** Takes the coefficients of `design` into lane 0 (left) or 1 (right); states kept. */
    void setLane (int lane, const Biquad& design) noexcept
    {
        b0[lane] = design.b0;
        b1[lane] = design.b1;
        b2[lane] = design.b2;
        a1[lane] = design.a1;
        a2[lane] = design.a2;
    }

    /** One sample of both lanes: x holds left in the low lane, right in the high lane. */
    __m128d process (__m128d x) noexcept
    {
        const __m128d px1 = _mm_load_pd (x1);
        const __m128d py1 = _mm_load_pd (y1);
        __m128d y = _mm_add_pd (_mm_mul_pd (_mm_load_pd (b0), x), _mm_mul_pd (_mm_load_pd (b1), px1));
        y = _mm_add_pd (y, _mm_mul_pd (_mm_load_pd (b2), _mm_load_pd (x2)));
        y = _mm_sub_pd (y, _mm_mul_pd (_mm_load_pd (a1), py1));
        y = _mm_sub_pd (y, _mm_mul_pd (_mm_load_pd (a2), _mm_load_pd (y2)));
        _mm_store_pd (x2, px1);
        _mm_store_pd (x1, x);
        _mm_store_pd (y2, py1);
        _mm_store_pd (y1, y);
        return y;
    }

    /** One sample of one lane alone, for callers that run the channels apart. */
    double processLane (int lane, double x) noexcept
    {
        const double y = b0[lane] * x + b1[lane] * x1[lane] + b2[lane] * x2[lane] - a1[lane] * y1[lane] - a2[lane] * y2[lane];
        x2[lane] = x1[lane];
        x1[lane] = x;
        y2[lane] = y1[lane];
        y1[lane] = y;
        return y;
    }

    void reset() noexcept
    {
        for (int lane = 0; lane < 2; ++lane)
            x1[lane] = x2[lane] = y1[lane] = y2[lane] = 0.0;
    }

private:
    alignas (16) double b0[2] { 1.0, 1.0 };
    alignas (16) double b1[2] {};
    alignas (16) double b2[2] {};
    alignas (16) double a1[2] {};
    alignas (16) double a2[2] {};
    alignas (16) double x1[2] {};
    alignas (16) double x2[2] {};
    alignas (16) double y1[2] {};
    alignas (16) double y2[2] {};
};

} // namespace ombrix::circuits
