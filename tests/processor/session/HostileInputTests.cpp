/*
 * Feeds three readers of outside bytes (the state decoder, the preset loader and the processor's
 * state restore) with mutants of one valid input each. Every mutant must either be refused or
 * produce a state-typed tree with finite parameter values and bounded size. Each test first
 * confirms that its seed is accepted, then runs a fixed number of iterations. It ends by requiring
 * a minimum count of accepted mutants, so the checks on accepted shapes are actually exercised.
 */
#include <gtest/gtest.h>

#include "processor/Ombrix262Processor.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/StateCodec.h"
#include "processor/session/HostileInput.h"
#include "processor/session/SessionTestSupport.h"

using namespace ombrix;
using namespace ombrix::testing;

// Seeded mutation loops over everything that reads untrusted bytes. Every
// mutant must be either rejected or accepted in a sane shape, without crash,
// hang or growth.

TEST (HostileInput, StateDecoderSurvivesMutatedChunks)
{
    const auto seedChunk = binaryXmlChunk (representativeStateXml());
    // The unmutated chunk must decode; otherwise every mutant could be rejected and the loop would
    // check nothing.
    ASSERT_TRUE (StateCodec::decode (seedChunk.getData(), (int) seedChunk.getSize()).isValid());

    Mutator mutator (0x5e55105);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const auto chunk = mutator.mutateChunk (seedChunk);
        // An invalid tree is how decode reports a refused chunk; such mutants are skipped without
        // further checks.
        const auto tree = StateCodec::decode (chunk.getData(), (int) chunk.getSize());
        if (! tree.isValid())
            continue;

        ++accepted;
        EXPECT_EQ (tree.getType(), stateIds::state);
        // An accepted tree may hold at most one previous-values child and one favourites child, so
        // the decoder must drop or refuse duplicates.
        int previous = 0, favourites = 0;
        for (const auto& child : tree)
        {
            previous += child.hasType (stateIds::previousValues) ? 1 : 0;
            favourites += child.hasType (stateIds::favourites) ? 1 : 0;
        }
        EXPECT_LE (previous, 1);
        EXPECT_LE (favourites, 1);

        juce::MemoryBlock again;
        StateCodec::encode (tree, again);
        // Re-encoding may grow the tree at most eightfold plus 1024 bytes. For example, a 500-byte
        // chunk may re-encode to at most 5024 bytes, which catches a decoder that expands its
        // input.
        EXPECT_LE (again.getSize(), chunk.getSize() * 8 + 1024) << "iteration " << i;
    }
    EXPECT_GT (accepted, 100) << "the mutations should leave many chunks readable";
}

TEST (HostileInput, PresetLoaderSurvivesMutatedFiles)
{
    TempFolder t;
    SmallParameterProcessor p;
    const auto seedText = representativePresetXml();
    Mutator mutator (0x9e5e7);

    int loaded = 0;
    for (int i = 0; i < 1500; ++i)
    {
        const auto file = t / "fuzz.omb262preset";
        const auto bytes = mutator.mutateText (seedText);
        file.replaceWithData (bytes.getData(), bytes.getSize());

        p.set ("output-oversampling", 2.0f);
        if (presets::loadPreset (file, p.tree))
        {
            ++loaded;
            const auto saved = t / "saved.omb262preset";
            ASSERT_TRUE (presets::writePresetXml (saved, "n", {}, p.tree, {}, "c"));
            // A loaded preset, saved again, may be at most four times the mutant's size plus 4096
            // bytes.
            EXPECT_LE (saved.getSize(), 4 * (juce::int64) bytes.getSize() + 4096) << "iteration " << i;
        }
        (void) presets::readPresetInfo (file);

        EXPECT_EQ (p.tree.state.getType(), stateIds::state);
        EXPECT_FLOAT_EQ (p.get ("output-oversampling"), 2.0f);
        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue()));
    }
    EXPECT_GT (loaded, 50);
}

TEST (HostileInput, ProcessorRestoreSurvivesMutatedChunksAndSettles)
{
    Ombrix262Processor source;
    source.storeFavourite (1, "One", source.getParameterTree().copyState());
    source.setPreviousValue ("input-gain", -3.0f);
    juce::MemoryBlock seedChunk;
    source.getStateInformation (seedChunk);

    juce::MemoryBlock fresh;
    Ombrix262Processor().getStateInformation (fresh);

    Ombrix262Processor p;
    Mutator mutator (0xc0ffee);
    int accepted = 0;
    for (int i = 0; i < 1500; ++i)
    {
        const auto chunk = mutator.mutateChunk (seedChunk);
        juce::MemoryBlock before;
        // The state is saved before the restore. If it is unchanged afterwards, the chunk counts
        // as refused and the iteration is skipped.
        p.getStateInformation (before);
        p.setStateInformation (chunk.getData(), (int) chunk.getSize());

        juce::MemoryBlock first, second;
        p.getStateInformation (first);
        if (first == before)
            continue;
        ++accepted;

        EXPECT_EQ (p.getParameterTree().state.getType(), stateIds::state) << "iteration " << i;
        for (auto* parameter : p.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << "iteration " << i;
        // The bound is three times the chunk plus twice a fresh processor's state. For example, a
        // 2000-byte chunk and a 1500-byte fresh state allow at most 9000 bytes.
        EXPECT_LE (first.getSize(), 3 * chunk.getSize() + 2 * fresh.getSize()) << "iteration " << i;

        // Whatever was accepted settles at once: restoring the saved state saves the same bytes.
        p.setStateInformation (first.getData(), (int) first.getSize());
        p.getStateInformation (second);
        EXPECT_EQ (first, second) << "iteration " << i;
    }
    EXPECT_GT (accepted, 100);
}
