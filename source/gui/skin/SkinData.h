#pragma once

#include <map>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace ombrix::gui
{

// One sprite or control of a skin, as its layout file describes it.
struct SkinElement
{
    juce::String key;                        // the "name" as written; also the sprite key
    juce::String name;                       // the key without a leading skin name + "-"; the editor looks elements up by it
    int x = 0, y = 0, width = 0, height = 0; // canvas pixels
    float pivotX = 0.0f, pivotY = 0.0f;
    juce::String type { "sprite" };
    juce::String parameter; // identifier of the parameter shown, or empty
    juce::Image image;      // null when the skin has no readable sprite for the key
};

// One parsed skin. Copies share the images' pixel data.
struct SkinData
{
    // The faceplate's canvas in pixels: what the generator draws, and what the editor
    // assumes for a skin that declares none.
    static constexpr int defaultCanvasWidth = 2776;
    static constexpr int defaultCanvasHeight = 1372;

    bool loaded = false; // at least one element was read
    juce::String skinName;
    int canvasWidth = defaultCanvasWidth;
    int canvasHeight = defaultCanvasHeight;
    std::vector<SkinElement> elements;       // in file order
    std::map<juce::String, int> indexByName; // name -> position in elements; a repeated name finds the later element

    // The element of that name, or null. The pointer lives as long as the elements are unchanged.
    const SkinElement* findElement (const juce::String& name) const;
};

// The sprite images lying directly in a skin folder, by key (the file name before its
// first "_"): one map for ".png" files and one for ".jpg" files.
struct SkinSpriteFiles
{
    std::map<juce::String, juce::File> png, jpg;
};

// Limits on what a skin folder may hand the loader.
struct SkinLimits
{
    // A canvas side outside these is as broken as a side of 0: the default canvas is
    // used. The window is sized from the canvas (a quarter to five quarters of it), so a
    // tiny canvas opens a window too small to use and a huge one gigabytes of pixels.
    static constexpr int minCanvasSide = 256;
    static constexpr int maxCanvasSide = 8192;
    // Element positions and sizes beyond this many canvases are clamped to it.
    static constexpr int maxCanvasMultiple = 4;
    // A sprite file larger than this is not read.
    static constexpr size_t maxSpriteFileBytes = 64 * 1024 * 1024;
    // A sprite whose header promises more than this is not decoded.
    static constexpr int maxSpriteSide = 16384;
    static constexpr long long maxSpritePixels = 32LL * 1024 * 1024;
    // All sprites of one skin together: a real skin needs a small part of this.
    static constexpr long long maxSkinPixels = 4 * maxSpritePixels;
};

// Parses skinFolder's "gui_layout.json" and its sprites into target. Resets target's
// loaded flag, elements and name map first (not its name or canvas); true when at least
// one element was read. Non-finite numbers read as missing, absurd ones are clamped,
// and a canvas side outside the limits above gives the default canvas.
bool loadSkinLayout (SkinData& target, const juce::File& skinFolder);

// Every sprite file directly in the folder (no subfolders), by key. Of two files of
// one kind with the same key, the one whose name sorts first wins.
SkinSpriteFiles indexSpriteFiles (const juce::File& skinFolder);

// The ".png" file for the key, else the ".jpg" file, else an empty file.
juce::File findSpriteFile (const SkinSpriteFiles& sprites, const juce::String& key);

// Decodes a sprite file (PNG or JPEG content, whatever its extension) read through
// the bounded reader; a null image for anything unreadable, corrupt or too large
// (beyond the limits above or what is left of pixelBudget, which a decoded image
// draws from).
juce::Image loadSpriteImage (const juce::File& file, long long& pixelBudget);

} // namespace ombrix::gui
