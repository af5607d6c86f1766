/*
 * Checks how skin element names become control plans: knob rows, LED plans with their mode,
 * parameter, index and level tap, click-area actions, needle taps and section veil switches. It
 * also checks that the element catalogue and name tables agree with the parameters the tree really
 * has. A fake meter set hands out MeteringTaps whose hooks read plain fields, so a test can change
 * a field or the stereo flag and read the same tap again to see the plan's gating and channel
 * choice. Lamps are also planned against a tree missing parameters and against empty or partial
 * hook sets.
 */
#include "gui/window/ControlBindings.h"
#include "gui/skin/ElementCatalogue.h"

#include "gui/IndicatorTestRig.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace ombrix::gui;
using controls::LedFeed;

namespace
{
// Metering hooks that read plain variables a test sets.
struct FakeMeters
{
    // Left and right values differ so a tap reveals which channel it reads.
    float inputPeak[2] { -10.0f, -11.0f };
    float outputPeak[2] { -12.0f, -13.0f };
    // Every stage peak hook returns this one value. A clip lamp that reads -7 therefore shows that
    // its gate is open and that it reads a stage, not the input or output peak.
    float stagePeak = -7.0f;
    float reductionLeft = 2.5f, reductionRight = 4.5f;
    float inputVu = -3.0f, outputVu = -4.0f;
    // Read through isStereoInput on each call, so tests can flip it after planning and see
    // right-hand taps react.
    bool stereo = true;

