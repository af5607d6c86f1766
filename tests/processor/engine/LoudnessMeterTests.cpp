#include <gtest/gtest.h>

#include <cmath>

#include "processor/engine/LoudnessMeter.h"
#include "processor/ProcessorTestRig.h"

namespace
{
using ombrix::LoudnessMeter;

// Feeds the meter as the audio thread would, in blocks, and lets it measure as its worker
// would, every few blocks.
struct MeterRig
{
    explicit MeterRig (double r = 48000.0, int channels = 2) : rate (r) { meter.prepare (rate, channels, 512, false); }

    // `seconds` of a sine at `dbfs` peak on every channel; the phase runs on across calls.
    void sine (double dbfs, double seconds, double hz = 1000.0, double phaseDegrees = 0.0)
    {
        const double amplitude = std::pow (10.0, dbfs / 20.0);
        const auto frames = (long long) std::llround (seconds * rate);
        float left[512], right[512];
        const float* data[] { left, right };
        for (long long done = 0; done < frames;)
        {
            const int n = (int) std::min<long long> (512, frames - done);
            for (int i = 0; i < n; ++i)
            {
                // The first tone fades in over 20 ms: a sine that starts at full height is a
                // step, whose overshoot between samples a true-peak meter rightly reports.
                const double t = (double) (position + i) / rate;
                const double fade = t < 0.02 ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t / 0.02) : 1.0;
                left[i] = right[i] = (float) (fade * amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t + juce::degreesToRadians (phaseDegrees)));
            }
            meter.pushOutput (data, 2, n);
            position += n;
            done += n;
            if (++blocks % 16 == 0)
                meter.measurePending();
        }
        meter.measurePending();
    }

    LoudnessMeter::Readings readings() const { return meter.getReadings(); }

    double rate;
    LoudnessMeter meter;
    long long position = 0;
    int blocks = 0;
};
} // namespace

