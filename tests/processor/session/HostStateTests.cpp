#include <gtest/gtest.h>

#include "processor/parameters/BulkChangeHold.h"
#include "processor/LatencyNotifier.h"
#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/StateCodec.h"
#include "processor/session/SessionTestSupport.h"
#include "support/ExpectedAssertions.h"
#include "support/Watchdog.h"

#include <array>
#include <limits>
#include <thread>

using namespace ombrix;
namespace ids = ombrix::ParameterIds;
using ombrix::testing::binaryXmlChunk;

namespace
{
juce::MemoryBlock save (Ombrix262Processor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

void restore (Ombrix262Processor& p, const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); }

juce::String textOf (const juce::MemoryBlock& b)
{
    return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int) b.getSize() - 9);
}

juce::ValueTree treeOf (const juce::MemoryBlock& b)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

juce::MemoryBlock chunkOf (const juce::ValueTree& t)
{
    juce::MemoryBlock b;
    StateCodec::encode (t, b);
    return b;
}

void set (Ombrix262Processor& p, const char* id, float real)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (real));
}

float get (Ombrix262Processor& p, const char* id) { return p.getParameterTree().getRawParameterValue (id)->load(); }

juce::ValueTree paramChild (juce::ValueTree state, const char* id)
{
    return state.getChildWithProperty (stateIds::id, id);
}

// A processor moved away from every default: parameters, stores and favourites.
void makeInteresting (Ombrix262Processor& p)
{
    set (p, ids::inputGain, 3.2f);
    set (p, ids::compressorModel, 3.0f);
    set (p, ids::eqEnable, 0.0f);
    set (p, ids::outputOversampling, 2.0f);
    p.getInstanceVariation().setSeed (0x0123456789abcdefull);
    p.setSelectedSkin ("amok");
    p.setSavedEditorWidth (1234);
    p.setLastPresetName ("Loud & Clear");
    p.setLastPresetSource ("user");
    p.setPresetModified (true);
    p.setPreviousValue (ids::inputGain, -1.5f);
    p.setSettledValue (ids::inputGain, 2.0f);
    p.storeFavourite (2, "Two", p.getParameterTree().copyState());
    set (p, ids::inputGain, -7.0f);
    p.storeFavourite (5, "Five", p.getParameterTree().copyState());
}
} // namespace

TEST (HostState, FreshSave)
{
    Ombrix262Processor p;
    const auto tree = treeOf (save (p));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType(), stateIds::state);
    EXPECT_EQ (tree[stateIds::selectedSkin].toString(), "nevy");
    EXPECT_FALSE (tree.hasProperty (stateIds::editorWidth));
    EXPECT_EQ (tree[stateIds::lastPresetName].toString(), "");
    EXPECT_EQ (tree[stateIds::lastPresetSource].toString(), "");
    EXPECT_EQ ((int) tree[stateIds::presetModified], 0);
    EXPECT_EQ ((juce::uint64) tree[stateIds::instanceSeed].toString().getHexValue64(), p.getInstanceVariation().getSeed());

    int params = 0;
    for (const auto& c : tree)
        params += c.hasType (stateIds::param) ? 1 : 0;
    EXPECT_EQ (params, 85);
    EXPECT_TRUE (tree.getChild (0).hasType (stateIds::param)) << "parameters first";

    const auto previous = tree.getChildWithName (stateIds::previousValues);
    EXPECT_EQ ((int) previous[stateIds::version], 1);
    EXPECT_EQ (previous.getNumChildren(), 85);

    const auto favourites = tree.getChildWithName (stateIds::favourites);
    ASSERT_EQ (favourites.getNumChildren(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ ((int) favourites.getChild (i)[stateIds::index], i + 1);
        EXPECT_EQ ((int) favourites.getChild (i)[stateIds::occupied], 0);
    }
}

