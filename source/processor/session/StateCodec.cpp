/*
 * Host state chunks are turned into a filtered ValueTree and back. decode checks the chunk's frame
 * and parses bounded XML, then stateFromXml rebuilds a fresh tree. That tree keeps only known
 * properties and the Param, previous-value, favourite and compare children, with types matched
 * ignoring case, and counts everything it leaves out in Dropped. After that come the clean-up
 * passes: duplicate parameters, non-finite values and repeated sections. encode writes the tree
 * back through the framework's binary XML copy.
 */
#include "processor/session/StateCodec.h"
#include "support/BoundedXml.h"

#include <charconv>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

namespace ombrix
{
namespace
{
// A stored value's text with an exponent, read as a number without the framework's parser:
// that one overflows an int on a long exponent such as "0e99999999999". Otherwise it reads
// as the framework would (blanks and a '+' in front and trailing rubbish ignored, no number
// at all reads as 0); beyond the range of a double it reads 0.
double parseStoredNumber (const juce::String& text)
{
    // Only the start is trimmed; from_chars stops at the first character it cannot use, so "
    // +1.5e2xyz" reads 150.
    const auto utf8 = text.trimStart().toStdString();
    const char* begin = utf8.data();
    const char* const end = begin + utf8.size();
    // std::from_chars does not take a leading '+', so one is skipped here. "++1" then still fails
    // and reads 0.
    if (begin != end && *begin == '+')
        ++begin;

    double result = 0.0;
    // Out-of-range text such as "1e999" and text with no number such as "abc" both report an error
    // here and read 0.
    if (std::from_chars (begin, end, result).ec != std::errc())
        return 0.0;
    return result;
}

bool typeIs (const juce::Identifier& type, const juce::Identifier& name)
{
    // Identical identifiers take the quick path; otherwise "PARAM" and "param" both match Param.
    return type == name || type.toString().equalsIgnoreCase (name.toString());
}

// Copies the listed properties (the first of repeated names), counting the rest.
template <typename IsKnown>
void copyKnownProperties (const juce::ValueTree& source, juce::ValueTree& target, IsKnown isKnown,
                          StateCodec::Dropped* dropped)
{
    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto name = source.getPropertyName (i);
        // Unknown names and names the target already has are counted in attributes rather than
        // copied.
        if (isKnown (name) && ! target.hasProperty (name))
            target.setProperty (name, source.getProperty (name), nullptr);
        else if (dropped != nullptr)
            ++dropped->attributes;
    }
}

// The element's children are never visited; a subtree counts as 1 however large.
void countDroppedTree (const juce::ValueTree&, StateCodec::Dropped* dropped)
{
    // One for the element: what it held went with it.
    if (dropped != nullptr)
        ++dropped->elements;
}

juce::ValueTree filterParameter (const juce::ValueTree& source, const juce::Identifier& type, StateCodec::Dropped* dropped)
{
    // A parameter keeps only id and value. For example, <PARAM id="gain" value="0.5"
    // x="1"><y/></PARAM> keeps id and value and counts one attribute and one element as dropped.
    juce::ValueTree param (type);
    copyKnownProperties (
        source, param, [] (const juce::Identifier& n) { return n == stateIds::id || n == stateIds::value; }, dropped);
    for (const auto& child : source)
        countDroppedTree (child, dropped);
    return param;
}

juce::ValueTree filterPreviousValues (const juce::ValueTree& source, StateCodec::Dropped* dropped)
{
    juce::ValueTree previous (stateIds::previousValues);
    copyKnownProperties (
        source, previous, [] (const juce::Identifier& n) { return n == stateIds::version; }, dropped);
    // Every child is an entry, whatever its type; it is written back as "Param".
    for (const auto& child : source)
        previous.appendChild (filterParameter (child, stateIds::previousValue, dropped), nullptr);
    return previous;
}

juce::ValueTree filterFavourites (const juce::ValueTree& source, StateCodec::Dropped* dropped)
{
    juce::ValueTree favourites (stateIds::favourites);
    // The predicate is always false, so every attribute of the favourites element is counted as
    // dropped.
    copyKnownProperties (
        source, favourites, [] (const juce::Identifier&) { return false; }, dropped);
    for (const auto& child : source)
    {
        // Every child is a slot, whatever its type.
        juce::ValueTree slot (stateIds::slot);
        copyKnownProperties (
            child, slot, [] (const juce::Identifier& n) {
                return n == stateIds::index || n == stateIds::occupied || n == stateIds::name;
            },
            dropped);

        for (int i = 0; i < child.getNumChildren(); ++i)
        {
            // Only a slot's first child is taken, read as a parameter state whatever its type;
            // each later child is counted as a dropped element.
            if (i == 0)
                slot.appendChild (StateCodec::filterParameterState (child.getChild (0), dropped), nullptr);
            else
                countDroppedTree (child.getChild (i), dropped);
        }
        favourites.appendChild (slot, nullptr);
    }
    return favourites;
}
juce::ValueTree filterCompare (const juce::ValueTree& source, StateCodec::Dropped* dropped)
{
    juce::ValueTree compare (stateIds::compare);
    copyKnownProperties (
        source, compare, [] (const juce::Identifier& n) { return n == stateIds::active; }, dropped);
    for (int i = 0; i < source.getNumChildren(); ++i)
    {
        // As with a favourite slot, the compare element's first child is its parameter state and
        // any further children are dropped.
        if (i == 0)
            compare.appendChild (StateCodec::filterParameterState (source.getChild (0), dropped), nullptr);
        else
            countDroppedTree (source.getChild (i), dropped);
    }
    return compare;
}

// Elements and attributes as they stand. Unlike the framework's conversion
// this skips text (which it asserts on), keeps the first of repeated
// attributes (the one every reader sees) and takes no "base64:" name as binary.
juce::ValueTree plainTreeFromXml (const juce::XmlElement& xml)
{
    // The tag name becomes the type exactly as written, so differences of case are settled later
    // by typeIs.
    juce::ValueTree tree (xml.getTagName());
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const juce::Identifier name (xml.getAttributeName (i));
        if (! tree.hasProperty (name))
            tree.setProperty (name, xml.getAttributeValue (i), nullptr);
    }
    for (const auto* child : xml.getChildIterator())
        if (! child->isTextElement())
            tree.appendChild (plainTreeFromXml (*child), nullptr);
    return tree;
}
} // namespace

