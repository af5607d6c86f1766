// The guide text the bundle ships: one section per faceplate section in signal order
// plus the general chapters, its mark-up limited to what the guide popup understands,
// and every control printed on the faceplate explained somewhere.

#include <gtest/gtest.h>

#include "gui/window/OmbrixGuidePopup.h"

namespace
{
using ombrix::gui::OmbrixGuidePopup;

// Every test reads the guide file that ships inside the built bundle, found under the path the
// build passes in as OMBRIX_VST3_PATH.
const juce::File guideFile = juce::File (OMBRIX_VST3_PATH).getChildFile ("Contents/Resources/configs/guide_text.txt");

OmbrixGuidePopup::ProcessedGuide processedGuide()
{
    // Runs the raw file through the popup's own processing, so the tests check what the popup
    // would show: the text with its mark-up handled, plus each section's title and character
    // offset.
    return OmbrixGuidePopup::processGuideText (guideFile.loadFileAsString());
}

TEST (GuideText, SectionsFollowTheFaceplateInSignalOrder)
{
    // Checked first, so that a missing file fails here rather than as fourteen absent titles.
    ASSERT_TRUE (guideFile.existsAsFile());
    juce::StringArray titles;
    for (const auto& section : processedGuide().sections)
        titles.add (section.title);

    // Fourteen titles: the general opening chapter, the faceplate sections in signal order, then
    // the two closing chapters.
    const juce::StringArray expected { "Getting started", "Input", "Input transformer", "Filter", "Sub compressor",
                                       "HF compressor", "HF soft clip", "Compressor", "EQ", "Width",
                                       "Output transformer", "Output", "Presets and favourites",
                                       "Oversampling and latency" };
    // The titles are compared as one joined string, so a failure prints the whole order side by
    // side.
    EXPECT_EQ (titles.joinIntoString (" | "), expected.joinIntoString (" | "));
}

TEST (GuideText, NoMarkUpIsLeftInTheShownText)
{
    const auto guide = processedGuide();
    juce::StringArray lines;
    lines.addLines (guide.text);
    // This keeps a nearly empty guide from passing the mark-up loop below without checking
    // anything.
    ASSERT_GT (lines.size(), 100);
    int rules = 0;
    for (const auto& line : lines)
    {
        // A line that is exactly 40 copies of this one character is a section rule made by the
        // processing. It is counted and kept out of the mark-up checks.
        if (line == juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe2\x94\x80")), 40))
        {
            ++rules;
            continue;
        }
        EXPECT_FALSE (line.containsChar ('*')) << line << ": an unpaired or single asterisk stays visible";
        EXPECT_FALSE (line.startsWithChar ('#')) << line << ": a heading marker the guide does not know";
        EXPECT_FALSE (line.contains ("__")) << line;
        EXPECT_FALSE (line.containsChar ('`') || line.containsChar ('[')) << line << ": mark-up the guide shows as text";
    }
    // Fourteen sections need at least 13 rules to separate them.
    EXPECT_GE (rules, 13) << "a rule between the sections";

    // Each section's offset lands on its heading in the shown text.
    for (const auto& section : guide.sections)
        EXPECT_TRUE (guide.text.substring (section.charOffset).startsWith (section.title)) << section.title;
}

TEST (GuideText, ExplainsEveryControlPrintedOnTheFaceplate)
{
    const auto text = processedGuide().text;
    // Each label only has to appear somewhere in the text, so a short one such as "GR" or "LOW" is
    // also met inside a longer word.
    for (const char* label : { "GAIN", "CIRCUIT", "TRUERAIL", "DRIVE", "HIGH CUT", "LOW CUT", "MODEL", "SHARP", "PRE TX",
                               "THRESHOLD", "RATIO", "ATTACK", "RELEASE", "X-OVER", "MAKEUP", "PARALLEL", "SOFT KNEE",
                               "POST COMP", "LINK L/R", "TUBE", "DPX", "SOFT", "PRE COMP", "HIGH", "MID HIGH", "MID LOW",
                               "LOW", "FREQ", "WIDTH", "SPACE", "MONO SUM", "CORRELATION", "MIX", "AUTO GAIN", "NOISE",
                               "DEVICE AGE", "OVERSAMPLING", "SKIN", "GUIDE", "CLIP", "GR", "VU", "M1166", "C9049",
                               "K1166", "L1544", "A2503", "SLL", "Nevy", "Amok", "APY", "Maney", "Pultey", "SllAmok",
                               "600", "150", "OPEN", "2x", "4x", "8x", "16x", "SHORT", "INTEG", "RANGE", "PEAK",
                               "INPUT", "LUFS", "dBTP", "dBFS" })
        EXPECT_TRUE (text.contains (label)) << label;
}
} // namespace
