/*
 * Implements a two-channel polyphase half-band oversampler. Each 2x stage upsamples by sending
 * every input sample through two parallel cascades of first-order allpass sections, the direct
 * path's result becoming the even output sample and the delayed path's the odd one. It downsamples
 * by sending even and odd samples through the two cascades and averaging the direct result with
 * the delayed result held from the previous pair. The constructor takes the coefficients from the
 * framework's design function and the latency from a framework oversampler built only to be asked,
 * then derives the delay that rounds that latency up. processSamplesUp runs the stages first to
 * last, each into its own buffer, and processSamplesDown runs them last to first back into the
 * caller's block; both do nothing until initProcessing has run.
 */
#include "processor/engine/HalfBandOversampler.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace ombrix
{
namespace
{
// Two channels in the low lanes of one register. Every lane goes through the same
// IEEE operations, in the same order, as the framework's scalar loop, so each channel
// keeps its bits exactly.
template <typename T>
struct Pair;

template <>
struct Pair<double>
{
    using V = __m128d;
    static V load (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm_storeu_pd (p, v); }
    // Lane 0 is the left channel and lane 1 the right; _mm_set_pd takes the high lane first, so
    // right is passed before left.
    static V make (double left, double right) noexcept { return _mm_set_pd (right, left); }
    static V splat (double x) noexcept { return _mm_set1_pd (x); }
    static V add (V a, V b) noexcept { return _mm_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_pd (a, b); }
    static void split (V v, double& left, double& right) noexcept
    {
        // store_sd writes lane 0 to left and storeh_pd writes lane 1 to right.
        _mm_store_sd (&left, v);
        _mm_storeh_pd (&right, v);
    }
    // (direct, delayed) outputs of both channels to each channel's two neighbours.
    static void storeTwo (double* left, double* right, V direct, V delayed) noexcept
    {
        // unpacklo gives (direct left, delayed left), stored as the left channel's even and odd
        // output samples; unpackhi gives the right channel's pair.
        _mm_storeu_pd (left, _mm_unpacklo_pd (direct, delayed));
        _mm_storeu_pd (right, _mm_unpackhi_pd (direct, delayed));
    }
    // Each channel's two neighbours as the (direct, delayed) inputs of both channels.
    static void loadTwo (const double* left, const double* right, V& direct, V& delayed) noexcept
    {
        // l holds the left channel's even and odd samples and r the right's; unpacklo gathers both
        // even samples into direct, unpackhi both odd samples into delayed.
        const V l = _mm_loadu_pd (left), r = _mm_loadu_pd (right);
        direct = _mm_unpacklo_pd (l, r);
        delayed = _mm_unpackhi_pd (l, r);
    }
};

template <>
struct Pair<float>
{
    using V = __m128;
    // Through the integer form: its pointer type may alias the float pair.
    static V load (const float* p) noexcept { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))); }
    // Only lanes 0 and 1 carry channels; load zeroes the upper lanes and store writes just the low
    // 64 bits, so the upper lanes never reach memory.
    static void store (float* p, V v) noexcept { _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (v)); }
    static V make (float left, float right) noexcept { return _mm_setr_ps (left, right, 0.0f, 0.0f); }
    static V splat (float x) noexcept { return _mm_set1_ps (x); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_ps (a, b); }
    static void split (V v, float& left, float& right) noexcept
    {
        _mm_store_ss (&left, v);
        // The shuffle copies lane 1 into lane 0, so store_ss writes the right channel.
        _mm_store_ss (&right, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    static void storeTwo (float* left, float* right, V direct, V delayed) noexcept
    {
        const V t = _mm_unpacklo_ps (direct, delayed); // dL eL dR eR
        // storel_pi writes the left channel's (direct, delayed) as its even and odd samples;
        // storeh_pi writes the right channel's pair.
        _mm_storel_pi (reinterpret_cast<__m64*> (left), t);
        _mm_storeh_pi (reinterpret_cast<__m64*> (right), t);
    }
    static void loadTwo (const float* left, const float* right, V& direct, V& delayed) noexcept
    {
        const V t = _mm_unpacklo_ps (load (left), load (right)); // L0 R0 L1 R1
        direct = t;
        // movehl moves the odd samples L1 R1 down to lanes 0 and 1 for the delayed path; direct
        // keeps L0 R0 in those lanes.
        delayed = _mm_movehl_ps (t, t);
    }
};

// One first-order allpass section of the cascade, as the framework writes it:
// out = a * in + s; s = in - a * out.
template <typename T>
inline T allpass (T a, T in, T& s) noexcept
{
    // Example: a = 0.5, in = 1, s = 0 gives out = 0.5, and s becomes 1 - 0.25 = 0.75 for the next
    // sample.
    const T out = a * in + s;
    s = in - a * out;
    return out;
}

template <typename T>
inline typename Pair<T>::V allpassPair (typename Pair<T>::V a, typename Pair<T>::V in, T* s) noexcept
{
    using P = Pair<T>;
    // s points at one section's two neighbouring states, left then right, so a single load and
    // store update both channels.
    const auto out = P::add (P::mul (a, in), P::load (s));
    P::store (s, P::sub (in, P::mul (a, out)));
    return out;
}

// A cascade whose length is known here keeps its states and coefficients in registers
// for the whole block; the same operations, sample by sample, as the loops below.
template <typename T, int Direct, int Total>
void upFixed (const T* c, T* state, const T* inL, const T* inR, T* outL, T* outR, std::size_t n) noexcept
{
    using P = Pair<T>;
    // Total is a compile-time count, so these arrays can stay in registers; section k's left and
    // right states sit at state[2k] and state[2k+1].
    typename P::V a[Total], s[Total];
    for (int k = 0; k < Total; ++k)
    {
        a[k] = P::splat (c[k]);
        s[k] = P::load (state + 2 * k);
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto x = P::make (inL[i], inR[i]);
        auto d = x;
#pragma GCC unroll 8
        for (int k = 0; k < Direct; ++k)
        {
            const auto out = P::add (P::mul (a[k], d), s[k]);
            s[k] = P::sub (d, P::mul (a[k], out));
            d = out;
        }
        // The delayed path starts again from x rather than from d: the two cascades run side by
        // side, not one after the other.
        auto e = x;
#pragma GCC unroll 8
        for (int k = Direct; k < Total; ++k)
        {
            const auto out = P::add (P::mul (a[k], e), s[k]);
            s[k] = P::sub (e, P::mul (a[k], out));
            e = out;
        }
        // Each input sample gives output samples 2i and 2i+1 per channel, so n inputs fill 2n
        // outputs.
        P::storeTwo (outL + (i << 1), outR + (i << 1), d, e);
    }
    // States reach memory only once, after the block, and the next block continues from them.
    for (int k = 0; k < Total; ++k)
        P::store (state + 2 * k, s[k]);
}

template <typename T, int Direct, int Total>
void downFixed (const T* c, T* state, T* held, const T* inL, const T* inR, T* outL, T* outR, std::size_t n) noexcept
{
    using P = Pair<T>;
    typename P::V a[Total], s[Total];
    for (int k = 0; k < Total; ++k)
    {
        a[k] = P::splat (c[k]);
        s[k] = P::load (state + 2 * k);
    }
    const auto half = P::splat (static_cast<T> (0.5));
    // h carries each channel's delayed-path result from the previous input pair; held keeps it
    // between blocks.
    auto h = P::make (held[0], held[1]);
    for (std::size_t i = 0; i < n; ++i)
    {
        typename P::V d, e;
        P::loadTwo (inL + (i << 1), inR + (i << 1), d, e);
#pragma GCC unroll 8
        for (int k = 0; k < Direct; ++k)
        {
            const auto out = P::add (P::mul (a[k], d), s[k]);
            s[k] = P::sub (d, P::mul (a[k], out));
            d = out;
        }
#pragma GCC unroll 8
        for (int k = Direct; k < Total; ++k)
        {
            const auto out = P::add (P::mul (a[k], e), s[k]);
            s[k] = P::sub (e, P::mul (a[k], out));
            e = out;
        }
        // Each output is the mean of the current direct result and the previous pair's delayed
        // result, e.g. h = 0.2 and d = 0.6 give 0.4.
        P::split (P::mul (P::add (h, d), half), outL[i], outR[i]);
        h = e;
    }
    for (int k = 0; k < Total; ++k)
        P::store (state + 2 * k, s[k]);
    // The last delayed result is kept as the first h of the next block.
    P::split (h, held[0], held[1]);
}

// The framework's design parameters of stage n of a maximum-quality cascade.
struct StageDesign
{
    float widthUp, dBUp, widthDown, dBDown;
};

// Stage 0 gets half the transition width and the deepest attenuation, and each later stage is 10
// dB shallower: n = 0 gives 0.05, -90, 0.06, -75; n = 2 gives 0.10, -70, 0.12, -55.
StageDesign stageDesign (int n) noexcept
{
    const float narrow = n == 0 ? 0.5f : 1.0f;
    return { 0.10f * narrow, -90.0f + 10.0f * (float) n, 0.12f * narrow, -75.0f + 10.0f * (float) n };
}

template <typename T>
std::vector<T> cascadeCoefficients (T width, T dB, int& direct)
{
    // From each path element only coefficients[0] is kept, as that allpass section's coefficient;
    // direct-path values come first, then delayed.
    auto structure = juce::dsp::FilterDesign<T>::designIIRLowpassHalfBandPolyphaseAllpassMethod (width, dB);
    std::vector<T> c;
    for (int i = 0; i < structure.directPath.size(); ++i)
        c.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    // The delayed path's first element is the delay itself.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        c.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    const int total = (int) c.size();
    // The split follows from the count alone: 7 coefficients give 4 direct and 3 delayed, 6 give 3
    // and 3.
    direct = total - total / 2;
    return c;
}
} // namespace