bool StateCodec::isStateProperty (const juce::Identifier& name)
{
    // These are the only attributes a state or parameter state keeps; any other name counts as
    // dropped.
    return name == stateIds::instanceSeed || name == stateIds::selectedSkin || name == stateIds::editorWidth
           || name == stateIds::lastPresetName || name == stateIds::lastPresetSource || name == stateIds::lastPresetFile
           || name == stateIds::presetModified;
}

juce::ValueTree StateCodec::filterParameterState (const juce::ValueTree& source, Dropped* dropped)
{
    // An invalid source gives an invalid tree, which toParameterState hands straight back.
    if (! source.isValid())
        return {};

    juce::ValueTree state (stateIds::state);
    copyKnownProperties (source, state, isStateProperty, dropped);
    for (const auto& child : source)
    {
        // Unlike stateFromXml, this accepts no nested previous-value, favourite or compare
        // sections; they count as dropped elements.
        if (typeIs (child.getType(), stateIds::param))
            state.appendChild (filterParameter (child, stateIds::param, dropped), nullptr);
        else
            countDroppedTree (child, dropped);
    }
    return state;
}

juce::ValueTree StateCodec::stateFromXml (const juce::XmlElement& xml, Dropped* dropped)
{
    // The root tag is compared ignoring case; any other root gives an invalid tree, and decode
    // then returns empty.
    if (! BoundedXml::hasTagIgnoringCase (xml, stateIds::state.toString()))
        return {};

    const auto source = plainTreeFromXml (xml);

    juce::ValueTree state (stateIds::state);
    copyKnownProperties (source, state, isStateProperty, dropped);
    for (const auto& child : source)
    {
        const auto type = child.getType();
        if (typeIs (type, stateIds::param))
            state.appendChild (filterParameter (child, stateIds::param, dropped), nullptr);
        else if (typeIs (type, stateIds::previousValues))
            state.appendChild (filterPreviousValues (child, dropped), nullptr);
        else if (typeIs (type, stateIds::favourites))
            state.appendChild (filterFavourites (child, dropped), nullptr);
        else if (typeIs (type, stateIds::compare))
            state.appendChild (filterCompare (child, dropped), nullptr);
        else
            countDroppedTree (child, dropped);
    }
    return state;
}

