/*
 * Runs seeded mutations of a representative state chunk and a preset file through
 * StateCodec::decode and the preset loader. A decoded tree must be a state node with at most one
 * previous-values child and one favourites child. Re-encoding it must stay within eight times the
 * input size plus 1 KiB. After a preset load, the tree must keep its type, the personal
 * output-oversampling value and finite parameters. Minimum counts of accepted results show the
 * mutations leave enough input readable to exercise the accepting paths.
 */
#include <gtest/gtest.h>

#include "processor/PresetFiles.h"
#include "processor/StateCodec.h"
#include "HostileInput.h"
#include "SessionTestSupport.h"

using namespace ombrix;
using namespace ombrix::testing;

// Seeded mutation loops over everything that reads untrusted bytes. Every
// mutant must be either rejected or accepted in a sane shape, without crash,
// hang or growth.

TEST (HostileInput, StateDecoderSurvivesMutatedChunks)
{
    const auto seedChunk = binaryXmlChunk (representativeStateXml());
    ASSERT_TRUE (StateCodec::decode (seedChunk.getData(), (int) seedChunk.getSize()).isValid());

    // A fixed seed makes each run mutate the same way, so a failing iteration can be replayed.
    Mutator mutator (0x5e55105);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const auto chunk = mutator.mutateChunk (seedChunk);
        const auto tree = StateCodec::decode (chunk.getData(), (int) chunk.getSize());
        if (! tree.isValid())
            continue;

        ++accepted;
        EXPECT_EQ (tree.getType(), stateIds::state);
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

        // Reset before each load, so a preset that wrote this personal parameter would show as a
        // change from 2.
        p.set ("output-oversampling", 2.0f);
        if (presets::loadPreset (file, p.tree))
            ++loaded;
        (void) presets::readPresetInfo (file);

        EXPECT_EQ (p.tree.state.getType(), stateIds::state);
        EXPECT_FLOAT_EQ (p.get ("output-oversampling"), 2.0f);
        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue()));
    }
    EXPECT_GT (loaded, 50);
}
