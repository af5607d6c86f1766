#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/window/EditorHooks.h"

#include <unistd.h>
#include <vector>

namespace ombrix::testing
{

// One element of a fixture skin: its rectangle on the canvas and the flat colour of
// its sprite (transparent: no sprite file).
struct FixtureElement
{
    juce::String name;
    int x = 0, y = 0, width = 0, height = 0;
    juce::Colour colour;
    juce::String type = "sprite";
};

// A small sprite: a flat colour with a lighter frame, so a stretched sprite shows
// where its edges land.
inline void writeSprite (const juce::File& file, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 128, 64, true);
    {
        juce::Graphics g (image);
        g.fillAll (colour);
        g.setColour (colour.brighter (0.6f));
        g.drawRect (image.getBounds(), 1);
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Writes skins/<skin>/gui_layout.json and a sprite per coloured element. Names are
// written with the skin prefix, as a skin generator writes them.
inline void writeFixtureSkin (const juce::File& skinsFolder, const juce::String& skin, int canvasWidth, int canvasHeight,
                              const std::vector<FixtureElement>& elements)
{
    const auto folder = skinsFolder.getChildFile (skin);
    folder.createDirectory();

    juce::Array<juce::var> list;
    for (const auto& e : elements)
    {
        auto* object = new juce::DynamicObject();
        const auto key = skin + "-" + e.name;
        object->setProperty ("name", key);
        object->setProperty ("x", e.x);
        object->setProperty ("y", e.y);
        object->setProperty ("width", e.width);
        object->setProperty ("height", e.height);
        object->setProperty ("type", e.type);
        list.add (juce::var (object));

        if (! e.colour.isTransparent())
            writeSprite (folder.getChildFile (key + "_sprite.png"), e.colour);
    }

    auto* canvas = new juce::DynamicObject();
    canvas->setProperty ("width", canvasWidth);
    canvas->setProperty ("height", canvasHeight);

    auto* root = new juce::DynamicObject();
    root->setProperty ("skin", skin);
    root->setProperty ("canvas", juce::var (canvas));
    root->setProperty ("elements", list);

    folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (root)));
}

// The colours of the fixture skins, for the pixel checks.
namespace fixture
{
const juce::Colour nevyFaceplate { 0xff2b3a4a };
const juce::Colour amokFaceplate { 0xff4a2b2b };
const juce::Colour label { 0xff3070d0 };
const juce::Colour eqSharp { 0xffe02020 };
const juce::Colour modelSwitch { 0xff20c040 };
const juce::Colour knob { 0xffffff00 };
} // namespace fixture

// A skin with the elements the window itself draws: the faceplate, a static label,
// two switch sprites, a knob sprite it must leave to the knob, and the skin toggle.
inline std::vector<FixtureElement> fixtureElements (juce::Colour faceplate, int toggleY = 1250)
{
    return {
        { "faceplate", 0, 0, 2776, 1372, faceplate },
        { "model-label", 200, 200, 300, 80, fixture::label },
        { "eq-sharp-button", 1000, 600, 100, 60, fixture::eqSharp },
        { "hfsoftclip-model-switch", 1200, 600, 100, 60, fixture::modelSwitch },
        { "input-gain-knob", 400, 400, 120, 120, fixture::knob },
        { "output-handle-bonus-skin-click-area", 2600, toggleY, 120, 80, {} },
        { "output-guide-click-area", 2400, toggleY, 120, 80, {} },
    };
}

// Meters reading a steady, loud passage: ladders partly lit, some gain reduction, a
// mostly correlated stereo image, no clip lamp lit, the processor powered.
inline gui::MeteringTaps steadyPassage()
{
    using gui::MeteringTaps;
    MeteringTaps taps;
    taps.getInputVuDb = [] { return -3.0f; };
    taps.getOutputVuDb = [] { return -1.0f; };
    taps.getInputPeakDb = [] (int channel) { return channel == 0 ? -7.0f : -9.0f; };
    taps.getOutputPeakDb = [] (int channel) { return channel == 0 ? -6.0f : -8.0f; };
    taps.getCorrelation = [] { return 0.55f; };
    for (auto field : { &MeteringTaps::getSubCompGainReductionLeftDb, &MeteringTaps::getSubCompGainReductionRightDb,
                        &MeteringTaps::getCompressorGainReductionLeftDb, &MeteringTaps::getCompressorGainReductionRightDb })
        taps.*field = [] { return 2.5f; };
    for (auto field : { &MeteringTaps::getInputTransformerPeakDb, &MeteringTaps::getFilterPeakDb, &MeteringTaps::getSubCompPeakDb,
                        &MeteringTaps::getHfCompPeakDb, &MeteringTaps::getHfSoftClipPeakDb, &MeteringTaps::getCompressorPeakDb,
                        &MeteringTaps::getEqPeakDb, &MeteringTaps::getWidthPeakDb, &MeteringTaps::getOutputTransformerPeakDb })
        taps.*field = [] { return -12.0f; };
    taps.isStereoInput = [] { return true; };
    taps.isPowered = [] { return true; };
    return taps;
}

} // namespace ombrix::testing