TEST (LoudnessMeter, SineCasesGiveTheirLoudness)
{
    if (! LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    // 1 kHz stereo sines, each figure within 0.1 LU of the expected loudness.
    struct Segment
    {
        double dbfs, seconds;
    };
    const struct
    {
        const char* name;
        std::vector<Segment> segments;
        double integrated;
    } cases[] {
        // clang-format off
        { "-23 dBFS, 20 s",              { { -23, 20 } }, -23.0 },
        { "-33 dBFS, 20 s",              { { -33, 20 } }, -33.0 },
        { "-36, -23, -36",               { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23.0 },
        { "-72, -36, -23, -36, -72",     { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, -23.0 },
        { "-26, -20, -26",               { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, -23.0 },
        // clang-format on
    };
    for (const auto& c : cases)
    {
        MeterRig rig;
        for (const auto& s : c.segments)
            rig.sine (s.dbfs, s.seconds);
        EXPECT_NEAR (rig.readings().integratedLufs, c.integrated, 0.1) << c.name;
        if (c.segments.size() == 1)
        {
            EXPECT_NEAR (rig.readings().shortTermLufs, c.segments[0].dbfs, 0.1) << c.name;
        }
    }
}

TEST (LoudnessMeter, ShortTermHoldsThroughAPulsedSine)
{
    if (! LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    // Twenty rounds of 1.34 s at -20 dBFS and 1.66 s at -30 dBFS read -23 LUFS short-term
    // at every round's end, once the first three seconds are in.
    MeterRig rig;
    for (int round = 0; round < 20; ++round)
    {
        rig.sine (-20.0, 1.34);
        rig.sine (-30.0, 1.66);
        if (round > 0)
        {
            EXPECT_NEAR (rig.readings().shortTermLufs, -23.0, 0.1) << "round " << round;
        }
    }
}

TEST (LoudnessMeter, TruePeakFindsThePeaksBetweenSamples)
{
    if (! LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    // Sines at a quarter, sixth and eighth of 48 kHz, -6 dBFS, phased so the samples miss
    // the crest: each reads -6.0 dBTP (+0.2 / -0.4), though its samples peak lower.
    const struct
    {
        double hz, phase;
    } cases[] { { 12000, 0 }, { 12000, 45 }, { 8000, 60 }, { 6000, 67.5 } };
    for (const auto& c : cases)
    {
        MeterRig rig;
        rig.sine (-6.0, 2.0, c.hz, c.phase);
        const double tp = rig.readings().truePeakDb;
        EXPECT_GE (tp, -6.4) << c.hz << " Hz, " << c.phase << " degrees";
        EXPECT_LE (tp, -5.8) << c.hz << " Hz, " << c.phase << " degrees";
    }
}

TEST (LoudnessMeter, RangeOfTwoAndFiveLevels)
{
    if (! LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    // 20 s per level, the range within 1 LU.
    const struct
    {
        std::vector<double> levels;
        double range;
    } cases[] {
        { { -20, -30 }, 10 },
        { { -20, -15 }, 5 },
        { { -40, -20 }, 20 },
        { { -50, -35, -20, -35, -50 }, 15 },
    };
    for (const auto& c : cases)
    {
        MeterRig rig;
        for (double level : c.levels)
            rig.sine (level, 20.0);
        EXPECT_NEAR (rig.readings().loudnessRangeLu, c.range, 1.0) << c.range;
    }
}

TEST (LoudnessMeter, ResetStartsEveryFigureAfreshAndAFullQueueDropsAudioSafely)
{
    if (! LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    MeterRig rig;
    rig.sine (-20.0, 5.0);
    float input[64];
    std::fill (std::begin (input), std::end (input), 0.5f);
    const float* in[] { input, input };
    rig.meter.noteInput (in, 2, 64);
    rig.meter.measurePending();
    EXPECT_NEAR (rig.readings().inputSamplePeakDb, 20.0 * std::log10 (0.5), 1.0e-3);

    rig.meter.requestReset();
    rig.meter.measurePending();
    const auto cleared = rig.readings();
    EXPECT_TRUE (std::isinf (cleared.integratedLufs) && cleared.integratedLufs < 0.0);
    EXPECT_TRUE (std::isinf (cleared.shortTermLufs) && cleared.shortTermLufs < 0.0);
    EXPECT_TRUE (std::isinf (cleared.truePeakDb) && cleared.truePeakDb < 0.0);
    EXPECT_TRUE (std::isinf (cleared.inputSamplePeakDb) && cleared.inputSamplePeakDb < 0.0);
    EXPECT_EQ (cleared.loudnessRangeLu, 0.0);

    // A loud passage still queued when the reset is asked for was played before it: the
    // fresh figures never see it.
    float loud[512];
    std::fill (std::begin (loud), std::end (loud), 0.9f);
    const float* loudData[] { loud, loud };
    rig.meter.pushOutput (loudData, 2, 512);
    rig.meter.requestReset();
    rig.meter.measurePending();
    rig.sine (-20.0, 1.0);
    EXPECT_NEAR (rig.readings().truePeakDb, -20.0, 1.0) << "the queued peak before the reset is gone";

    // Three seconds pushed with nobody measuring: the queue holds half a second, the rest
    // is left out, and what was kept still measures.
    float block[512];
    std::fill (std::begin (block), std::end (block), 0.1f);
    const float* data[] { block, block };
    for (int i = 0; i < 300; ++i)
        rig.meter.pushOutput (data, 2, 512);
    rig.meter.measurePending();
    EXPECT_GT (rig.readings().truePeakDb, -20.1);
}

TEST (LoudnessMeter, TheProcessorMeasuresItsOutputOnItsOwnThread)
{
    if (! LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    // With the unit switched off the output is the input: a -23 dBFS 1 kHz sine reads
    // -23 LUFS, counted by the processor's own worker while no editor exists.
    ProcessorTestRig rig;
    rig.set ("input-enable", 0.0f);
    rig.prepare (48000.0, 480);
    rig.run (1000, 480, ProcessorTestRig::sine (std::pow (10.0, -23.0 / 20.0), 1000.0, 48000.0));

    auto& meter = rig->getLoudnessMeter();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (std::abs (meter.getReadings().integratedLufs + 23.0) > 0.2 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    EXPECT_NEAR (meter.getReadings().integratedLufs, -23.0, 0.2);
    EXPECT_NEAR (meter.getReadings().inputSamplePeakDb, -23.0, 0.05);
}
