/*
 * Turns a host chunk into a state tree. It checks the 8-byte header (magic, then a stored text
 * length), parses the text with the bounded XML reader, gives the root the state type, then runs
 * the shared repairs and keeps only the last previous-values and favourites children.
 * toParameterState runs the same repairs on a deep copy and strips both of those children instead.
 * The repairs that reach every depth walk the tree with an explicit stack, so a deeply nested
 * source cannot exhaust the call stack.
 */
#include "processor/StateCodec.h"
#include "processor/BoundedXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace ombrix
{
namespace
{
    // Hands back the source itself when its type already matches; otherwise builds a new tree of
    // the wanted type carrying the source's properties and children.
    juce::ValueTree withType (const juce::ValueTree& source, const juce::Identifier& type)
    {
        if (source.getType() == type)
            return source;
        juce::ValueTree copy (type);
        copy.copyPropertiesAndChildrenFrom (source, nullptr);
        return copy;
    }
} // namespace

// Canonicalising runs before removing shadowed parameters, so a child spelled "param" becomes
// "PARAM" first and then takes part in the duplicate-id check.
void StateCodec::repair (juce::ValueTree& tree)
{
    removeDuplicateProperties (tree);
    canonicaliseChildTypes (tree);
    removeShadowedParameters (tree);
    replaceNonFiniteParameterValues (tree);
}

juce::ValueTree StateCodec::decode (const void* data, int sizeInBytes)
{
    // A chunk of 8 bytes or fewer holds at most the header and no text.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    // A stored length of zero, or one that reads as negative once cast to int, is rejected.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    // The text is clamped to the bytes actually present: a 108-byte chunk claiming 500 bytes
    // decodes 100.
    const auto textLength = juce::jmin (sizeInBytes - 8, storedLength);
    if (textLength > BoundedXml::maxTextBytes)
        return {};

    const auto xml = BoundedXml::parse (BoundedXml::decodeUtf8 (bytes + 8, (size_t) textLength));
    if (xml == nullptr || ! BoundedXml::hasTagIgnoringCase (*xml, stateIds::state.toString()))
        return {};

    // The root tag matched ignoring case; withType gives it the exact spelling.
    auto tree = withType (juce::ValueTree::fromXml (*xml), stateIds::state);
    if (! tree.isValid())
        return {};

    repair (tree);
    // Trimming follows repair, so a child renamed to the exact spelling is counted too.
    keepLastChildOfType (tree, stateIds::previousValues);
    keepLastChildOfType (tree, stateIds::favourites);
    return tree;
}

void StateCodec::encode (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    // Emptied first, so if createXml yields nothing the destination stays empty.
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
            if (! std::isfinite ((double) *v))
                node.setProperty (stateIds::value, 0.0, nullptr);

        // Children pushed last-to-first, so they are popped and visited in document order.
        for (int i = node.getNumChildren(); --i >= 0;)
            pending.push_back (node.getChild (i));
    }
}

void StateCodec::keepLastChildOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    bool lastSeen = false;
    // The backward scan meets the last matching child first; removing at i never shifts an index
    // not yet visited.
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
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).getType() == type)
            tree.removeChild (i, nullptr);
}

juce::ValueTree StateCodec::toParameterState (const juce::ValueTree& source)
{
    if (! source.isValid())
        return {};

    // Works on a deep copy, so the caller's tree is never changed.
    auto copy = withType (source.createCopy(), stateIds::state);
    repair (copy);
    removeChildrenOfType (copy, stateIds::previousValues);
    removeChildrenOfType (copy, stateIds::favourites);
    return copy;
}

void StateCodec::removeDuplicateProperties (juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> pending { tree };
    while (! pending.empty())
    {
        auto node = pending.back();
        pending.pop_back();

        const int count = node.getNumProperties();
        // Names in order of first appearance; the rebuild below re-adds them in that order.
        std::vector<juce::Identifier> names;
        names.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            const auto name = node.getPropertyName (i);
            if (std::find (names.begin(), names.end(), name) == names.end())
                names.push_back (name);
        }

        if ((int) names.size() != count)
        {
            // Values are read before every property is removed; getProperty returns the first of
            // any repeated name.
            std::vector<juce::var> values;
            for (const auto& name : names)
                values.push_back (node.getProperty (name));
            node.removeAllProperties (nullptr);
            for (size_t i = 0; i < names.size(); ++i)
                node.setProperty (names[i], values[i], nullptr);
        }

        for (int i = node.getNumChildren(); --i >= 0;)
            pending.push_back (node.getChild (i));
    }
}

void StateCodec::removeShadowedParameters (juce::ValueTree& tree)
{
    std::set<juce::String> seen;
    // Scanning backwards, the first id inserted belongs to the last PARAM child; any earlier child
    // with that id fails the insert and is removed.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (child.hasType (stateIds::param) && ! seen.insert (child.getProperty (stateIds::id).toString()).second)
            tree.removeChild (i, nullptr);
    }
}

void StateCodec::canonicaliseChildTypes (juce::ValueTree& tree)
{
    static const juce::Identifier known[] = { stateIds::param, stateIds::previousValues, stateIds::favourites };

    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);
        const auto type = child.getType().toString();
        for (const auto& name : known)
        {
            // Only names that differ in case alone, such as "param" becoming "PARAM". The child is
            // reinserted at the same index, so sibling order is kept.
            if (type != name.toString() && type.equalsIgnoreCase (name.toString()))
            {
                tree.removeChild (i, nullptr);
                tree.addChild (withType (child, name), i, nullptr);
                break;
            }
        }
    }
}

} // namespace ombrix