TEST (HostState, BadChunksChangeNothing)
{
    Ombrix262Processor p;
    makeInteresting (p);
    const auto before = save (p);
    const auto revision = p.getSavedWidthRevision();
    const auto requested = p.getRequestedOversamplingIndex();
    const auto text = textOf (before);

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    const Case cases[] = {
        { "8 bytes", juce::MemoryBlock (before.getData(), 8) },
        { "other magic", binaryXmlChunk (text, 0x21324357) },
        { "zero length", binaryXmlChunk (text, StateCodec::magic, 0) },
        { "another root", binaryXmlChunk (text.replace ("OMBRIX_STATE", "OTHER_STATE")) },
        { "cut short", binaryXmlChunk (text.substring (0, text.length() / 2)) },
        { "nothing", juce::MemoryBlock() },
        { "instruction before text", binaryXmlChunk ("<OMBRIX_STATE>a<?x?>b</OMBRIX_STATE>") },
    };
    for (const auto& c : cases)
    {
        ombrix::testing::Watchdog watchdog (c.what);
        restore (p, c.chunk);
        EXPECT_EQ (save (p), before) << c.what;
        EXPECT_EQ (p.getSavedWidthRevision(), revision) << c.what;
        EXPECT_EQ (p.getRequestedOversamplingIndex(), requested) << c.what;
    }

    // A root that differs only in case is accepted, and the state keeps its own type.
    Ombrix262Processor q;
    restore (q, binaryXmlChunk (text.replace ("<OMBRIX_STATE", "<ombrix_state").replace ("</OMBRIX_STATE>", "</ombrix_state>")));
    EXPECT_FLOAT_EQ (get (q, ids::inputGain), -7.0f);
    EXPECT_EQ (q.getParameterTree().state.getType(), stateIds::state);
    EXPECT_EQ (treeOf (save (q)).getType(), stateIds::state);
}

TEST (HostState, RoundTripIntoASecondProcessor)
{
    Ombrix262Processor p;
    makeInteresting (p);
    const auto chunk = save (p);

    Ombrix262Processor q;
    restore (q, chunk);

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        EXPECT_EQ (get (q, ranged->paramID.toRawUTF8()), get (p, ranged->paramID.toRawUTF8())) << ranged->paramID;
    }
    EXPECT_EQ (q.getInstanceVariation().getSeed(), 0x0123456789abcdefull);
    EXPECT_EQ (q.getSelectedSkin(), "amok");
    EXPECT_EQ (q.getSavedEditorWidth(), 1234);
    EXPECT_EQ (q.getSavedWidthRevision(), 1u);
    EXPECT_EQ (q.getLastPresetName(), "Loud & Clear");
    EXPECT_EQ (q.getLastPresetSource(), "user");
    EXPECT_TRUE (q.isPresetModified());
    EXPECT_FLOAT_EQ (q.getPreviousValue (ids::inputGain), -1.5f);
    EXPECT_FLOAT_EQ (q.getSettledValue (ids::inputGain), -7.0f) << "settled values are the restored parameters";
    EXPECT_EQ (q.getRequestedOversamplingIndex(), 3);

    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto a = p.getFavourite (slot), b = q.getFavourite (slot);
        EXPECT_EQ (a.occupied, b.occupied) << slot;
        EXPECT_EQ (a.name, b.name) << slot;
        EXPECT_EQ (a.state.isValid(), b.state.isValid()) << slot;
        for (const auto& param : a.state)
            EXPECT_EQ ((float) param[stateIds::value], (float) b.state.getChildWithProperty (stateIds::id, param[stateIds::id])[stateIds::value])
                << slot << " " << param[stateIds::id].toString();
    }
    EXPECT_FLOAT_EQ ((float) paramChild (q.getFavourite (2).state, ids::inputGain)[stateIds::value], 3.2f);

    EXPECT_EQ (save (q), chunk) << "the second processor saves the same bytes";
}

