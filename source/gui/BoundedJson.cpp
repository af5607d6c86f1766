/*
 * Checks JSON text for nesting depth before it reaches juce::JSON::parse. The text is scanned
 * once, and the parser only runs if the nesting stays within the limit. Every failure, whether too
 * deep, malformed or an unreadable file, comes back as a void var. readFiniteNumber accepts a
 * property only when the object has it and its value converts to a finite double.
 */
#include "gui/BoundedJson.h"

#include "processor/BoundedFileRead.h"

#include <cmath>

namespace ombrix::gui
{

// Brackets inside strings are ignored. A closing bracket never takes the depth below 0, so stray
// closers cannot make room for deeper nesting later. With a limit of 2, "[[[" fails on its third
// bracket.
bool BoundedJson::isWithinLimits (const juce::String& text, int depthLimit)
{
    int depth = 0;
    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (c == '\\')
            {
                // The escaped character is stepped over, so \" does not end the string.
                ++p;
                if (p.isEmpty())
                    return true; // unterminated: the parser rejects it
            }
            else if (c == '"')
            {
                inString = false;
            }
            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > depthLimit)
                return false;
        }
        else if (c == ']' || c == '}')
            depth = juce::jmax (0, depth - 1);
    }
    return true;
}

juce::var BoundedJson::parse (const juce::String& text)
{
    if (! isWithinLimits (text))
        return {};

    juce::var result;
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}

juce::var BoundedJson::parseFile (const juce::File& file, size_t maxBytes)
{
    // An unreadable file reads as empty text, which is not JSON.
    return parse (BoundedFileRead::readText (file, maxBytes));
}

bool BoundedJson::readFiniteNumber (const juce::var& object, const juce::Identifier& name, double& result)
{
    auto* o = object.getDynamicObject();
    if (o == nullptr || ! o->hasProperty (name))
        return false;

    const auto value = static_cast<double> (o->getProperty (name));
    // NaN and infinities are refused, and result is left unchanged on every false return.
    if (! std::isfinite (value))
        return false;

    result = value;
    return true;
}

} // namespace ombrix::gui