    MeteringTaps taps()
    {
        MeteringTaps t;
        t.getInputVuDb = [this] { return inputVu; };
        t.getOutputVuDb = [this] { return outputVu; };
        // Channel 0 is left and any other index reads the right slot, so no channel value can
        // index past the two-element array.
        t.getInputPeakDb = [this] (int c) { return inputPeak[c == 0 ? 0 : 1]; };
        t.getOutputPeakDb = [this] (int c) { return outputPeak[c == 0 ? 0 : 1]; };
        t.isStereoInput = [this] { return stereo; };
        // Assigns through pointers to members, so one loop fills all nine stage peak hooks with
        // the same lambda.
        for (auto field : { &MeteringTaps::getInputTransformerPeakDb, &MeteringTaps::getFilterPeakDb,
                            &MeteringTaps::getSubCompPeakDb, &MeteringTaps::getHfCompPeakDb,
                            &MeteringTaps::getHfSoftClipPeakDb, &MeteringTaps::getCompressorPeakDb,
                            &MeteringTaps::getEqPeakDb, &MeteringTaps::getWidthPeakDb,
                            &MeteringTaps::getOutputTransformerPeakDb })
            t.*field = [this] { return stagePeak; };
        // Each reductionTaps row names a section's left and right reduction hooks; every section
        // reads 2.5 dB on the left and 4.5 dB on the right.
        for (const auto& row : controls::reductionTaps)
        {
            t.*(row.left) = [this] { return reductionLeft; };
            t.*(row.right) = [this] { return reductionRight; };
        }
        return t;
    }
};

// Reports an empty tap as a failure and returns NaN instead of calling it. NaN equals no expected
// value, so the calling check fails too.
float read (const controls::Tap& tap)
{
    EXPECT_NE (tap, nullptr);
    return tap != nullptr ? tap() : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST (ControlBindings, KnobElementsFindTheirRowWithTheMidHighAlias)
{
    // A midhigh name resolves to the eq-mid row, and the plain eq-mid name returns that same row
    // pointer.
    const auto* alias = controls::knobSpecForElement ("eq-midhigh-gain-knob");
    ASSERT_NE (alias, nullptr);
    EXPECT_EQ (alias->parameterId, "eq-mid-gain");
    ASSERT_NE (controls::knobSpecForElement ("eq-midhigh-freq-knob"), nullptr);
    EXPECT_EQ (controls::knobSpecForElement ("eq-midhigh-freq-knob")->parameterId, "eq-mid-freq");
    EXPECT_EQ (controls::knobSpecForElement ("eq-mid-gain-knob"), alias);

    // Unknown stems, a missing -knob suffix, an empty stem and a midhigh alias with nothing after
    // it all find no row.
    EXPECT_EQ (controls::knobSpecForElement ("foo-knob"), nullptr);
    EXPECT_EQ (controls::knobSpecForElement ("eq-mid-gain"), nullptr);
    EXPECT_EQ (controls::knobSpecForElement ("-knob"), nullptr);
    EXPECT_EQ (controls::knobSpecForElement ("eq-midhigh--knob"), nullptr);

    // Every id in the knob table, with -knob appended, finds the row naming that id.
    for (auto* id : controls::knobParameterIds)
    {
        const auto* row = controls::knobSpecForElement (juce::String (id) + "-knob");
        ASSERT_NE (row, nullptr) << id;
        EXPECT_EQ (row->parameterId, id);
    }
}

TEST (ControlBindings, TheNameTablesNameParametersTheTreeHasWithTheirChoiceCounts)
{
    TreeOnlyProcessor processor;
    using elements::Kind;

    std::set<juce::String> names;
    std::map<juce::String, std::set<int>> choicesNamed;
    for (const auto& e : elements::catalogue)
    {
        // Catalogue names must be unique; insert's second member is false for a repeat.
        EXPECT_TRUE (names.insert (e.name).second) << e.name << " twice";
        if (e.parameter == nullptr)
        {
            // Only these kinds may stand without a parameter.
            EXPECT_TRUE (e.kind == Kind::skinToggle || e.kind == Kind::guideToggle || e.kind == Kind::correlationLamp
                         || e.kind == Kind::loudnessReadout || e.kind == Kind::sectionArea)
                << e.name;
            continue;
        }
        auto* parameter = processor.tree.getParameter (e.parameter);
        ASSERT_NE (parameter, nullptr) << e.name << " names " << e.parameter;
        const bool isChoice = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        const bool choiceKind = e.kind == Kind::choiceArea || e.kind == Kind::choiceLamp;
        // Parsed as (choiceKind || modelSwitch) ? isChoice : isSwitch, since || binds tighter than
        // ?:. Choice areas, choice lamps and model switches need a choice parameter; every other
        // bound kind needs a bool.
        EXPECT_TRUE (choiceKind || e.kind == Kind::modelSwitch ? isChoice : isSwitch) << e.name;
        if (choiceKind)
        {
            // The same choice index named twice under one parameter fails here.
            EXPECT_TRUE (choicesNamed[e.parameter].insert (e.choice).second) << e.name;
        }
    }

    // A choice parameter with named choices names each of them once.
    for (const auto& [id, choices] : choicesNamed)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.tree.getParameter (id));
        ASSERT_NE (choice, nullptr) << id;
        // Distinct indices whose count equals the choice count, with smallest 0 and largest count
        // − 1, must be exactly 0 to count − 1; for three choices that is {0, 1, 2}.
        EXPECT_EQ ((int) choices.size(), choice->choices.size()) << id;
        EXPECT_EQ (*choices.begin(), 0) << id;
        EXPECT_EQ (*choices.rbegin(), choice->choices.size() - 1) << id;
    }

    // Segments 0 to 8 of the correlation ladder each have a lamp.
    for (int segment = 0; segment < 9; ++segment)
        EXPECT_NE (elements::correlationLamp (segment), nullptr) << segment;

    // Each transformer family's model and drive ids must exist in the tree.
    for (const auto& family : controls::transformerFamilies)
    {
        EXPECT_NE (processor.tree.getParameter (family.modelParameter), nullptr);
        EXPECT_NE (processor.tree.getParameter (family.driveParameter), nullptr);
    }
}

