#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace ombrix
{

// XML from hosts and files is untrusted. The framework's parser recurses once
// per nesting level and expands document-type entities, so a hostile text can
// exhaust the stack or expand without end. These helpers look at the text
// first and only hand sane documents to the parser.
struct BoundedXml
{
    // Deep enough for any state (root, favourites, slot, state, parameter) with room to spare.
    static constexpr int maxDepth = 32;
    // Far above any real state or preset, far below what would hurt.
    static constexpr int maxTextBytes = 8 * 1024 * 1024;

    // True when the text has no document-type declaration and no element
    // nests deeper than maxDepth (counted conservatively: never less deep
    // than the parser would see it).
    static bool isWithinLimits (const juce::String& text, int depthLimit = maxDepth);

    // Parses the text when it is within the limits; null otherwise or when it is not XML.
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    // UTF-8 bytes as text, up to the first zero byte; every malformed sequence
    // becomes U+FFFD. The framework's decoder reads a stray byte as some other
    // character (and may read past the end), so what a state holds and what it
    // would save again could differ.
    static juce::String decodeUtf8 (const char* data, size_t size);

    // Reads and parses a file of at most maxTextBytes.
    static std::unique_ptr<juce::XmlElement> parse (const juce::File& file);

    // Tag comparison ignoring case. The framework's own test asserts when the
    // case differs, which is exactly what we accept here.
    static bool hasTagIgnoringCase (const juce::XmlElement& element, juce::StringRef tag);

    // The first child element (text nodes skipped) whose tag matches ignoring case.
    static juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag);

    // The first child element that is not a text node.
    static juce::XmlElement* firstChildElement (const juce::XmlElement& parent);
};

} // namespace ombrix
