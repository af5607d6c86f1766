#pragma once

#include "circuits/dynamics/CompMath.h"
#include "circuits/core/GaussianNoise.h"
#include "circuits/core/PinkNoiseFilter.h"

#include <cstdint>
#include <emmintrin.h>
#include <initializer_list>

namespace ombrix::circuits
{

// A modelled gain cell: applies a control gain in dB with the cell's own distortion,
// control leakage, soft clipping, slow wear modulation and level-dependent noise floor.
// Type 0 is the "Amok" cell, type 1 the "SLL" cell.
class CompGainElement
{
public:
    struct TypeRow
    {
        double drive;
        double leakAt0Db;
        double leakAtRange;
        double clipAmount;
    };

    // The cell types side by side: distortion base, leakage offsets, clip amount.
    static constexpr TypeRow kTypeTable[2] = {
        // drive   leakAt0Db  leakAtRange  clipAmount
        { 0.0025, 0.5, 1.0, 0.003 }, // 0: "Amok"
        { 0.01, 1.0, 1.5, 0.024 },   // 1: "SLL"
    };

    static constexpr double kNoiseFloorDb = -98.0;
    static constexpr double kNoiseRiseDb = 4.0;
    static constexpr double kClipKnee = 0.001;
    static constexpr std::uint64_t kKeyFallback = 0x7171717171717171ULL;
    static constexpr std::uint64_t kChannelNoiseFallback = 0x6e6f697365636831ULL;

    int type = 1;
    double sampleRate = 48000.0;
    double drive = kTypeTable[1].drive;
    double leakAt0Db = kTypeTable[1].leakAt0Db;
    double leakAtRange = kTypeTable[1].leakAtRange;
    double noiseFloorDb = kNoiseFloorDb;
    double noiseRiseDb = kNoiseRiseDb;
    double clipKnee = kClipKnee;
    double clipAmount = kTypeTable[1].clipAmount;
    double stress = 0.0;
    double wearA = 0.0;
    double wearB = 0.0;
    double ageNoiseScale = 1.0;
    // Holds the noise's audible level whatever the oversampling factor (set by prepare).
    double rateNoiseScale = 1.0;
    GaussianNoise noise;
    PinkNoiseFilter pink;
    bool noiseEnabled = true;
    double controlDb = 0.0;
    double gain = 1.0;
    double noiseDb = kNoiseFloorDb;
    double lfoPhase = 0.0;
    double lfoStep = 0.0;

    CompGainElement() noexcept;

    // Rate floor 1000 Hz, modulation step, pink blend 0.3, running values as after reset.
    void prepare (double newSampleRate) noexcept;

    // Unity gain, noise at the floor, modulation phase and pink states cleared.
    void reset() noexcept;

    // Loads a row of the type table (an index outside it takes the nearest row) and resets.
    void setType (int newType) noexcept;

    // Derives the noise stream and the toleranced leakage offsets; running states are kept.
    void setSeed (std::uint64_t seed, std::uint32_t salt, std::uint32_t index, double spread, int channel) noexcept;

    void setControlDb (double db) noexcept { controlDb = db; }
    void setStress (double s) noexcept { stress = clampSafe (s, 0.0, 1.0); } // every sample
    void setWearA (double a) noexcept;
    void setWearB (double b) noexcept;

    // One sample through the cell.
    double processSample (double x) noexcept;

private:
    friend class CompGainCellPair;

    // The control gain in dB this sample, after wear and clamping. Inline: both cells of a
    // pair take it every sample, and without wear it is a bare clamp.
    double controlGainDb() noexcept { return clampSafe (wearB > 0.0 ? wornControlDb() : controlDb, -60.0, 40.0); }

    // The worn cell's control law, drifting slowly with the modulation phase (advanced here).
    double wornControlDb() noexcept;

    // The cell's transfer with the gain already taken for gDb and the noise sample n of
    // this sample (drawn whether heard or not).
    double shape (double x, double gDb, double n) noexcept;

    void loadTypeRow() noexcept;

    ReductionGainCache gainCache, noiseGainCache;
};

// The left and right gain cells of a character, with what the two share: type, seeding,
// noise switch, device age and the stress from supply sag and wear.
class CompGainCellPair
{
public:
    CompGainElement left, right;

    explicit CompGainCellPair (int type) noexcept
    {
        left.setType (type);
        right.setType (type);
        pinkLanes.take (left.pink, right.pink);
    }

    void prepare (double sampleRate) noexcept
    {
        left.prepare (sampleRate);
        right.prepare (sampleRate);
        pinkLanes.take (left.pink, right.pink);
    }

