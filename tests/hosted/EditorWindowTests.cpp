// The editor as a user meets it: the built bundle's window opened by `ombrix-host
// editor` on an X server of its own (Xvfb), driven by real pointer events (xdotool).
// Each test starts its own server, so tests running side by side never share a pointer.

#include "hosted/ChildProcessSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include "gui/EditorTestSupport.h"
#include "gui/skin/ElementCatalogue.h"
#include "gui/widgets/LoudnessReadout.h"

namespace
{
const juce::File realBundle { OMBRIX_VST3_PATH };

using ombrix::testing::haveProgram;
using ombrix::testing::readLine;

// A scratch folder holding a bundle that shares the built module but carries the
// resources the test chooses, and a home folder of its own for the child processes.
struct Scratch
{
    Scratch()
    {
        folder.createDirectory();
        home.createDirectory();
        const auto contents = bundle.getChildFile ("Contents");
        contents.getChildFile ("x86_64-linux").createDirectory();
        // The module finds its resources from its own path, which the loader resolves
        // through links: a copy, not a link.
        realBundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so")
            .copyFileTo (contents.getChildFile ("x86_64-linux/Ombrix 262.so"));
        realBundle.getChildFile ("Contents/Resources").copyDirectoryTo (contents.getChildFile ("Resources"));
    }

    ~Scratch() { folder.deleteRecursively(); }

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

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("ombrix-window-test-" + juce::String ((juce::int64)::getpid()) + "-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())) };
    const juce::File home { folder.getChildFile ("home") };
    const juce::File bundle { folder.getChildFile ("Ombrix 262.vst3") };
};

// A private X server, large enough for the editor at its largest size.
class XServer
{
public:
    XServer()
    {
        if (! server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", "3000x2000x24", "-nolisten", "tcp" },
                            juce::ChildProcess::wantStdOut))
            return;
        // Xvfb writes its display number once it accepts connections.
        const auto line = readLine (server);
        if (line.containsOnly ("0123456789") && line.isNotEmpty())
            display = ":" + line;
    }

    ~XServer() { server.kill(); }

    bool isRunning() const { return display.isNotEmpty(); }

    // Arguments for a child process on this display with the given home folder.
    juce::StringArray on (const juce::File& home, juce::StringArray command) const
    {
        command.insert (0, "HOME=" + home.getFullPathName());
        command.insert (0, "DISPLAY=" + display);
        command.insert (0, "env");
        return command;
    }

    juce::String display;

private:
    juce::ChildProcess server;
};

// One run of `ombrix-host editor`, read line by line while it runs.
struct EditorRun
{
    bool start (const XServer& x, const Scratch& scratch, juce::StringArray options)
    {
        juce::StringArray command { OMBRIX_HOST_PATH, "editor", scratch.bundle.getFullPathName() };
        command.addArray (options);
        return process.start (x.on (scratch.home, command), juce::ChildProcess::wantStdOut);
    }

    // Reads until a line starts with the prefix; every line read is kept.
    juce::String waitFor (const juce::String& prefix)
    {
        for (;;)
        {
            const auto line = readLine (process);
            if (line.isEmpty() && ! process.isRunning())
                return {};
            lines.add (line);
            if (line.startsWith (prefix))
                return line;
        }
    }

    juce::String finish()
    {
        auto rest = process.readAllProcessOutput();
        lines.addLines (rest);
        process.waitForProcessToFinish (20000);
        return lines.joinIntoString ("\n");
    }

    juce::ChildProcess process;
    juce::StringArray lines;
};

void xdotool (const XServer& x, const Scratch& scratch, const juce::String& script)
{
    juce::StringArray command { "xdotool" };
    command.addTokens (script, " ", {});
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (x.on (scratch.home, command)));
    ASSERT_TRUE (tool.waitForProcessToFinish (20000));
    EXPECT_EQ (tool.getExitCode(), 0u) << script;
}

// "W x H" after the prefix of a line such as "editor: opened at 1388 x 686".
juce::Point<int> sizeIn (const juce::String& line, const juce::String& prefix)
{
    const auto text = line.fromFirstOccurrenceOf (prefix, false, false);
    return { text.upToFirstOccurrenceOf (" x ", false, false).getIntValue(),
             text.fromFirstOccurrenceOf (" x ", false, false).getIntValue() };
}

class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveProgram ("Xvfb") || ! haveProgram ("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool (tools/install-deps.sh installs them)";
        x = std::make_unique<XServer>();
        ASSERT_TRUE (x->isRunning()) << "Xvfb did not start";
        scratch.ensureSkins();
    }

    Scratch scratch;
    std::unique_ptr<XServer> x;
};
} // namespace

