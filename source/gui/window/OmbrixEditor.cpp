#include "gui/window/OmbrixEditor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/skin/ControlSpecs.h"
#include "gui/skin/ElementCatalogue.h"
#include "support/DebugLog.h"
#include "support/ResourceFolders.h"

namespace ombrix::gui
{
namespace
{
// The switches whose sprites the window draws itself, lit while on (or, for a lever,
// in its second position); it listens to them to repaint.
bool isPaintedSwitch (const elements::Element& e) noexcept
{
    return e.kind == elements::Kind::litSwitch || e.kind == elements::Kind::modelSwitch;
}

constexpr int guideWidth = OmbrixGuidePopup::logicalWidth;
constexpr int guideHeight = OmbrixGuidePopup::logicalHeight;

// A window size reported by the host this close to the one asked for is taken as it.
constexpr int widthTolerance = 2;
// Host resizes this long after a corner drag still count as part of the drag.
constexpr juce::uint32 dragSettleMs = 400;

// A skin's rectangle, clamped so that a wild number in a layout file can never reach
// a transform or an integer conversion: no coordinate beyond a few canvases.
juce::Rectangle<float> elementArea (const SkinElement& element, juce::Point<int> canvas)
{
    const float limit = 4.0f * (float) std::max (canvas.x, canvas.y);
    const auto coordinate = [limit] (int v) { return juce::jlimit (-limit, limit, (float) v); };
    const auto extent = [limit] (int v) { return juce::jlimit (0.0f, limit, (float) v); };
    return { coordinate (element.x), coordinate (element.y), extent (element.width), extent (element.height) };
}

bool isMessageThread()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}
} // namespace

//==============================================================================
OmbrixEditor::DimVeil::DimVeil()
{
    setInterceptsMouseClicks (true, false);
}

void OmbrixEditor::DimVeil::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour::fromRGBA (0, 0, 0, 170));
}

//==============================================================================
OmbrixEditor::OmbrixEditor (juce::AudioProcessor& processorToEdit,
                            juce::AudioProcessorValueTreeState& tree,
                            MeteringTaps taps,
                            SkinHooks skinHooksIn,
                            PreviousValueHooks previousValueHooksIn,
                            PresetBarHooks presetBarHooksIn,
                            SkinCache* cache)
    : AudioProcessorEditor (processorToEdit),
      parameterTree (tree),
      meteringTaps (std::move (taps)),
      skinHooks (std::move (skinHooksIn)),
      previousValueHooks (std::move (previousValueHooksIn)),
      skinCache (cache),
      presetBarHooks (std::move (presetBarHooksIn)),
      selfReference (this)
{
    if (skinHooks.getSkinName)
    {
        const auto saved = skinHooks.getSkinName();
        if (saved == "amok" || saved == "nevy")
            skinName = saved;
    }

    if (const auto configs = getConfigsDirectory(); configs.isDirectory())
        loadControlsConfig (configs.getChildFile ("gui_controls.json"));

    loadSkin (skinName);

    if (! skin.loaded)
    {
        // The recorded name stays: the next switch still goes to the other skin.
        bool fellBack = skinCache != nullptr && skinCache->getOrLoad ("amok", skin);

        if (! fellBack)
            if (const auto skins = getSkinsDirectory(); skins.isDirectory() && skins.getChildFile ("amok").isDirectory())
                loadSkinLayout (skin, skins.getChildFile ("amok"));
    }

    buildControls();
    collectPaintedSprites();

    dimVeil = std::make_unique<DimVeil>();
    addChildComponent (*dimVeil);

    guidePopup = std::make_unique<OmbrixGuidePopup>();
    addChildComponent (*guidePopup);
    guidePopup->addComponentListener (this);

    presetBar = std::make_unique<PresetBar> (parameterTree, presetBarHooks);
    addAndMakeVisible (*presetBar);
    presetBar->toFront (false);

    // A click anywhere in the window gives it the keys, for undo and redo.
    setWantsKeyboardFocus (true);

    if (skinHooks.getSavedWidthRevision)
        savedWidthRevision = skinHooks.getSavedWidthRevision();

    const auto canvas = getCanvasSize();
    const int savedWidth = skinHooks.getSavedWidth ? skinHooks.getSavedWidth() : 0;
    initialWidth = savedWidth > 0 ? savedWidth : juce::roundToInt ((float) canvas.x * 0.5f);

    cornerHandle = std::make_unique<CornerResizeHandle> (*this, getConstrainer());
    addAndMakeVisible (*cornerHandle);
    cornerHandle->setAlwaysOnTop (true);

    setResizable (true, false);

    updateSizeLimits();
    setEditorWidth (initialWidth);
    resized();
    setOpaque (true);

    ready = true;
    startTimerHz (30);

    // Last, once the window is whole: a change on another thread may call in at once.
    for (const auto& e : elements::catalogue)
        if (isPaintedSwitch (e))
            parameterListeners.add (e.parameter);

    if (DebugLog::getInstance().enabled)
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (! isSwitchParameter (ranged->paramID))
                    parameterListeners.add (ranged->paramID);
}

