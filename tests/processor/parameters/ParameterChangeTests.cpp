#include <gtest/gtest.h>

#include <thread>

#include "processor/parameters/BulkChangeHold.h"
#include "processor/LatencyNotifier.h"
#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"
#include "support/AllocationCounter.h"

namespace ids = ombrix::ParameterIds;

namespace
{
std::atomic<std::int64_t> fakeNowNs { 0 };
std::int64_t fakeClock() noexcept { return fakeNowNs.load(); }

// Runs every instance's hold on a clock the test moves by hand.
struct FakeHoldClock
{
    FakeHoldClock()
    {
        fakeNowNs = 1'000'000'000'000;
        ombrix::BulkChangeHold::setClockForTesting (&fakeClock);
    }
    ~FakeHoldClock() { ombrix::BulkChangeHold::setClockForTesting (nullptr); }
    static void advanceMs (int ms) { fakeNowNs += (std::int64_t) ms * 1'000'000; }
};

// What a host hears: every value change and gesture, by identifier.
struct HostRecorder final : juce::AudioProcessorListener
{
    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->paramID;
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add ("set " + idOf (index) + " " + juce::String (value, 1));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + idOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + idOf (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The events that touch one identifier, in order.
    juce::StringArray eventsFor (const juce::String& id) const
    {
        juce::StringArray result;
        for (auto& e : events)
            if (e.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false) == id)
                result.add (e.upToFirstOccurrenceOf (" " + id, false, false) + e.fromFirstOccurrenceOf (id, false, false));
        return result;
    }

    juce::AudioProcessor& processor;
    juce::StringArray events;
};

class ParameterChange : public ::testing::Test
{
protected:
    FakeHoldClock clock;
    ombrix::Ombrix262Processor processor;
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();

    void set (const char* id, float normalised) { tree.getParameter (id)->setValueNotifyingHost (normalised); }
    bool on (const char* id) const { return tree.getRawParameterValue (id)->load() > 0.5f; }

    // "1" where a section enable is on, in the master switch's order.
    std::string sections() const
    {
        std::string s;
        for (auto* id : ids::sectionEnables)
            s += on (id) ? '1' : '0';
        return s;
    }

    // Every framework copy of a parameter into the state tree, as its timer would make it.
    void pumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
};
} // namespace

TEST_F (ParameterChange, MasterOffAndOnRestoresEveryGestureWrapped)
{
    HostRecorder host (processor);
    set (ids::inputEnable, 0.0f);
    EXPECT_FALSE (on (ids::inputEnable));
    EXPECT_EQ (sections(), "000000000");

    set (ids::inputEnable, 1.0f);
    EXPECT_EQ (sections(), "111111111");

    for (auto* id : ids::sectionEnables)
        EXPECT_EQ (host.eventsFor (id), juce::StringArray ({ "begin", "set 0.0", "end", "begin", "set 1.0", "end" })) << id;
    // The master itself is the user's change, not one the switch makes.
    EXPECT_EQ (host.eventsFor (ids::inputEnable), juce::StringArray ({ "set 0.0", "set 1.0" }));
}

TEST_F (ParameterChange, MasterRestoresTheSavedSetNotAllOn)
{
    set (ids::eqEnable, 0.0f);
    set (ids::inputEnable, 0.0f);
    EXPECT_EQ (sections(), "000000000");
    set (ids::inputEnable, 1.0f);
    EXPECT_EQ (sections(), "111111011");
}

// A host's automation reaches the listeners on the message thread, oldest change first,
// each with the value the parameter holds by then: the switch saves what the sections
// hold, not the tree's copies, which wait for their own turn.
TEST_F (ParameterChange, MasterSavesTheSectionsAsTheyAreNotAsTheTreeLastHeard)
{
    auto* master = tree.getParameter (ids::inputEnable);
    auto* eq = tree.getParameter (ids::eqEnable);
    master->setValue (0.0f);
    eq->setValue (0.0f);
    master->sendValueChangedMessageToListeners (master->getValue());
    eq->sendValueChangedMessageToListeners (eq->getValue());
    EXPECT_EQ (sections(), "000000000");
    set (ids::inputEnable, 1.0f);
    EXPECT_EQ (sections(), "111111011");
}