TEST_F (EditorWindow, CornerDragResizesKeepingTheAspectRatioAndTheStateSavesTheWidth)
{
    const auto snapshot = scratch.folder.getChildFile ("dragged.png");
    EditorRun run;
    ASSERT_TRUE (run.start (*x, scratch, { "--seconds", "5", "--snapshot", snapshot.getFullPathName() }));

    const auto opened = sizeIn (run.waitFor ("editor: opened at"), "opened at ");
    ASSERT_EQ (opened, (juce::Point<int> { 1388, 686 })) << run.finish();

    // Grab the grip 10 pixels inside the corner and pull it 290 to the right, 10 down.
    const juce::Point<int> grip { opened.x - 10, opened.y - 10 };
    xdotool (*x, scratch, "mousemove " + juce::String (grip.x) + " " + juce::String (grip.y) + " sleep 0.3 mousedown 1 sleep 0.2" + " mousemove " + juce::String (grip.x + 100) + " " + juce::String (grip.y + 4) + " sleep 0.2" + " mousemove " + juce::String (grip.x + 200) + " " + juce::String (grip.y + 7) + " sleep 0.2" + " mousemove " + juce::String (grip.x + 290) + " " + juce::String (grip.y + 10) + " sleep 0.3" + " mouseup 1");

    const auto output = run.finish();
    juce::String sizeLine, stateLine;
    for (const auto& line : run.lines)
    {
        if (line.startsWith ("editor: ") && line.contains (" at 0, 0"))
            sizeLine = line;
        if (line.startsWith ("state: "))
            stateLine = line;
    }
    ASSERT_TRUE (sizeLine.isNotEmpty()) << output;
    const auto size = sizeIn (sizeLine, "editor: ");

    EXPECT_NEAR (size.x, 1388 + 290, 3) << output;
    EXPECT_NEAR ((double) size.x / size.y, 2776.0 / 1372.0, 0.01) << "the canvas aspect ratio holds\n"
                                                                  << output;
    EXPECT_EQ (stateLine, "state: skin nevy, editor width " + juce::String (size.x)) << output;

    const auto image = juce::ImageFileFormat::loadFrom (snapshot);
    ASSERT_TRUE (image.isValid()) << output;
    EXPECT_EQ (image.getWidth(), size.x);
    EXPECT_EQ (image.getHeight(), size.y);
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

int difference (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

struct Outcome
{
    juce::String state;
    juce::Image snapshot;
    juce::String output;
};

// One window session: open, run the pointer script once the window stands, close.
Outcome session (const XServer& x, const Scratch& scratch, const juce::String& name,
                 const std::function<juce::String()>& pointerScript)
{
    const auto snapshot = scratch.folder.getChildFile (name + ".png");
    EditorRun run;
    Outcome outcome;
    if (! run.start (x, scratch, { "--seconds", "4", "--snapshot", snapshot.getFullPathName() }))
        return outcome;

    if (run.waitFor ("editor: opened at").isNotEmpty())
        if (const auto script = pointerScript(); script.isNotEmpty())
            xdotool (x, scratch, script);

    outcome.output = run.finish();
    for (const auto& line : run.lines)
        if (line.startsWith ("state: "))
            outcome.state = line;
    outcome.snapshot = juce::ImageFileFormat::loadFrom (snapshot);

    // Kept for a look when asked for.
    if (const auto keep = juce::SystemStats::getEnvironmentVariable ("OMBRIX_KEEP_SNAPSHOTS", {}); keep.isNotEmpty())
        snapshot.copyFileTo (juce::File (keep).getChildFile (name + ".png"));
    return outcome;
}

juce::String click (juce::Point<int> p)
{
    return "mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " sleep 0.3 click 1 sleep 0.8";
}
} // namespace

TEST_F (EditorWindow, SkinToggleSwitchesToTheOtherSkinAndBack)
{
    const auto nevyToggle = scratch.elementCentre ("nevy", "output-handle-bonus-skin-click-area", 0.5f);
    const auto amokToggle = scratch.elementCentre ("amok", "output-handle-bonus-skin-click-area", 0.5f);
    ASSERT_GE (nevyToggle.x, 0) << "the skin has no toggle";
    ASSERT_GE (amokToggle.x, 0) << "the skin has no toggle";

    const auto untouched = session (*x, scratch, "skin-untouched", [] { return juce::String(); });
    const auto once = session (*x, scratch, "skin-toggled", [&] { return click (nevyToggle); });
    const auto twice = session (*x, scratch, "skin-toggled-back", [&] { return click (nevyToggle) + " " + click (amokToggle); });

    EXPECT_TRUE (untouched.state.startsWith ("state: skin nevy")) << untouched.output;
    EXPECT_TRUE (once.state.startsWith ("state: skin amok")) << once.output;
    EXPECT_TRUE (twice.state.startsWith ("state: skin nevy")) << twice.output;

    ASSERT_TRUE (untouched.snapshot.isValid() && once.snapshot.isValid() && twice.snapshot.isValid());
    // The faceplate's middle band, away from the pointer and the meters.
    const juce::Rectangle<int> band (100, 200, 1188, 200);
    EXPECT_GT (difference (meanColour (untouched.snapshot, band), meanColour (once.snapshot, band)), 12)
        << "the other skin shows";
    EXPECT_LT (difference (meanColour (untouched.snapshot, band), meanColour (twice.snapshot, band)), 6)
        << "the first skin shows again";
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

    const auto closed = session (*x, scratch, "guide-closed", [] { return juce::String(); });
    const auto open = session (*x, scratch, "guide-open", [&] { return click (guideArea); });
    const auto scrolled = session (*x, scratch, "guide-scrolled", [&] { return click (guideArea) + " " + click (firstSection); });

    ASSERT_TRUE (closed.snapshot.isValid() && open.snapshot.isValid() && scrolled.snapshot.isValid()) << open.output;

    // The card's colour fills the text view once the guide is open.
    EXPECT_LT (difference (meanColour (open.snapshot, { 360, 580, 660, 20 }), juce::Colour (22, 22, 28)), 30)
        << open.output;
    EXPECT_GT (difference (meanColour (closed.snapshot, textView), meanColour (open.snapshot, textView)), 12);

    // The button of the section jumped to is shown as current, and the text moved.
    const auto buttonOpen = meanColour (open.snapshot, firstSectionPadding);
    const auto buttonScrolled = meanColour (scrolled.snapshot, firstSectionPadding);
    EXPECT_LT (difference (buttonScrolled, juce::Colour (95, 70, 50)), 40) << buttonScrolled.toDisplayString (false);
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

    const auto tone = scratch.folder.getChildFile ("tone.wav");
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
    // the tone has played.
    XServer other;
    ASSERT_TRUE (other.isRunning()) << "Xvfb did not start";
    const auto leftAlone = scratch.folder.getChildFile ("readout-left-alone.png");
    const auto clicked = scratch.folder.getChildFile ("readout-clicked.png");
    EditorRun quiet, touched;
    const auto options = [&] (const juce::File& snapshot) {
        return juce::StringArray { "--in", tone.getFullPathName(), "--seconds", "8", "--snapshot", snapshot.getFullPathName() };
    };
    ASSERT_TRUE (quiet.start (other, scratch, options (leftAlone)));
    ASSERT_TRUE (touched.start (*x, scratch, options (clicked)));

    ASSERT_TRUE (touched.waitFor ("editor: opened at").isNotEmpty()) << touched.finish();
    ASSERT_TRUE (touched.waitFor ("editor: input ended").isNotEmpty()) << touched.finish();
    const auto centre = readout.getCentre().roundToInt();
    xdotool (*x, scratch, "mousemove " + juce::String (centre.x) + " " + juce::String (centre.y) + " sleep 0.3 click 1");

    const auto quietOutput = quiet.finish();
    const auto touchedOutput = touched.finish();
    const auto before = juce::ImageFileFormat::loadFrom (leftAlone);
    const auto after = juce::ImageFileFormat::loadFrom (clicked);
    ASSERT_TRUE (before.isValid()) << quietOutput;
    ASSERT_TRUE (after.isValid()) << touchedOutput;
    if (const auto keep = juce::SystemStats::getEnvironmentVariable ("OMBRIX_KEEP_SNAPSHOTS", {}); keep.isNotEmpty())
        for (const auto& f : { leftAlone, clicked })
            f.copyFileTo (juce::File (keep).getChildFile (f.getFileName()));

    // After seconds of silence the short-term column shows a dash in both; the integrated
    // one a figure of several characters until the click, a dash after it.
    constexpr int shortTerm = 0, integrated = 1;
    EXPECT_GT (figureInk (before, readout, integrated), 3 * figureInk (before, readout, shortTerm)) << quietOutput;
    EXPECT_LT (figureInk (after, readout, integrated), 2 * figureInk (after, readout, shortTerm)) << touchedOutput;
}