    void reset() noexcept
    {
        left.reset();
        right.reset();
        pinkLanes.take (left.pink, right.pink);
    }

    // Both cells share the key; the channel decorrelates their noise.
    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
    {
        left.setSeed (seed, salt, 0, spread, 0);
        right.setSeed (seed, salt, 0, spread, 1);
    }

    void setNoiseEnabled (bool on) noexcept
    {
        left.noiseEnabled = on;
        right.noiseEnabled = on;
    }

    void setAgeWear (double wear, double wearA, double wearB) noexcept
    {
        modelWear = wear;
        for (auto* cell : { &left, &right })
        {
            cell->setWearA (wearA);
            cell->setWearB (wearB);
        }
    }

    void setAgeNoiseScale (double scale) noexcept
    {
        left.ageNoiseScale = scale;
        right.ageNoiseScale = scale;
    }

    // A sagging supply (factor above 1) and a worn device push the cells harder; a supply
    // above nominal adds nothing.
    void updateStress (double supplyFactor) noexcept
    {
        const double stress = clampSafe (clampSafe (supplyFactor - 1.0, 0.0, 0.2) + modelWear, 0.0, 0.32);
        left.setStress (stress);
        right.setStress (stress);
    }

    // Runs both cells at the given reductions (dB, positive when the gain is lowered): as
    // left.processSample (l) and right.processSample (r), with the gains and the noise
    // filters of the two cells in the lanes of one register.
    void process (double& l, double& r, double reductionLeftDb, double reductionRightDb) noexcept
    {
        left.setControlDb (-reductionLeftDb);
        right.setControlDb (-reductionRightDb);

        const double gDbLeft = left.controlGainDb();
        const double gDbRight = right.controlGainDb();
        const __m128d gains = ReductionGainCache::gainPair (left.gainCache, right.gainCache, -gDbLeft, -gDbRight);
        _mm_storel_pd (&left.gain, gains);
        _mm_storeh_pd (&right.gain, gains);

        const double whiteLeft = left.noise.next();
        const __m128d noise = pinkLanes.process (_mm_set_pd (right.noise.next(), whiteLeft));

        shapeBoth (l, r, _mm_set_pd (gDbRight, gDbLeft), gains, noise);
    }

private:
    // shapeBoth's fixed numbers, each in both lanes. Held in the object and filled in at
    // construction, they are read as operands straight from memory; constants the compiler
    // can see it rebuilds from a scalar (two instructions, SSE2 has no broadcast load) at
    // every use.
    struct alignas (16) ShapeConstants
    {
        __m128d one, signBit, minusOne, negativeHalfWave, driveSlope, driveSlopeStress, driveBase, driveBaseStress;
        __m128d saturatedKnees, cubic, tenThousandth, leakSpanDb, leakLow, leakHigh, levelScale;
    };
    ShapeConstants shapeConstants { _mm_set1_pd (1.0), _mm_set1_pd (-0.0), _mm_set1_pd (-1.0), _mm_set1_pd (-0.85),
                                    _mm_set1_pd (0.0013333333333333333), _mm_set1_pd (0.0026666666666666666),
                                    _mm_set1_pd (0.01), _mm_set1_pd (0.02), _mm_set1_pd (18.0000001), _mm_set1_pd (0.7),
                                    _mm_set1_pd (0.0001), _mm_set1_pd (15.0), _mm_set1_pd (-2.0), _mm_set1_pd (4.0),
                                    _mm_set1_pd (20.0) };

    // left.shape (l, gDbLeft, nLeft) and right.shape (r, gDbRight, nRight) in the two lanes
    // of one register, each lane with its own cell's values (the control gains gDb and the
    // gains come in the lanes of their cells): the same operations in the same order, the
    // branches turned into selects. The clip knee's tanh is taken only while a lane is below
    // saturation, and the noise gains only when a noise level moves.
    void shapeBoth (double& l, double& r, __m128d gDb, __m128d gain, __m128d n) noexcept
    {
        // Each field in the lane of its cell, loaded lane by lane.
        const auto lanes = [this] (double CompGainElement::*field) noexcept {
            return _mm_loadh_pd (_mm_load_sd (&(left.*field)), &(right.*field));
        };
        const ShapeConstants& k = shapeConstants;
        const __m128d one = k.one;
        const __m128d signBit = k.signBit;

        const __m128d x = _mm_loadh_pd (_mm_load_sd (&l), &r);
        const __m128d stress = lanes (&CompGainElement::stress);
        const __m128d drive = lanes (&CompGainElement::drive);
        const __m128d d = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (absPair (gDb), _mm_add_pd (k.driveSlope,
                                                                                         _mm_mul_pd (k.driveSlopeStress, stress))),
                                                  drive),
                                      _mm_mul_pd (_mm_add_pd (k.driveBase, _mm_mul_pd (k.driveBaseStress, stress)), drive));

