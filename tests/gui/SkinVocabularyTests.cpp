// The two skins the build draws ("nevy", "amok"), as the bundle ships them: every
// element the editor's builders recognise is there, sprites decode and have the sizes
// the widgets draw 1:1, nothing lies under the preset bar, and the needle art agrees
// with the pivots of gui_controls.json.

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>

namespace
{
// Every test reads the built bundle's Contents/Resources, so each check applies to what ships
// rather than to the source tree.
const juce::File resources = juce::File (OMBRIX_VST3_PATH).getChildFile ("Contents").getChildFile ("Resources");
// Parameter values for the whole suite, and the folders compared in the generator test below.
const char* const skinNames[] { "nevy", "amok" };

// The canvas rows under the preset bar at its smallest scale (bar plus margin at 0.25).
constexpr int presetBarBand = 130;

// One entry of gui_layout.json together with the sprite found for it; pivots stay 0 when the
// layout gives none, and image stays invalid when no sprite file matched or it failed to decode.
struct Element
{
    juce::String name, parameter;
    juce::Rectangle<int> rect;
    float pivotX = 0, pivotY = 0;
    juce::File spriteFile;
    juce::Image image;
};

// A skin as the tests see it: the layout's name and canvas, its elements in layout order, and a
// name index into them.
struct Skin
{
    juce::String name;
    int canvasWidth = 0, canvasHeight = 0;
    std::vector<Element> elements;
    // Name to position in elements; a repeated name keeps every copy in elements, but find returns
    // only the last one read.
    std::map<juce::String, int> byName;

