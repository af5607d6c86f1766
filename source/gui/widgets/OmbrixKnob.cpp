/*
 * Draws a rotary knob from a skin image and turns drags, wheel turns, modifier clicks, a context
 * menu and typed values into changes of one parameter, through a hidden slider that a
 * SliderAttachment ties to that parameter. A drag holds one host gesture from press to release;
 * wheel steps, resets, restores and typed values each open a scoped gesture unless a drag already
 * holds one. Around each change the knob writes the value before it as "previous" and the value
 * after it as "settled" through optional hooks, which restoreValue and the context menu read back.
 * For the input and output gains, Shift moves the paired gain the opposite way inside its own
 * gesture. While a typed-value field is open, the knob also listens to every mouse press of the
 * top-level component until the field closes.
 */
#include "gui/widgets/OmbrixKnob.h"

#include <cmath>

#include "gui/widgets/EditorFonts.h"
#include "support/DecimalText.h"
#include "processor/parameters/BulkChangeHold.h"
#include "processor/parameters/ParameterIds.h"

namespace ombrix::gui
{
namespace
{
// The component is the skin element grown by these margins on each side: a 100 by 80 element takes
// a 160 by 96 area at scale 1, and getScaleX and getScaleY divide the component's size by that
// grown size.
constexpr float grownLeftRight = 30.0f;
constexpr float grownTopBottom = 8.0f;
// Share of the whole range per pixel of vertical drag: 250 pixels cover the range at normal speed,
// 2500 at fine speed.
constexpr double normalDragSpeed = 0.004;
constexpr double fineDragSpeed = 0.0004;
// Wheel events less than this many milliseconds apart form one burst, whose start resets the step
// accumulator and records the previous value once.
constexpr juce::uint32 wheelBurstGapMs = 250;
// restoreTolerance decides whether two values differ for reset, restore and the menu;
// commitTolerance does so for a typed value.
constexpr double restoreTolerance = 1e-4;
constexpr double commitTolerance = 1e-6;
// Tooltip and value field take the wider of this and the shown text, so values narrower than this
// all get the same width.
constexpr const char* widestValueText = "-18.0 dB";

// Input and output gain are each other's link; any other id gives an empty id, and such a knob has
// no linked parameter.
juce::String linkedGainFor (const juce::String& id)
{
    // clang-format off
    if (id == ParameterIds::inputGain)   return ParameterIds::outputGain;
    if (id == ParameterIds::outputGain)  return ParameterIds::inputGain;
    // clang-format on
    return {};
}
} // namespace

//==============================================================================
OmbrixKnob::OmbrixKnob (juce::AudioProcessorValueTreeState& tree, const KnobSpec& specToUse, const SkinElement& elementToUse)
    : spec (specToUse), element (elementToUse), bulkChangeHold (BulkChangeHold::of (tree))
{
    // The slider is added but never made visible: it holds the value and range for the attachment,
    // and the knob draws the image itself.
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // Clicks go to the knob, whose mouse methods set the slider's value.
    slider.setInterceptsMouseClicks (false, false);
    addChildComponent (slider);

    // Without its parameter the knob stays inert rather than attaching to nothing.
    parameter = tree.getParameter (spec.controlName);

    // attachment stays null without a parameter, so the slider keeps its own default range.
    if (parameter != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, spec.controlName, slider);

    linkedParameterId = linkedGainFor (spec.controlName);

    if (linkedParameterId.isNotEmpty())
        linkedParameter = tree.getParameter (linkedParameterId);

    // Every value change, from the mouse or from the host through the attachment, reaches
    // sliderValueChanged and repaints.
    slider.addListener (this);
    setInterceptsMouseClicks (true, true);
}

OmbrixKnob::~OmbrixKnob()
{
    // The host may close the window in the middle of an edit: every gesture opened here
    // must still be closed, the link's first and the knob's own drag last.
    stopListeningToWindow();
    endLink();

    // The tooltip is a child of the top-level component, not of the knob, so it has to be taken
    // out of that parent before it is deleted.
    if (tooltip != nullptr)
    {
        if (auto* parent = tooltip->getParentComponent())
            parent->removeChildComponent (tooltip.get());

        tooltip.reset();
    }

    // The field's callbacks are cleared first so a focus change caused by its removal cannot call
    // back into a knob being destroyed.
    if (valueEditor != nullptr)
    {
        valueEditor->onReturnKey = nullptr;
        valueEditor->onEscapeKey = nullptr;
        valueEditor->onFocusLost = nullptr;
        removeChildComponent (valueEditor.get());
        valueEditor.reset();
    }

    slider.removeListener (this);
    // The drag notification is ended while the attachment still exists, so the end of the drag's
    // gesture still reaches the parameter.
    dragNotification.reset();
    dragging = false;
    attachment.reset();
}

// Each hook is optional: without a getter reads return their fallback, and without a setter writes
// do nothing.
void OmbrixKnob::setPreviousValueHooks (ValueGetter getPrevious, ValueSetter setPrevious,
                                        ValueGetter getSettled, ValueSetter setSettled)
{
    getPreviousValueHook = std::move (getPrevious);
    setPreviousValueHook = std::move (setPrevious);
    getSettledValueHook = std::move (getSettled);
    setSettledValueHook = std::move (setSettled);
}

//==============================================================================
float OmbrixKnob::getScaleX() const noexcept
{
    // Example: element width 100 grows to 160; a component 320 wide gives scale 2. A grown size of
    // zero or less gives 1.
    const auto grown = (float) element.width + 2.0f * grownLeftRight;
    return grown > 0.0f ? (float) getWidth() / grown : 1.0f;
}

float OmbrixKnob::getScaleY() const noexcept
{
    const auto grown = (float) element.height + 2.0f * grownTopBottom;
    return grown > 0.0f ? (float) getHeight() / grown : 1.0f;
}

// The element's own area inside the margins, in component pixels: with scale 2, a 100 by 80
// element sits at (60, 16) and is 200 by 160.
juce::Rectangle<float> OmbrixKnob::getElementArea() const noexcept
{
    const auto s = getScaleX();
    const auto sy = getScaleY();
    return { grownLeftRight * s, grownTopBottom * sy, (float) element.width * s, (float) element.height * sy };
}

juce::Font OmbrixKnob::getEditorFont() const
{
    // 32 pixels at scale 1, never below 8: scale 0.5 gives 16, scale 0.2 gives 8.
    const auto height = (float) juce::jmax (juce::roundToInt (32.0f * getScaleX()), 8);
    return editorFont (height, juce::Font::bold);
}

// The value's lower half maps linearly from minAngleDeg to 0 and its upper half from 0 to
// maxAngleDeg. With min -135 and max 135, 0.25 gives -67.5 and 0.75 gives 67.5; values outside 0
// to 1 are clamped first.
float OmbrixKnob::pointerAngleDegrees (const KnobSpec& knobSpec, double normalisedValue)
{
    const auto n = juce::jlimit (0.0, 1.0, normalisedValue);

    if (n > 0.5)
        return (float) ((n - 0.5) * 2.0 * (double) knobSpec.maxAngleDeg);

    return (float) ((double) knobSpec.minAngleDeg * (1.0 - 2.0 * n));
}

float OmbrixKnob::getPointerAngleDegrees() const
{
    const auto value = slider.getValue();

    // With a parameter, its normalisable range, skew included, sets where the pointer stands;
    // otherwise the slider's range is taken as linear, and an empty range points at the minimum
    // angle.
    if (parameter != nullptr)
        return pointerAngleDegrees (spec, (double) parameter->getNormalisableRange().convertTo0to1 ((float) value));

    const auto range = slider.getRange();
    return pointerAngleDegrees (spec, range.getLength() > 0.0 ? (value - range.getStart()) / range.getLength() : 0.0);
}

juce::String OmbrixKnob::formatValue (const KnobSpec& knobSpec, float value)
{
    // Frequencies from 1000 up are shown in kHz with two decimals (1250 becomes 1.25 kHz), lower
    // ones as whole Hz (99.6 becomes 100 Hz).
    if (! knobSpec.isFrequency)
        return decimalText (value, knobSpec.decimals) + knobSpec.unitSuffix;

    if (value >= 1000.0f)
        return decimalText (value * 0.001, 2) + " kHz";

    return juce::String (juce::roundToInt (value)) + " Hz";
}

juce::String OmbrixKnob::getValueText() const
{
    return formatValue (spec, (float) slider.getValue());
}

//==============================================================================
void OmbrixKnob::paint (juce::Graphics& g)
{
    // An element without an image leaves the knob undrawn while it still takes input.
    if (! element.image.isValid())
        return;

    const auto s = getScaleX();
    const auto sy = getScaleY();
    // The image already shows the pointer at imageAngleDeg, so only the difference is turned,
    // scaled from degrees to the radians that rotated expects.
    const auto rotation = (getPointerAngleDegrees() - spec.imageAngleDeg) * 0.01745329238474369f;

    const auto dw = juce::jmax (juce::roundToInt ((float) element.width * s), 1);
    const auto dh = juce::jmax (juce::roundToInt ((float) element.height * sy), 1);
    const auto offsetX = grownLeftRight * s;
    const auto offsetY = grownTopBottom * sy;

    // The image is scaled to the element's drawn size, moved past the margins, then turned about
    // the pivot, whose x and y are fractions of the drawn size.
    const auto transform = juce::AffineTransform::scale ((float) dw / (float) juce::jmax (element.image.getWidth(), 1),
                                                         (float) dh / (float) juce::jmax (element.image.getHeight(), 1))
                               .translated (offsetX, offsetY)
                               .rotated (rotation,
                                         (float) dw * element.pivotX + offsetX,
                                         (float) dh * element.pivotY + offsetY);

    g.drawImageTransformed (element.image, transform, false);
}

void OmbrixKnob::resized()
{
    slider.setBounds (getLocalBounds());
}

bool OmbrixKnob::hitTest (int x, int y)
{
    // Presses on the open field always count as hits, since the field is centred on the knob and
    // may reach into the margins.
    if (valueEditor != nullptr && valueEditor->getBounds().contains (x, y))
        return true;

    // With a degenerate grown size the scales fall back to 1 and the element area means nothing,
    // so the whole component takes clicks.
    if ((float) element.width + 2.0f * grownLeftRight <= 0.0f || (float) element.height + 2.0f * grownTopBottom <= 0.0f)
        return true;

    const auto area = getElementArea();
    const auto px = (float) x;
    const auto py = (float) y;
    // Only the element area takes clicks; the margins around it let presses through to what lies
    // beneath.
    return px >= area.getX() && py >= area.getY() && px < area.getRight() && py < area.getBottom();
}

bool OmbrixKnob::isOverKnob (juce::Point<int> localPoint)
{
    // mouseUp positions can lie outside the component during a drag, so the bounds are checked as
    // well as the element area.
    return getLocalBounds().contains (localPoint) && hitTest (localPoint.x, localPoint.y);
}

//==============================================================================
float OmbrixKnob::readSettled (const juce::String& id, float fallback) const
{
    return getSettledValueHook ? getSettledValueHook (id) : fallback;
}

float OmbrixKnob::readPrevious (const juce::String& id, float fallback) const
{
    return getPreviousValueHook ? getPreviousValueHook (id) : fallback;
}

void OmbrixKnob::writeSettled (const juce::String& id, float value) const
{
    if (setSettledValueHook)
        setSettledValueHook (id, value);
}

void OmbrixKnob::writePrevious (const juce::String& id, float value) const
{
    if (setPreviousValueHook)
        setPreviousValueHook (id, value);
}

// Clamps to the slider's range and rounds to its interval counted from the minimum: with minimum
// -18 and interval 0.5, 3.3 gives 21.3 / 0.5 = 42.6, rounded to 43, so 3.5.
double OmbrixKnob::snapToRange (double value) const
{
    const auto start = slider.getMinimum();
    const auto end = slider.getMaximum();
    const auto interval = slider.getInterval();

    value = juce::jlimit (start, end, value);

    if (interval > 0.0)
        value = std::round ((value - start) / interval) * interval + start;

    return value;
}

std::unique_ptr<juce::Slider::ScopedDragNotification> OmbrixKnob::openGestureUnlessDragging()
{
    // A drag already holds the host gesture; a second, nested one would reach the host
    // as a begin inside a begin.
    if (dragNotification != nullptr)
        return {};

    // The returned notification begins a gesture now and ends it when the caller's pointer goes
    // out of scope; an empty pointer leaves the drag's gesture in charge.
    return std::make_unique<juce::Slider::ScopedDragNotification> (slider);
}

//==============================================================================
void OmbrixKnob::sliderValueChanged (juce::Slider*)
{
    // Keeps an existing tooltip's text and width in step with the value as it moves.
    if (tooltip != nullptr)
        showTooltip();

    repaint();
}

bool OmbrixKnob::isHoldingBulkChange() const noexcept
{
    // While a bulk change is held the tooltip is not shown and double-click does not open the
    // value field.
    return bulkChangeHold != nullptr && bulkChangeHold->isActive();
}

void OmbrixKnob::showTooltip()
{
    auto* top = getTopLevelComponent();

    // Without a separate top-level component there is nowhere outside the knob to place the
    // tooltip.
    if (top == nullptr || top == this || isHoldingBulkChange())
        return;

    if (tooltip == nullptr)
        tooltip = std::make_unique<OmbrixValueTooltip>();

    const auto s = getScaleX();
    const auto font = getEditorFont();
    const auto text = getValueText();

    tooltip->setText (text);
    tooltip->setFont (font);
    tooltip->setCornerRadius (juce::jmax (10.666667f * s, 1.5f));

    const auto padX = juce::jmax (16.0f * s, 4.0f);
    const auto padY = juce::jmax (8.0f * s, 2.0f);
    const auto boxWidth = juce::jmax (font.getStringWidthFloat (text), font.getStringWidthFloat (widestValueText)) + 2.0f * padX;
    const auto boxHeight = font.getHeight() + 2.0f * padY;
    const auto gap = juce::roundToInt (juce::jmax (8.0f * s, 3.0f));

    // The element area in the top-level component's coordinates; the box is centred under it.
    const auto area = top->getLocalArea (this, getElementArea()).toNearestInt();
    const auto w = juce::roundToInt (boxWidth);
    const auto h = juce::roundToInt (boxHeight);

    auto x = area.getX() + area.getWidth() / 2 - juce::roundToInt (boxWidth / 2.0f);
    auto y = area.getBottom() + gap;

    // The box is kept inside the plugin editor when the knob is in one, otherwise inside the
    // top-level component.
    juce::Rectangle<int> limits = top->getLocalBounds();

    if (auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>())
        limits = top->getLocalArea (editor, editor->getLocalBounds());

    // A box that would pass the bottom limit goes above the element instead, with the same gap.
    if (y + h > limits.getBottom())
        y = area.getY() - h - gap;

    // The inner jmax keeps the range valid when the box is wider than the limits; it then starts
    // at their left edge.
    x = juce::jlimit (limits.getX(), juce::jmax (limits.getX(), limits.getRight() - w), x);

    tooltip->setBounds (x, y, w, h);

    // The first showing, or one after hideTooltip took it out, adds it again on top; otherwise it
    // only needs to become visible.
    if (tooltip->getParentComponent() != top)
    {
        top->addAndMakeVisible (*tooltip);
        tooltip->setAlwaysOnTop (true);
        tooltip->toFront (false);
    }
    else
    {
        tooltip->setVisible (true);
    }
}

void OmbrixKnob::hideTooltip()
{
    if (tooltip == nullptr)
        return;

    if (auto* parent = tooltip->getParentComponent())
        parent->removeChildComponent (tooltip.get());

    // The tooltip object is kept, so the next showing reuses it.
    tooltip->setVisible (false);
}

//==============================================================================
void OmbrixKnob::mouseEnter (const juce::MouseEvent& e)
{
    // While the value field is open the knob also hears events of the whole window; only its own
    // count here.
    if (e.eventComponent != this)
        return;

    hovering = true;
    showTooltip();
}

void OmbrixKnob::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;

