// What opening the editor costs with a resource made to hurt it: a skin of elements
// stretched far beyond the window around one small sprite, a skin of sprites whose
// headers promise large pictures the files do not hold, absurd canvases, and guides
// full of mark-up or headings. Each case builds the window from a cold skin cache and
// paints it whole and in part, as opening it on screen does.

#include "gui/skin/SkinCache.h"
#include "gui/window/OmbrixEditor.h"
#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "support/ResourceFolders.h"

#include <benchmark/benchmark.h>

#include "../../../tests/gui/EditorTestSupport.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
// Each value is a benchmark argument: DenseRange at the registration runs them in order, from 0
// for the first to 5 for the last.
enum HostileCase
{
    oneSpriteStretched,
    spritesCutShort,
    hugeCanvas,
    tinyCanvas,
    guideFullOfMarks,
    guideFullOfHeadings,
};

// Gives the label for a run's argument, and "?" for any value outside the enum.
const char* caseName (int hostile)
{
    switch (hostile)
    {
        // clang-format off
        case oneSpriteStretched:  return "300 elements of one sprite, up to four canvases large";
        case spritesCutShort:     return "229 sprites promising 16384 x 2048, cut short";
        case hugeCanvas:          return "canvas 32768 x 32768";
        case tinyCanvas:          return "canvas 1 x 1";
        case guideFullOfMarks:    return "guide of 4 MB of **ab**";
        // clang-format on
        case guideFullOfHeadings: return "guide of 4 MB of headings";
        default: return "?";
    }
}

// A bitwise CRC over the bytes from `from` to the end. It starts from all ones and is inverted at
// the end. The expression 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise,
// so the constant is XORed in only for odd values.
juce::uint32 crc32 (const juce::MemoryBlock& bytes, size_t from)
{
    juce::uint32 crc = 0xffffffffu;
    for (size_t i = from; i < bytes.getSize(); ++i)
    {
        crc ^= (juce::uint8) bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes one chunk: its data length big-endian, then the four type bytes and the data, then the
// CRC. The type must be four characters long.
void appendChunk (juce::MemoryOutputStream& out, const char* type, const juce::MemoryBlock& data)
{
    out.writeIntBigEndian ((int) data.getSize());
    // Type and data are joined into one block because the CRC covers them both but not the length.
    juce::MemoryBlock typed (type, 4);
    typed.append (data.getData(), data.getSize());
    out.write (typed.getData(), typed.getSize());
    out.writeIntBigEndian ((int) crc32 (typed, 0));
}

// A PNG whose header promises width x height RGBA pixels and whose data ends after a
// few rows.
juce::MemoryBlock pngCutShort (int width, int height)
{
    juce::MemoryOutputStream out;
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    out.write (signature, sizeof (signature));

    juce::MemoryOutputStream header;
    header.writeIntBigEndian (width);
    header.writeIntBigEndian (height);
    const unsigned char rest[] = { 8, 6, 0, 0, 0 }; // 8 bits, RGBA, deflate, no filter, not interlaced
    header.write (rest, sizeof (rest));
    appendChunk (out, "IHDR", header.getMemoryBlock());

    // The braces end the compressor before the chunk is appended, so its output is complete by
    // then.
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed);
        // Each row is a zero filter byte followed by width * 4 zero bytes, 65537 bytes at width
        // 16384. Only four of the promised rows are written, and no IEND chunk follows.
        const juce::MemoryBlock row ((size_t) width * 4 + 1, true);
        for (int y = 0; y < 4; ++y)
            zlib.write (row.getData(), row.getSize());
    }
    appendChunk (out, "IDAT", compressed.getMemoryBlock());
    return out.getMemoryBlock();
}

using ombrix::testing::FixtureElement;

// A plain skin: a faceplate and a dozen labels, and then whatever else is asked for.
void writeSkin (const juce::File& skins, const juce::String& skin, int canvasWidth, int canvasHeight,
                const std::vector<FixtureElement>& more = {})
{
    // The faceplate comes first, then twelve labels at x = 100, 300, … 2300. Extra elements are
    // appended after them.
    std::vector<FixtureElement> elements { { "faceplate", 0, 0, 2776, 1372, juce::Colour (0xff2b3a4a) } };
    for (int i = 0; i < 12; ++i)
        elements.push_back ({ "label", 100 + 200 * i, 300, 120, 72, juce::Colours::orange });
    elements.insert (elements.end(), more.begin(), more.end());
    ombrix::testing::writeFixtureSkin (skins, skin, canvasWidth, canvasHeight, elements);
}

