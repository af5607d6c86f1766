#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace ombrix::host
{

// Reads a whole audio file into memory, trusting no header. A WAV file's header says how
// long its audio is, and a hostile or truncated one says more than the file holds: that
// is refused before anything is sized, so it can neither make the buffer huge nor make the
// reader run past the audio the file has. False with a message in `error` on any failure.
bool readWholeAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error);

} // namespace ombrix::host
