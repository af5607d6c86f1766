/*
 * Drives the knob widget against a live processor's parameter tree with hand-built mouse, wheel
 * and key events. Each test then checks plain parameter values, the begin and end counts the
 * gesture recorder saw, the processor's previous and settled value stores, the bubble's layout and
 * painted pixels. The fixture builds every knob as the window would: a skin element carrying a
 * pointer sprite pre-turned to the row's image angle, store hooks routed into the processor, and
 * bounds padded around the element. Members are initialised in declaration order, so the processor
 * exists before the tree reference and the recorder that wrap it.
 */
#include "gui/widgets/OmbrixKnob.h"

#include <gtest/gtest.h>

#include "gui/WidgetTestSupport.h"
#include "processor/parameters/BulkChangeHold.h"
#include "processor/Ombrix262Processor.h"

namespace ombrix::gui
{
namespace
{
using namespace test;

// Side of the square sprite element in pixels; hit areas, bubble offsets and pixel probes below
// derive from it, e.g. inside a 140-wide knob the sprite spans local x 30..109 and y 8..87.
constexpr int elementSize = 80;

// Each test gets a fresh processor, so every parameter starts at its default (eq-low-gain at 0.3,
// as the later tests rely on).
class OmbrixKnobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Room for knobs placed up to x = 360 and for bubbles that hang below or above their
        // sprites.
        window.setBounds (0, 0, 900, 600);
    }

    // A knob laid out as the window lays it out: over its element grown by 30 pixels
    // left and right and 8 above and below, at scale 1 unless asked otherwise.
    std::unique_ptr<OmbrixKnob> makeKnob (const juce::String& id, int x = 100, int y = 100,
                                          juce::Component* parent = nullptr, float scale = 1.0f)
    {
        // Ids without a layout row get a spec made from the id itself, with the same angle pair
        // the common knob uses, so a knob can still be built for a parameter the tree does not
        // have.
        const auto* row = findKnobSpec (id);
        KnobSpec spec;

        if (row != nullptr)
            spec = *row;
        else
            spec = KnobSpec { id, id, 0.0f, -160.0f, 140.0f, " dB", 1, false };

        SkinElement element;
        element.key = element.name = id + "-knob";
        element.x = x;
        element.y = y;
        element.width = element.height = elementSize;
        element.pivotX = element.pivotY = 0.5f;
        // The sprite is drawn already turned by the row's image angle, as a skin would supply it,
        // so the knob must correct for that angle when it paints.
        element.image = makeSpriteDrawnAt (spec.imageAngleDeg);

        auto knob = std::make_unique<OmbrixKnob> (tree, spec, element);
        // The hooks route the knob's previous and settled values into the processor, where the
        // tests read them back; a knob built without hooks keeps these values itself.
        knob->setPreviousValueHooks ([this] (const juce::String& i) { return processor.getPreviousValue (i); },
                                     [this] (const juce::String& i, float v) { processor.setPreviousValue (i, v); },
                                     [this] (const juce::String& i) { return processor.getSettledValue (i); },
                                     [this] (const juce::String& i, float v) { processor.setSettledValue (i, v); });
        (parent != nullptr ? *parent : window).addAndMakeVisible (*knob);
        // The element is grown by 30 on each side and 8 above and below before scaling. For
        // example, x = y = 100 at scale 1 gives (70, 92, 140, 96), and at scale 0.25 gives (17.5,
        // 23, 35, 24) before rounding. In local coordinates the sprite centre is then (70, 48) at
        // scale 1.
        knob->setBounds (juce::Rectangle<float> ((float) (x - 30), (float) (y - 8), (float) (elementSize + 60), (float) (elementSize + 16))
                             .transformedBy (juce::AffineTransform::scale (scale))
                             .toNearestInt());
        return knob;
    }

    // The pointer sprite as a skin draws a knob whose sprite is turned by that many
    // degrees (clockwise from straight up).
    static juce::Image makeSpriteDrawnAt (float degrees)
    {
        // An unturned pointer sprite the size of the element.
        const auto upright = makePointerSprite (elementSize);
        // Cleared to transparent so the corners the rotation leaves empty stay see-through.
        juce::Image turned (juce::Image::ARGB, elementSize, elementSize, true);
        juce::Graphics g (turned);
        const auto centre = (float) elementSize * 0.5f;
        // JUCE rotation with a positive angle turns clockwise on screen, since y grows downwards;
        // the turn is about the image centre, so the sprite stays in place.
        g.drawImageTransformed (upright, juce::AffineTransform::rotation (juce::degreesToRadians (degrees), centre, centre), false);
        return turned;
    }

    juce::RangedAudioParameter& param (const juce::String& id) { return *tree.getParameter (id); }
    float value (const juce::String& id)
    {
        auto& p = param (id);
        // Reads back in plain units (dB, ms, Hz, ratio), so every expectation is written in the
        // row's own units.
        return p.convertFrom0to1 (p.getValue());
    }
    void setFromHost (const juce::String& id, float v)
    {
        auto& p = param (id);
        // Writes the way a host or automation would, with no gesture around it; listeners such as
        // the knob's attachment still hear the change.
        p.setValueNotifyingHost (p.convertTo0to1 (v));
    }

    // A press in the middle of the sprite, a vertical move by dy and a release there.
    void drag (OmbrixKnob& knob, int dy, juce::ModifierKeys mods = leftButton)
    {
        // The sprite centre in local coordinates at scale 1.
        const juce::Point<float> start { 70.0f, 48.0f };
        // The last argument is the press position, which every later event of the drag carries
        // too, so the knob can measure offsets from the press.
        knob.mouseDown (mouseEventAt (knob, start, mods, 1, start));
        knob.mouseDrag (mouseEventAt (knob, start.translated (0.0f, (float) dy), mods, 1, start));
        // A real release reports no buttons held, so they are stripped while the other modifiers
        // are kept.
        knob.mouseUp (mouseEventAt (knob, start.translated (0.0f, (float) dy), mods.withoutMouseButtons(), 1, start));
    }

    // Runs the message loop for a while so asynchronous work, such as closing the value field, has
    // happened before the checks.
    void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    Ombrix262Processor processor;
    // A reference into the processor, which must therefore be declared first.
    juce::AudioProcessorValueTreeState& tree { processor.getParameterTree() };
    // Counts the begin and end gesture calls per parameter, which the tests use to check that each
    // edit forms exactly one closed gesture.
    GestureRecorder host { processor };
    // The parent for knobs and bubbles; it plays the part of the plugin window.
    juce::Component window;
};

