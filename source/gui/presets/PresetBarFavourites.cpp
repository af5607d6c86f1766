/*
 * Runs the store mode of the favourite slots and draws the heart and slot buttons. A heart click
 * toggles storeArmed. While armed, the bar hears every mouse-down in its top-level window and
 * disarms on any press outside the heart and the slots, and a slot click stores into that slot
 * instead of recalling it. Both button kinds read their look from the bar and the manager on each
 * paint: the armed flag, the pulse phase and whether the slot is occupied.
 */
#include "gui/presets/PresetBarFavourites.h"


#include <cmath>

namespace ombrix::gui
{
namespace colours = PresetBarColours;

void PresetBar::toggleStoreMode()
{
    // Pressing the heart while armed disarms instead of arming again, so the heart acts as a
    // toggle.
    if (storeArmed)
    {
        disarmStoreMode();
        return;
    }

    storeArmed = true;
    // Resetting the phase starts the slot outlines' pulse at pulseAlpha(0) = 0.625 each time the
    // mode is armed.
    pulsePhase = 0.0;
    heartButton->repaint();
    repaintSlots();

    // Any click elsewhere in the window leaves the store mode.
    if (auto* top = getTopLevelComponent())
    {
        // The window is kept through a SafePointer so that disarming removes the listener from the
        // same component, and skips that step if the window is gone. Passing true also makes the
        // bar hear presses on every child of the window.
        storeListenTarget = top;
        top->addMouseListener (this, true);
    }
}

void PresetBar::disarmStoreMode()
{
    // Disarming when not armed does nothing, so callers such as handleSlotClicked need no check of
    // their own.
    if (! storeArmed)
        return;
    storeArmed = false;
    if (auto* target = storeListenTarget.getComponent())
        target->removeMouseListener (this);
    storeListenTarget = nullptr;
    heartButton->repaint();
    repaintSlots();
}

void PresetBar::mouseDown (const juce::MouseEvent& e)
{
    if (! storeArmed)
        return;

    // eventComponent is the component actually pressed. A press on the heart or a slot, or on
    // anything inside them, is left to that button's own click. A button's click fires on
    // mouse-up, so disarming here would turn a store into a recall.
    const auto isInside = [c = e.eventComponent] (const juce::Component* button) {
        return c == button || (button != nullptr && button->isParentOf (c));
    };
    if (isInside (heartButton.get()))
        return;
    for (const auto& slot : slotButtons)
        if (isInside (slot.get()))
            return;

    disarmStoreMode();
}

void PresetBar::handleSlotClicked (int slot)
{
    if (storeArmed)
    {
        // The manager gets the slot as given. Only the repaint is range-checked, since slotButtons
        // holds slot n at index n - 1 (slot 3 is index 2).
        manager.storeFavourite (slot);
        if (slot >= 1 && slot <= numSlots)
            slotButtons[(size_t) slot - 1]->repaint();
        disarmStoreMode();
        return;
    }
    // When the manager reports that nothing was recalled, afterApply is skipped and the display is
    // left as it is.
    if (manager.recallFavourite (slot))
        afterApply();
}

//==============================================================================
PresetBar::HeartButton::HeartButton (PresetBar& owner)
    : juce::Button ("Heart"), bar (owner)
{
    onClick = [this] { bar.toggleStoreMode(); };
}

juce::Path PresetBar::HeartButton::heartPath (juce::Rectangle<float> area)
{
    // The path runs as two mirrored cubics from the bottom point, at 92% of the height, up to the
    // notch at 35%. The control points lie 0.672 of the width out from the centre and 10% above
    // the area, so the lobes may reach a little past the given bounds.
    const float hx = area.getX(), hy = area.getY(), hw = area.getWidth(), hh = area.getHeight();
    const float cx = hx + hw / 2.0f;

    juce::Path p;
    p.startNewSubPath (cx, hy + 0.92f * hh);
    p.cubicTo (cx - 0.672f * hw, hy + 0.6f * hh, cx - 0.588f * hw, hy - 0.1f * hh, cx, hy + 0.35f * hh);
    p.cubicTo (cx + 0.588f * hw, hy - 0.1f * hh, cx + 0.672f * hw, hy + 0.6f * hh, cx, hy + 0.92f * hh);
    p.closeSubPath();
    return p;
}

void PresetBar::HeartButton::paintButton (juce::Graphics& g, bool highlighted, bool pressed)
{
    const auto b = getLocalBounds().toFloat();
    // The frame is inset 2 px on each side and clamped at zero, so a button under 4 px gets an
    // empty rectangle rather than a negative one.
    const juce::Rectangle<float> r (b.getX() + 2.0f, b.getY() + 2.0f, juce::jmax (0.0f, b.getWidth() - 4.0f),
                                    juce::jmax (0.0f, b.getHeight() - 4.0f));
    g.setColour (juce::Colour (colours::buttonFill));
    g.fillRoundedRectangle (r, 3.0f);
    if (highlighted || pressed)
    {
        g.setColour (juce::Colour (colours::buttonOn));
        g.fillRoundedRectangle (r, 3.0f);
    }
    g.setColour (juce::Colour (colours::frame));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    // The heart sits 5 px inside the frame: a 24×24 button gives a 20×20 frame and a 10×10 heart.
    const juce::Rectangle<float> heartArea (r.getX() + 5.0f, r.getY() + 5.0f, juce::jmax (0.0f, r.getWidth() - 10.0f),
                                            juce::jmax (0.0f, r.getHeight() - 10.0f));
    const auto heart = heartPath (heartArea);
    if (bar.isStoreArmed())
    {
        const juce::Colour accent (colours::accent);
        g.setColour (accent);
        g.fillPath (heart);
        g.setColour (accent.darker (0.3f));
        g.strokePath (heart, juce::PathStrokeType (1.4f));
    }
    else
    {
        g.setColour (juce::Colour (colours::heartOutline));
        g.strokePath (heart, juce::PathStrokeType (1.6f));
    }
}

//==============================================================================
PresetBar::SlotButton::SlotButton (PresetBar& owner, int slotNumber)
    : juce::Button (juce::String (slotNumber)), bar (owner), slot (slotNumber)
{
    onClick = [this] { bar.handleSlotClicked (slot); };
}

float PresetBar::SlotButton::pulseAlpha (double phase) noexcept
{
    // Alpha swings between 0.35 and 0.9 once per unit of phase: phase 0 gives 0.625, 0.25 gives
    // 0.9, and 0.75 gives 0.35.
    return (float) (0.625 + 0.275 * std::sin (juce::MathConstants<double>::twoPi * phase));
}

void PresetBar::SlotButton::paintButton (juce::Graphics& g, bool highlighted, bool pressed)
{
    const bool occupied = bar.getPresetManager().getFavourite (slot).occupied;
    const auto b = getLocalBounds();

    const juce::Rectangle<float> r ((float) b.getX() + 2.0f, (float) b.getY() + 2.0f,
                                    (float) juce::jmax (0, b.getWidth() - 4), (float) juce::jmax (0, b.getHeight() - 4));
    auto fill = juce::Colour (occupied ? colours::occupiedSlot : colours::emptySlot);
    if (highlighted || pressed)
        fill = fill.brighter (0.1f);
    g.setColour (fill);
    g.fillRoundedRectangle (r, 3.0f);

    // The outline sits half a pixel inside the fill's edge.
    const juce::Rectangle<float> outline ((float) b.getX() + 2.5f, (float) b.getY() + 2.5f,
                                          (float) juce::jmax (0, b.getWidth() - 5), (float) juce::jmax (0, b.getHeight() - 5));
    if (bar.isStoreArmed())
    {
        g.setColour (juce::Colour (colours::accent).withAlpha (pulseAlpha (bar.getPulsePhase())));
        g.drawRoundedRectangle (outline, 3.0f, 2.0f);
    }
    else
    {
        g.setColour (juce::Colour (colours::frame));
        g.drawRoundedRectangle (outline, 3.0f, 1.0f);
    }

    g.setColour (juce::Colour (occupied ? colours::buttonText : colours::dimText));
    // The font is 55% of the height, rounded to even, with a floor of 9. A 24 px button gives 13.2
    // → 13, and a 30 px one gives 16.5 → 16.
    g.setFont (presetBarFont ((float) juce::jmax (9, roundToEven (0.55 * b.getHeight()))));
    g.drawFittedText (juce::String (slot), b, juce::Justification::centred, 1);
}

} // namespace ombrix::gui
