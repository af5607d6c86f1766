#include "support/BoundedJson.h"

#include "support/BoundedFileRead.h"

#include <cmath>
#include <vector>

namespace ombrix::gui
{

bool BoundedJson::isWithinLimits (const juce::String& text, int depthLimit)
{
    // The framework's parser takes strings in single quotes as well, reads an
    // integer part into 64 bits and an exponent into an int without a check (its
    // leading zeros skipped), stores each object member with a
    // search through the members before it (and its name in a shared pool), and
    // asserts on a "-" without digits or an empty member name. A quote this scan did not know would hide brackets
    // from it; the rest overflows, takes quadratic time or trips the assertions.
    constexpr int maxIntegerDigits = 18;
    // Any exponent of more digits lies far beyond a double's range.
    constexpr int maxExponentDigits = 4;
    constexpr int maxObjectMembers = 1024;
    // Every member name becomes an identifier in the framework's process-wide string
    // pool, a sorted array that grows by insertion: a few hundred thousand distinct
    // names cost seconds. A layout has a few thousand members.
    constexpr int maxDocumentMembers = 1 << 16;
    int documentMembers = 0;
    int digits = 0;
    bool integerPart = true;  // digits now belong to a number's integer part
    int exponentDigits = -1;  // digits of an exponent after its leading zeros; -1 outside one
    bool emptyString = false; // the last token was "" (only blanks since)
    juce::juce_wchar quote = 0;
    juce::CharPointer_UTF8 stringStart (nullptr);
    std::vector<int> members; // per open bracket: members so far, or -1 for an array
    members.reserve ((size_t) juce::jmax (0, depthLimit));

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
                emptyString = p == stringStart;
                quote = 0;
            }
            continue;
        }

        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;

        if (c == ':' && (emptyString || ++documentMembers > maxDocumentMembers))
            return false;
        emptyString = false;

        if (c >= '0' && c <= '9')
        {
            if (integerPart && ++digits > maxIntegerDigits)
                return false;
            if (exponentDigits >= 0 && (exponentDigits > 0 || c != '0') && ++exponentDigits > maxExponentDigits)
                return false;
            continue;
        }
        digits = 0;

        if (c == 'e' || c == 'E')
            exponentDigits = 0;
        else if (! ((c == '+' || c == '-') && exponentDigits == 0))
            exponentDigits = -1;

        if (c == '-' && integerPart)
        {
            auto next = p + 1;
            while (! next.isEmpty() && next.isWhitespace())
                ++next;
            if (! next.isDigit())
                return false;
        }

        if (c == '.' || c == 'e' || c == 'E')
            integerPart = false;
        else if (c != '+' && c != '-')
            integerPart = true;

        if (c == '"' || c == '\'')
        {
            quote = c;
            stringStart = p + 1;
        }
        else if (c == '[' || c == '{')
        {
            if ((int) members.size() >= depthLimit)
                return false;
            members.push_back (c == '{' ? 0 : -1);
        }
        else if (c == ']' || c == '}')
        {
            if (! members.empty())
                members.pop_back();
        }
        else if (c == ',' && ! members.empty() && members.back() >= 0 && ++members.back() >= maxObjectMembers)
        {
            return false;
        }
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
