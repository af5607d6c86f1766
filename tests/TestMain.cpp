#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/BareXServer.h"

// One JUCE initialiser for the whole test binary: processors, timers and the
// hosted plug-in all expect a message manager to exist.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ombrix::testing::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
