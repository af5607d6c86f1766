#include <gtest/gtest.h>

#include <map>
#include <string>

#include "processor/Ombrix262Processor.h"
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
// the kind the layout gives it, reading the tree's own value.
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
        EXPECT_EQ (found->second.source, tree.getRawParameterValue (spec.id)) << spec.id;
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
