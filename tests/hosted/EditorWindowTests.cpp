// The editor as a user meets it: the built bundle's window opened by `ombrix-host
// editor` on an X server of its own (Xvfb), driven by real pointer events (xdotool).
// Each step waits for what the host reports of it (a resize, a skin switch, the colour
// the screen shows of an area), never for a fixed time.

#include "hosted/WindowSession.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/EditorTestSupport.h"
#include "gui/skin/ElementCatalogue.h"
#include "gui/widgets/LoudnessReadout.h"

namespace
{
using ombrix::testing::EditorRun;
using ombrix::testing::WindowSession;

// Large enough for the editor at its largest size.
const juce::String largeScreen = "3000x2000x24";

// A bundle that shares the built module but carries the resources the test chooses.
struct Scratch
{
    explicit Scratch (const juce::File& folder) : bundle (folder.getChildFile ("Ombrix 262.vst3"))
    {
        ready = ombrix::testing::makeBundleCopy (bundle, true);
    }

    juce::File skins() const { return bundle.getChildFile ("Contents/Resources/skins"); }

    // A guide whose layout the test knows, in place of the bundle's: an introduction
    // long enough to scroll, then sections.
    void writeFixtureGuide()
    {
        const auto guide = bundle.getChildFile ("Contents/Resources/configs/guide_text.txt");
        juce::String text ("# Ombrix 262\n");
        for (int i = 0; i < 60; ++i)
            text << "Introduction line " << i << ".\n";
        for (const auto* title : { "Input", "Compressor", "Output" })
        {
            text << "## " << title << "\n";
            for (int i = 0; i < 40; ++i)
                text << title << " line " << i << ".\n";
        }
        guide.getParentDirectory().createDirectory();
        guide.replaceWithText (text);
    }

    // The centre of a skin element in window pixels at the given scale.
    juce::Point<int> elementCentre (const juce::String& skin, const juce::String& name, float scale) const
    {
        return elementArea (skin, name, scale).getCentre().roundToInt();
    }

    // A skin element's area in window pixels at the given scale; empty at (-1, -1) when
    // the skin has no such element.
    juce::Rectangle<float> elementArea (const juce::String& skin, const juce::String& name, float scale) const
    {
        const auto layout = juce::JSON::parse (skins().getChildFile (skin + "/gui_layout.json"));
        const auto prefix = layout.getProperty ("skin", skin).toString() + "-";
        if (const auto* elements = layout["elements"].getArray())
            for (const auto& e : *elements)
            {
                auto key = e["name"].toString();
                if (key.startsWith (prefix))
                    key = key.substring (prefix.length());
                if (key == name)
                    return juce::Rectangle<float> ((float) (int) e["x"], (float) (int) e["y"], (float) (int) e["width"],
                                                   (float) (int) e["height"])
                           * scale;
            }
        return { -1.0f, -1.0f, 0.0f, 0.0f };
    }

    // The bundle's own skins when it has them, else small fixture skins with the
    // elements the window tests click.
    void ensureSkins()
    {
        if (skins().getChildFile ("amok/gui_layout.json").existsAsFile() && skins().getChildFile ("nevy/gui_layout.json").existsAsFile())
            return;
        skins().createDirectory();
        using namespace ombrix::testing;
        writeFixtureSkin (skins(), "nevy", 2776, 1372, fixtureElements (fixture::nevyFaceplate));
        writeFixtureSkin (skins(), "amok", 2776, 1372, fixtureElements (fixture::amokFaceplate));
    }

