/*
 * Holds the process log, which decides once, when built, from two "debug.conf" files whether to
 * write, then appends timestamped lines to a file of its own. getInstance prefers a log installed
 * by ScopedInstanceOverride over the static one. Every line, the constructor's header lines
 * included, goes through writeLine, which drops anything written off the live message thread.
 */
#include "support/DebugLog.h"
#include "support/BoundedFileRead.h"
#include "support/ResourceFolders.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <unistd.h>

namespace ombrix
{
namespace
{
juce::String readSwitchText (const juce::File& file)
{
    // A switch file is a line or two; anything huge is not one.
    constexpr size_t maxSwitchFileBytes = 64 * 1024;
    return BoundedFileRead::readText (file, maxSwitchFileBytes).trim().toLowerCase();
}
} // namespace

namespace
{
// Set and restored only by ScopedInstanceOverride; null means the static log in getInstance.
std::atomic<DebugLog*> instanceOverride { nullptr };
}

DebugLog& DebugLog::getInstance()
{
    if (auto* log = instanceOverride.load (std::memory_order_acquire))
        return *log;
    static DebugLog instance;
    return instance;
}

// Keeps the log it displaces, so nested overrides hand back the right one when they end in reverse
// order.
DebugLog::ScopedInstanceOverride::ScopedInstanceOverride (DebugLog& log)
    : previous (instanceOverride.exchange (&log, std::memory_order_acq_rel))
{
}

DebugLog::ScopedInstanceOverride::~ScopedInstanceOverride()
{
    instanceOverride.store (previous, std::memory_order_release);
}

DebugLog::Environment DebugLog::withDefaults (Environment e)
{
    if (! e.configsDirectory)
        e.configsDirectory = [] { return getConfigsDirectory(); };
    if (! e.userDataDirectory)
        e.userDataDirectory = [] { return getUserDataDirectory(); };
    if (! e.clock)
        e.clock = [] { return juce::Time::getCurrentTime(); };
    return e;
}

// Text is matched lowercased, so "Enabled=True" counts. A configs-folder file decides when it
// holds either setting, and "enabled=true" is checked first, so a file holding both enables;
// without either setting there, only the per-user file can enable.
bool DebugLog::decide (const Environment& e)
{
    const auto configs = e.configsDirectory();
    if (configs != juce::File())
    {
        const auto text = readSwitchText (configs.getChildFile ("debug.conf"));
        if (text.contains ("enabled=true"))
            return true;
        if (text.contains ("enabled=false"))
            return false;
    }
    return readSwitchText (e.userDataDirectory().getChildFile ("debug.conf")).contains ("enabled=true");
}

// enabled is declared before environment, so it is built from the caller's env before that is
// moved from.
DebugLog::DebugLog (Environment env)
    : enabled (decide (withDefaults (env))),
      environment (withDefaults (std::move (env)))
{
    if (! enabled)
        return;

    const auto folder = environment.userDataDirectory().getChildFile ("debug");
    if (! folder.isDirectory())
        (void) folder.createDirectory();

    const auto pid = juce::String ((juce::int64)::getpid());
    // Named from pid and clock milliseconds: pid 4242 at 1234567 ms gives
    // "instance_4242_1234567.txt", so logs of concurrent processes stay apart.
    logFile = folder.getChildFile ("instance_" + pid + "_"
                                   + juce::String (environment.clock().toMilliseconds()) + ".txt");
    (void) logFile.create();

    writeLine ("=== Ombrix 262 debug log ===");
    writeLine ("bootTime=" + timestamp());
    writeLine ("pid=" + pid);
}

DebugLog::~DebugLog()
{
    // Passes through writeLine's checks, so when no message manager exists at exit this line is
    // dropped.
    writeLine ("=== shutdown ===");
}

bool DebugLog::isEnabledByConfig() const
{
    return decide (environment);
}

juce::String DebugLog::timestamp() const
{
    const auto now = environment.clock();
    // Milliseconds padded to three digits: 7 becomes ".007".
    return now.formatted ("%Y-%m-%d %H:%M:%S.") + juce::String (now.getMilliseconds()).paddedLeft ('0', 3);
}

void DebugLog::logStartup (const juce::String& text)
{
    if (enabled)
        writeLine (timestamp() + " [startup] " + text);
}

void DebugLog::logParameter (const juce::String& identifier, float value)
{
    // Hosts change parameters from their audio thread: drop those lines before building
    // any text, which would allocate there.
    if (enabled && juce::MessageManager::existsAndIsCurrentThread())
        writeLine (timestamp() + " [param]   " + identifier + "=" + juce::String (value, 4));
}

void DebugLog::writeLine (const juce::String& line)
{
    if (! enabled || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // appendText writes each "\n" of the line as CR LF.
    const juce::ScopedLock sl (lock);
    (void) logFile.appendText (line + "\n", false, false, "\r\n");
}

} // namespace ombrix
