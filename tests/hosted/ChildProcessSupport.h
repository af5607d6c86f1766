#pragma once

#include <juce_core/juce_core.h>

namespace ombrix::testing
{

// True when the program is on the PATH; the real-window tests skip without Xvfb or xdotool.
inline bool haveProgram (const juce::String& name)
{
    juce::ChildProcess which;
    return which.start (juce::StringArray { "which", name }) && which.waitForProcessToFinish (5000)
           && which.getExitCode() == 0;
}

// One line of a child's output, without its newline; empty once the child has closed it.
inline juce::String readLine (juce::ChildProcess& process)
{
    juce::String line;
    char c = 0;
    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The child's lines up to and including the first that starts with `prefix`, or all of
// them if the child closes its output first.
inline juce::StringArray readLinesUntil (juce::ChildProcess& process, const juce::String& prefix)
{
    juce::StringArray lines;
    for (;;)
    {
        const auto line = readLine (process);
        if (line.isEmpty() && ! process.isRunning())
            return lines;
        lines.add (line);
        if (line.startsWith (prefix))
            return lines;
    }
}

} // namespace ombrix::testing
