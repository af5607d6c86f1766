// The editor window rendered headless: what a person would see, its sizes and its
// skin switch, on fixture skins written into a temporary resources folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "gui/window/OmbrixEditor.h"
#include "gui/skin/SkinCache.h"
#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "support/ResourceFolders.h"

#include "gui/EditorTestSupport.h"
#include "gui/MessageLoopWaits.h"
#include "gui/IndicatorTestRig.h"
#include "processor/session/SessionTestSupport.h"

using namespace ombrix;
using namespace ombrix::testing;
using ombrix::gui::OmbrixEditor;

namespace
{

// What the processor's hooks would hold, kept where the test can see and change it.
struct HookRecord
{
    juce::String skinName = "nevy";
    juce::StringArray skinNamesSet;
    int savedWidth = 0;
    std::vector<int> widthsReported;
    unsigned revision = 0;
    bool powered = true;
};

// Counts the host notifications the editor sends.
struct HostDisplayCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        ++changes;
        last = details;
    }
    int changes = 0;
    ChangeDetails last;
};

class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture()
        : roots (folder.write ("T.vst3/Contents/x86_64-linux/T.so", "x"), folder / "user")
    {
    }

    ~EditorFixture() override
    {
        editor.reset();
        pump (5); // lets queued calls find their editor gone
    }

    juce::File skinsFolder() const { return folder / "T.vst3/Contents/Resources/skins"; }

    void writeBothSkins (int toggleY = 1250)
    {
        writeFixtureSkin (skinsFolder(), "nevy", 2776, 1372, fixtureElements (fixture::nevyFaceplate, toggleY));
        writeFixtureSkin (skinsFolder(), "amok", 2776, 1372, fixtureElements (fixture::amokFaceplate, toggleY));
    }

    std::unique_ptr<OmbrixEditor> open (bool withCache = true)
    {
        gui::MeteringTaps taps;
        taps.isPowered = [this] { return record.powered; };
        taps.getInputPeakDb = [] (int) { return -1.0f; };
        taps.getHfSoftClipPeakDb = [] { return -2.0f; };

        gui::SkinHooks skin;
        skin.getSkinName = [this] { return record.skinName; };
        skin.setSkinName = [this] (const juce::String& name) { record.skinNamesSet.add (name); record.skinName = name; };
        skin.getSavedWidth = [this] { return record.savedWidth; };
        skin.setSavedWidth = [this] (int width) { record.widthsReported.push_back (width); record.savedWidth = width; };
        skin.getSavedWidthRevision = [this] { return record.revision; };

        return std::make_unique<OmbrixEditor> (processor, processor.getParameterTree(), std::move (taps), std::move (skin),
                                               gui::PreviousValueHooks {}, gui::PresetBarHooks {},
                                               withCache ? &cache : nullptr);
    }

    void setParameter (const char* id, float normalised)
    {
        processor.getParameterTree().getParameter (id)->setValueNotifyingHost (normalised);
    }

    // The editor as a person sees it, also written out for a look.
    juce::Image snapshot (const juce::String& name)
    {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto out = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("ombrix-editor-snapshots")
                             .getChildFile (name + ".png");
        out.getParentDirectory().createDirectory();
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat().writeImageToStream (image, stream);
        return image;
    }

    // The colour at a point given in canvas pixels, at the editor's scale.
    static juce::Colour at (const juce::Image& image, float scale, int canvasX, int canvasY)
    {
        return image.getPixelAt (juce::roundToInt ((float) canvasX * scale), juce::roundToInt ((float) canvasY * scale));
    }

    TempFolder folder;
    ScopedResourceRootsOverride roots;
    Ombrix262Processor processor;
    gui::SkinCache cache;
    HookRecord record;
    std::unique_ptr<OmbrixEditor> editor;
};

juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> local)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, local, now, 1, false);
}

template <typename Widget>
Widget* findByElement (const juce::OwnedArray<Widget>& widgets, const juce::String& name)
{
    for (auto* w : widgets)
        if (w->getElement().name == name)
            return w;
    return nullptr;
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 12)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

