/*
 * Checks ParameterValueStore's two values per parameter. The previous value is taken by snapshot
 * or set directly; the settled value is fixed when the snapshot is taken. The tests also cover
 * reading a saved previous-values tree back, and the order in which the store writes its entries.
 */
#include <gtest/gtest.h>

#include "processor/session/ParameterValueStore.h"
#include "processor/session/StateCodec.h"
#include "processor/session/SessionTestSupport.h"

using namespace ombrix;
using ombrix::testing::SmallParameterProcessor;

TEST (ParameterValueStore, SnapshotFallbackAndOrder)
{
    SmallParameterProcessor p;
    p.set ("input-gain", 3.3f);
    ParameterValueStore store;
    store.snapshot (p);

    // Right after the snapshot, the previous value equals what the processor held, 3.3.
    EXPECT_FLOAT_EQ (store.getPrevious ("input-gain", p), 3.3f);
    // compressor-makeup was never set, so its settled value is whatever the snapshot read from p,
    // here 0.4.
    EXPECT_NEAR (store.getSettled ("compressor-makeup", p), 0.4f, 1e-5f);

    store.setPrevious ("input-gain", -1.0f);
    p.set ("input-gain", 5.0f);
    EXPECT_FLOAT_EQ (store.getPrevious ("input-gain", p), -1.0f);
    // The settled value stays at the snapshot's 3.3, even though p now holds 5 and the previous
    // value was overwritten with -1.
    EXPECT_FLOAT_EQ (store.getSettled ("input-gain", p), 3.3f);
    // An id the store never saw reads as 0.
    EXPECT_FLOAT_EQ (store.getPrevious ("no-such", p), 0.0f);

    // Ordered by identifier whatever the insertion order, so equal stores save equal bytes.
    store.setPrevious ("aaa", 1.0f);
    const auto tree = store.previousValuesToTree();
    // The written tree carries version 1.
    EXPECT_EQ ((int) tree.getProperty (stateIds::version), 1);
    juce::StringArray ids;
    for (const auto& c : tree)
        ids.add (c.getProperty (stateIds::id).toString());
    auto sorted = ids;
    // sort(false) sorts case-sensitively, matching the order previousValuesToTree must emit.
    sorted.sort (false);
    EXPECT_EQ (ids, sorted);
    EXPECT_EQ (ids[0], "aaa");
}

TEST (ParameterValueStore, RestoreReadsEveryChildAndSnapshotsSettled)
{
    SmallParameterProcessor p;
    p.set ("input-gain", 2.0f);
    ParameterValueStore store;

    juce::ValueTree saved (stateIds::previousValues);
    saved.appendChild (juce::ValueTree (stateIds::previousValue, { { stateIds::id, "input-gain" }, { stateIds::value, -4.5 } }), nullptr);
    saved.appendChild (juce::ValueTree ("Other", { { stateIds::id, "x" }, { stateIds::value, 1e300 } }), nullptr);
    saved.appendChild (juce::ValueTree (stateIds::previousValue, { { stateIds::id, "" }, { stateIds::value, 7 } }), nullptr);
    store.restorePrevious (saved, p);

    EXPECT_FLOAT_EQ (store.getPrevious ("input-gain", p), -4.5f);
    EXPECT_FLOAT_EQ (store.getPrevious ("x", p), std::numeric_limits<float>::max());
    // restorePrevious takes the settled value from p's current 2.0, not from the saved -4.5.
    EXPECT_FLOAT_EQ (store.getSettled ("input-gain", p), 2.0f);
    EXPECT_EQ (store.previousValuesToTree().getNumChildren(), 2);
}