OmbrixEditor::~OmbrixEditor()
{
    parameterListeners.removeAll();
    stopTimer();

    if (guidePopup != nullptr)
        guidePopup->removeComponentListener (this);
}

//==============================================================================
juce::Point<int> OmbrixEditor::getCanvasSize() const noexcept
{
    // A canvas of no area would divide by zero in the scale and the aspect ratio.
    if (skin.loaded && skin.canvasWidth > 0 && skin.canvasHeight > 0)
        return { skin.canvasWidth, skin.canvasHeight };
    return { defaultCanvasWidth, defaultCanvasHeight };
}

bool OmbrixEditor::isSwitchParameter (const juce::String& parameterID)
{
    return std::any_of (elements::catalogue.begin(), elements::catalogue.end(),
                        [&] (const elements::Element& e) { return isPaintedSwitch (e) && parameterID == e.parameter; });
}

//==============================================================================
bool OmbrixEditor::loadSkin (const juce::String& name)
{
    if (skinCache != nullptr)
    {
        if (! skinCache->getOrLoad (name, skin))
            return false;
        skinName = name;
        return true;
    }

    if (const auto cached = localSkins.find (name); cached != localSkins.end())
    {
        skin = cached->second;
        skinName = name;
        return true;
    }

    const auto skins = getSkinsDirectory();
    if (! skins.isDirectory() || ! skins.getChildFile (name).isDirectory())
        return false;

    SkinData fresh;
    if (! loadSkinLayout (fresh, skins.getChildFile (name)) || ! fresh.loaded)
        return false;

    localSkins[name] = fresh;
    skin = std::move (fresh);
    skinName = name;
    return true;
}

void OmbrixEditor::toggleSkin()
{
    // The click area that asks for the switch is deleted by the rebuild, so the switch
    // runs after its mouse handler has returned.
    juce::MessageManager::callAsync ([safe = selfReference] {
        if (auto* editor = safe.getComponent())
            editor->performSkinToggle();
    });
}

void OmbrixEditor::performSkinToggle()
{
    const juce::String target = skinName == "nevy" ? "amok" : "nevy";

    if (! loadSkin (target))
        return;

    rebuildAll();

    if (skinHooks.setSkinName)
        skinHooks.setSkinName (skinName);

    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails {}
                                     .withLatencyChanged (true)
                                     .withParameterInfoChanged (true)
                                     .withProgramChanged (true)
                                     .withNonParameterStateChanged (false));
}

void OmbrixEditor::rebuildAll()
{
    stretchedCopies->clear();

    knobWidgets.clear();
    ledWidgets.clear();
    needleWidgets.clear();
    coverLayers.clear();
    visualWidgets.clear();
    clickAreas.clear();
    selectorWidgets.clear();
    loudnessReadout.reset();
    sectionVeils.clear();

    meterLedBindings.clear();
    clipLedBindings.clear();
    reductionLedBindings.clear();
    correlationLeds.clear();
    enableLeds.clear();

    buildControls();
    collectPaintedSprites();

    if (dimVeil != nullptr)
        dimVeil->toFront (false);
    if (guidePopup != nullptr)
        guidePopup->toFront (false);
    if (cornerHandle != nullptr)
        cornerHandle->toFront (false);

    updateSizeLimits();
    resized();
    repaint();
}

