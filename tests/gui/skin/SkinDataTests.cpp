/*
 * Checks loadSkinLayout, which reads a skin folder's gui_layout.json into a SkinData. The checks
 * cover the canvas size, the elements and their fields, names stripped of the skin prefix, and the
 * sprite image found for each element through indexSpriteFiles and findSpriteFile. Each test
 * writes files through TestResourceFolders and loads them with the loadLayout helper. Bad input
 * must end in a failed load, a clamped or default value, or an element without an image, never in
 * a crash or a hang. Such input includes broken JSON, out-of-range numbers, and corrupt, oversized
 * or non-regular files.
 */
#include <gtest/gtest.h>

#include "gui/TestResourceFolders.h"
#include "gui/skin/SkinData.h"

#include <sys/stat.h>

using namespace ombrix::gui;

namespace
{
// Loads a layout text as the skin of that name.
SkinData loadLayout (const TestResourceFolders& folders, const juce::String& skin, const juce::String& json, bool* ok = nullptr)
{
    // Writes the text as the skin's gui_layout.json before loading that skin's folder, so each
    // call replaces the previous layout of the same skin.
    folders.writeLayout (skin, json);
    SkinData data;
    const bool loaded = loadSkinLayout (data, folders.skin (skin));
    // The ok pointer is optional. Callers that only inspect the data pass nothing.
    if (ok != nullptr)
        *ok = loaded;
    return data;
}
} // namespace

TEST (SkinData, DefaultIsEmptyWithTheDefaultCanvas)
{
    const SkinData d;
    EXPECT_FALSE (d.loaded);
    EXPECT_TRUE (d.skinName.isEmpty());
    // A default SkinData carries the 2776 x 1372 canvas, used whenever a layout gives no canvas or
    // a broken one.
    EXPECT_EQ (d.canvasWidth, 2776);
    EXPECT_EQ (d.canvasHeight, 1372);
    EXPECT_TRUE (d.elements.empty());
    EXPECT_TRUE (d.indexByName.empty());
    EXPECT_EQ (d.findElement (""), nullptr);
}

TEST (SkinData, CanvasDefaultsAndPartialCanvas)
{
    TestResourceFolders folders;
    struct Case
    {
        const char* canvas;
        int w, h;
    };
    // Each side is read on its own. A missing side keeps its default, a canvas that is not an
    // object keeps both, and 700.9 is cut to 700. Sides of 256 and 8192 are still accepted.
    const Case cases[] = {
        { "", 2776, 1372 },
        { "\"canvas\": 5,", 2776, 1372 },
        { "\"canvas\": { \"width\": 1000 },", 1000, 1372 },
        { "\"canvas\": { \"height\": 700.9 },", 2776, 700 },
        { "\"canvas\": { \"width\": 1200, \"height\": 600 },", 1200, 600 },
        { "\"canvas\": { \"width\": 256, \"height\": 8192 },", 256, 8192 },
    };
    for (const auto& c : cases)
    {
        bool ok = false;
        // The single empty object in elements is enough for the load to succeed.
        const auto d = loadLayout (folders, "nevy", juce::String ("{") + c.canvas + "\"elements\": [ {} ] }", &ok);
        EXPECT_TRUE (ok) << c.canvas;
        EXPECT_EQ (d.canvasWidth, c.w) << c.canvas;
        EXPECT_EQ (d.canvasHeight, c.h) << c.canvas;
    }
}

TEST (SkinData, BrokenCanvasSidesGiveTheDefaultCanvas)
{
    // A side of 0 or less divides by zero in the editor's scale and aspect ratio; a
    // tiny one opens a window too small to use, a huge or infinite one gigabytes of
    // pixels. The whole canvas falls back.
    TestResourceFolders folders;
    // Sides tried here include zero, negatives, 0.5, 1, 255, 8193, 32768, 40000, 1e12 and
    // infinities. Every one of them is refused.
    const char* canvases[] = {
        "{ \"width\": 0, \"height\": 600 }",
        "{ \"width\": 1000, \"height\": -5 }",
        "{ \"width\": -1, \"height\": -1 }",
        "{ \"width\": 0.5, \"height\": 600 }",
        "{ \"width\": 1e999, \"height\": 600 }",
        "{ \"width\": 1000, \"height\": -1e999 }",
        "{ \"width\": 1e12, \"height\": 600 }",
        "{ \"width\": 40000, \"height\": 600 }",
        "{ \"width\": 32768, \"height\": 32768 }",
        "{ \"width\": 1, \"height\": 1 }",
        "{ \"width\": 255, \"height\": 600 }",
        "{ \"width\": 1000, \"height\": 8193 }",
    };
    for (const auto* canvas : canvases)
    {
        // One bad side drops the whole canvas, while the layout itself still loads. Width 0 with
        // height 600 gives 2776 x 1372, not 2776 x 600.
        const auto d = loadLayout (folders, "nevy", juce::String ("{ \"canvas\": ") + canvas + ", \"elements\": [ {} ] }");
        EXPECT_TRUE (d.loaded) << canvas;
        EXPECT_EQ (d.canvasWidth, 2776) << canvas;
        EXPECT_EQ (d.canvasHeight, 1372) << canvas;
    }
}

