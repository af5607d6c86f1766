#include <gtest/gtest.h>

#include <map>
#include <string>

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/LiveParameters.h"
#include "processor/parameters/ParameterReferences.h"

namespace
{
using Kind = ombrix::ParameterSpec::Kind;

std::map<std::string, ombrix::ParameterBinder::Binding> bindAll (const juce::AudioProcessorValueTreeState& tree,
                                                                 std::size_t& bindings)
{
    std::vector<ombrix::ParameterBinder::Binding> record;
    ombrix::ParameterReferences references (ombrix::ParameterBinder (tree, &record));
    bindings = record.size();
    std::map<std::string, ombrix::ParameterBinder::Binding> byId;
    for (const auto& b : record)
        byId.emplace (b.id, b);
    return byId;
}
} // namespace

// The sync reads every parameter through the references: each must be there once, as
// the kind the layout gives it, reading the parameter's own live value.
TEST (ParameterReferences, BindEveryLayoutParameterOnceAsItsKind)
{
    ombrix::Ombrix262Processor p;
    auto& tree = p.getParameterTree();
    std::size_t bindings = 0;
    const auto byId = bindAll (tree, bindings);

    EXPECT_EQ (bindings, (std::size_t) ombrix::numParameters);
    ASSERT_EQ (byId.size(), (std::size_t) ombrix::numParameters);
    for (const auto& spec : ombrix::parameterTable())
    {
        const auto found = byId.find (spec.id);
        ASSERT_NE (found, byId.end()) << spec.id;
        EXPECT_EQ (found->second.kind, spec.kind) << spec.id;
        const auto* live = dynamic_cast<const ombrix::LiveValue*> (tree.getParameter (spec.id));
        ASSERT_NE (live, nullptr) << spec.id;
        EXPECT_EQ (found->second.source, &live->liveValue()) << spec.id;
    }
}

TEST (ParameterReferences, FollowTheParametersInRealUnits)
{
    ombrix::Ombrix262Processor p;
    auto& tree = p.getParameterTree();
    const auto& refs = p.getParameterReferences();

    tree.getParameter ("output-gain")->setValueNotifyingHost (0.75f);
    EXPECT_FLOAT_EQ (refs.output.gain.get(), 6.0f);

    EXPECT_EQ (refs.eq.model.index(), 0);
    tree.getParameter ("eq-model")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (refs.eq.model.index(), 4);

    EXPECT_TRUE (refs.eq.enable.on());
    tree.getParameter ("eq-enable")->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (refs.eq.enable.on());
    EXPECT_FALSE (refs.filter.sharp.on());
    tree.getParameter ("filter-sharp")->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (refs.filter.sharp.on());
}

// A host's automation sets the value on the audio thread and tells the listeners later,
// on the message thread: the audio thread reads the new value at once, and the tree's
// copy, once told, settles on exactly the same number; so do both at the start.
TEST (ParameterReferences, FollowAValueSetBeforeAnyListenerIsTold)
{
    ombrix::Ombrix262Processor p;
    auto& tree = p.getParameterTree();
    const auto& refs = p.getParameterReferences();
    auto liveOf = [] (const juce::RangedAudioParameter& parameter) {
        return dynamic_cast<const ombrix::LiveValue&> (parameter).liveValue().load();
    };
    for (const auto& spec : ombrix::parameterTable())
        EXPECT_EQ (liveOf (*tree.getParameter (spec.id)), tree.getRawParameterValue (spec.id)->load()) << spec.id << " at the start";

    struct Case
    {
        const char* id;
        float normalised;
        float expected;
        const ombrix::ParameterHandle& handle;
    };
    // clang-format off
    const Case cases[] {
        { "output-gain",         0.75f, 6.0f, refs.output.gain },
        { "eq-model",            1.0f,  4.0f, refs.eq.model },
        { "eq-enable",           0.0f,  0.0f, refs.eq.enable },
        { "filter-sharp",        0.5f,  1.0f, refs.filter.sharp }, // a switch's half way is on
        { "output-oversampling", 1.0f,  3.0f, refs.output.oversampling },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        auto* parameter = tree.getParameter (c.id);
        parameter->setValue (c.normalised);
        EXPECT_EQ (c.handle.raw(), c.expected) << c.id;
        EXPECT_NE (tree.getRawParameterValue (c.id)->load(), c.expected) << c.id << ": the tree's copy waits";
    }
    EXPECT_EQ (p.getRequestedOversamplingIndex(), 4) << "16x, before anyone is told";

    juce::Random random (27);
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            ranged->setValue (random.nextFloat());
            ranged->sendValueChangedMessageToListeners (ranged->getValue());
            EXPECT_EQ (tree.getRawParameterValue (ranged->paramID)->load(), liveOf (*ranged)) << ranged->paramID;
        }
}

// A tree without a parameter leaves its reader at the layout's default, never at a
// number of its own.
TEST (ParameterReferences, AMissingParameterReadsItsLayoutDefault)
{
    ombrix::Ombrix262Processor host;
    juce::AudioProcessorValueTreeState empty (host, nullptr, "EMPTY", {});
    const ombrix::ParameterReferences refs (empty);

    EXPECT_FLOAT_EQ (refs.subCompressor.crossover.get(), 80.0f);
    EXPECT_FLOAT_EQ (refs.subCompressor.attack.get(), 50.0f);
    EXPECT_EQ (refs.hfCompressor.model.index(), 3);
    EXPECT_FALSE (refs.compressor.soft.on());
    EXPECT_TRUE (refs.subCompressor.soft.on());
    EXPECT_EQ (refs.input.trueRail.index(), 2);
    EXPECT_EQ (refs.output.age.index(), 1);
    EXPECT_FLOAT_EQ (refs.eq.midGain.get(), -0.2f);
    EXPECT_FLOAT_EQ (refs.output.parallelMix.get(), 100.0f);

    std::size_t bindings = 0;
    const auto byId = bindAll (empty, bindings);
    for (const auto& spec : ombrix::parameterTable())
        EXPECT_FLOAT_EQ (byId.at (spec.id).source->load(), spec.defaultValue) << spec.id;
}
