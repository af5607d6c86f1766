// What the switches' states look like in the shipped skins, read from the pixels of the
// whole editor: every lit switch differs on and off, a switched-off section lies under a
// veil that goes again without a trace, the master switch veils every section, and the
// veil never keeps a click from the controls under it. The pictures of a section off
// and of the master off land beside the bundle for people to look at.

#include <gtest/gtest.h>

#include <unistd.h>

#include "gui/skin/ElementCatalogue.h"
#include "gui/skin/SkinCache.h"
#include "gui/window/OmbrixEditor.h"
#include "processor/Ombrix262Processor.h"
#include "support/ResourceFolders.h"

#include "gui/EditorTestSupport.h"
#include "gui/MessageLoopWaits.h"

#include <thread>

namespace
{
using ombrix::gui::OmbrixEditor;
using ombrix::gui::SectionVeil;
using ombrix::testing::waitUntil;

const juce::File bundle (OMBRIX_VST3_PATH);

juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> local)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, local, now, 1, false);
}

double meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt (x, y).getPerceivedBrightness();
    return sum / (double) std::max (1, area.getWidth() * area.getHeight());
}

// The mean difference of the colour channels, 0 to 255.
double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                   + std::abs (p.getBlue() - q.getBlue());
        }
    return sum / (3.0 * std::max (1, area.getWidth() * area.getHeight()));
}

// The spread between the light and the dark pixels of an area: lettering against plate.
float contrast (const juce::Image& image, juce::Rectangle<int> area)
{
    std::vector<float> b;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            b.push_back (image.getPixelAt (x, y).getPerceivedBrightness());
    if (b.empty())
        return 0.0f;
    std::sort (b.begin(), b.end());
    return b[b.size() * 97 / 100] - b[b.size() * 3 / 100];
}

bool samePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                ADD_FAILURE() << "first difference at " << x << ", " << y;
                return false;
            }
    return true;
}

// The editor on the shipped skins, with no meters, so that only the switches move.
class SwitchStates : public ::testing::TestWithParam<const char*>
{
protected:
    SwitchStates()
        : roots (bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so"), userFolder)
    {
        ombrix::gui::SkinHooks hooks;
        hooks.getSkinName = [skin = juce::String (GetParam())] { return skin; };
        editor = std::make_unique<OmbrixEditor> (processor, processor.getParameterTree(), steadyMeters(), std::move (hooks), ombrix::gui::PreviousValueHooks {},
                                                 ombrix::gui::PresetBarHooks {}, &cache);
    }

    ~SwitchStates() override
    {
        editor.reset();
        ombrix::testing::pump (5);
        userFolder.deleteRecursively();
    }

    // A steady passage with the needles at rest, so that only the switches move, and the
    // processor powered while its master switch is on, as its own hooks report it.
    ombrix::gui::MeteringTaps steadyMeters()
    {
        auto taps = ombrix::testing::steadyPassage();
        taps.getInputVuDb = taps.getOutputVuDb = nullptr;
        taps.isPowered = [master = processor.getParameterTree().getRawParameterValue ("input-enable")] { return master->load() >= 0.5f; };
        return taps;
    }

    void SetUp() override
    {
        ASSERT_TRUE (editor->getSkin().loaded) << "no skin in " << bundle.getFullPathName();
        ASSERT_EQ (editor->getSkinName(), juce::String (GetParam()));
        ASSERT_EQ (editor->getSectionVeils().size(), 11);
        // The lamps have their first readings from the window's timer.
        const auto fed = [this] {
            for (auto* led : editor->getLedWidgets())
                if (led->getElement().name == "input-L-0-led")
                    return led->getLevel() == -7.0f;
            return false;
        };
        ASSERT_TRUE (waitUntil (fed));
    }

    void set (const juce::String& id, bool on)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }

    bool isOn (const juce::String& id) { return processor.getParameterTree().getParameter (id)->getValue() >= 0.5f; }

    juce::Image snapshot() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    // Every veil shows what its switches ask for, and every lamp has eased to its target.
    bool settled() const
    {
        for (auto* veil : editor->getSectionVeils())
            if (veil->isVisible() != veil->isWanted())
                return false;
        for (auto* led : editor->getLedWidgets())
            if (led->getBrightness() != led->getTargetBrightness())
                return false;
        return true;
    }

    const SectionVeil& veil (const juce::String& section) const
    {
        for (auto* v : editor->getSectionVeils())
            if (v->getElement().name == section + "-section-area")
                return *v;
        ADD_FAILURE() << "no veil over " << section;
        return *editor->getSectionVeils().getFirst();
    }

    juce::Rectangle<int> areaOf (const juce::String& elementName) const
    {
        const auto* e = editor->getSkin().findElement (elementName);
        if (e == nullptr)
        {
            ADD_FAILURE() << "no element " << elementName;
            return {};
        }
        const float s = editor->getScale();
        return { juce::roundToInt ((float) e->x * s), juce::roundToInt ((float) e->y * s), juce::roundToInt ((float) e->width * s),
                 juce::roundToInt ((float) e->height * s) };
    }

