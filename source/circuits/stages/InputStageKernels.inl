// What the input stage does with its tube or transistor stages' outputs, written once over a
// lane type L (stagelanes::PairLanes, stagelanes::QuadLanes): the soft limit, the crossover
// dip and the output curve side by side in L's registers, the low-pass and the slew limit
// sample after sample on pairs of lanes (lane 0 left, lane 1 right). Every lane gets exactly
// what its channel would get alone.
//
// Deliberately without an include guard: InputStage.cpp includes it through LaneKernelSets.inl,
// once per instruction set, where `lanes` names the fast maths compiled for that set.

/** Samples of both tube channels (stage outputs interleaved left, right) through the soft
    limit, the low-pass and the slew limit, written to left[0..samples) and right[0..samples). */
template <typename L, int samples>
[[gnu::always_inline]] inline void tubeOutputs (const double* stage, double* left, double* right, double railTrim, double lowCoefficient,
                                                double slewLimitValue, __m128d& low, __m128d& last) noexcept
{
    static_assert (samples % L::kSamples == 0);
    constexpr int registers = samples / L::kSamples;
    using P = stagelanes::PairLanes;

    const auto trim = L::broadcast (railTrim);
    typename L::Value limited[registers];
    for (int r = 0; r < registers; ++r)
    {
        const auto t = L::mul (L::mul (L::loadUnaligned (stage + 2 * L::kSamples * r), L::broadcast (11.4)), trim);
        limited[r] = lanes::tanh<L> (L::mul (t, L::broadcast (0.5))); // t / 2, the same rounding
    }

    const auto lowCoef = P::broadcast (lowCoefficient);
    const auto slewLimit = P::broadcast (slewLimitValue);
    for (int r = 0; r < registers; ++r)
    {
        __m128d filtered[L::kSamples];
        L::split (L::mul (L::broadcast (-2.0), limited[r]), filtered);
        for (int s = 0; s < L::kSamples; ++s)
            filtered[s] = low = lowPassPair (filtered[s], low, lowCoef);

        __m128d y[L::kSamples];
        L::split (L::div (L::join (filtered), L::broadcast (tubeInputGain)), y);
        for (int s = 0; s < L::kSamples; ++s)
            P::storeLeftRight (slewPair (y[s], last, slewLimit), left[L::kSamples * r + s], right[L::kSamples * r + s]);
    }
}

/** Samples of both transistor channels (stage outputs interleaved left, right) through the
    crossover dip, the low-pass, the output curve and the slew limit, written to
    left[0..samples) and right[0..samples). */
template <typename L, int samples>
[[gnu::always_inline]] inline void transistorOutputs (const double* stage, double* left, double* right, const TransistorChannelSettings& k,
                                                      __m128d& low, __m128d& last) noexcept
{
    static_assert (samples % L::kSamples == 0);
    constexpr int registers = samples / L::kSamples;
    using P = stagelanes::PairLanes;
    const int c = k.circuit;

    const auto one = L::broadcast (1.0);
    const auto rail = L::broadcast (k.rail);
    typename L::Value shaped[registers];
    for (int r = 0; r < registers; ++r)
    {
        auto y = L::mul (L::loadUnaligned (stage + 2 * L::kSamples * r), L::broadcast (0.956));
        if (c == 0)
        {
            // crossover dip
            const auto dip = lanes::exp<L> (L::div (L::mul (L::broadcast (-50.0), lanes::abs<L> (y)), rail));
            y = L::mul (y, L::sub (one, L::mul (L::broadcast (0.03), dip)));
        }
        else if (c == 3)
        {
            const auto offset = lanes::abs<L> (L::sub (y, L::broadcast (0.014)));
            const auto dip = lanes::exp<L> (L::div (L::mul (L::broadcast (-83.33333333333333), offset), rail));
            y = L::mul (y, L::sub (one, L::mul (L::broadcast (k.extraDip), dip)));
        }
        shaped[r] = y;
    }

    const auto lowCoef = P::broadcast (k.lowCoef);
    typename L::Value lows[registers];
    for (int r = 0; r < registers; ++r)
    {
        __m128d filtered[L::kSamples];
        L::split (shaped[r], filtered);
        for (int s = 0; s < L::kSamples; ++s)
            filtered[s] = low = lowPassPair (filtered[s], low, lowCoef);
        lows[r] = L::join (filtered);
    }

    const auto slewLimit = P::broadcast (k.slewLimit);
    for (int r = 0; r < registers; ++r)
    {
        auto y = L::div (lows[r], L::broadcast (transistorInputGain));
        if (c == 1)
            y = L::mul (y, L::add (one, L::mul (L::broadcast (0.008), y)));
        else if (c == 0)
            y = L::mul (y, L::add (one, L::mul (L::broadcast (0.006), y)));

        __m128d ys[L::kSamples];
        L::split (y, ys);
        for (int s = 0; s < L::kSamples; ++s)
            P::storeLeftRight (slewPair (ys[s], last, slewLimit), left[L::kSamples * r + s], right[L::kSamples * r + s]);
    }
}

