/*
 * Test helpers for the session tests: a temp folder that deletes itself, a minimal processor whose
 * value tree state holds five parameters under an OMBRIX_STATE root, and a builder for binary XML
 * chunks with a chosen magic and stored length. The processor's state callbacks are empty, so
 * tests reach its parameters through set, get and tree. The chunk builder lets tests forge headers
 * that a decoder must refuse.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>
#include <unistd.h>

namespace ombrix::testing
{

// A fresh folder under the temp directory, removed with everything in it. The name
// carries the process id and a random part: ctest runs tests as parallel processes.
struct TempFolder
{
    // getNonexistentChildFile adds a number if the name is already taken. The folder is created at
    // once, so paths from operator/ point inside a folder that exists.
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("ombrix-sessions-test-" + juce::String ((juce::int64)::getpid())
                                                    + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()),
                                                {}, false))
    {
        folder.createDirectory();
    }

    // Passing false keeps the recursive delete from following symbolic links.
    ~TempFolder() { folder.deleteRecursively (false); }

    // Only builds a path; nothing is created on disk.
    juce::File operator/ (const juce::String& relative) const { return folder.getChildFile (relative); }

    // Creates the file with its parent folders.
    juce::File write (const juce::String& relative, const juce::String& text) const
    {
        auto f = folder.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        // Writes the text as UTF-8 without a byte order mark, with line ends written as \n.
        f.replaceWithText (text, false, false, "\n");
        return f;
    }

    juce::File folder;
};

// A processor with a handful of parameters of each kind, enough to exercise
// preset and state code without the plug-in's full layout.
class SmallParameterProcessor : public juce::AudioProcessor
{
public:
    // No undo manager is given, so parameter changes leave no undo history.
    SmallParameterProcessor()
        : tree (*this, nullptr, "OMBRIX_STATE", makeLayout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The floats span -12 to 12 in 0.1 steps, and each choice defaults to its first entry.
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "input-gain", 1 }, "Input Gain",
                                                                 juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "input-circuit-selector", 1 }, "Circuit",
                                                                  juce::StringArray { "SLL", "Nevy", "Amok", "APY" }, 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "compressor-makeup", 1 }, "Comp Makeup",
                                                                 juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.4f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "compressor-soft", 1 }, "Comp Soft", false));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "output-oversampling", 1 }, "Oversampling",
                                                                  juce::StringArray { "2x", "4x", "8x", "16x" }, 0));
        return layout;
    }

    // Sets a parameter in real units.
    void set (const juce::String& id, float value)
    {
        auto* p = tree.getParameter (id);
        // convertTo0to1 maps real units onto the 0..1 form the setter takes and clamps anything
        // outside the range, so 20 on input-gain ends at 12.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Reads the current value, in real units, from the state's atomic.
    float get (const juce::String& id) const { return tree.getRawParameterValue (id)->load(); }

    const juce::String getName() const override { return "small"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Both state callbacks are empty, so nothing is saved or restored through the processor
    // itself.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

// A chunk in the framework's binary XML frame around the given text.
inline juce::MemoryBlock binaryXmlChunk (const juce::String& text, juce::uint32 magic = 0x21324356,
                                         std::optional<juce::int32> storedLength = {})
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Both header words are written little-endian: first the magic, then the stored length.
    out.writeInt ((int) magic);
    const auto bytes = (int) text.getNumBytesAsUTF8();
    // By default the length counts the UTF-8 bytes plus the terminating zero, so "<a/>" gives 5.
    // storedLength replaces only this word and never changes the text written.
    out.writeInt (storedLength.value_or (bytes + 1));
    out.write (text.toRawUTF8(), (size_t) bytes + 1);
    // flush trims the block to exactly the bytes written.
    out.flush();
    return block;
}

} // namespace ombrix::testing