//==============================================================================
TEST_F (OmbrixKnobTest, RatioKnobTravelsInTwoHalvesThatMeetAtTheSkewMidpoint)
{
    // The pointer angle is taken from the normalised position, not the plain value. So the middle
    // of the travel is wherever the range puts 0.5, here near 3.464 on a skewed ratio range.
    auto knob = makeKnob ("compressor-ratio");
    const auto& range = param ("compressor-ratio").getNormalisableRange();

    // 3.464 lies off the 0.1 grid, so the angle law is checked on its normalised position.
    EXPECT_NEAR (OmbrixKnob::pointerAngleDegrees (knob->getSpec(), range.convertTo0to1 (3.464f)), 0.0f, 0.05f);

    setFromHost ("compressor-ratio", 1.0f);
    // The ratio row's angle pair is symmetric: the bottom of the range shows at -150 degrees and
    // the top at +150.
    EXPECT_FLOAT_EQ (knob->getPointerAngleDegrees(), -150.0f);
    setFromHost ("compressor-ratio", 12.0f);
    EXPECT_FLOAT_EQ (knob->getPointerAngleDegrees(), 150.0f);

    // The common knob's halves are not symmetric: -160 below the middle, 140 above.
    KnobSpec common { "x", "x", 0.0f, -160.0f, 140.0f, "", 0, false };
    // Below the middle the angle scales the lower bound, above it the upper: 0.25 gives -160 × 0.5
    // = -80 and 0.75 gives 140 × 0.5 = 70. Positions past 1, here 1.7, clamp to the upper bound.
    EXPECT_FLOAT_EQ (OmbrixKnob::pointerAngleDegrees (common, 0.25), -80.0f);
    EXPECT_FLOAT_EQ (OmbrixKnob::pointerAngleDegrees (common, 0.75), 70.0f);
    EXPECT_FLOAT_EQ (OmbrixKnob::pointerAngleDegrees (common, 1.7), 140.0f);
}

// Each row fixes its own decimals and unit text, and the highcut switches to kHz with two decimals
// for 16000 Hz.
TEST_F (OmbrixKnobTest, ValueTextFollowsTheRow)
{
    struct Case
    {
        const char* id;
        float v;
        const char* text;
    };
    for (const auto& c : { Case { "eq-low-gain", -7.5f, "-7.5 dB" },
                           Case { "compressor-ratio", 4.0f, "4.0:1" },
                           Case { "width-width", 90.0f, "90 %" },
                           Case { "filter-highcut", 16000.0f, "16.00 kHz" },
                           Case { "eq-low-freq", 120.0f, "120 Hz" },
                           Case { "compressor-attack", 280.0f, "280 ms" } })
        EXPECT_EQ (OmbrixKnob::formatValue (*findKnobSpec (c.id), c.v), juce::String (c.text)) << c.id;
}

TEST_F (OmbrixKnobTest, HitsOnlyTheSpriteAreaAndAnOpenField)
{
    auto knob = makeKnob ("eq-low-gain");
    // The corners (30, 8) and (109, 87) are the sprite's first and last pixels.
    EXPECT_TRUE (knob->hitTest (30, 8));
    EXPECT_TRUE (knob->hitTest (109, 87));
    // One pixel past each edge of the sprite is a miss, so the padding around it takes no clicks.
    EXPECT_FALSE (knob->hitTest (110, 50));
    EXPECT_FALSE (knob->hitTest (29, 50));
    EXPECT_FALSE (knob->hitTest (70, 7));
    EXPECT_FALSE (knob->hitTest (70, 88));

    // The field is wider than the sprite at this size, and its margins must take clicks.
    knob->openValueEditor();
    ASSERT_TRUE (knob->isValueEditorOpen());
    const auto field = knob->getValueEditor()->getBounds();
    // The field's left edge lies inside the knob's padding, outside the sprite, yet it must take
    // the click.
    EXPECT_TRUE (knob->hitTest (field.getX(), field.getCentreY()));
}

//==============================================================================
TEST_F (OmbrixKnobTest, DragOnAttackMovesByTheRangeAndSnapsFromItsStart)
{
    struct Case
    {
        juce::ModifierKeys mods;
        float expected;
    };

    // The same 100-pixel drag raises attack by 200 ms normally and by 20 ms with Shift, so fine
    // mode moves a tenth as far.
    for (const auto& c : { Case { leftButton, 280.0f }, Case { leftButtonShift, 100.0f } })
    {
        // The processor outlives the loop, so both the value and the settled store are reset
        // before each case.
        setFromHost ("compressor-attack", 80.0f);
        processor.setSettledValue ("compressor-attack", 80.0f);
        // Forgets gestures from the setup so the counts below belong to the drag alone.
        host.clear();

        auto knob = makeKnob ("compressor-attack");
        drag (*knob, -100, c.mods);

        EXPECT_FLOAT_EQ (value ("compressor-attack"), c.expected);
        // The previous store takes the value from before the drag, 80, while the settled store
        // takes where the drag ended.
        EXPECT_FLOAT_EQ (processor.getPreviousValue ("compressor-attack"), 80.0f);
        EXPECT_FLOAT_EQ (processor.getSettledValue ("compressor-attack"), c.expected);
        EXPECT_EQ (host.begins ("compressor-attack"), 1);
        EXPECT_EQ (host.totalBegins(), 1);
        EXPECT_TRUE (host.allClosed());
        // Released, the knob no longer counts as dragging.
        EXPECT_FALSE (knob->isDragging());
    }
}

// Every drag event recomputes the value from the value at the press plus the whole offset, instead
// of adding to the last result.
TEST_F (OmbrixKnobTest, DragOffsetIsAlwaysMeasuredFromThePress)
{
    setFromHost ("compressor-attack", 80.0f);
    auto knob = makeKnob ("compressor-attack");
    const juce::Point<float> start { 70.0f, 48.0f };

    knob->mouseDown (mouseEventAt (*knob, start, leftButton));
    knob->mouseDrag (mouseEventAt (*knob, start.translated (0, -100), leftButton));
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 280.0f);

    // Shift mid-drag rescales the whole offset rather than continuing from 280.
    knob->mouseDrag (mouseEventAt (*knob, start.translated (0, -100), leftButtonShift));
    // The same 100-pixel offset at the fine scale gives 80 + 20 = 100.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 100.0f);

    // Far beyond the range clamps at the end.
    knob->mouseDrag (mouseEventAt (*knob, start.translated (0, -1000), leftButton));
    // 1000 pixels up would overshoot, so the value clamps at the top of the range, 500.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 500.0f);
    knob->mouseUp (mouseEventAt (*knob, start, {}));

    // Mode changes mid-drag stay inside the single gesture begun at the press.
    EXPECT_EQ (host.begins ("compressor-attack"), 1);
    EXPECT_TRUE (host.allClosed());
}

// A press and release with no movement still opens and closes one gesture, but with no change the
// previous store keeps the 33 set before.
TEST_F (OmbrixKnobTest, PressWithoutMovementIsOneEmptyGestureAndKeepsTheStore)
{
    processor.setPreviousValue ("compressor-attack", 33.0f);
    auto knob = makeKnob ("compressor-attack");
    const juce::Point<float> at { 70.0f, 48.0f };
    knob->mouseDown (mouseEventAt (*knob, at, leftButton));
    knob->mouseUp (mouseEventAt (*knob, at, {}));

    EXPECT_FLOAT_EQ (processor.getPreviousValue ("compressor-attack"), 33.0f);
    EXPECT_EQ (host.begins ("compressor-attack"), 1);
    EXPECT_TRUE (host.allClosed());
}

