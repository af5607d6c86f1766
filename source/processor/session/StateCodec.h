#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "support/BoundedXml.h"
#include "processor/parameters/ParameterLayout.h"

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
inline const juce::Identifier lastPresetFile { "lastPresetFile" };
inline const juce::Identifier presetModified { "presetModified" };

inline const juce::Identifier previousValues { "OmbrixPreviousValues" };
inline const juce::Identifier previousValue { "Param" };
inline const juce::Identifier version { "version" };

inline const juce::Identifier favourites { "Favourites" };
inline const juce::Identifier slot { "Slot" };
inline const juce::Identifier index { "index" };
inline const juce::Identifier occupied { "occupied" };
inline const juce::Identifier name { "name" };

// The A/B comparison: which one is active ("A" or "B") and the other one's state.
inline const juce::Identifier compare { "OmbrixCompare" };
inline const juce::Identifier active { "active" };
} // namespace stateIds

// What a state chunk or preset file may hold, derived from the largest state
// the plug-in writes itself (every parameter, a previous value for each, five
// occupied favourites, names at their longest and escaped at their widest)
// with a margin of two on every count. A chunk within these restores and saves
// in well under a millisecond per kilobyte; anything larger is not ours.
struct StateLimits
{
    static constexpr int parameters = numParameters;
    static constexpr int favourites = 5;
    static constexpr int rootProperties = 7; // seed, skin, width, preset name, source, file, modified

    // Names the user gives (presets, favourites) are kept to this many characters.
    static constexpr int maxNameCharacters = 256;
    static juce::String limitName (const juce::String& name)
    {
        return name.length() > maxNameCharacters ? name.substring (0, maxNameCharacters) : name;
    }

    // The path of the preset file loaded; a longer one is not kept at all, as a cut
    // path would name another file.
    static constexpr int maxPathCharacters = 1024;
    static juce::String limitPath (const juce::String& path)
    {
        return path.length() > maxPathCharacters ? juce::String() : path;
    }

    static constexpr size_t maxIdBytes = 32;                             // the longest parameter identifier is 24
    static constexpr size_t maxNumberBytes = 24;                         // a double as the framework writes it
    static constexpr size_t nameBytes = (size_t) maxNameCharacters * 10; // each character as "&#1114111;"
    static constexpr size_t parameterBytes = sizeof ("<PARAM id=\"\" value=\"\"/>") + maxIdBytes + maxNumberBytes;
    static constexpr size_t pathBytes = (size_t) maxPathCharacters * 10;
    static constexpr size_t parameterStateBytes = 256 + 2 * nameBytes + pathBytes + parameters * parameterBytes;
    static constexpr size_t slotBytes = 64 + nameBytes + parameterStateBytes;
    static constexpr size_t largestStateBytes = parameterStateBytes + 64 + parameters * parameterBytes + 32 + favourites * slotBytes
                                                + 64 + parameterStateBytes;

    static constexpr int largestDepth = 5;                 // state, favourites, slot, state, parameter
    static constexpr int largestChildren = parameters + 3; // the parameters, previous values, favourites, A/B
    static constexpr int largestAttributes = rootProperties;

    static constexpr int margin = 2;
    static constexpr XmlLimits chunk { margin * largestStateBytes, margin* largestDepth,
                                       margin* largestAttributes, margin* largestChildren };

    // A preset document: header, root with five attributes, the state two levels
    // down, indented, one parameter per line.
    static constexpr size_t largestPresetBytes = 512 + 4 * nameBytes + parameterStateBytes + parameters * 16;
    static constexpr XmlLimits presetFile { margin * largestPresetBytes, margin*(largestDepth - 1),
                                            margin* largestAttributes, margin* largestChildren };
};

// Turns the host's state chunk into a tree and back, and the repairs that
// every applied state goes through. Pure functions on private trees.
struct StateCodec
{
    // What a restore dropped because the state format does not define it.
    struct Dropped
    {
        int attributes = 0, elements = 0;
        bool any() const noexcept { return attributes > 0 || elements > 0; }
    };

    // The framework's binary XML frame ("VC2!", 32-bit length, UTF-8 text).
    static constexpr juce::uint32 magic = 0x21324356;

    // The tree in a chunk, or an invalid tree when the chunk is rejected (too
    // short, wrong magic, empty or oversized text, not XML, too deeply nested,
    // or a root other than the state ignoring case). An accepted tree has the
    // type "OMBRIX_STATE", known child names in their own spelling, at most
    // one previous-values and one favourites child (the last ones), and no
    // non-finite "value" anywhere.
    // Only what the state format defines is kept: the six root properties,
    // "PARAM" children with "id" and "value", the previous values and the
    // favourite slots with their own properties and one parameter state each;
    // everything else is dropped and counted in 'dropped'.
    static juce::ValueTree decode (const void* data, int sizeInBytes, Dropped* dropped = nullptr);

    // The parsed document of a chunk's text, within StateLimits::chunk; null otherwise.
    static std::unique_ptr<juce::XmlElement> parseChunkText (const void* data, int sizeInBytes);

    // The host state defined by the format, built from a parsed document (tags
    // compared ignoring case, property names exactly, the first of repeated
    // properties kept). An invalid tree when the root is not a state.
    static juce::ValueTree stateFromXml (const juce::XmlElement& xml, Dropped* dropped = nullptr);

    // A parameter state from a parsed element whatever its tag (a preset's state).
    static juce::ValueTree parameterStateFromXml (const juce::XmlElement& xml, Dropped* dropped = nullptr);

    // A parameter state (root properties and "PARAM" children) from any tree,
    // everything else dropped and counted.
    static juce::ValueTree filterParameterState (const juce::ValueTree& source, Dropped* dropped = nullptr);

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

    // The host-state properties, in the order they are written.
    static bool isStateProperty (const juce::Identifier& name);

    // Keeps only the last "PARAM" child of each identifier, the one the framework
    // applies; an earlier copy would be saved stale and the state would never settle.
    static void removeShadowedParameters (juce::ValueTree& tree);
};

} // namespace ombrix
