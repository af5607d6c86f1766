#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrix
{

// Names inside the host state chunk, the favourite slots and the preset files.
namespace stateIds
{
    inline const juce::Identifier state { "OMBRIX_STATE" };
    inline const juce::Identifier param { "PARAM" };
    inline const juce::Identifier id { "id" };
    inline const juce::Identifier value { "value" };

    inline const juce::Identifier instanceSeed { "ombrixInstanceSeed" };
    inline const juce::Identifier selectedSkin { "selectedSkin" };
    inline const juce::Identifier editorWidth { "editorWidth" };
    inline const juce::Identifier lastPresetName { "lastPresetName" };
    inline const juce::Identifier lastPresetSource { "lastPresetSource" };
    inline const juce::Identifier presetModified { "presetModified" };

    inline const juce::Identifier previousValues { "OmbrixPreviousValues" };
    inline const juce::Identifier previousValue { "Param" };
    inline const juce::Identifier version { "version" };

    inline const juce::Identifier favourites { "Favourites" };
    inline const juce::Identifier slot { "Slot" };
    inline const juce::Identifier index { "index" };
    inline const juce::Identifier occupied { "occupied" };
    inline const juce::Identifier name { "name" };
} // namespace stateIds

// Turns the host's state chunk into a tree and back, and the repairs that
// every applied state goes through. Pure functions on private trees.
struct StateCodec
{
    // The framework's binary XML frame ("VC2!", 32-bit length, UTF-8 text).
    static constexpr juce::uint32 magic = 0x21324356;

    // The tree in a chunk, or an invalid tree when the chunk is rejected (too
    // short, wrong magic, empty or oversized text, not XML, too deeply nested,
    // or a root other than the state ignoring case). An accepted tree has the
    // type "OMBRIX_STATE", known child names in their own spelling, at most
    // one previous-values and one favourites child (the last ones), and no
    // non-finite "value" anywhere.
    static juce::ValueTree decode (const void* data, int sizeInBytes);

    // The tree as binary XML, replacing the destination's contents.
    static void encode (const juce::ValueTree& state, juce::MemoryBlock& destination);

    // Sets every "value" property, at any depth, that reads as NaN or infinite to 0.
    static void replaceNonFiniteParameterValues (juce::ValueTree& tree);

    // Removes every direct child of the type except the last one.
    static void keepLastChildOfType (juce::ValueTree& tree, const juce::Identifier& type);

    // Removes every direct child of the type.
    static void removeChildrenOfType (juce::ValueTree& tree, const juce::Identifier& type);

    // A deep copy of a parameter state fit to be applied or kept in a slot:
    // type "OMBRIX_STATE" whatever the source's type, without previous values
    // or favourites (so slots never nest), non-finite values repaired.
    // Invalid in, invalid out.
    static juce::ValueTree toParameterState (const juce::ValueTree& source);

    // Every repair a state from outside goes through: repeated property names,
    // the spelling of known child names, shadowed parameters, non-finite values.
    static void repair (juce::ValueTree& tree);

    // Gives direct children whose type matches a state name ignoring case
    // that name's own spelling.
    static void canonicaliseChildTypes (juce::ValueTree& tree);

    // Keeps only the first of properties that share a name, at any depth. XML
    // text can repeat an attribute; the framework then keeps both, reads the
    // first and writes both, so a restored state would never settle.
    static void removeDuplicateProperties (juce::ValueTree& tree);

    // Keeps only the last "PARAM" child of each identifier, the one the framework
    // applies; an earlier copy would be saved stale and the state would never settle.
    static void removeShadowedParameters (juce::ValueTree& tree);
};

} // namespace ombrix
