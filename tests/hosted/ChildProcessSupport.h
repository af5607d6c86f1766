#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

namespace ombrix::testing
{

// How a program run to its end went, and all it wrote to its output and error streams.
struct ProgramRun
{
    bool started = false;
    bool finished = false; // false: still running when the time ran out
    juce::uint32 exitCode = 0;
    juce::String output;
};

// Runs a program and waits up to `timeoutMs` for it to end.
//
// The framework's Windows reader stops once it sees the pipe empty and then the program
// ended. A program's last output (on Windows a pipe's stdout is written out as the program
// exits) can arrive between those two looks; it was lost about once in 250 runs of a
// short-lived program under Wine on a loaded machine, and the test saw the right exit code
// and no message. All a program wrote is in the pipe once it has ended, so the pipe is
// read again then.
//
// A start Windows refuses ran none of the program: Wine, on a loaded machine, now and then
// fails to create a process. It is tried again, a few times, and said so.
inline ProgramRun runProgram (const juce::StringArray& command, int timeoutMs)
{
    ProgramRun run;
    juce::ChildProcess process;
#if JUCE_WINDOWS
    constexpr int attempts = 4;
#else
    constexpr int attempts = 1;
#endif
    for (int attempt = 1; attempt <= attempts && ! run.started; ++attempt)
    {
        if (attempt > 1)
        {
            std::cerr << "test support: Windows did not start " << command[0] << "; starting it again\n";
            juce::Thread::sleep (200 * (attempt - 1));
        }
        run.started = process.start (command);
    }
    if (! run.started)
        return run;
    run.output = process.readAllProcessOutput();
    run.finished = process.waitForProcessToFinish (timeoutMs);
    if (run.finished)
        run.output += process.readAllProcessOutput();
    run.exitCode = process.getExitCode();
    return run;
}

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
