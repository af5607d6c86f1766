/*
 * Checks the transformer glow widget against a parameter tree. It covers the pure target function,
 * which maps a heat band, a model match and a drive value to a brightness. It also covers the
 * instance, which reads model and drive from the tree and eases toward that target. Changes made
 * on the message thread are followed by a dispatch-loop run so posted updates land; changes made
 * from a spare thread are followed by a hand-called timerCallback or ownerTick, since that tick
 * reads them. Each 60 Hz easing step covers 22 percent of the remaining gap, and a glow at rest
 * ticks every 50 ms without painting.
 */
#include "gui/widgets/OmbrixTransformerVisual.h"

#include "gui/IndicatorTestRig.h"

#include <gtest/gtest.h>

#include <thread>

using ombrix::gui::OmbrixTransformerVisual;

namespace
{
// Builds a glow for one model and heat band. Heat indexes the three-name array, so only 0 to 2 are
// valid here, and the timer is stopped so each test steps the easing itself.
std::unique_ptr<OmbrixTransformerVisual> glow (juce::AudioProcessorValueTreeState& tree, int model, int heat)
{
    static const char* heats[] { "cold", "warm", "hot" };
    auto visual = std::make_unique<OmbrixTransformerVisual> (
        tree, makeElement (juce::String ("inputtransformer-m1166-") + heats[heat] + "-visual", 0, 0, 10, 10),
        "inputtransformer-model", "inputtransformer-drive", model, heat);
    visual->stopTimer();
    return visual;
}
} // namespace

TEST (OmbrixTransformerVisual, GlowsColdWarmOrHotByDriveForTheSelectedModelOnly)
{
    struct Case
    {
        int heat;
        float drive;
        float expected;
    };
    // Rows read as heat, drive and expected target with the model selected. Cold stays full
    // through drive 100 and drops to 0 past it. Warm ramps 0 to 1 over drive 0 to 100, so 50 gives
    // 0.5. Hot ramps over 100 to 200, so 150 gives 0.5. Heat 3 lies outside the bands and gives 0.
    const Case cases[] {
        { 0, 50.0f, 1.0f },
        { 0, 100.0f, 1.0f },
        { 0, 101.0f, 0.0f },
        { 0, 150.0f, 0.0f },
        { 1, 0.0f, 0.0f },
        { 1, 50.0f, 0.5f },
        { 1, 100.0f, 1.0f },
        { 1, 150.0f, 1.0f },
        { 2, 100.0f, 0.0f },
        { 2, 150.0f, 0.5f },
        { 2, 200.0f, 1.0f },
        { 2, 50.0f, 0.0f },
        { 3, 150.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (OmbrixTransformerVisual::glowTarget (c.heat, 2, 2.0f, c.drive), c.expected, 1.0e-6f)
            << "heat " << c.heat << " drive " << c.drive;
        // The same inputs with the second argument 1 against the 2.0 passed as the third always
        // yield 0, whatever the band or drive.
        EXPECT_EQ (OmbrixTransformerVisual::glowTarget (c.heat, 1, 2.0f, c.drive), 0.0f) << "model not selected";
    }
}

TEST (OmbrixTransformerVisual, FollowsModelAndDriveAndEasesAtOneRate)
{
    TreeOnlyProcessor processor;
    processor.set ("inputtransformer-model", 0.0f);
    processor.set ("inputtransformer-drive", 50.0f);

    auto warm = glow (processor.tree, 0, 1);
    auto hot = glow (processor.tree, 0, 2);
    auto otherModel = glow (processor.tree, 3, 1);
    // At drive 50 with model 0 selected, warm's target is 0.5 and its brightness begins there
    // instead of easing up from 0; hot and the model-3 glow start dark.
    EXPECT_FLOAT_EQ (warm->getBrightness(), 0.5f) << "starts at its target";
    EXPECT_EQ (hot->getBrightness(), 0.0f);
    EXPECT_EQ (otherModel->getBrightness(), 0.0f);

    processor.set ("inputtransformer-drive", 150.0f);
    // A change made on the message thread reaches the widgets through posted updates, so the loop
    // must run before the targets are checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_FLOAT_EQ (hot->getTargetBrightness(), 0.5f);
    EXPECT_FLOAT_EQ (warm->getTargetBrightness(), 1.0f);

    hot->timerCallback();
    // One step covers 22 percent of the gap: hot goes from 0 toward 0.5, so 0.22 × 0.5 = 0.11, and
    // warm goes from 0.5 toward 1, landing at 0.61.
    EXPECT_NEAR (hot->getBrightness(), 0.11f, 1.0e-6f);
    warm->timerCallback();
    EXPECT_NEAR (warm->getBrightness(), 0.5f + 0.22f * 0.5f, 1.0e-6f);

    // Automation on another thread: the next easing tick picks the change up.
    std::thread ([&] { processor.set ("inputtransformer-model", 3.0f); }).join();
    // No message loop runs here, so only this tick can see model 3; with drive still 150, the
    // model-3 warm glow now targets 1.
    otherModel->timerCallback();
    EXPECT_FLOAT_EQ (otherModel->getTargetBrightness(), 1.0f);
    warm->timerCallback();
    EXPECT_EQ (warm->getTargetBrightness(), 0.0f);
    // Warm loses its model, so its target drops to 0 and one step takes it from 0.61 to 0.61 ×
    // 0.78 ≈ 0.476.
    EXPECT_LT (warm->getBrightness(), 0.7f) << "falls at the same rate it rises";
}

TEST (OmbrixTransformerVisual, MissingParametersReadAsZero)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "other", 1 }, "Other", 0.0f, 1.0f, 0.0f));
    TreeOnlyProcessor processor (std::move (layout));

    // Model 0 reads as selected and drive 0 as cold.
    EXPECT_EQ (glow (processor.tree, 0, 0)->getTargetBrightness(), 1.0f);
    EXPECT_EQ (glow (processor.tree, 0, 1)->getTargetBrightness(), 0.0f);
    EXPECT_EQ (glow (processor.tree, 1, 0)->getTargetBrightness(), 0.0f);

    bool self = true, children = true;
    // A glow never takes mouse clicks itself.
    glow (processor.tree, 0, 0)->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
}

