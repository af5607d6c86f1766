#include <gtest/gtest.h>

#include "gui/BoundedJson.h"

using ombrix::gui::BoundedJson;

// What the framework's parser reads differently from a naive scan is refused.
TEST (BoundedJson, RefusesWhatWouldHideDepthOrOverflow)
{
    const auto deep = juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000);
    struct Case { const char* what; juce::String text; bool ok; };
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
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedJson::isWithinLimits (c.text), c.ok) << c.what;
    EXPECT_TRUE (BoundedJson::parse (deep).isVoid());
}
