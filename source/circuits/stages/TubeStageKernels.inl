// The tube stage pair's kernel, written once over a lane type L (stagelanes::PairLanes,
// stagelanes::QuadLanes): exactly TubeStage::process per lane, its branches turned into
// selects. The grid charge and the coupling run sample after sample on pairs of lanes, the
// plate currents and limits of all the samples side by side in L's registers.
//
// Deliberately without an include guard: TubeStage.cpp includes it through LaneKernelSets.inl,
// once per instruction set, where `lanes` names the fast maths compiled for that set.

/** The series of log1pFast in t = s^2. */
template <typename L>
[[gnu::always_inline]] inline typename L::Value log1pSeries (typename L::Value s, typename L::Value t) noexcept
{
    auto series = L::add (L::broadcast (0.2857142857142857), L::mul (L::broadcast (0.2222222222222222), t));
    series = L::add (L::broadcast (0.4), L::mul (t, series));
    series = L::add (L::broadcast (0.6666666666666666), L::mul (t, series));
    series = L::add (L::broadcast (2.0), L::mul (t, series));
    return L::mul (s, series);
}

/** log1pFast per lane for x in [0, 1] (what the Koren current feeds it): the two branches
    share one division, their numerators and denominators selected per lane. */
template <typename L>
[[gnu::always_inline]] inline typename L::Value log1pFastUnit (typename L::Value x) noexcept
{
    const auto one = L::broadcast (1.0);
    const auto viaLog = L::greaterEqual (x, L::broadcast (0.5)); // |x| >= 0.5 for x in [0, 1]

    // A conducting tube keeps the Koren argument well away from 0, so all lanes nearly
    // always take the series alone.
    if (L::signs (viaLog) == 0) [[likely]]
    {
        const auto s = L::div (x, L::add (x, L::broadcast (2.0)));
        return log1pSeries<L> (s, L::mul (s, s));
    }

    // fastLog (x + 1): x + 1 lies in [1.5, 2], so its exponent is 0 and its mantissa is
    // halved (to [0.75, 1]) with the exponent raised to 1 whenever it reaches sqrt 2.
    const auto sum = L::add (x, one);
    const auto upper = L::greaterEqual (sum, L::broadcast (1.4142135623730951));
    const auto m = lanes::select<L> (upper, L::mul (sum, L::broadcast (0.5)), sum);
    const auto e = L::bitAnd (upper, one);

    const auto s = L::div (lanes::select<L> (viaLog, L::sub (m, one), x),
                           lanes::select<L> (viaLog, L::add (m, one), L::add (x, L::broadcast (2.0))));
    const auto t = L::mul (s, s);

    const auto logResult = L::add (L::mul (L::mul (L::broadcast (2.0), s), lanes::logSeries<L> (t)),
                                   L::mul (e, L::broadcast (kLn2)));

    return lanes::select<L> (viaLog, logResult, log1pSeries<L> (s, t));
}

