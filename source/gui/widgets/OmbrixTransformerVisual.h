#pragma once

#include "gui/skin/SkinData.h"
#include "gui/skin/StretchedSprite.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace ombrix::gui
{

// The cold, warm or hot glow of one transformer model, following the transformer's
// model and drive parameters.
class OmbrixTransformerVisual : public juce::Component,
                                public juce::Timer,
                                private juce::AudioProcessorValueTreeState::Listener
{
public:
    enum Heat
    {
        cold = 0,
        warm = 1,
        hot = 2
    };

    // Message thread. Listens to both parameters and eases at 60 Hz while the glow
    // moves; at rest it only looks for changes heard on other threads, at a slow pace.
    OmbrixTransformerVisual (juce::AudioProcessorValueTreeState& parameterTree, const SkinElement& element,
                             const juce::String& modelParameterId, const juce::String& driveParameterId,
                             int modelIndex, int heat);
    ~OmbrixTransformerVisual() override;

    // The glow of `heat` for the model at `modelIndex` while `selectedModel` is chosen
    // and the drive is `drivePercent`.
    static float glowTarget (int heat, int modelIndex, float selectedModel, float drivePercent) noexcept;

    const SkinElement& getElement() const noexcept { return element; }
    int getModelIndex() const noexcept { return modelIndex; }
    int getHeat() const noexcept { return heat; }
    const juce::String& getModelParameterId() const noexcept { return modelParameterId; }
    const juce::String& getDriveParameterId() const noexcept { return driveParameterId; }
    float getTargetBrightness() const noexcept { return targetBrightness; }
    float getBrightness() const noexcept { return brightness; }

    // Draws its sprite through the window's shared stretched copies from now on.
    void shareStretchedCopies (std::shared_ptr<StretchedSpriteCache> copies) { sprite.shareCopies (std::move (copies)); }

    void paint (juce::Graphics&) override;
    // One step of the 60 Hz easing.
    void timerCallback() override;

    // From now on the owner calls ownerTick thirty times a second and the glow's own
    // timer stays stopped.
    void setTickedByOwner();
    // Two steps of the easing, as the glow's own 60 Hz timer would make them.
    void ownerTick();

private:
    void easeOneStep();
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void updateTarget();
    float readRaw (const juce::String& parameterId) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    const SkinElement element;
    const juce::String modelParameterId, driveParameterId;
    const int modelIndex;
    const int heat;
    float targetBrightness = 0.0f;
    float brightness = 0.0f;
    float paintedBrightness = 0.0f; // the brightness of the last repaint asked for
    bool tickedByOwner = false;
    StretchedSprite sprite;

    static constexpr int easingIntervalMs = 1000 / 60;
    static constexpr int idlePollIntervalMs = 50;

    // Made here on the message thread and only copied where a change is heard there;
    // changes from other threads raise the flag for the easing timer instead.
    const juce::Component::SafePointer<OmbrixTransformerVisual> selfReference { this };
    std::atomic<bool> targetStale { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixTransformerVisual)
};

} // namespace ombrix::gui
