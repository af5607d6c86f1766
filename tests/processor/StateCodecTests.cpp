/*
 * Checks that a stored state chunk either decodes to a cleaned tree or comes back invalid. Chunks
 * are built with binaryXmlChunk and passed through StateCodec::decode. Cases cover rejection of
 * malformed or oversized input, mapping of root and store tags that differ only in case, keeping
 * only the last store children and the last PARAM of an identifier, repeated attributes, and the
 * zeroing of non-finite values. The BoundedXml tests cover the depth pre-scan, case-insensitive
 * tag lookup and UTF-8 decoding that the decoder relies on.
 */
#include <gtest/gtest.h>

#include "processor/BoundedXml.h"
#include "processor/StateCodec.h"
#include "SessionTestSupport.h"

using namespace ombrix;
using ombrix::testing::binaryXmlChunk;

namespace
{
    // Passes the block's data and its size, narrowed to int, to the decoder.
    juce::ValueTree decode (const juce::MemoryBlock& b) { return StateCodec::decode (b.getData(), (int) b.getSize()); }

    // Builds depth opening tags followed by depth closing tags; for tag "x" and depth 2, this
    // gives "<x><x></x></x>".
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
    const auto good = binaryXmlChunk ("<OMBRIX_STATE a=\"1\"/>");
    ASSERT_TRUE (decode (good).isValid());

    struct Case { const char* what; juce::MemoryBlock chunk; };
    // Each case breaks one thing about an otherwise well-formed chunk. "too deep" wraps maxDepth
    // levels inside the root, one more than the limit allows.
    const Case cases[] = {
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "other magic", binaryXmlChunk ("<OMBRIX_STATE/>", 0x12345678) },
        { "zero length", binaryXmlChunk ("<OMBRIX_STATE/>", 0x21324356, 0) },
        { "negative length", binaryXmlChunk ("<OMBRIX_STATE/>", 0x21324356, -5) },
        { "another root", binaryXmlChunk ("<SOMETHING_ELSE/>") },
        { "not xml", binaryXmlChunk ("OMBRIX_STATE") },
        { "unclosed", binaryXmlChunk ("<OMBRIX_STATE><PARAM id=\"a\">") },
        { "document type", binaryXmlChunk ("<!DOCTYPE x [<!ENTITY a \"&a;\">]><OMBRIX_STATE v=\"&a;\"/>") },
        { "too deep", binaryXmlChunk ("<OMBRIX_STATE>" + nested ("x", BoundedXml::maxDepth) + "</OMBRIX_STATE>") },
        { "empty", juce::MemoryBlock() },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (decode (c.chunk).isValid()) << c.what;

    // A null pointer with a nonzero size is rejected rather than read.
    EXPECT_FALSE (StateCodec::decode (nullptr, 100).isValid());
}

// Tags that differ from the canonical ones only in case are mapped to the canonical identifiers,
// and the children keep their order.
TEST (StateCodec, CaseVariantRootIsAcceptedAndKeepsItsType)
{
    const auto tree = decode (binaryXmlChunk ("<ombrix_state><param id=\"input-gain\" value=\"1\"/>"
                                              "<FAVOURITES/><ombrixpreviousvalues/></ombrix_state>"));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType(), stateIds::state);
    EXPECT_EQ (tree.getChild (0).getType(), stateIds::param);
    EXPECT_EQ (tree.getChild (1).getType(), stateIds::favourites);
    EXPECT_EQ (tree.getChild (2).getType(), stateIds::previousValues);
}

// Favourites appears three times and the previous-values store twice. Only the last of each stays,
// next to the one PARAM, which makes three children.
TEST (StateCodec, KeepsOnlyTheLastStoreChildren)
{
    const auto tree = decode (binaryXmlChunk ("<OMBRIX_STATE>"
                                              "<Favourites n=\"1\"/><OmbrixPreviousValues n=\"1\"/>"
                                              "<Favourites n=\"2\"/><PARAM id=\"a\"/>"
                                              "<Favourites n=\"3\"/><OmbrixPreviousValues n=\"2\"/>"
                                              "</OMBRIX_STATE>"));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getNumChildren(), 3);
    EXPECT_EQ ((int) tree.getChildWithName (stateIds::favourites).getProperty ("n"), 3);
    EXPECT_EQ ((int) tree.getChildWithName (stateIds::previousValues).getProperty ("n"), 2);
}

