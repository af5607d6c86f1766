#pragma once

#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/skin/ControlSpecs.h"
#include "gui/skin/SkinData.h"
#include "gui/widgets/OmbrixValueTooltip.h"

namespace ombrix
{
class BulkChangeHold;
}

namespace ombrix::gui
{

// The rotary control of the skinned editor: a skin sprite turned by a parameter's value.
// The parameter lives in a hidden slider joined to the tree by an attachment, so host
// automation and presets move the knob; every mouse interaction (drag, fine drag, wheel,
// typed value, Alt-click restore, the Shift link between the two gains) is handled here
// and reaches the host as exactly one change gesture per edit.
class OmbrixKnob : public juce::Component,
                   private juce::Slider::Listener
{
public:
    using ValueGetter = std::function<float (const juce::String&)>;
    using ValueSetter = std::function<void (const juce::String&, float)>;

    OmbrixKnob (juce::AudioProcessorValueTreeState& tree, const KnobSpec& spec, const SkinElement& element);
    ~OmbrixKnob() override;

    // The processor's value store: the value before the last edit (previous) and the
    // value the last edit left (settled), per parameter. Empty callbacks are skipped.
    void setPreviousValueHooks (ValueGetter getPreviousValue, ValueSetter setPreviousValue,
                                ValueGetter getSettledValue, ValueSetter setSettledValue);

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // What the widget shows and holds, for the window and for tests.
    // clang-format off
    double getValue() const                              { return slider.getValue(); }
    const KnobSpec& getSpec() const noexcept             { return spec; }
    const SkinElement& getElement() const noexcept       { return element; }
    bool hasParameter() const noexcept                   { return parameter != nullptr; }
    bool isDragging() const noexcept                     { return dragging; }
    bool isValueEditorOpen() const noexcept              { return valueEditor != nullptr; }
    juce::TextEditor* getValueEditor() const noexcept    { return valueEditor.get(); }
    OmbrixValueTooltip* getTooltip() const noexcept      { return tooltip.get(); }
    bool isListeningToWindow() const noexcept            { return listenedComponent != nullptr; }
    // clang-format on

    // The pointer angle in degrees for the current value: two linear halves that meet
    // at 0 degrees at mid travel.
    float getPointerAngleDegrees() const;
    static float pointerAngleDegrees (const KnobSpec& spec, double normalisedValue);
    juce::String getValueText() const;
    static juce::String formatValue (const KnobSpec& spec, float value);

    // Horizontal and vertical scale of the knob relative to its skin element grown by
    // 30 pixels left and right and 8 above and below.
    float getScaleX() const noexcept;
    float getScaleY() const noexcept;

    void openValueEditor();
    void commitValueEditor();
    void cancelValueEditor();
    void restoreValue();
    // Sets the parameter's default as one gesture; the value it leaves becomes the one
    // Alt-click brings back.
    void resetToDefault();
    // The right-click menu: "Default value", "Enter value..." and, when there is one to go
    // back to, "Previous value". The result goes to performContextMenuItem.
    enum ContextMenuItem
    {
        defaultValueItem = 1,
        enterValueItem,
        previousValueItem
    };
    juce::PopupMenu buildContextMenu() const;
    void performContextMenuItem (int item);
    void showTooltip();
    void hideTooltip();

private:
    // While the knob's own instance applies a preset, program or state.
    bool isHoldingBulkChange() const noexcept;

    void sliderValueChanged (juce::Slider*) override;
    double defaultValue() const;

    void beginLink();
    void endLink();
    void setLinkedDelta (double delta);

    void finishDrag();
    void stopListeningToWindow();
    void closeValueEditor();
    bool isPressInsideValueEditor (const juce::MouseEvent&) const;
    bool isOverKnob (juce::Point<int> localPoint);
    juce::Rectangle<float> getElementArea() const noexcept;
    juce::Font getEditorFont() const;

    float readSettled (const juce::String& id, float fallback) const;
    float readPrevious (const juce::String& id, float fallback) const;
    void writeSettled (const juce::String& id, float value) const;
    void writePrevious (const juce::String& id, float value) const;

    // One host gesture for an edit, or none when a running drag already holds one.
    std::unique_ptr<juce::Slider::ScopedDragNotification> openGestureUnlessDragging();
    double snapToRange (double value) const;

    //==============================================================================
    KnobSpec spec;
    SkinElement element;

    juce::Slider slider;
    juce::RangedAudioParameter* parameter = nullptr;
    // The hold of the knob's own instance: a preset it applies silences the knob.
    const BulkChangeHold* bulkChangeHold = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    std::unique_ptr<juce::Slider::ScopedDragNotification> dragNotification;

    bool hovering = false;
    bool dragging = false;
    double dragStartValue = 0.0;
    int dragStartY = 0;
    bool previousRecorded = false;

    struct ValueField : juce::TextEditor
    {
        bool keyPressed (const juce::KeyPress&) override;
        void returnPressed() override;
        void escapePressed() override;
    };
    std::unique_ptr<ValueField> valueEditor;
    double valueAtOpen = 0.0;
    bool closingEditor = false;
    juce::WeakReference<juce::Component> listenedComponent;

    std::unique_ptr<OmbrixValueTooltip> tooltip;

    ValueGetter getPreviousValueHook, getSettledValueHook;
    ValueSetter setPreviousValueHook, setSettledValueHook;

    juce::String linkedParameterId;
    juce::RangedAudioParameter* linkedParameter = nullptr;
    bool linkActive = false;
    double linkStartValue = 0.0;
    double linkedStartValue = 0.0;

    double wheelAccumulator = 0.0;
    juce::uint32 lastWheelTime = 0;
    bool wheelSeen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixKnob)
};

} // namespace ombrix::gui