// On a linked gain, Shift links the partner instead of selecting fine mode, so the step stays
// normal: 31 pixels at 0.096 dB a pixel give 2.976 dB.
TEST_F (OmbrixKnobTest, ShiftDragOnInputGainMovesOutputGainTheOtherWay)
{
    auto input = makeKnob ("input-gain");
    auto output = makeKnob ("output-gain", 300, 100);

    // 31 pixels give 2.976 dB, which the 0.1 grid turns into 3.0.
    drag (*input, -31, leftButtonShift);

    EXPECT_NEAR (value ("input-gain"), 3.0f, 1e-5f);
    // The partner moves by the same amount the opposite way, inside a gesture of its own.
    EXPECT_NEAR (value ("output-gain"), -3.0f, 1e-5f);
    EXPECT_NEAR (output->getValue(), -3.0, 1e-5); // the other knob follows through its attachment

    EXPECT_EQ (host.begins ("input-gain"), 1);
    EXPECT_EQ (host.begins ("output-gain"), 1);
    EXPECT_TRUE (host.allClosed());

    EXPECT_NEAR (processor.getSettledValue ("input-gain"), 3.0f, 1e-5f);
    EXPECT_NEAR (processor.getSettledValue ("output-gain"), -3.0f, 1e-5f);
    // Both previous stores read 0, the value both gains held when the drag began.
    EXPECT_FLOAT_EQ (processor.getPreviousValue ("input-gain"), 0.0f);
    EXPECT_FLOAT_EQ (processor.getPreviousValue ("output-gain"), 0.0f);
}

// The variable named input holds the output-gain knob; input-gain is the linked partner here.
TEST_F (OmbrixKnobTest, ReleasingShiftMidDragEndsTheLinkAndKeepsTheOtherGain)
{
    auto input = makeKnob ("output-gain");
    const juce::Point<float> start { 70.0f, 48.0f };

    input->mouseDown (mouseEventAt (*input, start, leftButtonShift));
    input->mouseDrag (mouseEventAt (*input, start.translated (0, -20), leftButtonShift));
    // 20 pixels at 0.096 dB give 1.92, which the grid makes 1.9; the partner moves down because
    // the dragged gain moves up.
    EXPECT_NEAR (value ("input-gain"), -1.9f, 1e-5f);
    // While the link holds, the partner's gesture stays open.
    EXPECT_EQ (host.ends ("input-gain"), 0);

    input->mouseDrag (mouseEventAt (*input, start.translated (0, -40), leftButton));
    // Releasing Shift closes the partner's gesture at once, and it keeps its -1.9. The dragged
    // gain goes on from the press: 40 pixels give 3.84, or 3.8 on the grid.
    EXPECT_EQ (host.ends ("input-gain"), 1);
    EXPECT_NEAR (value ("input-gain"), -1.9f, 1e-5f);
    EXPECT_NEAR (value ("output-gain"), 3.8f, 1e-5f);

    input->mouseUp (mouseEventAt (*input, start, {}));
    // The dragged knob's own gesture survives the change of mode, so one gesture spans the whole
    // drag.
    EXPECT_EQ (host.begins ("output-gain"), 1);
    EXPECT_TRUE (host.allClosed());
}

TEST_F (OmbrixKnobTest, ShiftOnAnUnlinkedKnobIsFineModeNotALink)
{
    auto knob = makeKnob ("eq-low-gain");
    drag (*knob, -100, leftButtonShift);
    // Without a partner, Shift is fine mode: 0.96 dB onto the 0.3 default, snapped to the 0.1
    // grid.
    EXPECT_NEAR (value ("eq-low-gain"), 0.3f + 1.0f, 1e-5f); // 100 * 0.0004 * 24 = 0.96 -> 1.0 on the grid
    EXPECT_EQ (host.totalBegins(), 1);
    EXPECT_TRUE (host.allClosed());
}

//==============================================================================
TEST_F (OmbrixKnobTest, WheelStepsCarryTheirRemainderWithinOneBurst)
{
    // The knob is built before the value is set, and the recorder is cleared afterwards, so only
    // the wheel's gestures are counted.
    auto knob = makeKnob ("eq-low-gain");
    setFromHost ("eq-low-gain", 0.0f);
    processor.setSettledValue ("eq-low-gain", 0.0f);
    host.clear();
    const juce::Point<float> at { 70.0f, 48.0f };

    // 0.058 of 24 dB is 13.92 steps of 0.1: 13 now, 0.92 kept.
    knob->mouseWheelMove (mouseEventAt (*knob, at), wheelDelta (1.0f));
    // The 13 whole steps land on the grid and the 0.92-step remainder is kept for the next event
    // in the burst.
    EXPECT_NEAR (value ("eq-low-gain"), 1.3f, 1e-5f);
    // 0.92 + 13.92 = 14.84: 14 steps.
    knob->mouseWheelMove (mouseEventAt (*knob, at), wheelDelta (1.0f));
    EXPECT_NEAR (value ("eq-low-gain"), 2.7f, 1e-5f);

    // Each wheel event is its own closed gesture, while the previous store keeps the value from
    // the start of the burst.
    EXPECT_EQ (host.begins ("eq-low-gain"), 2);
    EXPECT_TRUE (host.allClosed());
    EXPECT_FLOAT_EQ (processor.getPreviousValue ("eq-low-gain"), 0.0f);
    EXPECT_NEAR (processor.getSettledValue ("eq-low-gain"), 2.7f, 1e-5f);

    // After a pause the remainder (0.84) is gone and the burst records a new previous value.
    juce::Thread::sleep (300);
    knob->mouseWheelMove (mouseEventAt (*knob, at), wheelDelta (-1.0f));
    // 13.92 steps down from 2.7 apply 13, landing on 1.4, and the new burst records 2.7 as the
    // previous value.
    EXPECT_NEAR (value ("eq-low-gain"), 1.4f, 1e-5f);
    EXPECT_NEAR (processor.getPreviousValue ("eq-low-gain"), 2.7f, 1e-5f);
}

TEST_F (OmbrixKnobTest, SmallWheelDeltasAccumulateUntilAWholeStep)
{
    auto knob = makeKnob ("eq-low-gain");
    setFromHost ("eq-low-gain", 0.0f);
    host.clear();
    const juce::Point<float> at { 70.0f, 48.0f };

    // (0.0038 + 0.02) * 0.1 of 240 steps is 0.571 steps per event.
    knob->mouseWheelMove (mouseEventAt (*knob, at), wheelDelta (0.1f));
    // 0.571 steps round down to none, so the value does not move and no gesture is opened.
    EXPECT_FLOAT_EQ (value ("eq-low-gain"), 0.0f);
    EXPECT_EQ (host.totalBegins(), 0);
    knob->mouseWheelMove (mouseEventAt (*knob, at), wheelDelta (0.1f));
    // The kept 0.571 plus another 0.571 make 1.142 steps, so one step of 0.1 is applied in one
    // gesture.
    EXPECT_NEAR (value ("eq-low-gain"), 0.1f, 1e-5f);
    EXPECT_EQ (host.totalBegins(), 1);

    // A large delta is capped at a tenth of the range.
    knob->mouseWheelMove (mouseEventAt (*knob, at), wheelDelta (5.0f));
    // The capped move is 2.4 dB, a tenth of the 24 dB span, on top of 0.1; the tolerance is wider
    // because the leftover fraction may shift the result.
    EXPECT_NEAR (value ("eq-low-gain"), 0.1f + 2.4f, 1e-4f);
    EXPECT_TRUE (host.allClosed());
}