    void writeOut (const juce::Image& image, const juce::String& name) const
    {
        const auto folder = bundle.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile ("snapshots");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    const juce::File userFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("ombrix-switch-states-user-" + juce::String ((juce::int64)::getpid()), {}, false);
    ombrix::ScopedResourceRootsOverride roots;
    ombrix::Ombrix262Processor processor;
    ombrix::gui::SkinCache cache;
    std::unique_ptr<OmbrixEditor> editor;
};

// The sections with an enable of their own, besides the master's INPUT.
const char* const switchedSections[] { "inputtransformer", "filter", "subcomp", "hfcomp", "hfsoftclip",
                                       "compressor", "eq", "width", "outputtransformer" };

TEST_P (SwitchStates, EveryLitSwitchLooksDifferentOnAndOff)
{
    // LINK L/R and NOISE once looked the same either way; every lit switch must show its state.
    int switches = 0;
    for (const auto& e : ombrix::gui::elements::catalogue)
    {
        if (e.kind != ombrix::gui::elements::Kind::litSwitch)
            continue;
        ++switches;
        const auto area = areaOf (e.name);
        set (e.parameter, false);
        const auto off = snapshot();
        set (e.parameter, true);
        const auto on = snapshot();
        EXPECT_GT (meanDifference (off, on, area), 30.0) << e.name;
    }
    EXPECT_EQ (switches, 16);
}

// Scaled down, a lit choice's sprite and the faceplate under it do not land in register:
// unless the lit caption hides the engraved one, the two blur into each other, and the
// chosen transformer ("K1166") cannot be read at the smallest window. Every pixel of a
// lit caption must be plate, accent or a blend of the two.
TEST_P (SwitchStates, ALitChoiceShowsOnlyItsOwnCaptionAtTheSmallestWindow)
{
    editor->setEditorWidth (694);
    ASSERT_EQ (editor->getWidth(), 694);
    const auto* face = editor->getSkin().findElement ("faceplate");
    ASSERT_NE (face, nullptr);
    using ombrix::gui::elements::Kind;

    const auto offBlend = [] (juce::Colour c, juce::Colour from, juce::Colour to) {
        const float d[] { to.getFloatRed() - from.getFloatRed(), to.getFloatGreen() - from.getFloatGreen(),
                          to.getFloatBlue() - from.getFloatBlue() };
        const float p[] { c.getFloatRed() - from.getFloatRed(), c.getFloatGreen() - from.getFloatGreen(),
                          c.getFloatBlue() - from.getFloatBlue() };
        const float t = juce::jlimit (0.0f, 1.0f, (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        return std::hypot (p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]);
    };

    int lamps = 0;
    for (int choice = 0; choice < 5; ++choice)
    {
        std::vector<const ombrix::gui::elements::Element*> lit;
        for (const auto& e : ombrix::gui::elements::catalogue)
            if (e.kind == Kind::choiceLamp && e.choice == choice)
            {
                auto* parameter = processor.getParameterTree().getParameter (e.parameter);
                ASSERT_NE (parameter, nullptr) << e.parameter;
                parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) choice));
                lit.push_back (&e);
            }
        const auto shown = [&] {
            int on = 0;
            for (auto* led : editor->getLedWidgets())
                for (const auto* e : lit)
                    on += led->getElement().name == e->name && led->getBrightness() >= 1.0f ? 1 : 0;
            return on == (int) lit.size() && settled();
        };
        ASSERT_TRUE (waitUntil (shown));
        const auto image = snapshot();

        for (const auto* e : lit)
        {
            SCOPED_TRACE (e->name);
            ++lamps;
            const auto* element = editor->getSkin().findElement (e->name);
            ASSERT_NE (element, nullptr);
            // The accent: the most colourful pixel of the sprite's lettering.
            juce::Colour accent;
            for (int y = 0; y < element->image.getHeight(); ++y)
                for (int x = 30; x < element->image.getWidth(); ++x)
                    if (const auto c = element->image.getPixelAt (x, y);
                        c.getAlpha() == 255 && c.getSaturation() * c.getBrightness() > accent.getSaturation() * accent.getBrightness())
                        accent = c;
            const auto plate = face->image.getPixelAt (element->x + element->width - 2, element->y + 2);

            // The caption, right of the lamp's well, in window pixels.
            const auto area = areaOf (e->name).withTrimmedLeft ((int) std::ceil (30.0f * editor->getScale()) + 1);
            int stray = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    stray += offBlend (image.getPixelAt (x, y), plate, accent) > 0.12f ? 1 : 0;
            EXPECT_EQ (stray, 0) << "pixels of another colour in the lit caption";
        }
    }
    EXPECT_EQ (lamps, 21);
}

