/*
 * Tests the state chunk decoder and the bounded XML reader beneath it. Chunks made by
 * binaryXmlChunk go through StateCodec::decode, which must refuse bad headers, wrong roots, and
 * text that is too large or too deep. For accepted chunks it must normalise tag case, keep only
 * the last of repeated stores and parameters, zero non-finite values and drop whatever the format
 * does not define. BoundedXml is tested on its own: isWithinLimits checks depth, size, attribute
 * and child limits, and for every refused text parse must return null as well.
 */
#include <gtest/gtest.h>

#include "support/BoundedXml.h"
#include "processor/session/StateCodec.h"
#include "processor/session/SessionTestSupport.h"
#include "support/Watchdog.h"

using namespace ombrix;
using ombrix::testing::binaryXmlChunk;

namespace
{
// Feeds a whole block to decode as a pointer and a byte count.
juce::ValueTree decode (const juce::MemoryBlock& b) { return StateCodec::decode (b.getData(), (int) b.getSize()); }

// Builds depth opening tags followed by as many closing tags, so nested ("x", 2) gives
// <x><x></x></x>.
juce::String nested (const std::string& tag, int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i)
    {
        open += "<" + tag + ">";
        close += "</" + tag + ">";
    }
    return juce::String (open + close);
}
} // namespace

TEST (StateCodec, RejectsBadChunks)
{
    // An accepted control chunk comes first, so each refused case below differs from a valid one
    // by the single defect it names.
    const auto good = binaryXmlChunk ("<OMBRIX_STATE a=\"1\"/>");
    ASSERT_TRUE (decode (good).isValid());

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    // The 8-byte case keeps only the good chunk's magic and length words. The too-deep case nests
    // maxDepth levels inside the root, one level past the limit. The document-type case declares
    // an entity that refers to itself.
    const Case cases[] = {
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "other magic", binaryXmlChunk ("<OMBRIX_STATE/>", 0x12345678) },
        { "zero length", binaryXmlChunk ("<OMBRIX_STATE/>", 0x21324356, 0) },
        { "negative length", binaryXmlChunk ("<OMBRIX_STATE/>", 0x21324356, -5) },
        { "another root", binaryXmlChunk ("<SOMETHING_ELSE/>") },
        { "not xml", binaryXmlChunk ("OMBRIX_STATE") },
        { "unclosed", binaryXmlChunk ("<OMBRIX_STATE><PARAM id=\"a\">") },
        { "document type", binaryXmlChunk ("<!DOCTYPE x [<!ENTITY a \"&a;\">]><OMBRIX_STATE v=\"&a;\"/>") },
        { "too deep", binaryXmlChunk ("<OMBRIX_STATE>" + nested ("x", StateLimits::chunk.maxDepth) + "</OMBRIX_STATE>") },
        { "empty", juce::MemoryBlock() },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (decode (c.chunk).isValid()) << c.what;

    // A null pointer must be refused even when the size is not zero.
    EXPECT_FALSE (StateCodec::decode (nullptr, 100).isValid());
}

TEST (StateCodec, CaseVariantRootIsAcceptedAndKeepsItsType)
{
    // These tags differ from the canonical ones only in case. Decode gives each one the exact
    // stateIds type, so later lookups by identifier find them.
    const auto tree = decode (binaryXmlChunk ("<ombrix_state><param id=\"input-gain\" value=\"1\"/>"
                                              "<FAVOURITES/><ombrixpreviousvalues/></ombrix_state>"));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType(), stateIds::state);
    EXPECT_EQ (tree.getChild (0).getType(), stateIds::param);
    EXPECT_EQ (tree.getChild (1).getType(), stateIds::favourites);
    EXPECT_EQ (tree.getChild (2).getType(), stateIds::previousValues);
}

