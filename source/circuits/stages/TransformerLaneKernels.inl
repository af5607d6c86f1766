// The transformer core's per-sample maths and its block runner, written once over a lane type
// L (PairLanes, SideBySide<PairLanes, N>, QuadLanes): one core per lane. Every lane runs
// exactly TransformerCore's scalar operations in their order, with the scalar code's branches
// turned into selects and its rare cases handed to the scalar functions lane by lane, so any
// lane type gives every core the scalar result bit for bit.
//
// Deliberately without an include guard: TransformerLanes.h includes it once per instruction
// set through LaneKernelSets.inl. Code here that calls a lane type's operations stays out of
// lambdas, which a compiler may leave outside the AVX2 region.

/** One Biquad per lane, each lane running Biquad::process's operations. */
template <typename L>
struct ResonanceLanes
{
    using V = typename L::Value;
    V b0, b1, b2, a1, a2, x1, x2, y1, y2;

    [[gnu::always_inline]] V process (V x) noexcept
    {
        V y = L::add (L::mul (b0, x), L::mul (b1, x1));
        y = L::add (y, L::mul (b2, x2));
        y = L::sub (y, L::mul (a1, y1));
        y = L::sub (y, L::mul (a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** L::kWidth cores' constants and state, one core per lane, and a sample's maths on them.
    load takes everything from the cores, store hands the state back. */
template <typename L>
struct CoreLanes
{
    using V = typename L::Value;
    static constexpr int kWidth = L::kWidth;

    TransformerCore* cores[kWidth];

    // What stays put over a run.
    V inputScale, biasCoef, lowEnergyCoef, attackCoef, releaseCoef, integratorCoef, integratorNormaliser, quietThreshold;
    V saturation, negativeSaturation, shape, coupling, excessLoss, eddyLoss, pinning, reversible, irreversibleWeight,
        saturationOverShape, remanenceLevel, dt, fourDt;
    V outputLanes;
    bool anyOutput = false, allOutput = false;
    V hysteresisHighPassCoef, dcCoef, outputScale, scaleRatio, lowCubicAmount, cubicAmount, differentiatorFeedback,
        differentiatorScale, evenScale, evenAmount, highPassCoef, bandwidthCoef, fastPowerCoef, slowPowerCoef,
        slowPowerWeight, compressionDepth, outputLevel, calibrationGain;
    // The fixed numbers of a step, held where a loop reads them in place.
    V one, signBit, tiny, seriesLimit, c0, c1, c2, c3, s0, s1, s2, denLimit, rateLimit, driveFloorLimit;

    // What a sample's steps read besides the state.
    V externalField, biasTerm, quiet;
    bool anyQuiet = false;

    // The state.
    ResonanceLanes<L> lowResonance, highResonance;
    V bias, lowLevel, envelope, smoothedLevel, previousField;
    V magnetisation, lastField, lastRate, direction, decayRamp;
    V hysteresisHighPass, dcState, differentiatorMemory, highPass1, highPass2, bandwidthState, powerFast, powerSlow;

    /** One value of each core, in its lane. */
    template <typename F>
    [[gnu::always_inline]] V gather (F value) const noexcept
    {
        return L::fromLanes ([this, &value] (int l) { return value (*cores[l]); });
    }

    /** Each lane back into its core's member. */
    [[gnu::always_inline]] void scatter (V v, double TransformerCore::*member) noexcept
    {
        alignas (L::kAlignment) double values[kWidth];
        L::store (values, v);
        for (int l = 0; l < kWidth; ++l)
            cores[l]->*member = values[l];
    }

    [[gnu::always_inline]] ResonanceLanes<L> gatherResonance (Biquad TransformerCore::*which) const noexcept
    {
        using C = const TransformerCore&;
        return { gather ([which] (C c) { return (c.*which).b0; }), gather ([which] (C c) { return (c.*which).b1; }),
                 gather ([which] (C c) { return (c.*which).b2; }), gather ([which] (C c) { return (c.*which).a1; }),
                 gather ([which] (C c) { return (c.*which).a2; }), gather ([which] (C c) { return (c.*which).getState().x1; }),
                 gather ([which] (C c) { return (c.*which).getState().x2; }), gather ([which] (C c) { return (c.*which).getState().y1; }),
                 gather ([which] (C c) { return (c.*which).getState().y2; }) };
    }

    [[gnu::always_inline]] void scatterResonance (const ResonanceLanes<L>& r, Biquad TransformerCore::*which) noexcept
    {
        alignas (L::kAlignment) double x1s[kWidth], x2s[kWidth], y1s[kWidth], y2s[kWidth];
        L::store (x1s, r.x1);
        L::store (x2s, r.x2);
        L::store (y1s, r.y1);
        L::store (y2s, r.y2);
        for (int l = 0; l < kWidth; ++l)
            (cores[l]->*which).getState() = { x1s[l], x2s[l], y1s[l], y2s[l] };
    }

    /** Takes the cores' constants and state, core l in lane l. */
    [[gnu::always_inline]] void load (TransformerCore* const* from) noexcept
    {
        using C = const TransformerCore&;
        for (int l = 0; l < kWidth; ++l)
            cores[l] = from[l];

        inputScale = gather ([] (C c) { return c.params.inputScale; });
        biasCoef = gather ([] (C c) { return c.biasCoef; });
        lowEnergyCoef = gather ([] (C c) { return c.lowEnergyCoef; });
        attackCoef = gather ([] (C c) { return c.attackCoef; });
        releaseCoef = gather ([] (C c) { return c.releaseCoef; });
        integratorCoef = gather ([] (C c) { return c.integratorCoef; });
        integratorNormaliser = gather ([] (C c) { return c.integratorNormaliser; });
        quietThreshold = gather ([] (C c) { return c.quietThreshold; });

        saturation = gather ([] (C c) { return c.coreSaturation; });
        negativeSaturation = gather ([] (C c) { return -c.coreSaturation; });
        shape = gather ([] (C c) { return c.coreShape; });
        coupling = gather ([] (C c) { return c.params.coupling; });
        excessLoss = gather ([] (C c) { return c.params.excessLoss; });
        eddyLoss = gather ([] (C c) { return c.params.eddyLoss; });
        pinning = gather ([] (C c) { return c.corePinning; });
        reversible = gather ([] (C c) { return c.reversibleFraction; });
        irreversibleWeight = gather ([] (C c) { return 1.0 - c.reversibleFraction; });
        saturationOverShape = gather ([] (C c) { return c.saturationOverShape; });
        remanenceLevel = gather ([] (C c) { return c.params.remanence * c.coreSaturation; });
        externalField = gather ([] (C c) { return c.externalField; });
        dt = gather ([] (C c) { return c.stepTime; });
        fourDt = gather ([] (C c) { return 4.0 * c.stepTime; });

        int outputs = 0;
        for (int l = 0; l < kWidth; ++l)
            outputs += cores[l]->outputPosition ? 1 : 0;
        anyOutput = outputs > 0;
        allOutput = outputs == kWidth;
        outputLanes = L::greater (gather ([] (C c) { return c.outputPosition ? 1.0 : 0.0; }), L::splat (0.5));
        hysteresisHighPassCoef = gather ([] (C c) { return c.hysteresisHighPassCoef; });
        dcCoef = gather ([] (C c) { return c.dcCoef; });
        outputScale = gather ([] (C c) { return c.params.outputScale; });
        scaleRatio = gather ([] (C c) { return c.params.scaleRatio; });
        lowCubicAmount = gather ([] (C c) { return c.params.lowCubicAmount; });
        cubicAmount = gather ([] (C c) { return c.params.cubicAmount; });
        differentiatorFeedback = gather ([] (C c) { return c.differentiatorFeedback; });
        differentiatorScale = gather ([] (C c) { return c.differentiatorScale; });
        evenScale = gather ([] (C c) { return c.params.evenScale; });
        evenAmount = gather ([] (C c) { return c.params.evenAmount; });
        highPassCoef = gather ([] (C c) { return c.highPassCoef; });
        bandwidthCoef = gather ([] (C c) { return c.bandwidthCoef; });
        fastPowerCoef = gather ([] (C c) { return c.fastPowerCoef; });
        slowPowerCoef = gather ([] (C c) { return c.slowPowerCoef; });
        slowPowerWeight = gather ([] (C c) { return c.params.slowPowerWeight; });
        compressionDepth = gather ([] (C c) { return c.params.compressionDepth; });
        outputLevel = gather ([] (C c) { return c.params.outputLevel; });
        calibrationGain = gather ([] (C c) { return c.calibrationGain; });

        one = L::held (1.0);
        signBit = L::held (-0.0);
        tiny = L::held (1e-20);
        seriesLimit = L::held (transformerlanes::seriesLimit);
        c0 = L::held (langevinC0);
        c1 = L::held (langevinC1);
        c2 = L::held (langevinC2);
        c3 = L::held (langevinC3);
        s0 = L::held (slopeC0);
        s1 = L::held (slopeC1);
        s2 = L::held (slopeC2);
        denLimit = L::held (1e-6);
        rateLimit = L::held (1e6);
        driveFloorLimit = L::held (0.01);

        lowResonance = gatherResonance (&TransformerCore::lowResonance);
        highResonance = gatherResonance (&TransformerCore::highResonance);
        bias = gather ([] (C c) { return c.bias; });
        lowLevel = gather ([] (C c) { return c.lowLevel; });
        envelope = gather ([] (C c) { return c.envelope; });
        smoothedLevel = gather ([] (C c) { return c.smoothedLevel; });
        previousField = gather ([] (C c) { return c.previousField; });
        magnetisation = gather ([] (C c) { return c.magnetisation; });
        lastField = gather ([] (C c) { return c.lastField; });
        lastRate = gather ([] (C c) { return c.lastRate; });
        direction = gather ([] (C c) { return c.direction; });
        decayRamp = gather ([] (C c) { return c.decayRamp; });
        hysteresisHighPass = gather ([] (C c) { return c.hysteresisHighPass; });
        dcState = gather ([] (C c) { return c.dcState; });
        differentiatorMemory = gather ([] (C c) { return c.differentiatorMemory; });
        highPass1 = gather ([] (C c) { return c.highPass1; });
        highPass2 = gather ([] (C c) { return c.highPass2; });
        bandwidthState = gather ([] (C c) { return c.bandwidthState; });
        powerFast = gather ([] (C c) { return c.powerFast; });
        powerSlow = gather ([] (C c) { return c.powerSlow; });
    }

    /** Hands the state (and the external field) back to the cores. */
    [[gnu::always_inline]] void store() noexcept
    {
        scatter (externalField, &TransformerCore::externalField);
        scatter (bias, &TransformerCore::bias);
        scatter (lowLevel, &TransformerCore::lowLevel);
        scatter (envelope, &TransformerCore::envelope);
        scatter (smoothedLevel, &TransformerCore::smoothedLevel);
        scatter (previousField, &TransformerCore::previousField);
        scatter (magnetisation, &TransformerCore::magnetisation);
        scatter (lastField, &TransformerCore::lastField);
        scatter (lastRate, &TransformerCore::lastRate);
        scatter (direction, &TransformerCore::direction);
        scatter (decayRamp, &TransformerCore::decayRamp);
        scatter (hysteresisHighPass, &TransformerCore::hysteresisHighPass);
        scatter (dcState, &TransformerCore::dcState);
        scatter (differentiatorMemory, &TransformerCore::differentiatorMemory);
        scatter (highPass1, &TransformerCore::highPass1);
        scatter (highPass2, &TransformerCore::highPass2);
        scatter (bandwidthState, &TransformerCore::bandwidthState);
        scatter (powerFast, &TransformerCore::powerFast);
        scatter (powerSlow, &TransformerCore::powerSlow);
        scatterResonance (lowResonance, &TransformerCore::lowResonance);
        scatterResonance (highResonance, &TransformerCore::highResonance);
    }

    /** A sample's input x at the drive and rail given: the bias, the low level and the drive
        signal (returned), with the drive's floor and the low band's energy for its end. */
    [[gnu::always_inline]] V begin (V x, V drive, V supplyFactor, V& driveFloor, V& lowEnergy) noexcept
    {
        // std::max (drive, 0.01) keeps drive unless drive < 0.01, as the maximum (0.01, drive) does.
        driveFloor = L::max (driveFloorLimit, drive);
        const V d = L::mul (L::mul (L::div (inputScale, supplyFactor), driveFloor), x);
        bias = L::add (bias, L::mul (L::sub (d, bias), biasCoef));
        lowLevel = L::add (lowLevel, L::mul (L::sub (x, lowLevel), lowEnergyCoef));
        lowEnergy = L::mul (L::splat (16.0), L::mul (lowLevel, lowLevel));
        return d;
    }

    /** The envelope and the flux of drive signal d, and what the steps read of them; returns
        the field the steps run to. */
    [[gnu::always_inline]] V flux (V d) noexcept
    {
        const V level = lanes::abs<L> (d);
        envelope = L::add (envelope, L::mul (L::sub (level, envelope),
                                             lanes::select<L> (L::greater (level, envelope), attackCoef, releaseCoef)));
        smoothedLevel = L::add (smoothedLevel, L::mul (L::sub (d, smoothedLevel), integratorCoef));
        biasTerm = L::mul (L::splat (4.0), bias);
        quiet = L::less (envelope, quietThreshold);
        anyQuiet = L::signs (quiet) != 0;
        return L::mul (integratorNormaliser, smoothedLevel);
    }

    /** The Langevin function's series and its slope's, near zero. */
    [[gnu::always_inline]] V anhystereticSeries (V x) const noexcept
    {
        const V x2 = L::mul (x, x);
        V q = L::sub (c2, L::mul (x2, c3));
        q = L::sub (c1, L::mul (x2, q));
        q = L::sub (c0, L::mul (x2, q));
        return L::mul (saturation, L::mul (x, q));
    }
    [[gnu::always_inline]] V slopeSeries (V x) const noexcept
    {
        const V x2 = L::mul (x, x);
        return L::add (L::sub (s0, L::mul (x2, s1)), L::mul (L::mul (x2, x2), s2));
    }

    /** The Langevin function in closed form, for |x| from the series limit to 350 (2x inside
        fastExp's range). */
    [[gnu::always_inline]] V anhystereticClosed (V x, V xMagnitude) const noexcept
    {
        const V tanhClosed = L::sub (one, L::div (L::splat (2.0), L::add (lanes::expInRange<L> (L::add (x, x)), one)));
        const V tanhValue = lanes::select<L> (L::greater (xMagnitude, L::splat (18.0)), L::bitOr (L::bitAnd (x, signBit), one),
                                              tanhClosed);
        return L::mul (saturation, L::sub (L::div (one, tanhValue), L::div (one, x)));
    }
    /** Its slope in closed form, for |x| from the series limit to 350. */
    [[gnu::always_inline]] V slopeClosed (V x) const noexcept
    {
        V plus, minus;
        lanes::expBothSigns<L> (x, plus, minus);
        const V e = L::sub (plus, minus);
        return L::sub (L::div (one, L::mul (x, x)), L::div (L::splat (4.0), L::mul (e, e)));
    }

    /** Lanes far beyond saturation (or not a number): the scalar functions. Rare, so out of line. */
    [[gnu::noinline]] static void langevinByLane (V x, V sat, V& anhysteretic, V* slope) noexcept
    {
        alignas (L::kAlignment) double xs[kWidth], ss[kWidth], an[kWidth], sl[kWidth];
        L::store (xs, x);
        L::store (ss, sat);
        for (int l = 0; l < kWidth; ++l)
        {
            an[l] = langevinAt (xs[l], ss[l]);
            sl[l] = langevinSlopeAt (xs[l]);
        }
        anhysteretic = L::load (an);
        if (slope != nullptr)
            *slope = L::load (sl);
    }

    /** langevinAt (x, saturation) and langevinSlopeAt (x) per lane (the slope only where slope
        is not null). Each lane takes the series or the closed form as the scalar functions
        would, both exact: lanes on both sides of the series limit select between them. */
    [[gnu::always_inline]] void langevin (V x, V& anhysteretic, V* slope) const noexcept
    {
        const V xMagnitude = L::andNot (signBit, x);
        const V nearZeroMask = L::less (xMagnitude, seriesLimit);
        const int nearZero = L::signs (nearZeroMask);
        if (nearZero == L::kAllLanes) [[likely]]
        {
            anhysteretic = anhystereticSeries (x);
            if (slope != nullptr)
                *slope = slopeSeries (x);
        }
        else if (L::signs (L::less (xMagnitude, L::splat (350.0))) == L::kAllLanes)
        {
            anhysteretic = anhystereticClosed (x, xMagnitude);
            if (slope != nullptr)
                *slope = slopeClosed (x);
            if (nearZero != 0)
            {
                anhysteretic = lanes::select<L> (nearZeroMask, anhystereticSeries (x), anhysteretic);
                if (slope != nullptr)
                    *slope = lanes::select<L> (nearZeroMask, slopeSeries (x), *slope);
            }
        }
        else
        {
            langevinByLane (x, saturation, anhysteretic, slope);
        }
    }

    /** TransformerCore::jilesAthertonStep per lane at the field given, the same operations in
        the same order, with selects where the lanes may branch apart. */
    [[gnu::always_inline]] void step (V field) noexcept
    {
        const V zero = L::zero();
        const V m = magnetisation;

        const V deltaField = L::sub (field, lastField);
        // A field that moved is not zero: its sign alone is the direction.
        const V moved = L::greater (L::andNot (signBit, deltaField), tiny);
        direction = lanes::select<L> (moved, L::bitOr (L::bitAnd (deltaField, signBit), one), direction);
        // Of the field alone: issued first, it leaves the divider free for the chain's division.
        const V fieldRate = L::div (deltaField, dt);

        const V chi = lastRate;
        const V chiRoot = L::sqrt (L::andNot (signBit, chi));

        // excessLoss * signOf (chi) is excessLoss with the sign of a negative rate: at a zero
        // rate the root is zero too, and excessLoss * 0 * 0 gives the same zero as excessLoss * 0.
        const V signedExcessLoss = L::bitXor (excessLoss, L::bitAnd (L::less (chi, zero), signBit));
        const V loss = L::add (L::mul (signedExcessLoss, chiRoot), L::mul (eddyLoss, chi));
        const V effectiveField = L::sub (L::add (L::add (L::add (field, externalField), L::mul (coupling, m)), biasTerm), loss);
        const V x = L::div (effectiveField, shape);

        V anhysteretic, slope;
        langevin (x, anhysteretic, &slope);

        const V distance = L::sub (anhysteretic, m);
        V den = L::sub (L::mul (pinning, direction), L::mul (coupling, distance));
        const V denTooSmall = L::notGreater (L::andNot (signBit, den), denLimit);
        if (L::signs (denTooSmall) != 0) [[unlikely]]
            den = lanes::select<L> (denTooSmall, lanes::select<L> (L::less (den, zero), L::splat (-1e-6), L::splat (1e-6)), den);

        const V irreversible = L::bitAnd (L::greater (L::mul (distance, deltaField), zero), L::div (distance, den));
        V rate = L::mul (fieldRate, L::add (L::mul (irreversible, irreversibleWeight), L::mul (L::mul (saturationOverShape, slope), reversible)));
        // The maximum then the minimum is clampSafe (a NaN goes to the lower bound); a branch
        // keeps both off the chain into the next step while the rate stays inside (a NaN
        // fails the test).
        if (L::signs (L::lessEqual (L::andNot (signBit, rate), rateLimit)) != L::kAllLanes) [[unlikely]]
            rate = L::min (L::max (rate, L::splat (-1e6)), L::splat (1e6));

        V next = L::add (m, L::mul (rate, dt));
        if (anyQuiet)
        {
            const V decaying = L::bitAnd (quiet, L::greater (lanes::abs<L> (next), L::splat (1e-12)));
            const V ramp = lanes::select<L> (decaying, L::add (decayRamp, L::mul (L::sub (one, decayRamp), dt)), decayRamp);
            const V target = lanes::select<L> (L::greater (next, zero), remanenceLevel, L::bitXor (remanenceLevel, signBit));
            // std::max (v, 0.0) keeps v unless v < 0, as the maximum (0, v) does (NaN and -0 included).
            const V keep = L::max (zero, L::sub (one, L::mul (fourDt, ramp)));
            next = lanes::select<L> (decaying, L::add (L::mul (keep, L::sub (next, target)), target), next);
            decayRamp = L::bitAnd (quiet, ramp);
        }
        else
        {
            decayRamp = zero;
        }

        // As with the rate: inside the limits the clamp returns next itself.
        if (L::signs (L::lessEqual (L::andNot (signBit, next), saturation)) != L::kAllLanes) [[unlikely]]
            next = L::min (L::max (next, negativeSaturation), saturation);
        magnetisation = next;
        lastField = field;
        lastRate = rate;
    }

    // The end of a sample (TransformerCore's endMagnetise and endSample) in three parts: up to
    // the drive's division, up to the bandwidth limit, and the rest. A runner places them
    // between the next sample's steps.

    [[gnu::always_inline]] V endFirst (V m, V endField, V endLowEnergy, V endDriveFloor) noexcept
    {
        V f = m;
        if (anyOutput)
        {
            // Only lanes of cores at the output position take the hysteresis residue's
            // high-pass; the others keep theirs untouched.
            V anhysteretic;
            langevin (L::div (endField, shape), anhysteretic, nullptr);
            anhysteretic = L::mul (L::splat (0.923), anhysteretic);
            const V highPass = L::add (hysteresisHighPass,
                                       L::mul (L::sub (L::sub (m, anhysteretic), hysteresisHighPass), hysteresisHighPassCoef));
            if (allOutput)
            {
                hysteresisHighPass = highPass;
                f = L::sub (m, hysteresisHighPass);
            }
            else
            {
                hysteresisHighPass = lanes::select<L> (outputLanes, highPass, hysteresisHighPass);
                f = lanes::select<L> (outputLanes, L::sub (m, hysteresisHighPass), m);
            }
        }

        dcState = L::add (dcState, L::mul (L::sub (f, dcState), dcCoef));
        f = L::sub (f, dcState);

        const V f3 = L::mul (L::mul (f, f), f);
        V v = L::add (L::mul (L::mul (f3, lowCubicAmount), endLowEnergy), L::mul (f3, cubicAmount));
        v = L::add (L::add (v, L::mul (L::splat (0.85), f)), L::mul (L::splat (0.15), endField));
        v = L::mul (L::mul (v, outputScale), scaleRatio);

        // The inverse of the integrator brings the flux back to a signal.
        const V w = L::div (L::sub (v, L::mul (differentiatorFeedback, differentiatorMemory)), differentiatorScale);
        differentiatorMemory = v;
        const V t = L::div (L::mul (w, evenScale), scaleRatio);
        const V evenWeight = L::mul (L::mul (L::mul (L::add (L::splat (1.0), endLowEnergy), outputScale), scaleRatio), evenAmount);
        const V y = L::add (w, L::mul (evenWeight, L::mul (t, t)));
        return L::div (y, endDriveFloor);
    }

    [[gnu::always_inline]] V endSecond (V y) noexcept
    {
        highPass1 = L::add (highPass1, L::mul (L::sub (y, highPass1), highPassCoef));
        highPass2 = L::add (highPass2, L::mul (L::sub (L::sub (y, highPass1), highPass2), highPassCoef));
        y = L::sub (L::sub (y, highPass1), highPass2);

        y = lowResonance.process (y);
        bandwidthState = L::add (bandwidthState, L::mul (L::sub (y, bandwidthState), bandwidthCoef));
        return bandwidthState;
    }

    /** The sample's output. */
    [[gnu::always_inline]] V endThird (V limited) noexcept
    {
        const V out = highResonance.process (limited);

        const V power = L::mul (out, out);
        powerFast = L::add (powerFast, L::mul (L::sub (power, powerFast), fastPowerCoef));
        powerSlow = L::add (powerSlow, L::mul (L::sub (power, powerSlow), slowPowerCoef));
        const V u = L::mul (L::add (L::mul (powerSlow, slowPowerWeight), powerFast), compressionDepth);

        // transformerLevelGain per lane: both forms are exact, the comparison picks one.
        V gain = L::sub (one, u);
        const V pastKnee = L::notLessEqual (u, L::splat (transformerLevelKnee));
        if (L::signs (pastKnee) != 0)
            gain = lanes::select<L> (pastKnee, L::div (L::splat (transformerLevelTail), L::sqrt (u)), gain);

        return L::mul (L::mul (L::mul (gain, outputLevel), out), calibrationGain);
    }
};

/** TransformerCore::runPair taken apart over L::kWidth / 2 paired runs at once (jobs of
    runPairs with the same sub-step count), job j's cores in lanes 2j and 2j + 1, so that an
    owner can drive the runs sample by sample and sub-step by sub-step and place other work
    (another runner's steps, a stage loop) between the calls. Per sample i, in this order:

        beginSample (i); step (0) ... step (steps - 1); endSample();

    for i = 0, 1, ... n - 1 over the arrays of the runs, then finish() once. The results are
    exactly runPair's on each job, bit for bit, whatever runs between the calls. The whole
    class is inline, so that in an owner's loop its state stays in registers or on the stack;
    the runner must not outlive the call that constructs it, and the cores must not be used
    until finish() has handed the state back. Sample i's input, drive, rail and field are read
    in beginSample (i); the last sample's drive and rail once more in finish().

    Steps is the sub-step count as a compile-time constant (the parts of the last sample's end
    then take fixed places between the steps), or 0 for any count up to maxRunSteps. */
template <typename L, int Steps>
class LaneRunner
{
public:
    static_assert (Steps >= 0 && Steps <= maxRunSteps);
    static_assert (L::kWidth % 2 == 0);
    static constexpr int kWidth = L::kWidth;
    static constexpr int kJobs = kWidth / 2;

    /** Takes the jobs' constants and state. Only while TransformerPairRunner::canRun holds
        for each job and each runs `stepCount` sub-steps (Steps itself when not 0); the two
        cores of a job share one position. */
    [[gnu::always_inline]] LaneRunner (const TransformerCore::PairJob* jobs, int stepCount) noexcept
    {
        TransformerCore* cores[kWidth];
        for (int j = 0; j < kJobs; ++j)
        {
            const auto& run = jobs[j].run;
            cores[2 * j] = jobs[j].a;
            cores[2 * j + 1] = jobs[j].b;
            if (run.externalField[0] != nullptr)
                fieldsFromRuns |= 1 << j;
            for (int ch = 0; ch < 2; ++ch)
            {
                const int l = 2 * j + ch;
                input[l] = run.input[ch];
                drive[l] = run.drive[ch];
                supplyFactor[l] = run.supplyFactor[ch];
                externalField[l] = run.externalField[ch];
                output[l] = run.output[ch];
                magnetisationTap[l] = run.magnetisation[ch];
                smoothedLevelTap[l] = run.smoothedLevel[ch];
            }
        }
        core.load (cores);
        for (int l = 0; l < kWidth; ++l)
            ownField[l] = cores[l]->externalField;

        steps = Steps > 0 ? Steps : stepCount;
        if constexpr (Steps == 0)
            for (int j = 1; j <= steps; ++j)
                positions[j - 1] = static_cast<double> (j) / static_cast<double> (steps);
    }

    LaneRunner (const LaneRunner&) = delete;
    LaneRunner& operator= (const LaneRunner&) = delete;

    /** The sub-steps per sample. */
    [[gnu::always_inline]] int getSteps() const noexcept
    {
        if constexpr (Steps > 0)
            return Steps;
        else
            return steps;
    }

    /** Sample i's input, drive, rail and field, the bias, the envelope and the flux: what
        its sub-steps read. */
    [[gnu::always_inline]] void beginSample (int i) noexcept
    {
        const auto j = static_cast<std::size_t> (i);
        index = i;

        // The drive and the rail are read here only; finish() hands the last sample's back.
        const V x = L::loadLanes (input, j);
        const V sampleDrive = L::loadLanes (drive, j);
        const V sampleSupplyFactor = L::loadLanes (supplyFactor, j);
        if (fieldsFromRuns == (1 << kJobs) - 1)
            core.externalField = L::loadLanes (externalField, j);
        else if (fieldsFromRuns != 0)
            takeSomeFields (j);

        const V d = core.begin (x, sampleDrive, sampleSupplyFactor, driveFloor, lowEnergy);
        field = core.flux (d);
        span = L::sub (field, core.previousField);
    }

    /** Hysteresis sub-step s (0 to steps - 1) from the last sample's field to this one's, then
        the part of the last sample's end placed after it. The end neither reads what the
        steps write nor writes what they read: its parts run between them, each overlapping a
        step's chain, so that the processor's window always reaches from one step's chain
        into the next. */
    [[gnu::always_inline]] void step (int s) noexcept
    {
        core.step (L::add (core.previousField, L::mul (L::splat (position (s)), span)));
        endAfterStep (s);
    }

    /** After the last step: the taps, and the sample left for the next sample's steps to end. */
    [[gnu::always_inline]] void endSample() noexcept
    {
        const auto j = static_cast<std::size_t> (index);
        core.previousField = field;

        L::template storeLanes<true> (magnetisationTap, j, core.magnetisation);
        L::template storeLanes<true> (smoothedLevelTap, j, core.smoothedLevel);

        pendingMagnetisation = core.magnetisation;
        pendingField = field;
        pendingLowEnergy = lowEnergy;
        pendingDriveFloor = driveFloor;
        pendingIndex = index;
    }

    /** Ends the last sample and hands the state back to the cores, which keep the last
        sample's drive, rail factor and field. */
    [[gnu::always_inline]] void finish() noexcept
    {
        if (pendingIndex >= 0)
        {
            const auto last = static_cast<std::size_t> (pendingIndex);
            endThird (core.endSecond (core.endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor)), last);
            for (int l = 0; l < kWidth; ++l)
                core.cores[l]->restoreDriveAndSupplyFactor (drive[l][last], supplyFactor[l][last]);
        }
        core.store();
    }

private:
    using V = typename L::Value;

    /** Sample j's fields for the jobs that read them per sample; the others keep their own. */
    [[gnu::always_inline]] void takeSomeFields (std::size_t j) noexcept
    {
        core.externalField = L::fromLanes ([this, j] (int l) { return externalField[l] != nullptr ? externalField[l][j] : ownField[l]; });
    }

    /** The part of the last sample's end placed after step s. */
    [[gnu::always_inline]] void endAfterStep (int s) noexcept
    {
        if (pendingIndex >= 0)
        {
            if (s == 0)
                ending = core.endFirst (pendingMagnetisation, pendingField, pendingLowEnergy, pendingDriveFloor);
            if (s == secondAfter())
                ending = core.endSecond (ending);
            if (s == thirdAfter())
                endThird (ending, static_cast<std::size_t> (pendingIndex));
        }
    }

    [[gnu::always_inline]] void endThird (V limited, std::size_t j) noexcept
    {
        L::template storeLanes<false> (output, j, core.endThird (limited));
    }

    [[gnu::always_inline]] double position (int s) const noexcept
    {
        if constexpr (Steps > 0)
            return static_cast<double> (s + 1) / static_cast<double> (Steps);
        else
            return positions[s];
    }

    // After which step each part of the last sample's end runs.
    [[gnu::always_inline]] int secondAfter() const noexcept { return std::min (1, getSteps() - 1); }
    [[gnu::always_inline]] int thirdAfter() const noexcept { return std::min (2, getSteps() - 1); }

    CoreLanes<L> core;

    // Each lane's arrays.
    const double* input[kWidth];
    const double* drive[kWidth];
    const double* supplyFactor[kWidth];
    const double* externalField[kWidth];
    double* output[kWidth];
    double* magnetisationTap[kWidth];
    double* smoothedLevelTap[kWidth];
    int fieldsFromRuns = 0; // bit j: job j reads its fields per sample
    double ownField[kWidth];

    int steps = Steps;
    double positions[Steps == 0 ? maxRunSteps : 1] {};

    // The sample under way, and the one whose end is pending.
    int index = 0;
    V field {}, span {}, lowEnergy {}, driveFloor {};
    int pendingIndex = -1;
    V pendingMagnetisation {}, pendingField {}, pendingLowEnergy {}, pendingDriveFloor {}, ending {};
};

/** Steps S to Steps - 1 of each runner, each step of all of them before the next. */
template <int S, int Steps, typename... Runners>
[[gnu::always_inline]] inline void stepsFrom (Runners&... runners) noexcept
{
    if constexpr (S < Steps)
    {
        (runners.step (S), ...);
        stepsFrom<S + 1, Steps> (runners...);
    }
}

/** Block runs of one or more runners over n samples, interleaved sub-step by sub-step:
    sample i's step s of every runner, then step s + 1. A fixed step count is written out step
    by step, so that each step's part of the end has its fixed place. */
template <int Steps, typename First, typename... Others>
[[gnu::always_inline]] inline void runInterleaved (int n, First& first, Others&... others) noexcept
{
    const int steps = first.getSteps();
    for (int i = 0; i < n; ++i)
    {
        first.beginSample (i);
        (others.beginSample (i), ...);
        if constexpr (Steps > 0)
        {
            stepsFrom<0, Steps> (first, others...);
        }
        else
        {
            for (int s = 0; s < steps; ++s)
            {
                first.step (s);
                (others.step (s), ...);
            }
        }
        first.endSample();
        (others.endSample(), ...);
    }
    first.finish();
    (others.finish(), ...);
}

/** Runners of lane types L, Rest... over consecutive jobs, with those before them. */
template <int Steps, typename L, typename... Rest, typename... Runners>
[[gnu::always_inline]] inline void runWith (const TransformerCore::PairJob* jobs, int steps, int n, Runners&... runners) noexcept
{
    LaneRunner<L, Steps> runner (jobs, steps);
    if constexpr (sizeof...(Rest) == 0)
        runInterleaved<Steps> (n, runners..., runner);
    else
        runWith<Steps, Rest...> (jobs + LaneRunner<L, Steps>::kJobs, steps, n, runners..., runner);
}

/** Consecutive jobs in runners of lane types Lanes..., their steps interleaved. */
template <int Steps, typename... Lanes>
[[gnu::noinline]] void runJobs (const TransformerCore::PairJob* jobs, int steps, int n) noexcept
{
    runWith<Steps, Lanes...> (jobs, steps, n);
}