::testing::AssertionResult shows (juce::Colour seen, juce::Colour expected)
{
    if (near (seen, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows " << seen.toDisplayString (false) << ", expected "
                                         << expected.toDisplayString (false);
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, OpensAtHalfTheCanvasShowingTheFaceplateAndStaticSprites)
{
    writeBothSkins();
    editor = open();

    EXPECT_EQ (editor->getWidth(), 1388);
    EXPECT_EQ (editor->getHeight(), 686);
    EXPECT_FLOAT_EQ (editor->getScale(), 0.5f);
    EXPECT_EQ (editor->getSkinName(), "nevy");
    EXPECT_TRUE (editor->isOpaque());

    const auto image = snapshot ("default-nevy");
    EXPECT_TRUE (shows (at (image, 0.5f, 700, 900), fixture::nevyFaceplate));
    EXPECT_TRUE (shows (at (image, 0.5f, 350, 240), fixture::label)) << "a static sprite is drawn over the faceplate";
    juce::Image windowOnly (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (windowOnly);
        editor->paint (g);
    }
    EXPECT_TRUE (shows (at (windowOnly, 0.5f, 460, 460), fixture::nevyFaceplate)) << "a knob sprite is the knob's to draw";
    EXPECT_TRUE (shows (at (image, 0.5f, 460, 460), fixture::knob)) << "and the knob draws it";
}

TEST_F (EditorFixture, SwitchSpritesFollowTheirParameters)
{
    writeBothSkins();
    editor = open();

    setParameter ("eq-sharp", 0.0f);
    setParameter ("hfsoftclip-model", 0.0f);
    auto image = snapshot ("switches-off");
    EXPECT_TRUE (shows (at (image, 0.5f, 1050, 630), fixture::nevyFaceplate));
    EXPECT_TRUE (shows (at (image, 0.5f, 1250, 630), fixture::nevyFaceplate));

    setParameter ("eq-sharp", 1.0f);
    setParameter ("hfsoftclip-model", 1.0f);
    pump (20);
    image = snapshot ("switches-on");
    EXPECT_TRUE (shows (at (image, 0.5f, 1050, 630), fixture::eqSharp));
    EXPECT_TRUE (shows (at (image, 0.5f, 1250, 630), fixture::modelSwitch));

    setParameter ("eq-sharp", 0.0f);
    image = snapshot ("switch-off-again");
    EXPECT_TRUE (shows (at (image, 0.5f, 1050, 630), fixture::nevyFaceplate));
}

TEST_F (EditorFixture, PartialRepaintsShowWhatAWholeRepaintShows)
{
    // A whole repaint draws the sprites onto the window; a partial one copies them from
    // the background composed once. Both must show the same, also after a switch sprite
    // appears and after a resize.
    writeBothSkins();
    editor = open();
    setParameter ("eq-sharp", 0.0f);

    const auto paintWindow = [this] (const juce::RectangleList<int>& region) {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        editor->paint (g);
        return image;
    };

    const auto expectSame = [&] (const char* when) {
        const auto scale = editor->getScale();
        const auto around = [scale] (int canvasX, int canvasY) {
            return juce::Rectangle<int> (juce::roundToInt ((float) canvasX * scale) - 20, juce::roundToInt ((float) canvasY * scale) - 15, 40, 30);
        };
        // A static sprite, the switch sprite and a stretch of bare faceplate, far apart.
        juce::RectangleList<int> region;
        region.add (around (350, 240));
        region.add (around (1050, 630));
        region.add (around (2500, 1200));

        const auto whole = paintWindow (editor->getLocalBounds());
        const auto part = paintWindow (region);

        int differing = 0;
        for (const auto& r : region)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    differing += whole.getPixelAt (x, y) == part.getPixelAt (x, y) ? 0 : 1;
        EXPECT_EQ (differing, 0) << when;

        const auto between = region.getBounds().getCentre();
        EXPECT_FALSE (region.containsPoint (between));
        EXPECT_EQ (part.getPixelAt (between.x, between.y).getAlpha(), 0) << when << ": only the regions are painted";
        return part;
    };

    auto part = expectSame ("opened");
    EXPECT_TRUE (shows (at (part, 0.5f, 1050, 630), fixture::nevyFaceplate));

    setParameter ("eq-sharp", 1.0f);
    part = expectSame ("switch on");
    EXPECT_TRUE (shows (at (part, 0.5f, 1050, 630), fixture::eqSharp)) << "the background follows the switch";

    editor->setEditorWidth (1000);
    expectSame ("resized");
}

TEST_F (EditorFixture, WithoutSkinsShowsTheMessageAtTheDefaultSize)
{
    editor = open();

    EXPECT_FALSE (editor->getSkin().loaded);
    EXPECT_EQ (editor->getWidth(), 1388);
    EXPECT_EQ (editor->getHeight(), 686);

    const auto image = snapshot ("missing-skin");
    EXPECT_TRUE (shows (image.getPixelAt (5, 5), juce::Colour (18, 18, 18)));

    int orange = 0;
    for (int y = 300; y < 386; ++y)
        for (int x = 400; x < 988; ++x)
            orange += near (image.getPixelAt (x, y), juce::Colour (0xFFFFA500), 40) ? 1 : 0;
    EXPECT_GT (orange, 100) << "the orange message stands in the middle";
}

TEST_F (EditorFixture, FallsBackToAmokKeepingTheRecordedName)
{
    writeFixtureSkin (skinsFolder(), "amok", 2776, 1372, fixtureElements (fixture::amokFaceplate));

    for (bool withCache : { true, false })
    {
        editor = open (withCache);
        EXPECT_EQ (editor->getSkinName(), "nevy");
        EXPECT_EQ (editor->getSkin().skinName, "amok");
        EXPECT_TRUE (shows (at (snapshot ("fallback-amok"), 0.5f, 700, 900), fixture::amokFaceplate));
    }
}

//==============================================================================
TEST_F (EditorFixture, WidthsClampToTheCanvasLimitsKeepingTheAspectRatio)
{
    writeBothSkins();
    editor = open();

    struct Case
    {
        int asked, width, height;
    };
    for (const auto c : { Case { 5000, 3470, 1715 }, Case { 100, 694, 343 }, Case { 1388, 1388, 686 },
                          Case { 2776, 2776, 1372 }, Case { 1200, 1200, 593 } })
    {
        editor->setEditorWidth (c.asked);
        EXPECT_EQ (editor->getWidth(), c.width) << c.asked;
        EXPECT_EQ (editor->getHeight(), c.height) << c.asked;
        EXPECT_FLOAT_EQ (editor->getScale(), (float) c.width / 2776.0f);
    }

    // A saved width beyond the limit opens at the limit.
    editor.reset();
    record.savedWidth = 5000;
    editor = open();
    EXPECT_EQ (editor->getWidth(), 3470);
    EXPECT_EQ (editor->getHeight(), 1715);
}

TEST_F (EditorFixture, MinimumScaleKeepsTheSkinToggleBelowThePresetBar)
{
    struct Case
    {
        int toggleY;
        float minScale;
    };
    // At y = 84 no candidate passes: the 0.5 fallback. At y = 98 the first scale that
    // passes, 29 / 82 = 0.3537 rounded up to the search's step, is 0.355.
    for (const auto c : { Case { 100, 0.35f }, Case { 98, 0.355f }, Case { 2000, 0.25f }, Case { 0, 0.25f }, Case { 84, 0.5f } })
    {
        writeBothSkins (c.toggleY);
        gui::SkinCache freshCache;
        editor = std::make_unique<OmbrixEditor> (processor, processor.getParameterTree(), gui::MeteringTaps {},
                                                 gui::SkinHooks {}, gui::PreviousValueHooks {}, gui::PresetBarHooks {},
                                                 &freshCache);
        EXPECT_NEAR (editor->getMinScale(), c.minScale, 1.0e-6) << "toggle at y " << c.toggleY;

        editor->setEditorWidth (1);
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (2776.0f * c.minScale)) << "toggle at y " << c.toggleY;
        editor.reset();
    }
}

TEST_F (EditorFixture, ACanvasWithoutAreaCountsAsTheDefaultCanvas)
{
    for (const auto size : { juce::Point<int> { 0, 1372 }, juce::Point<int> { 2776, 0 }, juce::Point<int> { -5, -5 },
                             juce::Point<int> { 1, 1 }, juce::Point<int> { 32768, 32768 } })
    {
        writeFixtureSkin (skinsFolder(), "nevy", size.x, size.y, fixtureElements (fixture::nevyFaceplate));
        writeFixtureSkin (skinsFolder(), "amok", size.x, size.y, fixtureElements (fixture::amokFaceplate));
        gui::SkinCache freshCache;
        editor = std::make_unique<OmbrixEditor> (processor, processor.getParameterTree(), gui::MeteringTaps {},
                                                 gui::SkinHooks {}, gui::PreviousValueHooks {}, gui::PresetBarHooks {},
                                                 &freshCache);
        ASSERT_TRUE (editor->getSkin().loaded);
        EXPECT_EQ (editor->getCanvasSize(), (juce::Point<int> { 2776, 1372 }));
        EXPECT_EQ (editor->getWidth(), 1388);
        EXPECT_EQ (editor->getHeight(), 686);
        EXPECT_TRUE (std::isfinite (editor->getScale()));
        editor.reset();
    }
}

TEST_F (EditorFixture, HostResizesAreReportedAndARestoredWidthIsFollowed)
{
    writeBothSkins();
    editor = open();
    record.widthsReported.clear();

    // A host resize with no drag in progress is stored as it is.
    editor->setSize (2000, 988);
    ASSERT_FALSE (record.widthsReported.empty());
    EXPECT_EQ (record.widthsReported.back(), 2000);

    // A host that resizes the window while it opens does not decide its size: the
    // first tick puts the opening width back, and that is what is stored.
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1388);
    EXPECT_EQ (record.widthsReported.back(), 1388);

    // A restored state raises the revision: the next tick follows its width.
    record.savedWidth = 1200;
    ++record.revision;
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->getHeight(), 593);

    // Without a new revision a changed saved width is left alone.
    record.savedWidth = 1500;
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1200);
}

