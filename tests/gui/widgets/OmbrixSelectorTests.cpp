/*
 * Tests the rotary selector that moves a choice parameter by stepping among a table of sprite
 * angles. The fixture builds each selector from a SelectorSpec and a skin element, places it in a
 * window, and records the gestures sent to the host. The cases cover the spec table, the clockwise
 * step order with wrapping or clamping, drag and wheel input, ctrl-click to default, and
 * parameters that are missing or are not choices. They also cover repaints made for automation on
 * other threads, allocation on the automation thread, destruction while busy, and a rendered
 * snapshot.
 */
#include "gui/widgets/OmbrixSelector.h"

#include <atomic>
#include <thread>

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include "gui/widgets/OmbrixKnob.h"
#include "gui/MessageLoopWaits.h"
#include "gui/WidgetTestSupport.h"
#include "processor/Ombrix262Processor.h"

namespace ombrix::gui
{
namespace
{
using namespace test;
using ombrix::testing::waitUntil;

// The side length of the square skin element, in pixels; the selector bounds and the mouse points
// below are derived from it.
constexpr int elementSize = 80;

// The members are declared in order so that the tree reference and the gesture recorder are built
// after the processor they refer to.
class OmbrixSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override { window.setBounds (0, 0, 900, 600); }

    // Laid out as the window places a selector: the element grown by half its width
    // left and right and by 0.3 of its height above and below.
    std::unique_ptr<OmbrixSelector> makeSelector (const SelectorSpec& spec, int x = 100, int y = 100)
    {
        SkinElement element;
        element.key = element.name = spec.controlName;
        element.x = x;
        element.y = y;
        element.width = element.height = elementSize;
        element.pivotX = element.pivotY = 0.5f;
        element.image = makePointerSprite (elementSize, juce::Colour (0xff3a3f47), juce::Colour (0xfff2c14e));

        auto selector = std::make_unique<OmbrixSelector> (tree, spec, element);
        window.addAndMakeVisible (*selector);
        // With an 80-pixel element the bounds are 160 × 128 and start at (x - 40, y - 24), so the
        // local point (80, 64) is the centre. For x = 60 and y = 50 that centre is (100, 90) in
        // the window.
        selector->setBounds (x - elementSize / 2, y - (int) (0.3f * elementSize), 2 * elementSize, elementSize + 2 * (int) (0.3f * elementSize));
        return selector;
    }

    // Dereferences the lookup directly, so the name must be one of the table's elements.
    std::unique_ptr<OmbrixSelector> makeSelector (const char* elementName, int x = 100, int y = 100)
    {
        return makeSelector (*findSelectorSpec (elementName), x, y);
    }

    // Assumes the parameter exists and is a choice; every caller passes the ID of a choice
    // parameter.
    juce::AudioParameterChoice& choice (const juce::String& id) { return *dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id)); }
    void setIndexFromHost (const juce::String& id, int index) { choice (id) = index; }
    int index (const juce::String& id) { return choice (id).getIndex(); }

    // Scrolls at the centre of the selector, so the gesture does not depend on which half the
    // pointer is over.
    void wheel (OmbrixSelector& s, float deltaY) { s.mouseWheelMove (mouseEventAt (s, { 80.0f, 64.0f }), wheelDelta (deltaY)); }

    // A press on one half, moves to each y offset in turn, and a release at the last.
    void drag (OmbrixSelector& s, bool leftHalf, std::initializer_list<int> offsets, bool release = true)
    {
        // The points (40, 64) and (120, 64) lie in the left and right halves of the 160-pixel
        // width. Every event gives the press point as the mouse-down position.
        const juce::Point<float> start { leftHalf ? 40.0f : 120.0f, 64.0f };
        s.mouseDown (mouseEventAt (s, start, leftButton, 1, start));
        auto last = start;

        for (auto dy : offsets)
        {
            last = start.translated (0.0f, (float) dy);
            s.mouseDrag (mouseEventAt (s, last, leftButton, 1, start));
        }

        if (release)
            s.mouseUp (mouseEventAt (s, last, {}, 1, start));
    }

    // Runs the message loop for a given number of ms so that queued calls and timer ticks are
    // delivered.
    void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    Ombrix262Processor processor;
    juce::AudioProcessorValueTreeState& tree { processor.getParameterTree() };
    GestureRecorder host { processor };
    juce::Component window;
};

