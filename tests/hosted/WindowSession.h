#pragma once

// A private X server and home folder for one test of the built bundle's real window,
// and readers of the state the host saves.

#include "hosted/ChildProcessSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <unistd.h>

namespace ombrix::testing
{

// A private X server and a home folder of its own (user presets, the bundle's defaults).
struct WindowSession
{
    WindowSession()
    {
        home.createDirectory();
        if (! server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
                            juce::ChildProcess::wantStdOut))
            return;
        const auto line = readLine (server);
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            display = ":" + line;
    }

    ~WindowSession()
    {
        server.kill();
        folder.deleteRecursively();
    }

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

    // True when xdotool ran the script and succeeded within the time.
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

    // Waits until no window whose title matches the pattern is on the screen.
    bool waitForNoWindow (const juce::String& title, int milliseconds = 15000) const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (tryXdotool ("search --onlyvisible --name \"" + title + "\""))
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (50);
        }
        return true;
    }

    // A file whose creation tells an editor started with "--until" to close its window.
    juce::File quitFile() const { return folder.getChildFile ("quit"); }

    // The plug-in's user presets folder under this home.
    juce::File userPresets() const { return home.getChildFile (".config/Ombrix 262/presets/user"); }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("ombrix-presetbar-window-" + juce::String ((juce::int64)::getpid()) + "-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())) };
    const juce::File home { folder.getChildFile ("home") };
    juce::ChildProcess server;
    juce::String display;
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