template <typename T>
HalfBandOversampler<T>::HalfBandOversampler (int numStages)
{
    // Counts outside 1..4 are clamped, so 0 gives one stage (2x) and 9 gives four (16x).
    const int count = juce::jlimit (1, 4, numStages);
    stages.resize ((std::size_t) count);
    for (int n = 0; n < count; ++n)
    {
        auto& s = stages[(std::size_t) n];
        const auto d = stageDesign (n);
        s.upCoefficients = cascadeCoefficients<T> ((T) d.widthUp, (T) d.dBUp, s.upDirect);
        s.downCoefficients = cascadeCoefficients<T> ((T) d.widthDown, (T) d.dBDown, s.downDirect);
        // Two state values per coefficient, one per channel, interleaved as [2 * k + channel].
        s.upState.assign (2 * s.upCoefficients.size(), T {});
        s.downState.assign (2 * s.downCoefficients.size(), T {});
    }

    // The latency before the fractional delay: the framework's own sum over its stages.
    juce::dsp::Oversampling<T> reference (2, (std::size_t) count, juce::dsp::Oversampling<T>::filterHalfBandPolyphaseIIR, true, false);
    // The reference is built without integer latency, so its figure is the raw, possibly
    // fractional sum.
    latency = reference.getLatencyInSamples();

    // The delay that rounds it up to whole samples, chosen as the framework chooses it.
    fractionalDelay = static_cast<T> (1.0) - (latency - std::floor (latency));
    // Example: latency 3.4 gives 1 - 0.4 = 0.6, below 0.618, so 1.6 and a total of 5.0; a whole
    // latency gives exactly 1, which is taken as no delay.
    if (fractionalDelay == static_cast<T> (1.0))
        fractionalDelay = static_cast<T> (0.0);
    else if (fractionalDelay < static_cast<T> (0.618))
        fractionalDelay += static_cast<T> (1.0);

    // The line's split of that delay and its allpass coefficient, as the line derives them.
    const T clamped = juce::jlimit (static_cast<T> (0), static_cast<T> (8), fractionalDelay);
    int delayInt = static_cast<int> (std::floor (clamped));
    T delayFrac = clamped - static_cast<T> (delayInt);
    // Example: 1.6 splits into delayInt 1 and delayFrac 0.6; 0.6 is below 0.618, so the split
    // becomes 0 and 1.6.
    if (delayFrac < static_cast<T> (0.618) && delayInt >= 1)
    {
        delayFrac++;
        delayInt--;
    }
    // For delayFrac 1.6, alpha = (1 - 1.6) / 2.6, about -0.231.
    thiranAlpha = (1 - delayFrac) / (1 + delayFrac);
    // With no whole-sample part the delay reads only the newest and previous inputs, so
    // delayOutput runs its own two-value recursion instead of the line.
    thiranFromLastInput = delayInt == 0 && delayFrac != 0;
}