    // Returns a pointer into elements, or nullptr for an unknown name; the pointer stays valid
    // because a cached skin is never changed after readSkin.
    const Element* find (const juce::String& n) const
    {
        auto it = byName.find (n);
        return it == byName.end() ? nullptr : &elements[(size_t) it->second];
    }
};

// Reads a skin folder the way the editor's loader does: the layout, then the sprite
// whose file name up to the first "_" is the element's name (".png" before ".jpg").
Skin readSkin (const juce::String& skinName)
{
    Skin skin;
    const auto folder = resources.getChildFile ("skins").getChildFile (skinName);
    const auto layout = juce::JSON::parse (folder.getChildFile ("gui_layout.json"));
    skin.name = layout.getProperty ("skin", {}).toString();
    skin.canvasWidth = (int) layout.getProperty ("canvas", {}).getProperty ("width", 0);
    skin.canvasHeight = (int) layout.getProperty ("canvas", {}).getProperty ("height", 0);

    // Sprites keyed by the file name's prefix, one map per extension, so the PNG preference can be
    // applied per element afterwards.
    std::map<juce::String, juce::File> png, jpg;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
    {
        const auto n = f.getFileName();
        // Names without "_" have no prefix, and a leading "_" would give an empty prefix; both are
        // skipped.
        if (! n.containsChar ('_') || n.startsWithChar ('_'))
            continue;
        // For example "input-gain-knob_a.png" is keyed "input-gain-knob".
        const auto key = n.upToFirstOccurrenceOf ("_", false, false);
        if (f.hasFileExtension ("png"))
            png[key] = f;
        else if (f.hasFileExtension ("jpg"))
            jpg[key] = f;
    }

    // A missing or non-array "elements" leaves the skin empty, which the first test reports with
    // the folder searched.
    if (auto* array = layout.getProperty ("elements", {}).getArray())
        for (const auto& v : *array)
        {
            Element e;
            e.name = v.getProperty ("name", {}).toString();
            e.parameter = v.getProperty ("parameter", {}).toString();
            e.rect = { (int) v.getProperty ("x", 0), (int) v.getProperty ("y", 0), (int) v.getProperty ("width", 0),
                       (int) v.getProperty ("height", 0) };
            // The var is read as double first and then narrowed to float.
            e.pivotX = (float) (double) v.getProperty ("pivotX", 0.0);
            e.pivotY = (float) (double) v.getProperty ("pivotY", 0.0);
            // A PNG wins over a JPG with the same prefix; with neither, a default File is stored,
            // which never exists.
            e.spriteFile = png.count (e.name) ? png[e.name] : jpg.count (e.name) ? jpg[e.name] : juce::File();
            if (e.spriteFile.existsAsFile())
                e.image = juce::ImageFileFormat::loadFrom (e.spriteFile);
            // The index is taken before push_back, so it equals the new element's position.
            skin.byName[e.name] = (int) skin.elements.size();
            skin.elements.push_back (e);
        }
    return skin;
}

// Parses and decodes each skin once for all tests; std::map nodes do not move on insertion, so the
// returned references stay valid.
const Skin& skinNamed (const juce::String& name)
{
    static std::map<juce::String, Skin> cache;
    auto it = cache.find (name);
    if (it == cache.end())
        it = cache.emplace (name, readSkin (name)).first;
    return it->second;
}

// What an element must carry, by what the editor does with it.
enum class Needs
{
    sprite,         // drawn (knobs, LEDs, glows, switch sprites, cover)
    exactSprite,    // drawn at its own size: the sprite is exactly the element's size
    noSprite,       // an invisible click area
};

// Every fixed name the window and its builders recognise, with what each needs. One
// table for both skins.
std::vector<std::pair<juce::String, Needs>> fixedVocabulary()
{
    std::vector<std::pair<juce::String, Needs>> v;
    // Collects names in table order; the tests only look each one up, so the order carries no
    // meaning.
    auto add = [&] (const juce::String& n, Needs k) { v.emplace_back (n, k); };

    add ("faceplate", Needs::sprite);

    // Forty-three identifiers, which is the knob count the pivot test expects to find in the skin.
    for (const char* id : { "input-gain", "output-gain", "inputtransformer-drive", "outputtransformer-drive",
                            "filter-highcut", "filter-lowcut", "subcomp-threshold", "subcomp-xover", "subcomp-attack",
                            "subcomp-release", "subcomp-makeup", "subcomp-parallel", "subcomp-ratio", "hfcomp-ratio",
                            "compressor-ratio", "hfcomp-threshold", "hfcomp-xover", "hfcomp-attack", "hfcomp-release",
                            "hfcomp-makeup", "hfcomp-parallel", "hfsoftclip-threshold", "hfsoftclip-xover",
                            "hfsoftclip-makeup", "hfsoftclip-parallel", "compressor-threshold", "compressor-xover",
                            "compressor-attack", "compressor-release", "compressor-makeup", "compressor-parallel",
                            "eq-hi-freq", "eq-hi-gain", "eq-mid-freq", "eq-mid-gain", "eq-low-freq", "eq-low-gain",
                            "eq-midlow-freq", "eq-midlow-gain", "width-width", "width-space", "width-monosum",
                            "output-parallel-mix" })
        add (juce::String (id) + "-knob", Needs::sprite);

    // Six selectors, the selector count the pivot test expects.
    for (const char* s : { "input-circuit-selector", "filter-model-selector", "subcomp-model-selector",
                           "hfcomp-model-selector", "compressor-model-selector", "eq-model-selector" })
        add (s, Needs::exactSprite);

    const char* sections[] { "input", "inputtransformer", "filter", "subcomp", "hfcomp", "hfsoftclip",
                             "compressor", "eq", "width", "outputtransformer" };
    // Each of the ten sections gets a drawn LED and an invisible button over it.
    for (const char* s : sections)
    {
        add (juce::String (s) + "-enable-led", Needs::sprite);
        add (juce::String (s) + "-enable-button", Needs::noSprite);
    }
    // Eleven clip LEDs: the ten sections plus "output".
    for (const char* s : { "input", "inputtransformer", "filter", "subcomp", "hfcomp", "hfsoftclip", "compressor",
                           "eq", "width", "outputtransformer", "output" })
        add (juce::String (s) + "-clip-led", Needs::sprite);

    // The eleven switches whose sprite the window paints while they are on.
    for (const char* s : { "filter-sharp-button", "filter-pretx-button", "subcomp-soft-button", "subcomp-postcomp-button",
                           "hfcomp-soft-button", "hfcomp-postcomp-button", "hfsoftclip-soft-button",
                           "hfsoftclip-postcomp-button", "compressor-soft-button", "eq-sharp-button", "eq-precomp-button" })
        add (s, Needs::sprite);
    add ("hfsoftclip-model-switch", Needs::sprite);

    for (const char* s : { "output-autogain-click-area", "output-noise-enabled-button", "subcomp-link-button",
                           "hfcomp-link-button", "hfsoftclip-link-button", "compressor-link-button",
                           "output-handle-bonus-skin-click-area", "output-guide-click-area" })
        add (s, Needs::noSprite);
    add ("output-autogain-led", Needs::sprite);

    // Choice elements: LEDs (drawn) and click areas (not).
    for (const char* s : { "input-truerail-A-button", "input-truerail-B-button", "input-truerail-C-button",
                           "output-oversampling-2x-led", "output-oversampling-4x-led", "output-oversampling-8x-led",
                           "output-oversampling-16x-led", "output-age-1-led", "output-age-2-led", "output-age-3-led",
                           "output-age-4-led" })
        add (s, Needs::sprite);
    // Ten buttons (two transformers times five models) and thirty visuals (each button in three
    // heats), all drawn.
    for (const char* t : { "inputtransformer", "outputtransformer" })
        for (const char* m : { "m1166", "c9049", "k1166", "l1544", "a2503" })
        {
            add (juce::String (t) + "-" + m + "-button", Needs::sprite);
            for (const char* h : { "cold", "warm", "hot" })
                add (juce::String (t) + "-" + m + "-" + h + "-visual", Needs::sprite);
        }
    // Each stem with its choices gives one invisible click area, for example
    // "eq-model-apy-click-area".
    const std::pair<const char*, std::vector<const char*>> choiceAreas[] {
        { "input-circuit", { "sll", "nevy", "amok", "apy" } },
        { "filter-model", { "pultey", "maney", "sllamok", "nevy", "apy" } },
        { "subcomp-model", { "sll", "nevy", "amok", "maney", "apy" } },
        { "hfcomp-model", { "nevy", "amok", "maney", "sll", "apy" } },
        { "compressor-model", { "maney", "sll", "nevy", "amok", "apy" } },
        { "eq-model", { "maney", "sllamok", "nevy", "pultey", "apy" } },
    };
    for (const auto& [stem, choices] : choiceAreas)
        for (const char* c : choices)
            add (juce::String (stem) + "-" + c + "-click-area", Needs::noSprite);

    for (const char* s : { "width-0-led", "width-22-5-led", "width-45-led", "width-67half-led", "width-90-led",
                           "width-112half-led", "width-135-led", "width-157half-led", "width-180-led" })
        add (s, Needs::sprite);

    // The meters must match their rects exactly because the needle test measures the sprite's
    // pixels against the rect's width and height.
    add ("input-vuneedle-meter", Needs::exactSprite);
    add ("output-vuneedle-meter", Needs::exactSprite);
    return v;
}

class SkinVocabulary : public ::testing::TestWithParam<const char*>
{
protected:
    // Every test reaches its skin through the cache, so the files are read once per skin name.
    const Skin& skin() const { return skinNamed (GetParam()); }
};

TEST_P (SkinVocabulary, LoadsWithItsNameAndTheDefaultCanvas)
{
    // ASSERT stops here: with no elements every later check would only repeat the same failure.
    ASSERT_FALSE (skin().elements.empty()) << "no skin in " << resources.getFullPathName();
    EXPECT_EQ (skin().name, juce::String (GetParam()));
    EXPECT_EQ (skin().canvasWidth, 2776);
    EXPECT_EQ (skin().canvasHeight, 1372);
}

TEST_P (SkinVocabulary, HoldsEveryFixedNameWithTheSpriteItNeeds)
{
    // Every name is looked up, so a skin that lacks any one entry of the table fails.
    for (const auto& [name, needs] : fixedVocabulary())
    {
        const auto* e = skin().find (name);
        ASSERT_NE (e, nullptr) << name;
        switch (needs)
        {
            case Needs::noSprite:
                // A click area passes only when no sprite file with its prefix was found at all.
                EXPECT_FALSE (e->spriteFile.exists()) << name << " is a click area and draws nothing";
                break;
            case Needs::exactSprite:
                // ASSERT, so the size comparisons never read an invalid image.
                ASSERT_TRUE (e->image.isValid()) << name;
                EXPECT_EQ (e->image.getWidth(), e->rect.getWidth()) << name;
                EXPECT_EQ (e->image.getHeight(), e->rect.getHeight()) << name;
                break;
            case Needs::sprite:
                EXPECT_TRUE (e->image.isValid()) << name << " has no decodable sprite";
                break;
        }
    }
}

TEST_P (SkinVocabulary, EveryKnobAndSelectorHasADecodableSpriteAndAPivot)
{
    // A knob or selector without a readable sprite would draw nothing and still take clicks.
    int knobs = 0, selectors = 0;
    for (const auto& e : skin().elements)
    {
        const bool knob = e.name.endsWith ("-knob"), selector = e.name.endsWith ("-selector");
        if (! knob && ! selector)
            continue;
        (knob ? knobs : selectors)++;
        EXPECT_TRUE (e.image.isValid()) << e.name;
        EXPECT_FLOAT_EQ (e.pivotX, 0.5f) << e.name;
        EXPECT_FLOAT_EQ (e.pivotY, 0.5f) << e.name;
        // A square rect means the centre at pivot 0.5/0.5 is the centre of the round cap.
        EXPECT_EQ (e.rect.getWidth(), e.rect.getHeight()) << e.name << ": round caps turn about their centre";
    }
    // These count every element with the suffix, so an extra knob or selector in the skin fails
    // just as a missing one does.
    EXPECT_EQ (knobs, 43);
    EXPECT_EQ (selectors, 6);
}

TEST_P (SkinVocabulary, LaddersHaveEnoughLampsNamedByTheirThresholds)
{
    std::map<juce::String, std::set<int>> level, reduction;
    // For example "input-L-12-led" is filed under "input-L" with threshold 12.
    const std::regex levelName ("^(input|output)-(L|R)-([0-9]+)-led$");
    // The channel comes last here: "compressor-3-led-R" is filed under "compressor-R" with step 3.
    const std::regex reductionName ("^(subcomp|hfcomp|hfsoftclip|compressor)-([0-9]+)-led-(L|R)$");
    for (const auto& e : skin().elements)
    {
        std::smatch m;
        const std::string n = e.name.toStdString();
        if (std::regex_match (n, m, levelName))
            level[juce::String (m[1].str() + "-" + m[2].str())].insert (std::stoi (m[3].str()));
        else if (std::regex_match (n, m, reductionName))
            reduction[juce::String (m[1].str() + "-" + m[3].str())].insert (std::stoi (m[2].str()));
        else
            continue;
        // Only lamps that matched a pattern reach this check; the continue above skips all other
        // elements.
        EXPECT_TRUE (e.image.isValid()) << e.name;
    }
    for (const char* side : { "input-L", "input-R", "output-L", "output-R" })
    {
        // operator[] gives an empty set for a missing side, so a missing ladder fails the count
        // instead of throwing; the set ignores repeated thresholds.
        EXPECT_GE (level[side].size(), 6u) << side;
        EXPECT_EQ (level[side].count (0), 1u) << side << " lights at full scale";
    }
    for (const char* s : { "subcomp", "hfcomp", "hfsoftclip", "compressor" })
        for (const char* ch : { "-L", "-R" })
        {
            const auto key = juce::String (s) + ch;
            EXPECT_GE (reduction[key].size(), 4u) << key;
            EXPECT_EQ (reduction[key].count (0), 0u) << key << ": a step 0 lamp would always be lit";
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
            // The meter is found by the cover's first dash-separated word, for example
            // "input-vuneedlecover-visualfix" leads to "input-vuneedle-meter".
            const auto* meter = skin().find (e.name.upToFirstOccurrenceOf ("-", false, false) + "-vuneedle-meter");
            ASSERT_NE (meter, nullptr) << e.name;
            // The cover's rect must lie wholly inside its meter's rect.
            EXPECT_TRUE (meter->rect.contains (e.rect)) << e.name;
        }
    // Exactly one cover for each of the two meters.
    EXPECT_EQ (covers, 2);
}

TEST_P (SkinVocabulary, NothingButTheFaceplateUnderThePresetBar)
{
    const juce::Rectangle<int> canvas (0, 0, skin().canvasWidth, skin().canvasHeight);
    for (const auto& e : skin().elements)
    {
        if (e.name == "faceplate")
        {
            EXPECT_EQ (e.rect, canvas);
            continue;
        }
        // Every element apart from the faceplate starts at row 130 or lower, fits the canvas and
        // has a positive size.
        EXPECT_GE (e.rect.getY(), presetBarBand) << e.name;
        EXPECT_TRUE (canvas.contains (e.rect)) << e.name;
        EXPECT_GT (e.rect.getWidth(), 0) << e.name;
        EXPECT_GT (e.rect.getHeight(), 0) << e.name;
    }
}

TEST_P (SkinVocabulary, SkinToggleLeavesTheSmallestScaleAtAQuarter)
{
    // The editor's minimum scale is the first of 0.25, 0.255, ... that keeps the skin
    // toggle below the preset bar; the toggle sits low enough that 0.25 passes.
    const auto* toggle = skin().find ("output-handle-bonus-skin-click-area");
    ASSERT_NE (toggle, nullptr);
    const double y = toggle->rect.getY();
    // For any toggle at y of 84 or more, g is 1; above that row it falls by half a unit per row.
    const double g = std::min (y * 0.5 - 42.0, 0.0) + 1.0;
    const double s = 0.25;
    // Worked at s = 0.25: max(17, 28) + max(4, 4) = 32, so 0.25·y − 32 ≥ 1 needs y ≥ 132, just
    // under the 130-row band at the toggle's own position.
    EXPECT_GE (s * y - (std::max (s * 68.0, 28.0) + std::max (s * 16.0, 4.0)), g);
}

TEST_P (SkinVocabulary, ClickAreasDoNotOverlapEachOther)
{
    // Click areas lie above every widget; two overlapping ones would hide each other.
    std::vector<const Element*> areas;
    // Buttons, switches, click areas and the oversampling and age lamps are all taken as clickable
    // here.
    for (const auto& e : skin().elements)
        if (e.name.endsWith ("-click-area") || e.name.endsWith ("-button") || e.name.endsWith ("-switch")
            || e.name.startsWith ("output-oversampling-") || e.name.startsWith ("output-age-"))
            areas.push_back (&e);
    // Each unordered pair is checked once, and the failure names both elements.
    for (size_t i = 0; i < areas.size(); ++i)
        for (size_t j = i + 1; j < areas.size(); ++j)
            EXPECT_FALSE (areas[i]->rect.intersects (areas[j]->rect)) << areas[i]->name << " / " << areas[j]->name;
}

TEST_P (SkinVocabulary, NeedlesPointUpFromTheConfiguredPivot)
{
    // The needle widget turns its sprite about the element centre plus the offsets of
    // gui_controls.json, starting from the sprite's own direction: straight up.
    const auto config = juce::JSON::parse (resources.getChildFile ("configs").getChildFile ("gui_controls.json"));
    const auto vu = config.getProperty ("vu_per_skin", {}).getProperty (GetParam(), {});
    ASSERT_TRUE (vu.isObject());
    // A negative minimum and a positive maximum mean the needle swings to both sides of straight
    // up.
    EXPECT_LT ((double) vu.getProperty ("minAngleDeg", 0.0), 0.0);
    EXPECT_GT ((double) vu.getProperty ("maxAngleDeg", 0.0), 0.0);
    for (const char* prefix : { "input", "output" })
    {
        const auto* needle = skin().find (juce::String (prefix) + "-vuneedle-meter");
        ASSERT_NE (needle, nullptr);
        ASSERT_TRUE (needle->image.isValid());
        // The pivot is the rect's centre plus the configured offset, falling back to 25 and 7; a
        // 40-wide needle with no key gives px = 20 + 25 = 45.
        const float px = needle->rect.getWidth() * 0.5f + (float) (double) vu.getProperty (juce::String (prefix) + "PivotOffsetX", 25.0);
        const float py = needle->rect.getHeight() * 0.5f + (float) (double) vu.getProperty (juce::String (prefix) + "PivotOffsetY", 7.0);
        int onAxis = 0, offAxis = 0;
        // Any pixel with alpha over 128 counts; it is on axis when its centre lies within 4 px of
        // px horizontally and above py.
        for (int y = 0; y < needle->image.getHeight(); ++y)
            for (int x = 0; x < needle->image.getWidth(); ++x)
                if (needle->image.getPixelAt (x, y).getAlpha() > 128)
                    (std::abs ((float) x + 0.5f - px) <= 4.0f && (float) y < py ? onAxis : offAxis)++;
        // More than 60 opaque pixels on the vertical through the pivot and none elsewhere means
        // the art points straight up from that pivot.
        EXPECT_GT (onAxis, 60) << prefix;
        EXPECT_EQ (offAxis, 0) << prefix;
    }
}

TEST_P (SkinVocabulary, KnobPointersAreDrawnAtTheImageAngle)
{
    // The knob subtracts its image angle from the pointer angle: the sprite's pointer
    // must stand at that angle. The pointer is the cap's brightest or darkest mark, so
    // compare the cap along the image angle with the cap the opposite way.
    const std::map<juce::String, float> imageAngles { { "inputtransformer-drive", -135.0f },
                                                       { "outputtransformer-drive", -135.0f },
                                                       { "filter-highcut", 135.0f },
                                                       { "filter-lowcut", -135.0f },
                                                       { "output-parallel-mix", 135.0f } };
    for (const auto& e : skin().elements)
    {
        if (! e.name.endsWith ("-knob") || ! e.image.isValid())
            continue;
        // Drops the five characters of "-knob" to get the key used in imageAngles.
        const auto id = e.name.dropLastCharacters (5);
        // Knobs not listed are expected to point straight up (0°).
        const float angle = imageAngles.count (id) ? imageAngles.at (id) : 0.0f;
        auto sample = [&] (float deg)
        {
            // Angles run clockwise from up; with a 100-px sprite r is 30, and −135° lands at (50 −
            // 21.2, 50 + 21.2), rounded to (29, 71), lower left.
            const float a = juce::degreesToRadians (deg), r = e.image.getWidth() * 0.3f;
            const auto c = e.image.getBounds().toFloat().getCentre();
            return e.image.getPixelAt (juce::roundToInt (c.x + r * std::sin (a)), juce::roundToInt (c.y - r * std::cos (a)));
        };
        const auto along = sample (angle), opposite = sample (angle + 180.0f);
        // The pointer must differ by more than 0.3 in perceived brightness (0 to 1) from the point
        // diametrically opposite, whether it is lighter or darker.
        EXPECT_GT (std::abs (along.getPerceivedBrightness() - opposite.getPerceivedBrightness()), 0.3f) << e.name;
    }
}

// Runs every TEST_P above once for "nevy" and once for "amok".
INSTANTIATE_TEST_SUITE_P (BothSkins, SkinVocabulary, ::testing::ValuesIn (skinNames));

TEST (SkinGenerator, SameInputsGiveTheSameFiles)
{
    // The build draws the skins on every machine; the same sources must give the same bytes.
    juce::TemporaryFile first, second;
    // Runs the generator twice with identical arguments, each time into its own temporary path.
    for (const auto* dir : { &first, &second })
    {
        juce::ChildProcess generator;
        ASSERT_TRUE (generator.start (juce::StringArray { OMBRIX_SKIN_GENERATOR_PATH, "--out", dir->getFile().getFullPathName(),
                                                          "--fonts", OMBRIX_INTER_FONT_DIR, "--controls",
                                                          OMBRIX_SOURCE_DIR "/resources/configs/gui_controls.json" }));
        // Waits up to 60 s, then requires exit code 0; on failure the generator's output is
        // printed.
        generator.waitForProcessToFinish (60000);
        ASSERT_EQ (generator.getExitCode(), 0u) << generator.readAllProcessOutput();
    }
    for (const char* skin : skinNames)
    {
        const auto a = first.getFile().getChildFile (skin), b = second.getFile().getChildFile (skin);
        const auto files = a.findChildFiles (juce::File::findFiles, false);
        // More than 200 files per skin, so an almost empty run cannot pass the comparison.
        ASSERT_GT (files.size(), 200);
        EXPECT_EQ (files.size(), b.findChildFiles (juce::File::findFiles, false).size());
        for (const auto& f : files)
        {
            juce::MemoryBlock x, y;
            f.loadFileAsData (x);
            b.getChildFile (f.getFileName()).loadFileAsData (y);
            // Byte-for-byte equality for each file of the first run against the file of the same
            // name in the second.
            EXPECT_TRUE (x == y) << skin << "/" << f.getFileName();
        }
        // The bundle ships exactly what the generator draws.
        const auto shipped = resources.getChildFile ("skins").getChildFile (skin).getChildFile ("gui_layout.json");
        // Only the layout is compared with the bundle; sprites are checked for determinism between
        // the two runs but not against the shipped ones.
        EXPECT_EQ (shipped.loadFileAsString(), a.getChildFile ("gui_layout.json").loadFileAsString()) << skin;
    }
    // The generator writes folders under these paths, removed here after the checks.
    first.getFile().deleteRecursively();
    second.getFile().deleteRecursively();
}
} // namespace