TEST (ControlBindings, NumberInNameIsTheFirstAllDigitPiece)
{
    // The first dash-separated piece made only of digits gives the number. In x3 a letter is mixed
    // in, so no piece qualifies and the result is 0.
    EXPECT_EQ (controls::numberInName ("subcomp-3-led-R"), 3);
    EXPECT_EQ (controls::numberInName ("compressor-12-led-L"), 12);
    EXPECT_EQ (controls::numberInName ("hfcomp-x3-led-L"), 0);
    EXPECT_EQ (controls::numberInName ("subcomp-led-L"), 0);
    // Values past the int range clamp to the maximum, so 2147483648, one above it, reads
    // 2147483647.
    EXPECT_EQ (controls::numberInName ("subcomp-99999999999999999999-led-L"), std::numeric_limits<int>::max())
        << "a runaway number in a skin saturates";
    EXPECT_EQ (controls::numberInName ("subcomp-2147483647-led-L"), 2147483647);
    EXPECT_EQ (controls::numberInName ("subcomp-2147483648-led-L"), 2147483647);
}

TEST (ControlBindings, EachLampNameGetsItsModeConfigAndFeed)
{
    TreeOnlyProcessor processor;
    FakeMeters meters;
    const auto taps = meters.taps();

    struct Case
    {
        const char* name;
        int mode;
        const char* parameter;
        int choiceIndex, ladderStep, segment, fast;
        bool clickable;
        LedFeed feed;
    };

    // Enable lamps are clickable, fast and mode 0. Choice lamps and buttons take mode 1 with a
    // zero-based index (output-age-3 gives 2). Ladders take mode 2; reductions take mode 3 with
    // their number as the step; correlation lamps take mode 4 with a segment; clips take mode 5.
    const Case cases[] {
        // clang-format off
        { "input-enable-led",        0, "input-enable",       0, 0, 0, 1, true,  LedFeed::enable },
        { "width-enable-led",        0, "width-enable",       0, 0, 0, 1, true,  LedFeed::enable },
        { "output-autogain-led",     0, "output-autogain",    0, 0, 0, 1, true,  LedFeed::parameter },
        { "output-age-3-led",        1, "output-age",         2, 0, 0, 1, false, LedFeed::parameter },
        { "input-truerail-B-button", 1, "input-truerail",     1, 0, 0, 1, false, LedFeed::parameter },
        // clang-format on
        { "output-oversampling-16x-led", 1, "output-oversampling", 3, 0, 0, 1, false, LedFeed::parameter },
        { "outputtransformer-a2503-button", 1, "outputtransformer-model", 4, 0, 0, 1, false, LedFeed::parameter },
        // clang-format off
        { "input-L-3-led",           2, "",                   0, 0, 0, 0, false, LedFeed::meter },
        { "output-R-18-led",         2, "",                   0, 0, 0, 0, false, LedFeed::meter },
        { "hfsoftclip-clip-led",     5, "",                   0, 0, 0, 0, false, LedFeed::clip },
        { "input-clip-led",          5, "",                   0, 0, 0, 0, false, LedFeed::clip },
        { "mystery-clip-led",        5, "",                   0, 0, 0, 0, false, LedFeed::clip },
        { "subcomp-3-led-R",         3, "",                   0, 3, 0, 0, false, LedFeed::reduction },
        { "compressor-12-led-L",     3, "",                   0, 12, 0, 0, false, LedFeed::reduction },
        { "width-67half-led",        4, "",                   0, 0, 5, 0, false, LedFeed::correlation },
        { "width-0-led",             4, "",                   0, 0, 8, 0, false, LedFeed::correlation },
        { "width-30-led",            4, "",                   0, 0, 0, 0, false, LedFeed::correlation },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        const auto plan = controls::planLed (c.name, taps, processor.tree);
        ASSERT_TRUE (plan.has_value()) << c.name;
        EXPECT_EQ (plan->config.mode, c.mode) << c.name;
        EXPECT_EQ (plan->config.parameterID, c.parameter) << c.name;
        EXPECT_EQ (plan->config.choiceIndex, c.choiceIndex) << c.name;
        EXPECT_EQ (plan->config.ladderStep, c.ladderStep) << c.name;
        EXPECT_EQ (plan->config.segment, c.segment) << c.name;
        EXPECT_EQ (plan->config.fastResponse, c.fast) << c.name;
        EXPECT_EQ (plan->config.clickable, c.clickable) << c.name;
        // No row here is planned inverted.
        EXPECT_FALSE (plan->config.inverted) << c.name;
        EXPECT_EQ (plan->feed, c.feed) << c.name;
    }

    // Rejected names: a click area, a per-channel enable LED, a reduction LED without its channel
    // suffix, two knobs, a non-lamp, a ladder LED with an extra channel suffix, and an empty name.
    for (auto* name : { "hfcomp-model-sll-click-area", "subcomp-enable-led-L", "subcomp-3-led", "width-enable-knob",
                        "input-gain-knob", "faceplate", "input-L-3-led-L", "" })
        EXPECT_FALSE (controls::planLed (name, taps, processor.tree).has_value()) << name;

    // An unknown section prefix still plans a clip lamp, but with no tap to read.
    EXPECT_EQ (controls::planLed ("mystery-clip-led", taps, processor.tree)->tap, nullptr) << "no prefix, no tap";
}