    const juce::File bundle;
    bool ready = false;
};

// "W x H" after the prefix of a line such as "editor: opened at 1388 x 686".
juce::Point<int> sizeIn (const juce::String& line, const juce::String& prefix)
{
    const auto text = line.fromFirstOccurrenceOf (prefix, false, false);
    return { text.upToFirstOccurrenceOf (" x ", false, false).getIntValue(),
             text.fromFirstOccurrenceOf (" x ", false, false).getIntValue() };
}

juce::String pointer (juce::Point<int> p)
{
    return juce::String (p.x) + " " + juce::String (p.y);
}

// An area as `--watch-area` takes it.
juce::String areaOption (juce::Rectangle<int> area)
{
    return juce::String (area.getX()) + "," + juce::String (area.getY()) + "," + juce::String (area.getWidth()) + ","
           + juce::String (area.getHeight());
}

int difference (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

// What the host reports of a watched area: "rrggbb digest", the mean colour and a digest
// of its pixels; empty when the line is about another area.
juce::String lookIn (const juce::String& line, juce::Rectangle<int> area)
{
    const auto prefix = "area: " + areaOption (area) + " ";
    return line.startsWith (prefix) ? line.substring (prefix.length()) : juce::String();
}

juce::Colour colourOf (const juce::String& look)
{
    return juce::Colour::fromString ("ff" + look.upToFirstOccurrenceOf (" ", false, false));
}

// Waits until the host reports a colour of the watched area that passes the test and
// returns it; transparent when the run ended first.
juce::Colour awaitArea (EditorRun& run, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& wanted)
{
    juce::Colour seen;
    const auto line = run.awaitLine ([&] (const juce::String& l) {
        const auto look = lookIn (l, area);
        return look.isNotEmpty() && wanted (seen = colourOf (look));
    });
    return line.isNotEmpty() ? seen : juce::Colour();
}

// What the host last reported of the watched area; empty when nothing.
juce::String lastLook (const EditorRun& run, juce::Rectangle<int> area)
{
    juce::String look;
    for (const auto& line : run.lines)
        if (const auto l = lookIn (line, area); l.isNotEmpty())
            look = l;
    return look;
}

// Before the plug-in has painted, the screen shows its window black.
bool painted (juce::Colour c)
{
    return c != juce::Colours::black;
}

// Kept for a look when asked for.
void keep (const juce::File& snapshot)
{
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("OMBRIX_KEEP_SNAPSHOTS", {}); folder.isNotEmpty())
        snapshot.copyFileTo (juce::File (folder).getChildFile (snapshot.getFileName()));
}

class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! ombrix::testing::haveWindowTools())
            GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";
        ASSERT_TRUE (session.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (scratch.ready);
        scratch.ensureSkins();
    }

    WindowSession session { largeScreen };
    Scratch scratch { session.folder };
};
} // namespace

TEST_F (EditorWindow, CornerDragResizesKeepingTheAspectRatioAndTheStateSavesTheWidth)
{
    const auto snapshot = session.folder.getChildFile ("dragged.png");
    EditorRun run (session);
    ASSERT_TRUE (run.open (scratch.bundle, { "--snapshot", snapshot.getFullPathName() })) << run.output();
    const auto opened = sizeIn (run.lineStarting ("editor: opened at"), "opened at ");
    ASSERT_EQ (opened, (juce::Point<int> { 1388, 686 })) << run.output();

    // Grab the grip 10 pixels inside the corner and pull it 290 to the right, 10 down:
    // the window follows while the button is held.
    const juce::Point<int> grip { opened.x - 10, opened.y - 10 };
    session.xdotool ("mousemove " + pointer (grip) + " mousedown 1 mousemove " + pointer (grip + juce::Point<int> { 100, 4 })
                     + " mousemove " + pointer (grip + juce::Point<int> { 200, 7 }) + " mousemove "
                     + pointer (grip + juce::Point<int> { 290, 10 }));
    const auto widest = run.awaitLine ([] (const juce::String& line) {
        return line.startsWith ("resized: ") && sizeIn (line, "resized: ").x >= 1388 + 290 - 3;
    });
    ASSERT_TRUE (widest.isNotEmpty()) << "the window did not follow the drag\n"
                                      << run.output();
    session.xdotool ("mouseup 1");

    const auto output = run.finish();
    juce::String sizeLine;
    for (const auto& line : run.lines)
        if (line.startsWith ("editor: ") && line.endsWith (" at 0, 0"))
            sizeLine = line;
    ASSERT_TRUE (sizeLine.isNotEmpty()) << output;
    const auto size = sizeIn (sizeLine, "editor: ");
    EXPECT_NEAR (size.x, 1388 + 290, 3) << output;
    EXPECT_EQ (size, sizeIn (widest, "resized: ")) << "the window kept the dragged size\n"
                                                   << output;
    EXPECT_NEAR ((double) size.x / size.y, 2776.0 / 1372.0, 0.01) << "the canvas aspect ratio holds\n"
                                                                  << output;
    EXPECT_EQ (run.lineStarting ("state: "), "state: skin nevy, editor width " + juce::String (size.x)) << output;

    const auto image = juce::ImageFileFormat::loadFrom (snapshot);
    ASSERT_TRUE (image.isValid()) << output;
    EXPECT_EQ (image.getWidth(), size.x);
    EXPECT_EQ (image.getHeight(), size.y);
    keep (snapshot);
}