struct TubeStageKernels
{
    /** Consecutive samples of a left and a right stage (x and y interleaved left, right); a
        null drives keeps the stages' own drives. */
    template <typename L, int samples>
    [[gnu::always_inline]] static void run (TubeStage& a, TubeStage& b, const double* x, const double* drives, double* y) noexcept
    {
        static_assert (samples % L::kSamples == 0);
        constexpr int registers = samples / L::kSamples;
        using P = PairLanes;
        const auto& pa = a.params;
        const auto& pb = b.params;

        // The grid charge is the only state ahead of the plate current, and it is cheap: it runs
        // in order first, then the samples' plate currents (independent of one another) side by side.
        const auto inputScale = P::leftRight (pa.inputScale, pb.inputScale);
        const auto gridBias = P::leftRight (pa.gridBias, pb.gridBias);
        const auto gridDecay = P::leftRight (a.gridDecay, b.gridDecay);
        const auto gridChargeCoef = P::leftRight (a.gridChargeCoef, b.gridChargeCoef);
        auto gridCharge = P::leftRight (a.gridCharge, b.gridCharge);
        __m128d grid[samples];
        for (int s = 0; s < samples; ++s)
        {
            if (drives != nullptr)
                a.drive = b.drive = clampSafe (drives[s], 0.0, 2.0);
            gridCharge = P::mul (gridCharge, gridDecay);
            grid[s] = P::sub (P::add (P::mul (P::mul (P::leftRight (a.drive, b.drive), inputScale), P::loadUnaligned (x + 2 * s)),
                                      gridBias),
                              gridCharge);
            gridCharge = lanes::select<P> (P::greater (grid[s], _mm_setzero_pd()), P::add (gridCharge, P::mul (grid[s], gridChargeCoef)),
                                           gridCharge);
        }
        P::storeLeftRight (gridCharge, a.gridCharge, b.gridCharge);

        const auto zero = L::broadcast (0.0);
        const auto plateRoot = L::leftRight (a.plateRoot, b.plateRoot);
        const auto inverseMu = L::leftRight (a.inverseMu, b.inverseMu);
        const auto kp = L::leftRight (pa.kp, pb.kp);
        const auto plateOverKp = L::leftRight (a.plateOverKp, b.plateOverKp);
        const auto exponent = L::leftRight (pa.exponent, pb.exponent);
        const auto heatedKg1 = L::leftRight (a.heatedKg1, b.heatedKg1);
        const auto supply = L::leftRight (pa.plateSupply, pb.plateSupply);
        const auto resistor = L::leftRight (pa.plateResistor, pb.plateResistor);
        const auto quiescentPlate = L::leftRight (a.quiescentPlate, b.quiescentPlate);
        const auto swingScale = L::mul (resistor, L::leftRight (pa.outputScale, pb.outputScale));

        typename L::Value swing[registers];
#pragma GCC unroll 8
        for (int r = 0; r < registers; ++r)
        {
            // korenCurrent: fastExp (-b) for b above 0, fastExp (b) otherwise, is fastExp (-|b|)
            // (fastExp of -0 and +0 are both exactly 1).
            const auto kb = L::mul (L::add (L::div (L::join (grid + L::kSamples * r), plateRoot), inverseMu), kp);
            const auto minusAbs = L::bitOr (kb, L::broadcast (-0.0));
            const auto decayed = L::bitAnd (lanes::expInRange<L> (minusAbs), L::greater (minusAbs, L::broadcast (-700.0)));
            const auto softPlus = log1pFastUnit<L> (decayed);
            const auto e = lanes::select<L> (L::greater (kb, zero), L::add (kb, softPlus), softPlus);
            const auto arg = L::mul (plateOverKp, e);
            const auto plateCurrent = L::bitAnd (L::greater (arg, zero),
                                                 L::div (lanes::exp<L> (L::mul (exponent, lanes::log<L> (arg))), heatedKg1));

            auto plate = L::sub (supply, L::mul (plateCurrent, resistor));
            plate = L::min (supply, plate);             // supply < plate ? supply : plate, NaN kept
            plate = L::max (plate, L::broadcast (1.0)); // plate > 1 ? plate : 1, NaN to 1
            swing[r] = L::div (L::sub (plate, quiescentPlate), swingScale);
        }

        // The coupling in order, then the limits side by side again.
        const auto highPassCoef = P::leftRight (a.highPassCoef, b.highPassCoef);
        auto highPassState = P::leftRight (a.highPassState, b.highPassState);
        auto lastSwing = P::leftRight (a.lastPlateSwing, b.lastPlateSwing);
        typename L::Value coupled[registers];
        for (int r = 0; r < registers; ++r)
        {
            __m128d in[L::kSamples], out[L::kSamples];
            L::split (swing[r], in);
            for (int s = 0; s < L::kSamples; ++s)
                out[s] = couple (in[s], highPassCoef, highPassState, lastSwing);
            coupled[r] = L::join (out);
        }
        P::storeLeftRight (lastSwing, a.lastPlateSwing, b.lastPlateSwing);
        P::storeLeftRight (highPassState, a.highPassState, b.highPassState);

#pragma GCC unroll 8
        for (int r = 0; r < registers; ++r)
            L::storeUnaligned (y + 2 * L::kSamples * r, lanes::tanh<L> (coupled[r]));
    }
};