//==============================================================================
void OmbrixEditor::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    ++paintCounts.calls;
    paintCounts.pixels += (juce::uint64) clip.getWidth() * (juce::uint64) clip.getHeight();

    if (! skin.loaded)
    {
        g.fillAll (juce::Colour (18, 18, 18));
        g.setColour (juce::Colour (0xFFFFA500));
        g.setFont (18.0f);
        g.drawFittedText ("Ombrix 262 - skin 'amok' not found", getLocalBounds(), juce::Justification::centred, 2, 0.0f);
        return;
    }

    const float physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    stretchedCopies->setWindowPixels (juce::roundToInt ((float) getWidth() * physicalScale),
                                      juce::roundToInt ((float) getHeight() * physicalScale));

    // A repaint of the whole window (a resize, a skin switch) draws the sprites straight
    // onto it: while a corner drag resizes the window, composing first would only add a
    // copy to every step. The first partial repaint after it composes the background.
    const bool wholeWindow = clip.contains (getLocalBounds());

    if (isBackgroundCurrent (physicalScale) || (! wholeWindow && composeBackground (physicalScale)))
    {
        // An image fill over the clip is copied rectangle by rectangle of the regions
        // waiting to be painted; drawing the whole image would first intersect its full
        // area with every one of them.
        g.setFillType (juce::FillType (background, juce::AffineTransform::scale (1.0f / backgroundScale)));
        g.fillRect (clip);
        return;
    }

    g.fillAll (juce::Colour (18, 18, 18));
    paintElements (g, readSpritesShown (directlyShown));
}

bool OmbrixEditor::isBackgroundCurrent (float physicalScale) const
{
    if (backgroundStale || ! background.isValid() || physicalScale != backgroundScale
        || background.getWidth() != juce::roundToInt ((float) getWidth() * physicalScale)
        || background.getHeight() != juce::roundToInt ((float) getHeight() * physicalScale)
        || backgroundSpritesShown.size() != paintedSprites.size())
        return false;

    for (size_t i = 0; i < paintedSprites.size(); ++i)
        if (paintedSprites[i].isShown() != backgroundSpritesShown[i])
            return false;

    return true;
}

bool OmbrixEditor::composeBackground (float physicalScale)
{
    // Beyond this many pixels (a huge window on a dense display) the sprites are drawn
    // straight onto the window instead of keeping a copy of it.
    constexpr juce::int64 largestBackground = 16'000'000;

    const int width = juce::roundToInt ((float) getWidth() * physicalScale);
    const int height = juce::roundToInt ((float) getHeight() * physicalScale);

    if (width <= 0 || height <= 0 || (juce::int64) width * height > largestBackground)
    {
        background = {};
        return false;
    }

    if (background.getWidth() != width || background.getHeight() != height)
        background = juce::Image (juce::Image::RGB, width, height, false);

    // Each switch is read once: what the background records is what it shows, even
    // when the audio thread changes a switch while the sprites are drawn.
    readSpritesShown (backgroundSpritesShown);

    {
        juce::Graphics g (background);
        g.addTransform (juce::AffineTransform::scale (physicalScale));
        g.fillAll (juce::Colour (18, 18, 18));
        paintElements (g, backgroundSpritesShown);
    }

    backgroundScale = physicalScale;
    backgroundStale = false;
    return true;
}

const std::vector<bool>& OmbrixEditor::readSpritesShown (std::vector<bool>& shown) const
{
    shown.resize (paintedSprites.size());
    for (size_t i = 0; i < paintedSprites.size(); ++i)
        shown[i] = paintedSprites[i].isShown();
    return shown;
}

