#pragma once

// The plug-in's own state chunk (its binary XML) inside what the framework's hosting
// saves for an instance, read and written back for either format:
// - VST3: the hosting keeps the component's stream base64-encoded under "IComponent"
//   of its own XML, and that stream starts with the plug-in's binary XML; whatever
//   follows it is kept as it is.
// - LV2: the hosting saves the plug-in's state properties as Turtle text, where the
//   plug-in keeps its chunk base64-encoded in one string property.

#include <juce_audio_processors/juce_audio_processors.h>

namespace ombrix::host
{

struct PluginChunk
{
    std::unique_ptr<juce::XmlElement> outer, own;
    juce::MemoryBlock trailing;
    juce::String turtle;         // LV2: the whole state text
    juce::Range<int> base64Span; // LV2: where the chunk's base64 text stands in it
};

namespace detail
{
// The plug-in's LV2 state property that holds its chunk.
inline const char* const lv2ChunkProperty = ":StateString>";

inline void readLv2Chunk (const juce::MemoryBlock& state, PluginChunk& chunk)
{
    chunk.turtle = juce::String::fromUTF8 (static_cast<const char*> (state.getData()), (int) state.getSize());
    const int property = chunk.turtle.indexOf (lv2ChunkProperty);
    const int open = property < 0 ? -1 : chunk.turtle.indexOfChar (property, '"');
    const int close = open < 0 ? -1 : chunk.turtle.indexOfChar (open + 1, '"');
    if (close < 0)
        return;

    juce::MemoryBlock own;
    if (own.fromBase64Encoding (chunk.turtle.substring (open + 1, close)))
    {
        chunk.own = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
        chunk.base64Span = { open + 1, close };
    }
}
} // namespace detail

// The plug-in's chunk in a state saved by either format's hosting (`lv2`: Turtle text).
inline PluginChunk readPluginChunk (const juce::MemoryBlock& state, bool lv2)
{
    PluginChunk chunk;
    if (lv2)
    {
        detail::readLv2Chunk (state, chunk);
        return chunk;
    }

    chunk.outer = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (chunk.outer == nullptr || ! chunk.outer->hasTagName ("VST3PluginState"))
        return chunk;

    if (auto* component = chunk.outer->getChildByName ("IComponent"))
    {
        juce::MemoryBlock stream;
        if (stream.fromBase64Encoding (component->getAllSubText()) && stream.getSize() >= 8)
        {
            chunk.own = juce::AudioProcessor::getXmlFromBinary (stream.getData(), (int) stream.getSize());
            const auto ownSize = (size_t) 8 + (size_t) (juce::uint32) juce::ByteOrder::littleEndianInt (static_cast<const char*> (stream.getData()) + 4);
            if (chunk.own != nullptr && ownSize < stream.getSize())
                chunk.trailing.append (static_cast<const char*> (stream.getData()) + ownSize, stream.getSize() - ownSize);
        }
    }
    return chunk;
}

inline bool isLv2 (juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName == "LV2";
}

inline PluginChunk readPluginChunk (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return readPluginChunk (state, isLv2 (instance));
}

/** What a saved state file holds: the plug-in's chunk inside either format's hosting, or
    the plug-in's chunk alone (as a session of another host or format keeps it). */
struct SavedState
{
    enum class Form
    {
        none,
        vst3Hosting,
        lv2Hosting,
        bare
    };
    Form form = Form::none;
    std::unique_ptr<juce::XmlElement> own;
};

inline SavedState readSavedState (const juce::MemoryBlock& file)
{
    SavedState saved;
    if (auto lv2 = readPluginChunk (file, true); lv2.own != nullptr)
        return { SavedState::Form::lv2Hosting, std::move (lv2.own) };
    if (auto vst3 = readPluginChunk (file, false); vst3.own != nullptr)
        return { SavedState::Form::vst3Hosting, std::move (vst3.own) };
    auto bare = juce::AudioProcessor::getXmlFromBinary (file.getData(), (int) file.getSize());
    if (bare != nullptr && ! bare->hasTagName ("VST3PluginState"))
        return { SavedState::Form::bare, std::move (bare) };
    return saved;
}

// Restores the instance from `chunk` with its own XML as it now stands.
inline void writePluginChunk (juce::AudioPluginInstance& instance, const PluginChunk& chunk)
{
    jassert (chunk.own != nullptr);
    juce::MemoryBlock own;
    juce::AudioProcessor::copyXmlToBinary (*chunk.own, own);

    if (chunk.turtle.isNotEmpty())
    {
        const auto text = chunk.turtle.replaceSection (chunk.base64Span.getStart(), chunk.base64Span.getLength(),
                                                       own.toBase64Encoding());
        instance.setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8() + 1);
        return;
    }

    own.append (chunk.trailing.getData(), chunk.trailing.getSize());
    auto* component = chunk.outer->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (own.toBase64Encoding());

    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*chunk.outer, changed);
    instance.setStateInformation (changed.getData(), (int) changed.getSize());
}

} // namespace ombrix::host