// Six value properties are non-finite: the root's inf, nan, -inf, 1e999 (which overflows to
// infinity), the NaN inside the previous values, and the inf in the favourite's nested state. Each
// is expected to become 0, so the repair must reach into nested stores as well.
TEST (StateCodec, RepairsNonFiniteValuesEverywhere)
{
    const auto tree = decode (binaryXmlChunk (
        "<OMBRIX_STATE value=\"inf\">"
        "<PARAM id=\"a\" value=\"nan\"/><PARAM id=\"b\" value=\"-inf\"/><PARAM id=\"c\" value=\"1e999\"/>"
        "<PARAM id=\"d\" value=\"0.25\" other=\"nan\"/>"
        "<OmbrixPreviousValues><Param id=\"a\" value=\"NaN\"/></OmbrixPreviousValues>"
        "<Favourites><Slot index=\"1\" occupied=\"1\"><OMBRIX_STATE><PARAM id=\"a\" value=\"inf\"/></OMBRIX_STATE></Slot></Favourites>"
        "</OMBRIX_STATE>"));
    ASSERT_TRUE (tree.isValid());

    int repaired = 0;
    // Recursive walk through the whole tree; std::function lets the lambda call itself.
    std::function<void (const juce::ValueTree&)> check = [&] (const juce::ValueTree& node)
    {
        if (node.hasProperty (stateIds::value))
        {
            EXPECT_TRUE (std::isfinite ((double) node.getProperty (stateIds::value))) << node.toXmlString();
            // Counting zeros counts repairs only because no finite input value here is 0.
            repaired += (double) node.getProperty (stateIds::value) == 0.0 ? 1 : 0;
        }
        for (const auto& c : node)
            check (c);
    };
    check (tree);
    EXPECT_EQ (repaired, 6);
    // Child 3 is PARAM d: its finite value and its non-value property must both survive.
    EXPECT_EQ (tree.getChild (3).getProperty ("other").toString(), "nan") << "other properties are left alone";
    EXPECT_EQ ((double) tree.getChild (3).getProperty (stateIds::value), 0.25);
}

TEST (StateCodec, EncodeDecodeRoundTrip)
{
    juce::ValueTree state (stateIds::state);
    state.setProperty (stateIds::selectedSkin, "amok", nullptr);
    state.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "x" }, { stateIds::value, 0.5 } }), nullptr);

    juce::MemoryBlock chunk;
    StateCodec::encode (state, chunk);
    const auto back = decode (chunk);
    ASSERT_TRUE (back.isValid());
    EXPECT_TRUE (back.isEquivalentTo (state)) << back.toXmlString();
}

// toParameterState returns a new tree of the state type holding only PARAM children, with values
// repaired; an invalid input gives an invalid result.
TEST (StateCodec, ParameterStateNeverNests)
{
    juce::ValueTree live ("SomethingElse");
    live.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "x" }, { stateIds::value, "nan" } }), nullptr);
    live.appendChild (juce::ValueTree (stateIds::favourites), nullptr);
    live.appendChild (juce::ValueTree (stateIds::previousValues), nullptr);

    const auto state = StateCodec::toParameterState (live);
    EXPECT_EQ (state.getType(), stateIds::state);
    ASSERT_EQ (state.getNumChildren(), 1);
    EXPECT_EQ ((double) state.getChild (0).getProperty (stateIds::value), 0.0);
    EXPECT_EQ (live.getNumChildren(), 3) << "the source is not touched";
    EXPECT_FALSE (StateCodec::toParameterState ({}).isValid());
}

// With a limit of 4, five nested elements pass when the innermost is self-closing and fail when it
// is opened and closed. So the count errs deeper, never shallower. Quoted "/>" and "</" are not
// taken as closers. Comments and CDATA add nothing. An XML declaration passes, while any DOCTYPE
// fails.
TEST (BoundedXml, DepthCountIsNeverShallowerThanTheParser)
{
    const int limit = 4;
    struct Case { const char* text; bool ok; };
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
        EXPECT_EQ (BoundedXml::isWithinLimits (c.text, limit), c.ok) << c.text;

    // Deep enough to overflow a recursive parser's stack.
    EXPECT_EQ (BoundedXml::parse (nested ("x", 200000)), nullptr);
}

