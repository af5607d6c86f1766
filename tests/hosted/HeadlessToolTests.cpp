// Nothing without a window needs a display: the host tool's commands other than "editor",
// and the plug-in they load, run with DISPLAY unset and with DISPLAY naming a server that
// answers no one, and open no connection to it. A render that held a connection would die
// with the server ("X connection broken") in the middle of an export.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "hosted/ChildProcessSupport.h"

#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
const juce::File bundle { OMBRIX_VST3_PATH };

// A display that exists only to be counted: Xlib on Linux reaches display N through the
// abstract socket "/tmp/.X11-unix/XN" first. Every connection is counted and closed at
// once, which the client sees as a server that refused it.
class RecordingDisplay
{
public:
    RecordingDisplay()
    {
        for (int number = 400 + (int) (getpid() % 400); number < 1200 && listener < 0; number += 7)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
            std::copy (path.begin(), path.end(), address.sun_path + 1); // leading zero: abstract
            const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());
            if (::bind (fd, (sockaddr*) &address, length) == 0 && ::listen (fd, 16) == 0)
            {
                listener = fd;
                name = ":" + juce::String (number);
            }
            else
            {
                ::close (fd);
            }
        }
        if (listener >= 0)
            thread = std::thread ([this] { run(); });
    }

    ~RecordingDisplay()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close (listener);
    }

    bool isListening() const { return listener >= 0; }
    const juce::String& displayName() const { return name; }
    int connections() const { return connectionCount.load(); }

private:
    void run()
    {
        while (! stopping)
        {
            pollfd entry { listener, POLLIN, 0 };
            if (::poll (&entry, 1, 50) > 0)
                if (const int client = ::accept (listener, nullptr, nullptr); client >= 0)
                {
                    ++connectionCount;
                    ::close (client);
                }
        }
    }

    int listener = -1;
    juce::String name;
    std::atomic<int> connectionCount { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Runs the tool with DISPLAY set to `display`, or unset when it is empty.
ombrix::testing::ProgramRun runTool (const juce::String& display, const juce::StringArray& arguments)
{
    juce::StringArray command { "env" };
    if (display.isEmpty())
        command.addArray ({ "-u", "DISPLAY" });
    else
        command.add ("DISPLAY=" + display);
    command.add (OMBRIX_HOST_PATH);
    command.addArray (arguments);

    return ombrix::testing::runProgram (command, 600000);
}

struct Command
{
    const char* name;
    juce::StringArray options; // after the bundle; "@" stands for a scratch folder
    const char* expected;
};

std::ostream& operator<< (std::ostream& out, const Command& command) { return out << command.name; }

class HeadlessHostTool : public ::testing::TestWithParam<Command>
{
};
} // namespace

TEST_P (HeadlessHostTool, RunsWithoutDisplayAndOpensNone)
{
    const auto& command = GetParam();
    RecordingDisplay display;
    ASSERT_TRUE (display.isListening());

    const auto folder = juce::File::createTempFile ("headless");
    ASSERT_TRUE (folder.createDirectory());
    juce::StringArray arguments { command.name, bundle.getFullPathName() };
    for (const auto& option : command.options)
        arguments.add (option.replace ("@", folder.getFullPathName()));

    for (const auto& displayName : { juce::String(), display.displayName() })
    {
        SCOPED_TRACE ("DISPLAY " + (displayName.isEmpty() ? juce::String ("unset") : displayName));
        const auto run = runTool (displayName, arguments);
        ASSERT_TRUE (run.finished) << run.output;
        EXPECT_EQ (run.exitCode, 0u) << run.output;
        EXPECT_TRUE (run.output.contains (command.expected)) << run.output;
    }

    EXPECT_EQ (display.connections(), 0) << command.name << " connected to " << display.displayName();
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Commands, HeadlessHostTool,
                          ::testing::Values (Command { "info", {}, "parameters: " },
                                             Command { "render", { "--seconds", "0.3", "--set", "output-oversampling=4x", "--out", "@/out.wav" }, "output: peak " },
                                             Command { "state", { "--program", "5", "--save", "@/state.bin" }, "state: " },
                                             Command { "measure", { "--out", "@" }, "measurements" }),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

// The recorder itself: a program that does open the display is seen, so a count of zero
// above means no connection rather than a display nobody could reach.
TEST (HeadlessEditorCommand, IsSeenByTheRecordingDisplay)
{
    RecordingDisplay display;
    ASSERT_TRUE (display.isListening());
    const auto run = runTool (display.displayName(), { "editor", bundle.getFullPathName(), "--seconds", "0.1" });
    ASSERT_TRUE (run.finished) << run.output;
    EXPECT_NE (run.exitCode, 0u) << "no display answered, so the editor cannot open\n"
                                 << run.output;
    EXPECT_GT (display.connections(), 0) << run.output;
}
