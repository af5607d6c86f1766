#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include "support/BareXServer.h"
#include "support/ExpectedAssertions.h"

namespace
{
// Builds with JUCE_LOG_ASSERTIONS report every framework assertion through the
// logger: here each one fails the test that hit it, and one outside any test (while
// the framework starts or shuts down) fails the run.
class AssertionsFailTests : public juce::Logger
{
public:
    std::atomic<int> outsideTests { 0 };

private:
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;
        if (! message.startsWith ("JUCE Assertion failure"))
            return;
        if (const auto* expected = ombrix::testing::expectedAssertionSource().load(); expected != nullptr && message.contains (expected))
            return;

        if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
            ADD_FAILURE() << message;
        else
            ++outsideTests;
    }
};
} // namespace

// One JUCE initialiser for the whole test binary: processors, timers and the
// hosted plug-in all expect a message manager to exist.
int main (int argc, char** argv)
{
    // A display connection the X server drops while it is being set up then fails to
    // open instead of killing the process with SIGPIPE: a test that needs no display
    // runs on.
#ifdef SIGPIPE // Windows has no such signal
    std::signal (SIGPIPE, SIG_IGN);
#endif
    ::testing::InitGoogleTest (&argc, argv);
    ombrix::testing::prepareBareXServer();
    AssertionsFailTests assertions;
    juce::Logger::setCurrentLogger (&assertions);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    juce::Logger::setCurrentLogger (nullptr);
    if (assertions.outsideTests > 0)
    {
        std::cerr << assertions.outsideTests << " framework assertion(s) outside the tests" << std::endl;
        return 1;
    }
    return result;
}
