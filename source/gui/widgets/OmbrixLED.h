#pragma once

#include "gui/widgets/ClickGesture.h"
#include "gui/skin/SkinData.h"
#include "gui/skin/StretchedSprite.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <optional>

namespace ombrix::gui
{

// What an LED follows and how it reacts; the editor's builders fill one per lamp.
struct LedConfig
{
    int mode = 0;             // 0 switch, 1 choice, 2 level ladder, 3 reduction step, 4 correlation, 5 clip
    juce::String parameterID; // followed in modes 0 and 1
    int choiceIndex = 0;      // mode 1: the index that lights the lamp
    int ladderStep = 0;       // mode 3: the step number in dB
    int segment = 0;          // mode 4: segment 0 to 8
    bool inverted = false;    // mode 0: lit while the switch is off
    int fastResponse = 0;     // 1 selects the fast easing
    bool clickable = false;   // mode 0 toggles, mode 1 selects its choice
};

// A lamp sprite whose opacity eases toward a brightness computed from a parameter or
// from a meter level the editor hands it.
class OmbrixLED : public juce::Component,
                  public juce::Timer,
                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    enum Mode
    {
        switchMode = 0,
        choiceMode = 1,
        levelLadderMode = 2,
        reductionMode = 3,
        correlationMode = 4,
        clipMode = 5
    };

    // Message thread. Starts following the parameter (modes 0 and 1). The lamp eases at
    // 60 Hz while it moves; at rest its timer sleeps (meter lamps) or only looks for
    // changes heard on other threads at a slow pace (parameter lamps).
    OmbrixLED (juce::AudioProcessorValueTreeState& parameterTree, const SkinElement& element, LedConfig config);
    // Stops listening; ends a click gesture that is still open.
    ~OmbrixLED() override;

    // A meter value for modes 2 to 5 (dB, dB of reduction or correlation).
    void setLevel (float newLevel);
    // True while the processor is switched off: a switch lamp then glows at 0.2.
    void setDimmed (bool shouldBeDimmed);

    const SkinElement& getElement() const noexcept { return element; }
    const LedConfig& getConfig() const noexcept { return config; }
    float getLevel() const noexcept { return level; }
    bool isDimmed() const noexcept { return dimmed; }
    float getThresholdDb() const noexcept { return thresholdDb; }
    float getTargetBrightness() const noexcept { return targetBrightness; }
    float getBrightness() const noexcept { return brightness; }

    // The target a lamp of `config` shows for a meter `level` (modes 2 to 5) with
    // `thresholdDb` from its name (mode 2).
    static float meterTarget (const LedConfig& config, float level, float thresholdDb) noexcept;
    // The first piece of a "-"-separated name made only of digits, as an integer
    // (saturating at the largest int); none when no piece qualifies.
    static std::optional<int> firstNumberInName (const juce::String& name);
    // Minus that number; NaN when the name has none.
    static float thresholdFromName (const juce::String& name);

    // Draws its sprite through the window's shared stretched copies from now on.
    void shareStretchedCopies (std::shared_ptr<StretchedSpriteCache> copies) { sprite.shareCopies (std::move (copies)); }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    // One step of the 60 Hz easing.
    void timerCallback() override;

    // From now on the owner calls ownerTick thirty times a second and the lamp's own
    // timer stays stopped: lamps ticked together repaint in the same frame.
    void setTickedByOwner();
    bool isTickedByOwner() const noexcept { return tickedByOwner; }
    // Two steps of the easing: the course of the lamp's own 60 Hz timer, painted half
    // as often. A lamp ticked by its owner does not repaint itself: the owner asks
    // takeRepaintRequest after the tick and repaints neighbouring lamps together.
    void ownerTick();
    // True once after a tick that changed what the lamp shows.
    bool takeRepaintRequest() noexcept;

private:
    void easeOneStep();
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void updateTarget();
    void computeTarget();
    void settle();

    // True when the lamp drawn at brightness `a` can look different from one at `b`.
    static bool drawsDifferently (float a, float b) noexcept;

    juce::AudioProcessorValueTreeState& parameterTree;
    const SkinElement element;
    const LedConfig config;

    float level = 0.0f;
    bool dimmed = false;
    const float thresholdDb;
    float targetBrightness = 0.0f;
    float brightness = 0.0f;
    float paintedBrightness = 0.0f; // the brightness of the last repaint asked for
    bool asleep = false;            // the lamp stopped its own timer at rest
    bool tickedByOwner = false;
    bool repaintWanted = false;

    static constexpr int easingIntervalMs = 1000 / 60;
    static constexpr int idlePollIntervalMs = 50;

    ClickGesture click;
    StretchedSprite sprite;

    // Made here on the message thread; a change heard there only copies it. Changes
    // heard on other threads raise the flag, which the easing timer picks up: no
    // allocation and no weak reference on an audio thread.
    const juce::Component::SafePointer<OmbrixLED> selfReference { this };
    std::atomic<bool> targetStale { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixLED)
};

} // namespace ombrix::gui
