// The two skins the build draws ("nevy", "amok"), as the bundle ships them, loaded by
// the editor's own loader: every element the builders recognise is there, every
// element is one they recognise, sprites decode and have the sizes the widgets draw
// 1:1, nothing lies under the preset bar, and the needle art agrees with the pivots of
// gui_controls.json. Also the whole editor on them, written out for people to look at.

#include <gtest/gtest.h>

#include <unistd.h>

#include "gui/window/ControlBindings.h"
#include "gui/skin/ControlSpecs.h"
#include "gui/skin/ElementCatalogue.h"
#include "gui/window/OmbrixEditor.h"
#include "gui/window/OmbrixGuidePopup.h"
#include "gui/widgets/OmbrixSelector.h"
#include "gui/skin/SkinCache.h"
#include "gui/skin/SkinData.h"
#include "processor/Ombrix262Processor.h"
#include "support/ResourceFolders.h"

#include "gui/EditorTestSupport.h"
#include "gui/IndicatorTestRig.h"
#include "gui/WidgetTestSupport.h"
#include "processor/ProcessorTestRig.h"

#include <cmath>
#include <map>
#include <regex>
#include <set>

namespace
{
const juce::File bundle (OMBRIX_VST3_PATH);
const juce::File resources = bundle.getChildFile ("Contents").getChildFile ("Resources");
const char* const skinNames[] { "nevy", "amok" };

// The canvas rows under the preset bar at its smallest scale (bar plus margin at 0.25).
constexpr int presetBarBand = 130;

namespace controls = ombrix::gui::controls;
using ombrix::gui::SkinData;
using ombrix::gui::SkinElement;

juce::File skinFolder (const juce::String& name) { return resources.getChildFile ("skins").getChildFile (name); }

// Loaded once per skin for the whole suite, and let go when it ends: images still alive
// after the framework has shut down would be reported as leaked.
std::map<juce::String, SkinData> loadedSkins;
std::map<juce::String, ombrix::gui::SkinSpriteFiles> spriteFiles;

const SkinData& skinNamed (const juce::String& name)
{
    auto& cache = loadedSkins;
    auto it = cache.find (name);
    if (it == cache.end())
    {
        SkinData data;
        ombrix::gui::loadSkinLayout (data, skinFolder (name));
        it = cache.emplace (name, std::move (data)).first;
    }
    return it->second;
}

bool hasSpriteFile (const juce::String& skin, const SkinElement& e)
{
    auto& sprites = spriteFiles;
    if (! sprites.count (skin))
        sprites[skin] = ombrix::gui::indexSpriteFiles (skinFolder (skin));
    return ombrix::gui::findSpriteFile (sprites[skin], e.key).existsAsFile();
}

// What an element must carry, by what the editor does with it.
enum class Needs
{
    sprite,      // drawn (knobs, LEDs, glows, switch sprites, cover)
    exactSprite, // drawn at its own size: the sprite is exactly the element's size
    noSprite,    // an invisible click area
};

// The catalogued controls the editor draws: lamps, lit switches and the lever.
Needs needsOf (ombrix::gui::elements::Kind kind)
{
    using K = ombrix::gui::elements::Kind;
    switch (kind)
    {
        case K::enableLamp:
        case K::switchLamp:
        case K::litSwitch:
        case K::choiceLamp:
        case K::modelSwitch:
        case K::correlationLamp:
            return Needs::sprite;
        case K::switchArea:
        case K::sectionArea:
        case K::choiceArea:
        case K::skinToggle:
        case K::guideToggle:
        case K::loudnessReadout:
            return Needs::noSprite;
    }
    return Needs::noSprite;
}

// Every fixed name the window and its builders recognise, with what each needs; built
// from the builders' own tables. One table for both skins.
std::vector<std::pair<juce::String, Needs>> fixedVocabulary()
{
    std::vector<std::pair<juce::String, Needs>> v;
    auto add = [&] (const juce::String& n, Needs k) { v.emplace_back (n, k); };

    add ("faceplate", Needs::sprite);
    for (const char* id : controls::knobParameterIds)
        add (juce::String (id) + "-knob", Needs::sprite);
    for (const auto& spec : ombrix::gui::selectorSpecs())
        add (spec.controlName, Needs::exactSprite);
    for (const auto& e : ombrix::gui::elements::catalogue)
        add (e.name, needsOf (e.kind));
    for (const auto& row : controls::clipTaps)
        add (juce::String (row.prefix) + "clip-led", Needs::sprite);
    for (const auto& family : controls::transformerFamilies)
        for (const char* model : controls::transformerModels)
            for (const char* heat : controls::transformerHeats)
                add (juce::String (family.transformer) + "-" + model + "-" + heat + "-visual", Needs::sprite);

    add ("input-vuneedle-meter", Needs::exactSprite);
    add ("output-vuneedle-meter", Needs::exactSprite);
    return v;
}

juce::Rectangle<int> rectOf (const SkinElement& e) { return { e.x, e.y, e.width, e.height }; }

class SkinVocabulary : public ::testing::TestWithParam<const char*>
{
public:
    static void TearDownTestSuite()
    {
        loadedSkins.clear();
        spriteFiles.clear();
    }

protected:
    const SkinData& skin() const { return skinNamed (GetParam()); }
};

TEST_P (SkinVocabulary, LoadsWithItsNameAndTheDefaultCanvas)
{
    ASSERT_TRUE (skin().loaded) << "no skin in " << resources.getFullPathName();
    EXPECT_EQ (skin().skinName, juce::String (GetParam()));
    EXPECT_EQ (skin().canvasWidth, 2776);
    EXPECT_EQ (skin().canvasHeight, 1372);
}

TEST_P (SkinVocabulary, HoldsEveryFixedNameWithTheSpriteItNeeds)
{
    for (const auto& [name, needs] : fixedVocabulary())
    {
        const auto* e = skin().findElement (name);
        ASSERT_NE (e, nullptr) << name;
        switch (needs)
        {
            case Needs::noSprite:
                EXPECT_FALSE (hasSpriteFile (GetParam(), *e)) << name << " is a click area and draws nothing";
                break;
            case Needs::exactSprite:
                ASSERT_TRUE (e->image.isValid()) << name;
                EXPECT_EQ (e->image.getWidth(), e->width) << name;
                EXPECT_EQ (e->image.getHeight(), e->height) << name;
                break;
            case Needs::sprite:
                EXPECT_TRUE (e->image.isValid()) << name << " has no decodable sprite";
                break;
        }
    }
}

TEST_P (SkinVocabulary, EveryElementIsOneTheEditorRecognises)
{
    // A misspelt name would be painted as a static sprite or silently ignored.
    TreeOnlyProcessor processor;
    const ombrix::gui::MeteringTaps taps;
    std::set<juce::String> seen;
    for (const auto& e : skin().elements)
    {
        EXPECT_TRUE (seen.insert (e.name).second) << e.name << " appears twice";
        const bool recognised = e.name == "faceplate" || e.name.contains ("vuneedle-meter")
                                || e.name.contains ("vuneedlecover-visualfix") || ombrix::gui::findSelectorSpec (e.name) != nullptr
                                || (e.name.endsWith ("-knob") && controls::knobSpecForElement (e.name) != nullptr)
                                || (e.name.endsWith ("-visual") && e.image.isValid())
                                || controls::planLed (e.name, taps, processor.tree).has_value()
                                || controls::planClickArea (e.name).has_value() || ! controls::veilSwitches (e.name).isEmpty()
                                || e.name == ombrix::gui::elements::action (ombrix::gui::elements::Kind::loudnessReadout).name;
        EXPECT_TRUE (recognised) << e.name;
        if (e.parameter.isNotEmpty())
        {
            EXPECT_NE (processor.tree.getParameter (e.parameter), nullptr) << e.name << " names " << e.parameter;
        }
        // The layout's "parameter" documents the binding; it must agree with the one the name makes.
        if (const auto area = controls::planClickArea (e.name); area && area->parameterId.isNotEmpty())
        {
            EXPECT_EQ (e.parameter, area->parameterId) << e.name;
        }
    }
}

TEST_P (SkinVocabulary, EveryKnobAndSelectorHasADecodableSpriteAndAPivot)
{
    // A knob or selector without a readable sprite would draw nothing and still take clicks.
    int knobs = 0, selectors = 0;
    for (const auto& e : skin().elements)
    {
        const bool knob = e.name.endsWith ("-knob"), selector = ombrix::gui::findSelectorSpec (e.name) != nullptr;
        if (! knob && ! selector)
            continue;
        (knob ? knobs : selectors)++;
        EXPECT_TRUE (e.image.isValid()) << e.name;
        EXPECT_FLOAT_EQ (e.pivotX, 0.5f) << e.name;
        EXPECT_FLOAT_EQ (e.pivotY, 0.5f) << e.name;
        EXPECT_EQ (e.width, e.height) << e.name << ": round caps turn about their centre";
    }
    EXPECT_EQ (knobs, 43);
    EXPECT_EQ (selectors, 6);
}

TEST_P (SkinVocabulary, EachChoiceCaptionLiesWhereItsSelectorPoints)
{
    // The caption a click selects must be the one the selector turns to for that choice.
    for (const auto& spec : ombrix::gui::selectorSpecs())
    {
        const auto* selector = skin().findElement (spec.controlName);
        ASSERT_NE (selector, nullptr) << spec.controlName;
        const auto centre = rectOf (*selector).getCentre().toFloat();
        for (size_t i = 0; i < spec.angles.size(); ++i)
        {
            const auto* choice = ombrix::gui::elements::forChoice (spec.parameterId, (int) i);
            ASSERT_NE (choice, nullptr) << spec.parameterId << " " << i;
            const auto* area = skin().findElement (choice->name);
            ASSERT_NE (area, nullptr) << choice->name;
            const auto d = rectOf (*area).getCentre().toFloat() - centre;
            const float angle = juce::radiansToDegrees (std::atan2 (d.x, -d.y));
            EXPECT_LT (std::abs (angle - spec.angles[i]), 40.0f) << choice->name;
        }
    }
}

TEST_P (SkinVocabulary, LaddersHaveEnoughLampsNamedByTheirThresholds)
{
    TreeOnlyProcessor processor;
    const ombrix::gui::MeteringTaps taps;
    std::map<juce::String, std::set<int>> level, reduction;
    for (const auto& e : skin().elements)
    {
        const auto plan = controls::planLed (e.name, taps, processor.tree);
        if (! plan || (plan->config.mode != 2 && plan->config.mode != 3))
            continue;
        EXPECT_TRUE (e.image.isValid()) << e.name;
        const int number = controls::numberInName (e.name);
        if (plan->config.mode == 2)
            level[e.name.substring (0, e.name.indexOf (juce::String (number)))].insert (number);
        else
            reduction[e.name.upToFirstOccurrenceOf ("-", false, false) + e.name.getLastCharacters (2)].insert (number);
    }
    for (const char* side : { "input-L-", "input-R-", "output-L-", "output-R-" })
    {
        EXPECT_GE (level[side].size(), 6u) << side;
        EXPECT_EQ (level[side].count (0), 1u) << side << " lights at full scale";
    }
    for (const auto& row : controls::reductionTaps)
        for (const char* ch : { "-L", "-R" })
        {
            const auto key = juce::String (row.prefix).dropLastCharacters (1) + ch;
            EXPECT_GE (reduction[key].size(), 4u) << key;
            EXPECT_EQ (reduction[key].count (0), 0u) << key << ": a step-0 lamp would always be lit";
        }
}

TEST_P (SkinVocabulary, NeedleCoverLiesOverEachMeter)
{
    int covers = 0;
    for (const auto& e : skin().elements)
        if (e.name.contains ("vuneedlecover-visualfix"))
        {
            ++covers;
            EXPECT_TRUE (e.image.isValid()) << e.name;
            const auto* meter = skin().findElement (e.name.upToFirstOccurrenceOf ("-", false, false) + "-vuneedle-meter");
            ASSERT_NE (meter, nullptr) << e.name;
            EXPECT_TRUE (rectOf (*meter).contains (rectOf (e))) << e.name;
        }
    EXPECT_EQ (covers, 2);
}

TEST_P (SkinVocabulary, NothingButTheFaceplateUnderThePresetBar)
{
    const juce::Rectangle<int> canvas (0, 0, skin().canvasWidth, skin().canvasHeight);
    for (const auto& e : skin().elements)
    {
        if (e.name == "faceplate")
        {
            EXPECT_EQ (rectOf (e), canvas);
            continue;
        }
        EXPECT_GE (e.y, presetBarBand) << e.name;
        EXPECT_TRUE (canvas.contains (rectOf (e))) << e.name;
        EXPECT_GT (e.width, 0) << e.name;
        EXPECT_GT (e.height, 0) << e.name;
    }
}

// Straight above a ratio knob its scale reads "3.5": the point must stand clear of the tick
// below it, or the two read as a comma ("3,5").
TEST_P (SkinVocabulary, TheTopNumeralStandsClearOfItsTick)
{
    const auto* face = skin().findElement ("faceplate");
    ASSERT_NE (face, nullptr);
    ASSERT_TRUE (face->image.isValid());
    const auto& image = face->image;
    const auto brightness = [&] (int x, int y) { return image.getPixelAt (x, y).getPerceivedBrightness(); };

    for (const char* name : { "subcomp-ratio-knob", "hfcomp-ratio-knob", "compressor-ratio-knob" })
    {
        SCOPED_TRACE (name);
        const auto* knob = skin().findElement (name);
        ASSERT_NE (knob, nullptr);
        const int x = knob->x + knob->width / 2;
        const int capTop = knob->y;
        const float background = brightness (x, capTop - 62);

        // Upwards from the cap: the tick's ink, a gap of plain panel, then the numeral's point.
        std::vector<bool> ink;
        for (int y = capTop - 3; y > capTop - 50; --y)
            ink.push_back (std::abs (brightness (x, y) - background) > 0.25f);
        const auto tickStart = std::find (ink.begin(), ink.end(), true);
        ASSERT_NE (tickStart, ink.end()) << "no tick";
        const auto tickEnd = std::find (tickStart, ink.end(), false);
        const auto point = std::find (tickEnd, ink.end(), true);
        ASSERT_NE (point, ink.end()) << "no point above the tick";
        EXPECT_GE (point - tickEnd, 3) << "rows of panel between the tick and the point";
    }
}

// At the smallest window a quarter of the canvas is left: the lettering straight above a
// knob (an EQ band's name, the name of the knob above it) and the knob's top numeral
// need two rows of plain panel between them there, or they run into one blot.
TEST_P (SkinVocabulary, TheTopNumeralStandsClearOfTheLetteringAboveIt)
{
    const auto* face = skin().findElement ("faceplate");
    ASSERT_NE (face, nullptr);
    ASSERT_TRUE (face->image.isValid());
    const auto& image = face->image;

    int checked = 0;
    for (const auto& e : skin().elements)
    {
        if (! e.name.endsWith ("-knob"))
            continue;
        SCOPED_TRACE (e.name);
        // Rows above the cap across the numeral's width: ink where any pixel stands out
        // from the panel at that row's left end.
        const int cx = e.x + e.width / 2;
        const auto rowHasInk = [&] (int y) {
            const auto background = image.getPixelAt (cx - 56, y).getPerceivedBrightness();
            for (int x = cx - 26; x <= cx + 26; ++x)
                if (std::abs (image.getPixelAt (x, y).getPerceivedBrightness() - background) > 0.25f)
                    return true;
            return false;
        };
        // Upwards: the ticks, panel, the numeral, panel, then whatever is printed above.
        int y = e.y - 3;
        const auto skip = [&] (bool ink, int limit) {
            while (y > limit && rowHasInk (y) == ink)
                --y;
        };
        skip (false, e.y - 30);
        skip (true, e.y - 30);  // ticks
        skip (false, e.y - 60); // to the numeral
        ASSERT_TRUE (rowHasInk (y)) << "no numeral over the ticks";
        skip (true, e.y - 80); // the numeral
        const int numeralTop = y + 1;
        skip (false, numeralTop - 16);
        if (! rowHasInk (y))
            continue; // nothing printed close above
        ++checked;
        EXPECT_GE (numeralTop - 1 - y, 8) << "rows of panel between the numeral and the lettering above, at x " << cx
                                          << ", y " << numeralTop;
    }
    // The EQ's band names and its "FREQ" names sit over the eight EQ knobs.
    EXPECT_GE (checked, 8);
}

TEST_P (SkinVocabulary, SkinToggleLeavesTheSmallestScaleAtAQuarter)
{
    // The editor's minimum scale is the first of 0.25, 0.255, ... that keeps the skin
    // toggle below the preset bar; the toggle sits low enough that 0.25 passes.
    const auto* toggle = skin().findElement ("output-handle-bonus-skin-click-area");
    ASSERT_NE (toggle, nullptr);
    const double y = toggle->y;
    const double g = std::min (y * 0.5 - 42.0, 0.0) + 1.0;
    const double s = 0.25;
    EXPECT_GE (s * y - (std::max (s * 68.0, 28.0) + std::max (s * 16.0, 4.0)), g);
}

TEST_P (SkinVocabulary, ClickAreasDoNotOverlapEachOther)
{
    // Click areas lie above every widget; two overlapping ones would hide each other.
    std::vector<const SkinElement*> areas;
    for (const auto& e : skin().elements)
        if (controls::planClickArea (e.name).has_value())
            areas.push_back (&e);
    EXPECT_GE (areas.size(), 27u + 4u + 5u + 5u + 3u + 4u + 4u + 5u * 4u + 5u);
    for (size_t i = 0; i < areas.size(); ++i)
        for (size_t j = i + 1; j < areas.size(); ++j)
            EXPECT_FALSE (rectOf (*areas[i]).intersects (rectOf (*areas[j]))) << areas[i]->name << " / " << areas[j]->name;

    // Nor may one cover a knob's or selector's cap, which would stop taking the mouse there.
    for (const auto& e : skin().elements)
        if (e.name.endsWith ("-knob") || ombrix::gui::findSelectorSpec (e.name) != nullptr)
        {
            for (const auto* area : areas)
                EXPECT_FALSE (rectOf (*area).intersects (rectOf (e))) << area->name << " covers " << e.name;
        }
}

TEST_P (SkinVocabulary, NeedlesPointUpFromTheConfiguredPivot)
{
    // The needle widget turns its sprite about the element centre plus the offsets of
    // gui_controls.json, starting from the sprite's own direction: straight up.
    ombrix::gui::loadControlsConfig (resources.getChildFile ("configs").getChildFile ("gui_controls.json"));
    const auto vu = ombrix::gui::getVuSkinSpec (GetParam());
    EXPECT_LT (vu.minAngleDeg, 0.0f);
    EXPECT_GT (vu.maxAngleDeg, 0.0f);
    for (const char* prefix : { "input", "output" })
    {
        const auto* needle = skin().findElement (juce::String (prefix) + "-vuneedle-meter");
        ASSERT_NE (needle, nullptr);
        ASSERT_TRUE (needle->image.isValid());
        const bool input = juce::String (prefix) == "input";
        const float px = needle->width * 0.5f + (input ? vu.inputPivotOffsetX : vu.outputPivotOffsetX);
        const float py = needle->height * 0.5f + (input ? vu.inputPivotOffsetY : vu.outputPivotOffsetY);
        int onAxis = 0, offAxis = 0;
        for (int y = 0; y < needle->image.getHeight(); ++y)
            for (int x = 0; x < needle->image.getWidth(); ++x)
                if (needle->image.getPixelAt (x, y).getAlpha() > 128)
                    (std::abs ((float) x + 0.5f - px) <= 4.0f && (float) y < py ? onAxis : offAxis)++;
        EXPECT_GT (onAxis, 60) << prefix;
        EXPECT_EQ (offAxis, 0) << prefix;
    }

    // The VU table is process-wide: leave it empty again for the tests that follow.
    juce::TemporaryFile empty (".json");
    empty.getFile().replaceWithText ("{}");
    ombrix::gui::loadControlsConfig (empty.getFile());
}

TEST_P (SkinVocabulary, KnobPointersAreDrawnAtTheImageAngle)
{
    // The knob subtracts its image angle from the pointer angle: the sprite's pointer
    // must stand at that angle. The pointer is the cap's brightest mark, so compare the
    // cap along the image angle with the cap the opposite way.
    for (const auto& e : skin().elements)
    {
        const auto* spec = e.name.endsWith ("-knob") ? controls::knobSpecForElement (e.name) : nullptr;
        if (spec == nullptr || ! e.image.isValid())
            continue;
        const auto builtIn = ombrix::gui::builtInKnobSpecs();
        float angle = 0.0f;
        for (const auto& row : builtIn)
            if (row.parameterId == spec->parameterId)
                angle = row.imageAngleDeg;
        auto sample = [&] (float deg) {
            const float a = juce::degreesToRadians (deg), r = e.image.getWidth() * 0.3f;
            const auto c = e.image.getBounds().toFloat().getCentre();
            return e.image.getPixelAt (juce::roundToInt (c.x + r * std::sin (a)), juce::roundToInt (c.y - r * std::cos (a)));
        };
        EXPECT_GT (sample (angle).getPerceivedBrightness() - sample (angle + 180.0f).getPerceivedBrightness(), 0.3f) << e.name;
    }
}

TEST_P (SkinVocabulary, TheLoudnessDisplayStandsClearOfEveryOtherControl)
{
    // The display with the names above it and the units below it (36 canvas pixels each
    // way) must leave every control and its printed scale and name alone.
    const auto* display = skin().findElement (ombrix::gui::elements::action (ombrix::gui::elements::Kind::loudnessReadout).name);
    ASSERT_NE (display, nullptr);
    // The window's resize grip takes the corner of the canvas: 144 canvas pixels at the
    // smallest scale (a quarter).
    const juce::Rectangle<int> grip (skin().canvasWidth - 144, skin().canvasHeight - 144, 144, 144);
    EXPECT_FALSE (rectOf (*display).intersects (grip));
    const auto area = rectOf (*display).expanded (0, 36);
    for (const auto& e : skin().elements)
    {
        if (&e == display || e.name == "faceplate" || ! controls::veilSwitches (e.name).isEmpty())
            continue;
        auto r = rectOf (e);
        if (e.name.endsWith ("-knob"))
            r = r.withTrimmedTop (-50).withTrimmedLeft (-50).withTrimmedRight (-50).withTrimmedBottom (-72);
        EXPECT_FALSE (area.intersects (r)) << e.name;
    }
}

INSTANTIATE_TEST_SUITE_P (BothSkins, SkinVocabulary, ::testing::ValuesIn (skinNames));

TEST (SkinGenerator, SameInputsGiveTheSameFiles)
{
    // The build draws the skins on every machine; the same sources must give the same bytes.
    if (juce::String (OMBRIX_SKIN_GENERATOR_PATH).isEmpty())
        GTEST_SKIP() << "a cross-build takes its skins from the native generator";
    juce::TemporaryFile first, second;
    for (const auto* dir : { &first, &second })
    {
        juce::ChildProcess generator;
        ASSERT_TRUE (generator.start (juce::StringArray { OMBRIX_SKIN_GENERATOR_PATH, "--out", dir->getFile().getFullPathName(),
                                                          "--fonts", OMBRIX_INTER_FONT_DIR, "--controls",
                                                          OMBRIX_SOURCE_DIR "/resources/configs/gui_controls.json" }));
        // Under a sanitizer on a loaded machine a run takes minutes; a still-running
        // generator reports exit code 0, so the wait's own answer is what counts.
        const auto output = generator.readAllProcessOutput();
        ASSERT_TRUE (generator.waitForProcessToFinish (600000)) << output;
        ASSERT_EQ (generator.getExitCode(), 0u) << output;
    }
    for (const char* skin : skinNames)
    {
        const auto a = first.getFile().getChildFile (skin), b = second.getFile().getChildFile (skin);
        const auto files = a.findChildFiles (juce::File::findFiles, false);
        ASSERT_GT (files.size(), 200);
        EXPECT_EQ (files.size(), b.findChildFiles (juce::File::findFiles, false).size());
        for (const auto& f : files)
        {
            juce::MemoryBlock x, y;
            f.loadFileAsData (x);
            b.getChildFile (f.getFileName()).loadFileAsData (y);
            EXPECT_TRUE (x == y) << skin << "/" << f.getFileName();
        }
        // The bundle ships exactly what the generator draws.
        const auto shipped = resources.getChildFile ("skins").getChildFile (skin).getChildFile ("gui_layout.json");
        EXPECT_EQ (shipped.loadFileAsString(), a.getChildFile ("gui_layout.json").loadFileAsString()) << skin;
    }
    first.getFile().deleteRecursively();
    second.getFile().deleteRecursively();
}

// The whole editor on the shipped skins and configs, at its default size and at its
// smallest, with the meters showing a loud passage. The pictures land beside the
// bundle for people to look at; the test only checks that a skin, not the
// missing-skin text, is what shows.
TEST (SkinSnapshots, WholeEditorInBothSkinsAtDefaultAndSmallestSize)
{
    const auto userFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("ombrix-skin-snapshots-user-" + juce::String ((juce::int64)::getpid()), {}, false);
    const auto outFolder = bundle.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("snapshots");
    outFolder.createDirectory();
    {
        ombrix::ScopedResourceRootsOverride roots (bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so"), userFolder);
        ombrix::Ombrix262Processor processor;
        ombrix::gui::SkinCache cache;

        for (const char* skinName : skinNames)
        {
            auto taps = ombrix::testing::steadyPassage();
            ombrix::gui::SkinHooks hooks;
            hooks.getSkinName = [skinName] { return juce::String (skinName); };

            ombrix::gui::OmbrixEditor editor (processor, processor.getParameterTree(), std::move (taps), std::move (hooks),
                                              ombrix::gui::PreviousValueHooks {}, ombrix::gui::PresetBarHooks {}, &cache);
            for (const auto& [width, height, label] : { std::tuple { 1388, 686, "default" }, std::tuple { 694, 343, "smallest" } })
            {
                editor.setEditorWidth (width);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (400); // lamps ease, needles settle
                EXPECT_EQ (editor.getWidth(), width) << skinName;
                EXPECT_EQ (editor.getHeight(), height) << skinName;

                const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
                const auto file = outFolder.getChildFile (juce::String ("editor-") + skinName + "-" + label + ".png");
                file.deleteFile();
                juce::FileOutputStream out (file);
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

                std::set<juce::uint32> colours;
                for (int y = 0; y < image.getHeight(); y += 3)
                    for (int x = 0; x < image.getWidth(); x += 3)
                        colours.insert (image.getPixelAt (x, y).getARGB());
                EXPECT_GT (colours.size(), 500u) << skinName << " " << label << ": the faceplate should show";
            }
        }
    }
    userFolder.deleteRecursively();
}

// The readout on the shipped skins, fed by the processor's own meter: a -23 dBFS 1 kHz
// stereo sine through the unit switched off reads -23.0 LUFS short-term and integrated
// after 3 s, and a click on the readout starts every figure afresh. Written out at the
// default and the smallest size for people to look at.
TEST (SkinSnapshots, TheLoudnessReadoutShowsAToneAndAClickStartsItAfresh)
{
    if (! ombrix::LoudnessMeter::isAvailable())
        GTEST_SKIP() << "built without the loudness library";

    const auto userFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("ombrix-readout-snapshots-user-" + juce::String ((juce::int64)::getpid()), {}, false);
    const auto outFolder = bundle.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("snapshots");
    outFolder.createDirectory();
    const auto dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
    {
        ombrix::ScopedResourceRootsOverride roots (bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so"), userFolder);
        for (const char* skinName : skinNames)
        {
            ProcessorTestRig rig;
            rig.set (ombrix::ParameterIds::inputEnable, 0.0f);
            rig.prepare (48000.0, 480);
            rig->setSelectedSkin (skinName);
            rig.runMeasured (300, 480, ProcessorTestRig::sine (std::pow (10.0, -23.0 / 20.0), 1000.0, 48000.0));
            // On again for the pictures, so that no veil dims the window: the figures stay.
            rig.set (ombrix::ParameterIds::inputEnable, 1.0f);

            std::unique_ptr<juce::AudioProcessorEditor> window (rig->createEditor());
            auto* editor = dynamic_cast<ombrix::gui::OmbrixEditor*> (window.get());
            ASSERT_NE (editor, nullptr);
            editor->setVisible (true);
            auto* readout = editor->getLoudnessReadout();
            ASSERT_NE (readout, nullptr) << skinName;

            // The window's timer feeds the readout from the meter's worker.
            const auto waitFor = [&] (const std::function<bool (const juce::StringArray&)>& condition) {
                for (int i = 0; i < 200 && ! condition (readout->getShownTexts()); ++i)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
                return readout->getShownTexts();
            };
            const auto near23 = [] (const juce::String& text) { return text.containsOnly ("-.0123456789") && std::abs (text.getDoubleValue() + 23.0) <= 0.15; };
            const auto shown = waitFor ([&] (const juce::StringArray& t) { return near23 (t[0]) && near23 (t[1]); });
            EXPECT_TRUE (near23 (shown[0])) << skinName << ": short-term " << shown[0];
            EXPECT_TRUE (near23 (shown[1])) << skinName << ": integrated " << shown[1];
            EXPECT_EQ (shown[2], "0.0") << skinName << ": range";
            EXPECT_NEAR (shown[3].getDoubleValue(), -23.0, 0.15) << skinName << ": true peak";
            EXPECT_NEAR (shown[4].getDoubleValue(), -23.0, 0.15) << skinName << ": input peak";

            for (const int width : { 1388, 694 })
            {
                editor->setEditorWidth (width);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
                const auto* element = editor->getSkin().findElement (
                    ombrix::gui::elements::action (ombrix::gui::elements::Kind::loudnessReadout).name);
                ASSERT_NE (element, nullptr);
                const float scale = editor->getScale();
                EXPECT_NEAR (readout->getX(), element->x * scale, 1.0) << skinName << " " << width;
                EXPECT_NEAR (readout->getWidth(), element->width * scale, 1.0) << skinName << " " << width;
                // Larger than the faceplate's own lettering (22 canvas pixels) at every size.
                EXPECT_GE (readout->getFigureHeight(), 1.2f * 22.0f * scale) << skinName << " " << width;

                const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
                const auto file = outFolder.getChildFile (juce::String ("readout-") + skinName + "-" + juce::String (width) + ".png");
                file.deleteFile();
                juce::FileOutputStream out (file);
                ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

                // Every column shows its figure in the readout's lettering.
                for (int i = 0; i < ombrix::gui::LoudnessReadout::numFigures; ++i)
                {
                    const auto cell = ombrix::gui::LoudnessReadout::column (readout->getBoundsInParent().toFloat(), i).toNearestInt();
                    int lit = 0;
                    for (int y = cell.getY(); y < cell.getBottom(); ++y)
                        for (int x = cell.getX(); x < cell.getRight(); ++x)
                            if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.7f)
                                ++lit;
                    EXPECT_GT (lit, width / 100) << skinName << " " << width << " column " << i;
                }
            }

            // A click where the readout lies reaches it, and the worker clears every figure.
            const auto centre = readout->getBoundsInParent().getCentre();
            EXPECT_EQ (editor->getComponentAt (centre), readout) << skinName << ": nothing lies over the readout";
            readout->mouseDown (ombrix::gui::test::mouseEventAt (*readout, readout->getLocalBounds().getCentre().toFloat()));
            const auto cleared = waitFor ([&] (const juce::StringArray& t) { return t[1] == dash; });
            EXPECT_EQ (cleared.joinIntoString ("|"), dash + "|" + dash + "|0.0|" + dash + "|" + dash) << skinName;
        }
    }
    userFolder.deleteRecursively();
}

// The guide as the popup shows the shipped text, opened at one of its sections.
TEST (SkinSnapshots, GuideOpenAtTheCompressor)
{
    const auto userFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("ombrix-guide-snapshot-user-" + juce::String ((juce::int64)::getpid()), {}, false);
    const auto outFolder = bundle.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("snapshots");
    outFolder.createDirectory();
    {
        ombrix::ScopedResourceRootsOverride roots (bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so"), userFolder);
        ombrix::gui::OmbrixGuidePopup popup;
        popup.setBounds (0, 0, 1388, 686);
        ASSERT_TRUE (popup.toggleVisible());
        ASSERT_EQ (popup.getSections().size(), 14u);
        popup.scrollToSection (7);
        const auto image = popup.createComponentSnapshot (popup.getLocalBounds(), true, 1.0f);
        const auto file = outFolder.getChildFile ("guide-compressor.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    userFolder.deleteRecursively();
}
} // namespace
