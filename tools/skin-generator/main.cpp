// ombrix-skin-generator: draws the two skins "nevy" and "amok" (faceplate, sprites and
// gui_layout.json) from the geometry tables and palettes beside this file.
//
//   ombrix-skin-generator --out <folder> --fonts <folder with Inter-*.otf> --controls <gui_controls.json>
//                         [--preview <file.png>]   also writes <file>-<skin>.png, each skin at rest
//
// Writes <folder>/<skin>/...; every run replaces the skin folders whole, and the same
// inputs always give the same files.

#include "FaceplateGeometry.h"
#include "SkinPainter.h"

#include "gui/ControlSpecs.h"
#include "gui/OmbrixSelector.h"
#include "processor/ParameterLayout.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
using namespace ombrix::skingen;

int fail (const juce::String& message)
{
    std::cerr << "ombrix-skin-generator: " << message << std::endl;
    return 1;
}

juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

// The needle's angles and pivot come from the control configuration, so the printed
// scale and the needle the editor turns agree by construction.
VuGeometry readVu (const juce::var& config, const char* skin, const char* prefix)
{
    VuGeometry vu;
    const auto entry = config.getProperty ("vu_per_skin", {}).getProperty (skin, {});
    if (! entry.isObject())
        return { 0.0f, 135.0f, 25.0f, 7.0f }; // the editor's defaults without an entry
    vu.minAngleDeg = (float) (double) entry.getProperty ("minAngleDeg", 0.0);
    vu.maxAngleDeg = (float) (double) entry.getProperty ("maxAngleDeg", 135.0);
    vu.pivotOffsetX = (float) (double) entry.getProperty (juce::String (prefix) + "PivotOffsetX", 25.0);
    vu.pivotOffsetY = (float) (double) entry.getProperty (juce::String (prefix) + "PivotOffsetY", 7.0);
    return vu;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

juce::var elementJson (const SkinElement& e)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", e.name);
    o->setProperty ("type", e.type);
    o->setProperty ("x", e.rect.getX());
    o->setProperty ("y", e.rect.getY());
    o->setProperty ("width", e.rect.getWidth());
    o->setProperty ("height", e.rect.getHeight());
    if (e.pivotX != 0.0f || e.pivotY != 0.0f)
    {
        o->setProperty ("pivotX", (double) e.pivotX);
        o->setProperty ("pivotY", (double) e.pivotY);
    }
    if (e.parameter.isNotEmpty())
        o->setProperty ("parameter", e.parameter);
    return juce::var (o);
}