TEST (ControlBindings, LadderTapsReadTheirChannelAndSilenceTheRightOnAMonoInput)
{
    TreeOnlyProcessor processor;
    FakeMeters meters;
    const auto taps = meters.taps();

    // The channel letter after input- or output- picks the tap's channel, whatever the step
    // number.
    const auto inL = controls::planLed ("input-L-3-led", taps, processor.tree)->tap;
    const auto inR = controls::planLed ("input-R-6-led", taps, processor.tree)->tap;
    const auto outL = controls::planLed ("output-L-3-led", taps, processor.tree)->tap;
    const auto outR = controls::planLed ("output-R-3-led", taps, processor.tree)->tap;

    EXPECT_EQ (read (inL), -10.0f);
    EXPECT_EQ (read (inR), -11.0f);
    EXPECT_EQ (read (outL), -12.0f);
    EXPECT_EQ (read (outR), -13.0f);

    meters.stereo = false;
    EXPECT_EQ (read (inL), -10.0f);
    // On a mono input the right ladders read -120 dB, the silence floor, while the left is
    // untouched.
    EXPECT_EQ (read (inR), -120.0f);
    EXPECT_EQ (read (outR), -120.0f);
}

TEST (ControlBindings, SectionClipLampsAreGatedByTheirEnableAndTheOutermostOnesNever)
{
    TreeOnlyProcessor processor;
    FakeMeters meters;
    const auto taps = meters.taps();

    const auto softClip = controls::planLed ("hfsoftclip-clip-led", taps, processor.tree)->tap;
    const auto input = controls::planLed ("input-clip-led", taps, processor.tree)->tap;
    const auto output = controls::planLed ("output-clip-led", taps, processor.tree)->tap;
    const auto inputTx = controls::planLed ("inputtransformer-clip-led", taps, processor.tree)->tap;

    processor.set ("hfsoftclip-enable", 1.0f);
    processor.set ("inputtransformer-enable", 1.0f);
    EXPECT_EQ (read (softClip), -7.0f);
    // The inputtransformer lamp reads the stage peak -7, not the input peak -10, so the longer
    // prefix must match first.
    EXPECT_EQ (read (inputTx), -7.0f) << "\"inputtransformer-\" is tested before \"input-\"";

    processor.set ("hfsoftclip-enable", 0.0f);
    // Both the soft-clip and input enables go off, but only the soft-clip lamp is gated by its
    // enable.
    processor.set ("input-enable", 0.0f);
    EXPECT_EQ (read (softClip), -120.0f) << "silence, not level 0, which would light a clip lamp fully";
    // Input and output clip lamps ignore enables and keep reading their peaks.
    EXPECT_EQ (read (input), -10.0f);
    EXPECT_EQ (read (output), -12.0f);

    // Enabled again: the gate reads the tree's value each tick, not a copy.
    processor.set ("hfsoftclip-enable", 1.0f);
    EXPECT_EQ (read (softClip), -7.0f);
}

