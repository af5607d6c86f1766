#include <gtest/gtest.h>

#include "gui/BoundedJson.h"

using ombrix::gui::BoundedJson;

TEST (BoundedJson, DepthIsCountedOutsideStringsOnly)
{
    struct Case { juce::String text; int limit; bool within; };
    const Case cases[] = {
        { "{}", 1, true },
        { "[[]]", 1, false },
        { "[[]]", 2, true },
        { "[1, [2], [3], {\"a\": [4]}]", 3, true },
        { "[1, [2], [3], {\"a\": [4]}]", 2, false },
        { "[\"[[[[[[\"]", 1, true },
        { "[\"\\\"[[[[\"]", 1, true },      // an escaped quote does not end the string
        { "[\"\\\\\", [[]]]", 2, false },   // an escaped backslash does
        { "]]]]][[", 2, true },            // stray closers never make room below zero
        { "]]]]][[[", 2, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedJson::isWithinLimits (c.text, c.limit), c.within) << c.text;
}

TEST (BoundedJson, ParsesSaneTextOnly)
{
    EXPECT_TRUE (BoundedJson::isObject (BoundedJson::parse ("{ \"a\": [1, 2] }")));
    EXPECT_TRUE (BoundedJson::parse ("{ \"a\": ").isVoid());
    EXPECT_TRUE (BoundedJson::parse (juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000)).isVoid());
    EXPECT_FALSE (BoundedJson::isObject (BoundedJson::parse ("[ {} ]"))) << "the framework calls arrays objects; we do not";
    EXPECT_TRUE (BoundedJson::parseFile (juce::File()).isVoid());
}

TEST (BoundedJson, FiniteNumbersOnly)
{
    const auto v = BoundedJson::parse (R"({ "a": 2.5, "b": 1e999, "c": -1e999, "d": "7", "e": true })");
    double x = -1.0;
    EXPECT_TRUE (BoundedJson::readFiniteNumber (v, "a", x));
    EXPECT_EQ (x, 2.5);
    EXPECT_FALSE (BoundedJson::readFiniteNumber (v, "b", x));
    EXPECT_FALSE (BoundedJson::readFiniteNumber (v, "c", x));
    EXPECT_EQ (x, 2.5) << "a refused number leaves the result alone";
    EXPECT_TRUE (BoundedJson::readFiniteNumber (v, "d", x));
    EXPECT_EQ (x, 7.0);
    EXPECT_TRUE (BoundedJson::readFiniteNumber (v, "e", x));
    EXPECT_EQ (x, 1.0);
    EXPECT_FALSE (BoundedJson::readFiniteNumber (v, "missing", x));
    EXPECT_FALSE (BoundedJson::readFiniteNumber (juce::var (3), "a", x));
}