void OmbrixEditor::paintElements (juce::Graphics& g, const std::vector<bool>& shown)
{
    const auto canvas = getCanvasSize();
    const auto clip = g.getClipBounds();

    const auto bounds = [&] (size_t index) {
        const auto area = elementArea (skin.elements[index], canvas);
        return scaledBounds (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    };

    for (const auto index : faceplateSprites)
        if (index < skin.elements.size())
            drawStretched (g, index, bounds (index));

    // Most repaints are a lamp's or a needle's small area: sprites elsewhere are skipped.
    for (size_t i = 0; i < paintedSprites.size() && i < shown.size(); ++i)
        if (const auto index = paintedSprites[i].index; index < skin.elements.size() && shown[i])
            if (const auto area = bounds (index); area.intersects (clip))
                drawStretched (g, index, area);
}

void OmbrixEditor::drawStretched (juce::Graphics& g, size_t index, juce::Rectangle<int> bounds)
{
    // Sprites land on whole pixels, as the controls do.
    stretchedCopies->draw (g, skin.elements[index].image, bounds);
}

bool OmbrixEditor::PaintedSprite::isShown() const noexcept
{
    switch (shownWhen)
    {
        // clang-format off
        case ShownWhen::always:       return true;
        case ShownWhen::switchOn:     return switchValue != nullptr && switchValue->load (std::memory_order_relaxed) >= 0.5f;
        // clang-format on
        case ShownWhen::secondChoice: return switchValue != nullptr && juce::roundToInt (switchValue->load (std::memory_order_relaxed)) == 1;
    }
    return true;
}

void OmbrixEditor::collectPaintedSprites()
{
    faceplateSprites.clear();
    paintedSprites.clear();

    // The sprites the window draws itself cover it at most this many times over. A real
    // skin covers it about twice (the faceplates and the sprites on them); hundreds of
    // elements stretched over the whole window would make every paint of it take
    // seconds. A sprite that would go beyond is left out; smaller ones after it are not.
    constexpr double maxCover = 8.0;
    const auto canvas = getCanvasSize();
    const juce::Rectangle<float> canvasArea (0.0f, 0.0f, (float) canvas.x, (float) canvas.y);
    double cover = 0.0;
    const auto fitsTheCover = [&] (const SkinElement& element) {
        const auto visible = elementArea (element, canvas).getIntersection (canvasArea);
        const auto share = (double) visible.getWidth() * (double) visible.getHeight() / ((double) canvas.x * (double) canvas.y);
        if (cover + share > maxCover)
            return false;
        cover += share;
        return true;
    };

    for (size_t i = 0; i < skin.elements.size(); ++i)
    {
        const auto& element = skin.elements[i];
        if (! element.image.isValid())
            continue;

        if (element.name.contains ("faceplate"))
        {
            if (fitsTheCover (element))
                faceplateSprites.push_back (i);
            continue;
        }

        if (! isDrawnByWindow (element) || ! fitsTheCover (element))
            continue;

        PaintedSprite sprite;
        sprite.index = i;

        if (const auto* e = elements::find (element.name); e != nullptr && isPaintedSwitch (*e))
        {
            sprite.shownWhen = e->kind == elements::Kind::modelSwitch ? PaintedSprite::ShownWhen::secondChoice
                                                                      : PaintedSprite::ShownWhen::switchOn;
            sprite.switchValue = parameterTree.getRawParameterValue (e->parameter);
        }

        paintedSprites.push_back (sprite);
    }

    backgroundStale = true;
}

bool OmbrixEditor::isDrawnByWindow (const SkinElement& element) const
{
    const auto& name = element.name;

    if (name.contains ("faceplate") || name.contains ("vuneedlecover-visualfix") || name.contains ("vuneedle-meter")
        || name.endsWith ("-knob"))
        return false;

    if (findSelectorSpec (name) != nullptr)
        return false;

    if (name.endsWith ("-visual") && (name.contains ("-cold-") || name.contains ("-warm-") || name.contains ("-hot-")))
        return false;

    // An LED over the same rectangle draws this sprite itself.
    const auto sameRectangle = [&element] (const OmbrixLED* led) {
        const auto& e = led->getElement();
        return e.x == element.x && e.y == element.y && e.width == element.width && e.height == element.height;
    };

    return std::none_of (ledWidgets.begin(), ledWidgets.end(), sameRectangle);
}

//==============================================================================
bool OmbrixEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    const auto code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());
    const bool undoKey = code == 'z' && ! mods.isShiftDown();
    const bool redoKey = (code == 'z' && mods.isShiftDown()) || (code == 'y' && ! mods.isShiftDown());
    if (undoKey && presetBarHooks.undo)
        presetBarHooks.undo();
    else if (redoKey && presetBarHooks.redo)
        presetBarHooks.redo();
    else
        return false;
    return true;
}

