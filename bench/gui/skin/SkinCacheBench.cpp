// What opening an editor costs in skin loading: the first editor of a process parses the
// layout and decodes every sprite; every later one copies the cached skin, sharing the
// pixels. The skin is a stand-in of a real one's weight (a full-size faceplate and a
// hundred and fifty sprites) written to a temporary folder.

#include "gui/skin/SkinCache.h"
#include "gui/skin/SkinData.h"
#include "support/ResourceFolders.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace
{
juce::ScopedJuceInitialiser_GUI& framework()
{
    static juce::ScopedJuceInitialiser_GUI initialiser;
    return initialiser;
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

void writeSkin (const juce::File& folder, const juce::String& name, bool withSprites)
{
    folder.createDirectory();

    juce::Array<juce::var> elements;
    const auto add = [&] (const juce::String& elementName, int x, int y, int w, int h) {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", name + "-" + elementName);
        object->setProperty ("x", x);
        object->setProperty ("y", y);
        object->setProperty ("width", w);
        object->setProperty ("height", h);
        object->setProperty ("pivotX", 0.5);
        object->setProperty ("pivotY", 0.5);
        elements.add (juce::var (object));
    };

    add ("faceplate", 0, 0, 2776, 1372);
    if (withSprites)
    {
        juce::Image faceplate (juce::Image::RGB, 2776, 1372, true);
        juce::Graphics g (faceplate);
        g.setGradientFill (juce::ColourGradient (juce::Colours::slategrey, 0, 0, juce::Colours::black, 0, 1372, false));
        g.fillAll();
        writePng (faceplate, folder.getChildFile (name + "-faceplate_main.png"));
    }

    juce::Image sprite (juce::Image::ARGB, 120, 72, true);
    {
        juce::Graphics g (sprite);
        g.setColour (juce::Colours::orange);
        g.fillRoundedRectangle (4.0f, 4.0f, 112.0f, 64.0f, 8.0f);
    }
    for (int i = 0; i < 150; ++i)
    {
        const auto elementName = "label" + juce::String (i);
        if (withSprites)
            writePng (sprite, folder.getChildFile (name + "-" + elementName + "_sprite.png"));
        add (elementName, 40 + (i % 15) * 180, 120 + (i / 15) * 120, 120, 72);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("skin", name);
    root->setProperty ("canvas", juce::JSON::parse (R"({ "width": 2776, "height": 1372 })"));
    root->setProperty ("elements", elements);
    folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (root)));
}

// A module folder whose resources hold "nevy" (with sprites), "bare" (layout only) and
// the "amok" entry that marks a skins folder.
struct BenchSkins
{
    BenchSkins()
    {
        framework();
        const auto skins = folder.getChildFile ("B.vst3/Contents/Resources/skins");
        skins.createDirectory();
        writeSkin (skins.getChildFile ("nevy"), "nevy", true);
        writeSkin (skins.getChildFile ("bare"), "bare", false);
        skins.getChildFile ("amok").createDirectory();
        roots = std::make_unique<ombrix::ScopedResourceRootsOverride> (folder.getChildFile ("B.vst3"), folder.getChildFile ("user"));
        skinsFolder = skins;
    }

    ~BenchSkins()
    {
        roots.reset();
        folder.deleteRecursively();
    }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("ombrix-skin-bench-" + juce::String ((juce::int64)::getpid())) };
    juce::File skinsFolder;
    std::unique_ptr<ombrix::ScopedResourceRootsOverride> roots;
};

BenchSkins& benchSkins()
{
    static BenchSkins skins;
    return skins;
}

// The first editor of a process: layout parsed, every sprite decoded.
void BM_SkinLoadCold (benchmark::State& state)
{
    const auto folder = benchSkins().skinsFolder.getChildFile ("nevy");
    for (auto _ : state)
    {
        ombrix::gui::SkinData skin;
        benchmark::DoNotOptimize (ombrix::gui::loadSkinLayout (skin, folder));
        benchmark::DoNotOptimize (skin.elements.data());
    }
}
BENCHMARK (BM_SkinLoadCold)->Unit (benchmark::kMillisecond);

// The layout alone: JSON parse, clamps, name map, folder listing.
void BM_SkinLayoutParseOnly (benchmark::State& state)
{
    const auto folder = benchSkins().skinsFolder.getChildFile ("bare");
    for (auto _ : state)
    {
        ombrix::gui::SkinData skin;
        benchmark::DoNotOptimize (ombrix::gui::loadSkinLayout (skin, folder));
    }
}
BENCHMARK (BM_SkinLayoutParseOnly)->Unit (benchmark::kMicrosecond);

// Every later editor: a copy out of the cache, images shared.
void BM_SkinCacheHit (benchmark::State& state)
{
    benchSkins();
    ombrix::gui::SkinCache cache;
    ombrix::gui::SkinData warm;
    if (! cache.getOrLoad ("nevy", warm))
    {
        state.SkipWithError ("the stand-in skin did not load");
        return;
    }
    for (auto _ : state)
    {
        ombrix::gui::SkinData skin;
        benchmark::DoNotOptimize (cache.getOrLoad ("nevy", skin));
        benchmark::DoNotOptimize (skin.elements.data());
    }
}
BENCHMARK (BM_SkinCacheHit)->Unit (benchmark::kMicrosecond);
} // namespace
