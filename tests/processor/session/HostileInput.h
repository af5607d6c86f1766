/*
 * Supplies fuzzing inputs: two fixed XML texts, one shaped like a saved state and one like a
 * preset file, and a seeded mutator that damages bytes of a text or of a binary chunk. mutateText
 * and mutateChunk each run one to four rounds of the private mutate step on a copy, leaving their
 * argument unchanged. mutateChunk keeps the first eight bytes as a header, mutates only what
 * follows, and may then alter the header. All randomness comes from one juce::Random, so the same
 * seed and the same sequence of calls give the same bytes.
 */
#pragma once

#include <juce_core/juce_core.h>

#include "processor/session/StateCodec.h"

namespace ombrix::testing
{

// A state as hosts see it: parameters, properties, previous values and an occupied favourite.
inline juce::String representativeStateXml()
{
    // Built once and used twice, at the top level and inside slot 1's OMBRIX_STATE, so the
    // occupied favourite holds the same five values as the live state.
    juce::String params;
    for (const auto* id : { "input-gain", "input-circuit-selector", "compressor-makeup", "compressor-soft", "output-oversampling" })
        params << "<PARAM id=\"" << id << "\" value=\"1.0\"/>";

    // The preset name is written as &amp; so a parsed name contains a literal ampersand; slots 2
    // to 5 are present but unoccupied with empty names.
    return "<OMBRIX_STATE ombrixInstanceSeed=\"1f2e3d4c5b6a7988\" selectedSkin=\"amok\" editorWidth=\"1200\" "
           "lastPresetName=\"Mix &amp; Master\" lastPresetSource=\"user\" presetModified=\"1\">"
           + params
           + "<OmbrixPreviousValues version=\"1\"><Param id=\"input-gain\" value=\"-3.0\"/><Param id=\"compressor-makeup\" value=\"0.4\"/></OmbrixPreviousValues>"
             "<Favourites><Slot index=\"1\" occupied=\"1\" name=\"One\"><OMBRIX_STATE>"
           + params + "</OMBRIX_STATE></Slot>"
                      "<Slot index=\"2\" occupied=\"0\" name=\"\"/><Slot index=\"3\" occupied=\"0\" name=\"\"/>"
                      "<Slot index=\"4\" occupied=\"0\" name=\"\"/><Slot index=\"5\" occupied=\"0\" name=\"\"/></Favourites>"
                      "</OMBRIX_STATE>";
}

// Uses CRLF line endings and nests the parameters as OmbrixPreset, then OmbrixState, then
// OMBRIX_STATE.
inline juce::String representativePresetXml()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<OmbrixPreset version=\"1\" name=\"Fuzz\" author=\"\" category=\"\" created=\"2026-01-01T00:00:00.000Z\">\r\n"
           "  <OmbrixState>\r\n    <OMBRIX_STATE>\r\n"
           "      <PARAM id=\"input-gain\" value=\"2.5\"/>\r\n"
           "      <PARAM id=\"compressor-makeup\" value=\"-1.0\"/>\r\n"
           "      <PARAM id=\"input-circuit-selector\" value=\"2.0\"/>\r\n"
           "    </OMBRIX_STATE>\r\n  </OmbrixState>\r\n</OmbrixPreset>\r\n";
}

// Byte-level mutations that favour what breaks XML readers: structure
// tokens, non-finite numbers, splices that repeat parts (growth) and deep
// nesting. Seeded, so every failure reproduces.
class Mutator
{
public:
    // The seed is the only input to the generator, so each failing case can be replayed.
    explicit Mutator (juce::int64 seed) : random (seed) {}

    juce::MemoryBlock mutateText (const juce::String& text)
    {
        juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // nextInt (4) yields 0 to 3, so there are one to four rounds.
        const int rounds = 1 + random.nextInt (4);
        for (int r = 0; r < rounds; ++r)
            mutate (bytes);
        return bytes;
    }