//==============================================================================
TEST_F (OmbrixSelectorTest, TableNamesSixSelectorsByTheirElements)
{
    // Six specs in all; each row gives the element, its parameter, and the angle for each choice
    // index in order.
    ASSERT_EQ (selectorSpecs().size(), 6u);

    struct Row
    {
        const char* element;
        const char* parameter;
        std::vector<float> angles;
    };
    const Row rows[] {
        // clang-format off
        { "input-circuit-selector",    "input-circuit-selector", { -55, 55, 125, -125 } },
        { "filter-model-selector",     "filter-model",           { -70, 70, 120, -120, 0 } },
        { "subcomp-model-selector",    "subcomp-model",          { -70, 70, 120, -120, 0 } },
        { "hfcomp-model-selector",     "hfcomp-model",           { 70, 120, -120, -70, 0 } },
        { "compressor-model-selector", "compressor-model",       { -120, -70, 70, 120, 0 } },
        { "eq-model-selector",         "eq-model",               { 70, 120, -120, -70, 0 } },
        // clang-format on
    };

    for (const auto& row : rows)
    {
        const auto* spec = findSelectorSpec (row.element);
        ASSERT_NE (spec, nullptr) << row.element;
        EXPECT_EQ (spec->parameterId, juce::String (row.parameter));
        EXPECT_EQ (spec->angles, row.angles) << row.element;

        // Every angle has a choice of the parameter behind it.
        EXPECT_EQ ((int) spec->angles.size(), choice (spec->parameterId).choices.size()) << row.element;
    }

    // Specs are found only by their exact element name, so neither a parameter ID nor a name that
    // differs in case matches.
    EXPECT_EQ (findSelectorSpec ("filter-model"), nullptr);
    EXPECT_EQ (findSelectorSpec ("Eq-model-selector"), nullptr);
}

TEST_F (OmbrixSelectorTest, StepsFollowTheAnglesClockwiseAndWrap)
{
    // The input-circuit angles are -55, 55, 125 and -125 for indexes 0 to 3. Clockwise order is
    // therefore 0, 1, 2, 3, and one step from 125 wraps to -125 at index 3.
    auto circuit = makeSelector ("input-circuit-selector");
    // SLL -> Nevy -> Amok -> APY -> SLL.
    EXPECT_EQ (circuit->stepIndex (0, 1, false), 1);
    EXPECT_EQ (circuit->stepIndex (1, 1, false), 2);
    EXPECT_EQ (circuit->stepIndex (2, 1, false), 3);
    EXPECT_EQ (circuit->stepIndex (3, 1, false), 0);
    EXPECT_EQ (circuit->stepIndex (0, -1, false), 3);

    // Five positions: -120, -70, 0, 70, 120 degrees, then back round.
    auto comp = makeSelector ("compressor-model-selector");
    // The compressor angles by index are -120, -70, 70, 120 and 0. Ordered clockwise they run
    // through indexes 0, 1, 4, 2 and 3, so five steps from index 0 visit 1, 4, 2, 3 and return to
    // 0.
    int i = 0;
    std::vector<int> visited;
    for (int n = 0; n < 5; ++n)
        visited.push_back (i = comp->stepIndex (i, 1, false));
    EXPECT_EQ (visited, (std::vector<int> { 1, 4, 2, 3, 0 }));

    // Clamped at both ends, and an index outside the table counts as the first position.
    EXPECT_EQ (comp->stepIndex (3, 1, true), 3);
    EXPECT_EQ (comp->stepIndex (0, -1, true), 0);
    // Index 9 is outside the table, so it is treated as index 0 and the step lands on index 1.
    EXPECT_EQ (comp->stepIndex (9, 1, false), 1);

    // A table with a single angle has nowhere to step, so either direction returns 0.
    SelectorSpec single { "eq-model", "x", { 10.0f } };
    auto one = makeSelector (single);
    EXPECT_EQ (one->stepIndex (0, 1, false), 0);
}