    hovering = false;

    // A drag keeps its tooltip when the pointer leaves; mouseUp hides it if the release is
    // outside.
    if (! dragging)
        hideTooltip();
}

bool OmbrixKnob::isPressInsideValueEditor (const juce::MouseEvent& e) const
{
    // True for a press on the field or any child inside it.
    auto* target = e.eventComponent;
    return target != nullptr && valueEditor != nullptr
           && (target == valueEditor.get() || valueEditor->isParentOf (target));
}

void OmbrixKnob::mouseDown (const juce::MouseEvent& e)
{
    // While the value field is open this knob also hears every press of the window.
    // Such a press only closes the field: a press on another knob is that knob's drag,
    // and a press on this knob outside the field must not start one here either.
    if (valueEditor != nullptr)
    {
        if (! isPressInsideValueEditor (e))
            commitValueEditor();

        return;
    }

    // Presses from elsewhere in the window, and any press on a knob without a parameter, are
    // ignored.
    if (e.eventComponent != this || parameter == nullptr)
        return;

    if (e.mods.isPopupMenu())
    {
        // A drag still open is ended before the menu takes over the mouse.
        if (dragging)
            finishDrag();
        hideTooltip();
        // The menu answers later; the safe pointer drops the answer if the knob has been deleted
        // meanwhile.
        buildContextMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                          [safe = juce::Component::SafePointer<OmbrixKnob> (this)] (int item) {
                                              if (auto* knob = safe.getComponent())
                                                  knob->performContextMenuItem (item);
                                          });
        return;
    }

    // Command (Ctrl outside macOS) resets to default and Alt restores; neither starts a drag.
    if (e.mods.isCommandDown())
    {
        resetToDefault();
        return;
    }

    if (e.mods.isAltDown())
    {
        restoreValue();
        return;
    }

    // A drag left open, with no mouseUp seen, is closed first so gestures never nest.
    if (dragging)
        finishDrag();

    dragging = true;
    dragStartValue = slider.getValue();
    dragStartY = e.y;
    // The previous value is written only once the mouse moves, so a plain click changes neither
    // stored value.
    previousRecorded = false;
    dragNotification = std::make_unique<juce::Slider::ScopedDragNotification> (slider);
    showTooltip();
}

void OmbrixKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || ! dragging)
        return;

    const auto start = slider.getMinimum();
    const auto end = slider.getMaximum();

    // Shift links the paired gain when there is one and otherwise gives fine speed.
    const bool shift = e.mods.isShiftDown();
    const bool linkWanted = shift && linkedParameter != nullptr;
    const auto speed = (shift && ! linkWanted) ? fineDragSpeed : normalDragSpeed;

    if (! previousRecorded)
    {
        writePrevious (spec.controlName, readSettled (spec.controlName, (float) dragStartValue));
        previousRecorded = true;
    }

    // The value follows the total distance from the press, not each step: at normal speed, 50
    // pixels up on a range of -18 to 18 add 50 × 0.004 × 36 = 7.2.
    const auto v = snapToRange (dragStartValue + (double) (dragStartY - e.y) * speed * (end - start));

    // Pressing or releasing Shift mid-drag opens or closes the link's own gesture without ending
    // the knob's.
    if (linkWanted && ! linkActive)
        beginLink();
    else if (! linkWanted && linkActive)
        endLink();

    slider.setValue (v, juce::sendNotificationSync);

    // The linked gain moves by the difference from where the link began, so a link opened mid-drag
    // counts from that point.
    if (linkActive)
        setLinkedDelta (v - linkStartValue);

    repaint();
}

