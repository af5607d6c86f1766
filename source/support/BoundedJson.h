#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace ombrix::gui
{

// Skin layouts and control files come from strangers. The framework's JSON parser
// recurses once per nesting level, so a text of a few megabytes of "[" would exhaust
// the stack; these read the file through the bounded reader and hand only sanely
// nested text to the parser.
struct BoundedJson
{
    // Far deeper than any layout or control file, far shallower than would hurt.
    static constexpr int maxDepth = 64;
    // Layouts and control files are a few kilobytes; this leaves ample room.
    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;

    // True when no array or object (outside strings) nests deeper than depthLimit.
    static bool isWithinLimits (const juce::String& text, int depthLimit = maxDepth);

    // The parsed text, or a void var when it is too deep or not JSON.
    static juce::var parse (const juce::String& text);

    // The parsed file (a regular file of at most maxBytes), or a void var.
    static juce::var parseFile (const juce::File& file, size_t maxBytes = maxFileBytes);

    // True for a JSON object. The framework's var::isObject also holds for arrays.
    static bool isObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

    // A number member read through the framework's conversion, or nothing when the
    // member is missing or its number is not finite.
    static bool readFiniteNumber (const juce::var& object, const juce::Identifier& name, double& result);
};

} // namespace ombrix::gui