TEST_F (EditorFixture, ACornerDragSizesByTheConstrainerAndOverridesHostSizesDuringIt)
{
    writeBothSkins();
    editor = open();
    auto* handle = editor->getCornerHandle();
    ASSERT_NE (handle, nullptr);
    EXPECT_EQ (handle->getBounds(), juce::Rectangle<int> (1388 - 36, 686 - 36, 36, 36));
    EXPECT_TRUE (handle->hitTest (1, 1)) << "the whole square takes the mouse, not only the corner";

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto event = [&] (juce::Point<float> local) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, local, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, handle, handle, now, { 10.0f, 10.0f }, now, 1, false);
    };

    // The drag starts before the window's first tick, as when the user takes the
    // corner at once: that tick must not put the opening width back.
    handle->mouseDown (event ({ 10.0f, 10.0f }));
    handle->mouseDrag (event ({ 410.0f, 20.0f }));
    EXPECT_EQ (editor->getWidth(), 1788) << "the drag widens the window";
    EXPECT_EQ (editor->getHeight(), juce::roundToInt (1788.0 * 1372.0 / 2776.0)) << "and keeps the canvas aspect ratio";
    ASSERT_FALSE (record.widthsReported.empty());
    EXPECT_EQ (record.widthsReported.back(), 1788);
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1788) << "the first tick keeps the dragged width";

    // The host answers with a size 10 pixels off: not stored, and the dragged width returns.
    record.widthsReported.clear();
    editor->setSize (1778, 879);
    EXPECT_TRUE (record.widthsReported.empty());
    EXPECT_TRUE (waitUntil ([&] { return editor->getWidth() == 1788; }));

    handle->mouseUp (event ({ 410.0f, 20.0f }));
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1788);

    // Once the drag has settled, a host resize is the user's and is stored.
    pump (450);
    record.widthsReported.clear();
    editor->setSize (1700, 840);
    ASSERT_FALSE (record.widthsReported.empty());
    EXPECT_EQ (record.widthsReported.back(), 1700);
}