TEST (HostState, SaveRestoreSaveIsByteIdenticalAndDoesNotGrow)
{
    Ombrix262Processor p;
    makeInteresting (p);
    const auto first = save (p);
    restore (p, first);
    const auto second = save (p);
    EXPECT_EQ (first, second);

    int previous = 0, favourites = 0;
    for (const auto& c : treeOf (second))
    {
        previous += c.hasType (stateIds::previousValues) ? 1 : 0;
        favourites += c.hasType (stateIds::favourites) ? 1 : 0;
    }
    EXPECT_EQ (previous, 1);
    EXPECT_EQ (favourites, 1);

    // Storing favourites from the live tree of a restored state must not nest the stores.
    for (int round = 0; round < 6; ++round)
    {
        for (int slot = 1; slot <= 5; ++slot)
            p.storeFavourite (slot, "Slot", p.getParameterTree().copyState());
        restore (p, save (p));
    }
    const auto settled = save (p);
    for (int round = 0; round < 3; ++round)
    {
        for (int slot = 1; slot <= 5; ++slot)
            p.storeFavourite (slot, "Slot", p.getParameterTree().copyState());
        restore (p, save (p));
        EXPECT_EQ (save (p).getSize(), settled.getSize());
    }
    const auto slotState = p.getFavourite (3).state;
    EXPECT_FALSE (slotState.getChildWithName (stateIds::favourites).isValid());
    EXPECT_FALSE (slotState.getChildWithName (stateIds::previousValues).isValid());
}

TEST (HostState, NonFiniteValuesAreRepaired)
{
    Ombrix262Processor source;
    source.storeFavourite (1, "One", source.getParameterTree().copyState());
    auto tree = treeOf (save (source));

    const char* bad[] = { "nan", "inf", "-inf" };
    const char* targets[] = { ids::inputGain, ids::compressorThreshold, ids::widthWidth };
    for (int i = 0; i < 3; ++i)
    {
        paramChild (tree, targets[i]).setProperty (stateIds::value, bad[i], nullptr);
        paramChild (tree.getChildWithName (stateIds::previousValues), targets[i]).setProperty (stateIds::value, bad[i], nullptr);
        auto favourite = tree.getChildWithName (stateIds::favourites).getChild (0).getChild (0);
        paramChild (favourite, targets[i]).setProperty (stateIds::value, bad[i], nullptr);
    }

    Ombrix262Processor p;
    set (p, ids::inputGain, 5.0f);
    set (p, ids::compressorThreshold, -10.0f);
    set (p, ids::widthWidth, 50.0f);
    restore (p, chunkOf (tree));

    for (auto* id : targets)
    {
        EXPECT_EQ (get (p, id), 0.0f) << id;
        EXPECT_EQ (p.getPreviousValue (id), 0.0f) << id;
        EXPECT_EQ ((double) paramChild (p.getFavourite (1).state, id)[stateIds::value], 0.0) << id;
    }
}

TEST (HostState, MissingPropertiesAndPreviousValues)
{
    Ombrix262Processor p;
    makeInteresting (p);
    auto tree = treeOf (save (p));
    tree.removeChild (tree.getChildWithName (stateIds::previousValues), nullptr);
    for (auto* name : { "lastPresetName", "lastPresetSource", "presetModified", "ombrixInstanceSeed", "selectedSkin" })
        tree.removeProperty (name, nullptr);
    paramChild (tree, ids::filterLowcut).removeProperty (stateIds::value, nullptr);
    tree.removeChild (paramChild (tree, ids::eqLowGain), nullptr);

    Ombrix262Processor q;
    const auto seed = q.getInstanceVariation().getSeed();
    q.setSelectedSkin ("amok");
    set (q, ids::eqLowGain, 5.0f);
    q.setPresetModified (true);
    q.setLastPresetName ("old");
    restore (q, chunkOf (tree));

    EXPECT_EQ (q.getInstanceVariation().getSeed(), seed);
    EXPECT_EQ (q.getSelectedSkin(), "amok");
    EXPECT_FALSE (q.isPresetModified());
    EXPECT_EQ (q.getLastPresetName(), "");
    EXPECT_NEAR (get (q, ids::eqLowGain), 0.3f, 1e-5f) << "a parameter the state lacks takes its default";
    EXPECT_FLOAT_EQ (get (q, ids::filterLowcut), 15.0f);
    for (auto* id : { ids::inputGain, ids::compressorModel, ids::eqLowGain })
    {
        EXPECT_FLOAT_EQ (q.getPreviousValue (id), get (q, id)) << id;
        EXPECT_FLOAT_EQ (q.getSettledValue (id), get (q, id)) << id;
    }
}