TEST (StateCodec, KeepsOnlyTheLastStoreChildren)
{
    // Three Favourites and two previous-value stores collapse to the last of each, next to the one
    // PARAM: three children, the slot named 3 and version 2.
    const auto tree = decode (binaryXmlChunk ("<OMBRIX_STATE>"
                                              "<Favourites><Slot name=\"1\"/></Favourites><OmbrixPreviousValues version=\"1\"/>"
                                              "<Favourites><Slot name=\"2\"/></Favourites><PARAM id=\"a\"/>"
                                              "<Favourites><Slot name=\"3\"/></Favourites><OmbrixPreviousValues version=\"2\"/>"
                                              "</OMBRIX_STATE>"));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getNumChildren(), 3);
    EXPECT_EQ ((int) tree.getChildWithName (stateIds::favourites).getChild (0).getProperty (stateIds::name), 3);
    EXPECT_EQ ((int) tree.getChildWithName (stateIds::previousValues).getProperty (stateIds::version), 2);
}

TEST (StateCodec, RepairsNonFiniteValuesEverywhere)
{
    // Five values are non-finite in places where the format keeps values: PARAMs a, b and c (1e999
    // overflows to infinity), the previous value for a, and the PARAM inside the favourite slot's
    // state. Each of these becomes 0. The root's value and d's other attribute are not format
    // fields, so they are dropped instead.
    const auto tree = decode (binaryXmlChunk (
        "<OMBRIX_STATE value=\"inf\">"
        "<PARAM id=\"a\" value=\"nan\"/><PARAM id=\"b\" value=\"-inf\"/><PARAM id=\"c\" value=\"1e999\"/>"
        "<PARAM id=\"d\" value=\"0.25\" other=\"nan\"/>"
        "<OmbrixPreviousValues><Param id=\"a\" value=\"NaN\"/></OmbrixPreviousValues>"
        "<Favourites><Slot index=\"1\" occupied=\"1\"><OMBRIX_STATE><PARAM id=\"a\" value=\"inf\"/></OMBRIX_STATE></Slot></Favourites>"
        "</OMBRIX_STATE>"));
    ASSERT_TRUE (tree.isValid());

    int repaired = 0;
    std::function<void (const juce::ValueTree&)> check = [&] (const juce::ValueTree& node) {
        if (node.hasProperty (stateIds::value))
        {
            EXPECT_TRUE (std::isfinite ((double) node.getProperty (stateIds::value))) << node.toXmlString();
            // Counting zeros works because each repaired value becomes 0 and no input value here
            // is a finite 0.
            repaired += (double) node.getProperty (stateIds::value) == 0.0 ? 1 : 0;
        }
        for (const auto& c : node)
            check (c);
    };
    check (tree);
    EXPECT_EQ (repaired, 5);
    EXPECT_FALSE (tree.hasProperty (stateIds::value)) << "the root has no value to repair";
    EXPECT_FALSE (tree.getChild (3).hasProperty ("other")) << "a parameter has only its identifier and value";
    EXPECT_EQ ((double) tree.getChild (3).getProperty (stateIds::value), 0.25);
}

TEST (StateCodec, ValueTextReadsAsTheFrameworkWouldAndNeverOverflows)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    // Text reads like a plain number scan: leading blanks and a sign are taken, and reading stops
    // at the first other character. No digits give 0, and an exponent too large or too small for a
    // double also gives 0 rather than an overflow.
    const Case cases[] = {
        { "0.25", 0.25 },
        { "  -3.5", -3.5 },
        { "+0.5", 0.5 },
        { "12abc", 12.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "2.5e2", 250.0 },
        { "1e99999999999", 0.0 }, // exponents past an int: the framework's parser overflows
        { "1e-99999999999", 0.0 },
        { "0e99999999999", 0.0 },
        { "1e-400", 0.0 },
        { "0.1", 0.1 },
    };
    for (const auto& c : cases)
    {
        // Each text becomes the value of a single PARAM under the root.
        const auto tree = decode (binaryXmlChunk ("<OMBRIX_STATE><PARAM id=\"a\" value=\"" + juce::String (c.text) + "\"/></OMBRIX_STATE>"));
        ASSERT_TRUE (tree.isValid()) << c.text;
        EXPECT_EQ ((double) tree.getChild (0).getProperty (stateIds::value), c.expected) << c.text;
    }
}