TEST_F (EditorFixture, CornerGripFollowsTheSkinAndTheScale)
{
    writeBothSkins();
    editor = open();
    auto* handle = editor->getCornerHandle();
    EXPECT_EQ (handle->colour, juce::Colours::white.withAlpha (0.3f));

    editor->setEditorWidth (2776);
    EXPECT_EQ (handle->getWidth(), 72) << "72 x scale above scale 0.5";
    editor->setEditorWidth (1000);
    EXPECT_EQ (handle->getWidth(), 36);

    editor->toggleSkin();
    ASSERT_TRUE (waitUntil ([&] { return editor->getSkinName() == "amok"; }));
    EXPECT_EQ (handle->colour, juce::Colours::black.withAlpha (0.35f));
}

//==============================================================================
TEST_F (EditorFixture, SkinToggleSwitchesTellsTheProcessorAndTheHostAndSwitchesBack)
{
    writeBothSkins();
    editor = open();
    HostDisplayCounter host;
    processor.addListener (&host);

    editor->toggleSkin();
    EXPECT_EQ (editor->getSkinName(), "nevy") << "the switch waits for the caller's handler to return";
    EXPECT_TRUE (waitUntil ([&] { return editor->getSkinName() == "amok"; }));
    EXPECT_EQ (record.skinNamesSet, juce::StringArray { "amok" });
    EXPECT_EQ (host.changes, 1);
    EXPECT_TRUE (host.last.latencyChanged && host.last.parameterInfoChanged && host.last.programChanged);
    EXPECT_FALSE (host.last.nonParameterStateChanged);
    EXPECT_TRUE (shows (at (snapshot ("toggled-amok"), editor->getScale(), 700, 900), fixture::amokFaceplate));

    editor->toggleSkin();
    EXPECT_TRUE (waitUntil ([&] { return editor->getSkinName() == "nevy"; }));
    EXPECT_EQ (host.changes, 2);
    EXPECT_TRUE (shows (at (snapshot ("toggled-back"), editor->getScale(), 700, 900), fixture::nevyFaceplate));

    processor.removeListener (&host);
}

