#pragma once

#include <juce_core/juce_core.h>

namespace ombrix::host
{

// ombrix-host compare a.wav b.wav [--limit db]: the largest sample difference between
// two renders of the same length and channel count, in dB of the first file's peak.
// Fails when the files do not match in shape, or differ by more than --limit.
int runCompare (const juce::File& first, const juce::File& second, const juce::String& limitDb);

} // namespace ombrix::host