TEST (ControlBindings, ReductionTapsPickTheirChannelAndReadZeroOnMonoOrWhileTheSectionIsOff)
{
    TreeOnlyProcessor processor;
    FakeMeters meters;
    auto taps = meters.taps();
    processor.set ("subcomp-enable", 1.0f);

    const auto left = controls::planLed ("subcomp-3-led-L", taps, processor.tree)->tap;
    const auto right = controls::planLed ("subcomp-3-led-R", taps, processor.tree)->tap;
    // With the section on and a stereo input, each side reads its own reduction.
    EXPECT_EQ (read (left), 2.5f);
    EXPECT_EQ (read (right), 4.5f);

    meters.stereo = false;
    EXPECT_EQ (read (left), 2.5f);
    // On mono the right lamp reads 0, meaning no reduction, not the -120 silence used for levels.
    EXPECT_EQ (read (right), 0.0f);

    meters.stereo = true;
    processor.set ("subcomp-enable", 0.0f);
    // A section switched off shows no reduction on either side.
    EXPECT_EQ (read (left), 0.0f);
    EXPECT_EQ (read (right), 0.0f);

    // A left lamp without a left tap reads the right one.
    processor.set ("subcomp-enable", 1.0f);
    taps.getSubCompGainReductionLeftDb = nullptr;
    // Planned again with the left hook cleared, a left lamp falls back to the right hook's 4.5 dB.
    EXPECT_EQ (read (controls::planLed ("subcomp-2-led-L", taps, processor.tree)->tap), 4.5f);
    taps.getSubCompGainReductionRightDb = nullptr;
    // With both hooks gone, neither side gets a tap.
    EXPECT_EQ (controls::planLed ("subcomp-2-led-L", taps, processor.tree)->tap, nullptr);
    EXPECT_EQ (controls::planLed ("subcomp-2-led-R", taps, processor.tree)->tap, nullptr);
}

TEST (ControlBindings, MissingEnablesKeepGatedLampsDarkAndEmptyHooksLeaveEmptyTaps)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "Other", 0.0f, 1.0f, 0.0f));
    TreeOnlyProcessor bare (std::move (layout));
    FakeMeters meters;
    const auto taps = meters.taps();

    // In a tree without the enables, a gated clip lamp reads silence and a gated reduction lamp
    // reads 0, while the ungated input clip lamp still reads its peak.
    EXPECT_EQ (read (controls::planLed ("eq-clip-led", taps, bare.tree)->tap), -120.0f);
    EXPECT_EQ (read (controls::planLed ("compressor-4-led-L", taps, bare.tree)->tap), 0.0f);
    EXPECT_EQ (read (controls::planLed ("input-clip-led", taps, bare.tree)->tap), -10.0f);

    // A default MeteringTaps has no hooks, so each plan here still exists but carries an empty
    // tap.
    const MeteringTaps none;
    for (auto* name : { "input-L-3-led", "input-R-3-led", "eq-clip-led", "output-clip-led", "hfcomp-1-led-R" })
        EXPECT_EQ (controls::planLed (name, none, bare.tree)->tap, nullptr) << name;

    // Without the stereo reader the right channels read as they are.
    auto noStereo = meters.taps();
    noStereo.isStereoInput = nullptr;
    meters.stereo = false;
    // Without isStereoInput the right channel is never silenced, so -11 comes through although the
    // fake reports mono.
    EXPECT_EQ (read (controls::planLed ("input-R-3-led", noStereo, bare.tree)->tap), -11.0f);
}

TEST (ControlBindings, NeedlesReadTheVuTapOfTheirSide)
{
    FakeMeters meters;
    const auto taps = meters.taps();
    // The prefix picks the input or output VU hook; a bare name picks none.
    EXPECT_EQ (read (controls::needleTap ("input-vuneedle-meter", taps)), -3.0f);
    EXPECT_EQ (read (controls::needleTap ("output-vuneedle-meter", taps)), -4.0f);
    EXPECT_EQ (controls::needleTap ("vuneedle-meter", taps), nullptr);

    auto partial = taps;
    partial.getInputVuDb = nullptr;
    // An empty hook for that side gives an empty tap.
    EXPECT_EQ (controls::needleTap ("input-vuneedle-meter", partial), nullptr);
}