template <typename T>
HalfBandOversampler<T>::~HalfBandOversampler() = default;

template <typename T>
void HalfBandOversampler<T>::initProcessing (std::size_t maxBlock)
{
    auto samples = maxBlock;
    for (auto& s : stages)
    {
        // Stage k's buffer holds 2^(k+1) times maxBlock samples: for maxBlock 512 and four stages,
        // 1024, 2048, 4096 and 8192.
        s.buffer.setSize (2, (int) (samples * 2), false, false, true);
        samples *= 2;
    }

    // The line is prepared for maxBlock samples because it runs on the host-rate block after the
    // last down stage.
    delay.prepare ({ 0.0, (juce::uint32) maxBlock, 2 });
    delay.setDelay (fractionalDelay);

    ready = true;
    // reset runs after ready is set, so the stage buffers and states are cleared as well.
    reset();
}

template <typename T>
void HalfBandOversampler<T>::Stage::reset() noexcept
{
    buffer.clear();
    std::fill (upState.begin(), upState.end(), T {});
    std::fill (downState.begin(), downState.end(), T {});
    downDelay[0] = downDelay[1] = T {};
}

template <typename T>
void HalfBandOversampler<T>::reset() noexcept
{
    // Stages are cleared only once initProcessing has sized their buffers.
    if (ready)
        for (auto& s : stages)
            s.reset();
    delay.reset();
    thiranPrevious[0] = thiranPrevious[1] = thiranOutput[0] = thiranOutput[1] = T {};
}