TEST_F (EditorFixture, SkinToggleToAMissingSkinChangesNothing)
{
    writeFixtureSkin (skinsFolder(), "nevy", 2776, 1372, fixtureElements (fixture::nevyFaceplate));
    skinsFolder().getChildFile ("amok").create(); // a file: the skins folder counts, the skin does not load
    editor = open();
    ASSERT_EQ (editor->getSkin().skinName, "nevy");
    HostDisplayCounter host;
    processor.addListener (&host);

    editor->toggleSkin();
    pump (20);
    EXPECT_EQ (editor->getSkinName(), "nevy");
    EXPECT_EQ (editor->getSkin().skinName, "nevy");
    EXPECT_TRUE (record.skinNamesSet.isEmpty());
    EXPECT_EQ (host.changes, 0);
    processor.removeListener (&host);
}

TEST_F (EditorFixture, QueuedCallsOutliveAClosedWindowHarmlessly)
{
    writeBothSkins();
    editor = open();
    editor->toggleSkin();
    setParameter ("eq-sharp", 1.0f); // posts a repaint
    editor.reset();
    pump (20);
    EXPECT_TRUE (record.skinNamesSet.isEmpty());
}

TEST_F (EditorFixture, SwitchChangesFromAnotherThreadAreShownWithoutPostingFromThere)
{
    writeBothSkins();
    editor = open();

    std::thread automation ([this] {
        for (int i = 0; i < 200; ++i)
            setParameter ("eq-sharp", (float) ((i + 1) % 2));
    });
    automation.join();

    editor->timerCallback(); // the tick takes the request on the message thread
    pump (20);
    EXPECT_TRUE (shows (at (snapshot ("automation"), 0.5f, 1050, 630), fixture::nevyFaceplate)) << "ended off";
}

namespace
{
// Pixels that run an action whenever the renderer reads them: the moment a sprite
// made of them is drawn.
class ActionOnRead : public juce::ImagePixelData
{
public:
    ActionOnRead (juce::Image picture, std::function<void()> actionIn)
        : ImagePixelData (picture.getFormat(), picture.getWidth(), picture.getHeight()),
          inner (picture.getPixelData()), action (std::move (actionIn))
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override { return inner->createLowLevelContext(); }
    Ptr clone() override { return new ActionOnRead (juce::Image (inner->clone()), action); }
    std::unique_ptr<juce::ImageType> createType() const override { return inner->createType(); }

    void initialiseBitmapData (juce::Image::BitmapData& data, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        if (action)
            action();
        inner->initialiseBitmapData (data, x, y, mode);
    }

private:
    Ptr inner;
    std::function<void()> action;
};
} // namespace

// A switch the audio thread flips while the background is composed: the background
// shows the state it records, so a later partial repaint that finds the switch back at
// that state shows the right sprite.
TEST_F (EditorFixture, ASwitchChangedWhileTheBackgroundIsComposedLeavesNoWrongSprite)
{
    // The faceplate, drawn first in a composition, turns the switch off as it is read
    // (the first time: after that its stretched copy is drawn).
    bool armed = true;
    gui::SkinCache spying ([&] (gui::SkinData& target, const juce::File& skinFolder) {
        if (! gui::loadSkinLayout (target, skinFolder))
            return false;
        auto& faceplate = target.elements[(size_t) target.indexByName.at ("faceplate")].image;
        faceplate = juce::Image (new ActionOnRead (faceplate, [&] {
            if (std::exchange (armed, false))
                setParameter ("eq-sharp", 0.0f);
        }));
        return true;
    });
    writeBothSkins();
    editor = std::make_unique<OmbrixEditor> (processor, processor.getParameterTree(), gui::MeteringTaps {}, gui::SkinHooks {},
                                             gui::PreviousValueHooks {}, gui::PresetBarHooks {}, &spying);
    const auto partialRepaint = [this] {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        g.reduceClipRegion (juce::Rectangle<int> (1050 / 2 - 10, 630 / 2 - 10, 20, 20)); // around the switch sprite
        editor->paint (g);
        return image;
    };

    setParameter ("eq-sharp", 1.0f);
    (void) partialRepaint(); // composes with the switch on, and turns it off meanwhile
    EXPECT_FALSE (armed) << "the faceplate was drawn in the composition";
    setParameter ("eq-sharp", 1.0f);
    EXPECT_TRUE (shows (at (partialRepaint(), 0.5f, 1050, 630), fixture::eqSharp));
}

