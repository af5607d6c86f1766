#pragma once

#include <charconv>

#include <juce_core/juce_core.h>

namespace ombrix
{

// A number with a fixed count of decimals and a point as its decimal mark, whatever
// locale the host has made global: the framework's own formatting follows that locale,
// and a ratio of "3,5" beside a bubble's "3.0:1" reads as two different things.
inline juce::String decimalText (double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed,
                                       juce::jlimit (0, 12, decimals));
    if (result.ec != std::errc())
        return "0";
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

} // namespace ombrix