TEST_F (ParameterChange, SectionOnWhileMasterOffTurnsMasterOnAndDropsTheSet)
{
    set (ids::inputEnable, 0.0f);
    set (ids::filterEnable, 1.0f);
    EXPECT_TRUE (on (ids::inputEnable));
    EXPECT_EQ (sections(), "010000000");

    // The next cycle starts from that state.
    set (ids::inputEnable, 0.0f);
    EXPECT_EQ (sections(), "000000000");
    set (ids::inputEnable, 1.0f);
    EXPECT_EQ (sections(), "010000000");
}

TEST_F (ParameterChange, OtherChangesLeaveTheMasterAlone)
{
    set (ids::inputEnable, 0.0f);
    set (ids::inputGain, tree.getParameter (ids::inputGain)->convertTo0to1 (3.0f));
    set (ids::filterPreTx, 1.0f);
    set (ids::eqEnable, 0.0f); // a section switched off changes nothing else
    EXPECT_FALSE (on (ids::inputEnable));
    EXPECT_EQ (sections(), "000000000");

    // Master on without a saved set (a section came on in between) restores nothing.
    set (ids::widthEnable, 1.0f);
    set (ids::inputEnable, 1.0f);
    EXPECT_EQ (sections(), "000000010");
}

TEST_F (ParameterChange, EnableChangeOffTheMessageThreadWaitsForTheMessageThread)
{
    set (ids::inputEnable, 0.0f);

    std::thread audio ([this] {
        ombrix::test::AllocationCounter allocations;
        set (ids::eqEnable, 1.0f);
        set (ids::inputGain, 1.0f);
        EXPECT_EQ (allocations.count(), 0u);
    });
    audio.join();

    // Not handled on the automating thread...
    EXPECT_FALSE (on (ids::inputEnable));
    EXPECT_TRUE (processor.isPresetModified());

    // ...but at the next tick of the message-thread timer.
    processor.getLatencyNotifier().timerCallback();
    EXPECT_TRUE (on (ids::inputEnable));
    EXPECT_EQ (sections(), "000000100");
}

TEST_F (ParameterChange, PostedEnableChangesReplayInOrder)
{
    // Master off then on from the audio thread: the set comes back.
    std::thread audio ([this] {
        set (ids::inputEnable, 0.0f);
        set (ids::inputEnable, 1.0f);
        set (ids::compressorEnable, 0.0f);
    });
    audio.join();
    processor.getLatencyNotifier().timerCallback();
    EXPECT_TRUE (on (ids::inputEnable));
    EXPECT_EQ (sections(), "111110111");

    // Off, then a section on: the later change wins.
    std::thread again ([this] {
        set (ids::inputEnable, 0.0f);
        set (ids::widthEnable, 0.0f);
        set (ids::widthEnable, 1.0f);
    });
    again.join();
    processor.getLatencyNotifier().timerCallback();
    EXPECT_TRUE (on (ids::inputEnable));
}

TEST (ParameterChangeLifetime, PendingEnableChangesDieWithTheProcessor)
{
    // A change posted off the message thread must never reach whatever lives at the
    // processor's address once it is gone. A second processor is built in the very
    // same storage, so a pending call that held the old address would land on it.
    alignas (ombrix::Ombrix262Processor) static unsigned char storage[sizeof (ombrix::Ombrix262Processor)];
    auto* first = new (storage) ombrix::Ombrix262Processor();
    std::thread audio ([&] { first->getParameterTree().getParameter (ids::inputEnable)->setValueNotifyingHost (0.0f); });
    audio.join();
    first->~Ombrix262Processor();

    auto* second = new (storage) ombrix::Ombrix262Processor();
    ASSERT_EQ ((void*) second, (void*) first);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    // The master switch of the second instance never heard of the first one's change.
    for (const auto* id : { ids::inputEnable, ids::eqEnable, ids::filterEnable, ids::widthEnable })
        EXPECT_EQ (second->getParameterTree().getParameter (id)->getValue(), 1.0f) << id;
    second->~Ombrix262Processor();
}