        const __m128d knee = lanes (&CompGainElement::clipKnee);
        const __m128d saturatedFrom = _mm_mul_pd (k.saturatedKnees, knee);
        const __m128d above = _mm_cmpgt_pd (x, saturatedFrom);
        const __m128d below = _mm_cmplt_pd (x, _mm_xor_pd (saturatedFrom, signBit));
        const __m128d saturated = _mm_or_pd (above, below);
        __m128d t = selectPair (above, one, k.minusOne);
        if (_mm_movemask_pd (saturated) != 3)
        {
            // A saturated lane divides 0 instead, so its unused tanh stays in the fast range.
            const __m128d tanh = fastTanhPair (_mm_div_pd (_mm_andnot_pd (saturated, x), knee));
            t = selectPair (saturated, t, tanh);
        }

        const __m128d halfWave = selectPair (_mm_cmpge_pd (x, _mm_setzero_pd()), one, k.negativeHalfWave);
        const __m128d x2 = _mm_mul_pd (x, x);
        __m128d sum = _mm_add_pd (x, _mm_mul_pd (_mm_mul_pd (halfWave, d), x2));
        sum = _mm_add_pd (sum, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (k.cubic, d), x2), x));
        sum = _mm_add_pd (sum, _mm_mul_pd (_mm_mul_pd (k.tenThousandth, lanes (&CompGainElement::wearA)), x2));
        sum = _mm_add_pd (sum, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (lanes (&CompGainElement::clipAmount), knee), t), t), t));

        const __m128d leakAt0 = lanes (&CompGainElement::leakAt0Db);
        const __m128d control = clampSafePair (_mm_div_pd (gDb, k.leakSpanDb), k.leakLow, k.leakHigh);
        const __m128d leak = _mm_mul_pd (k.tenThousandth,
                                         _mm_add_pd (leakAt0, _mm_mul_pd (_mm_sub_pd (lanes (&CompGainElement::leakAtRange), leakAt0), control)));
        const __m128d y = _mm_add_pd (_mm_mul_pd (gain, sum), leak);

        const __m128d level = _mm_mul_pd (k.levelScale, absPair (y));
        const __m128d rise = selectPair (_mm_cmplt_pd (level, one), _mm_sqrt_pd (level), one);
        const __m128d noiseDb = _mm_add_pd (lanes (&CompGainElement::noiseFloorDb), _mm_mul_pd (rise, lanes (&CompGainElement::noiseRiseDb)));
        _mm_storel_pd (&left.noiseDb, noiseDb);
        _mm_storeh_pd (&right.noiseDb, noiseDb);

        if (left.noiseEnabled && right.noiseEnabled)
        {
            const __m128d negated = _mm_xor_pd (noiseDb, signBit);
            const __m128d noiseGain = ReductionGainCache::gainPair (left.noiseGainCache, right.noiseGainCache, _mm_cvtsd_f64 (negated),
                                                                    _mm_cvtsd_f64 (_mm_unpackhi_pd (negated, negated)));
            const __m128d noise = _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (n, noiseGain), lanes (&CompGainElement::ageNoiseScale)),
                                              lanes (&CompGainElement::rateNoiseScale));
            const __m128d out = _mm_add_pd (y, noise);
            _mm_storel_pd (&l, out);
            _mm_storeh_pd (&r, out);
            return;
        }

        double yLeft = _mm_cvtsd_f64 (y);
        double yRight = _mm_cvtsd_f64 (_mm_unpackhi_pd (y, y));
        const double nLeft = _mm_cvtsd_f64 (n), nRight = _mm_cvtsd_f64 (_mm_unpackhi_pd (n, n));
        if (left.noiseEnabled)
            yLeft += nLeft * left.noiseGainCache.gainFor (-left.noiseDb) * left.ageNoiseScale * left.rateNoiseScale;
        if (right.noiseEnabled)
            yRight += nRight * right.noiseGainCache.gainFor (-right.noiseDb) * right.ageNoiseScale * right.rateNoiseScale;
        l = yLeft;
        r = yRight;
    }

    double modelWear = 0.0;
    // The cells' pink filters as the pair runs them: the cells' own filters give their
    // blends and cleared states at every prepare and reset, and otherwise stay unused here.
    PinkNoiseFilterPair pinkLanes;
};

} // namespace ombrix::circuits