void OmbrixKnob::finishDrag()
{
    // Settled is written only when the drag moved, pairing the previous value written on the first
    // move.
    if (dragging && previousRecorded)
        writeSettled (spec.controlName, (float) slider.getValue());

    previousRecorded = false;
    // The knob's gesture ends before the link's, and dragging falls last so a drag finished here
    // no longer counts as open.
    dragNotification.reset();
    endLink();
    dragging = false;
}

void OmbrixKnob::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || ! dragging)
        return;

    finishDrag();

    if (! isOverKnob (e.getPosition()))
        hideTooltip();

    repaint();
}

//==============================================================================
void OmbrixKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel turn during a drag would need a gesture inside the drag's gesture and
    // would fight the drag over the value; the drag wins. While the value field is open
    // the window's events reach this knob twice, and the field shows the value to edit.
    if (e.eventComponent != this || wheel.deltaY == 0.0f || parameter == nullptr || dragging || valueEditor != nullptr)
        return;

    const auto current = slider.getValue();
    const auto now = juce::Time::getMillisecondCounter();

    // A new burst starts after the gap or on the first wheel event ever.
    if (! wheelSeen || now - lastWheelTime > wheelBurstGapMs)
    {
        wheelAccumulator = 0.0;
        writePrevious (spec.controlName, readSettled (spec.controlName, (float) current));
    }

    wheelSeen = true;
    lastWheelTime = now;

    const auto dy = std::abs ((double) wheel.deltaY);
    // Slow turns take small steps and fast ones larger, capped at a tenth of the range: delta 0.5
    // gives (0.019 + 0.02) × 0.5 = 0.0195, delta 1 gives 0.058.
    const auto magnitude = juce::jmin ((0.038 * dy + 0.02) * dy, 0.1);
    const auto step = wheel.deltaY > 0.0f ? magnitude : -magnitude;

    const auto start = slider.getMinimum();
    const auto end = slider.getMaximum();
    const auto length = end - start;
    // Without an interval the step unit is a hundredth of the range.
    const auto interval = slider.getInterval() > 0.0 ? slider.getInterval() : 0.01 * length;

    if (! (length > 0.0 && interval > 0.0))
        return;

    // Fractions carry over between events: on a range of 100 with interval 0.1, a step of 0.0195
    // adds 19.5, so 19 steps now and 0.5 kept; the cast truncates toward zero for either sign.
    wheelAccumulator += step * length / interval;
    const auto k = (double) (juce::int64) wheelAccumulator;

    if (k == 0.0)
        return;

    wheelAccumulator -= k;
    const auto v = snapToRange (current + k * interval);

    auto gesture = openGestureUnlessDragging();

    // Shift links only this step: the link starts here from the value before it and closes once
    // the linked gain is set.
    if (e.mods.isShiftDown())
        beginLink();

    slider.setValue (v, juce::sendNotificationSync);
    // Each wheel step updates settled; previous is written only at the burst's start.
    writeSettled (spec.controlName, (float) slider.getValue());

    if (linkActive)
    {
        setLinkedDelta (v - linkStartValue);
        endLink();
    }
}