TEST_F (OmbrixSelectorTest, SpriteAngleFollowsTheChoiceWithoutAClick)
{
    auto circuit = makeSelector ("input-circuit-selector");
    // The sprite angle follows the parameter value set from outside, and no gesture reaches the
    // host.
    setIndexFromHost ("input-circuit-selector", 3);
    EXPECT_EQ (circuit->getCurrentIndex(), 3);
    EXPECT_FLOAT_EQ (circuit->getCurrentAngleDegrees(), -125.0f); // APY
    setIndexFromHost ("input-circuit-selector", 1);
    EXPECT_FLOAT_EQ (circuit->getCurrentAngleDegrees(), 55.0f);
    EXPECT_EQ (host.totalBegins(), 0);
}

//==============================================================================
TEST_F (OmbrixSelectorTest, DragStepsOncePerFiftyPixelsOnEitherHalf)
{
    // Each case starts at index 1 (-70). On the right half an upward drag turns anticlockwise and
    // a downward drag clockwise; the left half reverses both. Each 50 pixels from the anchor is
    // one step, and one event makes at most one step.
    struct Case
    {
        bool leftHalf;
        std::vector<int> moves;
        int expected;
        const char* what;
    };
    // compressor-model from SLL (-70): anticlockwise is Maney (-120), clockwise APY (0).
    const Case cases[] {
        // clang-format off
        { false, { -49 },               1, "49 pixels do nothing" },
        { false, { -50 },               0, "up on the right half turns anticlockwise" },
        { true,  { -50 },               4, "up on the left half turns clockwise" },
        { false, { 50 },                4, "down on the right half turns clockwise" },
        { true,  { 50 },                0, "down on the left half turns anticlockwise" },
        { true,  { -120 },              4, "one event of 120 pixels is one step" },
        { true,  { -30, -60, -90, -120 }, 2, "120 pixels in small moves are two steps" },
        { true,  { -40, -80, -40 },     4, "after a step the anchor is at the pointer: 40 back does nothing" },
        // clang-format on
    };

    // Each case resets the parameter to index 1 and clears the recorder before making a new
    // selector, so no step or gesture carries over.
    for (const auto& c : cases)
    {
        setIndexFromHost ("compressor-model", 1);
        host.clear();
        auto selector = makeSelector ("compressor-model-selector");
        const juce::Point<float> start { c.leftHalf ? 40.0f : 120.0f, 64.0f };
        selector->mouseDown (mouseEventAt (*selector, start, leftButton, 1, start));
        for (auto dy : c.moves)
            selector->mouseDrag (mouseEventAt (*selector, start.translated (0.0f, (float) dy), leftButton, 1, start));
        selector->mouseUp (mouseEventAt (*selector, start, {}, 1, start));

        EXPECT_EQ (index ("compressor-model"), c.expected) << c.what;
        EXPECT_EQ (host.begins ("compressor-model"), 1) << c.what;
        EXPECT_TRUE (host.allClosed()) << c.what;
    }
}