template <typename T>
void HalfBandOversampler<T>::delayOutput (juce::dsp::AudioBlock<T>& output) noexcept
{
    // Any delay other than the two-value case goes through the framework's Thiran line.
    if (! thiranFromLastInput)
    {
        juce::dsp::ProcessContextReplacing<T> context (output);
        delay.process (context);
        return;
    }

    const auto n = output.getNumSamples();
    for (std::size_t c = 0; c < std::min<std::size_t> (output.getNumChannels(), 2); ++c)
    {
        T* x = output.getChannelPointer (c);
        T previous = thiranPrevious[c], y = thiranOutput[c];
        for (std::size_t i = 0; i < n; ++i)
        {
            const T in = x[i];
            // First-order Thiran recursion: y[n] = x[n-1] + alpha * (x[n] - y[n-1]); previous and
            // y carry across blocks per channel.
            y = previous + thiranAlpha * (in - y);
            previous = in;
            x[i] = y;
        }
        thiranPrevious[c] = previous;
        thiranOutput[c] = y;
    }
}

template <typename T>
void HalfBandOversampler<T>::Stage::up (const juce::dsp::AudioBlock<const T>& input) noexcept
{
    using P = Pair<T>;
    const T* c = upCoefficients.data();
    const int total = (int) upCoefficients.size();
    const auto n = input.getNumSamples();

    // With two or more channels, only the first two are processed, side by side in one register.
    if (input.getNumChannels() >= 2)
    {
        const T* inL = input.getChannelPointer (0);
        const T* inR = input.getChannelPointer (1);
        T* outL = buffer.getWritePointer (0);
        T* outR = buffer.getWritePointer (1);
        T* s = upState.data();
        // The cascades the maximum-quality design gives at 2x..16x.
        if (upDirect == 4 && total == 7)
            return upFixed<T, 4, 7> (c, s, inL, inR, outL, outR, n);
        if (upDirect == 3 && total == 5)
            return upFixed<T, 3, 5> (c, s, inL, inR, outL, outR, n);
        if (upDirect == 2 && total == 4)
            return upFixed<T, 2, 4> (c, s, inL, inR, outL, outR, n);
        // Other lengths take the generic loop: the same operations, with each coefficient splatted
        // again per sample.
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = P::make (inL[i], inR[i]);
            auto v = x;
            for (int k = 0; k < upDirect; ++k)
                v = allpassPair<T> (P::splat (c[k]), v, s + 2 * k);
            P::split (v, outL[i << 1], outR[i << 1]);

            v = x;
            for (int k = upDirect; k < total; ++k)
                v = allpassPair<T> (P::splat (c[k]), v, s + 2 * k);
            P::split (v, outL[(i << 1) + 1], outR[(i << 1) + 1]);
        }
        return;
    }

    // One channel: only the first channel's states move, as in the framework.
    const T* in = input.getChannelPointer (0);
    T* out = buffer.getWritePointer (0);
    T* s = upState.data();
    for (std::size_t i = 0; i < n; ++i)
    {
        T v = in[i];
        for (int k = 0; k < upDirect; ++k)
            v = allpass (c[k], v, s[2 * k]);
        out[i << 1] = v;

        v = in[i];
        for (int k = upDirect; k < total; ++k)
            v = allpass (c[k], v, s[2 * k]);
        out[(i << 1) + 1] = v;
    }
}