TEST (SkinData, ElementFieldsAndDefaults)
{
    TestResourceFolders folders;
    // The first element is an empty object, and the second sets every field plus an unknown one.
    // The entries 7, "text" and [1] are not objects.
    const auto d = loadLayout (folders, "nevy", R"({ "elements": [
        {},
        { "name": "nevy-input-gain-knob", "x": 10.7, "y": -3, "width": 40, "height": 50, "pivotX": 0.5, "pivotY": 0.25,
          "type": "knob", "parameter": "input-gain", "extra": 1 },
        7, "text", [ 1 ]
    ] })");

    ASSERT_TRUE (d.loaded);
    EXPECT_EQ (d.skinName, "nevy") << "the folder's name when the layout has no \"skin\"";
    ASSERT_EQ (d.elements.size(), 2u) << "entries that are not objects are skipped";

    const auto& empty = d.elements[0];
    // An empty object gives an empty key and name, type "sprite", zero geometry and pivot, and no
    // image.
    EXPECT_TRUE (empty.key.isEmpty());
    EXPECT_TRUE (empty.name.isEmpty());
    EXPECT_EQ (empty.type, "sprite");
    EXPECT_TRUE (empty.parameter.isEmpty());
    EXPECT_EQ (empty.x, 0);
    EXPECT_EQ (empty.y, 0);
    EXPECT_EQ (empty.width, 0);
    EXPECT_EQ (empty.height, 0);
    EXPECT_EQ (empty.pivotX, 0.0f);
    EXPECT_EQ (empty.pivotY, 0.0f);
    EXPECT_FALSE (empty.image.isValid());

    const auto& knob = d.elements[1];
    // key keeps the name as written in the layout, while name drops the skin's "nevy-" prefix.
    // findElement looks up by name only, never by key.
    EXPECT_EQ (knob.key, "nevy-input-gain-knob");
    EXPECT_EQ (knob.name, "input-gain-knob");
    EXPECT_EQ (knob.x, 10) << "a fraction is cut to its integer part";
    EXPECT_EQ (knob.y, -3);
    EXPECT_EQ (knob.width, 40);
    EXPECT_EQ (knob.height, 50);
    EXPECT_EQ (knob.pivotX, 0.5f);
    EXPECT_EQ (knob.pivotY, 0.25f);
    EXPECT_EQ (knob.type, "knob");
    EXPECT_EQ (knob.parameter, "input-gain");
    EXPECT_EQ (d.findElement ("input-gain-knob"), &d.elements[1]);
    EXPECT_EQ (d.findElement ("nevy-input-gain-knob"), nullptr);
}

TEST (SkinData, SkinNamePrefixIsStrippedExactly)
{
    TestResourceFolders folders;
    // Only an exact "amok-" prefix is removed. A capital letter, a missing dash or another skin's
    // prefix leaves the name whole.
    const auto d = loadLayout (folders, "amok", R"({ "skin": "amok", "elements": [
        { "name": "amok-faceplate" }, { "name": "Amok-faceplate" }, { "name": "amokfaceplate" }, { "name": "nevy-x" } ] })");
    ASSERT_EQ (d.elements.size(), 4u);
    EXPECT_EQ (d.elements[0].name, "faceplate");
    EXPECT_EQ (d.elements[0].key, "amok-faceplate");
    EXPECT_EQ (d.elements[1].name, "Amok-faceplate");
    EXPECT_EQ (d.elements[2].name, "amokfaceplate");
    EXPECT_EQ (d.elements[3].name, "nevy-x");

    // The layout's own "skin" decides the prefix, not the folder.
    const auto other = loadLayout (folders, "amok", R"({ "skin": "nevy", "elements": [ { "name": "nevy-x" }, { "name": "amok-y" } ] })");
    EXPECT_EQ (other.skinName, "nevy");
    EXPECT_EQ (other.elements[0].name, "x");
    EXPECT_EQ (other.elements[1].name, "amok-y");
}