//==============================================================================
void OmbrixKnob::restoreValue()
{
    if (parameter == nullptr)
        return;

    const auto c = slider.getValue();
    const auto s = (double) readSettled (spec.controlName, (float) c);
    double target;

    // Away from settled, Alt goes back to settled and records it as previous as well; at settled,
    // it goes to previous, and does nothing if that equals the current value.
    if (std::abs (s - c) > restoreTolerance)
    {
        writePrevious (spec.controlName, (float) s);
        target = s;
    }
    else
    {
        target = (double) readPrevious (spec.controlName, (float) c);

        if (std::abs (target - c) <= restoreTolerance)
            return;
    }

    auto gesture = openGestureUnlessDragging();
    // The target is clamped to the slider's range, since stored values may lie outside it.
    slider.setValue (juce::jlimit (slider.getMinimum(), slider.getMaximum(), target), juce::sendNotificationSync);
    writeSettled (spec.controlName, (float) slider.getValue());
}

double OmbrixKnob::defaultValue() const
{
    // The parameter's default in its own units, as the slider holds it.
    return parameter != nullptr ? (double) parameter->convertFrom0to1 (parameter->getDefaultValue()) : slider.getValue();
}

void OmbrixKnob::resetToDefault()
{
    if (parameter == nullptr)
        return;

    const auto c = slider.getValue();
    const auto target = defaultValue();
    if (std::abs (target - c) <= restoreTolerance)
        return;

    // Previous is written only when the value will change, so a reset at default keeps the stored
    // previous.
    writePrevious (spec.controlName, (float) c);
    auto gesture = openGestureUnlessDragging();
    slider.setValue (target, juce::sendNotificationSync);
    writeSettled (spec.controlName, (float) slider.getValue());
}

