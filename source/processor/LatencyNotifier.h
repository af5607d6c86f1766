#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>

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

    // One tick, with a call between the look at what is pending and the telling: the
    // moment a preparation on another thread may land (tests place one there).
    template <typename Between>
    void tick (Between&& between)
    {
        const int requested = processor.requestedLatencySamples.load (std::memory_order_relaxed);
        const bool busy = requested != lastLatency || processor.enableMailbox.hasPending()
                          || processor.parameterReportRequested.load (std::memory_order_relaxed);
        between();

        // Preparation reports its latency directly, behind this notifier's back: compare
        // with what the host was told, or a later return to the last value seen here is lost.
        lastLatency = processor.reportRequestedLatencyToHost();

        processor.deliverPostedEnableChanges();
        processor.deliverRequestedParameterReport();

        if (const int next = busy ? periodMs : std::min (idlePeriodMs, 2 * getTimerInterval()); next != getTimerInterval())
            startTimer (next);
    }

    int lastLatency = 0;

private:
    Ombrix262Processor& processor;
};

} // namespace ombrix
