/*
 * Turns a choice parameter into a sprite rotated to one of a few fixed angles, using a static
 * table of selector specs that findSelectorSpec searches by element name. Parameter changes made
 * on the message thread repaint at once; those from other threads only set repaintPending, which
 * the 30 Hz timer or the owner's ownerTick turns into a repaint. Drags and wheel notches step the
 * choice through the indices sorted by angle. A press opens one host change gesture that the
 * release, the next press or the destructor ends.
 */
#include "gui/widgets/OmbrixSelector.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ombrix::gui
{

const std::vector<SelectorSpec>& selectorSpecs()
{
    // A local static, so it is built once on the first call. Each angle list has one entry per
    // choice index: four for the input circuit and five for the others.
    static const std::vector<SelectorSpec> table {
        // clang-format off
        { "input-circuit-selector", "input-circuit-selector",    { -55.0f, 55.0f, 125.0f, -125.0f } },
        { "filter-model",           "filter-model-selector",     { -70.0f, 70.0f, 120.0f, -120.0f, 0.0f } },
        { "subcomp-model",          "subcomp-model-selector",    { -70.0f, 70.0f, 120.0f, -120.0f, 0.0f } },
        { "hfcomp-model",           "hfcomp-model-selector",     { 70.0f, 120.0f, -120.0f, -70.0f, 0.0f } },
        { "compressor-model",       "compressor-model-selector", { -120.0f, -70.0f, 70.0f, 120.0f, 0.0f } },
        { "eq-model",               "eq-model-selector",         { 70.0f, 120.0f, -120.0f, -70.0f, 0.0f } },
        // clang-format on
    };

    return table;
}

const SelectorSpec* findSelectorSpec (const juce::String& elementName)
{
    // Linear search with an exact, case-sensitive match; the first matching row wins.
    for (const auto& row : selectorSpecs())
        if (row.controlName == elementName)
            return &row;

    return nullptr;
}

//==============================================================================
OmbrixSelector::OmbrixSelector (juce::AudioProcessorValueTreeState& treeToUse, const SelectorSpec& specToUse, const SkinElement& elementToUse)
    : tree (treeToUse), spec (specToUse), element (elementToUse)
{
    tree.addParameterListener (spec.parameterId, this);
    // The timer only turns flags raised off the message thread into repaints.
    startTimerHz (30);
    setInterceptsMouseClicks (true, false);
    setPaintingIsUnclipped (true);
}

OmbrixSelector::~OmbrixSelector()
{
    // Removing the listener waits for a callback in flight, so none can follow.
    tree.removeParameterListener (spec.parameterId, this);

    // The host may close the window in the middle of a drag.
    endGesture();
}

void OmbrixSelector::parameterChanged (const juce::String&, float)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        repaintPending.store (true, std::memory_order_release);
}

void OmbrixSelector::timerCallback()
{
    ownerTick();
}

void OmbrixSelector::setTickedByOwner()
{
    // From here on, nothing picks up repaintPending unless the owner calls ownerTick.
    stopTimer();
}

void OmbrixSelector::ownerTick()
{
    if (repaintPending.exchange (false, std::memory_order_acquire))
        repaint();
}

//==============================================================================
juce::AudioParameterChoice* OmbrixSelector::getChoiceParameter() const
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (spec.parameterId));
    // Rejecting fewer than two choices also keeps setChoice from dividing by zero, because every
    // caller gets its choice from here.
    return choice != nullptr && choice->choices.size() >= 2 ? choice : nullptr;
}

void OmbrixSelector::setChoice (juce::AudioParameterChoice& choice, int index) const
{
    // Maps the index onto the 0..1 range, e.g. index 2 of 5 choices gives 2 / 4 = 0.5.
    choice.setValueNotifyingHost ((float) index / (float) (choice.choices.size() - 1));
}

int OmbrixSelector::getCurrentIndex() const
{
    const auto* raw = tree.getRawParameterValue (spec.parameterId);

    if (raw == nullptr)
        return 0;

    // The raw value of a choice parameter is its index, not 0..1. It is rounded and kept inside
    // the angle table, so 7 with five angles gives 4.
    const auto index = juce::roundToInt (raw->load (std::memory_order_relaxed));
    return juce::jlimit (0, juce::jmax (0, (int) spec.angles.size() - 1), index);
}

int OmbrixSelector::stepIndex (int current, int direction, bool clamp) const
{
    const auto n = (int) spec.angles.size();

    if (n <= 1)
        return current;

    // Only the first eight indices take part. For the angles {-70, 70, 120, -120, 0}, order
    // becomes {3, 0, 4, 1, 2}.
    const auto m = juce::jmin (n, 8);
    std::vector<int> order ((size_t) m);
    std::iota (order.begin(), order.end(), 0);
    std::stable_sort (order.begin(), order.end(), [this] (int a, int b) { return spec.angles[(size_t) a] < spec.angles[(size_t) b]; });

    const auto found = std::find (order.begin(), order.end(), current);
    // An index not in order is treated as position 0.
    auto pos = found == order.end() ? 0 : (int) (found - order.begin());
    pos += direction;

    if (clamp)
        pos = pos < 0 ? 0 : juce::jmin (pos, m - 1);
    else
        pos = ((pos % m) + m) % m;

    return order[(size_t) pos];
}