juce::PopupMenu OmbrixKnob::buildContextMenu() const
{
    juce::PopupMenu menu;
    if (parameter == nullptr)
        return menu;

    const auto c = slider.getValue();
    const auto settled = (double) readSettled (spec.controlName, (float) c);
    const auto previous = (double) readPrevious (spec.controlName, (float) c);
    // The default item is shown but greyed out when the knob is already at default.
    menu.addItem (defaultValueItem, "Default value", std::abs (defaultValue() - c) > restoreTolerance);
    menu.addItem (enterValueItem, "Enter value...");
    // Previous value is offered only when restoreValue would move the knob.
    if (std::abs (settled - c) > restoreTolerance || std::abs (previous - c) > restoreTolerance)
        menu.addItem (previousValueItem, "Previous value");
    return menu;
}

void OmbrixKnob::performContextMenuItem (int item)
{
    switch (item)
    {
        // clang-format off
        case defaultValueItem:  resetToDefault(); break;
        case enterValueItem:    openValueEditor(); break;
        // clang-format on
        case previousValueItem: restoreValue(); break;
        default: break;
    }
}

//==============================================================================
void OmbrixKnob::beginLink()
{
    if (linkedParameter == nullptr || linkActive)
        return;

    // The linked parameter's gesture is opened here and closed by endLink, inside whatever gesture
    // the knob holds.
    linkedParameter->beginChangeGesture();
    linkActive = true;
    linkStartValue = slider.getValue();
    // The linked gain's starting value in its own units, from its normalised value.
    linkedStartValue = linkedParameter->convertFrom0to1 (linkedParameter->getValue());

    if (linkedParameterId.isNotEmpty())
        writePrevious (linkedParameterId, readSettled (linkedParameterId, (float) linkedStartValue));
}