void OmbrixEditor::resized()
{
    const auto canvas = getCanvasSize();
    const int width = getWidth();
    const int height = getHeight();

    scale = (float) width / (float) std::max (canvas.x, 1);
    backgroundStale = true;

    reportWidth();
    layoutControls();

    // The bar scales with the window: at the default half-size canvas it is 34 high.
    if (presetBar != nullptr)
    {
        const float p = 2.0f * scale;
        const int barHeight = std::max (28, juce::roundToInt (p * 34.0f));
        const int margin = std::max (4, juce::roundToInt (p * 8.0f));
        presetBar->setUiScale (p);
        presetBar->setBounds (margin, margin, std::max (200, width - 2 * margin), barHeight);
    }

    // The guide keeps its own logical size, scaled uniformly and centred.
    const float k = std::min ((float) height * 0.001457726f, (float) width * 0.0007204611f);
    const auto overlayTransform = juce::AffineTransform::scale (k).translated (((float) width - guideWidth * k) * 0.5f,
                                                                               ((float) height - guideHeight * k) * 0.5f);

    if (dimVeil != nullptr)
        dimVeil->setBounds (getLocalBounds());

    if (cornerHandle != nullptr)
    {
        const int side = std::max (36, juce::roundToInt (scale * 72.0f));
        cornerHandle->setBounds (width - side, height - side, side, side);
        cornerHandle->colour = skinName == "nevy" ? juce::Colours::white.withAlpha (0.3f)
                                                  : juce::Colours::black.withAlpha (0.35f);
        cornerHandle->repaint();
    }

    if (guidePopup != nullptr)
    {
        guidePopup->setBounds (0, 0, guideWidth, guideHeight);
        guidePopup->setTransform (overlayTransform);
    }
}

juce::Rectangle<int> OmbrixEditor::scaledBounds (float x, float y, float w, float h) const
{
    return { juce::roundToInt (x * scale), juce::roundToInt (y * scale),
             juce::roundToInt (w * scale), juce::roundToInt (h * scale) };
}

void OmbrixEditor::layoutControls()
{
    const auto canvas = getCanvasSize();

    const auto place = [&] (juce::Component* widget, const SkinElement& element, float dx, float dy) {
        const auto area = elementArea (element, canvas);
        widget->setBounds (scaledBounds (area.getX() - dx, area.getY() - dy,
                                         area.getWidth() + 2.0f * dx, area.getHeight() + 2.0f * dy));
    };

    // A knob's bubble and turning sprite need room beside and above its element.
    for (auto* knob : knobWidgets)
        place (knob, knob->getElement(), 30.0f, 8.0f);
    for (auto* led : ledWidgets)
        place (led, led->getElement(), 0.0f, 0.0f);
    for (auto* needle : needleWidgets)
        place (needle, needle->getElement(), 80.0f, 80.0f);
    for (auto* cover : coverLayers)
        place (cover, cover->getElement(), 0.0f, 0.0f);
    for (auto* visual : visualWidgets)
        place (visual, visual->getElement(), 0.0f, 0.0f);
    for (auto* area : clickAreas)
        place (area, area->getElement(), 0.0f, 0.0f);
    if (loudnessReadout != nullptr)
        place (loudnessReadout.get(), loudnessElement, 0.0f, 0.0f);
    for (auto* veil : sectionVeils)
        place (veil, veil->getElement(), 0.0f, 0.0f);
    // A turned selector sprite reaches beyond its element.
    for (auto* selector : selectorWidgets)
    {
        const auto& element = selector->getElement();
        place (selector, element, (float) (element.width / 2), (float) (int) (0.3f * (float) element.height));
    }
}

void OmbrixEditor::reportWidth()
{
    if (! ready)
        return;

    const int width = getWidth();
    const bool dragging = cornerDragActive || juce::Time::getMillisecondCounter() - lastDragEndMs < dragSettleMs;
    const bool deferred = ! settingSize && dragging && requestedWidth > 0
                          && std::abs (width - requestedWidth) > widthTolerance;

    if (! deferred)
    {
        if (skinHooks.setSavedWidth && width > 0)
            skinHooks.setSavedWidth (width);
        return;
    }

    // A size the host imposes during a drag is not stored: the drag's own size is
    // applied again once the host's resize has run.
    if (! widthReapplyPending)
    {
        widthReapplyPending = true;
        juce::MessageManager::callAsync ([safe = selfReference] {
            if (auto* editor = safe.getComponent())
                editor->reapplyRequestedWidth();
        });
    }
}

void OmbrixEditor::reapplyRequestedWidth()
{
    widthReapplyPending = false;

    if (! cornerDragActive && juce::Time::getMillisecondCounter() - lastDragEndMs >= dragSettleMs)
        return;

    if (requestedWidth > 0 && std::abs (getWidth() - requestedWidth) > widthTolerance)
        setEditorWidth (requestedWidth);
}

