/*
 * Tests for DebugLog, which turns on from debug.conf switch files and writes a per-process log
 * file into the per-user folder. Each test builds its environment in a temporary folder and uses a
 * fixed clock, so the file name and every timestamp can be compared exactly. The tests cover how
 * the configs and per-user switch files decide, the header, the line and file-name format, and the
 * rule that only message-thread lines are written. They also check that nothing is created when
 * logging is off. A processor run under ScopedInstanceOverride shows that its own start-up lines
 * go into the log.
 */
#include <gtest/gtest.h>

#include "support/DebugLog.h"
#include "processor/session/FactoryPresets.h"
#include "processor/Ombrix262Processor.h"
#include "processor/session/SessionTestSupport.h"

#include <thread>
#include <unistd.h>

using namespace ombrix;
using ombrix::testing::TempFolder;

namespace
{
// 2024-05-01 13:07:09.045 local time.
juce::Time fixedTime() { return juce::Time (2024, 4, 1, 13, 7, 9, 45, true); }

// The configs folder is offered only once it exists, so the cases without a configs file behave as
// if there were none. The clock always returns the same instant.
DebugLog::Environment environmentIn (const TempFolder& t)
{
    return { [&t] { return (t / "configs").isDirectory() ? t / "configs" : juce::File(); },
             [&t] { return t / "user"; },
             [] { return fixedTime(); } };
}

// Empty lines are dropped, so the CRLF endings leave no blank entries.
juce::StringArray linesOf (const juce::File& f)
{
    auto lines = juce::StringArray::fromLines (f.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

TEST (DebugLog, SwitchFiles)
{
    struct Case
    {
        const char* configs;
        const char* user;
        bool on;
    };
    // A line counts only as exactly "enabled=true" or "enabled=false", with case and surrounding
    // whitespace ignored. The configs file decides as soon as it holds either line. Otherwise the
    // per-user file decides, and off is the default.
    const Case cases[] = {
        { nullptr, nullptr, false },
        { nullptr, "enabled=true", true },
        { nullptr, "enabled=false", false },
        { "enabled=true", nullptr, true },
        { "enabled=false", "enabled=true", false }, // the configs file decides when it says either
        { "nothing here", "enabled=true", true },   // neither marker: defer to the per-user file
        { "nothing here", nullptr, false },
        { "  \n\t ENABLED=TRUE \r\n ", nullptr, true }, // case and surrounding blanks do not matter
        { "enabled = true", nullptr, false },           // blanks around "=" do
        { "# debug\nlevel=3\nenabled=true\n", nullptr, true },
    };

    // Each case gets a fresh temporary folder, so no case sees another case's files or log folder.
    for (const auto& c : cases)
    {
        TempFolder t;
        if (c.configs != nullptr) t.write ("configs/debug.conf", c.configs);
        if (c.user != nullptr) t.write ("user/debug.conf", c.user);

        DebugLog log (environmentIn (t));
        EXPECT_EQ (log.enabled, c.on) << (c.configs ? c.configs : "-") << " / " << (c.user ? c.user : "-");
        EXPECT_EQ (log.isEnabledByConfig(), c.on);
        EXPECT_EQ ((t / "user/debug").exists(), c.on) << "the log folder exists only when logging is on";
    }
}

TEST (DebugLog, FileNameHeaderAndLineFormat)
{
    TempFolder t;
    t.write ("user/debug.conf", "enabled=true");
    const auto pid = juce::String ((juce::int64)::getpid());
    juce::File file;
    {
        DebugLog log (environmentIn (t));
        file = log.getLogFile();
        // The log file is named instance_<pid>_<milliseconds of the clock>.txt inside user/debug.
        EXPECT_EQ (file, t / ("user/debug/instance_" + pid + "_" + juce::String (fixedTime().toMilliseconds()) + ".txt"));
        EXPECT_EQ (log.timestamp(), "2024-05-01 13:07:09.045");

        log.logStartup ("Ombrix262Processor constructed (instance=42)");
        log.logParameter ("input-gain", 0.5f);
        log.logParameter ("output-gain", -12.0f);
    }

    const auto text = file.loadFileAsString();
    // The header has three lines, then one line per entry. Every line ends in CRLF. Parameter
    // values have four decimals, and the "[param]" tag is padded to the width of "[startup]". The
    // shutdown line is written when the log is destroyed, which is why the file is read after the
    // scope closes.
    EXPECT_EQ (text,
               "=== Ombrix 262 debug log ===\r\n"
               "bootTime=2024-05-01 13:07:09.045\r\n"
               "pid="
                   + pid + "\r\n"
                           "2024-05-01 13:07:09.045 [startup] Ombrix262Processor constructed (instance=42)\r\n"
                           "2024-05-01 13:07:09.045 [param]   input-gain=0.5000\r\n"
                           "2024-05-01 13:07:09.045 [param]   output-gain=-12.0000\r\n"
                           "=== shutdown ===\r\n");

    juce::MemoryBlock raw;
    file.loadFileAsData (raw);
    EXPECT_NE ((unsigned char) raw[0], 0xef) << "no byte-order mark";
}

TEST (DebugLog, OnlyMessageThreadLinesAreWritten)
{
    TempFolder t;
    t.write ("user/debug.conf", "enabled=true");

    // Created off the message thread: no header, but later message-thread lines arrive.
    std::unique_ptr<DebugLog> log;
    // When the log is built off the message thread it is enabled, but the header is not written,
    // so the file stays empty.
    std::thread ([&] { log = std::make_unique<DebugLog> (environmentIn (t)); }).join();
    ASSERT_TRUE (log->enabled);
    EXPECT_EQ (log->getLogFile().getSize(), 0);

    // A line from another thread is dropped and only the message-thread line reaches the file.
    std::thread ([&] { log->logStartup ("from another thread"); }).join();
    log->logStartup ("from the message thread");

    const auto lines = linesOf (log->getLogFile());
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].endsWith (" [startup] from the message thread"));
}

TEST (DebugLog, OffWritesNothing)
{
    TempFolder t;
    DebugLog log (environmentIn (t));
    log.logStartup ("x");
    log.logParameter ("input-gain", 1.0f);
    EXPECT_EQ (log.getLogFile(), juce::File());
    // Logging off means no log file and not even the per-user folder.
    EXPECT_FALSE ((t / "user").exists());
}

// The processor's own start-up lines, read back as it writes them.
TEST (DebugLog, TheProcessorsStartupLines)
{
    TempFolder t;
    t.write ("user/debug.conf", "enabled=true");
    DebugLog log (environmentIn (t));
    // While useIt lives, the processor writes to this log.
    const DebugLog::ScopedInstanceOverride useIt (log);

    ombrix::Ombrix262Processor p;
    // The instance number in the constructed line is the processor's address.
    const auto instance = juce::String ((juce::int64) reinterpret_cast<std::intptr_t> (&p));
    p.setPlayConfigDetails (2, 2, 44100.0, 128);
    p.prepareToPlay (44100.0, 128);
    p.setCurrentProgram (3);
    const auto program = p.getProgramName (3);

    // A chunk with what the format does not define: the restore says what it dropped.
    const auto chunk = ombrix::testing::binaryXmlChunk ("<OMBRIX_STATE junk=\"1\" more=\"2\"><Stray/></OMBRIX_STATE>");
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (p.getDroppedAttributesOnLastRestore(), 2);
    EXPECT_EQ (p.getDroppedElementsOnLastRestore(), 1);
    p.releaseResources();

    const auto lines = linesOf (log.getLogFile());
    // The 3 header lines come first, so the processor's four start-up lines sit at indexes 3 to 6.
    ASSERT_EQ (lines.size(), 7) << lines.joinIntoString ("\n");
    const juce::String stamp = "2024-05-01 13:07:09.045 [startup] ";
    EXPECT_EQ (lines[3], stamp + "Ombrix262Processor constructed (instance=" + instance + ")");
    EXPECT_EQ (lines[4], stamp + "prepareToPlay sampleRate=44100.0 samplesPerBlock=128 inputs=2 outputs=2");
    EXPECT_EQ (lines[5], stamp + "applied factory preset 3: " + program);
    EXPECT_FALSE (program.isEmpty());
    EXPECT_EQ (lines[6], stamp + "restored state without 2 unknown attributes and 1 unknown elements");
}