namespace
{
// The mean colour of an area of an image.
juce::Colour meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    double r = 0, g = 0, b = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed(), g += c.getGreen(), b += c.getBlue();
        }
    const double n = std::max (1, area.getWidth() * area.getHeight());
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

struct Outcome
{
    juce::String state;
    juce::Image snapshot;
    juce::String output;
};

// One window per outcome: opened, taken through the steps, closed, its snapshot read.
Outcome look (const WindowSession& x, const Scratch& scratch, const juce::String& name,
              const juce::StringArray& options, const std::function<void (EditorRun&)>& steps)
{
    const auto snapshot = x.folder.getChildFile (name + ".png");
    EditorRun run (x);
    auto all = options;
    all.addArray ({ "--signal", "silence", "--snapshot", snapshot.getFullPathName() });
    if (run.open (scratch.bundle, all))
        steps (run);

    Outcome outcome;
    outcome.output = run.finish();
    outcome.state = run.lineStarting ("state: ");
    outcome.snapshot = juce::ImageFileFormat::loadFrom (snapshot);
    keep (snapshot);
    return outcome;
}
} // namespace
TEST_F (EditorWindow, SkinToggleSwitchesToTheOtherSkinAndBack)
{
    const auto nevyToggle = scratch.elementCentre ("nevy", "output-handle-bonus-skin-click-area", 0.5f);
    const auto amokToggle = scratch.elementCentre ("amok", "output-handle-bonus-skin-click-area", 0.5f);
    ASSERT_GE (nevyToggle.x, 0) << "the skin has no toggle";
    ASSERT_GE (amokToggle.x, 0) << "the skin has no toggle";

    // The faceplate's middle band, away from the pointer and the meters.
    const juce::Rectangle<int> band (100, 200, 1188, 200);
    juce::Colour first, other, back;
    const auto outcome = look (session, scratch, "skin-toggled-back", { "--watch-area", areaOption (band) }, [&] (EditorRun& run) {
        first = awaitArea (run, band, painted);
        run.step ("mousemove " + pointer (nevyToggle) + " click 1", "skin: amok");
        other = awaitArea (run, band, [&] (juce::Colour c) { return difference (c, first) > 12; });
        // The other skin's toggle may lie where the first one's was: a user's second click
        // there comes after the double-click time.
        run.step ("mousemove " + pointer (amokToggle) + " sleep 0.5 click 1", "skin: nevy");
        back = awaitArea (run, band, [&] (juce::Colour c) { return difference (c, first) < 6; });
    });

    EXPECT_TRUE (painted (first)) << outcome.output;
    EXPECT_FALSE (other.isTransparent()) << "the other skin never showed\n"
                                         << outcome.output;
    EXPECT_FALSE (back.isTransparent()) << "the first skin never showed again\n"
                                        << outcome.output;
    EXPECT_TRUE (outcome.state.startsWith ("state: skin nevy")) << outcome.output;
    ASSERT_TRUE (outcome.snapshot.isValid()) << outcome.output;
    EXPECT_LT (difference (meanColour (outcome.snapshot, band), first), 6) << "the snapshot shows the first skin";
}

