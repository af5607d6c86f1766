#pragma once

#include "circuits/core/FastMathPair.h"
#include "circuits/core/FastMathQuad.h"
#include "circuits/core/WideLanes.h"

#include <cstddef>
#include <emmintrin.h>
#include <immintrin.h>
#include <utility>

namespace ombrix::circuits::transformerlanes
{

// The lane types the transformer's kernels (TransformerLaneKernels.inl) are written over, one
// core per lane: the fast maths' lane types with what the cores' maths needs besides.

/** Two lanes of SSE2. */
struct PairLanes : fastmath::PairLanes
{
    static Value splat (double x) noexcept { return _mm_set1_pd (x); }
    /** x in every lane as a value the compiler cannot re-make: a loop then reads it from a
        register or in place from the stack, where a plain constant would be rebuilt from its
        scalar (a load and an unpack) at each use. */
    static Value held (double x) noexcept
    {
        Value v = _mm_set1_pd (x);
        asm(""
            : "+x"(v));
        return v;
    }
    static Value zero() noexcept { return _mm_setzero_pd(); }
    static Value sqrt (Value x) noexcept { return _mm_sqrt_pd (x); }
    /** !(a > b) and !(a <= b): set for a NaN lane. */
    static Value notGreater (Value a, Value b) noexcept { return _mm_cmpngt_pd (a, b); }
    static Value notLessEqual (Value a, Value b) noexcept { return _mm_cmpnle_pd (a, b); }

    /** Lane l takes f (l). */
    template <typename F>
    static Value fromLanes (F&& f) noexcept
    {
        return _mm_set_pd (f (1), f (0));
    }
    /** Lane l takes from[l][j]. */
    static Value loadLanes (const double* const* from, std::size_t j) noexcept { return _mm_set_pd (from[1][j], from[0][j]); }
    /** Lane l goes to to[l][j]; with skipNull only where to[l] is not null. */
    template <bool skipNull>
    static void storeLanes (double* const* to, std::size_t j, Value v) noexcept
    {
        if (! skipNull || to[0] != nullptr)
            _mm_storel_pd (to[0] + j, v);
        if (! skipNull || to[1] != nullptr)
            _mm_storeh_pd (to[1] + j, v);
    }
};

/** N values of lane type L side by side, each operation on all N before the next: their
    dependency chains are independent, and written next to each other in the instruction
    stream the processor's schedulers, which hold little more than one hysteresis step, work
    on all of them at once instead of one chain at a time. Lane l is lane l % L::kWidth of
    part l / L::kWidth. */
template <typename L, int N>
struct SideBySide
{
    using Part = typename L::Value;
    using PartBits = typename L::Bits;
    struct Value
    {
        Part part[N];
    };
    struct Bits
    {
        PartBits part[N];
    };
    static constexpr int kWidth = N * L::kWidth;
    static constexpr int kAlignment = L::kAlignment;
    static constexpr int kAllLanes = (1 << kWidth) - 1;

    /** f's results for parts 0 .. N - 1, f taking the parts of its arguments. */
    template <typename R, typename F, typename... A>
    [[gnu::always_inline]] static R map (F f, const A&... a) noexcept
    {
        return [&]<int... r> (std::integer_sequence<int, r...>) __attribute__ ((always_inline))
        {
            const auto one = [&]<int p>() __attribute__ ((always_inline)) { return f (a.part[p]...); };
            return R { { one.template operator()<r>()... } };
        }
        (std::make_integer_sequence<int, N> {});
    }