template <typename T>
void HalfBandOversampler<T>::Stage::down (juce::dsp::AudioBlock<T>& output) noexcept
{
    using P = Pair<T>;
    const T* c = downCoefficients.data();
    const int total = (int) downCoefficients.size();
    const auto n = output.getNumSamples();
    const T half = static_cast<T> (0.5);

    if (output.getNumChannels() >= 2)
    {
        const T* inL = buffer.getReadPointer (0);
        const T* inR = buffer.getReadPointer (1);
        T* outL = output.getChannelPointer (0);
        T* outR = output.getChannelPointer (1);
        T* s = downState.data();
        // The fixed down cascades follow the same pattern as the up ones; any other length falls
        // through to the generic loop.
        if (downDirect == 3 && total == 6)
            return downFixed<T, 3, 6> (c, s, downDelay, inL, inR, outL, outR, n);
        if (downDirect == 2 && total == 4)
            return downFixed<T, 2, 4> (c, s, downDelay, inL, inR, outL, outR, n);
        if (downDirect == 2 && total == 3)
            return downFixed<T, 2, 3> (c, s, downDelay, inL, inR, outL, outR, n);
        // held, like h in downFixed, carries the delayed result across samples and between blocks.
        auto held = P::make (downDelay[0], downDelay[1]);
        for (std::size_t i = 0; i < n; ++i)
        {
            auto v = P::make (inL[i << 1], inR[i << 1]);
            for (int k = 0; k < downDirect; ++k)
                v = allpassPair<T> (P::splat (c[k]), v, s + 2 * k);
            const auto direct = v;

            v = P::make (inL[(i << 1) + 1], inR[(i << 1) + 1]);
            for (int k = downDirect; k < total; ++k)
                v = allpassPair<T> (P::splat (c[k]), v, s + 2 * k);

            P::split (P::mul (P::add (held, direct), P::splat (half)), outL[i], outR[i]);
            held = v;
        }
        P::split (held, downDelay[0], downDelay[1]);
        return;
    }

    const T* in = buffer.getReadPointer (0);
    T* out = output.getChannelPointer (0);
    T* s = downState.data();
    // One channel uses only downDelay[0].
    T held = downDelay[0];
    for (std::size_t i = 0; i < n; ++i)
    {
        T v = in[i << 1];
        for (int k = 0; k < downDirect; ++k)
            v = allpass (c[k], v, s[2 * k]);
        const T direct = v;

        v = in[(i << 1) + 1];
        for (int k = downDirect; k < total; ++k)
            v = allpass (c[k], v, s[2 * k]);

        out[i] = (held + direct) * half;
        held = v;
    }
    downDelay[0] = held;
}

template <typename T>
juce::dsp::AudioBlock<T> HalfBandOversampler<T>::processSamplesUp (const juce::dsp::AudioBlock<const T>& input) noexcept
{
    if (! ready)
        return {};

    // Like the framework: the first stage reads the host's channels, every later stage
    // both channels of the stage before it.
    auto samples = input.getNumSamples();
    // The first stage reads the host block, possibly one channel; later stages read both channels
    // of the buffer before them.
    stages.front().up (input);
    for (std::size_t k = 1; k < stages.size(); ++k)
    {
        samples *= 2;
        // previous is cut to the samples the earlier stage wrote for this block: for 512 input
        // samples, stage 1 reads 1024.
        const juce::dsp::AudioBlock<const T> previous (juce::dsp::AudioBlock<T> (stages[k - 1].buffer).getSubBlock (0, samples));
        stages[k].up (previous);
    }
    // The result is the input length times 2^stages, e.g. 512 at four stages gives 8192, and lies
    // in the last stage's buffer.
    return juce::dsp::AudioBlock<T> (stages.back().buffer).getSubBlock (0, samples * 2);
}

template <typename T>
void HalfBandOversampler<T>::processSamplesDown (juce::dsp::AudioBlock<T>& output) noexcept
{
    if (! ready)
        return;

    // Stage k reads 2 * samples from its own buffer and writes samples into stage k-1's: with n =
    // 512 and four stages, stage 3 turns 8192 into 4096.
    auto samples = output.getNumSamples() << (stages.size() - 1);
    for (std::size_t k = stages.size() - 1; k > 0; --k)
    {
        auto previous = juce::dsp::AudioBlock<T> (stages[k - 1].buffer).getSubBlock (0, samples);
        stages[k].down (previous);
        samples /= 2;
    }
    stages.front().down (output);

    // Only a non-zero delay runs; when the latency is already whole, nothing is added.
    if (fractionalDelay > static_cast<T> (0.0))
        delayOutput (output);
}

// Both sample types are instantiated here, because the member definitions live in this file.
template class HalfBandOversampler<float>;
template class HalfBandOversampler<double>;

} // namespace ombrix