    // Mutates the text of a binary XML chunk and, now and then, its header.
    juce::MemoryBlock mutateChunk (const juce::MemoryBlock& chunk)
    {
        // The first eight bytes count as the header and only the bytes after them are mutated, so
        // the chunk must hold at least eight bytes.
        juce::MemoryBlock text (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 8);
        const int rounds = 1 + random.nextInt (4);
        for (int r = 0; r < rounds; ++r)
            mutate (text);

        juce::MemoryBlock result (chunk.getData(), 8);
        result.append (text.getData(), text.getSize());
        // Of the 20 outcomes, 0 rewrites one random header byte, 1 cuts the whole result to a
        // random length from 0 to its size, 2 to 10 keep the copied header, and 11 to 19 store the
        // mutated text's length.
        const int headerMutation = random.nextInt (20);
        if (headerMutation == 0)
            result[random.nextInt (8)] = (char) random.nextInt (256);
        else if (headerMutation == 1)
            result.setSize ((size_t) random.nextInt ((int) result.getSize() + 1));
        else if (headerMutation > 10)
        {
            // A consistent length for the text, so mutations reach the parser.
            const auto length = (juce::uint32) text.getSize();
            // Writes the uint32 in host byte order into bytes 4 to 7; for example, 300 bytes of
            // mutated text store 300 there.
            result.copyFrom (&length, 4, 4);
        }
        return result;
    }

private:
    void mutate (juce::MemoryBlock& b)
    {
        static const char* const tokens[] = {
            "<",
            ">",
            "</",
            "/>",
            "\"",
            "'",
            "=",
            "&",
            "&amp;",
            "&#0;",
            "&#x110000;",
            "<!--",
            "-->",
            "<![CDATA[",
            "]]>",
            "<?",
            "?>",
            "<!DOCTYPE a [<!ENTITY e \"&e;&e;\">]>",
            "&e;",
            "nan",
            "inf",
            "-inf",
            "1e999",
            "\xff",
            "\xc3",
            "\xe2\x82",
            "\0",
            "OMBRIX_STATE",
            "ombrix_state",
            "PARAM",
            "Favourites",
            "OmbrixPreviousValues",
            "Slot",
            " index=\"3\"",
            " occupied=\"1\"",
            " value=\"nan\"",
            " id=\"output-oversampling\"",
            " editorWidth=\"4001\"",
            "<Favourites><Slot index=\"2\" occupied=\"1\"><OMBRIX_STATE><Favourites/></OMBRIX_STATE></Slot></Favourites>",
        };

        const auto size = (int) b.getSize();
        // nextInt (9) yields 0 to 8; 6 has no case of its own and falls to the swap, so each of
        // the eight actions has a 1 in 9 chance.
        switch (random.nextInt (9))
        {
            case 0: // flip a byte
                if (size > 0)
                    b[random.nextInt (size)] = (char) random.nextInt (256);
                break;
            case 1: // insert a token
            {
                const auto* token = tokens[random.nextInt ((int) std::size (tokens))];
                // The insert position ranges over 0 to size inclusive, so a token can land at the
                // very end. The "\0" token has strlen 0, and jmax turns that into one NUL byte.
                b.insert (token, juce::jmax ((size_t) 1, std::strlen (token)), (size_t) random.nextInt (size + 1));
                break;
            }
            case 2: // delete a range
                if (size > 0)
                {
                    const int start = random.nextInt (size);
                    // Removes 0 to 64 bytes without passing the end: with size 100 and start 90,
                    // at most 10 bytes go.
                    b.removeSection ((size_t) start, (size_t) random.nextInt (juce::jmin (64, size - start) + 1));
                }
                break;
            case 3: // repeat a range somewhere else
                if (size > 0)
                {
                    const int start = random.nextInt (size);
                    // The piece is copied out first because inserting into b can move its bytes;
                    // its length is at most 512 and never past the end.
                    const int length = random.nextInt (juce::jmin (512, size - start) + 1);
                    juce::MemoryBlock piece (static_cast<const char*> (b.getData()) + start, (size_t) length);
                    b.insert (piece.getData(), piece.getSize(), (size_t) random.nextInt (size + 1));
                }
                break;
            case 4: // deep nesting
            {
                // Depth is 1 to 40 half of the time and up to 5000 otherwise; the open and close
                // tags always balance.
                const int depth = 1 + random.nextInt (random.nextBool() ? 40 : 5000);
                juce::String nest = juce::String::repeatedString ("<n>", depth) + juce::String::repeatedString ("</n>", depth);
                b.insert (nest.toRawUTF8(), nest.getNumBytesAsUTF8(), (size_t) random.nextInt (size + 1));
                break;
            }
            case 7: // children right at the per-element limit, one more or one fewer
            {
                // count is maxChildren minus one, maxChildren, or maxChildren plus one.
                const int count = ombrix::StateLimits::chunk.maxChildren - 1 + random.nextInt (3);
                const auto run = juce::String::repeatedString ("<PARAM id=\"input-gain\" value=\"1\"/>", count);
                b.insert (run.toRawUTF8(), run.getNumBytesAsUTF8(), (size_t) random.nextInt (size + 1));
                break;
            }
            case 8: // attributes right at the per-element limit, one more or one fewer
            {
                juce::String run ("<a");
                // The attribute names n0, n1 and so on are distinct, so only the count tests the
                // limit.
                const int count = ombrix::StateLimits::chunk.maxAttributes - 1 + random.nextInt (3);
                for (int i = 0; i < count; ++i)
                    run << " n" << i << "=\"" << i << "\"";
                run << "/>";
                b.insert (run.toRawUTF8(), run.getNumBytesAsUTF8(), (size_t) random.nextInt (size + 1));
                break;
            }
            case 5: // truncate
                // The new size is 0 to size; 0 leaves an empty block.
                b.setSize ((size_t) random.nextInt (size + 1));
                break;
            default: // swap two bytes
                if (size > 1)
                {
                    // a and c may be equal, in which case the swap changes nothing.
                    const int a = random.nextInt (size), c = random.nextInt (size);
                    std::swap (b[a], b[c]);
                }
                break;
        }
    }

    juce::Random random;
};

} // namespace ombrix::testing