    static const auto& constants() noexcept
    {
        return L::constants();
    }
    [[gnu::always_inline]] static Value load (const fastmath::PairValue& x) noexcept
    {
        const Part v = L::load (x);
        return map<Value> ([v] (const Part&) { return v; }, Value {});
    }
    [[gnu::always_inline]] static Bits load (const fastmath::PairBits& x) noexcept
    {
        const PartBits v = L::load (x);
        return map<Bits> ([v] (const PartBits&) { return v; }, Bits {});
    }
    [[gnu::always_inline]] static Value load (const double* x) noexcept
    {
        Value v;
        for (int r = 0; r < N; ++r)
            v.part[r] = L::load (x + r * L::kWidth);
        return v;
    }
    [[gnu::always_inline]] static void store (double* to, Value x) noexcept
    {
        for (int r = 0; r < N; ++r)
            L::store (to + r * L::kWidth, x.part[r]);
    }
    [[gnu::always_inline]] static Value splat (double x) noexcept
    {
        return map<Value> ([x] (const Part&) { return L::splat (x); }, Value {});
    }
    [[gnu::always_inline]] static Value held (double x) noexcept
    {
        return map<Value> ([x] (const Part&) { return L::held (x); }, Value {});
    }
    [[gnu::always_inline]] static Value zero() noexcept
    {
        return map<Value> ([] (const Part&) { return L::zero(); }, Value {});
    }

#define OMBRIX_SIDE_UNARY(name)                                                     \
    [[gnu::always_inline]] static Value name (Value a) noexcept                     \
    {                                                                               \
        return map<Value> (                                                         \
            [](Part x) __attribute__ ((always_inline)) { return L::name (x); }, a); \
    }
#define OMBRIX_SIDE_BINARY(name)                                                                  \
    [[gnu::always_inline]] static Value name (Value a, Value b) noexcept                          \
    {                                                                                             \
        return map<Value> (                                                                       \
            [](Part x, Part y) __attribute__ ((always_inline)) { return L::name (x, y); }, a, b); \
    }
#define OMBRIX_SIDE_BITS(name)                                                                            \
    [[gnu::always_inline]] static Bits name (Bits a, Bits b) noexcept                                     \
    {                                                                                                     \
        return map<Bits> (                                                                                \
            [](PartBits x, PartBits y) __attribute__ ((always_inline)) { return L::name (x, y); }, a, b); \
    }

    OMBRIX_SIDE_UNARY (sqrt)
    OMBRIX_SIDE_BINARY (add)
    OMBRIX_SIDE_BINARY (sub)
    OMBRIX_SIDE_BINARY (mul)
    OMBRIX_SIDE_BINARY (div)
    OMBRIX_SIDE_BINARY (min)
    OMBRIX_SIDE_BINARY (max)
    OMBRIX_SIDE_BINARY (bitAnd)
    OMBRIX_SIDE_BINARY (bitOr)
    OMBRIX_SIDE_BINARY (bitXor)
    OMBRIX_SIDE_BINARY (andNot)
    OMBRIX_SIDE_BINARY (greater)
    OMBRIX_SIDE_BINARY (greaterEqual)
    OMBRIX_SIDE_BINARY (less)
    OMBRIX_SIDE_BINARY (lessEqual)
    OMBRIX_SIDE_BINARY (notGreater)
    OMBRIX_SIDE_BINARY (notLessEqual)
    OMBRIX_SIDE_BITS (addBits)
    OMBRIX_SIDE_BITS (subBits)
    OMBRIX_SIDE_BITS (andBits)
    OMBRIX_SIDE_BITS (orBits)
#undef OMBRIX_SIDE_UNARY
#undef OMBRIX_SIDE_BINARY
#undef OMBRIX_SIDE_BITS

    [[gnu::always_inline]] static Bits asBits (Value x) noexcept
    {
        return map<Bits> (
            [](Part p) __attribute__ ((always_inline)) { return L::asBits (p); }, x);
    }
    [[gnu::always_inline]] static Value asValue (Bits x) noexcept
    {
        return map<Value> (
            [](PartBits p) __attribute__ ((always_inline)) { return L::asValue (p); }, x);
    }
    template <int n>
    [[gnu::always_inline]] static Bits shiftLeft (Bits x) noexcept
    {
        return map<Bits> (
            [](PartBits p) __attribute__ ((always_inline)) { return L::template shiftLeft<n> (p); }, x);
    }
    template <int n>
    [[gnu::always_inline]] static Bits shiftRight (Bits x) noexcept
    {
        return map<Bits> (
            [](PartBits p) __attribute__ ((always_inline)) { return L::template shiftRight<n> (p); }, x);
    }