TEST (SkinData, RepeatedNamesFindTheLaterElement)
{
    TestResourceFolders folders;
    // After stripping, both elements are named lamp. The index keeps the later one, so the lookup
    // finds x = 2.
    const auto d = loadLayout (folders, "nevy", R"({ "elements": [
        { "name": "nevy-lamp", "x": 1 }, { "name": "lamp", "x": 2 } ] })");
    ASSERT_EQ (d.elements.size(), 2u);
    ASSERT_NE (d.findElement ("lamp"), nullptr);
    EXPECT_EQ (d.findElement ("lamp")->x, 2);
}

TEST (SkinData, LayoutsThatDoNotLoad)
{
    TestResourceFolders folders;
    struct Case
    {
        const char* what;
        const char* json;
    };
    // A layout loads only when it is a JSON object whose elements value is an array holding at
    // least one object.
    const Case cases[] = {
        { "not JSON", "{ elements: " },
        { "root is an array", "[ { \"name\": \"x\" } ]" },
        { "no elements", "{ \"canvas\": { \"width\": 100, \"height\": 100 } }" },
        { "elements not an array", "{ \"elements\": { \"name\": \"x\" } }" },
        { "elements of numbers only", "{ \"elements\": [ 1, 2, 3 ] }" },
        { "empty elements", "{ \"elements\": [] }" },
    };
    for (const auto& c : cases)
    {
        bool ok = true;
        const auto d = loadLayout (folders, "nevy", c.json, &ok);
        EXPECT_FALSE (ok) << c.what;
        EXPECT_FALSE (d.loaded) << c.what;
        EXPECT_TRUE (d.elements.empty()) << c.what;
    }

    SkinData d;
    // A folder that does not exist, a folder with no layout written, and a default juce::File all
    // fail.
    EXPECT_FALSE (loadSkinLayout (d, folders.root.getChildFile ("missing")));
    EXPECT_FALSE (loadSkinLayout (d, folders.skin ("empty-folder")));
    EXPECT_FALSE (loadSkinLayout (d, juce::File()));
}

TEST (SkinData, AFailedLoadClearsElementsButKeepsNameAndCanvas)
{
    TestResourceFolders folders;
    auto d = loadLayout (folders, "nevy", R"({ "skin": "nevy", "canvas": { "width": 800, "height": 400 }, "elements": [ {} ] })");
    ASSERT_TRUE (d.loaded);
    folders.writeLayout ("nevy", "{ \"elements\": 3 }");
    // A layout whose elements value is a number fails when reloaded into the same SkinData.
    EXPECT_FALSE (loadSkinLayout (d, folders.skin ("nevy")));
    EXPECT_FALSE (d.loaded);
    // The elements and the name index are emptied together, so findElement cannot return a stale
    // entry. The canvas from the earlier load stays 800 x 400.
    EXPECT_TRUE (d.elements.empty());
    EXPECT_TRUE (d.indexByName.empty());
    EXPECT_EQ (d.canvasWidth, 800);
    EXPECT_EQ (d.canvasHeight, 400);
}

TEST (SkinData, NonFiniteAndAbsurdElementNumbersNeverReachTheElements)
{
    TestResourceFolders folders;
    const auto d = loadLayout (folders, "nevy", R"({ "canvas": { "width": 1000, "height": 500 }, "elements": [
        { "name": "inf", "x": 1e999, "y": -1e999, "width": 1e999, "height": -1e999, "pivotX": 1e999, "pivotY": -1e999 },
        { "name": "huge", "x": 1e12, "y": -1e12, "width": 1e15, "height": 3e9, "pivotX": 1e30, "pivotY": -1e30 },
        { "name": "negative", "width": -20, "height": -1 },
        { "name": "text", "x": "12", "width": "wide" }
    ] })");
    ASSERT_EQ (d.elements.size(), 4u);

    const auto& inf = d.elements[0];
    // Infinite values give 0 rather than the end of a range.
    EXPECT_EQ (inf.x, 0);
    EXPECT_EQ (inf.y, 0);
    EXPECT_EQ (inf.width, 0);
    EXPECT_EQ (inf.height, 0);
    EXPECT_EQ (inf.pivotX, 0.0f);
    EXPECT_EQ (inf.pivotY, 0.0f);

    const auto& huge = d.elements[1];
    // With a 1000 x 500 canvas, x and width are held to 4000 and y and height to plus or minus
    // 2000: four times each side. Both pivots stop at plus or minus 4000.
    EXPECT_EQ (huge.x, 4000);
    EXPECT_EQ (huge.y, -2000);
    EXPECT_EQ (huge.width, 4000);
    EXPECT_EQ (huge.height, 2000);
    EXPECT_EQ (huge.pivotX, 4000.0f);
    EXPECT_EQ (huge.pivotY, -4000.0f);

    // Negative sizes become 0.
    EXPECT_EQ (d.elements[2].width, 0);
    EXPECT_EQ (d.elements[2].height, 0);

    // Text goes through the framework's number conversion, as any number does.
    EXPECT_EQ (d.elements[3].x, 12);
    // Text that is not a number reads as 0.
    EXPECT_EQ (d.elements[3].width, 0);
}

