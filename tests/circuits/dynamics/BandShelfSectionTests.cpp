#include "circuits/dynamics/BandCompressorSection.h"
#include "circuits/analog/PowerSupply.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

using namespace ombrix::circuits;

namespace
{
template <typename Band>
class ProbedSection : public BandCompressorSection<Band>
{
public:
    using BandCompressorSection<Band>::areControlsAtRest;
};

std::uint64_t bitsOf (double v) { return std::bit_cast<std::uint64_t> (v); }

struct Step
{
    int at;
    std::function<void (BandShelfSection&)> change;
};

// A settled section skips its control steps; the same section whose makeup is set again before
// every sample never does (a setting clears the rest). Both must run bit for bit alike through
// glides that end, zeros of both signs as targets, enable ramps, a deferred model change, a
// link change and a reset.
template <typename Band>
void expectSkippingChangesNothing (double rate)
{
    ProbedSection<Band> skipping, stepping;
    PowerSupply supplyA, supplyB;
    for (auto* s : { &supplyA, &supplyB })
    {
        s->prepare (rate);
        s->reset();
    }
    for (auto* section : { &skipping, &stepping })
    {
        section->prepare (rate);
        section->setThresholdDb (-18.0);
        section->reset();
    }
    skipping.supply = &supplyA;
    stepping.supply = &supplyB;

    // A one-pole glide comes to rest (bit for bit, often short of its target) about a second
    // after a change, so the changes are further apart than that.
    const int gap = static_cast<int> (1.5 * rate);
    const int length = 12 * gap;
    double makeup = 0.0;
    const std::vector<Step> script = {
        { 1 * gap, [&] (BandShelfSection& s) { s.setMakeupDb (makeup = -0.0); } },
        { 2 * gap, [&] (BandShelfSection& s) { s.setMakeupDb (makeup = 3.0); } },
        { 3 * gap, [] (BandShelfSection& s) { s.setThresholdDb (-0.0); } },
        { 4 * gap, [] (BandShelfSection& s) { s.setCrossoverHz (Band::kMaxCrossoverHz); } },
        { 5 * gap, [] (BandShelfSection& s) { s.setEnabled (false); } },
        { 6 * gap, [] (BandShelfSection& s) { s.setEnabled (true); } },
        { 7 * gap, [] (BandShelfSection& s) { s.setModel (1); } },
        { 8 * gap, [] (BandShelfSection& s) { s.setLink (false); s.setParallelMix (0.0); } },
        { 9 * gap, [] (BandShelfSection& s) { s.setParallelMix (1.0); s.autoGainEnabled = true; } },
        { 10 * gap, [&] (BandShelfSection& s) { s.setMakeupDb (makeup = -0.0); s.setThresholdDb (-0.0); } },
        { 10 * gap + 1, [] (BandShelfSection& s) { static_cast<ProbedSection<Band>&> (s).reset(); } },
    };

    int restingSamples = 0;
    std::size_t next = 0;
    for (int n = 0; n < length; ++n)
    {
        while (next < script.size() && script[next].at == n)
        {
            script[next].change (skipping);
            script[next].change (stepping);
            ++next;
        }

        stepping.setMakeupDb (makeup);
        const double t = static_cast<double> (n) / rate;
        const double swell = 0.5 + 0.5 * std::sin (6.283185307179586 * 2.0 * t);
        double left = swell * (0.8 * std::sin (6.283185307179586 * 60.0 * t) + 0.4 * std::sin (6.283185307179586 * 15000.0 * t));
        double right = swell * (0.6 * std::sin (6.283185307179586 * 80.0 * t + 1.0) + 0.5 * std::sin (6.283185307179586 * 17000.0 * t));
        double leftB = left, rightB = right;
        skipping.processSample (left, right);
        stepping.processSample (leftB, rightB);
        supplyA.update();
        supplyB.update();
        restingSamples += skipping.areControlsAtRest() ? 1 : 0;

        ASSERT_EQ (bitsOf (left), bitsOf (leftB)) << "sample " << n;
        ASSERT_EQ (bitsOf (right), bitsOf (rightB)) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.gainReductionDb()), bitsOf (stepping.gainReductionDb())) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.getShelfGainDb (1)), bitsOf (stepping.getShelfGainDb (1))) << "sample " << n;
        ASSERT_EQ (bitsOf (skipping.getEnableGain()), bitsOf (stepping.getEnableGain())) << "sample " << n;
    }

    // The rest is reached between the changes, and the glides and fades leave it while they run.
    EXPECT_GT (restingSamples, 3 * gap);
    EXPECT_LT (restingSamples, length - gap);
    EXPECT_TRUE (skipping.areControlsAtRest());
}
} // namespace

TEST (BandShelfSection, SkippingSettledControlsChangesNoOutputBit)
{
    expectSkippingChangesNothing<SubBand> (24000.0);
    expectSkippingChangesNothing<HighBand> (44100.0);
}

TEST (BandShelfSection, FadeSettlesOnlyWithoutHoldOrPendingChangeAtItsTarget)
{
    SwitchFade fade;
    fade.prepare (48000.0, 0.02, 0.0015, 0.01);
    fade.snap();
    EXPECT_TRUE (fade.isSettled());
    fade.startHold();
    EXPECT_FALSE (fade.isSettled());
    fade.snap();
    fade.armHold();
    while (! fade.advance()) {}
    EXPECT_FALSE (fade.isSettled()); // hold still running
    while (fade.getHoldSamples() > 0 || fade.gain() < 1.0)
        fade.advance();
    EXPECT_TRUE (fade.isSettled());
    fade.setEnabled (false);
    EXPECT_FALSE (fade.isSettled());
}