TEST_F (OmbrixKnobTest, ShiftWheelOnAGainLinksTheOtherGainInItsOwnGesture)
{
    auto knob = makeKnob ("input-gain");
    // Shift on the wheel links the partner gain for a linked knob; it does not select fine steps.
    knob->mouseWheelMove (mouseEventAt (*knob, { 70.0f, 48.0f }, juce::ModifierKeys::shiftModifier), wheelDelta (1.0f));

    // The same 13 steps as an unmodified event, mirrored onto output-gain.
    EXPECT_NEAR (value ("input-gain"), 1.3f, 1e-5f);
    EXPECT_NEAR (value ("output-gain"), -1.3f, 1e-5f);
    EXPECT_EQ (host.begins ("input-gain"), 1);
    EXPECT_EQ (host.begins ("output-gain"), 1);
    EXPECT_TRUE (host.allClosed());
    // The partner's settled store is updated as well, so its own Alt-click returns here.
    EXPECT_NEAR (processor.getSettledValue ("output-gain"), -1.3f, 1e-5f);
}

//==============================================================================
TEST_F (OmbrixKnobTest, AltClickUndoesTheLastEditOnce)
{
    setFromHost ("compressor-attack", 80.0f);
    processor.setSettledValue ("compressor-attack", 80.0f);
    auto knob = makeKnob ("compressor-attack");
    // This leaves 80 in the previous store and 280 in the settled store.
    drag (*knob, -100);
    ASSERT_FLOAT_EQ (value ("compressor-attack"), 280.0f);
    host.clear();

    const juce::Point<float> at { 70.0f, 48.0f };
    knob->mouseDown (mouseEventAt (*knob, at, leftButtonAlt));
    knob->mouseUp (mouseEventAt (*knob, at, juce::ModifierKeys::altModifier));
    // Alt-click on a value still at its settled point brings back the previous value, in one
    // gesture, and moves the settled store along with it.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 80.0f);
    EXPECT_FLOAT_EQ (processor.getSettledValue ("compressor-attack"), 80.0f);
    EXPECT_EQ (host.begins ("compressor-attack"), 1);
    EXPECT_FALSE (knob->isDragging());

    // Previous, settled and current now agree: a second Alt-click does nothing.
    knob->mouseDown (mouseEventAt (*knob, at, leftButtonAlt));
    // A repeat Alt-click finds previous, settled and current value equal and neither changes the
    // value nor opens a gesture.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 80.0f);
    EXPECT_EQ (host.begins ("compressor-attack"), 1);
    EXPECT_TRUE (host.allClosed());
}

TEST_F (OmbrixKnobTest, AltClickAfterAutomationReturnsToWhereTheLastEditLeftIt)
{
    setFromHost ("compressor-attack", 80.0f);
    processor.setSettledValue ("compressor-attack", 80.0f);
    auto knob = makeKnob ("compressor-attack");
    drag (*knob, -100);
    // Automation moves the value away from where the edit settled.
    setFromHost ("compressor-attack", 300.0f);

    knob->mouseDown (mouseEventAt (*knob, { 70.0f, 48.0f }, leftButtonAlt));
    // With the current value off its settled point, Alt-click returns to the settled 280 rather
    // than the older 80, and the previous store then reads 280.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 280.0f);
    EXPECT_FLOAT_EQ (processor.getPreviousValue ("compressor-attack"), 280.0f);
    EXPECT_TRUE (host.allClosed());
}

//==============================================================================
TEST_F (OmbrixKnobTest, DoubleClickOpensAFieldWithThePlainValue)
{
    struct Case
    {
        const char* id;
        float v;
        const char* text;
    };

    for (const auto& c : { Case { "eq-low-gain", -7.5f, "-7.5" }, Case { "eq-low-freq", 120.0f, "120" },
                           Case { "filter-highcut", 16000.0f, "16000" }, Case { "compressor-attack", 80.0f, "80" } })
    {
        setFromHost (c.id, c.v);
        auto knob = makeKnob (c.id);
        // The final 2 is the click count.
        knob->mouseDoubleClick (mouseEventAt (*knob, { 70.0f, 48.0f }, {}, 2));
        ASSERT_TRUE (knob->isValueEditorOpen()) << c.id;
        auto* field = knob->getValueEditor();
        // The field shows the plain number with no unit, and kHz values in full Hz.
        EXPECT_EQ (field->getText(), juce::String (c.text));
        // All the text is selected, so typing replaces it.
        EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, field->getText().length()));
        // While open, the knob listens to presses anywhere in the window so it can close the
        // field.
        EXPECT_TRUE (knob->isListeningToWindow());

        // Centred in the knob.
        EXPECT_NEAR (field->getBounds().getCentreX(), knob->getWidth() / 2, 1);
        EXPECT_NEAR (field->getBounds().getCentreY(), knob->getHeight() / 2, 1);
    }
}

