#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <iostream>

#include "support/BareXServer.h"

namespace
{
// Builds with JUCE_LOG_ASSERTIONS report every framework assertion through the
// logger: here each one fails the test that hit it.
class AssertionsFailTests : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }
};
} // namespace

// One JUCE initialiser for the whole test binary: processors, timers and the
// hosted plug-in all expect a message manager to exist.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ombrix::testing::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    AssertionsFailTests assertions;
    juce::Logger::setCurrentLogger (&assertions);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
