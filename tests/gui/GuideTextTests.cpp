// The guide text the bundle ships: one section per faceplate section in signal order
// plus the general chapters, its mark-up limited to what the guide popup understands,
// and every control printed on the faceplate explained somewhere.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace
{
// The guide is read from the built VST3 bundle, whose path the build passes in OMBRIX_VST3_PATH.
const juce::File guideFile = juce::File (OMBRIX_VST3_PATH).getChildFile ("Contents/Resources/configs/guide_text.txt");

juce::StringArray guideLines()
{
    juce::StringArray lines;
    // A missing file reads as empty text and gives no lines, so only the first test asserts that
    // the file exists.
    lines.addLines (guideFile.loadFileAsString());
    return lines;
}

// A "## " heading names a section up to its first "(" or em dash.
juce::String sectionTitle (const juce::String& line)
{
    // Drops the "## " marker; each stop then cuts at its first occurrence, e.g. "## Filter (high
    // and low cut)" gives "Filter".
    auto title = line.substring (3);
    for (const auto* stop : { "(", "\xe2\x80\x94" })
    {
        // The em dash is written as UTF-8 bytes and decoded, so it matches the text as loaded.
        const int at = title.indexOf (juce::String (juce::CharPointer_UTF8 (stop)));
        if (at >= 0)
            title = title.substring (0, at);
    }
    return title.trim();
}

TEST (GuideText, SectionsFollowTheFaceplateInSignalOrder)
{
    ASSERT_TRUE (guideFile.existsAsFile());
    juce::StringArray titles;
    for (const auto& line : guideLines())
        if (line.startsWith ("## ") && ! line.startsWith ("### "))
            titles.add (sectionTitle (line));

    const juce::StringArray expected { "Getting started", "Input", "Input transformer", "Filter", "Sub compressor",
                                       "HF compressor", "HF soft clip", "Compressor", "EQ", "Width",
                                       "Output transformer", "Output", "Presets and favourites",
                                       "Oversampling and latency" };
    // Joining both lists into one string makes a failure print the whole found and expected order
    // at once.
    EXPECT_EQ (titles.joinIntoString (" | "), expected.joinIntoString (" | "));
}

TEST (GuideText, NoMarkUpIsLeftOnceTheMarkersAreRemoved)
{
    for (const auto& raw : guideLines())
    {
        auto line = raw;
        // Only one leading marker is stripped; the rest of the line must carry none of the mark-up
        // checked below.
        for (const auto* marker : { "### ", "## ", "# " })
            if (line.startsWith (marker))
            {
                line = line.substring ((int) strlen (marker));
                break;
            }
        // Every "**" is removed before the checks, so any '*' still present stands alone, e.g.
        // "***" leaves one.
        line = line.replace ("**", "");
        // Rule lines are skipped, since the long underscore rule would otherwise fail the "__"
        // check.
        if (line.trim() == "---" || line.trim() == "________________________")
            continue;
        EXPECT_FALSE (line.containsChar ('*')) << raw << ": an unpaired or single asterisk stays visible";
        EXPECT_FALSE (line.startsWithChar ('#')) << raw << ": a heading marker the guide does not know";
        EXPECT_FALSE (line.contains ("__")) << raw;
        EXPECT_FALSE (line.containsChar ('`') || line.containsChar ('[')) << raw << ": mark-up the guide shows as text";
    }
    // Bold markers come in pairs on each line.
    for (const auto& line : guideLines())
        EXPECT_EQ (line.length() - line.replace ("**", "").length(), 4 * ((line.length() - line.replace ("**", "").length()) / 4))
            << line;
}

TEST (GuideText, ExplainsEveryControlPrintedOnTheFaceplate)
{
    const auto text = guideFile.loadFileAsString();
    // Each label only has to appear somewhere in the text, with matching case, e.g. "LOW" is met
    // by "LOW CUT".
    for (const char* label : { "GAIN", "CIRCUIT", "TRUERAIL", "DRIVE", "HIGH CUT", "LOW CUT", "MODEL", "SHARP", "PRE TX",
                               "THRESHOLD", "RATIO", "ATTACK", "RELEASE", "X-OVER", "MAKEUP", "PARALLEL", "SOFT KNEE",
                               "POST COMP", "LINK L/R", "TUBE", "DPX", "SOFT", "PRE COMP", "HIGH", "MID HIGH", "MID LOW",
                               "LOW", "FREQ", "WIDTH", "SPACE", "MONO SUM", "CORRELATION", "MIX", "AUTO GAIN", "NOISE",
                               "DEVICE AGE", "OVERSAMPLING", "SKIN", "GUIDE", "CLIP", "GR", "VU", "M1166", "C9049",
                               "K1166", "L1544", "A2503", "SLL", "Nevy", "Amok", "APY", "Maney", "Pultey", "SllAmok",
                               "600", "150", "OPEN", "2x", "4x", "8x", "16x" })
        EXPECT_TRUE (text.contains (label)) << label;
}
} // namespace