    /** The lanes' sign bits, lane i in bit i. */
    [[gnu::always_inline]] static int signs (Value x) noexcept
    {
        int bits = 0;
        for (int r = 0; r < N; ++r)
            bits |= L::signs (x.part[r]) << (r * L::kWidth);
        return bits;
    }

    template <typename F>
    [[gnu::always_inline]] static Value fromLanes (F&& f) noexcept
    {
        return [&]<int... r> (std::integer_sequence<int, r...>) __attribute__ ((always_inline))
        {
            return Value { { L::fromLanes ([&f] (int l) { return f (r * L::kWidth + l); })... } };
        }
        (std::make_integer_sequence<int, N> {});
    }
    [[gnu::always_inline]] static Value loadLanes (const double* const* from, std::size_t j) noexcept
    {
        return [&]<int... r> (std::integer_sequence<int, r...>) __attribute__ ((always_inline))
        {
            return Value { { L::loadLanes (from + r * L::kWidth, j)... } };
        }
        (std::make_integer_sequence<int, N> {});
    }
    template <bool skipNull>
    [[gnu::always_inline]] static void storeLanes (double* const* to, std::size_t j, Value v) noexcept
    {
        for (int r = 0; r < N; ++r)
            L::template storeLanes<skipNull> (to + r * L::kWidth, j, v.part[r]);
    }
};

#if OMBRIX_HAS_WIDE_LANES

/** Four lanes of AVX2. Every member is compiled for AVX2: use it only from code compiled for
    it, after wideLanesAvailable(). */
struct QuadLanes : fastmath::QuadLanes
{
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value splat (double x) noexcept { return _mm256_set1_pd (x); }
    /** As PairLanes::held. */
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value held (double x) noexcept
    {
        Value v = _mm256_set1_pd (x);
        asm(""
            : "+x"(v));
        return v;
    }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value zero() noexcept { return _mm256_setzero_pd(); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value sqrt (Value x) noexcept { return _mm256_sqrt_pd (x); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value notGreater (Value a, Value b) noexcept { return _mm256_cmp_pd (a, b, _CMP_NGT_UQ); }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value notLessEqual (Value a, Value b) noexcept { return _mm256_cmp_pd (a, b, _CMP_NLE_UQ); }

    template <typename F>
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value fromLanes (F&& f) noexcept
    {
        return _mm256_set_pd (f (3), f (2), f (1), f (0));
    }
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static Value loadLanes (const double* const* from, std::size_t j) noexcept
    {
        return _mm256_set_pd (from[3][j], from[2][j], from[1][j], from[0][j]);
    }
    template <bool skipNull>
    [[OMBRIX_WIDE_LANES, gnu::always_inline]] static void storeLanes (double* const* to, std::size_t j, Value v) noexcept
    {
        const __m128d low = _mm256_castpd256_pd128 (v);
        const __m128d high = _mm256_extractf128_pd (v, 1);
        if (! skipNull || to[0] != nullptr)
            _mm_storel_pd (to[0] + j, low);
        if (! skipNull || to[1] != nullptr)
            _mm_storeh_pd (to[1] + j, low);
        if (! skipNull || to[2] != nullptr)
            _mm_storel_pd (to[2] + j, high);
        if (! skipNull || to[3] != nullptr)
            _mm_storeh_pd (to[3] + j, high);
    }
};

#endif // OMBRIX_HAS_WIDE_LANES

} // namespace ombrix::circuits::transformerlanes
