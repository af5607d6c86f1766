/*
 * Reads a skin folder into SkinData. gui_layout.json supplies the canvas size and a list of
 * elements, and each element's sprite is found among the folder's .png and .jpg files by the text
 * before the first underscore of the file name. loadSkinLayout indexes the sprite files once and
 * then walks the elements. It clamps their geometry against the canvas and decodes each sprite key
 * at most once, under one pixel budget for the whole skin. Elements keep file order, and
 * indexByName maps each stripped name to its position for findElement.
 */
#include "gui/skin/SkinData.h"

#include "support/BoundedJson.h"
#include "gui/skin/SpriteDecoder.h"
#include "support/BoundedFileRead.h"

#include <cmath>

namespace ombrix::gui
{
namespace
{
const juce::Identifier skinId ("skin"), canvasId ("canvas"), elementsId ("elements"), widthId ("width"),
    heightId ("height"), nameId ("name"), xId ("x"), yId ("y"), pivotXId ("pivotX"), pivotYId ("pivotY"),
    typeId ("type"), parameterId ("parameter");

// A number of the layout: the framework's conversion when finite (a fraction cut
// to its integer part later), the fallback when missing or not finite.
double readNumber (const juce::var& object, const juce::Identifier& name, double fallback)
{
    // The ternary returns the fallback on any failure, whatever the reader left in value.
    double value = fallback;
    return BoundedJson::readFiniteNumber (object, name, value) ? value : fallback;
}

int toClampedInt (double value, int low, int high)
{
    // The input is always finite here, because readNumber passes only finite values or the
    // fallback. So 12.9 gives 12, -3.7 gives -3, and 1e12 gives high.
    return (int) juce::jlimit ((double) low, (double) high, std::trunc (value));
}

bool isSaneCanvasSide (double side)
{
    // Also false for NaN, since every comparison with NaN is false, so a NaN side is rejected as
    // well.
    return side >= (double) SkinLimits::minCanvasSide && side <= (double) SkinLimits::maxCanvasSide;
}

bool isSpriteExtension (const juce::String& extension, const char* wanted)
{
    return extension.equalsIgnoreCase (wanted);
}
} // namespace

const SkinElement* SkinData::findElement (const juce::String& name) const
{
    const auto found = indexByName.find (name);
    // A negative or out-of-range index gives null instead of reading past the vector.
    if (found == indexByName.end() || found->second < 0 || (size_t) found->second >= elements.size())
        return nullptr;
    return &elements[(size_t) found->second];
}

SkinSpriteFiles indexSpriteFiles (const juce::File& skinFolder)
{
    SkinSpriteFiles sprites;
    if (! skinFolder.isDirectory())
        return sprites;

    for (const auto& entry : juce::RangedDirectoryIterator (skinFolder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto fileName = file.getFileName();
        // A result of -1 means there is no underscore, and 0 means a leading underscore, which
        // would give an empty key; both skip the file.
        const int underscore = fileName.indexOfChar ('_');
        if (underscore <= 0)
            continue;

        const auto extension = file.getFileExtension();
        // The comparison ignores case, so .PNG and .Jpg count too, and any other extension is
        // skipped.
        auto* kind = isSpriteExtension (extension, ".png")   ? &sprites.png
                     : isSpriteExtension (extension, ".jpg") ? &sprites.jpg
                                                             : nullptr;
        if (kind == nullptr)
            continue;

        // The listing order is the file system's; the first name in sort order keeps
        // the choice the same on every machine.
        const auto key = fileName.substring (0, underscore);
        // Of two files with the same key, the smaller name stays, whichever is listed first:
        // a_1.png beats a_2.png.
        auto [position, inserted] = kind->emplace (key, file);
        if (! inserted && fileName < position->second.getFileName())
            position->second = file;
    }
    return sprites;
}

juce::File findSpriteFile (const SkinSpriteFiles& sprites, const juce::String& key)
{
    if (const auto png = sprites.png.find (key); png != sprites.png.end())
        return png->second;
    if (const auto jpg = sprites.jpg.find (key); jpg != sprites.jpg.end())
        return jpg->second;
    return {};
}

juce::Image loadSpriteImage (const juce::File& file, long long& pixelBudget)
{
    juce::MemoryBlock data;
    // An unreadable file, or one above the byte limit, gives an empty image and leaves the budget
    // untouched.
    if (! BoundedFileRead::readBytes (file, SkinLimits::maxSpriteFileBytes, data))
        return {};

    // A small file can promise an enormous picture: the decoder checks the size its
    // header gives before it allocates anything.
    return SpriteDecoder::decode (data.getData(), data.getSize(), pixelBudget, SkinLimits::maxSpriteSide,
                                  SkinLimits::maxSpritePixels);
}

bool loadSkinLayout (SkinData& target, const juce::File& skinFolder)
{
    // Only the element list, the index and the loaded flag are reset. The canvas size keeps its
    // old value unless a canvas object is read below.
    target.loaded = false;
    target.elements.clear();
    target.indexByName.clear();

    if (! skinFolder.isDirectory())
        return false;
    const auto layoutFile = skinFolder.getChildFile ("gui_layout.json");
    if (! layoutFile.existsAsFile())
        return false;

    const auto root = BoundedJson::parseFile (layoutFile);
    if (! BoundedJson::isObject (root))
        return false;

    // This name also forms the prefix stripped from element keys. In skin dark, the key
    // dark-eq-enable-led becomes the name eq-enable-led, while a key without the prefix stays
    // whole.
    target.skinName = root.hasProperty (skinId) ? root[skinId].toString() : skinFolder.getFileName();

    if (const auto& canvas = root[canvasId]; BoundedJson::isObject (canvas))
    {
        const auto side = [&canvas] (const juce::Identifier& name, int fallback) {
            return canvas.hasProperty (name) ? std::trunc (static_cast<double> (canvas[name])) : (double) fallback;
        };
        const auto w = side (widthId, SkinData::defaultCanvasWidth);
        const auto h = side (heightId, SkinData::defaultCanvasHeight);
        // A side of 0 or less would divide by zero in the scale and the aspect ratio;
        // a tiny, huge or infinite one is no better. The whole canvas falls back.
        const bool sane = isSaneCanvasSide (w) && isSaneCanvasSide (h);
        target.canvasWidth = sane ? (int) w : SkinData::defaultCanvasWidth;
        target.canvasHeight = sane ? (int) h : SkinData::defaultCanvasHeight;
    }

    // A layout without an elements array fails, with the skin name already set but no elements.
    const auto* entries = root[elementsId].getArray();
    if (entries == nullptr)
        return false;

    target.elements.reserve ((size_t) entries->size());
    const auto sprites = indexSpriteFiles (skinFolder);
    const auto prefix = target.skinName + "-";

    const int limitX = SkinLimits::maxCanvasMultiple * target.canvasWidth;
    const int limitY = SkinLimits::maxCanvasMultiple * target.canvasHeight;
    // Several elements may share one sprite key; each file is decoded once.
    std::map<juce::String, juce::Image> decoded;
    auto pixelBudget = SkinLimits::maxSkinPixels;

    const auto limitPivot = (double) SkinLimits::maxCanvasMultiple * juce::jmax (target.canvasWidth, target.canvasHeight);

    for (const auto& entry : *entries)
    {
        if (! BoundedJson::isObject (entry))
            continue;

        SkinElement e;
        // An entry without a name gets an empty key and name, but it is still stored and indexed
        // under the empty name.
        e.key = entry.hasProperty (nameId) ? entry[nameId].toString() : juce::String();
        e.name = e.key.startsWith (prefix) ? e.key.substring (prefix.length()) : e.key;
        e.x = toClampedInt (readNumber (entry, xId, 0.0), -limitX, limitX);
        e.y = toClampedInt (readNumber (entry, yId, 0.0), -limitY, limitY);
        e.width = toClampedInt (readNumber (entry, widthId, 0.0), 0, limitX);
        e.height = toClampedInt (readNumber (entry, heightId, 0.0), 0, limitY);
        e.pivotX = (float) juce::jlimit (-limitPivot, limitPivot, readNumber (entry, pivotXId, 0.0));
        e.pivotY = (float) juce::jlimit (-limitPivot, limitPivot, readNumber (entry, pivotYId, 0.0));
        if (entry.hasProperty (typeId))
            e.type = entry[typeId].toString();
        if (entry.hasProperty (parameterId))
            e.parameter = entry[parameterId].toString();

        // A failed decode is stored as an empty image too, so a key whose file cannot be decoded
        // is not read again.
        if (const auto known = decoded.find (e.key); known != decoded.end())
            e.image = known->second;
        else if (const auto spriteFile = findSpriteFile (sprites, e.key); spriteFile.existsAsFile())
            e.image = decoded[e.key] = loadSpriteImage (spriteFile, pixelBudget);

        // A repeated name points the index at its last element. The earlier ones stay in elements,
        // but findElement no longer reaches them.
        target.indexByName[e.name] = (int) target.elements.size();
        target.elements.push_back (std::move (e));
    }

    // Loaded means at least one object entry was stored. Entries that are not objects are skipped
    // above, so a list made only of those fails.
    target.loaded = ! target.elements.empty();
    return target.loaded;
}

} // namespace ombrix::gui