juce::ValueTree StateCodec::parameterStateFromXml (const juce::XmlElement& xml, Dropped* dropped)
{
    if (xml.isTextElement())
        return {};
    return filterParameterState (plainTreeFromXml (xml), dropped);
}

std::unique_ptr<juce::XmlElement> StateCodec::parseChunkText (const void* data, int sizeInBytes)
{
    // A chunk needs 4 bytes of magic, 4 of stored length and at least one text byte, so 8 bytes or
    // fewer are refused.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    // The stored length is read as an int, so a value of 2^31 or more comes out negative and is
    // refused along with zero.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    // The text is the shorter of what is present and what is stored: a 108-byte chunk storing 50
    // gives 50, and storing 500 gives 100.
    const auto textLength = (size_t) juce::jmin (sizeInBytes - 8, storedLength);
    // The frame counts the text's terminating zero.
    if (textLength > StateLimits::chunk.maxBytes + 1)
        return {};

    return BoundedXml::parse (BoundedXml::decodeUtf8 (bytes + 8, textLength), StateLimits::chunk);
}

juce::ValueTree StateCodec::decode (const void* data, int sizeInBytes, Dropped* dropped)
{
    const auto xml = parseChunkText (data, sizeInBytes);
    if (xml == nullptr)
        return {};

    auto tree = stateFromXml (*xml, dropped);
    if (! tree.isValid())
        return {};

    // Each repeated section keeps its last copy, just as removeShadowedParameters keeps the last
    // Param of each id.
    removeShadowedParameters (tree);
    replaceNonFiniteParameterValues (tree);
    keepLastChildOfType (tree, stateIds::previousValues);
    keepLastChildOfType (tree, stateIds::favourites);
    keepLastChildOfType (tree, stateIds::compare);
    return tree;
}

void StateCodec::encode (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    // The block is emptied first, so a state that yields no XML leaves it empty rather than
    // holding older data.
    destination.reset();
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void StateCodec::replaceNonFiniteParameterValues (juce::ValueTree& tree)
{
    // Iterative: a tree's depth is whatever its source made it.
    std::vector<juce::ValueTree> pending { tree };
    while (! pending.empty())
    {
        auto node = pending.back();
        pending.pop_back();

        if (const auto* v = node.getPropertyPointer (stateIds::value))
        {
            // Text with an exponent becomes a number here, so nothing later parses it.
            const bool hasExponent = v->isString() && v->toString().containsAnyOf ("eE");
            // For example, "2.5e-1" is stored back as the number 0.25, and "1e999" reads 0 and is
            // stored as 0.0.
            const double number = hasExponent ? parseStoredNumber (v->toString()) : (double) *v;
            if (! std::isfinite (number))
                node.setProperty (stateIds::value, 0.0, nullptr);
            else if (hasExponent)
                node.setProperty (stateIds::value, number, nullptr);
        }

        // Children are pushed last to first, so they are popped in document order.
        for (int i = node.getNumChildren(); --i >= 0;)
            pending.push_back (node.getChild (i));
    }
}

void StateCodec::keepLastChildOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    // The walk runs from the end, so the first match met is the last child and every earlier one
    // is removed; for children [Favourites, Param, Favourites], index 0 goes.
    bool lastSeen = false;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        if (tree.getChild (i).getType() != type)
            continue;
        if (lastSeen)
            tree.removeChild (i, nullptr);
        lastSeen = true;
    }
}

void StateCodec::removeChildrenOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    // Walking backwards keeps removals from shifting the indices still to be visited.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).getType() == type)
            tree.removeChild (i, nullptr);
}

juce::ValueTree StateCodec::toParameterState (const juce::ValueTree& source)
{
    // Here nothing is counted as dropped, and repeated sections are not reduced, unlike in decode.
    auto state = filterParameterState (source);
    if (! state.isValid())
        return {};
    removeShadowedParameters (state);
    replaceNonFiniteParameterValues (state);
    return state;
}

void StateCodec::removeShadowedParameters (juce::ValueTree& tree)
{
    // Only direct children whose type is exactly Param are considered. The last one of each id is
    // kept: with id "gain" at indexes 2 and 5, index 2 is removed.
    std::set<juce::String> seen;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (child.hasType (stateIds::param) && ! seen.insert (child.getProperty (stateIds::id).toString()).second)
            tree.removeChild (i, nullptr);
    }
}

} // namespace ombrix