TEST_F (OmbrixSelectorTest, DragOnThreeOrFewerAnglesStopsAtTheEnds)
{
    // With three angles a drag clamps. From index 2 (60) a clockwise drag cannot go further. An
    // anticlockwise drag steps to 1 at -50 and to 0 at -100, and stays at 0.
    SelectorSpec three { "compressor-model", "x", { -60.0f, 0.0f, 60.0f } };
    setIndexFromHost ("compressor-model", 2);
    auto selector = makeSelector (three);
    drag (*selector, true, { -50, -100, -150 });
    EXPECT_EQ (index ("compressor-model"), 2);
    drag (*selector, false, { -50, -100, -150 });
    EXPECT_EQ (index ("compressor-model"), 0);
}

TEST_F (OmbrixSelectorTest, ReleaseResendsTheChoiceOnlyWhenItMoved)
{
    setIndexFromHost ("eq-model", 0);
    auto selector = makeSelector ("eq-model-selector");
    host.clear();

    // Out and back: two steps, nothing more at release.
    drag (*selector, false, { -50, 0 });
    // Moving out to -50 and back to 0 takes two steps and ends on the starting index. Because the
    // index is unchanged, nothing more is sent on release.
    EXPECT_EQ (index ("eq-model"), 0);
    EXPECT_EQ (host.valueChanges ("eq-model"), 2);

    // One step: the value once more at release, inside the same gesture.
    host.clear();
    // A single step sends its value, and the release sends the same value again, so there are two
    // value changes inside one begin/end pair.
    drag (*selector, false, { 50 });
    EXPECT_EQ (host.valueChanges ("eq-model"), 2);
    EXPECT_EQ (host.begins ("eq-model"), 1);
    EXPECT_TRUE (host.allClosed());
}

TEST_F (OmbrixSelectorTest, CtrlClickTurnsItBackToItsDefaultInOneGesture)
{
    setIndexFromHost ("hfcomp-model", 0);
    auto selector = makeSelector ("hfcomp-model-selector");
    host.clear();
    const juce::Point<float> start { 120.0f, 64.0f };
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    selector->mouseDown (mouseEventAt (*selector, start, ctrl, 1, start));
    selector->mouseDrag (mouseEventAt (*selector, start.translated (0.0f, 120.0f), ctrl, 1, start));
    selector->mouseUp (mouseEventAt (*selector, start, {}, 1, start));
    // The ctrl press sets the default, index 3. The 120-pixel drag that follows in the same
    // gesture does not step the selector away from it.
    EXPECT_EQ (index ("hfcomp-model"), 3) << "its default, and the drag does not step it away";
    EXPECT_EQ (host.begins ("hfcomp-model"), 1);
    EXPECT_TRUE (host.allClosed());
}

TEST_F (OmbrixSelectorTest, WheelWrapsFromTheMostClockwisePosition)
{
    struct Case
    {
        const char* element;
        const char* id;
        int from;
        float delta;
        int to;
    };
    // A wheel turn wraps even with five angles: compressor index 3 (120) goes to index 0 (-120). A
    // negative delta turns anticlockwise, and even a small one of -0.2 steps hfcomp from index 4
    // (0) to index 3 (-70).
    for (const auto& c : { Case { "compressor-model-selector", "compressor-model", 3, 1.0f, 0 },    // 120 -> -120
                           Case { "input-circuit-selector", "input-circuit-selector", 2, 1.0f, 3 }, // 125 -> -125
                           Case { "input-circuit-selector", "input-circuit-selector", 3, -1.0f, 2 },
                           Case { "hfcomp-model-selector", "hfcomp-model", 4, -0.2f, 3 } })
    {
        setIndexFromHost (c.id, c.from);
        host.clear();
        auto selector = makeSelector (c.element);
        wheel (*selector, c.delta);
        EXPECT_EQ (index (c.id), c.to) << c.element << " from " << c.from;
        EXPECT_EQ (host.begins (c.id), 1);
        EXPECT_TRUE (host.allClosed());
    }

    // A sideways swipe has no vertical delta and leaves the choice alone.
    setIndexFromHost ("eq-model", 2);
    auto selector = makeSelector ("eq-model-selector");
    wheel (*selector, 0.0f);
    EXPECT_EQ (index ("eq-model"), 2);
}