TEST_F (EditorWindow, GuideOpensAndItsSectionButtonsScroll)
{
    scratch.writeFixtureGuide();
    const auto guideArea = scratch.elementCentre ("nevy", "output-guide-click-area", 0.5f);
    ASSERT_GE (guideArea.x, 0) << "the skin has no guide click area";

    // At the default size the guide's logical area is the window itself: the first
    // section button starts at (383, 134), the text view at (363, 162). Its colour is
    // read from its left padding, beside the title.
    const juce::Point<int> firstSection { 395, 145 };
    const juce::Rectangle<int> firstSectionPadding (385, 138, 7, 14);
    const juce::Rectangle<int> textView (380, 200, 600, 360);
    const juce::Rectangle<int> cardStrip (360, 580, 660, 20);
    const juce::Colour card (22, 22, 28), currentSection (95, 70, 50);
    const auto cardShows = [&] (juce::Colour c) { return difference (c, card) < 30; };

    // One window is left with the guide open, the other with its first section jumped to.
    juce::Colour closedText, openText;
    const auto open = look (session, scratch, "guide-open", { "--watch-area", areaOption (textView) }, [&] (EditorRun& run) {
        closedText = awaitArea (run, textView, painted);
        session.xdotool ("mousemove " + pointer (guideArea) + " click 1");
        openText = awaitArea (run, textView, [&] (juce::Colour c) { return difference (c, closedText) > 12; });
    });
    juce::Colour buttonSeen;
    const auto scrolled = look (session, scratch, "guide-scrolled",
                                { "--watch-area", areaOption (cardStrip), "--watch-area", areaOption (firstSectionPadding) },
                                [&] (EditorRun& run) {
                                    session.xdotool ("mousemove " + pointer (guideArea) + " click 1");
                                    if (awaitArea (run, cardStrip, cardShows).isTransparent())
                                        return;
                                    session.xdotool ("mousemove " + pointer (firstSection) + " click 1");
                                    buttonSeen = awaitArea (run, firstSectionPadding, [&] (juce::Colour c) {
                                        return difference (c, currentSection) < 40;
                                    });
                                });

    ASSERT_TRUE (open.snapshot.isValid() && scrolled.snapshot.isValid()) << open.output << "\n"
                                                                         << scrolled.output;

    // The card's colour fills the text view once the guide is open.
    EXPECT_TRUE (painted (closedText)) << open.output;
    EXPECT_FALSE (openText.isTransparent()) << "the guide never showed\n"
                                            << open.output;
    EXPECT_TRUE (cardShows (meanColour (open.snapshot, cardStrip))) << open.output;

    // The button of the section jumped to is shown as current, and the text moved.
    EXPECT_FALSE (buttonSeen.isTransparent()) << "the section's button never showed as current\n"
                                              << scrolled.output;
    const auto buttonOpen = meanColour (open.snapshot, firstSectionPadding);
    const auto buttonScrolled = meanColour (scrolled.snapshot, firstSectionPadding);
    EXPECT_LT (difference (buttonScrolled, currentSection), 40) << buttonScrolled.toDisplayString (false);
    EXPECT_GT (difference (buttonOpen, buttonScrolled), 40);

    int changed = 0;
    for (int py = textView.getY(); py < textView.getBottom(); py += 2)
        for (int px = textView.getX(); px < textView.getRight(); px += 2)
            changed += difference (open.snapshot.getPixelAt (px, py), scrolled.snapshot.getPixelAt (px, py)) > 60 ? 1 : 0;
    EXPECT_GT (changed, 200) << "the text view scrolled";
}

namespace
{
// Pixels bright enough to be the readout's figures in one of its columns.
int figureInk (const juce::Image& image, juce::Rectangle<float> readout, int column)
{
    const auto cell = ombrix::gui::LoudnessReadout::column (readout, column).reduced (2.0f).toNearestInt();
    int ink = 0;
    for (int y = cell.getY(); y < cell.getBottom(); ++y)
        for (int x = cell.getX(); x < cell.getRight(); ++x)
            ink += image.getPixelAt (x, y).getPerceivedBrightness() > 0.6f ? 1 : 0;
    return ink;
}
} // namespace