TEST (SkinData, DeeplyNestedLayoutIsRejectedWithoutRecursing)
{
    TestResourceFolders folders;
    // Valid elements come first, then 200000 unclosed brackets as the value of x. The whole load
    // must fail.
    juce::String deep = "{ \"elements\": [ {} ], \"x\": ";
    deep += juce::String::repeatedString ("[", 200000);
    bool ok = true;
    loadLayout (folders, "nevy", deep, &ok);
    EXPECT_FALSE (ok);
}

TEST (SkinData, SpriteFilesByKeyPngBeforeJpg)
{
    TestResourceFolders folders;
    // knob has both a jpg and a png, so the png must win. Sprites are keyed by the part of the
    // file name before the underscore.
    folders.writeSprite ("nevy", "knob_a.jpg", 4, 4, juce::Colours::red);
    folders.writeSprite ("nevy", "knob_b.png", 6, 6, juce::Colours::lime);
    folders.writeSprite ("nevy", "lamp.png", 5, 5, juce::Colours::blue);     // no "_": not a sprite
    folders.writeSprite ("nevy", "_hidden.png", 5, 5, juce::Colours::blue);  // starts with "_": not a sprite
    folders.writeSprite ("nevy", "Plate_x.PNG", 3, 2, juce::Colours::white); // extension ignoring case
    folders.writeSprite ("nevy", "needle_1.jpg", 7, 3, juce::Colours::white);
    folders.skin ("nevy").getChildFile ("sub").createDirectory();
    folders.writeSprite ("nevy", "sub/deep_x.png", 2, 2, juce::Colours::white); // not directly in the folder
    folders.skin ("nevy").getChildFile ("notes_x.txt").replaceWithText ("not an image");

    const auto sprites = indexSpriteFiles (folders.skin ("nevy"));
    // Only knob_b and Plate_x count as png sprites, and only knob_a and needle_1 as jpg sprites.
    EXPECT_EQ (sprites.png.size(), 2u);
    EXPECT_EQ (sprites.jpg.size(), 2u);
    EXPECT_EQ (findSpriteFile (sprites, "knob").getFileName(), "knob_b.png");
    EXPECT_EQ (findSpriteFile (sprites, "needle").getFileName(), "needle_1.jpg");
    EXPECT_EQ (findSpriteFile (sprites, "Plate").getFileName(), "Plate_x.PNG");
    EXPECT_EQ (findSpriteFile (sprites, "plate"), juce::File()) << "keys are case-sensitive";
    EXPECT_EQ (findSpriteFile (sprites, "lamp"), juce::File());
    EXPECT_EQ (findSpriteFile (sprites, "deep"), juce::File());
    // The empty key finds nothing, so _hidden.png, whose part before the underscore is empty,
    // never matches.
    EXPECT_EQ (findSpriteFile (sprites, ""), juce::File());

    // knob appears twice, and lamp has no sprite file.
    const auto d = loadLayout (folders, "nevy", R"({ "elements": [
        { "name": "knob" }, { "name": "needle" }, { "name": "lamp" }, { "name": "knob" } ] })");
    ASSERT_EQ (d.elements.size(), 4u);
    ASSERT_TRUE (d.elements[0].image.isValid());
    EXPECT_EQ (d.elements[0].image.getWidth(), 6);
    // Width 6 and a green pixel show the png was chosen over the red 4 x 4 jpg.
    EXPECT_EQ (d.elements[0].image.getPixelAt (2, 2).getGreen(), 255);
    ASSERT_TRUE (d.elements[1].image.isValid());
    EXPECT_EQ (d.elements[1].image.getWidth(), 7);
    EXPECT_FALSE (d.elements[2].image.isValid()) << "no sprite file: the element still counts";
    // Both knob elements share the same pixel data, so the png is decoded once.
    EXPECT_EQ (d.elements[3].image.getPixelData(), d.elements[0].image.getPixelData()) << "one decode per file";
}