TEST (HostState, RestoredPropertyRules)
{
    Ombrix262Processor p;
    auto base = treeOf (save (p));

    // Editor width: only 300..4000 is adopted, each adoption bumps the revision once,
    // and a rejected width is not saved again.
    struct WidthCase
    {
        int width;
        bool adopted;
    };
    for (const auto& c : { WidthCase { 299, false }, WidthCase { 300, true }, WidthCase { 4000, true }, WidthCase { 4001, false } })
    {
        Ombrix262Processor q;
        auto t = base.createCopy();
        t.setProperty (stateIds::editorWidth, c.width, nullptr);
        restore (q, chunkOf (t));
        EXPECT_EQ (q.getSavedEditorWidth(), c.adopted ? c.width : 0) << c.width;
        EXPECT_EQ (q.getSavedWidthRevision(), c.adopted ? 1u : 0u) << c.width;
        const auto saved = treeOf (save (q));
        EXPECT_EQ (saved.hasProperty (stateIds::editorWidth), c.adopted) << c.width;
    }

    // Skin names are exact; seeds of 0 are ignored.
    {
        Ombrix262Processor q;
        const auto seed = q.getInstanceVariation().getSeed();
        auto t = base.createCopy();
        t.setProperty (stateIds::selectedSkin, "Amok", nullptr);
        t.setProperty (stateIds::instanceSeed, "0", nullptr);
        restore (q, chunkOf (t));
        EXPECT_EQ (q.getSelectedSkin(), "nevy");
        EXPECT_EQ (q.getInstanceVariation().getSeed(), seed);
        t.setProperty (stateIds::selectedSkin, "amok", nullptr);
        restore (q, chunkOf (t));
        EXPECT_EQ (q.getSelectedSkin(), "amok");
    }

    // The restored oversampling choice becomes the request, and the seed change reaches
    // the audio side only on a prepared processor.
    struct OversamplingCase
    {
        float choice;
        int request;
    };
    for (const auto& c : { OversamplingCase { 3.0f, 4 }, OversamplingCase { 0.0f, 1 } })
    {
        Ombrix262Processor q;
        auto t = base.createCopy();
        paramChild (t, ids::outputOversampling).setProperty (stateIds::value, c.choice, nullptr);
        t.setProperty (stateIds::instanceSeed, "abcdef", nullptr);
        restore (q, chunkOf (t));
        EXPECT_EQ (q.getRequestedOversamplingIndex(), c.request);
        EXPECT_EQ (q.getInstanceVariation().getSeed(), 0xabcdefull);
        EXPECT_FALSE (q.getInstanceVariation().isSeedChanged()) << "never prepared";
    }
}

TEST (HostState, PreparedProcessorHandsTheNewSeedToTheAudioSide)
{
    Ombrix262Processor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (p.isPrepared());
    p.getInstanceVariation().clearSeedChanged();

    auto tree = treeOf (save (p));
    tree.setProperty (stateIds::instanceSeed, juce::String::toHexString ((juce::int64) p.getInstanceVariation().getSeed()), nullptr);
    restore (p, chunkOf (tree));
    EXPECT_FALSE (p.getInstanceVariation().isSeedChanged()) << "the same seed changes nothing";

    tree.setProperty (stateIds::instanceSeed, "fedcba9876543210", nullptr);
    restore (p, chunkOf (tree));
    EXPECT_EQ (p.getInstanceVariation().getSeed(), 0xfedcba9876543210ull);
    // The restore prepares the engine again, so the sections hold the new seed before the
    // next block and nothing is left for the audio side to apply.
    EXPECT_EQ (p.getSignalChain().drift.getSeed(), 0xfedcba9876543210ull);
    EXPECT_FALSE (p.getInstanceVariation().isSeedChanged());
    p.releaseResources();
}