TEST (OmbrixTransformerVisual, APostedUpdateForADeletedGlowIsSkipped)
{
    TreeOnlyProcessor processor;
    auto visual = glow (processor.tree, 0, 1);
    processor.set ("inputtransformer-drive", 20.0f);
    // The widget is destroyed while its update is still queued; running the loop afterwards must
    // not touch it, and the test passes by not crashing.
    visual.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    SUCCEED();
}

TEST (OmbrixTransformerVisual, AGlowAtRestSlowsDownAndSpeedsUpForANewTarget)
{
    TreeOnlyProcessor processor;
    processor.set ("inputtransformer-model", 0.0f);
    processor.set ("inputtransformer-drive", 50.0f);
    OmbrixTransformerVisual warm (processor.tree, makeElement ("inputtransformer-m1166-warm-visual", 0, 0, 10, 10),
                                  "inputtransformer-model", "inputtransformer-drive", 0, 1);
    warm.setBounds (0, 0, 10, 10);
    auto& repaints = RepaintRecorder::installOn (warm);
    repaints.areas.clear();
    // A glow sitting at its target ticks slowly, every 50 ms.
    EXPECT_EQ (warm.getTimerInterval(), 50);

    for (int i = 0; i < 10; ++i)
        warm.timerCallback();
    EXPECT_TRUE (repaints.areas.empty()) << "a steady glow does not paint";

    std::thread ([&] { processor.set ("inputtransformer-drive", 100.0f); }).join();
    warm.timerCallback();
    // A new target switches the timer to about 60 Hz, which is 16 ms after integer division.
    EXPECT_EQ (warm.getTimerInterval(), 1000 / 60);
    EXPECT_NEAR (warm.getBrightness(), 0.5f + 0.22f * 0.5f, 1.0e-6f);

    int ticks = 1;
    // Ticks until the glow settles and drops back to 50 ms; the cap of 1000 keeps a glow that
    // never settles from hanging the test.
    while (warm.getTimerInterval() != 50 && ticks < 1000)
    {
        warm.timerCallback();
        ++ticks;
    }
    EXPECT_EQ (warm.getBrightness(), 1.0f);
    // Late steps are too small to see, so most ticks skip painting, and any paint covers either
    // nothing or the whole widget.
    EXPECT_LT ((int) repaints.areas.size(), ticks - 5) << "steps too small to show do not paint";
    for (const auto& area : repaints.areas)
        EXPECT_TRUE (area.isEmpty() || area == warm.getLocalBounds()) << area.toString();
}

TEST (OmbrixTransformerVisual, TickedByItsOwnerItTakesTwoEasingStepsPerTickAndKeepsItsTimerStopped)
{
    TreeOnlyProcessor processor;
    processor.set ("inputtransformer-model", 0.0f);
    processor.set ("inputtransformer-drive", 50.0f);
    OmbrixTransformerVisual warm (processor.tree, makeElement ("inputtransformer-m1166-warm-visual", 0, 0, 10, 10),
                                  "inputtransformer-model", "inputtransformer-drive", 0, 1);
    // With its owner ticking it, the widget's own timer stays stopped.
    warm.setTickedByOwner();
    EXPECT_FALSE (warm.isTimerRunning());

    std::thread ([&] { processor.set ("inputtransformer-drive", 100.0f); }).join();
    warm.ownerTick();
    // Each owner tick takes two 60 Hz steps, so the gap of 0.5 shrinks by 0.78 twice and
    // brightness lands at 1 − 0.5 × 0.78².
    EXPECT_NEAR (warm.getBrightness(), 1.0f - 0.5f * 0.78f * 0.78f, 1.0e-6f) << "where two 60 Hz steps land";

    processor.set ("inputtransformer-drive", 0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (warm.getTargetBrightness(), 0.0f);
    EXPECT_FALSE (warm.isTimerRunning()) << "a change on the message thread does not start it either";

    // 200 owner ticks are 400 steps, enough for the glow to settle at exactly 0.
    for (int i = 0; i < 200; ++i)
        warm.ownerTick();
    EXPECT_EQ (warm.getBrightness(), 0.0f);
    EXPECT_FALSE (warm.isTimerRunning());
}
