/*
 * Checks the host-facing parameter layout against a table written by hand: 85 parameters in order,
 * each with its identifier, name, kind, range, step, default and choice list. Floats must be
 * AudioParameterFloat, choices AudioParameterChoice and switches AudioParameterBool. The three
 * ratio parameters must carry a skew that puts the geometric mean of 1 and 12 at mid travel. Two
 * processors must hold separate parameter objects with identical layouts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterLayout.h"

namespace
{
// The switch in HostSeesTheTableInOrder checks each kind as its JUCE class: F as
// AudioParameterFloat, C as AudioParameterChoice, B as AudioParameterBool.
enum class K
{
    F,
    C,
    B
};

// start, end, step and def are in plain units. For a choice, def is the default index and choices
// lists the labels in order; it stays empty for the other kinds.
struct Expected
{
    const char* id;
    const char* name;
    K kind;
    float start, end, step, def;
    std::vector<const char*> choices {};
};

// Written out independently of the code's own table, so a slip in either shows.
const std::vector<Expected>& expectedTable()
{
    static const std::vector<Expected> rows {
        { "input-gain", "Input Gain", K::F, -12, 12, 0.1f, 0 },
        { "input-circuit-selector", "Circuit", K::C, 0, 3, 1, 0, { "SLL", "Nevy", "Amok", "APY" } },
        { "input-truerail", "TrueRail", K::C, 0, 2, 1, 2, { "A", "B", "C" } },
        { "input-enable", "Input On", K::B, 0, 1, 1, 1 },
        { "inputtransformer-model", "Input TX Model", K::C, 0, 4, 1, 2, { "M1166", "C9049", "K1166", "L1544", "A2503" } },
        { "inputtransformer-drive", "Input TX Drive", K::F, 0, 200, 1, 110 },
        { "inputtransformer-enable", "Input TX On", K::B, 0, 1, 1, 1 },
        { "filter-highcut", "Filter Highcut", K::F, 16000, 22000, 1, 22000 },
        { "filter-lowcut", "Filter Lowcut", K::F, 15, 200, 1, 15 },
        { "filter-sharp", "Filter Sharp", K::B, 0, 1, 1, 0 },
        { "filter-model", "Filter Model", K::C, 0, 4, 1, 0, { "Pultey", "Maney", "SllAmok", "Nevy", "APY" } },
        { "filter-pretx", "Filter Pre TX", K::B, 0, 1, 1, 0 },
        { "filter-enable", "Filter On", K::B, 0, 1, 1, 1 },
        { "subcomp-threshold", "Sub Threshold", K::F, -18, 6, 0.1f, -7.5f },
        { "subcomp-xover", "Sub Xover", K::F, 40, 250, 1, 80 },
        { "subcomp-attack", "Sub Attack", K::F, 1, 500, 1, 50 },
        { "subcomp-release", "Sub Release", K::F, 1, 1000, 1, 20 },
        { "subcomp-makeup", "Sub Makeup", K::F, -12, 12, 0.1f, 1.2f },
        { "subcomp-parallel", "Sub Parallel", K::F, 0, 100, 1, 90 },
        { "subcomp-ratio", "Sub Ratio", K::F, 1, 12, 0.1f, 3 },
        { "subcomp-soft", "Sub Soft", K::B, 0, 1, 1, 1 },
        { "subcomp-model", "Sub Model", K::C, 0, 4, 1, 0, { "SLL", "Nevy", "Amok", "Maney", "APY" } },
        { "subcomp-postcomp", "Sub Post Comp", K::B, 0, 1, 1, 0 },
        { "subcomp-enable", "Sub On", K::B, 0, 1, 1, 1 },
        { "hfcomp-threshold", "HF Threshold", K::F, -18, 6, 0.1f, -7.5f },
        { "hfcomp-xover", "HF Xover", K::F, 6000, 20000, 1, 6000 },
        { "hfcomp-attack", "HF Attack", K::F, 1, 500, 1, 5 },
        { "hfcomp-release", "HF Release", K::F, 1, 1000, 1, 50 },
        { "hfcomp-makeup", "HF Makeup", K::F, -12, 12, 0.1f, 0.5f },
        { "hfcomp-parallel", "HF Parallel", K::F, 0, 100, 1, 90 },
        { "hfcomp-ratio", "HF Ratio", K::F, 1, 12, 0.1f, 4 },
        { "hfcomp-soft", "HF Soft", K::B, 0, 1, 1, 1 },
        { "hfcomp-model", "HF Model", K::C, 0, 4, 1, 3, { "Nevy", "Amok", "Maney", "SLL", "APY" } },
        { "hfcomp-postcomp", "HF Post Comp", K::B, 0, 1, 1, 0 },
        { "hfcomp-enable", "HF On", K::B, 0, 1, 1, 1 },
        { "hfsoftclip-threshold", "HFSC Threshold", K::F, -18, 6, 0.1f, -1.5f },
        { "hfsoftclip-xover", "HFSC Xover", K::F, 6000, 22000, 1, 6000 },
        { "hfsoftclip-makeup", "HFSC Makeup", K::F, -12, 12, 0.1f, 0.2f },
        { "hfsoftclip-parallel", "HFSC Parallel", K::F, 0, 100, 1, 80 },
        { "hfsoftclip-model", "HFSC Model", K::C, 0, 1, 1, 1, { "Tube", "DPX" } },
        { "hfsoftclip-soft", "HFSC Soft", K::B, 0, 1, 1, 1 },
        { "hfsoftclip-postcomp", "HFSC Post Comp", K::B, 0, 1, 1, 0 },
        { "hfsoftclip-enable", "HFSC On", K::B, 0, 1, 1, 1 },
        { "compressor-threshold", "Comp Threshold", K::F, -18, 6, 0.1f, -8.5f },
        { "compressor-xover", "Comp Xover", K::F, 20, 400, 1, 120 },
        { "compressor-attack", "Comp Attack", K::F, 1, 500, 1, 80 },
        { "compressor-release", "Comp Release", K::F, 1, 1000, 1, 30 },
        { "compressor-makeup", "Comp Makeup", K::F, -12, 12, 0.1f, 0.4f },
        { "compressor-parallel", "Comp Parallel", K::F, 0, 100, 1, 90 },
        { "compressor-ratio", "Comp Ratio", K::F, 1, 12, 0.1f, 4 },
        { "compressor-soft", "Comp Soft", K::B, 0, 1, 1, 0 },
        { "compressor-model", "Comp Model", K::C, 0, 4, 1, 1, { "Maney", "SLL", "Nevy", "Amok", "APY" } },
        { "compressor-enable", "Comp On", K::B, 0, 1, 1, 1 },
        { "eq-hi-freq", "EQ Hi Freq", K::F, 4000, 18000, 1, 5000 },
        { "eq-hi-gain", "EQ Hi Gain", K::F, -12, 12, 0.1f, 0.7f },
        { "eq-mid-freq", "EQ Mid High Freq", K::F, 200, 12000, 1, 3150 },
        { "eq-mid-gain", "EQ Mid High Gain", K::F, -12, 12, 0.1f, -0.2f },
        { "eq-midlow-freq", "EQ Mid Low Freq", K::F, 200, 12000, 1, 630 },
        { "eq-midlow-gain", "EQ Mid Low Gain", K::F, -12, 12, 0.1f, 0 },
        { "eq-low-freq", "EQ Low Freq", K::F, 20, 400, 1, 100 },
        { "eq-low-gain", "EQ Low Gain", K::F, -12, 12, 0.1f, 0.3f },
        { "eq-sharp", "EQ Sharp", K::B, 0, 1, 1, 0 },
        { "eq-model", "EQ Model", K::C, 0, 4, 1, 0, { "Maney", "SllAmok", "Nevy", "Pultey", "APY" } },
        { "eq-precomp", "EQ Pre Comp", K::B, 0, 1, 1, 0 },
        { "eq-enable", "EQ On", K::B, 0, 1, 1, 1 },
        { "width-width", "Width", K::F, -100, 100, 1, 10 },
        { "width-space", "Space", K::F, -100, 100, 1, 10 },
        { "width-monosum", "Mono Sum", K::F, 20, 200, 1, 75 },
        { "width-enable", "Width On", K::B, 0, 1, 1, 1 },
        { "outputtransformer-model", "Output TX Model", K::C, 0, 4, 1, 3, { "M1166", "C9049", "K1166", "L1544", "A2503" } },
        { "outputtransformer-drive", "Output TX Drive", K::F, 0, 200, 1, 120 },
        { "outputtransformer-enable", "Output TX On", K::B, 0, 1, 1, 1 },
        { "output-termination", "Output Termination", K::C, 0, 2, 1, 0, { "600", "150", "OPEN" } },
        { "output-gain", "Output Gain", K::F, -12, 12, 0.1f, 0 },
        { "output-autogain", "AutoGain", K::B, 0, 1, 1, 0 },
        { "output-oversampling", "Oversampling", K::C, 0, 3, 1, 0, { "2x", "4x", "8x", "16x" } },
        { "output-parallel-mix", "Output Parallel Mix", K::F, 0, 100, 1, 100 },
        { "output-noise-enabled", "Noise On", K::B, 0, 1, 1, 1 },
        { "output-mains-60hz", "Mains 60Hz", K::B, 0, 1, 1, 0 },
        { "output-age", "Device Age", K::C, 0, 3, 1, 1, { "1", "2", "3", "4" } },
        { "subcomp-link", "Sub Link", K::B, 0, 1, 1, 1 },
        { "hfcomp-link", "HF Link", K::B, 0, 1, 1, 1 },
        { "hfsoftclip-link", "HFSC Link", K::B, 0, 1, 1, 1 },
        { "compressor-link", "Comp Link", K::B, 0, 1, 1, 1 },
        { "compressor-amok-limiter", "Amok Limiter", K::B, 0, 1, 1, 1 },
    };
    return rows;
}

// Only these identifiers must report isMetaParameter true; every other parameter must report
// false.
const std::set<juce::String> tenEnables {
    "input-enable", "inputtransformer-enable", "filter-enable", "subcomp-enable", "hfcomp-enable",
    "hfsoftclip-enable", "compressor-enable", "eq-enable", "width-enable", "outputtransformer-enable"
};

// Keeps the host's order and stores a null entry for any parameter that is not ranged. The layout
// test asserts that no entry is null.
juce::Array<juce::RangedAudioParameter*> rangedParameters (juce::AudioProcessor& p)
{
    juce::Array<juce::RangedAudioParameter*> result;
    for (auto* parameter : p.getParameters())
        result.add (dynamic_cast<juce::RangedAudioParameter*> (parameter));
    return result;
}
} // namespace

TEST (ParameterLayout, HostSeesTheTableInOrder)
{
    ombrix::Ombrix262Processor processor;
    const auto parameters = rangedParameters (processor);
    const auto& expected = expectedTable();
    // Both asserts stop the test before the loop if either side's count differs from 85. The loop
    // indexes both by the same position.
    ASSERT_EQ (expected.size(), 85u);
    ASSERT_EQ (parameters.size(), 85);

    int floats = 0, choices = 0, bools = 0;

    for (int i = 0; i < 85; ++i)
    {
        const auto& e = expected[(size_t) i];
        auto* p = parameters[i];
        SCOPED_TRACE (e.id);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->paramID, juce::String (e.id));
        // A 100-character limit is long enough that no name here is cut short.
        EXPECT_EQ (p->getName (100), juce::String (e.name));
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (p->getLabel().isEmpty());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->isMetaParameter(), tenEnables.count (e.id) == 1);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        EXPECT_FLOAT_EQ (range.interval, e.step);
        EXPECT_FALSE (range.symmetricSkew);
        // The default and the current value both map back to def, so a fresh processor starts at
        // its defaults. The 1e-5 tolerance absorbs float rounding through the normalised range.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), e.def, 1.0e-5f);
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), e.def, 1.0e-5f);

        switch (e.kind)
        {
            case K::F:
            {
                ++floats;
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                const bool ratio = juce::String (e.id).endsWith ("-ratio");
                // Only identifiers ending in "-ratio" carry the skew; every other float range is
                // linear.
                EXPECT_FLOAT_EQ (range.skew, ratio ? 0.46331263f : 1.0f);
                break;
            }
            case K::C:
            {
                ++choices;
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                ASSERT_EQ (c->choices.size(), (int) e.choices.size());
                for (int j = 0; j < c->choices.size(); ++j)
                    EXPECT_EQ (c->choices[j], juce::String (e.choices[(size_t) j]));
                // For a choice, def is the index of the default label, so (int) e.def is exact.
                EXPECT_EQ (c->getIndex(), (int) e.def);
                break;
            }
            case K::B:
                ++bools;
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                break;
        }
    }

    // These counts must add up to 85, so an entry with the wrong kind shows here as well as in the
    // loop.
    EXPECT_EQ (floats, 43);
    EXPECT_EQ (choices, 13);
    EXPECT_EQ (bools, 29);
}

TEST (ParameterLayout, RatioSkewPlacesGeometricMeanMidTravel)
{
    // The skew solves 0.5^(1/skew) = (√12 - 1)/11, so normalised 0.5 maps to 1 + 11 × (√12 - 1)/11
    // = √12 ≈ 3.46. Here √12 - 1 ≈ 2.464, /11 ≈ 0.224, and ln 0.5 / ln 0.224 ≈ -0.693 / -1.496 ≈
    // 0.4633. The stored constant must equal this value exactly as a float.
    const double skew = std::log (0.5) / std::log ((std::sqrt (12.0) - 1.0) / 11.0);
    EXPECT_EQ ((float) skew, ombrix::ratioSkew);

    ombrix::Ombrix262Processor processor;
    for (auto* id : { "subcomp-ratio", "hfcomp-ratio", "compressor-ratio" })
    {
        SCOPED_TRACE (id);
        auto* p = processor.getParameterTree().getParameter (id);
        ASSERT_NE (p, nullptr);

        // Each value is 1 + 11 × p^(1/skew), landing on the 0.1 step. At 0.25: 0.25^2.158 ≈ 0.050,
        // so 1 + 0.55 ≈ 1.55, stored as 1.6. At 0.5 the mean 3.46 is stored as 3.5. At 0.75:
        // 0.75^2.158 ≈ 0.537, so 1 + 5.91 ≈ 6.91, stored as 6.9.
        const std::pair<float, float> cases[] { { 0.0f, 1.0f }, { 0.25f, 1.6f }, { 0.5f, 3.5f }, { 0.75f, 6.9f }, { 1.0f, 12.0f } };
        for (auto [normalised, ratio] : cases)
        {
            p->setValueNotifyingHost (normalised);
            EXPECT_NEAR (processor.getParameterTree().getRawParameterValue (id)->load(), ratio, 1.0e-4f) << normalised;
        }
    }
}

TEST (ParameterLayout, TwoLayoutsAreIndependentAndIdentical)
{
    ombrix::Ombrix262Processor a, b;
    const auto pa = rangedParameters (a), pb = rangedParameters (b);
    ASSERT_EQ (pa.size(), pb.size());
    for (int i = 0; i < pa.size(); ++i)
    {
        // Distinct pointers show that each processor builds its own parameter objects rather than
        // sharing one layout.
        EXPECT_NE (pa[i], pb[i]);
        EXPECT_EQ (pa[i]->paramID, pb[i]->paramID);
        EXPECT_EQ (pa[i]->getDefaultValue(), pb[i]->getDefaultValue());
    }

    a.getParameterTree().getParameter ("input-gain")->setValueNotifyingHost (1.0f);
    // Normalised 1.0 is the top of input-gain's -12 to 12 range, so a reads 12. b stays at its
    // default of 0.
    EXPECT_FLOAT_EQ (a.getParameterTree().getRawParameterValue ("input-gain")->load(), 12.0f);
    EXPECT_FLOAT_EQ (b.getParameterTree().getRawParameterValue ("input-gain")->load(), 0.0f);
}