TEST (HostState, OnlyTheLastFavouritesChildCounts)
{
    Ombrix262Processor p;
    auto tree = treeOf (save (p));
    auto favourites = tree.getChildWithName (stateIds::favourites);
    for (const char* name : { "first", "second", "third" })
    {
        auto copy = favourites.createCopy();
        copy.getChild (0).setProperty (stateIds::name, name, nullptr);
        tree.appendChild (copy, nullptr);
    }
    restore (p, chunkOf (tree));
    EXPECT_EQ (p.getFavourite (1).name, "third");
}

TEST (HostState, AppliedEnablesAreTakenAsTheyStand)
{
    // The order of a state's parameters is the saver's; with the master last, its
    // change arrives after the section enables it could otherwise overwrite.
    const auto masterLast = [] (Ombrix262Processor& saved) {
        auto tree = treeOf (save (saved));
        auto master = paramChild (tree, ids::inputEnable);
        tree.removeChild (master, nullptr);
        tree.addChild (master, 0, nullptr);
        tree.moveChild (0, tree.indexOf (tree.getChildWithName (stateIds::previousValues)) - 1, nullptr);
        return chunkOf (tree);
    };

    // Master on with mixed enables, restored where the master is off and remembers all nine on.
    {
        Ombrix262Processor saved;
        set (saved, ids::eqEnable, 0.0f);
        set (saved, ids::filterEnable, 0.0f);
        const auto chunk = masterLast (saved);

        Ombrix262Processor p;
        p.getBulkChangeHold().resetForTesting();
        set (p, ids::inputEnable, 0.0f);
        ASSERT_EQ (get (p, ids::compressorEnable), 0.0f);

        restore (p, chunk);
        for (auto* id : ids::allEnables)
            EXPECT_EQ (get (p, id), get (saved, id)) << id;

        // The remembered set is gone: an off/on cycle starts from the restored enables.
        p.getBulkChangeHold().resetForTesting();
        set (p, ids::inputEnable, 0.0f);
        set (p, ids::inputEnable, 1.0f);
        for (auto* id : ids::allEnables)
            EXPECT_EQ (get (p, id), get (saved, id)) << id;
    }

    // The same restore from a host's background thread: the enable changes reach the
    // master switch later, on the message thread, and still must not override the state.
    {
        Ombrix262Processor saved;
        set (saved, ids::eqEnable, 0.0f);
        set (saved, ids::filterEnable, 0.0f);
        const auto chunk = save (saved);

        Ombrix262Processor p;
        p.getBulkChangeHold().resetForTesting();
        set (p, ids::inputEnable, 0.0f);

        std::thread host ([&] { restore (p, chunk); });
        host.join();
        p.getLatencyNotifier().timerCallback();
        for (auto* id : ids::allEnables)
            EXPECT_EQ (get (p, id), get (saved, id)) << id;
    }

    // Master off with a section on, restored where the master is on: nothing is cleared.
    {
        Ombrix262Processor saved;
        saved.getBulkChangeHold().resetForTesting();
        set (saved, ids::inputEnable, 0.0f);
        {
            const BulkChangeHoldScope hold (saved.getBulkChangeHold()); // sets the section without waking the master
            set (saved, ids::widthEnable, 1.0f);
        }
        ASSERT_EQ (get (saved, ids::inputEnable), 0.0f);
        const auto chunk = masterLast (saved);

        Ombrix262Processor p;
        restore (p, chunk);
        for (auto* id : ids::allEnables)
            EXPECT_EQ (get (p, id), get (saved, id)) << id;
    }
}

