#include "gui/BoundedJson.h"

#include "processor/BoundedFileRead.h"

#include <cmath>

namespace ombrix::gui
{

bool BoundedJson::isWithinLimits (const juce::String& text, int depthLimit)
{
    // The framework's parser takes strings in single quotes as well, and reads an
    // integer part into 64 bits without a check: a quote this scan did not know
    // would hide brackets from it, and a long digit run overflows.
    constexpr int maxIntegerDigits = 18;
    int depth = 0, digits = 0;
    bool integerPart = true; // digits now belong to a number's integer part
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                ++p;
                if (p.isEmpty())
                    return false; // unterminated
            }
            else if (c == quote)
            {
                quote = 0;
            }
            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (integerPart && ++digits > maxIntegerDigits)
                return false;
            continue;
        }
        digits = 0;
        if (c == '.' || c == 'e' || c == 'E')
            integerPart = false;
        else if (c != '+' && c != '-')
            integerPart = true;

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > depthLimit)
                return false;
        }
        else if (c == ']' || c == '}')
            depth = juce::jmax (0, depth - 1);
    }
    return quote == 0;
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
    if (! std::isfinite (value))
        return false;

    result = value;
    return true;
}

} // namespace ombrix::gui