// firstChildElement skips the leading text node "text" and returns the first element.
TEST (BoundedXml, TagsMatchIgnoringCase)
{
    const auto xml = juce::parseXML ("<OmbrixPreset>text<ombrixstate><x/></ombrixstate></OmbrixPreset>");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (BoundedXml::hasTagIgnoringCase (*xml, "OMBRIXPRESET"));
    auto* state = BoundedXml::findChildIgnoringCase (*xml, "OmbrixState");
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (BoundedXml::firstChildElement (*state)->getTagName(), "x");
    EXPECT_EQ (BoundedXml::firstChildElement (*xml), state) << "text nodes are skipped";
}

// For a repeated attribute the first value stays (a is 1). For PARAMs sharing an id, only the
// later one stays, at its own position: y comes first, then x with value 5, then Favourites. The
// Slot's repeated index leaves one property.
TEST (StateCodec, RepeatedNamesKeepWhatTheParametersGet)
{
    const auto tree = decode (binaryXmlChunk ("<OMBRIX_STATE a=\"1\" a=\"2\">"
                                              "<PARAM id=\"x\" value=\"1\" value=\"7\"/>"
                                              "<PARAM id=\"y\" value=\"3\"/><PARAM id=\"x\" value=\"5\"/>"
                                              "<Favourites><Slot index=\"1\" index=\"2\"/></Favourites></OMBRIX_STATE>"));
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getNumProperties(), 1);
    EXPECT_EQ ((int) tree["a"], 1);
    ASSERT_EQ (tree.getNumChildren(), 3) << "only the last PARAM of an identifier stays";
    EXPECT_EQ (tree.getChild (0)[stateIds::id].toString(), "y");
    EXPECT_EQ ((int) tree.getChild (1)[stateIds::value], 5);
    EXPECT_EQ (tree.getChild (2).getChild (0).getNumProperties(), 1);
}

// Each invalid byte becomes U+FFFD (bytes EF BF BD): two for an overlong pair, three for a
// surrogate, and one per byte of a sequence cut off at the end. An embedded NUL ends the text.
TEST (BoundedXml, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case { const char* bytes; size_t size; const char* text; };
    const Case cases[] = {
        { "plain", 5, "plain" },
        { "80.\xb8", 4, "80.\xef\xbf\xbd" },            // a stray continuation byte
        { "a\xc3\xa9" "b", 4, "a\xc3\xa9" "b" },            // valid two-byte character
        { "\xc0\xaf", 2, "\xef\xbf\xbd\xef\xbf\xbd" },  // overlong form
        { "\xed\xa0\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // surrogate
        { "ab\xe2\x82", 4, "ab\xef\xbf\xbd\xef\xbf\xbd" }, // cut short at the end
        { "ab\0cd", 5, "ab" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedXml::decodeUtf8 (c.bytes, c.size), juce::String (juce::CharPointer_UTF8 (c.text))) << c.text;
}

// The padding sits inside an attribute, so the text is the padding plus a little markup.
TEST (StateCodec, TextSizeIsBounded)
{
    const auto withPadding = [] (int bytes)
    {
        return "<OMBRIX_STATE pad=\"" + juce::String::repeatedString ("x", bytes) + "\"/>";
    };

    // A real state is tens of kilobytes; a megabyte still passes, past the bound nothing does.
    EXPECT_TRUE (decode (binaryXmlChunk (withPadding (1 << 20))).isValid());
    // The padding alone equals maxTextBytes, so the whole text is over the bound, through decode
    // and through parse alike.
    EXPECT_FALSE (decode (binaryXmlChunk (withPadding (BoundedXml::maxTextBytes))).isValid());
    EXPECT_EQ (BoundedXml::parse (withPadding (BoundedXml::maxTextBytes)), nullptr);

    // A stored length beyond the chunk reads only what the chunk holds.
    auto chunk = binaryXmlChunk ("<OMBRIX_STATE a=\"1\"/>");
    // Overwrites the second 32-bit word, the stored length, with 0x7fffffff in little-endian
    // order; decode must still read only the bytes the block holds.
    static_cast<juce::uint32*> (chunk.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fffffff);
    EXPECT_TRUE (decode (chunk).isValid());
}
