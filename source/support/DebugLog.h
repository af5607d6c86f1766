#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace ombrix
{

// The process-wide diagnostic log. Off unless "debug.conf" switches it on;
// decided once, when the log is first used. Only lines written on the live
// message thread reach the file, so lines never interleave and the audio
// thread can never block on it.
class DebugLog
{
public:
    // Where the log looks for its switch files and folder, and its clock.
    // Empty members take the real folders and the system clock.
    struct Environment
    {
        std::function<juce::File()> configsDirectory;  // holds the first "debug.conf"
        std::function<juce::File()> userDataDirectory; // holds the second "debug.conf" and "debug"
        std::function<juce::Time()> clock;
    };

    // The one log of the process, built on the first call (or the log a
    // ScopedInstanceOverride names while it lives).
    static DebugLog& getInstance();

    // Makes getInstance hand out the given log while it lives, so tests read the
    // lines the processor writes in a folder of their own.
    class ScopedInstanceOverride
    {
    public:
        explicit ScopedInstanceOverride (DebugLog& log);
        ~ScopedInstanceOverride();

    private:
        DebugLog* previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedInstanceOverride)
    };

    // A log of its own with the given environment (the process log uses the defaults).
    explicit DebugLog (Environment environment = {});
    ~DebugLog();

    // Whether this log writes anything; fixed for its lifetime.
    const bool enabled;

    void logStartup (const juce::String& text);
    void logParameter (const juce::String& identifier, float value);

    // The one writer: appends line + CR LF when enabled and on the message thread.
    void writeLine (const juce::String& line);

    // The switch rule applied to the environment's two "debug.conf" files.
    bool isEnabledByConfig() const;

    // Local time as "YYYY-MM-DD HH:MM:SS.mmm".
    juce::String timestamp() const;

    // The log file (an empty path when logging is off).
    juce::File getLogFile() const { return logFile; }

private:
    static Environment withDefaults (Environment);
    static bool decide (const Environment&);

    Environment environment;
    juce::File logFile;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (DebugLog)
};

} // namespace ombrix