void OmbrixKnob::setLinkedDelta (double delta)
{
    if (linkedParameter == nullptr)
        return;

    const auto& range = linkedParameter->getNormalisableRange();
    // The linked gain moves by the opposite delta, clamped to its own range: from -2 with a delta
    // of 3, it goes to -5.
    const auto target = juce::jlimit ((double) range.start, (double) range.end, linkedStartValue - delta);
    linkedParameter->setValueNotifyingHost (linkedParameter->convertTo0to1 ((float) target));
}

void OmbrixKnob::endLink()
{
    if (! linkActive)
        return;

    // The linked gain's final value becomes its settled value, matching the previous value
    // beginLink wrote.
    if (linkedParameterId.isNotEmpty() && linkedParameter != nullptr)
        writeSettled (linkedParameterId, linkedParameter->convertFrom0to1 (linkedParameter->getValue()));

    if (linkedParameter != nullptr)
        linkedParameter->endChangeGesture();

    linkActive = false;
}

//==============================================================================
void OmbrixKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || isHoldingBulkChange() || parameter == nullptr)
        return;

    // A second double-click on an open field selects its text again rather than opening another.
    if (valueEditor != nullptr)
    {
        valueEditor->selectAll();
        if (valueEditor->isShowing())
            valueEditor->grabKeyboardFocus();
        return;
    }

    // The press before the double-click began a drag; that gesture is closed before the field
    // opens.
    if (dragging)
        finishDrag();

    openValueEditor();
}

// Tab leaves a field as Return does: what was typed is kept, not thrown away with the
// focus.
bool OmbrixKnob::ValueField::keyPressed (const juce::KeyPress& key)
{
    // Tab is taken by the field, so focus does not move on to the next control.
    if (key.getKeyCode() == juce::KeyPress::tabKey)
    {
        returnPressed();
        return true;
    }
    return juce::TextEditor::keyPressed (key);
}

// The framework tells of Return and Escape through a posted message, behind a click the
// window system may already have handed over with the key: a click on another control would
// take the focus first and throw the typed value away. This field acts on the keys as they
// come; the knob lets it go only once its key handling has returned (closeValueEditor).
void OmbrixKnob::ValueField::returnPressed()
{
    if (onReturnKey)
        onReturnKey();
}

void OmbrixKnob::ValueField::escapePressed()
{
    if (onEscapeKey)
        onEscapeKey();
}

