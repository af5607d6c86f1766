#include "processor/BoundedXml.h"

namespace ombrix
{
namespace
{
    using Ptr = juce::String::CharPointerType;

    bool startsWith (Ptr p, const char* s)
    {
        for (; *s != 0; ++s, ++p)
            if (*p != (juce::juce_wchar) (unsigned char) *s)
                return false;
        return true;
    }

    // Moves p past the next occurrence of s; false when there is none.
    bool skipPast (Ptr& p, const char* s)
    {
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
            depth = juce::jmax (0, depth - 1);
            p += 2;
            if (! skipPast (p, ">"))
                return true;
            continue;
        }

        // A start tag: find its end outside quoted attribute values.
        ++p;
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

        if (! closed)
            return true;
        if (! selfClosing && ++depth > depthLimit)
            return false;
    }

    return true;
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxTextBytes || ! isWithinLimits (text))
        return {};
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > maxTextBytes)
        return {};

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};

    // Zero padding keeps the decoder inside the buffer when the text ends in
    // the middle of a multi-byte character.
    data.append ("\0\0\0\0", 4);
    return parse (juce::String::createStringFromData (data.getData(), (int) data.getSize() - 4));
}

bool BoundedXml::hasTagIgnoringCase (const juce::XmlElement& element, juce::StringRef tag)
{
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