namespace
{
std::int64_t lateReplayNowNs = 0;
std::int64_t lateReplayClock() noexcept { return lateReplayNowNs; }
} // namespace

TEST (HostState, ABackgroundRestoreReplayedAfterItsHoldIsStillTakenAsItStands)
{
    Ombrix262Processor saved;
    set (saved, ids::eqEnable, 0.0f);
    set (saved, ids::filterEnable, 0.0f);
    saved.setPresetModified (false);
    const auto chunk = save (saved);

    // The master is off and remembers all nine sections on.
    Ombrix262Processor p;
    p.getBulkChangeHold().resetForTesting();
    set (p, ids::inputEnable, 0.0f);
    ASSERT_EQ (get (p, ids::compressorEnable), 0.0f);

    // The host restores on its own thread while the message thread is busy for a
    // second: the enable changes reach the master switch long after the hold ran out.
    lateReplayNowNs = 1'000'000'000'000;
    BulkChangeHold::setClockForTesting (&lateReplayClock);
    p.getBulkChangeHold().resetForTesting();
    std::thread host ([&] { restore (p, chunk); });
    host.join();
    lateReplayNowNs += 1'000'000'000;
    const bool holdOver = ! p.isBulkChangeHoldActive();
    p.getLatencyNotifier().timerCallback();
    BulkChangeHold::setClockForTesting (nullptr);
    p.getBulkChangeHold().resetForTesting();

    ASSERT_TRUE (holdOver);
    for (auto* id : ids::allEnables)
        EXPECT_EQ (get (p, id), get (saved, id)) << id;
    EXPECT_FALSE (p.isPresetModified()) << "a replayed change of the restore is not an edit";
}

TEST (HostState, ForeignStateTypesNeverReachTheLiveTree)
{
    // A favourite stored from a tree of another type is applied and saved as the state.
    Ombrix262Processor p;
    juce::ValueTree foreign ("SOMETHING_ELSE");
    foreign.copyPropertiesAndChildrenFrom (p.getParameterTree().copyState(), nullptr);
    paramChild (foreign, ids::inputGain).setProperty (stateIds::value, 4.0, nullptr);
    p.storeFavourite (1, "foreign", foreign);
    p.getParameterTree().replaceState (p.getFavourite (1).state.createCopy());
    EXPECT_EQ (p.getParameterTree().state.getType(), stateIds::state);

    Ombrix262Processor q;
    restore (q, save (p));
    EXPECT_FLOAT_EQ (get (q, ids::inputGain), 4.0f) << "the session survives";

    // Even a foreign tree put straight into the parameter tree is saved under the state's own root.
    p.getParameterTree().replaceState (foreign);
    EXPECT_EQ (treeOf (save (p)).getType(), stateIds::state);
    set (q, ids::inputGain, 0.0f);
    restore (q, save (p));
    EXPECT_FLOAT_EQ (get (q, ids::inputGain), 4.0f);
}

namespace
{
// The kinds of parameter, each moved away from where a new processor holds it, whether
// the move marks the preset as modified (the factor is a personal preference), and what it
// holds after a value that is no number: the last number, or for a choice the first entry,
// which the framework snaps such a value to.
struct MovedParameter
{
    const char* id;
    float real;
    bool marksModified;
    float afterNoNumber;
};
// clang-format off
constexpr std::array<MovedParameter, 4> movedParameters { {
    { ids::inputGain,          6.5f, true,  6.5f }, // float
    { ids::compressorModel,    2.0f, true,  0.0f }, // choice
    { ids::outputAutoGain,     1.0f, true,  1.0f }, // switch
    { ids::outputOversampling, 3.0f, false, 0.0f }, // personal choice
} };
// clang-format on

float savedValue (const juce::MemoryBlock& chunk, const char* id)
{
    return (float) (double) paramChild (treeOf (chunk), id)[stateIds::value];
}

juce::MemoryBlock saveOnAnotherThread (Ombrix262Processor& p)
{
    juce::MemoryBlock chunk;
    std::thread host ([&] { p.getStateInformation (chunk); });
    host.join();
    return chunk;
}
} // namespace

