#include <benchmark/benchmark.h>

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/StateCodec.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <time.h>
#include <vector>

// Crafted chunks at each limit of the host state: each must be accepted, and
// restoring and saving it again must stay well within the budget on the
// host's message thread. A case over budget fails the run with an error.
namespace
{
using ombrix::StateLimits;

constexpr double budgetMs = 100.0;

// This thread's processor time in milliseconds. The budget is the work a restore costs the
// host's thread; wall time on a loaded machine adds whatever else the cores were doing (CI
// saw 100 ms exceeded at load 37 by cases whose own work takes 10 to 25 ms).
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

// One iteration's cost: processor time for the budget, wall time beside it.
struct Stopwatch
{
    double cpuStart = threadCpuMs();
    std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();

    void stopInto (std::vector<double>& cpuMs, std::vector<double>& wallMs) const
    {
        cpuMs.push_back (threadCpuMs() - cpuStart);
        wallMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - wallStart).count());
    }
};

double median (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The median iteration's processor time must stay within the budget; the wall times, median
// and slowest, are recorded beside it.
void checkBudget (benchmark::State& state, const std::vector<double>& cpuMs, const std::vector<double>& wallMs)
{
    if (cpuMs.empty())
        return;
    state.counters["median_cpu_ms"] = median (cpuMs);
    state.counters["median_ms"] = median (wallMs);
    state.counters["slowest_ms"] = *std::max_element (wallMs.begin(), wallMs.end());
    if (median (cpuMs) > budgetMs)
        state.SkipWithError ("over the 100 ms budget");
}

juce::MemoryBlock frame (const juce::String& text)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt ((int) ombrix::StateCodec::magic);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    out.flush();
    return chunk;
}

// Appends copies of piece while the text stays within the byte limit.
juce::String fill (juce::String head, const juce::String& piece, const juce::String& tail, int maxCopies = 1 << 30)
{
    const auto room = (int64_t) StateLimits::chunk.maxBytes - (int64_t) head.getNumBytesAsUTF8() - (int64_t) tail.getNumBytesAsUTF8();
    const auto copies = juce::jmin ((int64_t) maxCopies, room / (int64_t) juce::jmax ((size_t) 1, piece.getNumBytesAsUTF8()));
    juce::MemoryOutputStream out;
    out << head;
    for (int64_t i = 0; i < copies; ++i)
        out << piece;
    out << tail;
    return out.toString();
}

juce::String attributes (int count, const juce::String& value)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text << " a" << i << "=\"" << value << "\"";
    return text;
}

// The largest state the plug-in writes: every previous value, five occupied
// favourites, every name at its longest and widest when escaped.
juce::MemoryBlock largestRealState()
{
    ombrix::Ombrix262Processor p;
    const auto name = juce::String::repeatedString ("\"", StateLimits::maxNameCharacters);
    p.setLastPresetName (name);
    p.setLastPresetSource (name);
    p.setSavedEditorWidth (4000);
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (0.123456789f);
    for (int slot = 1; slot <= StateLimits::favourites; ++slot)
        p.storeFavourite (slot, name, p.getParameterTree().copyState());
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

const std::vector<std::pair<const char*, std::function<juce::MemoryBlock()>>>& cases()
{
    static const std::vector<std::pair<const char*, std::function<juce::MemoryBlock()>>> table {
        { "largest real state", largestRealState },
        { "bytes: one name of escapes", [] {
             return frame (fill ("<OMBRIX_STATE lastPresetName=\"", "&quot;", "\"/>"));
         } },
        { "attributes: every element at the limit", [] {
             const auto atLimit = attributes (StateLimits::chunk.maxAttributes, "1");
             return frame (fill ("<OMBRIX_STATE" + atLimit + ">", "<PARAM" + atLimit + "/>", "</OMBRIX_STATE>",
                                 StateLimits::chunk.maxChildren));
         } },
        { "children: unknown elements, full fan-out two deep", [] {
             const auto inner = "<x>" + juce::String::repeatedString ("<y/>", StateLimits::chunk.maxChildren) + "</x>";
             return frame (fill ("<OMBRIX_STATE>", inner, "</OMBRIX_STATE>", StateLimits::chunk.maxChildren));
         } },
        { "depth: nesting at the limit, repeated", [] {
             const int depth = StateLimits::chunk.maxDepth - 1;
             const auto nest = juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
             return frame (fill ("<OMBRIX_STATE>", nest, "</OMBRIX_STATE>", StateLimits::chunk.maxChildren));
         } },
        { "previous values: every entry unknown", [] {
             const auto entry = "<Param id=\"" + juce::String::repeatedString ("i", 900) + "\" value=\"1.5\"/>";
             return frame (fill ("<OMBRIX_STATE><OmbrixPreviousValues version=\"1\">", entry,
                                 "</OmbrixPreviousValues></OMBRIX_STATE>", StateLimits::chunk.maxChildren));
         } },
        { "favourites: every slot a full state", [] {
             juce::String params;
             for (int i = 0; i < StateLimits::parameters; ++i)
                 params << "<PARAM id=\"input-gain\" value=\"" << i << "\"/>";
             const auto slot = "<Slot index=\"3\" occupied=\"1\" name=\"n\"><OMBRIX_STATE>" + params + "</OMBRIX_STATE></Slot>";
             return frame (fill ("<OMBRIX_STATE><Favourites>", slot, "</Favourites></OMBRIX_STATE>", StateLimits::chunk.maxChildren));
         } },
        { "comments, sections and references", [] {
             return frame (fill ("<OMBRIX_STATE>", "<!-- <a> --><![CDATA[<b>]]>&#x10FFFF;&amp;", "</OMBRIX_STATE>"));
         } },
    };
    return table;
}
} // namespace

