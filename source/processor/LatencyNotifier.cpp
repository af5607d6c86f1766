#include "processor/LatencyNotifier.h"

namespace ombrix
{

void Ombrix262Processor::LatencyNotifier::timerCallback()
{
    const int requested = processor.requestedLatencySamples.load (std::memory_order_relaxed);

    if (requested != lastLatency)
    {
        // Tells the host only when it differs from the latency reported right now.
        processor.setLatencySamples (requested);
        lastLatency = requested;
    }

    processor.deliverPostedEnableChanges();
}

} // namespace ombrix
