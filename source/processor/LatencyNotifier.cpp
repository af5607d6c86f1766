/*
 * Runs the latency notifier's tick from its timer, with nothing in between.
 */
#include "processor/LatencyNotifier.h"

namespace ombrix
{

void Ombrix262Processor::LatencyNotifier::timerCallback()
{
    tick ([] {});
}

} // namespace ombrix