// Every case writes a plain "amok" skin; the case decides what "nevy" holds. An unknown case
// writes "amok" alone.
void writeHostileResources (int hostile, const juce::File& resources)
{
    const auto skins = resources.getChildFile ("skins");
    skins.createDirectory();
    writeSkin (skins, "amok", 2776, 1372);

    switch (hostile)
    {
        case oneSpriteStretched:
        {
            std::vector<FixtureElement> glows;
            // All 300 share the name "glow", so one sprite is stretched. Element 0 spans 11104 x
            // 5488, four times 2776 x 1372 on each side, from (-4000, -2000). Each later one is
            // one pixel smaller and shifted right.
            for (int i = 0; i < 300; ++i)
                glows.push_back ({ "glow", -4000 + i, -2000, 11104 - i, 5488 - i, juce::Colours::cyan });
            writeSkin (skins, "nevy", 2776, 1372, glows);
            break;
        }
        case spritesCutShort:
        {
            std::vector<FixtureElement> cut;
            // Names cut0 to cut228 give each element its own sprite file, placed 10 pixels further
            // along the diagonal.
            for (int i = 0; i < 229; ++i)
                cut.push_back ({ "cut" + juce::String (i), 10 * i, 10 * i, 100, 20, juce::Colours::transparentBlack });
            writeSkin (skins, "nevy", 2776, 1372, cut);
            const auto promise = pngCutShort (16384, 2048);
            // Every sprite file gets the same truncated bytes.
            for (const auto& e : cut)
                skins.getChildFile ("nevy/nevy-" + e.name + "_sprite.png").replaceWithData (promise.getData(), promise.getSize());
            break;
        }
        case hugeCanvas:
            writeSkin (skins, "nevy", 32768, 32768);
            break;
        case tinyCanvas:
            writeSkin (skins, "nevy", 1, 1);
            break;
        case guideFullOfMarks:
        case guideFullOfHeadings:
        {
            writeSkin (skins, "nevy", 2776, 1372);
            const auto piece = hostile == guideFullOfMarks ? juce::String ("**ab** ") : juce::String ("## a\n");
            const auto configs = resources.getChildFile ("configs");
            configs.createDirectory();
            // For "**ab** " (7 bytes) this gives 4194288 / 7 = 599184 copies, exactly 4194288
            // bytes. For "## a\n" (5 bytes) it gives 838857 copies, 4194285 bytes.
            const auto text = juce::String::repeatedString (piece, (4 * 1024 * 1024 - 16) / piece.length());
            configs.getChildFile ("guide_text.txt").replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
            break;
        }
        default:
            break;
    }
}

void BM_EditorOpenWithHostileResources (benchmark::State& state)
{
    // Names a display that does not exist when none is set, so the run stays headless.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":no-display", 1);
    const juce::ScopedJuceInitialiser_GUI framework;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("ombrix-hostile-bench-" + juce::String ((juce::int64)::getpid()));
    const auto module = folder.getChildFile ("H.vst3/Contents/x86_64-linux/H.so");
    writeHostileResources ((int) state.range (0), folder.getChildFile ("H.vst3/Contents/Resources"));
    {
        // The override lives in this inner block so it is gone before the folder is deleted below.
        const ombrix::ScopedResourceRootsOverride roots (module, folder.getChildFile ("user"));
        ombrix::Ombrix262Processor processor;

        for (auto _ : state)
        {
            // A fresh, empty cache each iteration makes every opening load the skin cold.
            ombrix::gui::SkinCache cold;
            auto hooks = processor.createEditorHooks();
            ombrix::gui::OmbrixEditor editor (processor, processor.getParameterTree(), std::move (hooks.meteringTaps),
                                              std::move (hooks.skinHooks), std::move (hooks.previousValueHooks),
                                              std::move (hooks.presetBarHooks), &cold);
            // The target matches the editor's size, so the first paint covers the whole window.
            juce::Image window (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
            {
                juce::Graphics g (window);
                editor.paintEntireComponent (g, false);
            }
            {
                // A lamp's repaint after it: the background is composed.
                juce::Graphics g (window);
                // The second paint is clipped to a 40 x 40 square at (10, 60).
                g.reduceClipRegion ({ 10, 60, 40, 40 });
                editor.paintEntireComponent (g, false);
            }
            // The counters are overwritten each iteration, so the last opening's values are
            // reported.
            state.counters["width"] = editor.getWidth();
            state.counters["stretched_mpixels"] = (double) editor.getStretchedCopies().getPixelsHeld() / 1.0e6;
            state.counters["sprites_drawn"] = (double) editor.getNumSpritesDrawn();
            benchmark::ClobberMemory();
        }
    }
    // The label is set after cleanup from the same argument that chose the resources.
    folder.deleteRecursively();
    state.SetLabel (caseName ((int) state.range (0)));
}
BENCHMARK (BM_EditorOpenWithHostileResources)->DenseRange (oneSpriteStretched, guideFullOfHeadings)->Unit (benchmark::kMillisecond);
} // namespace