// A host's automation sets a parameter on the audio thread and the framework's wrapper
// tells its listeners (and so the tree and the modified mark) on the message thread, up
// to 200 ms later. A host saving from its own thread meanwhile gets what it sent, and the
// mark the change is about to set: once told, the state saved is the same, byte for byte.
TEST (HostState, ASaveFromTheHostsThreadHoldsAutomationNotYetTold)
{
    for (const auto& moved : movedParameters)
    {
        SCOPED_TRACE (moved.id);
        Ombrix262Processor p;
        p.getBulkChangeHold().resetForTesting();
        p.setPresetModified (false);
        auto* parameter = p.getParameterTree().getParameter (moved.id);
        ASSERT_NE (parameter, nullptr);
        const float before = get (p, moved.id);
        ASSERT_NE (before, moved.real);

        parameter->setValue (parameter->convertTo0to1 (moved.real));
        const auto untold = saveOnAnotherThread (p);
        EXPECT_EQ (get (p, moved.id), before) << "the tree has not been told yet";
        EXPECT_EQ (savedValue (untold, moved.id), moved.real);
        EXPECT_EQ ((int) treeOf (untold)[stateIds::presetModified], moved.marksModified ? 1 : 0);

        parameter->sendValueChangedMessageToListeners (parameter->getValue());
        EXPECT_EQ (get (p, moved.id), moved.real);
        EXPECT_EQ (textOf (save (p)), textOf (untold));
    }

    // While a preset's or state's hold runs, a change told is no edit, and neither is one
    // not yet told.
    Ombrix262Processor p;
    p.setPresetModified (false);
    p.getBulkChangeHold().extend();
    auto* gain = p.getParameterTree().getParameter (ids::inputGain);
    gain->setValue (gain->convertTo0to1 (-3.0f));
    EXPECT_EQ ((int) treeOf (saveOnAnotherThread (p))[stateIds::presetModified], 0);
    p.getBulkChangeHold().resetForTesting();
}

// A host may send a normalised value that is no number, through its automation (told to
// the listeners later, with what the parameter then reads) or as a plain set. Each kind of
// parameter keeps a number in the saved state, and a float parameter its last number also
// in what the host and the window read back and in the tree.
TEST (HostState, AValueThatIsNoNumberKeepsTheLastNumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ombrix::testing::ScopedExpectedAssertions rangeComplains ("juce_NormalisableRange.h");
    for (const bool told : { false, true })
    {
        for (const auto& moved : movedParameters)
        {
            SCOPED_TRACE (juce::String (moved.id) + (told ? ", told" : ", set"));
            Ombrix262Processor p;
            set (p, moved.id, moved.real);
            auto* parameter = p.getParameterTree().getParameter (moved.id);
            const float normalised = parameter->getValue();

            if (told)
            {
                parameter->setValue (nan);
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
            }
            else
            {
                parameter->setValueNotifyingHost (nan);
            }

            EXPECT_EQ (savedValue (save (p), moved.id), moved.afterNoNumber);
            EXPECT_EQ (savedValue (saveOnAnotherThread (p), moved.id), moved.afterNoNumber);
            if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
            {
                EXPECT_EQ (parameter->getValue(), normalised);
                EXPECT_EQ (get (p, moved.id), moved.real);
            }

            // The next number is taken as usual.
            const float next = moved.real == 1.0f ? 0.0f : 1.0f;
            set (p, moved.id, next);
            EXPECT_EQ (savedValue (save (p), moved.id), next);
        }
    }
}