// Elements that draw one sprite at one size share one stretched copy, and all copies
// stay within the window's budget: elements stretched far beyond the window are drawn
// straight from their sprite instead of each keeping a copy of hundreds of megabytes.
TEST_F (EditorFixture, ElementsOfOneSpriteShareItsCopiesWithinTheWindowsBudget)
{
    auto elements = fixtureElements (fixture::nevyFaceplate);
    for (int i = 0; i < 40; ++i)
        elements.push_back ({ "glow", 100 + 10 * i, 900, 200, 100, fixture::label });
    for (int i = 0; i < 12; ++i)
        elements.push_back ({ "glow", -4000, -2000, 11104 - i, 5488, fixture::label });
    elements.push_back ({ "late-label", 2000, 1000, 100, 60, fixture::eqSharp });
    writeFixtureSkin (skinsFolder(), "nevy", 2776, 1372, elements);
    writeFixtureSkin (skinsFolder(), "amok", 2776, 1372, fixtureElements (fixture::amokFaceplate));
    editor = open();

    const auto image = snapshot ("one-sprite-many-elements");
    juce::Image part (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (part);
        g.reduceClipRegion ({ 0, 0, 40, 40 });
        editor->paint (g); // composes the background as well
    }
    const auto& copies = editor->getStretchedCopies();
    EXPECT_LE (copies.getPixelsHeld(), copies.getBudget());
    // Each huge glow covers the whole window: the window draws itself no more than eight
    // windows of sprites, so six of them fit beside the rest, and a small one after them.
    EXPECT_EQ (editor->getNumSpritesDrawn(), 4u + 40u + 6u + 1u) << "the fixture's four, the small glows, six huge ones "
                                                                    "and the late label";
    EXPECT_LE (copies.getNumCopies(), 5u) << "one per sprite: the faceplate, the label, two switches, the glow";
    EXPECT_TRUE (shows (at (image, 0.5f, 1400, 700), fixture::label)) << "the stretched glows are drawn all the same";
    EXPECT_TRUE (shows (at (image, 0.5f, 2050, 1030), fixture::eqSharp));
    EXPECT_TRUE (shows (at (part, 0.5f, 20, 20), fixture::label));
}

// A constructor that throws after the window listened to parameters would leave a
// listener behind that the next change calls; nothing may be left.
TEST_F (EditorFixture, AConstructorThatThrowsLeavesNoListenerBehind)
{
    writeBothSkins();
    // Built in storage the test keeps and wipes after the throw: a listener left behind
    // then calls through a wiped table and the process dies, rather than through freed
    // memory that may still look alive.
    struct alignas (OmbrixEditor) Storage
    {
        std::byte bytes[sizeof (OmbrixEditor)];
    };
    const auto storage = std::make_unique<Storage>();

    gui::SkinHooks throwing;
    throwing.getSavedWidth = []() -> int { throw std::runtime_error ("a hook that throws"); };
    EXPECT_THROW (new (storage->bytes) OmbrixEditor (processor, processor.getParameterTree(), gui::MeteringTaps {},
                                                     std::move (throwing), gui::PreviousValueHooks {},
                                                     gui::PresetBarHooks {}, &cache),
                  std::runtime_error);
    std::memset (storage->bytes, 0, sizeof (storage->bytes));

    for (const auto* id : { "eq-sharp", "filter-sharp", "hfsoftclip-model", "input-gain" })
        setParameter (id, 1.0f);
    pump (5);

    editor = open(); // and a window built afterwards works as ever
    setParameter ("eq-sharp", 0.0f);
    EXPECT_TRUE (shows (at (snapshot ("after-a-throw"), 0.5f, 1050, 630), fixture::nevyFaceplate));
}