void OmbrixKnob::openValueEditor()
{
    if (valueEditor != nullptr || parameter == nullptr)
        return;

    valueAtOpen = slider.getValue();
    // The field shows the bare number without unit: whole Hz for frequencies, otherwise the spec's
    // decimals.
    const auto text = spec.isFrequency ? juce::String (juce::roundToInt (valueAtOpen))
                                       : decimalText (valueAtOpen, spec.decimals);
    const auto font = getEditorFont();

    valueEditor = std::make_unique<ValueField>();
    auto& field = *valueEditor;

    // At most 16 characters of digits, point and minus; commitValueEditor rejects what still is
    // not a number.
    field.setInputRestrictions (16, "0123456789.-");
    field.setMultiLine (false);
    field.setReturnKeyStartsNewLine (false);
    field.setEscapeAndReturnKeysConsumed (true);
    field.setJustification (juce::Justification::centred);
    field.setSelectAllWhenFocused (false);
    field.setBorder (juce::BorderSize<int> (0));
    field.setIndents (4, 2);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour::fromRGB (250, 247, 240));
    field.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    field.setColour (juce::TextEditor::highlightColourId, juce::Colours::black.withAlpha (0.2f));
    field.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::black.withAlpha (0.3f));
    field.setColour (juce::CaretComponent::caretColourId, juce::Colours::black);
    field.setFont (font);

    const auto height = juce::roundToInt (font.getHeight() + 8.0f);
    // Sized like the tooltip, plus 16 pixels, and centred in the knob.
    const auto width = juce::roundToInt (juce::jmax (font.getStringWidthFloat (widestValueText), font.getStringWidthFloat (text)) + 16.0f);
    field.setBounds (juce::roundToInt ((float) (getWidth() - width) * 0.5f),
                     juce::roundToInt ((float) (getHeight() - height) * 0.5f),
                     width, height);

    field.setText (text, false);
    field.selectAll();
    field.setWantsKeyboardFocus (true);

    // Return and Escape call back from inside the field's own key handling, so closing
    // lets it go only after that has returned.
    field.onReturnKey = [this] { commitValueEditor(); };
    field.onEscapeKey = [this] { cancelValueEditor(); };
    field.onFocusLost = [this] { cancelValueEditor(); };

    addAndMakeVisible (field);
    // Only a field on the screen can take the keys; a knob not (yet) in a window opens
    // it all the same, and it takes the focus on the first click.
    if (field.isShowing())
        field.grabKeyboardFocus();
    hideTooltip();

    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
    {
        // Listening to the whole window lets mouseDown commit the field when a press lands
        // anywhere outside it.
        top->addMouseListener (this, true);
        listenedComponent = top;
    }

    repaint();
}

void OmbrixKnob::commitValueEditor()
{
    if (valueEditor == nullptr || closingEditor)
        return;

    const auto text = valueEditor->getText().trim();
    // Empty text, a lone sign or point, and text with no digit leave the value as it was and just
    // close the field.
    const bool usable = text.isNotEmpty() && text != "-" && text != "." && text != "-."
                        && text.containsAnyOf ("0123456789");

    if (usable)
    {
        const auto number = text.getDoubleValue();

        if (std::isfinite (number))
        {
            const auto v = juce::jlimit (slider.getMinimum(), slider.getMaximum(), number);
            // The typed value is clamped to the slider's range and compared with the value at
            // opening, not with the current one.
            const bool changed = std::abs (v - valueAtOpen) > commitTolerance;

            // Previous and settled are written only for a real change, but the value is still set
            // inside a gesture either way.
            if (changed)
                writePrevious (spec.controlName, readSettled (spec.controlName, (float) valueAtOpen));

            auto gesture = openGestureUnlessDragging();
            slider.setValue (v, juce::sendNotificationSync);

            if (changed)
                writeSettled (spec.controlName, (float) slider.getValue());
        }
    }

    closeValueEditor();
}

void OmbrixKnob::cancelValueEditor()
{
    if (valueEditor == nullptr || closingEditor)
        return;

    closeValueEditor();
}

void OmbrixKnob::closeValueEditor()
{
    // The guard turns the callbacks reached through focus changes during closing into no-ops.
    const juce::ScopedValueSetter<bool> guard (closingEditor, true);

    // Removing the field can move the focus, whose loss would call back into here. It may
    // be inside its own key handling: off the knob now, deleted once that has returned.
    auto field = std::move (valueEditor);
    field->onReturnKey = nullptr;
    field->onEscapeKey = nullptr;
    field->onFocusLost = nullptr;
    field->setVisible (false);
    removeChildComponent (field.get());
    // The field is held by a shared pointer captured in a posted message and is deleted when that
    // message runs, after its key handling has returned.
    juce::MessageManager::callAsync ([retired = std::shared_ptr<ValueField> (std::move (field))] {});

    stopListeningToWindow();
    // Focus leaves the knob too, so keys go back to the rest of the window.
    giveAwayKeyboardFocus();

    // A pointer still over the knob gets its tooltip back, hidden when the field opened.
    if (hovering)
        showTooltip();

    repaint();
}

void OmbrixKnob::stopListeningToWindow()
{
    // If the top-level component is already gone, the pointer is empty and only the reference is
    // cleared.
    if (auto* listened = listenedComponent.get())
        listened->removeMouseListener (this);

    listenedComponent = nullptr;
}

} // namespace ombrix::gui
