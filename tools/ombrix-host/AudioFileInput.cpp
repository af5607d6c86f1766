/*
 * Reads an audio file into a float buffer through the framework's basic format readers. It first
 * refuses readers whose channel count, length or bit depth is out of range. For WAV files it walks
 * the RIFF chunk list itself to find where the data chunk starts. It refuses the file when the
 * reader's frame count times bytes per frame exceeds the bytes after that point. Only after these
 * checks is the buffer sized and filled.
 */
#include "AudioFileInput.h"

#include <cstring>
#include <limits>

namespace ombrix::host
{
namespace
{
// True only when all four bytes of a chunk id arrive.
bool readId (juce::InputStream& in, char (&id)[4])
{
    return in.read (id, 4) == 4;
}

// Compares exactly four bytes, so `name` needs no terminator within the id.
bool isId (const char (&id)[4], const char* name) { return std::memcmp (id, name, 4) == 0; }

// Where a RIFF/RF64 WAV file's audio data starts; found is false when the file is no such
// WAV or its chunks end before the data chunk.
struct WavDataChunk
{
    bool found = false;
    juce::int64 start = 0;
};

// Reads from the stream's current position, which must be the file's start.
WavDataChunk findWavDataChunk (juce::InputStream& in)
{
    char riff[4], wave[4];
    if (! readId (in, riff) || (! isId (riff, "RIFF") && ! isId (riff, "RF64")))
        return {};
    // Skips the RIFF size field; the walk below bounds itself by chunk count and stream end
    // instead.
    in.readInt();
    if (! readId (in, wave) || ! isId (wave, "WAVE"))
        return {};

    // A bounded walk: a file of chunks that never reach the data is not read for ever.
    for (int chunks = 0; chunks < 10000 && ! in.isExhausted(); ++chunks)
    {
        char id[4];
        if (! readId (in, id))
            return {};
        // The size is read as unsigned 32-bit, so a size of 0x80000000 or more becomes a large
        // positive skip instead of a negative one.
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto contentStart = in.getPosition();

        if (isId (id, "data"))
            return { true, contentStart };

        // Chunks are padded to an even length: a 7-byte chunk is followed by one pad byte, so the
        // next id starts at contentStart + 8. A seek that fails ends the search.
        if (! in.setPosition (contentStart + size + (size & 1)))
            return {};
    }
    return {};
}
} // namespace

bool readWholeAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read audio file " + file.getFullPathName();
        return false;
    }
    // The length must fit in an int because the buffer and the read below take int sample counts.
    // Fewer than 8 bits per sample would make the byte arithmetic below zero.
    if (reader->numChannels < 1 || reader->numChannels > 64 || reader->lengthInSamples < 0
        || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() || reader->bitsPerSample < 8)
    {
        error = "unsupported audio file " + file.getFullPathName();
        return false;
    }

    if (reader->getFormatName() == juce::WavAudioFormat().getFormatName())
    {
        juce::FileInputStream in (file);
        const auto data = in.openedOk() ? findWavDataChunk (in) : WavDataChunk {};
        // For example, 24-bit stereo gives 2 * (24 / 8) = 6 bytes per frame.
        const auto frameBytes = (juce::int64) reader->numChannels * (reader->bitsPerSample / 8);
        const auto promised = reader->lengthInSamples * frameBytes;
        // `held` counts every byte from the data chunk's start to the file's end, chunks after the
        // audio included, and is never negative.
        const auto held = data.found ? std::max ((juce::int64) 0, file.getSize() - data.start) : 0;
        if (! data.found || promised > held)
        {
            error = "damaged or truncated WAV file " + file.getFullPathName() + ": its header promises "
                    + juce::String (promised) + " bytes of audio, the file holds " + juce::String (held);
            return false;
        }
    }

    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // The last two arguments read the reader's left and right channels; the buffer has exactly the
    // reader's channel count.
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
    {
        error = "cannot read the audio of " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace ombrix::host
