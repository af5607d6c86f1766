/*
 * Checks which bus layouts the processor accepts. Each case builds a layout with one input and one
 * output bus and compares checkBusesLayoutSupported with the expected flag. Only stereo-to-stereo
 * and mono-to-mono pass; mixed widths and 5.1 are refused.
 */
#include <gtest/gtest.h>
#include "processor/Ombrix262Processor.h"

using juce::AudioChannelSet;

TEST (BusLayout, OnlyMatchingMonoOrStereo)
{
    ombrix::Ombrix262Processor p;
    struct Case { AudioChannelSet in, out; bool ok; };
    const Case cases[] = {
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.in);
        l.outputBuses.add (c.out);
        // The streamed descriptions name the failing pair, since the loop on its own would report
        // only the assertion line.
        EXPECT_EQ (p.checkBusesLayoutSupported (l), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