TEST (SkinData, SpritesAreReadByContentAndUnreadableOnesLeaveNoImage)
{
    TestResourceFolders folders;
    // JPEG content under a ".png" name still decodes: the loader looks at the content.
    const auto jpegAsPng = folders.writeSprite ("nevy", "x_1.jpg", 8, 8, juce::Colours::white);
    jpegAsPng.moveFileTo (folders.skin ("nevy").getChildFile ("swapped_1.png"));
    // A text file and a zero-length file, both with png names, must fail to decode.
    folders.skin ("nevy").getChildFile ("junk_1.png").replaceWithText ("no image here");
    folders.skin ("nevy").getChildFile ("empty_1.png").create();

    // A valid header promising 100000 x 100000 pixels must not be decoded.
    juce::MemoryOutputStream bomb;
    const unsigned char header[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0, 8, 6, 0, 0, 0 };
    bomb.write (header, sizeof (header));
    // Stored under the key "bomb", so the layout's fourth element picks it up.
    folders.skin ("nevy").getChildFile ("bomb_1.png").replaceWithData (bomb.getData(), bomb.getDataSize());

    const auto d = loadLayout (folders, "nevy", R"({ "elements": [
        { "name": "swapped" }, { "name": "junk" }, { "name": "empty" }, { "name": "bomb" } ] })");
    ASSERT_EQ (d.elements.size(), 4u);
    EXPECT_TRUE (d.elements[0].image.isValid());
    EXPECT_FALSE (d.elements[1].image.isValid());
    EXPECT_FALSE (d.elements[2].image.isValid());
    EXPECT_FALSE (d.elements[3].image.isValid());
}

TEST (SkinData, CorruptSpritesLeaveNoImageAndNeverCrash)
{
    // The framework's own decoders crash on these; a skin folder from a stranger may hold them.
    TestResourceFolders folders;
    // Intact 64 x 48 orange files, from whose bytes the damaged variants below are made.
    const auto png = folders.writeSprite ("nevy", "png_1.png", 64, 48, juce::Colours::orange);
    const auto jpg = folders.writeSprite ("nevy", "jpg_1.jpg", 64, 48, juce::Colours::orange);
    juce::MemoryBlock pngBytes, jpgBytes;
    ASSERT_TRUE (png.loadFileAsData (pngBytes));
    ASSERT_TRUE (jpg.loadFileAsData (jpgBytes));

    const auto write = [&folders] (const juce::String& name, const juce::MemoryBlock& bytes) { folders.skin ("nevy").getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()); };
    // Takes the block by value and cuts it to the given length, so the intact bytes stay
    // untouched.
    const auto truncated = [] (juce::MemoryBlock b, size_t size) { b.setSize (size); return b; };
    // XORs every fifth byte from the offset on. The bytes before the offset and the last two stay
    // unchanged.
    const auto scrambled = [] (juce::MemoryBlock b, size_t from) {
        auto* p = static_cast<unsigned char*> (b.getData());
        for (size_t i = from; i + 2 < b.getSize(); i += 5)
            p[i] ^= 0x5a;
        return b;
    };

    write ("pnghalf_1.png", truncated (pngBytes, pngBytes.getSize() / 2));
    // Keeps only the first 30 bytes of each file.
    write ("pnghead_1.png", truncated (pngBytes, 30));
    write ("pngscrambled_1.png", scrambled (pngBytes, 40));
    write ("jpghalf_1.jpg", truncated (jpgBytes, jpgBytes.getSize() / 2));
    write ("jpghead_1.jpg", truncated (jpgBytes, 30));
    write ("jpgscrambled_1.jpg", scrambled (jpgBytes, 200));

    const auto d = loadLayout (folders, "nevy", R"({ "elements": [ { "name": "png" }, { "name": "jpg" },
        { "name": "pnghalf" }, { "name": "pnghead" }, { "name": "pngscrambled" },
        { "name": "jpghalf" }, { "name": "jpghead" }, { "name": "jpgscrambled" } ] })");
    ASSERT_EQ (d.elements.size(), 8u);
    // The intact files must decode to 64 x 48, with pixel (10, 10) near orange (255, 165, 0). The
    // tolerance of 3 allows for JPEG's lossy coding.
    for (int i : { 0, 1 })
    {
        ASSERT_TRUE (d.elements[(size_t) i].image.isValid()) << i;
        EXPECT_EQ (d.elements[(size_t) i].image.getBounds(), juce::Rectangle<int> (64, 48)) << i;
        const auto c = d.elements[(size_t) i].image.getPixelAt (10, 10);
        EXPECT_NEAR (c.getRed(), 255, 3) << i;
        EXPECT_NEAR (c.getGreen(), 165, 3) << i;
        EXPECT_NEAR (c.getBlue(), 0, 3) << i;
    }
    // The three damaged PNGs and the 30-byte JPEG must give no image.
    for (int i : { 2, 3, 4, 6 })
        EXPECT_FALSE (d.elements[(size_t) i].image.isValid()) << d.elements[(size_t) i].name;

    // A cut or scrambled JPEG body may still decode to something; it must keep its size.
    for (int i : { 5, 7 })
        if (d.elements[(size_t) i].image.isValid())
        {
            EXPECT_EQ (d.elements[(size_t) i].image.getBounds(), juce::Rectangle<int> (64, 48)) << d.elements[(size_t) i].name;
        }
}

