#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace ombrix
{

// What an XML text may hold before it is handed to the framework's parser.
struct XmlLimits
{
    size_t maxBytes = 8 * 1024 * 1024; // UTF-8 bytes of the whole text
    int maxDepth = 32;                 // elements open at once
    int maxAttributes = 4096;          // on any one element
    int maxChildren = 1 << 20;         // child elements of any one element
};

// XML from hosts and files is untrusted. The framework's parser recurses once
// per nesting level, skips over unknown entities to the next semicolon
// wherever that is, and expands document-type entities, so a hostile text can
// exhaust the stack or expand without end. These helpers look at the text
// first and only hand it to the parser when every token is one they can
// classify exactly as the parser will read it.
struct BoundedXml
{
    // The general limits; the host state and preset files use tighter ones.
    static constexpr int maxDepth = XmlLimits {}.maxDepth;
    static constexpr size_t maxTextBytes = XmlLimits {}.maxBytes;

    // True when the text is one document whose every token is plain: elements
    // with quoted attributes, closing tags, text with the five named or
    // numeric character references, comments, CDATA sections inside the root
    // and processing instructions before it, all terminated; no document type.
    // And within the limits. Anything else is refused rather than passed on.
    static bool isWithinLimits (const juce::String& text, const XmlLimits& limits = {});

    // Parses the text when it is within the limits; null otherwise or when it is not XML.
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text, const XmlLimits& limits = {});

    // UTF-8 bytes as text, up to the first zero byte; every malformed sequence
    // becomes U+FFFD. The framework's decoder reads a stray byte as some other
    // character (and may read past the end), so what a state holds and what it
    // would save again could differ.
    static juce::String decodeUtf8 (const char* data, size_t size);

    // Reads (through BoundedFileRead, so only a regular file of at most
    // limits.maxBytes) and parses a file.
    static std::unique_ptr<juce::XmlElement> parse (const juce::File& file, const XmlLimits& limits = {});

    // Tag comparison ignoring case. The framework's own test asserts when the
    // case differs, which is exactly what we accept here.
    static bool hasTagIgnoringCase (const juce::XmlElement& element, juce::StringRef tag);

    // The first child element (text nodes skipped) whose tag matches ignoring case.
    static juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag);

    // The first child element that is not a text node.
    static juce::XmlElement* firstChildElement (const juce::XmlElement& parent);
};

} // namespace ombrix