/** Eight samples of a left and a right channel scaled by gain and interleaved (left, right),
    as the stages' eight-sample kernels take them. */
[[gnu::always_inline]] inline void interleaveScaled (const double* left, const double* right, double gain, double (&x)[16]) noexcept
{
    for (int s = 0; s < 8; ++s)
    {
        x[2 * s] = gain * left[s];
        x[2 * s + 1] = gain * right[s];
    }
}

/** The stage pair's eight-sample kernel in L's registers. */
template <typename L, typename Stage>
[[gnu::always_inline]] inline void eightPairs (Stage& a, Stage& b, const double (&x)[16], const double (&drives)[8], double (&y)[16]) noexcept
{
    if constexpr (L::kSamples == 1)
        Stage::processEightPairs (a, b, x, drives, y);
    else
        Stage::processEightPairsWide (a, b, x, drives, y);
}

/** Both tube channels eight samples at a time from the first, while eight remain: the
    stages, then tubeOutputs. driveAt (j) gives sample j's drive, in order. Returns the samples
    run; left and right are read before they are written. */
template <typename L, typename DriveAt>
int runTubeChunks (TubeStage& stageLeft, TubeStage& stageRight, double* left, double* right, int total, const DriveAt& driveAt,
                   double railTrim, double lowCoefficient, double slewLimitValue, __m128d& low, __m128d& last) noexcept
{
    int j = 0;
    for (; j + 7 < total; j += 8)
    {
        double drives[8], x[16], stage[16];
        for (int s = 0; s < 8; ++s)
            drives[s] = driveAt (j + s);
        interleaveScaled (left + j, right + j, tubeInputGain, x);
        eightPairs<L> (stageLeft, stageRight, x, drives, stage);
        tubeOutputs<L, 8> (stage, left + j, right + j, railTrim, lowCoefficient, slewLimitValue, low, last);
    }
    return j;
}

/** Both transistor channels eight samples at a time, as runTubeChunks runs the tubes. */
template <typename L, typename DriveAt>
int runTransistorChunks (TransistorStage& stageLeft, TransistorStage& stageRight, double* left, double* right, int total,
                         const DriveAt& driveAt, const TransistorChannelSettings& k, __m128d& low, __m128d& last) noexcept
{
    int j = 0;
    for (; j + 7 < total; j += 8)
    {
        double drives[8], x[16], stage[16];
        for (int s = 0; s < 8; ++s)
            drives[s] = driveAt (j + s);
        interleaveScaled (left + j, right + j, transistorInputGain, x);
        eightPairs<L> (stageLeft, stageRight, x, drives, stage);
        transistorOutputs<L, 8> (stage, left + j, right + j, k, low, last);
    }
    return j;
}
