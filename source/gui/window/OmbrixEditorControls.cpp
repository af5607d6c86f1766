/*
 * Turns the loaded skin's elements into the window's child widgets, one builder per kind, and
 * keeps the editor's widget arrays and LED feed lists in step with them. Each builder first
 * deletes what it built before and stops there when no skin is loaded, so a rebuild never leaves
 * widgets of an earlier skin behind. Lamps, needle covers and transformer visuals all get the
 * window's one stretched-sprite cache. Once everything is built, the indicators are handed to the
 * window's tick.
 */
#include "gui/window/OmbrixEditor.h"

#include "gui/skin/ElementCatalogue.h"
#include "gui/window/ControlBindings.h"
#include "gui/widgets/OmbrixButton.h"
#include "gui/widgets/OmbrixKnob.h"
#include "gui/widgets/OmbrixLED.h"
#include "gui/widgets/OmbrixSelector.h"
#include "gui/widgets/OmbrixTransformerVisual.h"
#include "gui/widgets/OmbrixVUNeedle.h"
#include "gui/window/SectionVeil.h"
#include "gui/window/VuNeedleCoverLayer.h"

namespace ombrix::gui
{

// The skin's elements become widgets here, by name, through the tables of
// ControlBindings. Each kind is added above the kinds built before it, so the
// stacking order is this call order; click areas end up above every other control.
void OmbrixEditor::buildControls()
{
    buildKnobs();
    buildLEDs();
    buildVUNeedles();
    buildTransformerVisuals();

    // Selectors have no builder of their own. Like every other kind, the old ones are deleted even
    // when the new skin turns out not to be loaded.
    selectorWidgets.clear();

    // Only elements whose name has a selector spec become selectors. Every other element is passed
    // over here.
    if (skin.loaded)
        for (const auto& element : skin.elements)
            if (const auto* spec = findSelectorSpec (element.name))
                addAndMakeVisible (selectorWidgets.add (std::make_unique<OmbrixSelector> (parameterTree, *spec, element)));

    buildLoudnessReadout();
    buildSectionVeils();
    buildButtons();

    // The window's tick moves every indicator at once, so what changes in one tick is
    // painted in one frame rather than in as many as there are timers.
    for (auto* led : ledWidgets)
        led->setTickedByOwner();
    for (auto* needle : needleWidgets)
        needle->setTickedByOwner();
    for (auto* visual : visualWidgets)
        visual->setTickedByOwner();
    for (auto* selector : selectorWidgets)
        selector->setTickedByOwner();
}

void OmbrixEditor::buildKnobs()
{
    // Deleting the old knobs also takes them off this window, because a component leaves its
    // parent when it is destroyed.
    knobWidgets.clear();

    if (! skin.loaded)
        return;

    for (const auto& element : skin.elements)
    {
        const auto* spec = controls::knobSpecForElement (element.name);
        if (spec == nullptr)
            continue;

        // Every knob gets the same four previous-value hooks, so all knobs read and write one
        // shared store of previous and settled values.
        auto* knob = knobWidgets.add (std::make_unique<OmbrixKnob> (parameterTree, *spec, element));
        knob->setPreviousValueHooks (previousValueHooks.getPreviousValue, previousValueHooks.setPreviousValue,
                                     previousValueHooks.getSettledValue, previousValueHooks.setSettledValue);
        addAndMakeVisible (knob);
    }
}

void OmbrixEditor::buildLEDs()
{
    // The bindings point at the lamps about to be deleted.
    meterLedBindings.clear();
    clipLedBindings.clear();
    reductionLedBindings.clear();
    correlationLeds.clear();
    enableLeds.clear();
    // The lamps are deleted only after every raw pointer to them in the lists above has been
    // dropped.
    ledWidgets.clear();

    if (! skin.loaded)
        return;

    for (const auto& element : skin.elements)
    {
        // The plan both picks out lamp elements and says where each lamp is fed from. An element
        // with no plan is not a lamp.
        auto plan = controls::planLed (element.name, meteringTaps, parameterTree);
        if (! plan.has_value())
            continue;

        auto* led = ledWidgets.add (std::make_unique<OmbrixLED> (parameterTree, element, plan->config));
        led->shareStretchedCopies (stretchedCopies);
        addAndMakeVisible (led);

        // A parameter-fed lamp joins no list. Enable and correlation lamps are kept bare. Meter,
        // clip and reduction lamps carry their tap, which is moved out of the plan because the
        // plan is not used again.
        switch (plan->feed)
        {
            // clang-format off
            case controls::LedFeed::parameter:   break;
            case controls::LedFeed::enable:      enableLeds.push_back (led); break;
            case controls::LedFeed::meter:       meterLedBindings.push_back ({ led, std::move (plan->tap) }); break;
            case controls::LedFeed::clip:        clipLedBindings.push_back ({ led, std::move (plan->tap) }); break;
            case controls::LedFeed::reduction:   reductionLedBindings.push_back ({ led, std::move (plan->tap) }); break;
            // clang-format on
            case controls::LedFeed::correlation: correlationLeds.push_back (led); break;
        }
    }

    // A clip lamp sits on the edge of a ladder or knob sprite; it must show above them.
    for (auto& binding : clipLedBindings)
        binding.led->toFront (false);
}

void OmbrixEditor::buildVUNeedles()
{
    needleWidgets.clear();
    coverLayers.clear();

    if (! skin.loaded)
        return;

    // Any element whose name merely contains this text becomes a needle. Its tap is picked by the
    // element's name, and the skin name is passed along too.
    for (const auto& element : skin.elements)
        if (element.name.contains ("vuneedle-meter"))
            addAndMakeVisible (needleWidgets.add (std::make_unique<OmbrixVUNeedle> (
                element, controls::needleTap (element.name, meteringTaps), skin.skinName)));

    // Made after every needle, so the cover lies above them.
    for (const auto& element : skin.elements)
    {
        if (! element.name.contains ("vuneedlecover-visualfix"))
            continue;

        auto* cover = coverLayers.add (std::make_unique<VuNeedleCoverLayer> (element));
        cover->shareStretchedCopies (stretchedCopies);
        // Clicks pass through the cover to whatever lies beneath it.
        cover->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (cover);
    }
}

void OmbrixEditor::buildTransformerVisuals()
{
    visualWidgets.clear();

    if (! skin.loaded)
        return;

    for (const auto& family : controls::transformerFamilies)
    {
        // Every family, model and heat combination is tried by name, as
        // "<transformer>-<model>-<heat>-visual". Only the names the skin defines get a widget, and
        // each widget is told its model and heat index.
        for (int model = 0; model < (int) controls::transformerModels.size(); ++model)
        {
            for (int heat = 0; heat < (int) controls::transformerHeats.size(); ++heat)
            {
                const auto name = juce::String (family.transformer) + "-" + controls::transformerModels[(size_t) model]
                                  + "-" + controls::transformerHeats[(size_t) heat] + "-visual";

                if (const auto* element = skin.findElement (name))
                {
                    auto* visual = visualWidgets.add (std::make_unique<OmbrixTransformerVisual> (
                        parameterTree, *element, family.modelParameter, family.driveParameter, model, heat));
                    visual->shareStretchedCopies (stretchedCopies);
                    addAndMakeVisible (visual);
                }
            }
        }
    }
}

void OmbrixEditor::buildLoudnessReadout()
{
    loudnessReadout.reset();

    if (! skin.loaded)
        return;

    const auto* element = skin.findElement (elements::action (elements::Kind::loudnessReadout).name);
    // With no such element the readout stays null, which is what getLoudnessReadout then reports.
    if (element == nullptr)
        return;

    // A copy of the element is kept, because the readout itself is built only from the two
    // loudness taps and is never given the element.
    loudnessElement = *element;
    loudnessReadout = std::make_unique<LoudnessReadout> (meteringTaps.getLoudness, meteringTaps.resetLoudness);
    addAndMakeVisible (*loudnessReadout);
}

void OmbrixEditor::buildSectionVeils()
{
    sectionVeils.clear();

    if (! skin.loaded)
        return;

    // Above every control of the section, below the click areas; a veil takes no clicks.
    for (const auto& element : skin.elements)
    {
        const auto switches = controls::veilSwitches (element.name);
        // The element is a veil only when the catalogue names one or more switch parameters for
        // it.
        if (switches.isEmpty())
            continue;

        // One raw value pointer per switch is handed to the veil, in the order the catalogue lists
        // the switches.
        std::vector<const std::atomic<float>*> values;
        for (const auto& id : switches)
            values.push_back (parameterTree.getRawParameterValue (id));

        // Unlike the other widgets, a veil is added hidden.
        addChildComponent (sectionVeils.add (std::make_unique<SectionVeil> (element, std::move (values))));
    }
}

void OmbrixEditor::buildButtons()
{
    clickAreas.clear();

    if (! skin.loaded)
        return;

    for (const auto& element : skin.elements)
    {
        const auto plan = controls::planClickArea (element.name);
        if (! plan.has_value())
            continue;

        std::unique_ptr<OmbrixButton> area;

        // The skin and guide actions call back into the window. Every other click area drives its
        // parameter with the plan's mode and choice index.
        switch (plan->action)
        {
            case controls::ClickAreaPlan::Action::toggleSkin:
                area = std::make_unique<OmbrixButton> (element, [this] { toggleSkin(); });
                break;

            case controls::ClickAreaPlan::Action::toggleGuide:
                area = std::make_unique<OmbrixButton> (element, [this] {
                    // The popup is checked at click time, not at build time, so a click area built
                    // before the guide exists still works once it does.
                    if (guidePopup != nullptr)
                        guidePopup->toggleVisible();
                });
                break;

            case controls::ClickAreaPlan::Action::parameter:
                area = std::make_unique<OmbrixButton> (parameterTree, element, plan->mode, plan->parameterId, plan->choiceIndex);
                break;
        }

        auto* added = clickAreas.add (std::move (area));
        addAndMakeVisible (added);
        // Each new area is raised above everything built so far, including the clip lamps brought
        // forward earlier, so every click area ends up on top.
        added->toFront (false);
    }
}

} // namespace ombrix::gui