TEST (StateCodec, EncodeDecodeRoundTrip)
{
    // A tree in the format's own shape must come back equivalent after encode and then decode.
    juce::ValueTree state (stateIds::state);
    state.setProperty (stateIds::selectedSkin, "amok", nullptr);
    state.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "x" }, { stateIds::value, 0.5 } }), nullptr);

    juce::MemoryBlock chunk;
    StateCodec::encode (state, chunk);
    const auto back = decode (chunk);
    ASSERT_TRUE (back.isValid());
    EXPECT_TRUE (back.isEquivalentTo (state)) << back.toXmlString();
}

TEST (StateCodec, ParameterStateNeverNests)
{
    juce::ValueTree live ("SomethingElse");
    live.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "x" }, { stateIds::value, "nan" } }), nullptr);
    live.appendChild (juce::ValueTree (stateIds::favourites), nullptr);
    live.appendChild (juce::ValueTree (stateIds::previousValues), nullptr);

    // Whatever the source root is called, the result is a stateIds::state tree that holds only the
    // PARAM children, with non-finite values zeroed. Favourites and previous values are left out,
    // so a parameter state carries no stores inside it.
    const auto state = StateCodec::toParameterState (live);
    EXPECT_EQ (state.getType(), stateIds::state);
    ASSERT_EQ (state.getNumChildren(), 1);
    EXPECT_EQ ((double) state.getChild (0).getProperty (stateIds::value), 0.0);
    EXPECT_EQ (live.getNumChildren(), 3) << "the source is not touched";
    // An invalid source gives an invalid result.
    EXPECT_FALSE (StateCodec::toParameterState ({}).isValid());
}