TEST_P (SwitchStates, ASwitchedOffSectionIsVeiledAndComesBackExactly)
{
    ASSERT_TRUE (waitUntil ([this] { return settled(); }));
    const auto before = snapshot();

    for (const char* section : switchedSections)
    {
        SCOPED_TRACE (section);
        const auto area = veil (section).getBounds();
        const auto neighbour = veil (juce::String (section) == "eq" ? "width" : "eq").getBounds();
        ASSERT_FALSE (veil (section).isVisible());

        set (juce::String (section) + "-enable", false);
        ASSERT_TRUE (waitUntil ([this] { return settled(); }));
        EXPECT_TRUE (veil (section).isVisible());
        const auto off = snapshot();
        // Dark enough to read as off, light enough that the lettering still stands out.
        EXPECT_LT (meanBrightness (off, area), 0.7 * meanBrightness (before, area));
        EXPECT_GT (contrast (off, area), 0.35f * contrast (before, area));
        EXPECT_TRUE (samePixels (before, off, neighbour)) << "only the section switched off is veiled";
        if (juce::String (section) == "eq")
            writeOut (off, juce::String ("section-off-") + GetParam() + "-" + juce::String (editor->getWidth()));

        set (juce::String (section) + "-enable", true);
        ASSERT_TRUE (waitUntil ([this] { return settled(); }));
        EXPECT_TRUE (samePixels (before, snapshot(), area));
    }
}

TEST_P (SwitchStates, TheMasterSwitchVeilsEverySectionAndBringsTheChainBack)
{
    for (int width : { 1388, 694 })
    {
        SCOPED_TRACE (width);
        editor->setEditorWidth (width);
        ASSERT_EQ (editor->getWidth(), width);
        ASSERT_TRUE (waitUntil ([this] { return settled(); }));
        const auto before = snapshot();

        set ("input-enable", false);
        ASSERT_TRUE (waitUntil ([this] { return ! isOn ("eq-enable") && settled(); })) << "the nine follow the master";
        const auto off = snapshot();
        for (auto* v : editor->getSectionVeils())
        {
            EXPECT_TRUE (v->isVisible()) << v->getElement().name;
            EXPECT_LT (meanBrightness (off, v->getBounds()), 0.7 * meanBrightness (before, v->getBounds()))
                << v->getElement().name;
        }
        writeOut (off, juce::String ("master-off-") + GetParam() + "-" + juce::String (width));

        set ("input-enable", true);
        ASSERT_TRUE (waitUntil ([this] { return isOn ("eq-enable") && settled(); }));
        EXPECT_TRUE (samePixels (before, snapshot(), editor->getLocalBounds()));
    }
}

TEST_P (SwitchStates, AVeilFollowsAChangeFromAnotherThread)
{
    // Host automation arrives on the audio thread; the window shows it on its own.
    std::thread host ([this] { processor.getParameterTree().getParameter ("width-enable")->setValueNotifyingHost (0.0f); });
    host.join();
    EXPECT_TRUE (waitUntil ([this] { return veil ("width").isVisible(); }));
    EXPECT_FALSE (veil ("eq").isVisible());
}

TEST_P (SwitchStates, AClickOnAVeiledSectionReachesItsControls)
{
    // The master off veils everything. The EQ's title lamp under its veil takes the click,
    // switches the EQ on and with it the master, and only the sections still off stay veiled.
    set ("input-enable", false);
    ASSERT_TRUE (waitUntil ([this] { return ! isOn ("eq-enable") && settled(); }));
    ASSERT_TRUE (veil ("eq").isVisible());
    editor->setVisible (true);

    const auto lamp = areaOf ("eq-enable-led").getCentre();
    auto* target = editor->getComponentAt (lamp);
    ASSERT_NE (target, nullptr);
    auto* led = dynamic_cast<ombrix::gui::OmbrixLED*> (target);
    ASSERT_NE (led, nullptr) << "the click lands on " << typeid (*target).name();
    EXPECT_EQ (led->getElement().name, "eq-enable-led");
    const auto local = target->getLocalPoint (editor.get(), lamp).toFloat();
    target->mouseDown (mouseEventOn (*target, local));
    target->mouseUp (mouseEventOn (*target, local));

    EXPECT_TRUE (isOn ("eq-enable"));
    ASSERT_TRUE (waitUntil ([this] { return isOn ("input-enable") && settled(); }));
    EXPECT_FALSE (veil ("eq").isVisible());
    EXPECT_FALSE (veil ("input").isVisible());
    EXPECT_FALSE (veil ("output").isVisible());
    EXPECT_TRUE (veil ("filter").isVisible());

    // A knob under a veil still turns: a section can be set up before it is switched on.
    const auto knob = areaOf ("filter-highcut-knob").getCentre();
    const auto* under = editor->getComponentAt (knob);
    while (under != nullptr && dynamic_cast<const ombrix::gui::OmbrixKnob*> (under) == nullptr)
        under = under->getParentComponent();
    EXPECT_NE (under, nullptr) << "the click at the knob misses it";
}

INSTANTIATE_TEST_SUITE_P (BothSkins, SwitchStates, ::testing::Values ("nevy", "amok"));
} // namespace