void OmbrixEditor::setEditorWidth (int width)
{
    const auto canvas = getCanvasSize();
    const int minimumWidth = juce::roundToInt (std::max (minScale, 0.25f) * (float) canvas.x);
    const int maximumWidth = juce::roundToInt ((float) canvas.x * 1.25f);
    const int newWidth = width < minimumWidth ? minimumWidth : std::min (width, maximumWidth);
    const int newHeight = juce::roundToInt ((double) newWidth * (double) canvas.y / (double) canvas.x);

    requestedWidth = newWidth;

    if (newWidth == getWidth() && newHeight == getHeight())
        return;

    {
        const juce::ScopedValueSetter<bool> guard (settingSize, true);
        setSize (newWidth, newHeight);
    }
    repaint();
}

void OmbrixEditor::updateSizeLimits()
{
    const auto canvas = getCanvasSize();
    double minimum = 0.25;

    const auto toggle = std::find_if (skin.elements.begin(), skin.elements.end(),
                                      [] (const SkinElement& e) { return e.name == elements::action (elements::Kind::skinToggle).name; });

    if (toggle != skin.elements.end() && toggle->y > 0)
    {
        // The smallest scale that keeps the skin toggle below the preset bar, whose
        // height plus margin at scale s is max(68 s, 28) + max(16 s, 4).
        const double y = toggle->y;
        const double gap = std::min (y * 0.5 - 42.0, 0.0) + 1.0;
        minimum = 0.5;
        double s = 0.25;

        for (int candidate = 0; candidate < 50; ++candidate, s += 0.005)
            if (s * y - (std::max (s * 68.0, 28.0) + std::max (s * 16.0, 4.0)) >= gap)
            {
                minimum = s;
                break;
            }
    }

    minScale = (float) std::max (minimum, 0.25);

    setResizeLimits (juce::roundToInt ((float) canvas.x * minScale), juce::roundToInt ((float) canvas.y * minScale),
                     juce::roundToInt ((float) canvas.x * 1.25f), juce::roundToInt ((float) canvas.y * 1.25f));

    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio ((double) canvas.x / (double) canvas.y);

    setEditorWidth (getWidth() > 0 ? getWidth() : juce::roundToInt ((float) canvas.x * 0.5f));
}

void OmbrixEditor::restoreSavedWidth()
{
    if (! firstTickDone)
    {
        firstTickDone = true;
        if (initialWidth > 0 && initialWidth != getWidth())
            setEditorWidth (initialWidth);
    }

    if (skinHooks.getSavedWidthRevision && skinHooks.getSavedWidth)
    {
        const auto revision = skinHooks.getSavedWidthRevision();
        if (revision != savedWidthRevision)
        {
            savedWidthRevision = revision;
            if (const int saved = skinHooks.getSavedWidth(); saved > 0)
                setEditorWidth (saved);
        }
    }
}

//==============================================================================
void OmbrixEditor::timerCallback()
{
    if (switchRepaintRequested.exchange (false, std::memory_order_relaxed))
        repaint();

    feedLeds();

    for (auto* led : ledWidgets)
    {
        led->ownerTick();
        if (led->takeRepaintRequest())
            lampRepaints.push_back (led->getBoundsInParent());
    }
    repaintLamps();

    for (auto* needle : needleWidgets)
        needle->ownerTick();
    for (auto* visual : visualWidgets)
        visual->ownerTick();
    for (auto* selector : selectorWidgets)
        selector->ownerTick();
    if (loudnessReadout != nullptr)
        loudnessReadout->refresh();
    for (auto* veil : sectionVeils)
        veil->ownerTick();

    restoreSavedWidth();
}

void OmbrixEditor::repaintLamps()
{
    // A ladder's lamps sit a few pixels apart and often change together: repainting a
    // column as one area costs the gaps but saves a region, and with it a pass over
    // every region for each child the window paints and a copy to the screen.
    const int gap = std::max (2, juce::roundToInt (scale * 12.0f));
    auto& areas = lampRepaints;
    const auto size = [] (juce::Rectangle<int> r) { return (juce::int64) r.getWidth() * r.getHeight(); };

    // Two areas merge when they nearly touch and their union is not much more than both.
    for (size_t i = 0; i < areas.size();)
    {
        bool merged = false;
        for (size_t j = i + 1; j < areas.size() && ! merged; ++j)
        {
            const auto both = areas[i].getUnion (areas[j]);
            if (areas[i].expanded (gap).intersects (areas[j]) && size (both) * 2 <= (size (areas[i]) + size (areas[j])) * 3)
            {
                areas[i] = both;
                areas.erase (areas.begin() + (std::ptrdiff_t) j);
                merged = true;
            }
        }
        // A grown area may now reach one it passed over: look at it again.
        if (! merged)
            ++i;
    }

    for (const auto& area : areas)
        repaint (area);

    areas.clear();
}

