#include "processor/LatencyNotifier.h"

namespace ombrix
{

void Ombrix262Processor::LatencyNotifier::timerCallback()
{
    const int requested = processor.requestedLatencySamples.load (std::memory_order_relaxed);

    // Preparation reports its latency directly, behind this notifier's back: compare with
    // what the host was told, too, or a later return to the last value seen here is lost.
    if (requested != lastLatency || requested != processor.getLatencySamples())
    {
        // Tells the host only when it differs from the latency reported right now.
        processor.setLatencySamples (requested);
        lastLatency = requested;
    }

    processor.deliverPostedEnableChanges();
}

} // namespace ombrix