TEST_F (EditorWindow, AClickOnTheLoudnessReadoutStartsTheIntegratedFigureAfresh)
{
    // 1.5 s of a -20 dBFS 1 kHz tone, then silence: the integrated figure keeps the tone's
    // loudness through the silence (which its gate leaves out) until a click on the readout
    // starts it afresh; from then on it has nothing to show.
    const auto readout = scratch.elementArea ("nevy", ombrix::gui::elements::action (ombrix::gui::elements::Kind::loudnessReadout).name, 0.5f);
    ASSERT_GT (readout.getWidth(), 0.0f) << "the skin has no loudness readout";

    const auto tone = session.folder.getChildFile ("tone.wav");
    {
        juce::AudioBuffer<float> audio (2, 72000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0)));
        std::unique_ptr<juce::OutputStream> stream (tone.createOutputStream().release());
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    // Two windows side by side on servers of their own: one left alone, one clicked once
    // the tone has played. The click clears every figure, so the clicked window shows what
    // a dash in the short-term cell looks like; the one left alone is kept open until its
    // short-term cell looks the same, after seconds of silence.
    WindowSession other { largeScreen };
    ASSERT_TRUE (other.isRunning()) << "Xvfb did not start";
    const auto leftAlone = session.folder.getChildFile ("readout-left-alone.png");
    const auto clicked = session.folder.getChildFile ("readout-clicked.png");
    constexpr int shortTerm = 0, integrated = 1;
    const auto cell = [&] (int column) { return ombrix::gui::LoudnessReadout::column (readout, column).reduced (2.0f).toNearestInt(); };
    const auto watchCells = [&] (const juce::File& snapshot) {
        return juce::StringArray { "--in", tone.getFullPathName(), "--snapshot", snapshot.getFullPathName(), "--watch-area",
                                   areaOption (cell (shortTerm)), "--watch-area", areaOption (cell (integrated)) };
    };
    EditorRun quiet (other), touched (session);
    ASSERT_TRUE (quiet.open (scratch.bundle, watchCells (leftAlone))) << quiet.output();
    ASSERT_TRUE (touched.open (scratch.bundle, watchCells (clicked))) << touched.output();

    ASSERT_TRUE (touched.await ("editor: input ended").isNotEmpty()) << touched.output();
    const auto figure = lastLook (touched, cell (integrated));
    session.xdotool ("mousemove " + pointer (readout.getCentre().roundToInt()) + " click 1");
    EXPECT_TRUE (touched.awaitLine ([&] (const juce::String& line) {
                            const auto look = lookIn (line, cell (integrated));
                            return look.isNotEmpty() && look != figure;
                        })
                     .isNotEmpty())
        << "the integrated figure was never painted afresh\n"
        << touched.output();
    const auto touchedOutput = touched.finish();
    const auto dash = lastLook (touched, cell (shortTerm));

    EXPECT_TRUE (quiet.await ("editor: input ended").isNotEmpty()) << quiet.output();
    EXPECT_TRUE (quiet.awaitLine ([&] (const juce::String& line) { return lookIn (line, cell (shortTerm)) == dash; }).isNotEmpty())
        << "the short-term figure never ended after the tone\n"
        << quiet.output();
    const auto quietOutput = quiet.finish();

    const auto before = juce::ImageFileFormat::loadFrom (leftAlone);
    const auto after = juce::ImageFileFormat::loadFrom (clicked);
    ASSERT_TRUE (before.isValid()) << quietOutput;
    ASSERT_TRUE (after.isValid()) << touchedOutput;
    keep (leftAlone);
    keep (clicked);

    // After seconds of silence the short-term column shows a dash; the integrated one a
    // figure of several characters until the click, a dash after it.
    EXPECT_GT (figureInk (before, readout, integrated), 3 * figureInk (before, readout, shortTerm)) << quietOutput;
    EXPECT_LT (figureInk (after, readout, integrated), 2 * figureInk (after, readout, shortTerm)) << touchedOutput;
}