// A picture of the skin at rest, composed the way the editor's widgets draw their sprites
// (knobs and selectors turned to the parameters' defaults, lamps lit where the defaults
// light them, needles at -6 dB), at half size. For looking at the art without a window.
juce::Image composePreview (const juce::Image& faceplate, const std::vector<SkinElement>& elements,
                            const VuGeometry& inputVu, const VuGeometry& outputVu)
{
    const float s = 0.5f;
    juce::Image out (juce::Image::RGB, canvasWidth / 2, canvasHeight / 2, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (faceplate, out.getBounds().toFloat());

    auto defaultOf = [] (const juce::String& id, float& value, const ombrix::ParameterSpec*& spec)
    {
        for (const auto& p : ombrix::parameterTable())
            if (id == p.id) { spec = &p; value = p.defaultValue; return true; }
        return false;
    };
    for (const auto& e : elements)
    {
        if (! e.sprite.isValid() || e.type == "faceplate")
            continue;
        const auto r = e.rect.toFloat() * s;
        float v = 0.0f;
        const ombrix::ParameterSpec* spec = nullptr;
        if (e.type == "knob" && defaultOf (e.parameter, v, spec))
        {
            const auto k = findKnobAngles (e.parameter);
            const juce::NormalisableRange<float> range (spec->start, spec->end, spec->step, spec->skew);
            const float angle = knobPointerAngle (*k, range.convertTo0to1 (v)) - k->imageAngleDeg;
            g.drawImageTransformed (e.sprite, juce::AffineTransform::scale (r.getWidth() / e.sprite.getWidth())
                                                  .translated (r.getX(), r.getY())
                                                  .rotated (juce::degreesToRadians (angle), r.getCentreX(), r.getCentreY()));
        }
        else if (e.type == "selector" && defaultOf (e.parameter, v, spec))
        {
            const auto* selector = ombrix::gui::findSelectorSpec (e.name);
            const float angle = selector->angles[(size_t) juce::roundToInt (v)];
            g.drawImageTransformed (e.sprite, juce::AffineTransform::scale (s).translated (r.getX(), r.getY())
                                                  .rotated (juce::degreesToRadians (angle), r.getCentreX(), r.getCentreY()));
        }
        else if (e.type == "needle")
        {
            const auto& vu = e.name.startsWith ("input") ? inputVu : outputVu;
            const juce::Point<float> pivot (r.getCentreX() + vu.pivotOffsetX * s, r.getCentreY() + vu.pivotOffsetY * s);
            g.drawImageTransformed (e.sprite, juce::AffineTransform::scale (s).translated (r.getX(), r.getY())
                                                  .rotated (juce::degreesToRadians (vuAngleDeg (vu, -6.0f)), pivot.x, pivot.y));
        }
        else if (e.type == "switch")
        {
            if (defaultOf (e.parameter, v, spec) && v >= 0.5f)
                g.drawImage (e.sprite, r);
        }
        else if (e.type == "visual")
        {
            const bool selected = e.name.contains (e.parameter.startsWith ("input") ? "k1166" : "l1544");
            const float glow = e.name.contains ("-warm-") ? 1.0f : e.name.contains ("-hot-") ? 0.15f : 0.0f;
            if (selected && glow > 0.0f)
                g.drawImage (e.sprite, r.getX(), r.getY(), r.getWidth(), r.getHeight(), 0, 0, e.sprite.getWidth(),
                             e.sprite.getHeight());
            g.setOpacity (1.0f);
        }
        else if (e.type == "led")
        {
            float level = 0.0f;
            if (e.name.contains ("-L-") || e.name.contains ("-R-"))
                level = e.name.contains ("-40-") || e.name.contains ("-30-") || e.name.contains ("-20-") || e.name.contains ("-15-") ? 1.0f : 0.0f;
            else if (e.name.contains ("-led-"))
                level = e.name.contains ("-1-") || e.name.contains ("-2-") ? 1.0f : 0.0f;
            else if (e.name.endsWith ("enable-led"))
                level = 1.0f;
            else if (e.name.contains ("-45-") || e.name.contains ("-22-5-"))
                level = 1.0f;
            else if (defaultOf (e.parameter, v, spec))
            {
                const auto stem = e.name.upToLastOccurrenceOf ("-", false, false);
                for (int i = 0; i < (int) spec->choices.size(); ++i)
                    if (i == juce::roundToInt (v) && stem.endsWithIgnoreCase (juce::String ("-") + spec->choices[(size_t) i]))
                        level = 1.0f;
                if (spec->choices.empty() && v >= 0.5f)
                    level = 1.0f;
            }
            if (level > 0.0f)
            {
                g.setOpacity (level);
                g.drawImage (e.sprite, r);
                g.setOpacity (1.0f);
            }
        }
        else
            g.drawImage (e.sprite, r);
    }
    return out;
}

bool writeSkin (const Palette& palette, const Lettering& lettering, const juce::var& config, const juce::File& root,
                const juce::File& preview)
{
    const juce::String skin (palette.skinName);
    const auto folder = root.getChildFile (skin);
    folder.deleteRecursively();
    if (! folder.createDirectory())
        return false;

    const auto items = buildFaceplate ([&] (const juce::String& s) { return lettering.width (s, captionSize, true); });
    SkinPainter painter (palette, lettering, readVu (config, palette.skinName, "input"),
                         readVu (config, palette.skinName, "output"));

    juce::Array<juce::var> elements;
    const auto faceplate = painter.paintFaceplate (items);
    if (! writePng (faceplate, folder.getChildFile ("faceplate_" + skin + ".png")))
        return false;
    elements.add (elementJson ({ "faceplate", "faceplate", {}, { 0, 0, canvasWidth, canvasHeight } }));

    std::vector<SkinElement> all;
    for (const auto& item : items)
        for (auto& element : painter.elementsFor (item))
        {
            if (element.sprite.isValid()
                && ! writePng (element.sprite, folder.getChildFile (element.name + "_" + skin + ".png")))
                return false;
            elements.add (elementJson (element));
            all.push_back (std::move (element));
        }

    if (preview != juce::File()
        && ! writePng (composePreview (faceplate, all, readVu (config, palette.skinName, "input"),
                                       readVu (config, palette.skinName, "output")),
                       preview.getSiblingFile (preview.getFileNameWithoutExtension() + "-" + skin + ".png")))
        return false;

    auto* canvas = new juce::DynamicObject();
    canvas->setProperty ("width", canvasWidth);
    canvas->setProperty ("height", canvasHeight);
    auto* layout = new juce::DynamicObject();
    layout->setProperty ("skin", skin);
    layout->setProperty ("canvas", juce::var (canvas));
    layout->setProperty ("elements", elements);
    return folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (layout)) + "\n");
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    auto option = [&] (const char* name) -> juce::String
    {
        const int i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String();
    };

    const auto out = option ("--out"), fonts = option ("--fonts"), controls = option ("--controls");
    if (out.isEmpty() || fonts.isEmpty() || controls.isEmpty())
        return fail ("usage: ombrix-skin-generator --out <folder> --fonts <folder> --controls <gui_controls.json>");

    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::File fontFolder (fonts);
    Lettering lettering { loadTypeface (fontFolder.getChildFile ("Inter-Regular.otf")),
                          loadTypeface (fontFolder.getChildFile ("Inter-SemiBold.otf")),
                          loadTypeface (fontFolder.getChildFile ("Inter-Bold.otf")) };
    if (lettering.regular == nullptr || lettering.semibold == nullptr || lettering.bold == nullptr)
        return fail ("cannot load the Inter fonts from " + fonts + " (Debian package fonts-inter)");

    const auto config = juce::JSON::parse (juce::File (controls));
    if (! config.isObject())
        return fail ("cannot read " + controls);
    // The knob art follows the editor's knob table as the configuration leaves it.
    ombrix::gui::loadControlsConfig (juce::File (controls));

    const juce::File root (out);
    const auto preview = option ("--preview").isNotEmpty() ? juce::File (option ("--preview")) : juce::File();
    if (! root.createDirectory())
        return fail ("cannot create " + out);
    for (const auto* palette : { &nevyPalette(), &amokPalette() })
        if (! writeSkin (*palette, lettering, config, root, preview))
            return fail (juce::String ("cannot write the skin ") + palette->skinName + " into " + out);
    return 0;
}