TEST_F (EditorFixture, ASwitchChangeRepaintsTheWindowFromTheMessageThreadWhereverItCameFrom)
{
    // A switch's sprite is part of the window's own background: nothing else would
    // show its new state until something happened to cover that spot.
    writeBothSkins();
    editor = open();
    editor->stopTimer(); // the test runs the ticks itself
    auto& repaints = RepaintRecorder::installOn (*editor);
    const auto wholeRepaints = [&] {
        return std::count_if (repaints.areas.begin(), repaints.areas.end(),
                              [&] (const juce::Rectangle<int>& area) { return area.isEmpty() || area == editor->getLocalBounds(); });
    };

    // On the message thread: a repaint is posted and comes without a tick.
    repaints.areas.clear();
    setParameter ("eq-sharp", 1.0f);
    EXPECT_TRUE (waitUntil ([&] { return wholeRepaints() > 0; })) << "a change made on the message thread";

    // From another thread nothing is posted: the next tick takes the request, once.
    repaints.areas.clear();
    std::thread automation ([this] { setParameter ("eq-sharp", 0.0f); });
    automation.join();
    pump (50);
    EXPECT_EQ (wholeRepaints(), 0) << "nothing was posted from the automation thread";
    editor->timerCallback();
    EXPECT_EQ (wholeRepaints(), 1) << "the tick repaints for a change made on another thread";
    editor->timerCallback();
    EXPECT_EQ (wholeRepaints(), 1) << "one change, one repaint";
}

TEST_F (EditorFixture, TheGuideOpensOverAVeilAndKeepsItsLogicalSizeScaledIntoTheWindow)
{
    writeBothSkins();
    editor = open();
    auto* guide = editor->getGuidePopup();
    auto* veil = editor->getDimVeil();
    ASSERT_NE (guide, nullptr);
    EXPECT_FALSE (guide->isVisible());
    EXPECT_FALSE (veil->isVisible());

    EXPECT_TRUE (guide->toggleVisible());
    EXPECT_TRUE (veil->isVisible()) << "the veil comes with the guide";
    EXPECT_EQ (veil->getBounds(), editor->getLocalBounds());
    EXPECT_GT (editor->getIndexOfChildComponent (guide), editor->getIndexOfChildComponent (veil));
    bool clicks = false, childClicks = true;
    veil->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_TRUE (clicks && ! childClicks) << "the controls under the veil cannot be reached";
    snapshot ("guide-open");

    // Twice the default size: the 1388 x 686 area doubles; a wider window centres it.
    editor->setEditorWidth (2776);
    EXPECT_EQ (guide->getBounds(), juce::Rectangle<int> (0, 0, 1388, 686));
    EXPECT_EQ (guide->getTransform(), juce::AffineTransform::scale (2.0f));
    editor->setSize (3000, 1372);
    const auto origin = juce::Point<float>().transformedBy (guide->getTransform());
    EXPECT_NEAR (origin.x, (3000.0f - 2776.0f) / 2.0f, 0.01f);
    EXPECT_NEAR (origin.y, 0.0f, 0.01f);

    EXPECT_FALSE (guide->toggleVisible());
    EXPECT_FALSE (veil->isVisible());
}

TEST_F (EditorFixture, TheSkinToggleAreaOutlivesItsOwnClick)
{
    writeBothSkins();
    editor = open();
    auto* toggle = findByElement (editor->getClickAreas(), "output-handle-bonus-skin-click-area");
    ASSERT_NE (toggle, nullptr);

    // The switch deletes every click area, this one too: it must wait until the
    // press and release have been handled.
    toggle->mouseDown (mouseEventOn (*toggle, { 5.0f, 5.0f }));
    ASSERT_EQ (editor->getSkinName(), "nevy") << "nothing was rebuilt inside the handler";
    toggle->mouseUp (mouseEventOn (*toggle, { 5.0f, 5.0f }));

    EXPECT_TRUE (waitUntil ([&] { return editor->getSkinName() == "amok"; }));
    EXPECT_NE (findByElement (editor->getClickAreas(), "output-handle-bonus-skin-click-area"), nullptr);
}

