// ombrix-skin-generator: draws the two skins "nevy" and "amok" (faceplate, sprites and
// gui_layout.json) from the geometry tables and palettes beside this file.
//
//   ombrix-skin-generator --out <folder> --fonts <folder with Inter-*.otf> --controls <gui_controls.json>
//
// Writes <folder>/<skin>/...; every run replaces the skin folders whole, and the same
// inputs always give the same files.

#include "FaceplateGeometry.h"
#include "SkinPainter.h"

#include "gui/skin/ControlSpecs.h"
#include "support/WholeFileWrite.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
using namespace ombrix::skingen;

// Prints the message to standard error under the program's name and returns 1, so main can end
// with return fail (...).
int fail (const juce::String& message)
{
    std::cerr << "ombrix-skin-generator: " << message << std::endl;
    return 1;
}

// Creates the typeface from the file's bytes in memory rather than from the installed fonts, and
// returns null when the file cannot be read; main checks both weights for that.
juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

// The needle's angles and pivot as the editor reads them from the control
// configuration, so the printed scale and the needle the editor turns agree.
VuGeometry vuGeometry (const juce::String& skin, bool input)
{
    // The spec comes from the configuration main loads before any skin is written, so this must
    // run after loadControlsConfig.
    const auto spec = ombrix::gui::getVuSkinSpec (skin);
    return { spec.minAngleDeg, spec.maxAngleDeg, input ? spec.inputPivotOffsetX : spec.outputPivotOffsetX,
             input ? spec.inputPivotOffsetY : spec.outputPivotOffsetY };
}

// The PNG is encoded fully in memory first, and the file is replaced only if encoding succeeded;
// the result is false if either step fails.
bool writePng (const juce::Image& image, const juce::File& file)
{
    juce::MemoryOutputStream png;
    return juce::PNGImageFormat().writeImageToStream (image, png)
           && ombrix::WholeFileWrite::replace (file, png.getData(), png.getDataSize());
}

// Position and size are always written; the pivot only when either coordinate is nonzero, and the
// parameter only when it is set. A pivot of exactly (0, 0) therefore looks the same in the JSON as
// no pivot.
juce::var elementJson (const SkinElement& e)
{
    // The raw object is owned by the reference-counted var it is wrapped in at the return.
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

// Deletes the skin folder first so no file from an earlier run survives. Returns false at the
// first write that fails, which leaves the folder partly written.
bool writeSkin (const Palette& palette, const Lettering& lettering, const juce::File& root)
{
    const juce::String skin (palette.skinName);
    const auto folder = root.getChildFile (skin);
    folder.deleteRecursively();
    if (! folder.createDirectory())
        return false;

    // The layout depends on caption widths measured in the bold weight at captionSize, so the same
    // fonts always give the same layout.
    const auto items = buildFaceplate ([&] (const juce::String& s) { return lettering.width (s, captionSize, true); });
    SkinPainter painter (palette, lettering, vuGeometry (skin, true), vuGeometry (skin, false));

    juce::Array<juce::var> elements;
    // The faceplate must be painted before any elementsFor call, because a lit choice's sprite is
    // cut from it; painting it here first keeps that order.
    if (! writePng (painter.paintFaceplate (items), folder.getChildFile ("faceplate_" + skin + ".png")))
        return false;
    // The faceplate entry covers the whole canvas and has no sprite, pivot or parameter, so its
    // JSON holds only name, type and rectangle.
    elements.add (elementJson ({ "faceplate", "faceplate", {}, { 0, 0, canvasWidth, canvasHeight }, 0.0f, 0.0f, {} }));

    for (const auto& item : items)
        for (const auto& element : painter.elementsFor (item))
        {
            // Click areas have no sprite and are listed without a file. Sprite files are named
            // from element and skin, so two elements with the same name would write the same file.
            if (element.sprite.isValid()
                && ! writePng (element.sprite, folder.getChildFile (element.name + "_" + skin + ".png")))
                return false;
            elements.add (elementJson (element));
        }

    auto* canvas = new juce::DynamicObject();
    canvas->setProperty ("width", canvasWidth);
    canvas->setProperty ("height", canvasHeight);
    auto* layout = new juce::DynamicObject();
    layout->setProperty ("skin", skin);
    layout->setProperty ("canvas", juce::var (canvas));
    layout->setProperty ("elements", elements);
    // The trailing newline ends the file with a complete line.
    const auto text = juce::JSON::toString (juce::var (layout)) + "\n";
    return ombrix::WholeFileWrite::replace (folder.getChildFile ("gui_layout.json"), text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    // Returns the word after the first occurrence of the flag, or empty when the flag is absent or
    // last. With "--out --fonts x", out becomes "--fonts".
    auto option = [&] (const char* name) -> juce::String {
        const int i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String();
    };

    const auto out = option ("--out"), fonts = option ("--fonts"), controls = option ("--controls");
    if (out.isEmpty() || fonts.isEmpty() || controls.isEmpty())
        return fail ("usage: ombrix-skin-generator --out <folder> --fonts <folder> --controls <gui_controls.json>");

    // Created before any typeface is loaded or image painted, and kept alive until main returns.
    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::File fontFolder (fonts);
    Lettering lettering { loadTypeface (fontFolder.getChildFile ("Inter-SemiBold.otf")),
                          loadTypeface (fontFolder.getChildFile ("Inter-Bold.otf")) };
    if (lettering.semibold == nullptr || lettering.bold == nullptr)
        return fail ("cannot load the Inter fonts from " + fonts + " (Debian package fonts-inter)");

    // Only checks that the file parses to a JSON object; loadControlsConfig then does the actual
    // reading.
    if (! juce::JSON::parse (juce::File (controls)).isObject())
        return fail ("cannot read " + controls);
    // Knob angles and needle geometry as the editor will have them with this file.
    ombrix::gui::loadControlsConfig (juce::File (controls));

    const juce::File root (out);
    // An existing folder is accepted; only the two skin folders inside it are replaced.
    if (! root.createDirectory())
        return fail ("cannot create " + out);
    // Skins are written in this order, and the first failure ends the run: earlier skins stay
    // written and later ones are not.
    for (const auto* palette : { &nevyPalette(), &amokPalette() })
        if (! writeSkin (*palette, lettering, root))
            return fail (juce::String ("cannot write the skin ") + palette->skinName + " into " + out);
    return 0;
}
