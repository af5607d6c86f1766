#include "processor/LatencyNotifier.h"

namespace ombrix
{

void Ombrix262Processor::LatencyNotifier::timerCallback()
{
    const int requested = processor.requestedLatencySamples.load (std::memory_order_relaxed);
    const bool busy = requested != lastLatency || processor.enableMailbox.hasPending()
                      || processor.parameterReportRequested.load (std::memory_order_relaxed);

    // Preparation reports its latency directly, behind this notifier's back: compare with
    // what the host was told, or a later return to the last value seen here is lost.
    processor.reportLatencyToHost (requested);
    lastLatency = requested;

    processor.deliverPostedEnableChanges();
    processor.deliverRequestedParameterReport();

    if (const int next = busy ? periodMs : std::min (idlePeriodMs, 2 * getTimerInterval()); next != getTimerInterval())
        startTimer (next);
}

} // namespace ombrix
