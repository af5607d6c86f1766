#pragma once

// What the tests of the built bundle's real window share: a private X server and home
// folder, xdotool on that server, a bundle of the test's own that shares the built
// module, one `ombrix-host editor` run read line by line while it runs, and readers of
// the state the host saves.

#include "hosted/ChildProcessSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <signal.h>
#include <vector>
#include <unistd.h>

namespace ombrix::testing
{

// The real-window tests skip without these (tools/install-deps.sh installs them).
inline bool haveWindowTools()
{
    return haveProgram ("Xvfb") && haveProgram ("xdotool");
}

// Looks again every 50 ms until the condition holds, for what a child process does;
// false if it never held within the time.
inline bool waitFor (const std::function<bool()>& condition, int milliseconds = 15000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

// A private X server and a home folder of its own (user presets, the bundle's defaults).
// Each test starts its own, so tests running side by side never share a pointer or the
// keyboard focus.
struct WindowSession
{
    // `screen` as Xvfb takes it: width x height x depth.
    explicit WindowSession (const juce::String& screen = "1600x1000x24")
    {
        home.createDirectory();
        if (haveProgram ("Xvfb"))
            startServer (screen);
    }

    ~WindowSession()
    {
        stopServer();
        folder.deleteRecursively();
    }

    bool isRunning() const { return display.isNotEmpty(); }

    // The command, run on this session's display with its home folder.
    juce::StringArray on (juce::StringArray command) const
    {
        command.insert (0, "HOME=" + home.getFullPathName());
        command.insert (0, "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName());
        command.insert (0, "DISPLAY=" + display);
        command.insert (0, "env");
        return command;
    }

    void xdotool (const juce::String& script) const
    {
        EXPECT_TRUE (tryXdotool (script)) << script;
    }

    // True when xdotool ran the script and succeeded within the time. Words are split at
    // spaces; a quoted text stays one word ("type" takes every word after it).
    bool tryXdotool (const juce::String& script, int milliseconds = 30000) const
    {
        juce::StringArray command { "timeout", juce::String (milliseconds / 1000 + 1), "xdotool" };
        command.addTokens (script, " ", "\"");
        command.trim();
        command.removeEmptyStrings();
        for (auto& part : command)
            part = part.unquoted();
        juce::ChildProcess tool;
        return tool.start (on (command)) && tool.waitForProcessToFinish (milliseconds + 5000) && tool.getExitCode() == 0;
    }

    // Waits until a window whose title holds the text is on the screen.
    bool waitForWindow (const juce::String& title, int milliseconds = 15000) const
    {
        return tryXdotool ("search --sync --name \"" + title + "\"", milliseconds);
    }

    // Gives the keyboard to the window whose title holds the text once it is on the
    // screen (a window not yet mapped cannot take it). A call of its own, so that keys
    // sent after it go through the server, not to the window searched for.
    bool focusWindow (const juce::String& title, int milliseconds = 15000) const
    {
        return tryXdotool ("search --sync --onlyvisible --name \"" + title + "\" windowfocus --sync", milliseconds);
    }

    // Waits until no window whose title matches the pattern is on the screen.
    bool waitForNoWindow (const juce::String& title, int milliseconds = 15000) const
    {
        return waitFor ([&] { return ! tryXdotool ("search --onlyvisible --name \"" + title + "\""); }, milliseconds);
    }

    // The plug-in's user presets folder under this home.
    juce::File userPresets() const { return home.getChildFile (".config/Ombrix 262/presets/user"); }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("ombrix-window-session-" + juce::String ((juce::int64)::getpid()) + "-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())) };
    const juce::File home { folder.getChildFile ("home") };
    juce::ChildProcess server;
    juce::String display;

private:
    // On a display number far from :0, which a process without DISPLAY would reach for
    // itself (and lose when this server ends). Xvfb writes the number once it accepts
    // connections, ends at once when a running server holds it and takes over a lock
    // that a server killed outright left behind. The shell tells its process id, which it
    // hands on to Xvfb, so that the server can be asked to end and clear its lock.
    void startServer (const juce::String& screen)
    {
        const int first = 300 + (int) (::getpid() % 2000);
        for (int number = first; number < first + 40; ++number)
        {
            if (! server.start (juce::StringArray { "sh", "-c", "echo $$ && exec Xvfb \"$@\"", "sh", ":" + juce::String (number),
                                                    "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp" },
                                juce::ChildProcess::wantStdOut))
                return;
            serverId = readLine (server).getIntValue();
            if (readLine (server) == juce::String (number))
            {
                display = ":" + juce::String (number);
                return;
            }
            stopServer();
        }
    }

    void stopServer()
    {
#if ! JUCE_WINDOWS // the state readers below serve the Windows build too; it starts no X server
        if (serverId > 0 && server.isRunning())
            ::kill ((pid_t) serverId, SIGTERM);
#endif
        if (! server.waitForProcessToFinish (10000))
            server.kill();
        serverId = 0;
    }

    int serverId = 0;
};

// Makes `bundle` a bundle that shares the built module (a copy: the module finds its
// resources from its own path, which the loader resolves through links), with the
// built bundle's resources when asked for; a test writes its own skins into it otherwise.
inline bool makeBundleCopy (const juce::File& bundle, bool withResources)
{
    const juce::File built { OMBRIX_VST3_PATH };
    const auto contents = bundle.getChildFile ("Contents");
    if (! contents.getChildFile ("x86_64-linux").createDirectory()
        || ! built.getChildFile ("Contents/x86_64-linux/Ombrix 262.so")
                 .copyFileTo (contents.getChildFile ("x86_64-linux/Ombrix 262.so")))
        return false;
    return ! withResources || built.getChildFile ("Contents/Resources").copyDirectoryTo (contents.getChildFile ("Resources"));
}

// One run of `ombrix-host editor` on a session's display with "--events": the host
// prints each gesture, change and other step as it happens, so a test waits for the
// line that shows a step took effect instead of sleeping, and closes the window when it
// is done ("--until"). The run's time limit only bounds a run whose line never comes.
class EditorRun
{
public:
    explicit EditorRun (const WindowSession& sessionToUse) : session (sessionToUse) {}

    ~EditorRun()
    {
        if (process.isRunning())
            process.kill();
    }

    // Starts the host on the bundle with the options, and waits until the window shows
    // ("editor: opened at W x H"); false when it never did.
    bool open (const juce::File& bundle, const juce::StringArray& options, double limitSeconds = 90.0)
    {
        static std::atomic<int> runs { 0 };
        quit = session.folder.getChildFile ("quit-run-" + juce::String (++runs));
        quit.deleteFile();
        juce::StringArray command { OMBRIX_HOST_PATH, "editor", bundle.getFullPathName(), "--seconds",
                                    juce::String (limitSeconds), "--events", "--until", quit.getFullPathName() };
        command.addArray (options);
        if (! process.start (session.on (command), juce::ChildProcess::wantStdOut))
        {
            lines.add ("cannot start ombrix-host");
            return false;
        }
        return await ("editor: opened at").isNotEmpty();
    }

    // Reads until a line passes the test, and returns it; empty when the host ended
    // first. Every line read is kept.
    juce::String awaitLine (const std::function<bool (const juce::String&)>& wanted)
    {
        for (;;)
        {
            const auto line = readLine (process);
            if (line.isEmpty() && ! process.isRunning())
                return {};
            lines.add (line);
            if (wanted (line))
                return line;
        }
    }

    // Reads until a line that starts with the prefix.
    juce::String await (const juce::String& prefix)
    {
        return awaitLine ([&] (const juce::String& line) { return line.startsWith (prefix); });
    }

    // One step: an xdotool script (none to only wait), then the line that shows it took
    // effect (none to go straight on). False, with a note among the lines, when either fails.
    bool step (const juce::String& script, const juce::String& awaited = {})
    {
        if (script.isNotEmpty() && ! session.tryXdotool (script))
        {
            lines.add ("xdotool failed: " + script);
            return false;
        }
        if (awaited.isNotEmpty() && await (awaited).isEmpty())
        {
            lines.add ("never saw: " + awaited);
            return false;
        }
        return true;
    }

    // A step as data, for a test that lists them.
    struct Step
    {
        juce::String script, awaited;
    };

    // Each step in turn, until one fails.
    bool steps (const std::vector<Step>& list)
    {
        for (const auto& s : list)
            if (! step (s.script, s.awaited))
                return false;
        return true;
    }

    // Closes the window, reads the rest of what the host prints and returns all of it.
    juce::String finish()
    {
        quit.create();
        lines.addLines (process.readAllProcessOutput());
        process.waitForProcessToFinish (30000);
        return output();
    }

    juce::String output() const { return lines.joinIntoString ("\n"); }

    // The first line that starts with the prefix, or empty.
    juce::String lineStarting (const juce::String& prefix) const
    {
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                return line;
        return {};
    }

    juce::StringArray lines;
    juce::ChildProcess process;

private:
    const WindowSession& session;
    juce::File quit;
};

// The plug-in's own state inside the chunk the host saved.
inline std::unique_ptr<juce::XmlElement> ownState (const juce::File& chunkFile)
{
    juce::MemoryBlock chunk;
    if (! chunkFile.loadFileAsData (chunk))
        return nullptr;
    const auto outer = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    if (outer == nullptr)
        return nullptr;
    const auto* component = outer->getChildByName ("IComponent");
    juce::MemoryBlock stream;
    if (component == nullptr || ! stream.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (stream.getData(), (int) stream.getSize());
}

inline juce::String parameterValue (const juce::XmlElement& state, const juce::String& id)
{
    for (const auto* param : state.getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            return param->getStringAttribute ("value");
    return {};
}
} // namespace ombrix::testing
