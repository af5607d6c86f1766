// The transistor stage pair's kernel, written once over a lane type L
// (stagelanes::PairLanes, stagelanes::QuadLanes): exactly TransistorStage::process per lane,
// its branches turned into selects. A sample's Newton solve does not depend on the one
// before, so the solves of all the samples run side by side in L's registers; only the
// coupling after them runs sample after sample, on pairs of lanes.
//
// Deliberately without an include guard: TransistorStage.cpp includes it through LaneKernelSets.inl,
// once per instruction set, where `lanes` names the fast maths compiled for that set.

/** The constants of a left and a right stage, in L's lanes. */
template <typename L>
struct TransistorLaneConstants
{
    typename L::Value thermalVoltage, temperatureFactor, saturationCurrent, emitterSlopeScale, logBiasCurrent, betaHighRange,
        betaLowRange, beta, betaToHigh, betaFromLow, highGainSlope, lowGainSlope, gainPeakCurvature, twiceGainPeakCurvature,
        emitterOhms, minStep, maxStep;
};

/** clampSafe to [0, 1] per lane for finite x: max (0, x) keeps a -0 as the scalar clamp does. */
template <typename L>
[[gnu::always_inline]] inline typename L::Value clampUnitFinite (typename L::Value x) noexcept
{
    return L::min (L::broadcast (1.0), L::max (L::broadcast (0.0), x));
}

/** currentAndSlope per lane. Only conducting lanes (vbe above 0) keep their results, and
    for those the exponent lies in (0, 40] and the logarithm's argument at least 1e-6 and finite,
    so the fast maths need no range checks. */
template <typename L>
[[gnu::always_inline]] inline void currentAndSlope (typename L::Value vbe, const TransistorLaneConstants<L>& k,
                                                    typename L::Value& current, typename L::Value& slope) noexcept
{
    const auto conducting = L::greater (vbe, L::broadcast (0.0));
    const auto ratio = L::div (vbe, k.thermalVoltage);
    const auto e = lanes::expInRange<L> (L::min (ratio, L::broadcast (40.0)));
    const auto diode = L::mul (L::mul (L::sub (e, L::broadcast (1.0)), k.temperatureFactor), k.saturationCurrent);

    const auto milliAmps = L::mul (L::broadcast (1000.0), diode);
    const auto decade = L::mul (lanes::logNormal<L> (L::max (milliAmps, L::broadcast (1e-6))), L::broadcast (log10e));

    const auto offset = L::sub (decade, k.logBiasCurrent);
    const auto tHigh = L::mul (offset, k.betaHighRange);
    const auto gainHigh = L::add (k.beta, L::mul (k.betaToHigh, clampUnitFinite<L> (tHigh)));
    const auto slopeHigh = L::bitAnd (L::less (tHigh, L::broadcast (1.0)), k.highGainSlope);
    const auto tLow = L::mul (L::add (decade, L::broadcast (2.0)), k.betaLowRange);
    const auto gainLow = L::add (L::broadcast (200.0), L::mul (k.betaFromLow, clampUnitFinite<L> (tLow)));
    const auto slopeLow = L::bitAnd (L::greater (tLow, L::broadcast (0.0)), k.lowGainSlope);
    const auto fromEdge = L::add (offset, L::broadcast (gainPeakHalfWidth));
    const auto gainPeak = L::add (L::add (k.beta, L::mul (k.lowGainSlope, offset)),
                                  L::mul (k.gainPeakCurvature, L::mul (fromEdge, fromEdge)));
    const auto slopePeak = L::add (k.lowGainSlope, L::mul (k.twiceGainPeakCurvature, fromEdge));

    const auto above = L::greater (offset, L::broadcast (gainPeakHalfWidth));
    const auto below = L::less (offset, L::broadcast (-gainPeakHalfWidth));
    const auto gain = lanes::select<L> (above, gainHigh, lanes::select<L> (below, gainLow, gainPeak));
    const auto gainSlope = lanes::select<L> (above, slopeHigh, lanes::select<L> (below, slopeLow, slopePeak));

    current = L::bitAnd (conducting, L::div (L::mul (diode, gain), k.beta));
    const auto unclamped = L::bitAnd (conducting, L::less (ratio, L::broadcast (40.0)));
    slope = L::bitAnd (unclamped, L::mul (L::mul (e, L::add (gain, L::mul (gainSlope, L::broadcast (log10e)))), k.emitterSlopeScale));
}

