// The lane forms of the fast maths, written once over a lane type L (PairLanes, QuadLanes).
// Every lane gets exactly the scalar function's result: the same operations in the same
// order, with the scalar function's branches turned into selects and its rare special
// cases handed to the scalar function lane by lane.
//
// Deliberately without an include guard: a function's instruction set cannot follow a
// template parameter, so each header that brings a lane type includes this file once, in
// its own namespace and under its own instruction set (FastMathPair.h for SSE2,
// FastMathQuad.h inside an AVX2 region). A wider lane type is one more such include.
// OMBRIX_LANE_INLINE is the inlining those headers ask for.

/** Lanes of a where the mask is set, lanes of b elsewhere. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value select (typename L::Value mask, typename L::Value a, typename L::Value b) noexcept
{
    return L::bitOr (L::bitAnd (mask, a), L::andNot (mask, b));
}

/** |x| per lane. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value abs (typename L::Value x) noexcept
{
    return L::andNot (L::load (L::constants().signBit), x);
}

/** The polynomial of fastExp on the reduced argument, nested as there. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value expPolynomial (typename L::Value r) noexcept
{
    const auto& k = L::constants();
    auto p = L::add (L::load (k.expC4), L::mul (r, L::load (k.expC5)));
    p = L::add (L::load (k.expC3), L::mul (r, p));
    p = L::add (L::load (k.half), L::mul (r, p));
    p = L::add (L::load (k.one), L::mul (r, p));
    return L::add (L::load (k.one), L::mul (r, p));
}

/** The series of fastLog in t = s^2, nested as there. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value logSeries (typename L::Value t) noexcept
{
    const auto& k = L::constants();
    auto q = L::add (L::load (k.logC4), L::mul (t, L::load (k.logC5)));
    q = L::add (L::load (k.logC3), L::mul (t, q));
    q = L::add (L::load (k.logC2), L::mul (t, q));
    q = L::add (L::load (k.logC1), L::mul (t, q));
    return L::add (L::load (k.one), L::mul (t, q));
}

/** clampSafe per lane for bounds that are not zero (lo <= hi): the maximum instruction
    returns its second operand for a NaN, so NaN goes to lo as the scalar clamp sends it.
    A zero bound would turn a -0 into +0 where the scalar clamp keeps it. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value clampSafe (typename L::Value x, typename L::Value lo, typename L::Value hi) noexcept
{
    return L::min (L::max (x, lo), hi);
}

/** fastExp per lane for arguments above -700 and below 700 only (anything else gives an
    unspecified value): the common path without the range checks. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value expInRange (typename L::Value x) noexcept
{
    const auto& c = L::constants();
    const auto roundingBias = L::load (c.roundingBias);
    const auto biased = L::add (L::mul (x, L::load (c.log2e)), roundingBias);
    const auto k = L::sub (biased, roundingBias);
    const auto r = L::sub (x, L::mul (k, L::load (c.ln2)));

    const auto p = expPolynomial<L> (r);

    // The biased sum lies in [2^52, 2^53), where one unit of the mantissa is 1: its bits
    // minus the bias's bits are k as an integer, without a conversion SSE2 lacks.
    const auto kBits = L::subBits (L::asBits (biased), L::asBits (roundingBias));
    return L::asValue (L::addBits (L::asBits (p), L::template shiftLeft<52> (kBits)));
}

/** fastExp per lane. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value exp (typename L::Value x) noexcept
{
    const auto& c = L::constants();
    auto result = L::bitAnd (expInRange<L> (x), L::greater (x, L::load (c.expLowest)));

    if (L::signs (L::greaterEqual (x, L::load (c.expHighest))) != 0) [[unlikely]]
    {
        alignas (L::kAlignment) double lanes[L::kWidth], results[L::kWidth];
        L::store (lanes, x);
        L::store (results, result);
        for (int i = 0; i < L::kWidth; ++i)
            if (lanes[i] >= 700.0)
                results[i] = fastExp (lanes[i]);
        result = L::load (results);
    }
    return result;
}

/** fastLog per lane for normal positive finite arguments only (anything else gives an
    unspecified value): the common path without the checks. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value logNormal (typename L::Value x) noexcept
{
    const auto& k = L::constants();
    const auto bits = L::asBits (x);

    // The exponent field (0..2047 for a positive x) written into the mantissa of 2^52 gives
    // 2^52 + field exactly; subtracting 2^52 + 1023 leaves the exponent as a double.
    const auto field = L::template shiftRight<52> (bits);
    auto e = L::sub (L::asValue (L::orBits (field, L::asBits (L::load (k.exponentField)))), L::load (k.exponentFieldAndBias));

    auto m = L::asValue (L::orBits (L::andBits (bits, L::load (k.mantissaMask)), L::load (k.oneBits)));

    const auto upper = L::greaterEqual (m, L::load (k.sqrt2));
    m = select<L> (upper, L::mul (m, L::load (k.half)), m);
    e = L::add (e, L::bitAnd (upper, L::load (k.one)));

    const auto unit = L::load (k.one);
    const auto s = L::div (L::sub (m, unit), L::add (m, unit));
    const auto t = L::mul (s, s);
    const auto series = logSeries<L> (t);

    return L::add (L::mul (L::mul (L::load (k.two), s), series), L::mul (e, L::load (k.ln2)));
}

/** fastLog per lane. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value log (typename L::Value x) noexcept
{
    const auto& c = L::constants();
    auto result = logNormal<L> (x);

    // Zero, negative, subnormal, infinite and NaN lanes take the scalar function's paths.
    const auto normal = L::bitAnd (L::greaterEqual (x, L::load (c.normalLowest)), L::lessEqual (x, L::load (c.normalHighest)));
    if (L::signs (normal) != L::kAllLanes) [[unlikely]]
    {
        alignas (L::kAlignment) double lanes[L::kWidth], results[L::kWidth];
        L::store (lanes, x);
        L::store (results, result);
        for (int i = 0; i < L::kWidth; ++i)
            if (! (lanes[i] >= DBL_MIN && lanes[i] <= DBL_MAX))
                results[i] = fastLog (lanes[i]);
        result = L::load (results);
    }
    return result;
}

/** fastTanh per lane. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline typename L::Value tanh (typename L::Value x) noexcept
{
    const auto& k = L::constants();
    const auto one = L::load (k.one);
    const auto inner = L::sub (one, L::div (L::load (k.two), L::add (exp<L> (L::mul (L::load (k.two), x)), one)));
    const auto low = select<L> (L::less (x, L::load (k.tanhLowest)), L::load (k.minusOne), inner);
    return select<L> (L::greater (x, L::load (k.tanhHighest)), one, low);
}

/** fastExp(x) and fastExp(-x) per lane for |x| < 700. Rounding to nearest (ties to even) is
    symmetric, so -x reduces to exactly -k and -r: only the polynomial is taken twice. */
template <typename L>
[[OMBRIX_LANE_INLINE]] inline void expBothSigns (typename L::Value x, typename L::Value& plus, typename L::Value& minus) noexcept
{
    const auto& k = L::constants();
    const auto biased = L::add (L::mul (x, L::load (k.log2e)), L::load (k.roundingBias));
    const auto r = L::sub (x, L::mul (L::sub (biased, L::load (k.roundingBias)), L::load (k.ln2)));
    // The bits of 1.5 * 2^52 + k shifted by 52 leave k's two's complement in the exponent field.
    const auto shift = L::template shiftLeft<52> (L::asBits (biased));
    plus = L::asValue (L::addBits (L::asBits (expPolynomial<L> (r)), shift));
    minus = L::asValue (L::subBits (L::asBits (expPolynomial<L> (L::bitXor (r, L::load (k.signBit)))), shift));
}
