// The editor's two costs a user feels: a full repaint (a resize, a skin switch, a switch
// sprite) with the software renderer, and the message thread's share of a core while
// the window stands open with the meters moving.
//
// The skins are the built bundle's when it carries them, else a stand-in of the same
// weight: a full-size faceplate and a hundred and fifty sprites.

#include "gui/window/OmbrixEditor.h"
#include "gui/skin/SkinCache.h"
#include "processor/EditorHookBundles.h"
#include "processor/Ombrix262Processor.h"
#include "support/ResourceFolders.h"
#include "gui/window/PluginMessageThread.h"

#include <benchmark/benchmark.h>

#include "../../../tools/ombrix-host/BareXDisplay.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace juce
{
// The framework's own Linux dispatch step; with false it waits in poll() for the next event.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// How the message loop runs during a measurement. The framework's own thread (arg 0), which
// the plug-in has until a host attaches its run loop, finds nothing to do and sleeps for a
// millisecond, a thousand times a second. A host's run loop (arg 1), which drives the plug-in
// while its editor is open in a real host, waits for the next event instead.
void runMessageLoopFor (int milliseconds, bool waitLikeAHost)
{
    if (! waitLikeAHost)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
        return;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

const char* loopName (bool waitLikeAHost)
{
    return waitLikeAHost ? ", host-driven loop" : ", framework's own loop";
}

double clockSeconds (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double threadSeconds() { return clockSeconds (CLOCK_THREAD_CPUTIME_ID); }
double processSeconds() { return clockSeconds (CLOCK_PROCESS_CPUTIME_ID); }

// Without a display named, the framework would try ":0.0", which on a shared machine
// may be somebody else's server: name one that does not exist, so the run stays headless.
void keepHeadlessUnlessADisplayIsNamed()
{
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        setenv ("DISPLAY", ":no-display", 1);
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// A stand-in skin with the weight of a real one.
void writeStandInSkin (const juce::File& skins, const juce::String& name, juce::Colour base)
{
    const auto folder = skins.getChildFile (name);
    folder.createDirectory();
    std::mt19937 random (262);

    juce::Image faceplate (juce::Image::RGB, 2776, 1372, true);
    {
        juce::Graphics g (faceplate);
        g.setGradientFill (juce::ColourGradient (base.brighter (0.3f), 0, 0, base.darker (0.5f), 0, 1372, false));
        g.fillAll();
        for (int i = 0; i < 400; ++i)
        {
            g.setColour (base.withRotatedHue ((float) (random() % 100) * 0.01f).withAlpha (0.3f));
            g.fillEllipse ((float) (random() % 2700), (float) (random() % 1300), 60.0f, 60.0f);
        }
    }
    writePng (faceplate, folder.getChildFile (name + "-faceplate_main.png"));

    juce::Array<juce::var> elements;
    const auto add = [&] (const juce::String& elementName, int x, int y, int w, int h) {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", name + "-" + elementName);
        object->setProperty ("x", x);
        object->setProperty ("y", y);
        object->setProperty ("width", w);
        object->setProperty ("height", h);
        elements.add (juce::var (object));
    };
    add ("faceplate", 0, 0, 2776, 1372);

    juce::Image sprite (juce::Image::ARGB, 120, 72, true);
    {
        juce::Graphics g (sprite);
        g.setColour (base.contrasting());
        g.fillRoundedRectangle (4.0f, 4.0f, 112.0f, 64.0f, 8.0f);
    }
    for (int i = 0; i < 150; ++i)
    {
        const auto elementName = "label" + juce::String (i);
        writePng (sprite, folder.getChildFile (name + "-" + elementName + "_sprite.png"));
        add (elementName, 40 + (i % 15) * 180, 120 + (i / 15) * 120, 120, 72);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("skin", name);
    root->setProperty ("elements", elements);
    folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (root)));
}

// The resources folder the benchmarks read: the bundle's when it holds both skins.
struct BenchResources
{
    BenchResources()
    {
#ifdef OMBRIX_VST3_PATH
        const juce::File bundle (OMBRIX_VST3_PATH);
        const auto skins = bundle.getChildFile ("Contents/Resources/skins");
        if (skins.getChildFile ("nevy/gui_layout.json").existsAsFile() && skins.getChildFile ("amok/gui_layout.json").existsAsFile())
        {
            module = bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so");
            realSkins = true;
        }
#endif
        if (! realSkins)
        {
            module = folder.getChildFile ("B.vst3/Contents/x86_64-linux/B.so");
            const auto standInSkins = folder.getChildFile ("B.vst3/Contents/Resources/skins");
            standInSkins.createDirectory();
            writeStandInSkin (standInSkins, "nevy", juce::Colour (0xff2b3a4a));
            writeStandInSkin (standInSkins, "amok", juce::Colour (0xff4a2b2b));
        }
        roots = std::make_unique<ombrix::ScopedResourceRootsOverride> (module, folder.getChildFile ("user"));
    }

    ~BenchResources()
    {
        roots.reset();
        folder.deleteRecursively();
    }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("ombrix-editor-bench-" + juce::String ((juce::int64)::getpid())) };
    juce::File module;
    bool realSkins = false;
    std::unique_ptr<ombrix::ScopedResourceRootsOverride> roots;
};

std::unique_ptr<ombrix::gui::OmbrixEditor> openEditor (ombrix::Ombrix262Processor& processor)
{
    auto hooks = processor.createEditorHooks();
    return std::make_unique<ombrix::gui::OmbrixEditor> (processor, processor.getParameterTree(), std::move (hooks.meteringTaps),
                                                        std::move (hooks.skinHooks), std::move (hooks.previousValueHooks),
                                                        std::move (hooks.presetBarHooks), processor.getSkinCache().get());
}

void BM_EditorFullRepaint (benchmark::State& state)
{
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    BenchResources resources;
    ombrix::Ombrix262Processor processor;
    auto editor = openEditor (processor);
    editor->setEditorWidth ((int) state.range (0));

    juce::Image target (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (target);
        editor->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }

    state.counters["width"] = editor->getWidth();
    state.counters["height"] = editor->getHeight();
    state.counters["real_skins"] = resources.realSkins ? 1 : 0;
    state.SetLabel (resources.realSkins ? "bundle skins" : "stand-in skins");
}
BENCHMARK (BM_EditorFullRepaint)->Arg (1388)->Arg (2776)->Unit (benchmark::kMillisecond);

// The repaint that follows a resize, which also stretches the faceplate afresh: the
// width alternates by one pixel between repaints.
void BM_EditorRepaintAfterResize (benchmark::State& state)
{
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    BenchResources resources;
    ombrix::Ombrix262Processor processor;
    auto editor = openEditor (processor);
    const int width = (int) state.range (0);
    juce::Image target (juce::Image::RGB, width + 8, width, true, juce::SoftwareImageType());
    bool odd = false;

    for (auto _ : state)
    {
        editor->setEditorWidth (width + (odd ? 2 : 0));
        odd = ! odd;
        juce::Graphics g (target);
        editor->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
    state.SetLabel (resources.realSkins ? "bundle skins" : "stand-in skins");
}
BENCHMARK (BM_EditorRepaintAfterResize)->Arg (694)->Arg (1388)->Arg (2776)->Unit (benchmark::kMillisecond);

// Plays a sine through the processor in real time, as a host's audio thread does,
// so the meters the editor shows keep moving.
class RealTimeFeed
{
public:
    explicit RealTimeFeed (ombrix::Ombrix262Processor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, 512);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeFeed()
    {
        running = false;
        thread.join();
        processor.releaseResources();
    }

    // The feed thread's own processor time so far.
    double cpuSeconds() const
    {
        while (! clockReady)
            std::this_thread::yield();
        return clockSeconds (clock);
    }

private:
    void run()
    {
        juce::Thread::setCurrentThreadName ("audio feed");
        pthread_getcpuclockid (pthread_self(), &clock);
        clockReady = true;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        double phase = 0.0;

        while (running)
        {
            // A tone that swells and fades every two seconds moves every meter.
            for (int i = 0; i < 512; ++i, phase += 1.0)
            {
                const double envelope = 0.5 + 0.5 * std::sin (phase * juce::MathConstants<double>::twoPi / 96000.0);
                const float x = (float) (0.5 * envelope * std::sin (phase * juce::MathConstants<double>::twoPi * 220.0 / 48000.0));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, 0.8f * x);
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::microseconds (10667);
            std::this_thread::sleep_until (next);
        }
    }

    ombrix::Ombrix262Processor& processor;
    std::atomic<bool> running { true };
    std::atomic<bool> clockReady { false };
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    std::thread thread;
};

// Ten seconds of the open window with music playing: the message thread's CPU time
// over the wall time. On a display (for example under xvfb-run) the window is on
// screen and really paints; without one only the timers and paint requests run. With
// the second argument the unit is switched off: every section lies under its veil
// while the input meters keep moving beneath.
void BM_EditorOpenWithMovingMeters (benchmark::State& state)
{
    const bool waitLikeAHost = state.range (0) != 0;
    const bool unitOff = state.range (1) != 0;
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    BenchResources resources;
    ombrix::Ombrix262Processor processor;
    if (unitOff)
        processor.getParameterTree().getParameter ("input-enable")->setValueNotifyingHost (0.0f);
    const std::unique_ptr<Display, int (*) (Display*)> atoms (ombrix::host::prepareBareXServer(), [] (Display* d) { return d != nullptr ? XCloseDisplay (d) : 0; });
    XSetErrorHandler (ombrix::host::countXError);
    auto editor = openEditor (processor);
    const bool onScreen = atoms != nullptr && ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();

    if (onScreen)
    {
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setTopLeftPosition (0, 0);
        editor->setVisible (true);
    }

    double share = 0.0, paintsPerSecond = 0.0, pixelsPerSecond = 0.0;
    for (auto _ : state)
    {
        RealTimeFeed feed (processor);
        runMessageLoopFor (500, waitLikeAHost); // settle
        const auto paintsBefore = editor->getPaintCounts();
        const double cpuStart = threadSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        runMessageLoopFor (10000, waitLikeAHost);
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        share = 100.0 * (threadSeconds() - cpuStart) / wall;
        paintsPerSecond = (double) (editor->getPaintCounts().calls - paintsBefore.calls) / wall;
        pixelsPerSecond = (double) (editor->getPaintCounts().pixels - paintsBefore.pixels) / wall;
    }

    // What was painted does not depend on the machine's load: window paints a second
    // and the pixels their clip bounds held.
    state.counters["window_paints_per_second"] = paintsPerSecond;
    state.counters["painted_kilopixels_per_second"] = pixelsPerSecond / 1000.0;
    state.counters["message_thread_cpu_percent"] = share;
    state.counters["on_screen"] = onScreen ? 1 : 0;
    state.SetLabel ((juce::String (resources.realSkins ? "bundle skins" : "stand-in skins")
                     + (onScreen ? ", on screen" : ", headless") + loopName (waitLikeAHost) + (unitOff ? ", unit off" : ""))
                        .toStdString());
    editor.reset();
}
BENCHMARK (BM_EditorOpenWithMovingMeters)
    ->Args ({ 0, 0 })
    ->Args ({ 1, 0 })
    ->Args ({ 0, 1 })
    ->Iterations (1)
    ->Unit (benchmark::kSecond);

// The floor under the figure above: no editor open, the audio feed running. Arg 0 runs
// the message thread the plug-in's module runs until a host attaches its run loop, and
// counts every thread of the process but the feed and this one (which only sleeps): the
// message thread, the timer thread and any other the plug-in keeps. Arg 1 drives the loop
// from this thread, as a host's run loop does, and counts this thread.
void BM_MessageLoopWithoutEditor (benchmark::State& state)
{
    const bool waitLikeAHost = state.range (0) != 0;
    keepHeadlessUnlessADisplayIsNamed();
    const juce::ScopedJuceInitialiser_GUI framework;
    BenchResources resources;
    ombrix::Ombrix262Processor processor;

    double share = 0.0;
    for (auto _ : state)
    {
        RealTimeFeed feed (processor);
        if (waitLikeAHost)
        {
            runMessageLoopFor (500, true); // settle
            const double cpuStart = threadSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            runMessageLoopFor (10000, true);
            const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
            share = 100.0 * (threadSeconds() - cpuStart) / wall;
        }
        else
        {
            const ombrix::bench::PluginMessageThread pluginThread;
            std::this_thread::sleep_for (std::chrono::milliseconds (500)); // settle
            const double processStart = processSeconds(), feedStart = feed.cpuSeconds(), ownStart = threadSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            std::this_thread::sleep_for (std::chrono::seconds (10));
            const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
            const double others = (processSeconds() - processStart) - (feed.cpuSeconds() - feedStart) - (threadSeconds() - ownStart);
            share = 100.0 * others / wall;
        }
    }

    state.counters["message_thread_cpu_percent"] = share;
    state.SetLabel (waitLikeAHost ? "host-driven loop" : "plug-in's own message thread, all its threads");
}
BENCHMARK (BM_MessageLoopWithoutEditor)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);

} // namespace
