/*
 * Pre-checks XML before the framework parser sees it and repairs UTF-8 text. A Scanner makes one
 * pass over the UTF-8 bytes and refuses, rather than repairs, anything outside the given XmlLimits
 * or outside the plain subset these formats use: document types, stray or unterminated markup,
 * malformed references, a second root, or a declared non-UTF encoding. BoundedXml::parse calls the
 * framework parser only after isWithinLimits passes. The file overload reads through the bounded
 * reader, decodes UTF-16 or UTF-8 by byte-order mark, and then takes the same path. The tag
 * helpers find elements by name ignoring case and skip text nodes.
 */
#include "support/BoundedXml.h"
#include "support/BoundedFileRead.h"

#include <string_view>
#include <utility>
#include <vector>

namespace ombrix
{
namespace
{
// Only ASCII counts as white space: a character the parser would also skip
// but this scan does not is refused, never misread.
bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || c == '_' || c == '-' || c == ':' || c == '.';
}

// The framework asserts on names that start otherwise.
bool isNameStartChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

// Gives -1 for anything that is not a hex digit, so callers test for >= 0 both to stop a loop and
// to read a digit's value.
int hexDigit (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Walks the text with the index i and keeps a stack of child counts, one per open element. Any
// byte outside markup and references, including every non-ASCII byte, is passed over as text.
class Scanner
{
public:
    Scanner (std::string_view textIn, const XmlLimits& limitsIn) : s (textIn), limits (limitsIn) {}

    bool run()
    {
        open.reserve ((size_t) juce::jmax (0, limits.maxDepth) + 1);

        while (i < s.size())
        {
            const char c = s[i];
            // A bare '&' in text is refused unless it starts a reference this scan accepts, so the
            // parser never skips ahead to some later ';'.
            if (c == '&')
            {
                if (! skipReference())
                    return false;
                continue;
            }
            if (c != '<')
            {
                ++i;
                continue;
            }

            if (startsWith ("<!--"))
            {
                // The search starts after the opener, so "<!-->" is not closed by its own dashes,
                // and an unterminated comment refuses the whole text.
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                // The parser reads sections only inside an element.
                if (open.empty() || ! skipPast (9, "]]>"))
                    return false;
            }
            else if (startsWith ("<!"))
            {
                return false; // document types and their entities are never ours
            }
            else if (startsWith ("<?"))
            {
                // Inside an element the parser skips an instruction as it skips
                // white space, then rolls back to read the text after it as text,
                // stops at the same '<' and starts over, for ever. After the root
                // an instruction means nothing to these formats either.
                if (rootSeen)
                    return false;
                const auto start = i;
                if (! skipPast (2, "?>") || ! isPlainDeclaration (s.substr (start, i - start)))
                    return false;
            }
            else if (startsWith ("</"))
            {
                // A closing tag with nothing open is refused. Its name is only checked to be
                // well-formed.
                if (open.empty() || ! closingTag())
                    return false;
                open.pop_back();
            }
            else
            {
                // One document: a second top-level element is not ours.
                if (open.empty() && std::exchange (rootSeen, true))
                    return false;
                // Every start tag counts against its parent, self-closing ones included. With
                // maxChildren 10, the eleventh child is refused.
                if (! open.empty() && ++open.back() > limits.maxChildren)
                    return false;

                bool selfClosing = false;
                if (! startTag (selfClosing))
                    return false;
                if (! selfClosing)
                {
                    // At most maxDepth elements are ever open. A self-closing element is never
                    // pushed, so it adds no depth.
                    if ((int) open.size() >= limits.maxDepth)
                        return false;
                    open.push_back (0);
                }
            }
        }

        // Text still inside an element is refused. A text holding no element at all passes here.
        return open.empty();
    }

private:
    // The parser (in its checked builds) asserts on a declared encoding
    // other than a UTF; it reads the declaration this way.
    static bool isPlainDeclaration (std::string_view instruction)
    {
        const juce::String text (juce::CharPointer_UTF8 (instruction.data()), instruction.size());
        if (! text.startsWith ("<?xml"))
            return true;
        const auto encoding = text.fromFirstOccurrenceOf ("encoding", false, true)
                                  .fromFirstOccurrenceOf ("=", false, false)
                                  .fromFirstOccurrenceOf ("\"", false, false)
                                  .upToFirstOccurrenceOf ("\"", false, false)
                                  .trim();
        // For example, encoding="UTF-8" passes and encoding="ISO-8859-1" is refused. An
        // instruction that is not an XML declaration is never checked.
        return encoding.isEmpty() || encoding.startsWithIgnoreCase ("utf-");
    }

    bool startsWith (std::string_view token) const noexcept { return s.compare (i, token.size(), token) == 0; }

    bool skipPast (size_t skip, std::string_view terminator)
    {
        const auto end = s.find (terminator, i + skip);
        if (end == std::string_view::npos)
            return false;
        i = end + terminator.size();
        return true;
    }

    // Reads past the end as '\0', which no test accepts, so lookaheads such as at (i + 1) need no
    // bounds check.
    char at (size_t k) const noexcept { return k < s.size() ? s[k] : '\0'; }

    void skipSpaces() noexcept
    {
        while (i < s.size() && isSpace (s[i]))
            ++i;
    }

    bool skipName() noexcept
    {
        if (! isNameStartChar (at (i)))
            return false;
        const auto start = i;
        while (i < s.size() && isNameChar (s[i]))
            ++i;
        return i > start;
    }

    // '&' starts one of the five named references or a numeric one; the
    // parser skips anything else up to the next ';', across tags and quotes.
    bool skipReference()
    {
        // The named references match ignoring case in the text, so "&AMP;" is accepted like
        // "&amp;".
        static constexpr std::string_view named[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
        for (auto n : named)
        {
            bool same = i + 1 + n.size() <= s.size();
            for (size_t k = 0; same && k < n.size(); ++k)
                same = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) s[i + 1 + k]) == (juce::juce_wchar) n[k];
            if (same)
            {
                i += 1 + n.size();
                return true;
            }
        }

        if (at (i + 1) != '#')
            return false;

        // The digit caps (8 hex, 12 decimal) keep code far inside a long long. A longer run stops
        // the loop on a digit, which is not ';', so the reference is refused.
        size_t k = i + 2;
        long long code = 0;
        int digits = 0;
        if (at (k) == 'x' || at (k) == 'X')
        {
            for (++k; hexDigit (at (k)) >= 0 && digits < 8; ++k, ++digits)
                code = code * 16 + hexDigit (at (k));
        }
        else
        {
            for (; at (k) >= '0' && at (k) <= '9' && digits < 12; ++k, ++digits)
                code = code * 10 + (at (k) - '0');
        }

        // For example, "&#x41;" gives 65 and is accepted. "&#1114112;" exceeds 0x10ffff and is
        // refused, and so are zero and surrogate code points.
        if (digits == 0 || at (k) != ';' || code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i = k + 1;
        return true;
    }

    bool closingTag()
    {
        i += 2;
        if (! skipName())
            return false;
        skipSpaces();
        if (at (i) != '>')
            return false;
        ++i;
        return true;
    }

    bool startTag (bool& selfClosing)
    {
        ++i;
        if (! skipName())
            return false;

        // Each attribute must have a valid name, '=', and a quoted value, and they are counted
        // against maxAttributes.
        for (int attributes = 0;;)
        {
            skipSpaces();
            if (at (i) == '/' && at (i + 1) == '>')
            {
                i += 2;
                selfClosing = true;
                return true;
            }
            if (at (i) == '>')
            {
                ++i;
                return true;
            }
            // An attribute, after white space or straight after a quoted value.
            if (! skipName())
                return false;
            if (++attributes > limits.maxAttributes)
                return false;
            skipSpaces();
            if (at (i) != '=')
                return false;
            ++i;
            skipSpaces();
            // A value may be in double or single quotes. It ends only at the same quote character
            // that opened it.
            const char quote = at (i);
            if (quote != '"' && quote != '\'')
                return false;
            for (++i;;)
            {
                const char c = at (i);
                if (c == quote)
                {
                    ++i;
                    break;
                }
                if (c == '\0')
                    return false;
                // References inside attribute values obey the same rules as in text.
                if (c == '&')
                {
                    if (! skipReference())
                        return false;
                    continue;
                }
                ++i;
            }
        }
    }

    std::string_view s;
    const XmlLimits& limits;
    size_t i = 0;
    std::vector<int> open; // child counts of the elements open now
    bool rootSeen = false;
};
} // namespace

bool BoundedXml::isWithinLimits (const juce::String& text, const XmlLimits& limits)
{
    // The byte size is checked before any scanning, so an oversized text costs no pass at all.
    const auto bytes = text.getNumBytesAsUTF8();
    if (bytes > limits.maxBytes)
        return false;
    return Scanner ({ text.toRawUTF8(), bytes }, limits).run();
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::String& text, const XmlLimits& limits)
{
    if (! isWithinLimits (text, limits))
        return {};
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::File& file, const XmlLimits& limits)
{
    juce::MemoryBlock data;
    if (! BoundedFileRead::readBytes (file, limits.maxBytes, data))
        return {};

    const auto* bytes = static_cast<const char*> (data.getData());
    // A UTF-16 byte-order mark makes the framework decode the whole file. The limits then apply to
    // its UTF-8 re-encoding, not to the file's size.
    if (data.getSize() >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return parse (juce::String::createStringFromData (bytes, (int) data.getSize()), limits);

    // A UTF-8 byte-order mark is dropped so the scan begins at the markup.
    const size_t bom = data.getSize() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0;
    return parse (decodeUtf8 (bytes + bom, data.getSize() - bom), limits);
}

// Copies well-formed UTF-8 sequences as they are and replaces each byte that cannot start or
// complete one with U+FFFD. Decoding stops at the first zero byte.
juce::String BoundedXml::decodeUtf8 (const char* data, size_t size)
{
    std::string valid;
    valid.reserve (size);
    const auto* b = reinterpret_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size && b[i] != 0;)
    {
        const unsigned char lead = b[i];
        size_t length = 0;
        // Narrowing the second byte refuses overlong forms (after E0 and F0), surrogates (after
        // ED) and code points above U+10FFFF (after F4). Leads C0, C1 and F5 and above keep length
        // 0 and always fail.
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte

        if (lead < 0x80) length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf) length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }

        // A sequence cut off by the end fails too. For example, a trailing E2 82 gives two U+FFFD:
        // one for E2, then one for the lone continuation byte.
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
            // Only one byte is consumed on failure, so the next byte is tried as a fresh lead.
            valid.append ("\xef\xbf\xbd");
            ++i;
        }
    }

    return juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

bool BoundedXml::hasTagIgnoringCase (const juce::XmlElement& element, juce::StringRef tag)
{
    // Text elements never match, whatever the tag asked for.
    return ! element.isTextElement() && element.getTagName().equalsIgnoreCase (tag);
}

juce::XmlElement* BoundedXml::findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tag)
{
    // Returns the first matching child in document order, or null when none matches.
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