float OmbrixSelector::getCurrentAngleDegrees() const
{
    if (spec.angles.empty())
        return 0.0f;

    return spec.angles[(size_t) juce::jlimit (0, (int) spec.angles.size() - 1, getCurrentIndex())];
}

//==============================================================================
void OmbrixSelector::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || spec.angles.empty())
        return;

    const auto angle = getCurrentAngleDegrees();
    const auto w = (float) element.width;
    const auto h = (float) element.height;
    const auto halfW = element.width / 2;
    // The component is the element widened by half its width on each side. For an element 40 wide,
    // k is 80, so a 160-wide component gives f = 2 and dx = 40; dy is the truncated 30% of the
    // height, scaled.
    const auto k = element.width + 2 * halfW;
    const auto f = k > 0 ? (float) getWidth() / (float) k : 1.0f;
    const auto dx = (float) halfW * f;
    const auto dy = (float) (int) (0.3f * h) * f;

    const auto transform = juce::AffineTransform::scale (f, f)
                               .translated (dx, dy)
                               .rotated (angle * juce::MathConstants<float>::pi / 180.0f,
                                         w * f * element.pivotX + dx,
                                         h * f * element.pivotY + dy);

    // The window paints many small scattered regions at once, and a turned image is
    // clipped through an outline of every region the clip holds: narrowing the clip to
    // the turned sprite first keeps that outline small, or skips the sprite outright.
    const juce::Graphics::ScopedSaveState state (g);
    // Grown by one pixel to cover the edge of the rotated sprite. When the narrowed clip is empty,
    // reduceClipRegion returns false and nothing is drawn.
    if (g.reduceClipRegion (element.image.getBounds().toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (1)))
        g.drawImageTransformed (element.image, transform, false);
}

//==============================================================================
void OmbrixSelector::mouseDown (const juce::MouseEvent& e)
{
    // Closes any gesture still open from a press whose release never came, so begin and end calls
    // stay paired.
    endGesture();

    startedOnLeftHalf = e.x < getWidth() / 2;
    dragAnchorY = e.y;
    indexAtMouseDown = getCurrentIndex();
    dragging = true;

    if (auto* parameter = tree.getParameter (spec.parameterId))
    {
        // The gesture stays open until mouseUp. A Ctrl-click clears dragging, so the drags that
        // follow do nothing.
        parameter->beginChangeGesture();
        gestureParameter = parameter;

        // Ctrl-click turns the selector back to its default; the release ends the gesture.
        if (e.mods.isCommandDown())
        {
            dragging = false;
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
        }
    }
}

void OmbrixSelector::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    const auto d = e.y - dragAnchorY;

    // The anchor moves only after a step, so every further 50 pixels gives one more step. On the
    // right half, dragging up gives -1; with three or fewer angles the steps clamp, otherwise they
    // wrap.
    if (std::abs (d) < dragStepPixels)
        return;

    const auto direction = startedOnLeftHalf ? (d < 0 ? 1 : -1)
                                             : (d < 0 ? -1 : 1);

    if (auto* choice = getChoiceParameter(); choice != nullptr && ! spec.angles.empty())
    {
        const auto current = choice->getIndex();
        const auto next = stepIndex (current, direction, spec.angles.size() <= 3);

        if (next != current)
            setChoice (*choice, next);
    }

    dragAnchorY = e.y;
}

void OmbrixSelector::mouseUp (const juce::MouseEvent&)
{
    dragging = false;

    if (gestureParameter == nullptr)
        return;

    // When the index changed since the press, the current index is sent to the host once more
    // while the gesture is still open.
    if (auto* choice = getChoiceParameter(); choice != nullptr && getCurrentIndex() != indexAtMouseDown)
        setChoice (*choice, choice->getIndex());

    endGesture();
}

void OmbrixSelector::endGesture()
{
    // The pointer is cleared before the gesture ends, so a second call does nothing. mouseDown,
    // mouseUp and the destructor all call this.
    if (auto* parameter = std::exchange (gestureParameter, nullptr))
        parameter->endChangeGesture();
}

void OmbrixSelector::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A sideways swipe carries no vertical delta and must not turn the selector.
    if (wheel.deltaY == 0.0f)
        return;

    // The wheel always wraps, unlike a drag over a table of three or fewer angles.
    const auto direction = wheel.deltaY > 0.0f ? 1 : -1;

    auto* choice = getChoiceParameter();

    if (choice == nullptr || spec.angles.empty())
        return;

    const auto current = choice->getIndex();
    const auto next = stepIndex (current, direction, false);

    if (next == current)
        return;

    // A wheel notch during a drag belongs to the drag's open gesture.
    const bool ownGesture = gestureParameter == nullptr;

    // Without a drag in progress, each notch is its own begin/end gesture.
    if (ownGesture)
        choice->beginChangeGesture();

    setChoice (*choice, next);

    if (ownGesture)
        choice->endChangeGesture();
}

} // namespace ombrix::gui