TEST_F (OmbrixKnobTest, FieldCommitsOnlyUsableNumbersEachInOneGesture)
{
    struct Case
    {
        // Text as typed; the filter drops characters outside the accepted set.
        const char* typed;
        // What the field holds after filtering; "4x.2 dB" keeps only 4.2.
        const char* shownAfterFilter;
        float expected;
        // Gestures expected for eq-low-gain: 0 when the text is not a usable number and the field
        // cancels.
        int gestures;
    };
    // eq-low-gain starts at 0.3; the field accepts only "0123456789.-".
    const Case cases[] {
        // clang-format off
        { "2",       "2",     2.0f,  1 },
        { "-",       "-",     0.3f,  0 },
        { ".",       ".",     0.3f,  0 },
        { "-.",      "-.",    0.3f,  0 },
        { "",        "",      0.3f,  0 },
        { "abc",     "",      0.3f,  0 },
        { "4x.2 dB", "4.2",   4.2f,  1 },
        { "99",      "99",    12.0f, 1 },   // clamped to the range
        { "0.3",     "0.3",   0.3f,  1 },   // unchanged: one gesture, the store untouched
        // clang-format on
    };

    for (const auto& c : cases)
    {
        setFromHost ("eq-low-gain", 0.3f);
        // -5 in the previous store shows whether a commit replaced it with 0.3.
        processor.setPreviousValue ("eq-low-gain", -5.0f);
        processor.setSettledValue ("eq-low-gain", 0.3f);
        host.clear();

        auto knob = makeKnob ("eq-low-gain");
        knob->mouseDoubleClick (mouseEventAt (*knob, { 70.0f, 48.0f }, {}, 2));
        auto* field = knob->getValueEditor();
        ASSERT_NE (field, nullptr);
        // The selected initial text is replaced, so the field holds only what survives the filter.
        field->insertTextAtCaret (c.typed); // replaces the selected text, through the field's filter
        EXPECT_EQ (field->getText(), juce::String (c.shownAfterFilter)) << c.typed;

        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Lets any closing work queued by the commit run before the checks.
        pump();

        EXPECT_FALSE (knob->isValueEditorOpen()) << c.typed;
        EXPECT_FALSE (knob->isListeningToWindow());
        EXPECT_NEAR (value ("eq-low-gain"), c.expected, 1e-5f) << c.typed;
        EXPECT_EQ (host.begins ("eq-low-gain"), c.gestures) << c.typed;
        EXPECT_TRUE (host.allClosed());

        // A commit that changes the value moves the old value, 0.3, into the previous store; an
        // unchanged or cancelled one leaves -5 there. Either way the settled store ends at the
        // result.
        const bool changed = std::abs (c.expected - 0.3f) > 1e-4f;
        EXPECT_FLOAT_EQ (processor.getPreviousValue ("eq-low-gain"), changed ? 0.3f : -5.0f) << c.typed;
        EXPECT_NEAR (processor.getSettledValue ("eq-low-gain"), c.expected, 1e-5f) << c.typed;
    }
}

// Return and Tab commit as the key arrives: a click the window system handed over with the
// key (a busy message thread) takes the focus next, and focus loss closes the field
// without a change.
TEST_F (OmbrixKnobTest, ReturnOrTabCommitsBeforeAnythingQueuedBehindIt)
{
    for (const auto key : { juce::KeyPress::returnKey, juce::KeyPress::tabKey })
    {
        setFromHost ("eq-low-gain", 0.3f);
        auto knob = makeKnob ("eq-low-gain");
        knob->openValueEditor();
        auto* field = knob->getValueEditor();
        ASSERT_NE (field, nullptr);
        field->insertTextAtCaret ("4");
        // Returning true means the field consumed the key, so it is not passed on to move the
        // focus.
        EXPECT_TRUE (field->keyPressed (juce::KeyPress (key)));

        // No message has been handled since the key.
        EXPECT_FALSE (knob->isValueEditorOpen()) << key;
        EXPECT_NEAR (value ("eq-low-gain"), 4.0f, 1e-5f) << key;
        pump();
        // Running the queued messages afterwards does not undo or repeat the commit.
        EXPECT_NEAR (value ("eq-low-gain"), 4.0f, 1e-5f) << key;
    }
}

TEST_F (OmbrixKnobTest, FieldTakesAtMostSixteenCharacters)
{
    auto knob = makeKnob ("eq-low-gain");
    knob->openValueEditor();
    knob->getValueEditor()->insertTextAtCaret ("12345678901234567890");
    // Typing past sixteen characters keeps only the first sixteen.
    EXPECT_EQ (knob->getValueEditor()->getText().length(), 16);
}

TEST_F (OmbrixKnobTest, EscapeClosesTheFieldWithoutAChange)
{
    auto knob = makeKnob ("eq-low-gain");
    knob->openValueEditor();
    knob->getValueEditor()->insertTextAtCaret ("5");
    knob->getValueEditor()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump();
    EXPECT_FALSE (knob->isValueEditorOpen());
    EXPECT_NEAR (value ("eq-low-gain"), 0.3f, 1e-5f);
    // Escape cancels: no gesture is opened and the default 0.3 remains.
    EXPECT_EQ (host.totalBegins(), 0);
}

TEST_F (OmbrixKnobTest, TabKeepsWhatWasTypedAsReturnDoes)
{
    // Tab would otherwise move the focus away, and a field that loses its focus cancels.
    for (const auto modifiers : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::shiftModifier) })
    {
        setFromHost ("eq-low-gain", 0.3f);
        host.clear();
        auto knob = makeKnob ("eq-low-gain");
        knob->openValueEditor();
        knob->getValueEditor()->insertTextAtCaret ("-4.5");
        EXPECT_TRUE (knob->getValueEditor()->keyPressed (juce::KeyPress (juce::KeyPress::tabKey, modifiers, 0)));
        pump();
        EXPECT_FALSE (knob->isValueEditorOpen());
        EXPECT_NEAR (value ("eq-low-gain"), -4.5f, 1e-5f);
        EXPECT_EQ (host.begins ("eq-low-gain"), 1);
        EXPECT_TRUE (host.allClosed());
    }
}

