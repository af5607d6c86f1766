/*
 * Turns a float parameter's value into display text with its unit, and reads typed text back into
 * real units. formatParameterValue takes its decimals from the step through decimalsFor and
 * switches hertz to kilohertz at 1000. parseParameterValue strips unit suffixes with removeSuffix
 * and scales the kilo and seconds forms by 1000.
 */
#include "processor/parameters/ParameterText.h"

#include "support/DecimalText.h"

#include <cmath>
#include <cstring>

namespace ombrix
{
namespace
{
using Unit = ParameterSpec::Unit;

// Decimals follow the step's power of ten, clamped to 1..3, or 0 for a step that is 1 or more or
// not positive: 0.1 gives ceil(0.9999) = 1, 0.25 gives ceil(0.60) = 1 and 0.01 gives 2. The small
// offset keeps an exact power of ten from rounding up to an extra decimal.
int decimalsFor (float step)
{
    return step > 0.0f && step < 1.0f ? juce::jlimit (1, 3, (int) std::ceil (-std::log10 (step) - 1.0e-4f)) : 0;
}

// Enough decimals of kilohertz to keep a whole-hertz value, but at least one: "12.0 kHz",
// "3.15 kHz", "16.001 kHz".
juce::String kilohertz (float hertz)
{
    auto text = decimalText (hertz / 1000.0, 3);
    // Trailing zeros go only while more than one character follows the point, so a three-decimal
    // 3.150 stops at 3.15 and 12.000 stops at 12.0.
    while (text.endsWithChar ('0') && text.fromLastOccurrenceOf (".", false, false).length() > 1)
        text = text.dropLastCharacters (1);
    return text + " kHz";
}

bool removeSuffix (juce::String& text, const char* suffix)
{
    if (! text.endsWithIgnoreCase (suffix))
        return false;
    // The match ignores case, and the trim also drops the space in a form like 12 kHz.
    text = text.dropLastCharacters ((int) std::strlen (suffix)).trimEnd();
    return true;
}
} // namespace

juce::String formatParameterValue (Unit unit, float step, float value)
{
    // A value snapped to zero from below would read "-0.0".
    if (std::abs (value) < 0.5f * juce::jmax (step, 1.0e-6f))
        value = 0.0f;

    const auto number = decimalText (value, decimalsFor (step));
    switch (unit)
    {
        // clang-format off
        case Unit::decibels:     return number + " dB";
        // Kilohertz text ignores the step's decimals.
        case Unit::hertz:        return std::abs (value) >= 1000.0f ? kilohertz (value) : number + " Hz";
        // clang-format on
        case Unit::milliseconds: return number + " ms";
        // clang-format off
        case Unit::percent:      return number + " %";
        case Unit::ratio:        return decimalText (value, juce::jmax (1, decimalsFor (step))) + ":1";
        case Unit::none:         break;
            // clang-format on
    }
    return number;
}

float parseParameterValue (Unit unit, const juce::String& typed)
{
    auto text = typed.trim().replace (juce::CharPointer_UTF8 ("\xe2\x88\x92"), "-").removeCharacters ("+");
    float scale = 1.0f;

    switch (unit)
    {
        case Unit::decibels: removeSuffix (text, "db"); break;
        case Unit::hertz:
            // khz is tried before hz because hz would also match 12khz, leaving 12k, which is read
            // as 12 without the scale.
            if (removeSuffix (text, "khz") || removeSuffix (text, "k"))
                scale = 1000.0f;
            else
                removeSuffix (text, "hz");
            break;
        case Unit::milliseconds:
            // ms must be tried first, since a bare s would also match 80ms and leave 80m. A
            // trailing s alone means seconds, so 0.08 s becomes 80.
            if (! removeSuffix (text, "ms") && removeSuffix (text, "s"))
                scale = 1000.0f;
            break;
        case Unit::percent: removeSuffix (text, "%"); break;
        // clang-format off
        case Unit::ratio:   removeSuffix (text, ":1"); break;
        case Unit::none:    break;
            // clang-format on
    }
    return text.trim().getFloatValue() * scale;
}

} // namespace ombrix
