/*
 * Tests BoundedJson's pre-scan of JSON text on inputs where quoting, number length, nesting depth
 * or member count could make a naive scan read the text differently from the framework's parser.
 * It also tests that parse returns a void var for text the scan refuses.
 */
#include <gtest/gtest.h>

#include "gui/BoundedJson.h"

using ombrix::gui::BoundedJson;

// What the framework's parser reads differently from a naive scan is refused.
TEST (BoundedJson, RefusesWhatWouldHideDepthOrOverflow)
{
    // 5000 nested empty arrays, which the scan must refuse. They are reused below between
    // single-quoted strings.
    const auto deep = juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000);
    struct Case { const char* what; juce::String text; bool ok; };
    // The third case puts the deep brackets between single-quoted strings that hold a double
    // quote. A scan that knows only double quotes would take the brackets for string text. The 18-
    // and 19-digit cases fix where integer length is cut.
    const Case cases[] = {
        { "plain", "{\"a\": [1, 2.5, -3e10, 'x'], \"b\": \"[[[\"}", true },
        { "deep", deep, false },
        { "double quote inside single quotes", "['\"', " + deep + ", '\"']", false },
        { "unterminated string", "[\"abc", false },
        { "integer of 18 digits", "[123456789012345678]", true },
        { "integer of 19 digits", "[1234567890123456789]", false },
        { "long integer part before a fraction", "[-15999999999999999999999.5]", false },
        { "long fraction", "[0.30000000000000000000000004, 1.5e+300]", true },
        { "keywords between numbers", "[true, 123456789012345678, false]", true },
        { "minus without digits", "[- x]", false },
        { "minus and blanks before digits", "[-  5, 1e-5, -0.5]", true },
        { "empty member name", "{\"\" : 1}", false },
        { "empty string as a value", "{\"a\": \"\", \"b\": ''}", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedJson::isWithinLimits (c.text), c.ok) << c.what;
    EXPECT_TRUE (BoundedJson::parse (deep).isVoid());
}

// Members are stored with a search through the ones before: an object of a
// hundred thousand members would take minutes. Arrays cost nothing per element.
TEST (BoundedJson, BoundsTheMembersOfAnObject)
{
    juce::String object ("{"), array ("[");
    // 1025 members make the object one over the 1024 accepted below. The 1025-element array
    // passes.
    for (int i = 0; i < 1025; ++i)
    {
        object << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
        array << (i > 0 ? "," : "") << i;
    }
    EXPECT_FALSE (BoundedJson::isWithinLimits (object + "}"));
    EXPECT_TRUE (BoundedJson::isWithinLimits (array + "]"));
    // Removing the last member leaves 1024, which passes even when the object sits inside an
    // array.
    EXPECT_TRUE (BoundedJson::isWithinLimits ("[" + object.replace (",\"k1024\":1024", "") + "}]")) << "1024 members";
}