// The selector leaves scope with its drag still pressed. Its destruction must close the open
// gesture with exactly one end.
TEST_F (OmbrixSelectorTest, ClosingTheWindowMidDragClosesTheGesture)
{
    {
        auto selector = makeSelector ("filter-model-selector");
        drag (*selector, false, { 60 }, false);
        EXPECT_TRUE (selector->isDragging());
        EXPECT_FALSE (host.allClosed());
    }
    EXPECT_TRUE (host.allClosed());
    EXPECT_EQ (host.ends ("filter-model"), 1);
}

TEST_F (OmbrixSelectorTest, MissingOrNonChoiceParameterDrawsAtTheFirstAngleAndIgnoresInput)
{
    SelectorSpec missing { "no-such-parameter", "x", { -30.0f, 30.0f } };
    // The parameter ID matches no parameter, so the index stays 0 and the sprite is drawn at the
    // first angle, -30. Drag and wheel input change nothing.
    auto a = makeSelector (missing);
    EXPECT_EQ (a->getCurrentIndex(), 0);
    EXPECT_FLOAT_EQ (a->getCurrentAngleDegrees(), -30.0f);
    drag (*a, false, { 60 });
    wheel (*a, 1.0f);
    EXPECT_NO_THROW ((void) a->createComponentSnapshot (a->getLocalBounds()));

    // input-gain exists but is not a choice parameter, so input leaves its raw value at 0 and
    // opens no gesture.
    SelectorSpec notAChoice { "input-gain", "x", { -30.0f, 30.0f } };
    auto b = makeSelector (notAChoice);
    drag (*b, false, { 60 });
    wheel (*b, 1.0f);
    EXPECT_FLOAT_EQ (processor.getParameterTree().getRawParameterValue ("input-gain")->load(), 0.0f);
    EXPECT_TRUE (host.allClosed());

    // An empty angle table still draws without throwing and never changes the parameter.
    SelectorSpec noAngles { "eq-model", "x", {} };
    auto c = makeSelector (noAngles);
    wheel (*c, 1.0f);
    drag (*c, false, { 60 });
    EXPECT_EQ (index ("eq-model"), 0);
    EXPECT_NO_THROW ((void) c->createComponentSnapshot (c->getLocalBounds()));
}

//==============================================================================
// Counts the repaints of a component without a display: the framework tells a
// component's cached image about every repaint.
struct RepaintCounter : juce::CachedComponentImage
{
    // Refers to a counter owned by the test, so the count can be read after the framework has
    // deleted this object.
    std::atomic<int>& count;
    explicit RepaintCounter (std::atomic<int>& c) : count (c) {}
    void paint (juce::Graphics&) override {}
    // Both invalidate calls count as one repaint each; returning true tells the framework the
    // invalidation was taken.
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}
};

TEST_F (OmbrixSelectorTest, ChangesFromAnotherThreadRepaintOnTheMessageThread)
{
    std::atomic<int> repaints { 0 };
    auto selector = makeSelector ("subcomp-model-selector");
    // The component takes ownership of the cached image. Resetting the count afterwards drops any
    // invalidation made while it was being installed.
    selector->setCachedComponentImage (new RepaintCounter (repaints));
    repaints = 0;

    std::thread automation ([this] {
        auto& p = choice ("subcomp-model");
        for (int i = 0; i < 200; ++i)
            p.setValueNotifyingHost ((float) (i % 5) / 4.0f);
    });
    automation.join();
    // The automation thread has finished, and the count is still 0, so no repaint was requested on
    // that thread.
    EXPECT_EQ (repaints.load(), 0); // nothing touched the component off the message thread

    // The repaint follows on the selector's next tick (30 per second), which a loaded
    // machine may deliver late.
    EXPECT_TRUE (waitUntil ([&] { return repaints.load() > 0; }));
    // Two hundred changes may coalesce into fewer repaints, but there are never more repaints than
    // changes.
    EXPECT_LE (repaints.load(), 200);
}