TEST_F (OmbrixKnobTest, CtrlClickSetsTheDefaultInOneGestureAndAltClickTakesItBack)
{
    // Buttons and keys are combined here the same way the shared modifier constants combine them.
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys alt (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    const juce::Point<float> centre { 70.0f, 48.0f };
    setFromHost ("eq-low-gain", -5.0f);
    processor.setSettledValue ("eq-low-gain", -5.0f);
    host.clear();
    auto knob = makeKnob ("eq-low-gain");

    knob->mouseDown (mouseEventAt (*knob, centre, ctrl));
    knob->mouseUp (mouseEventAt (*knob, centre, {}));
    // Ctrl-click sets the row's default, 0.3, in a single closed gesture.
    EXPECT_NEAR (value ("eq-low-gain"), 0.3f, 1e-5f) << "the layout's default";
    EXPECT_EQ (host.begins ("eq-low-gain"), 1);
    EXPECT_TRUE (host.allClosed());

    host.clear();
    knob->mouseDown (mouseEventAt (*knob, centre, ctrl));
    knob->mouseUp (mouseEventAt (*knob, centre, {}));
    // Already at the default, Ctrl-click opens no gesture.
    EXPECT_EQ (host.totalBegins(), 0) << "already at its default: nothing to do";

    knob->mouseDown (mouseEventAt (*knob, centre, alt));
    knob->mouseUp (mouseEventAt (*knob, centre, {}));
    // The reset put -5 into the previous store, so Alt-click restores it.
    EXPECT_NEAR (value ("eq-low-gain"), -5.0f, 1e-5f) << "Alt-click brings back what the reset replaced";
}

TEST_F (OmbrixKnobTest, RightClickOffersDefaultEnterAndPreviousValue)
{
    // Flattens a menu into (text, enabled) pairs so whole menus can be compared.
    const auto items = [] (const juce::PopupMenu& menu) {
        std::vector<std::pair<juce::String, bool>> found;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            found.emplace_back (it.getItem().text, it.getItem().isEnabled);
        return found;
    };
    using Items = std::vector<std::pair<juce::String, bool>>;

    auto knob = makeKnob ("eq-low-gain");
    // At the default, "Default value" is listed but disabled, and "Previous value" is left out.
    EXPECT_EQ (items (knob->buildContextMenu()), (Items { { "Default value", false }, { "Enter value...", true } }))
        << "at its default, with nothing to go back to";

    setFromHost ("eq-low-gain", -5.0f);
    // Once the host moves the value to -5, Default value becomes enabled and a Previous value item
    // appears.
    EXPECT_EQ (items (knob->buildContextMenu()),
               (Items { { "Default value", true }, { "Enter value...", true }, { "Previous value", true } }));

    host.clear();
    // Menu actions can be run without showing the menu, and each runs through the same gesture
    // path as the clicks.
    knob->performContextMenuItem (OmbrixKnob::defaultValueItem);
    EXPECT_NEAR (value ("eq-low-gain"), 0.3f, 1e-5f);
    EXPECT_EQ (host.begins ("eq-low-gain"), 1);
    knob->performContextMenuItem (OmbrixKnob::previousValueItem);
    EXPECT_NEAR (value ("eq-low-gain"), -5.0f, 1e-5f);
    knob->performContextMenuItem (OmbrixKnob::enterValueItem);
    EXPECT_TRUE (knob->isValueEditorOpen());
    // Closes the field without committing, so the value stays at -5 for the part below.
    knob->cancelValueEditor();

    // The right press itself opens the menu and starts no drag or gesture. The framework's
    // menu places itself on a display and cannot open without one.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "the menu itself needs a display";
    host.clear();
    const juce::Point<float> centre { 70.0f, 48.0f };
    knob->mouseDown (mouseEventAt (*knob, centre, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    // A right-button drag must neither move the value nor start a gesture.
    knob->mouseDrag (mouseEventAt (*knob, centre.translated (0.0f, -60.0f), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    knob->mouseUp (mouseEventAt (*knob, centre, {}));
    // Closes the menu the press opened so nothing outlives the test.
    juce::PopupMenu::dismissAllActiveMenus();
    pump();
    EXPECT_EQ (host.totalBegins(), 0);
    EXPECT_NEAR (value ("eq-low-gain"), -5.0f, 1e-5f);
}

TEST_F (OmbrixKnobTest, DoubleClickDuringADragEndsTheDragFirst)
{
    auto knob = makeKnob ("compressor-attack");
    const juce::Point<float> at { 70.0f, 48.0f };
    knob->mouseDown (mouseEventAt (*knob, at, leftButton));
    knob->mouseDrag (mouseEventAt (*knob, at.translated (0, -10), leftButton));
    // A double click arriving mid-drag must close the drag and its gesture before it opens the
    // field.
    knob->mouseDoubleClick (mouseEventAt (*knob, at, leftButton, 2));

    EXPECT_TRUE (knob->isValueEditorOpen());
    EXPECT_FALSE (knob->isDragging());
    EXPECT_TRUE (host.allClosed());
}

// The framework hands a press first to the component under the pointer and then to
// every component listening to one of its parents, with the same event.
void pressAsTheWindowWould (juce::Component& pressed, juce::Point<float> at, std::initializer_list<OmbrixKnob*> windowListeners)
{
    const auto e = mouseEventAt (pressed, at, leftButton, 1, at);
    pressed.mouseDown (e);

    for (auto* listener : windowListeners)
        if (listener->isListeningToWindow())
            listener->mouseDown (e);
}

TEST_F (OmbrixKnobTest, PressOnAnotherKnobClosesTheFieldWithoutDraggingTheFirst)
{
    auto first = makeKnob ("eq-low-gain");
    auto second = makeKnob ("compressor-attack", 300, 100);
    first->openValueEditor();
    first->getValueEditor()->insertTextAtCaret ("2");

    // The first knob is listening because its field is open, so it receives the press on the
    // second knob too and must only close its field.
    pressAsTheWindowWould (*second, { 70.0f, 48.0f }, { first.get(), second.get() });

    EXPECT_FALSE (first->isValueEditorOpen());
    EXPECT_FALSE (first->isListeningToWindow());
    EXPECT_FALSE (first->isDragging());
    EXPECT_TRUE (second->isDragging());
    // A press elsewhere commits the typed text rather than cancelling it.
    EXPECT_NEAR (value ("eq-low-gain"), 2.0f, 1e-5f); // a press elsewhere commits

    second->mouseUp (mouseEventAt (*second, { 70.0f, 48.0f }, {}));
    EXPECT_EQ (host.begins ("eq-low-gain"), 1);
    EXPECT_EQ (host.begins ("compressor-attack"), 1);
    EXPECT_TRUE (host.allClosed());
}

TEST_F (OmbrixKnobTest, PressOnTheSameKnobOutsideItsFieldOnlyClosesTheField)
{
    auto knob = makeKnob ("eq-low-gain");
    knob->openValueEditor();

    // (32, 10) lies inside the sprite but outside the centred field, so the press closes the field
    // and starts no drag.
    pressAsTheWindowWould (*knob, { 32.0f, 10.0f }, { knob.get() });
    EXPECT_FALSE (knob->isValueEditorOpen());
    EXPECT_FALSE (knob->isDragging());

    // A press in the field itself, and one on the window's background, are told apart.
    knob->openValueEditor();
    // The field's coordinates are its own; (3, 3) is just inside its top-left corner.
    pressAsTheWindowWould (*knob->getValueEditor(), { 3.0f, 3.0f }, { knob.get() });
    EXPECT_TRUE (knob->isValueEditorOpen());
    // A press on the background, with no knob under it, also closes the field.
    pressAsTheWindowWould (window, { 5.0f, 5.0f }, { knob.get() });
    EXPECT_FALSE (knob->isValueEditorOpen());
    EXPECT_TRUE (host.allClosed());
}

//==============================================================================
TEST_F (OmbrixKnobTest, HoverBubbleSitsCentredUnderTheSprite)
{
    setFromHost ("compressor-attack", 80.0f);
    auto knob = makeKnob ("compressor-attack", 300, 100);
    knob->mouseEnter (mouseEventAt (*knob, { 70.0f, 48.0f }));

    auto* tip = knob->getTooltip();
    ASSERT_NE (tip, nullptr);
    // The bubble is parented to the window, not the knob, so it can draw outside the knob's
    // bounds.
    EXPECT_EQ (tip->getParentComponent(), &window);
    EXPECT_TRUE (tip->isVisible());
    EXPECT_TRUE (tip->isAlwaysOnTop());
    EXPECT_EQ (tip->getText(), juce::String ("80 ms"));
    // At scale 1 the corner radius is a third of the 32-pixel font height.
    EXPECT_FLOAT_EQ (tip->getCornerRadius(), 10.666667f);
    EXPECT_FLOAT_EQ (tip->getFont().getHeight(), 32.0f);
    EXPECT_TRUE (tip->getFont().isBold());

    // Under the sprite (which ends at 180) by the 8-pixel gap, centred on x = 340.
    EXPECT_EQ (tip->getY(), 188);
    EXPECT_NEAR (tip->getBounds().getCentreX(), 340, 1);
    // The font height plus 8 pixels of padding above and below.
    EXPECT_EQ (tip->getHeight(), 32 + 16);
    // The bubble is at least as wide as the text "-18.0 dB" plus 32 pixels.
    EXPECT_GE (tip->getWidth(), juce::roundToInt (tip->getFont().getStringWidthFloat ("-18.0 dB") + 32.0f));

    knob->mouseExit (mouseEventAt (*knob, { 0.0f, 0.0f }));
    // Leaving the knob takes the bubble out of the window and hides it.
    EXPECT_EQ (tip->getParentComponent(), nullptr);
    EXPECT_FALSE (tip->isVisible());
}

TEST_F (OmbrixKnobTest, BubbleGoesAboveNearTheBottomAndStaysInsideTheEditor)
{
    // A bare editor subclass, so the knob has an editor ancestor whose bounds limit the bubble.
    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
    };

    Editor editor (processor);
    window.addAndMakeVisible (editor);
    editor.setBounds (50, 20, 600, 400);

    // Bottom right corner of the editor: above the sprite, pushed left to the editor's edge.
    auto knob = makeKnob ("eq-low-gain", 520, 300, &editor);
    knob->showTooltip();
    auto* tip = knob->getTooltip();
    ASSERT_NE (tip, nullptr);
    const auto spriteInWindow = juce::Rectangle<int> (520, 300, 80, 80) + editor.getPosition();
    // Above means the bubble's bottom sits 8 pixels over the sprite's top, in window coordinates.
    EXPECT_EQ (tip->getBottom(), spriteInWindow.getY() - 8);
    // A bubble centred on the sprite would cross the editor's right edge, so it is pushed left
    // until it meets that edge.
    EXPECT_EQ (tip->getRight(), editor.getRight());

    // Left edge: clamped to the editor's left side, not the window's.
    auto left = makeKnob ("eq-hi-gain", 0, 50, &editor);
    left->showTooltip();
    ASSERT_NE (left->getTooltip(), nullptr);
    // The bubble is clamped at the editor's left edge, 50, not at the window's 0.
    EXPECT_EQ (left->getTooltip()->getX(), editor.getX());
    // Room below remains, so the bubble keeps its usual place under the sprite: 50 + 80 + 8 inside
    // the editor, plus the editor's offset.
    EXPECT_EQ (left->getTooltip()->getY(), 50 + 80 + 8 + editor.getY());
}

TEST_F (OmbrixKnobTest, BubbleScalesWithTheKnob)
{
    auto knob = makeKnob ("eq-low-gain", 100, 100, nullptr, 0.25f);
    knob->showTooltip();
    auto* tip = knob->getTooltip();
    ASSERT_NE (tip, nullptr);
    // 32 × 0.25 gives 8, which is also the floor.
    EXPECT_FLOAT_EQ (tip->getFont().getHeight(), 8.0f); // never below 8
    // The radius stays a third of the font height: 8 / 3.
    EXPECT_FLOAT_EQ (tip->getCornerRadius(), 2.6666667f);
    // The padding is max(8 × 0.25, 2) = 2 above and below.
    EXPECT_EQ (tip->getHeight(), 8 + 2 * 2); // pads of max(8 s, 2) = 2
}

TEST_F (OmbrixKnobTest, DragEndingOutsideHidesTheBubbleAtRelease)
{
    auto knob = makeKnob ("compressor-attack");
    const juce::Point<float> start { 70.0f, 48.0f };
    knob->mouseEnter (mouseEventAt (*knob, start));
    knob->mouseDown (mouseEventAt (*knob, start, leftButton));
    // The pointer has left the knob, but the drag keeps the bubble up.
    knob->mouseDrag (mouseEventAt (*knob, { 70.0f, -60.0f }, leftButton));
    EXPECT_TRUE (knob->getTooltip()->isVisible());
    // During the drag the bubble text follows the value.
    EXPECT_EQ (knob->getTooltip()->getText(), knob->getValueText());
    knob->mouseUp (mouseEventAt (*knob, { 70.0f, -60.0f }, {}));
    // Released outside the sprite, the bubble hides at once.
    EXPECT_FALSE (knob->getTooltip()->isVisible());

    // Released over the sprite, the bubble stays.
    knob->mouseDown (mouseEventAt (*knob, start, leftButton));
    knob->mouseDrag (mouseEventAt (*knob, start.translated (0, -5), leftButton));
    knob->mouseUp (mouseEventAt (*knob, start.translated (0, -5), {}));
    // Released over the sprite, the bubble stays.
    EXPECT_TRUE (knob->getTooltip()->isVisible());
}

TEST_F (OmbrixKnobTest, AutomationShowsTheBubbleAgainOnceItWasShown)
{
    auto knob = makeKnob ("eq-low-gain");
    setFromHost ("eq-low-gain", 1.0f);
    // Automation alone creates no bubble before the first hover.
    EXPECT_EQ (knob->getTooltip(), nullptr); // never hovered: automation alone shows nothing

    knob->mouseEnter (mouseEventAt (*knob, { 70.0f, 48.0f }));
    knob->mouseExit (mouseEventAt (*knob, { 0.0f, 0.0f }));
    ASSERT_FALSE (knob->getTooltip()->isVisible());

    setFromHost ("eq-low-gain", 2.0f);
    // Once the bubble exists, each automated change shows it again with the new text.
    EXPECT_TRUE (knob->getTooltip()->isVisible());
    EXPECT_EQ (knob->getTooltip()->getText(), juce::String ("2.0 dB"));
}

TEST_F (OmbrixKnobTest, BulkChangeHoldSilencesBubblesAndDoubleClicks)
{
    auto knob = makeKnob ("eq-low-gain");
    // While the hold is extended, hovering creates no bubble and a double click opens no field.
    processor.getBulkChangeHold().extend();
    knob->mouseEnter (mouseEventAt (*knob, { 70.0f, 48.0f }));
    EXPECT_EQ (knob->getTooltip(), nullptr);
    knob->mouseDoubleClick (mouseEventAt (*knob, { 70.0f, 48.0f }, {}, 2));
    EXPECT_FALSE (knob->isValueEditorOpen());
}

//==============================================================================
TEST_F (OmbrixKnobTest, ClosingTheWindowMidEditClosesEveryGesture)
{
    {
        // The knob is destroyed at the end of this block with a drag in progress.
        auto knob = makeKnob ("compressor-attack");
        knob->mouseDown (mouseEventAt (*knob, { 70.0f, 48.0f }, leftButton));
        knob->mouseDrag (mouseEventAt (*knob, { 70.0f, 20.0f }, leftButton));
        EXPECT_FALSE (host.allClosed());
    }
    // Destroying the knob ends the open drag gesture.
    EXPECT_TRUE (host.allClosed());
    EXPECT_EQ (host.ends ("compressor-attack"), 1);

    {
        // A linked drag that is still active holds two gestures open.
        auto knob = makeKnob ("input-gain");
        knob->mouseDown (mouseEventAt (*knob, { 70.0f, 48.0f }, leftButtonShift));
        knob->mouseDrag (mouseEventAt (*knob, { 70.0f, 20.0f }, leftButtonShift));
        EXPECT_EQ (host.begins ("output-gain"), 1);
    }
    // Both the dragged gain and its linked partner are closed when the knob goes.
    EXPECT_TRUE (host.allClosed());
    EXPECT_EQ (host.ends ("output-gain"), 1);
    EXPECT_EQ (host.ends ("input-gain"), 1);

    {
        // Hovered, with the field open and the knob listening to the window.
        auto knob = makeKnob ("eq-low-gain");
        knob->mouseEnter (mouseEventAt (*knob, { 70.0f, 48.0f }));
        knob->openValueEditor();
        EXPECT_TRUE (knob->isListeningToWindow());
    }
    // The bubble left the window with its knob; nothing of the knob is left behind.
    EXPECT_EQ (window.getNumChildComponents(), 0);
}

TEST_F (OmbrixKnobTest, AKnobWithoutItsParameterStaysInert)
{
    auto knob = makeKnob ("no-such-parameter");
    // A knob whose id the tree lacks takes every interaction below without changing anything or
    // opening a gesture.
    EXPECT_FALSE (knob->hasParameter());
    drag (*knob, -50);
    drag (*knob, -50, leftButtonAlt);
    knob->mouseWheelMove (mouseEventAt (*knob, { 70.0f, 48.0f }), wheelDelta (1.0f));
    knob->mouseDoubleClick (mouseEventAt (*knob, { 70.0f, 48.0f }, {}, 2));
    EXPECT_FALSE (knob->isValueEditorOpen());
    knob->mouseEnter (mouseEventAt (*knob, { 70.0f, 48.0f }));
    EXPECT_EQ (host.totalBegins(), 0);
    // Painting must still work without a parameter.
    EXPECT_NO_THROW ((void) knob->createComponentSnapshot (knob->getLocalBounds()));

    // Without hooks the knob's own values stand in for the store.
    auto bare = std::make_unique<OmbrixKnob> (tree, *findKnobSpec ("compressor-attack"), knob->getElement());
    window.addAndMakeVisible (*bare);
    bare->setBounds (knob->getBounds());
    setFromHost ("compressor-attack", 80.0f);
    drag (*bare, -100);
    // Dragging works as for a knob with hooks: 100 pixels take attack from 80 to 280.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 280.0f);
    bare->mouseDown (mouseEventAt (*bare, { 70.0f, 48.0f }, leftButtonAlt));
    // Here Alt-click leaves the value at 280 and opens no gesture left unclosed.
    EXPECT_FLOAT_EQ (value ("compressor-attack"), 280.0f);
    EXPECT_TRUE (host.allClosed());
}

//==============================================================================
TEST_F (OmbrixKnobTest, SnapshotShowsTheSpriteTurnedAndTheBubble)
{
    // Three knobs side by side at x = 40, 200 and 360, all at y = 40.
    window.setSize (520, 260);
    auto low = makeKnob ("compressor-ratio", 40, 40);
    auto mid = makeKnob ("eq-low-gain", 200, 40);
    auto high = makeKnob ("compressor-attack", 360, 40);
    setFromHost ("compressor-ratio", 1.0f);    // -150 degrees: pointer down and left
    setFromHost ("eq-low-gain", 0.0f);         // mid travel: pointer up
    setFromHost ("compressor-attack", 500.0f); // +140 degrees: pointer down and right
    // The middle knob is hovered so its bubble appears in the picture too.
    mid->mouseEnter (mouseEventAt (*mid, { 70.0f, 48.0f }));

    juce::Image shot (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colour (0xff2b2d31));
        // Paints the window and every child, bubble included, into the image.
        window.paintEntireComponent (g, true);
    }

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ombrix-gui-snapshots");
    ASSERT_TRUE (dir.createDirectory());
    const auto file = dir.getChildFile ("knobs.png");
    // JUCE's FileOutputStream appends to an existing file, so the old snapshot is removed before
    // writing.
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    // The pointer's red shows where each turn puts it: the mid knob points straight up,
    // the ratio at its bottom points down-left, the attack at its top down-right.
    const auto isPointer = [&] (int x, int y) {
        const auto c = shot.getPixelAt (x, y);
        return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90;
    };
    // The mid knob's centre is (240, 80); 32 pixels above it lies on the upright pointer, and 32
    // below it does not.
    EXPECT_TRUE (isPointer (240, 48));
    EXPECT_FALSE (isPointer (240, 112));
    // The ratio knob's centre is (80, 80), so (70, 97) is below and left of it; the attack knob's
    // centre is (400, 80), so (413, 95) is below and right.
    EXPECT_TRUE (isPointer (70, 97));
    EXPECT_TRUE (isPointer (413, 95));
}

TEST_F (OmbrixKnobTest, PointerShowsTheSkewedPositionWhateverAngleTheSpriteIsDrawnAt)
{
    // A ratio of 3.5 sits at the middle of the skewed travel (its linear position is
    // a fifth of the way); a drive of 100 % at the middle of a sprite drawn turned
    // -135 degrees; the highest highcut at the end of a sprite drawn at +135 degrees.
    struct Case
    {
        const char* id;
        float value;
        // Angles follow JUCE's getPointOnCircumference convention: clockwise from twelve o'clock.
        float shownDegrees; // where the pointer must show, clockwise from up
    };
    const Case cases[] = { { "compressor-ratio", 3.5f, 1.0f },
                           { "inputtransformer-drive", 100.0f, 0.0f },
                           { "filter-highcut", 22000.0f, 135.0f } };

    window.setSize (520, 160);
    std::vector<std::unique_ptr<OmbrixKnob>> knobs;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Knobs 160 pixels apart, each set to its case's value.
        knobs.push_back (makeKnob (cases[i].id, 40 + 160 * (int) i, 40));
        setFromHost (cases[i].id, cases[i].value);
    }

    juce::Image shot (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colour (0xff2b2d31));
        window.paintEntireComponent (g, true);
    }

    const auto isPointer = [&] (juce::Point<float> p) {
        const auto c = shot.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
        return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90;
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // The element's centre in window coordinates.
        const juce::Point<float> centre ((float) (40 + 160 * (int) i + elementSize / 2), (float) (40 + elementSize / 2));
        const auto along = [&] (float degrees) {
            // A probe 28 pixels from the centre (0.35 of the element) in the given direction,
            // inside the sprite.
            return centre.getPointOnCircumference (0.35f * (float) elementSize, juce::degreesToRadians (degrees));
        };
        // The pointer must show at its expected angle, and a quarter, half and three-quarter turn
        // away there must be no red, so a sprite left unturned or turned twice fails.
        EXPECT_TRUE (isPointer (along (cases[i].shownDegrees))) << cases[i].id;
        for (const float away : { 90.0f, 180.0f, 270.0f })
            EXPECT_FALSE (isPointer (along (cases[i].shownDegrees + away))) << cases[i].id << " " << away;
    }
}

} // namespace
} // namespace ombrix::gui
