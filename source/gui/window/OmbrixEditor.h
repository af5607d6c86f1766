#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/window/EditorHooks.h"
#include "gui/window/ScopedParameterListeners.h"
#include "gui/widgets/LoudnessReadout.h"
#include "gui/widgets/OmbrixButton.h"
#include "gui/window/OmbrixGuidePopup.h"
#include "gui/widgets/OmbrixKnob.h"
#include "gui/widgets/OmbrixLED.h"
#include "gui/widgets/OmbrixSelector.h"
#include "gui/widgets/OmbrixTransformerVisual.h"
#include "gui/widgets/OmbrixVUNeedle.h"
#include "gui/presets/PresetBar.h"
#include "gui/skin/SkinCache.h"
#include "gui/skin/SkinData.h"
#include "gui/skin/StretchedSpriteCache.h"
#include "gui/window/SectionVeil.h"
#include "gui/window/VuNeedleCoverLayer.h"

namespace ombrix::gui
{

// The plug-in window. It paints the skin's faceplate and static sprites scaled to its
// own width; every live control is a child built from the skin's elements. Above the
// controls lie the preset bar, the guide with its veil and the resize corner. The
// window keeps the canvas aspect ratio within limits, reports its width for the host
// state, feeds the LEDs from the metering hooks and switches between "nevy" and "amok".
class OmbrixEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::AudioProcessorValueTreeState::Listener,
                     public juce::ComponentListener
{
public:
    // Intercepts every click over the window while the guide is open.
    class DimVeil : public juce::Component
    {
    public:
        DimVeil();
        void paint (juce::Graphics&) override;
    };

    // The resize grip in the bottom-right corner: its whole square takes the mouse,
    // and the drag runs through the editor's constrainer so limits and aspect hold.
    class CornerResizeHandle : public juce::ResizableCornerComponent
    {
    public:
        CornerResizeHandle (OmbrixEditor& editor, juce::ComponentBoundsConstrainer* constrainer);

        bool hitTest (int x, int y) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        juce::Colour colour { juce::Colours::black.withAlpha (0.35f) };

    private:
        OmbrixEditor& editor;
        juce::ComponentBoundsConstrainer* constrainer;
        juce::Rectangle<int> startBounds;
        juce::Point<float> startPosition;
    };

    // An LED fed by the window's timer from one tap.
    struct LedBinding
    {
        OmbrixLED* led = nullptr;
        std::function<float()> tap;
    };

    OmbrixEditor (juce::AudioProcessor& processor,
                  juce::AudioProcessorValueTreeState& parameterTree,
                  MeteringTaps meteringTaps,
                  SkinHooks skinHooks,
                  PreviousValueHooks previousValueHooks,
                  PresetBarHooks presetBarHooks,
                  SkinCache* skinCache);
    ~OmbrixEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Ctrl+Z takes the last edit back, Ctrl+Shift+Z and Ctrl+Y do it again.
    bool keyPressed (const juce::KeyPress&) override;
    void timerCallback() override;

    // Runs on whichever thread changed the parameter.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void componentVisibilityChanged (juce::Component&) override;

    // Sets the size for a width, clamped to the limits, with the canvas aspect ratio.
    void setEditorWidth (int width);
    // Minimum scale, resize limits and aspect ratio from the loaded skin.
    void updateSizeLimits();

    // Makes the named skin current when it can be loaded; false leaves everything as it was.
    bool loadSkin (const juce::String& name);

    // Switches between "nevy" and "amok". The switch runs from the message queue, never
    // inside the caller: the click area that asks for it is among the controls the
    // switch deletes.
    void toggleSkin();
    void rebuildAll();

    static bool isSwitchParameter (const juce::String& parameterID);

    // What the tests and tools look at.
    const juce::String& getSkinName() const noexcept { return skinName; }
    const SkinData& getSkin() const noexcept { return skin; }
    float getScale() const noexcept { return scale; }
    float getMinScale() const noexcept { return minScale; }
    const juce::OwnedArray<OmbrixLED>& getLedWidgets() const noexcept { return ledWidgets; }
    const juce::OwnedArray<OmbrixButton>& getClickAreas() const noexcept { return clickAreas; }
    // Null when the skin has no display for it.
    LoudnessReadout* getLoudnessReadout() const noexcept { return loudnessReadout.get(); }
    const juce::OwnedArray<SectionVeil>& getSectionVeils() const noexcept { return sectionVeils; }

    // How much the window itself has painted since it opened: paint calls and the
    // pixels of their clip bounds. Load-independent figures for the benchmarks.
    struct PaintCounts
    {
        juce::uint64 calls = 0;
        juce::uint64 pixels = 0;
    };
    const PaintCounts& getPaintCounts() const noexcept { return paintCounts; }
    const StretchedSpriteCache& getStretchedCopies() const noexcept { return *stretchedCopies; }
    // How many sprites the window draws itself: faceplates and static sprites.
    size_t getNumSpritesDrawn() const noexcept { return faceplateSprites.size() + paintedSprites.size(); }
    CornerResizeHandle* getCornerHandle() const noexcept { return cornerHandle.get(); }
    DimVeil* getDimVeil() const noexcept { return dimVeil.get(); }
    OmbrixGuidePopup* getGuidePopup() const noexcept { return guidePopup.get(); }
    PresetBar* getPresetBar() const noexcept { return presetBar.get(); }

    // The canvas the sizes come from: the loaded skin's, else the default canvas (also
    // for a skin that declares a width or height of 0 or less).
    juce::Point<int> getCanvasSize() const noexcept;

    static constexpr int defaultCanvasWidth = SkinData::defaultCanvasWidth;
    static constexpr int defaultCanvasHeight = SkinData::defaultCanvasHeight;

private:
    friend class CornerResizeHandle;

    // The controls (OmbrixEditorControls.cpp).
    void buildControls();
    void buildKnobs();
    void buildLEDs();
    void buildVUNeedles();
    void buildTransformerVisuals();
    void buildSectionVeils();
    void buildButtons();
    void buildLoudnessReadout();

    void performSkinToggle();
    void reportWidth();
    void reapplyRequestedWidth();
    void restoreSavedWidth();
    void layoutControls();
    // Draws the faceplates and the painted sprites shown by `shown` (by painted sprite).
    void paintElements (juce::Graphics&, const std::vector<bool>& shown);
    // Reads every painted sprite's switch once into `shown`, which it returns.
    const std::vector<bool>& readSpritesShown (std::vector<bool>& shown) const;
    void drawStretched (juce::Graphics&, size_t elementIndex, juce::Rectangle<int> bounds);
    bool isDrawnByWindow (const SkinElement&) const;
    void feedLeds();
    void repaintLamps();
    void collectPaintedSprites();
    bool isBackgroundCurrent (float physicalScale) const;
    bool composeBackground (float physicalScale);
    juce::Rectangle<int> scaledBounds (float x, float y, float w, float h) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    MeteringTaps meteringTaps;
    SkinHooks skinHooks;
    PreviousValueHooks previousValueHooks;
    SkinData skin;
    SkinCache* skinCache = nullptr;
    std::map<juce::String, SkinData> localSkins;
    float scale = 0.5f;
    unsigned savedWidthRevision = 0;
    bool ready = false;
    int initialWidth = 0;
    bool firstTickDone = false;
    float minScale = 0.25f;
    bool cornerDragActive = false;
    bool settingSize = false;
    bool widthReapplyPending = false;
    int requestedWidth = 0;
    juce::uint32 lastDragEndMs = 0;
    juce::OwnedArray<OmbrixKnob> knobWidgets;
    juce::OwnedArray<OmbrixLED> ledWidgets;
    juce::OwnedArray<OmbrixVUNeedle> needleWidgets;
    juce::OwnedArray<VuNeedleCoverLayer> coverLayers;
    juce::OwnedArray<OmbrixTransformerVisual> visualWidgets;
    juce::OwnedArray<OmbrixButton> clickAreas;
    juce::OwnedArray<OmbrixSelector> selectorWidgets;
    std::unique_ptr<LoudnessReadout> loudnessReadout;
    SkinElement loudnessElement;
    juce::OwnedArray<SectionVeil> sectionVeils;
    juce::String skinName { "nevy" };
    std::unique_ptr<DimVeil> dimVeil;
    std::unique_ptr<CornerResizeHandle> cornerHandle;
    std::unique_ptr<OmbrixGuidePopup> guidePopup;
    std::unique_ptr<PresetBar> presetBar;
    PresetBarHooks presetBarHooks;
    std::vector<LedBinding> meterLedBindings, clipLedBindings, reductionLedBindings;
    std::vector<OmbrixLED*> correlationLeds, enableLeds;
    PaintCounts paintCounts;
    std::vector<juce::Rectangle<int>> lampRepaints; // gathered during a tick

    // The sprites the window paints itself, found once per build: the faceplates, then
    // the static sprites with the switch value each one follows, if any.
    struct PaintedSprite
    {
        enum class ShownWhen
        {
            always,
            switchOn,
            secondChoice
        };

        size_t index = 0; // in skin.elements
        ShownWhen shownWhen = ShownWhen::always;
        const std::atomic<float>* switchValue = nullptr; // null: the parameter is missing, never shown

        bool isShown() const noexcept;
    };
    std::vector<size_t> faceplateSprites;
    std::vector<PaintedSprite> paintedSprites;

    // The background, the faceplates and every static sprite, composed at the window's
    // pixel size: a lamp or needle repainting thirty times a second then costs one copy
    // of what lies under it. Made again when the window's size or pixel scale, the skin
    // or a switch sprite's visibility changes.
    juce::Image background;
    float backgroundScale = 0.0f;
    std::vector<bool> backgroundSpritesShown; // by painted sprite
    std::vector<bool> directlyShown;          // the same for a paint straight onto the window
    bool backgroundStale = true;

    // The sprites stretched to their size in the window, one copy per sprite and size,
    // shared with the lamps, glows and cover layers: stretching on every repaint would
    // be most of its cost. Emptied when the skin changes.
    std::shared_ptr<StretchedSpriteCache> stretchedCopies = std::make_shared<StretchedSpriteCache>();

    // Made here, on the message thread; posted calls carry copies of it. A weak
    // reference is never made on another thread: a switch change arriving there only
    // raises switchRepaintRequested.
    juce::Component::SafePointer<OmbrixEditor> selfReference;
    // A switch changed on another thread: the next tick repaints (posting from there
    // would allocate on what may be the audio thread).
    std::atomic<bool> switchRepaintRequested { false };

    // The window's own parameter listeners: the switches, and every other parameter
    // while the debug log is on. Declared last, so that they are gone before anything
    // they could reach, and undone by themselves when the constructor throws.
    ScopedParameterListeners parameterListeners { parameterTree, *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixEditor)
};

} // namespace ombrix::gui