void OmbrixEditor::feedLeds()
{
    for (const auto& binding : meterLedBindings)
        if (binding.led != nullptr && binding.tap)
            binding.led->setLevel (binding.tap());

    const bool powered = meteringTaps.isPowered ? meteringTaps.isPowered() : true;

    // An unpowered clip lamp gets the silence level: at 0 dB the clip mode would
    // light it fully.
    for (const auto& binding : clipLedBindings)
        if (binding.led != nullptr)
        {
            if (! powered)
                binding.led->setLevel (-120.0f);
            else if (binding.tap)
                binding.led->setLevel (binding.tap());
        }

    for (auto* led : enableLeds)
        led->setDimmed (! powered);

    for (const auto& binding : reductionLedBindings)
        if (binding.led != nullptr && binding.tap)
            binding.led->setLevel (binding.tap());

    if (meteringTaps.getCorrelation && ! correlationLeds.empty())
    {
        const float correlation = meteringTaps.getCorrelation();
        for (auto* led : correlationLeds)
            led->setLevel (correlation);
    }
}

void OmbrixEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    DebugLog::getInstance().logParameter (parameterID, newValue);

    if (! isSwitchParameter (parameterID))
        return;

    if (isMessageThread())
    {
        juce::MessageManager::callAsync ([safe = selfReference] {
            if (auto* editor = safe.getComponent())
                editor->repaint();
        });
    }
    else
    {
        switchRepaintRequested.store (true, std::memory_order_relaxed);
    }
}

void OmbrixEditor::componentVisibilityChanged (juce::Component& component)
{
    if (dimVeil == nullptr || &component != guidePopup.get())
        return;

    if (guidePopup->isVisible())
    {
        dimVeil->setVisible (true);
        dimVeil->toFront (false);
        guidePopup->toFront (false);
    }
    else
    {
        dimVeil->setVisible (false);
    }
}

//==============================================================================
OmbrixEditor::CornerResizeHandle::CornerResizeHandle (OmbrixEditor& owner, juce::ComponentBoundsConstrainer* boundsConstrainer)
    : juce::ResizableCornerComponent (&owner, boundsConstrainer),
      editor (owner),
      constrainer (boundsConstrainer)
{
}

bool OmbrixEditor::CornerResizeHandle::hitTest (int, int)
{
    return true;
}

void OmbrixEditor::CornerResizeHandle::mouseDown (const juce::MouseEvent& event)
{
    startPosition = event.getScreenPosition().toFloat();
    startBounds = editor.getBounds();

    if (constrainer != nullptr)
        constrainer->resizeStart();

    editor.cornerDragActive = true;
    editor.requestedWidth = editor.getWidth();
    // The opening width is only re-applied against a host's resize: once the user has
    // taken the corner, the first tick must not snap the window back.
    editor.firstTickDone = true;
}

void OmbrixEditor::CornerResizeHandle::mouseDrag (const juce::MouseEvent& event)
{
    const auto position = event.getScreenPosition().toFloat();
    const int dx = juce::roundToInt (position.x - startPosition.x);
    const int dy = juce::roundToInt (position.y - startPosition.y);
    const juce::Rectangle<int> bounds (startBounds.getX(), startBounds.getY(),
                                       std::max (0, startBounds.getWidth() + dx), std::max (0, startBounds.getHeight() + dy));
    {
        const juce::ScopedValueSetter<bool> guard (editor.settingSize, true);

        if (constrainer != nullptr)
            constrainer->setBoundsForComponent (&editor, bounds, false, false, true, true);
        else
            editor.setBounds (bounds);
    }

    editor.requestedWidth = editor.getWidth();
}

void OmbrixEditor::CornerResizeHandle::mouseUp (const juce::MouseEvent&)
{
    if (constrainer != nullptr)
        constrainer->resizeEnd();

    editor.cornerDragActive = false;
    editor.lastDragEndMs = juce::Time::getMillisecondCounter();
}

void OmbrixEditor::CornerResizeHandle::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float thickness = std::max (w * 0.1f, 1.5f);

    g.setColour (colour);

    for (int i = 1; i <= 3; ++i)
    {
        const float d = (float) i * w * 0.25f - w * 0.08f;
        g.drawLine (d, h, w, d, thickness);
    }
}

} // namespace ombrix::gui