// Restore then save, as a host does when it reloads a session and saves it again.
static void BM_RestoreAndSaveAtTheLimits (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto& [what, make] = cases()[(size_t) state.range (0)];
    state.SetLabel (what);

    const auto chunk = make();
    if (! ombrix::StateCodec::decode (chunk.getData(), (int) chunk.getSize()).isValid())
    {
        state.SkipWithError ("the crafted chunk is not accepted");
        return;
    }

    ombrix::Ombrix262Processor processor;
    juce::MemoryBlock saved;
    std::vector<double> cpuMs, wallMs;
    for (auto _ : state)
    {
        const Stopwatch watch;
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        processor.getStateInformation (saved);
        watch.stopInto (cpuMs, wallMs);
    }

    state.counters["chunk_kB"] = (double) chunk.getSize() / 1024.0;
    state.counters["saved_kB"] = (double) saved.getSize() / 1024.0;
    checkBudget (state, cpuMs, wallMs);
}
BENCHMARK (BM_RestoreAndSaveAtTheLimits)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);

// A chunk just past a limit is refused before the parser sees it.
static void BM_RefusedPastTheLimits (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto text = "<OMBRIX_STATE lastPresetName=\"" + juce::String::repeatedString ("x", (int) StateLimits::chunk.maxBytes) + "\"/>";
    const auto chunk = frame (text);
    for (auto _ : state)
        benchmark::DoNotOptimize (ombrix::StateCodec::decode (chunk.getData(), (int) chunk.getSize()).isValid());
    state.counters["chunk_kB"] = (double) chunk.getSize() / 1024.0;
}
BENCHMARK (BM_RefusedPastTheLimits)->Unit (benchmark::kMicrosecond);

// Restore and save grow in step with the chunk: the cost per byte stays flat
// (here a preset name of escapes and many unknown elements, both dropped or cut).
static void BM_RestoreAndSaveGrowLinearly (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto n = (int) state.range (0);
    const auto element = "<x" + attributes (StateLimits::chunk.maxAttributes, "&amp;") + "/>";
    const auto text = "<OMBRIX_STATE lastPresetName=\"" + juce::String::repeatedString ("&quot;", n) + "\">"
                      + juce::String::repeatedString (element, juce::jmin (n / 64, StateLimits::chunk.maxChildren)) + "</OMBRIX_STATE>";
    const auto chunk = frame (text);
    if (! ombrix::StateCodec::decode (chunk.getData(), (int) chunk.getSize()).isValid())
    {
        state.SkipWithError ("the crafted chunk is not accepted");
        return;
    }

    ombrix::Ombrix262Processor processor;
    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        processor.getStateInformation (saved);
    }
    state.SetComplexityN ((int64_t) chunk.getSize());
    state.counters["chunk_kB"] = (double) chunk.getSize() / 1024.0;
}
BENCHMARK (BM_RestoreAndSaveGrowLinearly)->RangeMultiplier (2)->Range (1024, 16384)->Unit (benchmark::kMicrosecond)->Complexity (benchmark::oN);

// A preset file at its byte limit, read as the preset bar and the registry read it.
static void BM_PresetAtTheLimit (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ombrix::Ombrix262Processor processor;
    const auto file = juce::File::createTempFile (".omb262preset");
    juce::String params;
    for (int i = 0; i < StateLimits::parameters; ++i)
        params << "<PARAM id=\"input-gain\" value=\"" << i << "\"" << attributes (StateLimits::presetFile.maxAttributes - 2, "1") << "/>";
    juce::String head = "<OmbrixPreset name=\"";
    const juce::String tail = "\"><OmbrixState><OMBRIX_STATE>" + params + "</OMBRIX_STATE></OmbrixState></OmbrixPreset>";
    const auto room = (int) StateLimits::presetFile.maxBytes - (int) (head.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8());
    file.replaceWithText (head + juce::String::repeatedString ("&lt;", room / 4) + tail);

    std::vector<double> cpuMs, wallMs;
    for (auto _ : state)
    {
        const Stopwatch watch;
        if (! ombrix::presets::loadPreset (file, processor.getParameterTree()))
        {
            state.SkipWithError ("the crafted preset is not accepted");
            break;
        }
        benchmark::DoNotOptimize (ombrix::presets::readPresetInfo (file).name.length());
        watch.stopInto (cpuMs, wallMs);
    }
    file.deleteFile();
    state.counters["file_kB"] = (double) StateLimits::presetFile.maxBytes / 1024.0;
    checkBudget (state, cpuMs, wallMs);
}
BENCHMARK (BM_PresetAtTheLimit)->Unit (benchmark::kMillisecond);