/** newtonUpdate per lane: lanes still solving take their step, and stop once it was below
    the tolerance. Returns the lanes still solving. */
template <typename L>
[[gnu::always_inline]] inline typename L::Value newtonUpdate (typename L::Value& v, typename L::Value current, typename L::Value slope,
                                                              typename L::Value target, typename L::Value solving,
                                                              const TransistorLaneConstants<L>& k) noexcept
{
    const auto h = L::mul (current, k.emitterOhms);
    const auto ratio = L::div (L::sub (L::add (h, v), target), L::add (slope, L::broadcast (1.0)));
    const auto step = lanes::clampSafe<L> (ratio, k.minStep, k.maxStep);
    v = L::sub (v, L::bitAnd (solving, step)); // v - 0 is v, signed zero and NaN included
    return L::bitAnd (solving, L::greater (lanes::abs<L> (step), L::broadcast (newtonTolerance)));
}

struct TransistorStageKernels
{
    /** Consecutive samples of a left and a right stage (x and y interleaved left, right), each
        sample at its own drive, the stages' drives then left at the last sample's; a null
        drives keeps the stages' own drives. */
    template <typename L, int samples>
    [[gnu::always_inline]] static void run (TransistorStage& a, TransistorStage& b, const double* x, const double* drives,
                                            double* y) noexcept
    {
        static_assert (samples % L::kSamples == 0);
        constexpr int registers = samples / L::kSamples;
        const auto& pa = a.params;
        const auto& pb = b.params;

        double driveValues[samples];
        if (drives != nullptr)
            for (int s = 0; s < samples; ++s)
                driveValues[s] = clampSafe (drives[s], 0.0, 2.0);

        // startSolve per lane.
        const auto inputScale = L::leftRight (pa.inputScale, pb.inputScale);
        const auto targetBase = L::leftRight (pa.biasCurrentMa * 0.001 * pa.emitterOhms + pa.vbeBias,
                                              pb.biasCurrentMa * 0.001 * pb.emitterOhms + pb.vbeBias);
        const auto startSlope = L::leftRight (a.restingSlopeInverse, b.restingSlopeInverse);
        const auto restingVbe = L::leftRight (a.restingVbe, b.restingVbe);

        typename L::Value vs[registers], targets[registers], solving[registers];
        for (int r = 0; r < registers; ++r)
        {
            const auto drive = drives != nullptr ? L::bothStages (driveValues + L::kSamples * r) : L::leftRight (a.drive, b.drive);
            const auto u = lanes::clampSafe<L> (L::mul (L::mul (drive, inputScale), L::loadUnaligned (x + 2 * L::kSamples * r)),
                                                L::broadcast (-1000.0), L::broadcast (1000.0));
            targets[r] = L::add (targetBase, u);
            vs[r] = L::add (L::mul (u, startSlope), restingVbe);
            solving[r] = L::allLanes();
        }

        TransistorLaneConstants<L> k;
        k.thermalVoltage = L::leftRight (pa.thermalVoltage, pb.thermalVoltage);
        k.temperatureFactor = L::leftRight (a.temperatureFactor, b.temperatureFactor);
        k.saturationCurrent = L::leftRight (pa.saturationCurrent, pb.saturationCurrent);
        k.emitterSlopeScale = L::leftRight (a.emitterSlopeScale, b.emitterSlopeScale);
        k.logBiasCurrent = L::leftRight (a.logBiasCurrent, b.logBiasCurrent);
        k.betaHighRange = L::leftRight (a.betaHighRange, b.betaHighRange);
        k.betaLowRange = L::leftRight (a.betaLowRange, b.betaLowRange);
        k.beta = L::leftRight (pa.beta, pb.beta);
        k.betaToHigh = L::leftRight (300.0 - pa.beta, 300.0 - pb.beta);
        k.betaFromLow = L::leftRight (pa.beta - 200.0, pb.beta - 200.0);
        k.highGainSlope = L::leftRight (a.highGainSlope, b.highGainSlope);
        k.lowGainSlope = L::leftRight (a.lowGainSlope, b.lowGainSlope);
        k.gainPeakCurvature = L::leftRight (a.gainPeakCurvature, b.gainPeakCurvature);
        k.twiceGainPeakCurvature = L::leftRight (2.0 * a.gainPeakCurvature, 2.0 * b.gainPeakCurvature);
        k.emitterOhms = L::leftRight (pa.emitterOhms, pb.emitterOhms);
        k.maxStep = L::leftRight (4.0 * pa.thermalVoltage, 4.0 * pb.thermalVoltage);
        k.minStep = L::bitXor (k.maxStep, L::broadcast (-0.0));

        // A lane that has stopped keeps its v; the loop ends when every lane has.
        for (int updates = 0; updates < maxNewtonUpdates; ++updates)
        {
            typename L::Value currents[registers], slopes[registers];
#pragma GCC unroll 8
            for (int r = 0; r < registers; ++r)
                currentAndSlope<L> (vs[r], k, currents[r], slopes[r]);

            auto anySolving = L::broadcast (0.0);
#pragma GCC unroll 8
            for (int r = 0; r < registers; ++r)
            {
                solving[r] = newtonUpdate<L> (vs[r], currents[r], slopes[r], targets[r], solving[r], k);
                anySolving = L::bitOr (anySolving, solving[r]);
            }
            if (L::signs (anySolving) == 0)
                break;
        }

        // finish: the collector and its swing per lane, then the coupling high-pass sample
        // after sample, both stages side by side.
        const auto supply = L::leftRight (pa.supplyVolts, pb.supplyVolts);
        const auto collectorOhms = L::leftRight (pa.collectorOhms, pb.collectorOhms);
        const auto minCollector = L::leftRight (pa.minCollectorVolts, pb.minCollectorVolts);
        const auto quiescent = L::leftRight (a.quiescentCollector, b.quiescentCollector);
        const auto swingDivisor = L::leftRight (pa.collectorOhms * pa.outputScale, pb.collectorOhms * pb.outputScale);

        using P = PairLanes;
        const auto coef = P::leftRight (a.highPassCoef, b.highPassCoef);
        auto state = P::leftRight (a.highPassState, b.highPassState);
        auto last = P::leftRight (a.lastCollector, b.lastCollector);
        for (int r = 0; r < registers; ++r)
        {
            const auto current = L::div (L::sub (targets[r], vs[r]), k.emitterOhms);
            auto collector = L::sub (supply, L::mul (current, collectorOhms));
            collector = lanes::select<L> (L::less (collector, minCollector), minCollector, collector);
            collector = lanes::select<L> (L::greater (collector, supply), supply, collector);
            const auto swing = L::div (L::sub (quiescent, collector), swingDivisor);

            __m128d in[L::kSamples], out[L::kSamples];
            L::split (swing, in);
            for (int s = 0; s < L::kSamples; ++s)
                out[s] = couple (in[s], coef, state, last);
            L::storeUnaligned (y + 2 * L::kSamples * r,
                               lanes::clampSafe<L> (L::join (out), L::broadcast (-2.0), L::broadcast (2.0)));
        }

        P::storeLeftRight (state, a.highPassState, b.highPassState);
        P::storeLeftRight (last, a.lastCollector, b.lastCollector);
        if (drives != nullptr)
            a.drive = b.drive = driveValues[samples - 1];
    }
};