TEST (SkinData, OversizedSpritesAreNotDecoded)
{
    TestResourceFolders folders;
    // maxSpriteSide is an inclusive limit: one pixel wider is refused, while exactly that width
    // decodes.
    folders.writeSprite ("nevy", "wide_1.png", SkinLimits::maxSpriteSide + 1, 1, juce::Colours::white);
    folders.writeSprite ("nevy", "edge_1.png", SkinLimits::maxSpriteSide, 1, juce::Colours::white);
    const auto d = loadLayout (folders, "nevy", R"({ "elements": [ { "name": "wide" }, { "name": "edge" } ] })");
    EXPECT_FALSE (d.elements[0].image.isValid());
    EXPECT_TRUE (d.elements[1].image.isValid());
}

TEST (SkinData, CopiesShareImagePixels)
{
    TestResourceFolders folders;
    folders.writeSprite ("nevy", "faceplate_1.png", 16, 8, juce::Colours::grey);
    const auto d = loadLayout (folders, "nevy", R"({ "elements": [ { "name": "faceplate" } ] })");
    // A copied SkinData points at the same pixels rather than its own duplicate. juce::Image is
    // reference-counted.
    const SkinData copy = d;
    ASSERT_TRUE (copy.elements[0].image.isValid());
    EXPECT_EQ (copy.elements[0].image.getPixelData(), d.elements[0].image.getPixelData());
}

TEST (SkinData, FilesThatAreNotRegularOrTooLargeAreNotRead)
{
    TestResourceFolders folders;
    const auto skin = folders.skin ("nevy");

    SkinData d;
#if ! JUCE_WINDOWS // Windows has no FIFOs in a folder
    // A FIFO in place of the layout would block a plain read for ever.
    ASSERT_EQ (::mkfifo (skin.getChildFile ("gui_layout.json").getFullPathName().toRawUTF8(), 0600), 0);
    // Loading must return false instead of waiting on the FIFO.
    EXPECT_FALSE (loadSkinLayout (d, skin));
    skin.getChildFile ("gui_layout.json").deleteFile();
#endif

    // A layout beyond the byte limit is refused before parsing.
    juce::String big = R"({ "elements": [ {} ], "padding": ")";
    // 5 MiB of padding inside a string puts the file past the byte limit while keeping it valid
    // JSON.
    big += juce::String::repeatedString ("x", 5 * 1024 * 1024);
    big += "\" }";
    folders.writeLayout ("nevy", big);
    EXPECT_FALSE (loadSkinLayout (d, skin));

#if ! JUCE_WINDOWS
    // A FIFO sprite leaves its element without an image and does not block.
    folders.writeLayout ("nevy", R"({ "elements": [ { "name": "pipe" } ] })");
    // The layout names pipe, and pipe_1.png is a FIFO.
    ASSERT_EQ (::mkfifo (skin.getChildFile ("pipe_1.png").getFullPathName().toRawUTF8(), 0600), 0);
    // The load itself still succeeds; only that element lacks an image.
    ASSERT_TRUE (loadSkinLayout (d, skin));
    EXPECT_FALSE (d.elements[0].image.isValid());
#endif
}
