/*
 * Screens XML before it reaches juce::parseXML. A linear scan counts element nesting and rejects
 * document-type declarations, and both parse overloads also cap the size. The file overload
 * decodes as UTF-16 when a UTF-16 byte-order mark leads the data; otherwise it drops a UTF-8 mark
 * and decodes through decodeUtf8, which replaces malformed sequences. The remaining helpers find
 * child elements by tag regardless of case and skip text nodes.
 */
#include "processor/BoundedXml.h"

#include <string>

namespace ombrix
{
namespace
{
    using Ptr = juce::String::CharPointerType;

    bool startsWith (Ptr p, const char* s)
    {
        // The text's terminator compares unequal to any remaining literal character, so a match
        // that runs off the end fails there instead of reading further.
        for (; *s != 0; ++s, ++p)
            if (*p != (juce::juce_wchar) (unsigned char) *s)
                return false;
        return true;
    }

    // Moves p past the next occurrence of s; false when there is none.
    bool skipPast (Ptr& p, const char* s)
    {
        // Tries a match at every position, so the cost is the text length times the literal's
        // length.
        for (; ! p.isEmpty(); ++p)
        {
            if (startsWith (p, s))
            {
                p += (int) std::strlen (s);
                return true;
            }
        }
        return false;
    }
} // namespace

bool BoundedXml::isWithinLimits (const juce::String& text, int depthLimit)
{
    auto p = text.getCharPointer();
    int depth = 0;

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        // Comments, CDATA and processing instructions are skipped whole, so a '<' inside them is
        // never taken for a tag.
        if (startsWith (p, "<!--"))
        {
            p += 4;
            if (! skipPast (p, "-->"))
                return true; // unterminated: the parser rejects it
            continue;
        }
        if (startsWith (p, "<![CDATA["))
        {
            p += 9;
            if (! skipPast (p, "]]>"))
                return true;
            continue;
        }
        // This must follow the comment and CDATA tests, which also begin with "<!"; any other "<!"
        // rejects the whole text.
        if (startsWith (p, "<!"))
            return false; // document types and their entities are never ours
        if (startsWith (p, "<?"))
        {
            p += 2;
            if (! skipPast (p, "?>"))
                return true;
            continue;
        }
        if (startsWith (p, "</"))
        {
            // Floored at zero, so stray end tags cannot bank credit that would let later nesting
            // go uncounted.
            depth = juce::jmax (0, depth - 1);
            p += 2;
            if (! skipPast (p, ">"))
                return true;
            continue;
        }

        // A start tag: find its end outside quoted attribute values.
        ++p;
        // Quoted attribute values are stepped over, so a '>' or "/>" inside them does not end the
        // tag.
        bool selfClosing = false, closed = false;
        while (! p.isEmpty())
        {
            const auto c = *p;
            if (c == '"' || c == '\'')
            {
                ++p;
                while (! p.isEmpty() && *p != c)
                    ++p;
                if (p.isEmpty())
                    break;
                ++p;
                continue;
            }
            // At the last character p[1] is the terminator, so this read stays inside the string.
            if (c == '/' && p[1] == '>')
            {
                selfClosing = closed = true;
                p += 2;
                break;
            }
            if (c == '>')
            {
                closed = true;
                ++p;
                break;
            }
            ++p;
        }

        // An unterminated start tag ends the scan as acceptable and is left for the parser to
        // reject.
        if (! closed)
            return true;
        // Only tags that open a level count: with a limit of 32, the 33rd unclosed start tag makes
        // depth 33 and fails.
        if (! selfClosing && ++depth > depthLimit)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::String& text)
{
    // The cheap byte-size test runs first, so oversized text is never scanned.
    if (text.getNumBytesAsUTF8() > (size_t) maxTextBytes || ! isWithinLimits (text))
        return {};
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::File& file)
{
    // Checked before loading, so an oversized file is never read into memory.
    if (! file.existsAsFile() || file.getSize() > maxTextBytes)
        return {};

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};

    const auto* bytes = static_cast<const char*> (data.getData());
    if (data.getSize() >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
                                || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return parse (juce::String::createStringFromData (bytes, (int) data.getSize()));

    // A UTF-8 mark takes three bytes and is skipped; without one, decoding starts at byte 0.
    const size_t bom = data.getSize() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0;
    return parse (decodeUtf8 (bytes + bom, data.getSize() - bom));
}

juce::String BoundedXml::decodeUtf8 (const char* data, size_t size)
{
    std::string valid;
    valid.reserve (size);
    const auto* b = reinterpret_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size && b[i] != 0;)
    {
        const unsigned char lead = b[i];
        size_t length = 0;
        // Narrowing the second byte's range rejects overlong forms after E0 and F0, surrogates
        // after ED and values above U+10FFFF after F4.
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte

        if (lead < 0x80)                    length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf) length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) { length = 3; if (lead == 0xe0) low = 0xa0; if (lead == 0xed) high = 0x9f; }
        else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; if (lead == 0xf0) low = 0x90; if (lead == 0xf4) high = 0x8f; }

        // Leads C0, C1, F5 to FF and bare continuation bytes leave length 0; a sequence cut off by
        // the end also fails.
        bool ok = length > 0 && i + length <= size;
        for (size_t k = 1; ok && k < length; ++k)
        {
            const auto c = b[i + k];
            ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
        }

        if (ok)
        {
            valid.append (data + i, length);
            i += length;
        }
        else
        {
            // Advancing one byte lets the next byte start a fresh sequence: C3 28 gives U+FFFD
            // then '('.
            valid.append ("\xef\xbf\xbd");
            ++i;
        }
    }

    return juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

bool BoundedXml::hasTagIgnoringCase (const juce::XmlElement& element, juce::StringRef tag)
{
    // Text nodes never match, whatever their tag name.
    return ! element.isTextElement() && element.getTagName().equalsIgnoreCase (tag);
}

juce::XmlElement* BoundedXml::findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag)
{
    for (auto* child : parent.getChildIterator())
        if (hasTagIgnoringCase (*child, tag))
            return child;
    return nullptr;
}

juce::XmlElement* BoundedXml::firstChildElement (const juce::XmlElement& parent)
{
    for (auto* child : parent.getChildIterator())
        if (! child->isTextElement())
            return child;
    return nullptr;
}

} // namespace ombrix
