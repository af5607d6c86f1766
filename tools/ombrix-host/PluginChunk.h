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

inline PluginChunk readPluginChunk (juce::AudioPluginInstance& instance)
{
    PluginChunk chunk;
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    if (instance.getPluginDescription().pluginFormatName == "LV2")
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
