/*
 * Tests for BoundedJson, which checks JSON text against limits before the framework parses it and
 * refuses anything past them. The limits covered are nesting depth, the digits of integer parts
 * and exponents, empty member names, members per object and members across the whole document.
 * parse returns void for refused or malformed text, and parseFile does the same for an empty file.
 * readFiniteNumber reads one member as a finite double and leaves its output alone when it
 * refuses.
 */
#include <gtest/gtest.h>

#include "support/BoundedJson.h"

#include <string>

using ombrix::gui::BoundedJson;

// What the framework's parser reads differently from a naive scan is refused.
TEST (BoundedJson, RefusesWhatWouldHideDepthOrOverflow)
{
    // Five thousand brackets each way is past the default depth, so this text is refused here and
    // again when parsed.
    const auto deep = juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000);
    struct Case
    {
        const char* what;
        juce::String text;
        bool ok;
    };
    // The digit cases trace the number limits. Eighteen integer digits pass and nineteen fail. The
    // integer part counts even when a fraction follows, while fraction digits never count. Four
    // exponent digits pass even after leading zeros, and five fail. The "e" of "true" or "false"
    // must not start an exponent for the digits that follow.
    const Case cases[] = {
        { "plain", "{\"a\": [1, 2.5, -3e10, 'x'], \"b\": \"[[[\"}", true },
        { "deep", deep, false },
        { "double quote inside single quotes", "['\"', " + deep + ", '\"']", false },
        { "unterminated string", "[\"abc", false },
        { "integer of 18 digits", "[123456789012345678]", true },
        { "integer of 19 digits", "[1234567890123456789]", false },
        { "long integer part before a fraction", "[-15999999999999999999999.5]", false },
        { "long fraction", "[0.30000000000000000000000004, 1.5e+300]", true },
        { "exponent beyond an int", "{\"a\": 1e3011111111}", false },
        { "exponent of five digits", "[2.5E-12345]", false },
        { "exponent of four digits after leading zeros", "[1e-00000000001234, 1e+0308, 7E0]", true },
        { "keyword ending in e before digits", "[true, 12345, false, 67890]", true },
        { "keywords between numbers", "[true, 123456789012345678, false]", true },
        { "minus without digits", "[- x]", false },
        { "minus and blanks before digits", "[-  5, 1e-5, -0.5]", true },
        { "empty member name", "{\"\" : 1}", false },
        { "empty string as a value", "{\"a\": \"\", \"b\": ''}", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedJson::isWithinLimits (c.text), c.ok) << c.what;
    // parse refuses the same deep text that isWithinLimits refused.
    EXPECT_TRUE (BoundedJson::parse (deep).isVoid());
}

// Members are stored with a search through the ones before: an object of a
// hundred thousand members would take minutes. Arrays cost nothing per element.
TEST (BoundedJson, BoundsTheMembersOfAnObject)
{
    // Both are given 1025 entries: the object has 1025 members k0 to k1024, and the array has 1025
    // numbers.
    juce::String object ("{"), array ("[");
    for (int i = 0; i < 1025; ++i)
    {
        object << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
        array << (i > 0 ? "," : "") << i;
    }
    EXPECT_FALSE (BoundedJson::isWithinLimits (object + "}"));
    EXPECT_TRUE (BoundedJson::isWithinLimits (array + "]"));
    // Dropping the last member leaves 1024, which is accepted, so 1024 is the most members one
    // object may have.
    EXPECT_TRUE (BoundedJson::isWithinLimits ("[" + object.replace (",\"k1024\":1024", "") + "}]")) << "1024 members";

    // Member names go to a process-wide pool that grows by sorted insertion, so the
    // whole document's members are bounded as well.
    const auto objects = [] (int count) {
        // Each of the `count` objects has a single member, so the document holds exactly `count`
        // members.
        std::string text ("[");
        for (int i = 0; i < count; ++i)
            text += (i > 0 ? ",{\"m" : "{\"m") + std::to_string (i) + "\":0}";
        return juce::String (text + "]");
    };
    // The whole-document limit is 65536 members: 65536 pass and 65537 fail.
    EXPECT_TRUE (BoundedJson::isWithinLimits (objects (1 << 16)));
    EXPECT_FALSE (BoundedJson::isWithinLimits (objects ((1 << 16) + 1)));
    // The prefix adds a, b and c, so 3 plus 65534 gives 65537 members. substring (1) drops the
    // second list's own opening bracket.
    EXPECT_FALSE (BoundedJson::isWithinLimits ("[{\"a\": 1, \"b\": {\"c\": 'x:y'}}, " + objects ((1 << 16) - 2).substring (1)));
    // The prefix adds only a, so 1 plus 65535 gives 65536. The colon inside 'x:y' is not counted
    // as a member.
    EXPECT_TRUE (BoundedJson::isWithinLimits ("[{\"a\": 'x:y'}, " + objects ((1 << 16) - 1).substring (1))) << "a colon in a string is no member";
}

TEST (BoundedJson, DepthIsCountedOutsideStringsOnly)
{
    struct Case
    {
        juce::String text;
        int limit;
        bool within;
    };
    // In "]]]]][[" the closers keep the depth at zero, so the two openers reach depth 2 and fit. A
    // third opener exceeds the limit of 2.
    const Case cases[] = {
        { "{}", 1, true },
        { "[[]]", 1, false },
        { "[[]]", 2, true },
        { "[1, [2], [3], {\"a\": [4]}]", 3, true },
        { "[1, [2], [3], {\"a\": [4]}]", 2, false },
        { "[\"[[[[[[\"]", 1, true },
        { "[\"\\\"[[[[\"]", 1, true },    // an escaped quote does not end the string
        { "[\"\\\\\", [[]]]", 2, false }, // an escaped backslash does
        { "]]]]][[", 2, true },           // stray closers never make room below zero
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
    // An array holds properties in the framework's var too, so isObject must tell an object from
    // an array.
    EXPECT_FALSE (BoundedJson::isObject (BoundedJson::parse ("[ {} ]"))) << "the framework calls arrays objects; we do not";
    EXPECT_TRUE (BoundedJson::parseFile (juce::File()).isVoid());
}

// A number, a numeric string and a boolean are read, with true becoming 1. Infinities from 1e999,
// absent members and a non-object are refused.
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
