#pragma once

#include "processor/parameters/ParameterLayout.h"

namespace ombrix
{

// A float parameter's value as the host shows it, with its unit: "-6.0 dB", "110 Hz",
// "12.0 kHz", "80 ms", "50 %", "4.0:1". As many decimals as the step needs, so that
// reading the text back gives the same value. The decimal mark is always a point.
juce::String formatParameterValue (ParameterSpec::Unit unit, float step, float value);

// Reads a value typed in a host's field back into real units. Takes the texts above, bare
// numbers in the parameter's own unit ("-6", "110", "12000") and the usual short forms
// ("12k", "12 khz", "0.08 s", "4:1").
float parseParameterValue (ParameterSpec::Unit unit, const juce::String& text);

} // namespace ombrix