TEST_F (EditorFixture, UnpoweredClipLampsGoDarkAndEnableLampsDim)
{
    auto elements = fixtureElements (fixture::nevyFaceplate);
    elements.push_back ({ "input-clip-led", 100, 1000, 30, 30, fixture::eqSharp });
    elements.push_back ({ "hfsoftclip-clip-led", 200, 1000, 30, 30, fixture::eqSharp });
    elements.push_back ({ "input-enable-led", 300, 1000, 30, 30, fixture::modelSwitch });
    writeFixtureSkin (skinsFolder(), "nevy", 2776, 1372, elements);
    writeFixtureSkin (skinsFolder(), "amok", 2776, 1372, elements);
    editor = open();

    auto* inputClip = findByElement (editor->getLedWidgets(), "input-clip-led");
    auto* softClip = findByElement (editor->getLedWidgets(), "hfsoftclip-clip-led");
    auto* enable = findByElement (editor->getLedWidgets(), "input-enable-led");
    ASSERT_TRUE (inputClip != nullptr && softClip != nullptr && enable != nullptr);

    setParameter ("hfsoftclip-enable", 1.0f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (inputClip->getLevel(), -1.0f) << "powered: the tap's peak";
    EXPECT_FLOAT_EQ (softClip->getLevel(), -2.0f);
    EXPECT_FLOAT_EQ (inputClip->getTargetBrightness(), 1.0f) << "-1 dB is a clip";
    EXPECT_FALSE (enable->isDimmed());

    record.powered = false;
    editor->timerCallback();
    for (auto* clip : { inputClip, softClip })
    {
        EXPECT_FLOAT_EQ (clip->getLevel(), -120.0f) << clip->getElement().name;
        EXPECT_FLOAT_EQ (clip->getTargetBrightness(), 0.0f) << "an unpowered clip lamp is dark, not lit";
    }
    EXPECT_TRUE (enable->isDimmed());
}

TEST_F (EditorFixture, ThePresetBarScalesWithTheWindowAcrossItsTop)
{
    writeBothSkins();
    editor = open();
    auto* bar = editor->getPresetBar();
    ASSERT_NE (bar, nullptr);
    EXPECT_TRUE (bar->isVisible());

    struct Case
    {
        int width;
        juce::Rectangle<int> bounds;
        float uiScale;
    };
    for (const auto c : { Case { 1388, { 8, 8, 1372, 34 }, 1.0f },
                          Case { 694, { 4, 4, 686, 28 }, 0.6f }, // scale 0.25: the smallest bar, its scale clamped
                          Case { 2776, { 16, 16, 2744, 68 }, 2.0f } })
    {
        editor->setEditorWidth (c.width);
        EXPECT_EQ (bar->getBounds(), c.bounds) << c.width;
        EXPECT_FLOAT_EQ (bar->getUiScale(), c.uiScale) << c.width;
    }

    // The bar stays above the controls and below the guide's veil.
    EXPECT_GT (editor->getIndexOfChildComponent (bar), editor->getIndexOfChildComponent (editor->getClickAreas().getLast()));
    editor->getGuidePopup()->toggleVisible();
    EXPECT_GT (editor->getIndexOfChildComponent (editor->getDimVeil()), editor->getIndexOfChildComponent (bar));
    snapshot ("preset-bar-under-guide");
}

TEST_F (EditorFixture, CtrlZTakesTheLastEditBackAndCtrlYOrCtrlShiftZDoesItAgain)
{
    writeBothSkins();
    auto hooks = processor.createEditorHooks();
    editor = std::make_unique<OmbrixEditor> (processor, processor.getParameterTree(), std::move (hooks.meteringTaps),
                                             std::move (hooks.skinHooks), std::move (hooks.previousValueHooks),
                                             std::move (hooks.presetBarHooks), &cache);
    EXPECT_TRUE (editor->getWantsKeyboardFocus());

    auto* gain = processor.getParameterTree().getParameter ("eq-low-gain");
    gain->beginChangeGesture();
    gain->setValueNotifyingHost (gain->convertTo0to1 (4.0f));
    gain->endChangeGesture();

    const auto value = [&] { return gain->convertFrom0to1 (gain->getValue()); };
    const auto press = [&] (int key, int mods) { return editor->keyPressed (juce::KeyPress (key, juce::ModifierKeys (mods), 0)); };
    using M = juce::ModifierKeys;

    EXPECT_FALSE (press ('z', 0)) << "a plain key is not the window's";
    EXPECT_TRUE (press ('z', M::ctrlModifier));
    EXPECT_NEAR (value(), 0.3f, 1.0e-4f);
    EXPECT_TRUE (press ('Y', M::ctrlModifier));
    EXPECT_NEAR (value(), 4.0f, 1.0e-4f);
    EXPECT_TRUE (press ('z', M::ctrlModifier));
    EXPECT_TRUE (press ('Z', M::ctrlModifier | M::shiftModifier));
    EXPECT_NEAR (value(), 4.0f, 1.0e-4f);
}
