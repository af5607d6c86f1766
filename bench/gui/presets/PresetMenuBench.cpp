// Opening the preset menu over a large user folder: the list (each file's name read
// once, then only the folder scanned), the menu built from it (alphabetical submenus
// past a screenful) and, on a display, the menu window shown. Arg: user presets.

#include "gui/presets/PresetBar.h"
#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "processor/session/PresetFiles.h"
#include "processor/session/PresetNameCache.h"
#include "support/ResourceFolders.h"

#include <benchmark/benchmark.h>

#include "../../../tools/ombrix-host/BareXDisplay.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <unistd.h>

namespace
{
// A per-user folder holding the given number of full-size presets, written once per
// process and removed at its end.
class UserPresetFolder
{
public:
    static const juce::File& forCount (int count)
    {
        static std::map<int, std::unique_ptr<UserPresetFolder>> folders;
        auto& folder = folders[count];
        if (folder == nullptr)
            folder.reset (new UserPresetFolder (count));
        return folder->root;
    }

    ~UserPresetFolder() { root.deleteRecursively(); }

private:
    const int count;
    explicit UserPresetFolder (int presetCount) : count (presetCount)
    {
        const auto presets = root.getChildFile ("user/presets/user");
        presets.createDirectory();

        ombrix::Ombrix262Processor processor;
        const auto sample = presets.getChildFile ("sample.xml");
        ombrix::presets::writePresetXml (sample, "NAME", {}, processor.getParameterTree(), {}, {});
        const auto text = sample.loadFileAsString();
        sample.deleteFile();

        // Names spread over the alphabet as a collection's do.
        static const char* const words[] = { "Bus", "Master", "Glue", "Air", "Warm", "Punch", "Tape", "Night" };
        for (int i = 0; i < count; ++i)
        {
            const auto name = juce::String::charToString ((juce::juce_wchar) ('A' + (i * 7) % 26)) + "x "
                              + words[i % 8] + " " + juce::String (i).paddedLeft ('0', 5);
            presets.getChildFile (name + ombrix::presets::presetFileExtension)
                .replaceWithText (text.replace ("name=\"NAME\"", "name=\"" + name + "\""));
        }
    }

    const juce::File root { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("ombrix-preset-menu-bench-" + juce::String ((juce::int64)::getpid())
                                               + "-" + juce::String (count)) };
};

struct MenuRig
{
    explicit MenuRig (int count)
        : roots (UserPresetFolder::forCount (count).getChildFile ("module/plugin.so"),
                 UserPresetFolder::forCount (count).getChildFile ("user")),
          bar (processor.getParameterTree(), processor.createEditorHooks().presetBarHooks)
    {
        bar.setBounds (0, 0, 1372, 34);
    }

    ombrix::ScopedResourceRootsOverride roots;
    ombrix::Ombrix262Processor processor;
    ombrix::gui::PresetBar bar;
};

void keepHeadlessUnlessADisplayIsNamed()
{
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":no-display", 1);
}

// The first listing of a folder: every file's name read.
void BM_PresetListFirstRead (benchmark::State& state)
{
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    MenuRig rig ((int) state.range (0));
    auto& cache = ombrix::presets::PresetNameCache::getInstance();

    for (auto _ : state)
    {
        state.PauseTiming();
        cache.clear();
        state.ResumeTiming();
        rig.bar.getPresetManager().refreshList();
    }
    state.counters["entries"] = (double) rig.bar.getPresetManager().getEntries().size();
}
BENCHMARK (BM_PresetListFirstRead)->Arg (10000)->Iterations (3)->Unit (benchmark::kMillisecond);

// Every later listing: the folder scanned, no name read again.
void BM_PresetListRescan (benchmark::State& state)
{
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    MenuRig rig ((int) state.range (0));
    rig.bar.getPresetManager().refreshList();

    for (auto _ : state)
        rig.bar.getPresetManager().refreshList();
    state.counters["entries"] = (double) rig.bar.getPresetManager().getEntries().size();
}
BENCHMARK (BM_PresetListRescan)->Arg (10000)->Unit (benchmark::kMillisecond);

// Every later opening: the folder scanned, the menu built with its submenus.
void BM_PresetMenuBuild (benchmark::State& state)
{
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    MenuRig rig ((int) state.range (0));
    rig.bar.getPresetManager().refreshList();

    for (auto _ : state)
    {
        auto menu = rig.bar.buildPresetMenu();
        benchmark::DoNotOptimize (menu);
    }
    state.counters["entries"] = (double) rig.bar.getPresetManager().getEntries().size();
}
BENCHMARK (BM_PresetMenuBuild)->Arg (100)->Arg (10000)->Unit (benchmark::kMillisecond);

// Opening the menu on the screen, as a click on the name does, until its window shows.
void BM_PresetMenuOpen (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const std::unique_ptr<Display, int (*) (Display*)> atoms (ombrix::host::prepareBareXServer(), [] (Display* d) { return d != nullptr ? XCloseDisplay (d) : 0; });
    XSetErrorHandler (ombrix::host::countXError);
    if (atoms == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }

    MenuRig rig ((int) state.range (0));
    juce::Component window;
    window.setBounds (40, 40, 1400, 120);
    window.addAndMakeVisible (rig.bar);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);
    window.toFront (true);
    rig.bar.getPresetManager().refreshList();

    const auto menuShows = [] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
                return true;
        return false;
    };

    for (auto _ : state)
    {
        rig.bar.showPresetPopup();
        while (! menuShows())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        state.PauseTiming();
        juce::PopupMenu::dismissAllActiveMenus();
        while (menuShows())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        state.ResumeTiming();
    }
    window.removeChildComponent (&rig.bar);
}
BENCHMARK (BM_PresetMenuOpen)->Arg (10000)->Iterations (5)->Unit (benchmark::kMillisecond);
} // namespace