TEST (BoundedXml, DepthCountIsNeverShallowerThanTheParser)
{
    XmlLimits limits;
    limits.maxDepth = 4;
    struct Case
    {
        const char* text;
        bool ok;
    };
    // With maxDepth 4, a self-closing element adds no level but an element with a separate close
    // tag does. So a to d around <e/> passes and around <e></e> fails. Quoted /> and </, comments
    // and CDATA are not read as tags, and a document type is refused.
    const Case cases[] = {
        { "<a><b><c><d/></c></b></a>", true },
        { "<a><b><c><d></d></c></b></a>", true },
        { "<a><b><c><d><e/></d></c></b></a>", true },
        { "<a><b><c><d><e></e></d></c></b></a>", false },
        { "<a x=\"/>\"><b y='</a>'><c><d><e></e></d></c></b></a>", false }, // quotes hide "/>" and "</"
        { "<a><!-- <b><c><d><e> --><![CDATA[<b><c><d><e>]]></a>", true },
        { "<?xml version=\"1.0\"?><a><b><c><d/></c></b></a>", true },
        { "<!DOCTYPE a><a/>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedXml::isWithinLimits (c.text, limits), c.ok) << c.text;

    // Deep enough to overflow a recursive parser's stack.
    EXPECT_EQ (BoundedXml::parse (nested ("x", 200000)), nullptr);
}

// The parser reads some tokens differently from a naive scan: it skips
// comments between attributes, jumps over an unknown entity to the next ';'
// wherever that is, and an unterminated construct leaves it to guess. Each of
// these could hide thousands of levels from a scan; each is refused.
TEST (BoundedXml, RefusesWhatItCannotClassify)
{
    const auto repeated = [] (const char* piece) { return juce::String::repeatedString (piece, 5000); };
    struct Case
    {
        const char* what;
        juce::String text;
    };
    // Besides the repeated pieces, single malformed forms must be refused as well: bad names,
    // attributes without a quoted value, a second root, references to character 0, to a surrogate
    // or past 0x10FFFF, and an encoding other than UTF-8.
    const Case cases[] = {
        { "comment inside a start tag", repeated ("<a <!-- /> -->>") },
        { "unknown entity over closing tags", "<r>" + repeated ("<a>&x</a>;") + "</r>" },
        { "unknown entity in an attribute", "<r>" + repeated ("<a v=\"&x\"/>;\">") + "</r>" },
        { "short numeric reference", "<r>" + repeated ("<a>&#x</a>") + "</r>" },
        { "unterminated tag", "<r><a" + repeated ("<a>") },
        { "unterminated quote", "<r a=\"" + repeated ("<a>") },
        { "unterminated comment", "<r><!--" + repeated ("<a>") },
        { "unterminated instruction", "<r><?x" + repeated ("<a>") },
        { "unterminated section", "<r><![CDATA[" + repeated ("<a>") },
        { "unterminated element", "<r>" + repeated ("<a>") },
        { "blank before the name", "<r>" + repeated ("< a>") + "</r>" },
        { "name starting with a digit", "<r><1a/></r>" },
        { "attribute without value", "<r a/>" },
        { "unquoted attribute", "<r a=1/>" },
        { "second root", "<r/><r/>" },
        { "reference to character 0", "<r>&#0;</r>" },
        { "reference beyond Unicode", "<r a=\"&#x110000;\"/>" },
        { "reference to a surrogate", "<r>&#55296;</r>" },
        { "foreign encoding", "<?xml version=\"1.0\" encoding=\"latin1\"?><r/>" },
        { "closing tag with junk", "<r><a></a b></r>" },
    };
    for (const auto& c : cases)
    {
        // Both entry points must agree, so a text the scan refuses must also make parse return
        // null.
        EXPECT_FALSE (BoundedXml::isWithinLimits (c.text)) << c.what;
        EXPECT_EQ (BoundedXml::parse (c.text), nullptr) << c.what;
    }

    // What the plug-in itself writes is plain and passes.
    const Case fine[] = {
        { "escapes", "<r a=\"&amp;&quot;&apos;&lt;&gt;&#1114111;&#x41;&AMP;\">&lt;b&gt; &#10;</r>" },
        { "declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <a b='1' c=\"2\"/>\r\n</r>\r\n" },
        { "attributes back to back", "<r a=\"1\"b=\"2\"/>" },
        { "comments, sections, instructions", "<!-- x --><?p <a>?>\n<r><!-- <a> --><![CDATA[<a>]]>a<!-- b -->c</r><!-- y -->\n" },
    };
    for (const auto& c : fine)
    {
        EXPECT_TRUE (BoundedXml::isWithinLimits (c.text)) << c.what;
        EXPECT_NE (BoundedXml::parse (c.text), nullptr) << c.what;
    }
}

// The parser skips an instruction inside an element as it skips white space,
// then rolls back to read what follows as text, stops at the instruction's '<'
// and starts over, for ever, whenever text follows. Instructions are refused
// wherever they stand once the root has begun.
TEST (BoundedXml, InstructionsAfterTheRootBeginsAreRefused)
{
    const char* const refused[] = {
        "<OMBRIX_STATE>a<?x?>b</OMBRIX_STATE>",
        "<r><?x?> \r\n b</r>",
        "<r>a<!-- c --><?x?><!-- d --><?y?>b</r>",
        "<r><a/><?x?>b<c/></r>",
        "<r><a><?x ?>&lt;</a></r>",
        "<r><?x?><a/></r>",
        "<r/><?x?>",
    };
    for (const auto* text : refused)
    {
        ombrix::testing::Watchdog watchdog (text);
        // The scan must refuse each text and parse must return null, including when the
        // instruction follows an already closed root, as in the last case.
        EXPECT_FALSE (BoundedXml::isWithinLimits (text)) << text;
        EXPECT_EQ (BoundedXml::parse (text), nullptr) << text;
    }
}

TEST (BoundedXml, CountsAttributesAndChildrenPerElement)
{
    XmlLimits limits;
    // Three attributes and two child elements are the most allowed; one more of either is refused.
    limits.maxAttributes = 3;
    limits.maxChildren = 2;
    struct Case
    {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        { "<r a='1' b='2' c='3'/>", true },
        { "<r a='1' b='2' c='3' d='4'/>", false },
        { "<r><a/><b x='1' y='2' z='3'/></r>", true },
        { "<r><a/><b/><c/></r>", false },
        { "<r><a><x/><y/></a><b><x/><y/></b></r>", true }, // per element, not in total
        { "<r><a/>text<!-- c --><b/></r>", true },         // text and comments are no children
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedXml::isWithinLimits (c.text, limits), c.ok) << c.text;

    // Resetting first clears the other limits. maxBytes is inclusive: "<r a='1'/>" is exactly 10
    // bytes and passes, while one more digit makes 11 and fails.
    limits = {};
    limits.maxBytes = 10;
    EXPECT_TRUE (BoundedXml::isWithinLimits ("<r a='1'/>", limits));
    EXPECT_FALSE (BoundedXml::isWithinLimits ("<r a='12'/>", limits));
}

TEST (BoundedXml, TagsMatchIgnoringCase)
{
    // Parsed with juce::parseXML directly, since only the lookup helpers are under test here.
    const auto xml = juce::parseXML ("<OmbrixPreset>text<ombrixstate><x/></ombrixstate></OmbrixPreset>");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (BoundedXml::hasTagIgnoringCase (*xml, "OMBRIXPRESET"));
    auto* state = BoundedXml::findChildIgnoringCase (*xml, "OmbrixState");
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (BoundedXml::firstChildElement (*state)->getTagName(), "x");
    EXPECT_EQ (BoundedXml::firstChildElement (*xml), state) << "text nodes are skipped";
}

TEST (StateCodec, RepeatedNamesKeepWhatTheParametersGet)
{
    // Inside one element the first of a repeated attribute wins, so the skin stays amok and the
    // slot keeps index 1. Across elements the last PARAM for an identifier wins.
    const auto tree = decode (binaryXmlChunk ("<OMBRIX_STATE selectedSkin=\"amok\" selectedSkin=\"nevy\">"
                                              "<PARAM id=\"x\" value=\"1\" value=\"7\"/>"
                                              "<PARAM id=\"y\" value=\"3\"/><PARAM id=\"x\" value=\"5\"/>"
                                              "<Favourites><Slot index=\"1\" index=\"2\"/></Favourites></OMBRIX_STATE>"));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getNumProperties(), 1);
    EXPECT_EQ (tree[stateIds::selectedSkin].toString(), "amok");
    ASSERT_EQ (tree.getNumChildren(), 3) << "only the last PARAM of an identifier stays";
    // The surviving x keeps its own later position, so the order is y, then x with 5, then
    // Favourites.
    EXPECT_EQ (tree.getChild (0)[stateIds::id].toString(), "y");
    EXPECT_EQ ((int) tree.getChild (1)[stateIds::value], 5);
    EXPECT_EQ (tree.getChild (2).getChild (0).getNumProperties(), 1);
    EXPECT_EQ ((int) tree.getChild (2).getChild (0)[stateIds::index], 1);
}

// Only what the state format defines survives a restore; the rest is counted.
TEST (StateCodec, KeepsOnlyWhatTheFormatDefines)
{
    // Dropped receives counts of the attributes and elements that decode discards.
    StateCodec::Dropped dropped;
    const auto chunk = binaryXmlChunk (
        "<OMBRIX_STATE selectedSkin=\"amok\" junk=\"1\" base64:value=\"AAAA\">"
        "text<PARAM id=\"input-gain\" value=\"2\" extra=\"3\"><inner/></PARAM>"
        "<Unknown a=\"1\"><PARAM id=\"input-gain\" value=\"9\"/></Unknown>"
        "<OmbrixPreviousValues version=\"1\" v=\"2\"><Anything id=\"input-gain\" value=\"-1\" w=\"0\"/></OmbrixPreviousValues>"
        "<Favourites f=\"1\"><Slot index=\"2\" occupied=\"1\" name=\"Two\" colour=\"red\">"
        "<OMBRIX_STATE lastPresetName=\"p\" odd=\"1\"><PARAM id=\"eq-enable\" value=\"0\"/><Favourites/></OMBRIX_STATE>"
        "<second/></Slot></Favourites></OMBRIX_STATE>");
    const auto kept = StateCodec::decode (chunk.getData(), (int) chunk.getSize(), &dropped);
    ASSERT_TRUE (kept.isValid());

    juce::MemoryBlock saved;
    StateCodec::encode (kept, saved);
    // Reading the encoded chunk back as XML shows exactly what survives. Anything inside the
    // previous-value store comes back as Param, and no text node or unknown element remains.
    const auto xml = StateCodec::parseChunkText (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<OMBRIX_STATE selectedSkin=\"amok\"><PARAM id=\"input-gain\" value=\"2\"/>"
               "<OmbrixPreviousValues version=\"1\"><Param id=\"input-gain\" value=\"-1\"/></OmbrixPreviousValues>"
               "<Favourites><Slot index=\"2\" occupied=\"1\" name=\"Two\">"
               "<OMBRIX_STATE lastPresetName=\"p\"><PARAM id=\"eq-enable\" value=\"0\"/></OMBRIX_STATE>"
               "</Slot></Favourites></OMBRIX_STATE>");

    // junk, base64:value, extra, a (inside Unknown, not counted separately), v, w, f, colour, odd
    EXPECT_EQ (dropped.attributes, 8);
    // inner, Unknown, the slot state's Favourites, second
    EXPECT_EQ (dropped.elements, 4);
}

TEST (BoundedXml, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        const char* bytes;
        size_t size;
        const char* text;
    };
    // In these cases each byte of a malformed sequence becomes one U+FFFD, and a zero byte ends
    // the text even inside the given size.
    const Case cases[] = {
        { "plain", 5, "plain" },
        { "80.\xb8", 4, "80.\xef\xbf\xbd" }, // a stray continuation byte
        { "a\xc3\xa9"
          "b",
          4, "a\xc3\xa9"
             "b" },                                                    // valid two-byte character
        { "\xc0\xaf", 2, "\xef\xbf\xbd\xef\xbf\xbd" },                 // overlong form
        { "\xed\xa0\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // surrogate
        { "ab\xe2\x82", 4, "ab\xef\xbf\xbd\xef\xbf\xbd" },             // cut short at the end
        { "ab\0cd", 5, "ab" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedXml::decodeUtf8 (c.bytes, c.size), juce::String (juce::CharPointer_UTF8 (c.text))) << c.text;
}

TEST (StateCodec, TextSizeIsBounded)
{
    const auto withPadding = [] (size_t bytes) {
        const juce::String open ("<OMBRIX_STATE lastPresetName=\""), close ("\"/>");
        // Pads lastPresetName so the whole text is exactly the given byte count; the tags are
        // ASCII, so length equals bytes.
        return open + juce::String::repeatedString ("x", (int) (bytes - open.length() - close.length())) + close;
    };

    // The chunk limit is inclusive. BoundedXml::parse enforces its own maxTextBytes separately.
    EXPECT_TRUE (decode (binaryXmlChunk (withPadding (StateLimits::chunk.maxBytes))).isValid());
    EXPECT_FALSE (decode (binaryXmlChunk (withPadding (StateLimits::chunk.maxBytes + 1))).isValid());
    EXPECT_EQ (BoundedXml::parse (withPadding (BoundedXml::maxTextBytes + 1)), nullptr);

    // A stored length beyond the chunk reads only what the chunk holds.
    auto chunk = binaryXmlChunk ("<OMBRIX_STATE selectedSkin=\"amok\"/>");
    // Index 1 is the length word after the magic. swapIfBigEndian keeps it in the little-endian
    // order the builder writes.
    static_cast<juce::uint32*> (chunk.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fffffff);
    EXPECT_TRUE (decode (chunk).isValid());
}