TEST (ControlBindings, ClickAreaNamesGetTheirActionModeParameterAndIndex)
{
    using Action = controls::ClickAreaPlan::Action;
    struct Case
    {
        const char* name;
        Action action;
        int mode;
        const char* parameter;
        int index;
    };
    // Skin and guide areas map to their own actions with mode 3. The model switch takes mode 2 on
    // its model parameter, plain buttons take mode 0, and named choices take mode 1 with their
    // index.
    const Case cases[] {
        // clang-format off
        { "output-handle-bonus-skin-click-area", Action::toggleSkin,  3, "", 0 },
        { "output-guide-click-area",             Action::toggleGuide, 3, "", 0 },
        { "hfsoftclip-model-switch",             Action::parameter,   2, "hfsoftclip-model", 0 },
        { "filter-sharp-button",                 Action::parameter,   0, "filter-sharp", 0 },
        { "output-autogain-click-area",          Action::parameter,   0, "output-autogain", 0 },
        { "compressor-link-button",              Action::parameter,   0, "compressor-link", 0 },
        { "hfcomp-model-sll-click-area",         Action::parameter,   1, "hfcomp-model", 3 },
        { "output-age-3-led",                    Action::parameter,   1, "output-age", 2 },
        { "input-truerail-B-button",             Action::parameter,   1, "input-truerail", 1 },
        { "eq-model-apy-click-area",             Action::parameter,   1, "eq-model", 4 },
        // clang-format on
    };

    for (const auto& c : cases)
    {
        const auto plan = controls::planClickArea (c.name);
        ASSERT_TRUE (plan.has_value()) << c.name;
        EXPECT_EQ (plan->action, c.action) << c.name;
        EXPECT_EQ (plan->mode, c.mode) << c.name;
        EXPECT_EQ (plan->parameterId, c.parameter) << c.name;
        EXPECT_EQ (plan->choiceIndex, c.index) << c.name;
    }

    // Matching is exact and case-sensitive: a lamp, a knob, an uppercase letter, a trailing space
    // and an empty name all plan nothing.
    for (auto* name : { "input-enable-led", "eq-low-gain-knob", "Filter-sharp-button", "filter-sharp-button ", "" })
        EXPECT_FALSE (controls::planClickArea (name).has_value()) << name;
}

TEST (ControlBindings, SectionVeilsFollowTheMasterAndTheirOwnEnable)
{
    // Every veil lists input-enable, the master, followed by its section's own enable when it has
    // one.
    const std::pair<const char*, juce::StringArray> cases[] {
        { "input-section-area", { "input-enable" } }, // its own enable is the master
        { "eq-section-area", { "input-enable", "eq-enable" } },
        { "outputtransformer-section-area", { "input-enable", "outputtransformer-enable" } },
        { "output-section-area", { "input-enable" } }, // no enable of its own
    };
    for (const auto& [name, switches] : cases)
        EXPECT_EQ (controls::veilSwitches (name), switches) << name;

    // Every section that can be switched off has a veil that follows its switch.
    int sections = 0;
    for (const auto& e : elements::catalogue)
        if (e.kind == elements::Kind::enableLamp)
        {
            ++sections;
            // Strips -enable from the lamp's parameter and appends -section-area, so eq-enable
            // gives eq-section-area.
            const auto area = juce::String (e.parameter).upToLastOccurrenceOf ("-enable", false, false) + "-section-area";
            EXPECT_TRUE (controls::veilSwitches (area).contains (e.parameter)) << area;
        }
    // Exactly ten catalogue entries are enable lamps.
    EXPECT_EQ (sections, 10);

    // Only whole, lower-case section-area names have switches.
    for (auto* name : { "eq-enable-button", "eq-enable-led", "eq-section", "Eq-section-area", "" })
        EXPECT_TRUE (controls::veilSwitches (name).isEmpty()) << name;
    EXPECT_FALSE (controls::planClickArea ("eq-section-area").has_value()) << "a veil never takes a click";
}