TEST_F (OmbrixSelectorTest, AutomationOnTheAudioThreadNeitherAllocatesNorPosts)
{
    auto selector = makeSelector ("compressor-model-selector");
    auto& p = choice ("compressor-model");
    std::size_t allocations = 0;
    std::thread automation ([&] {
        // This first call runs outside the counter, so any one-time setup it does is not counted.
        p.setValueNotifyingHost (0.0f); // the first change may set up the processor's own state
        // Counts only the allocations made on this thread between its construction and count().
        ombrix::test::AllocationCounter counter;
        for (int i = 1; i < 200; ++i)
            p.setValueNotifyingHost ((float) (i % 5) / 4.0f);
        allocations = counter.count();
    });
    automation.join();
    EXPECT_EQ (allocations, 0u);
}

TEST_F (OmbrixSelectorTest, SelectorDestroyedWhileAutomationRunsLeavesNothingBehind)
{
    std::atomic<bool> running { true };
    std::thread automation ([this, &running] {
        auto& p = choice ("hfcomp-model");
        for (int i = 0; running; ++i)
            p.setValueNotifyingHost ((float) (i % 5) / 4.0f);
    });

    // Fifty selectors are made and destroyed while the parameter keeps changing; each gets only 1
    // ms of message handling before it is destroyed.
    for (int round = 0; round < 50; ++round)
    {
        auto selector = makeSelector ("hfcomp-model-selector");
        pump (1);
    }

    running = false;
    automation.join();
    // The loop runs a while longer so that any repaint queued for a destroyed selector is
    // delivered; the test passes if that touches none of them.
    pump (20); // every repaint posted for a destroyed selector finds it gone
    SUCCEED();
}

//==============================================================================
TEST_F (OmbrixSelectorTest, SnapshotOfAKnobAndASelectorWithSprites)
{
    window.setSize (440, 220);
    // Index 3 of the input circuit is -125 degrees, so the pointer sprite points down and to the
    // left.
    setIndexFromHost ("input-circuit-selector", 3); // APY: -125 degrees, pointer down and left
    auto selector = makeSelector ("input-circuit-selector", 60, 50);

    ASSERT_NE (findKnobSpec ("compressor-attack"), nullptr);
    KnobSpec spec = *findKnobSpec ("compressor-attack");
    SkinElement element;
    element.name = "compressor-attack-knob";
    element.x = 280;
    element.y = 50;
    element.width = element.height = elementSize;
    element.pivotX = element.pivotY = 0.5f;
    element.image = makePointerSprite (elementSize);
    OmbrixKnob knob (tree, spec, element);
    window.addAndMakeVisible (knob);
    knob.setBounds (250, 42, elementSize + 60, elementSize + 16);
    knob.showTooltip();

    // The window is painted into an RGB image over a dark background, and the image is then
    // written as a PNG to a folder under the temp directory.
    juce::Image shot (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colour (0xff2b2d31));
        window.paintEntireComponent (g, true);
    }

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ombrix-gui-snapshots");
    ASSERT_TRUE (dir.createDirectory());
    const auto file = dir.getChildFile ("knob-and-selector.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    // The selector's yellow pointer lies down and to the left of its centre (100, 90) at -125 degrees.
    const auto isYellow = [&] (int x, int y) {
        const auto c = shot.getPixelAt (x, y);
        return c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 120;
    };
    // The pixel (84, 101) lies along the -125 degree pointer, 16 left of and 11 below the centre
    // (100, 90). The pixel 20 above the centre must not show the pointer colour.
    EXPECT_TRUE (isYellow (100 - 16, 90 + 11));
    EXPECT_FALSE (isYellow (100, 90 - 20));
}

} // namespace
} // namespace ombrix::gui
