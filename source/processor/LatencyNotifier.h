#pragma once

#include <juce_events/juce_events.h>

#include "processor/Ombrix262Processor.h"

namespace ombrix
{

// Carries latency changes from the audio side to the host on the message thread,
// every 33 ms. A value that goes and comes back between two ticks is never reported.
// The same tick replays enable changes that arrived off the message thread. Ticks that
// find nothing to carry slow the next one down, to idlePeriodMs at most, so an idle
// plug-in's threads sleep; anything to carry brings back the 33 ms.
class Ombrix262Processor::LatencyNotifier final : public juce::Timer
{
public:
    static constexpr int periodMs = 33;
    static constexpr int idlePeriodMs = 250;

    explicit LatencyNotifier (Ombrix262Processor& owner) noexcept : processor (owner) {}

    void timerCallback() override;

    int lastLatency = 0;

private:
    Ombrix262Processor& processor;
};

} // namespace ombrix