TEST_F (ParameterChange, OversamplingRequestAndNeverModified)
{
    const std::pair<int, int> cases[] { { 3, 4 }, { 0, 1 }, { 2, 3 }, { 1, 2 } };
    for (auto [choice, request] : cases)
    {
        set (ids::outputOversampling, tree.getParameter (ids::outputOversampling)->convertTo0to1 ((float) choice));
        EXPECT_EQ (processor.getRequestedOversamplingIndex(), request) << choice;
    }
    pumpMessages (150); // the framework copies the values into the tree
    EXPECT_FALSE (processor.isPresetModified());

    auto child = tree.state.getChildWithProperty ("id", ids::outputOversampling);
    ASSERT_TRUE (child.isValid());
    child.setProperty ("value", 2.0f, nullptr);
    EXPECT_FALSE (processor.isPresetModified());
}

TEST_F (ParameterChange, ChangesMarkThePresetModifiedOutsideTheHold)
{
    pumpMessages (150);
    EXPECT_FALSE (processor.isPresetModified()) << "the framework's first copy into the tree is no change";

    set (ids::inputGain, 0.75f);
    EXPECT_TRUE (processor.isPresetModified());
    processor.setPresetModified (false);
    pumpMessages (150);
    EXPECT_FALSE (processor.isPresetModified()) << "nor is its copy of a change";

    // A value written into the tree by someone else is a change.
    tree.state.getChildWithProperty ("id", ids::eqHiGain).setProperty ("value", 5.0f, nullptr);
    EXPECT_TRUE (processor.isPresetModified());
}

TEST_F (ParameterChange, BulkChangeHoldCoversAPresetAndItsTrailingCopies)
{
    pumpMessages (150);
    {
        ombrix::BulkChangeHoldScope preset (processor.getBulkChangeHold());
        set (ids::inputGain, 0.25f);
        set (ids::eqModel, 1.0f);
        set (ids::inputEnable, 0.0f);
        FakeHoldClock::advanceMs (100);
    }
    FakeHoldClock::advanceMs (249);
    EXPECT_TRUE (processor.isBulkChangeHoldActive());
    set (ids::outputGain, 0.9f);
    EXPECT_FALSE (processor.isPresetModified());

    // The framework's copy arriving after the hold is still no change.
    FakeHoldClock::advanceMs (2);
    EXPECT_FALSE (processor.isBulkChangeHoldActive());
    pumpMessages (600);
    EXPECT_FALSE (processor.isPresetModified());

    set (ids::outputGain, 0.1f);
    EXPECT_TRUE (processor.isPresetModified());
}

TEST (BulkChangeHold, DeadlineOnlyMovesForwardAndHoldsOnlyItsOwnInstance)
{
    FakeHoldClock clock;
    ombrix::BulkChangeHold hold;
    EXPECT_FALSE (hold.isActive());

    hold.extend();
    FakeHoldClock::advanceMs (249);
    EXPECT_TRUE (hold.isActive());
    FakeHoldClock::advanceMs (1);
    EXPECT_FALSE (hold.isActive());

    // A later raise moves the deadline; an earlier one (a clock read before) never lowers it.
    hold.extend();
    FakeHoldClock::advanceMs (-200);
    hold.extend();
    FakeHoldClock::advanceMs (200 + 249);
    EXPECT_TRUE (hold.isActive());

    // A host runs many instances in one process: while one applies a preset, another's
    // edits still mark its preset and its master switch still switches its sections.
    ombrix::Ombrix262Processor a, b;
    auto& bTree = b.getParameterTree();
    {
        ombrix::BulkChangeHoldScope scope (a.getBulkChangeHold());
        a.getParameterTree().getParameter (ids::inputGain)->setValueNotifyingHost (1.0f);
        bTree.getParameter (ids::inputGain)->setValueNotifyingHost (1.0f);
        bTree.getParameter (ids::inputEnable)->setValueNotifyingHost (0.0f);
    }
    EXPECT_FALSE (a.isPresetModified());
    EXPECT_TRUE (b.isPresetModified());
    EXPECT_FALSE (b.isBulkChangeHoldActive());
    EXPECT_LT (bTree.getRawParameterValue (ids::eqEnable)->load(), 0.5f) << "the master switch heard another's hold";
}
