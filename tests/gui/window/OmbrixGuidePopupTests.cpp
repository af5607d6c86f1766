/*
 * Tests for the guide popup, from the text helpers up to the shown window. processGuideLine strips
 * markup from a single line, and processGuideText turns a whole guide into display text plus
 * level-two sections with line indices and character offsets. readGuideText loads the configs
 * file, and gives the missing-guide message when the file is unusable. The widget tests go through
 * GuideFixture, which writes the guide before it builds the popup at its logical size. The popup
 * loads its text on first show. Snapshots are written as PNGs to a "snapshots" folder beside the
 * test executable.
 */
#include <gtest/gtest.h>

#include "gui/TestResourceFolders.h"
#include "gui/window/OmbrixGuidePopup.h"

using ombrix::gui::OmbrixGuidePopup;

namespace
{
const juce::String emDash = juce::String::charToString ((juce::juce_wchar) 0x2014);
// Forty box-drawing characters: what a line of three dashes, or of 24 or more underscores, is
// expected to become.
const juce::String rule = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x2500), 40);

// A guide long enough to scroll, with a non-ASCII character before every heading.
juce::String sampleGuide()
{
    // The mixed "\r\n" and "\n" endings make the parser handle both styles in one file.
    juce::String t;
    t << "# Ombrix 262\r\n"
      << "A mastering chain in one box " << emDash << " read on.\r\n"
      << "---\r\n";
    // Five level-two headings give the five nav buttons that LayoutInTheLogicalArea expects, and
    // the twelve lines under each make the content taller than the viewport.
    const char* titles[] = { "Input (gain staging)", "Transformers", "Compressor (main)", "EQ", "Width and output" };
    for (const char* title : titles)
    {
        t << "## " << title << " " << emDash << " overview\n";
        t << "### Controls\n";
        for (int i = 0; i < 12; ++i)
            t << "The **" << title << "** section, line " << i << ": caf\xc3\xa9 au lait " << emDash << " every knob has a job.\n";
        t << "________________________\n";
    }
    // With no space after the hashes this stays text, not a section.
    t << "##NotASection\nEnd.";
    return t;
}

struct GuideFixture
{
    // An empty guide writes no file, so the popup finds none and shows its built-in message.
    GuideFixture (const juce::String& guide = sampleGuide())
    {
        if (guide.isNotEmpty())
            folders.writeConfig ("guide_text.txt", guide);
        // The file must exist before construction; the text itself is read only on the first
        // toggleVisible, as isTextLoaded shows.
        popup = std::make_unique<OmbrixGuidePopup>();
        popup->setBounds (0, 0, OmbrixGuidePopup::logicalWidth, OmbrixGuidePopup::logicalHeight);
    }

    // Runs the message loop for 30 ms, so that asynchronous work such as a triggerClick callback
    // gets delivered.
    void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    void click (juce::Point<int> at)
    {
        // A hand-made left click in popup coordinates, passed straight to mouseDown without going
        // through the desktop.
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, popup.get(), popup.get(), juce::Time::getCurrentTime(), at.toFloat(),
                                  juce::Time::getCurrentTime(), 1, false);
        popup->mouseDown (e);
    }

    // Declared before popup, so the popup is destroyed first while the folders still exist.
    TestResourceFolders folders;
    std::unique_ptr<OmbrixGuidePopup> popup;
};

juce::File snapshotFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("snapshots");
    folder.createDirectory();
    return folder;
}

// An empty area snapshots the whole component. A scale above 1 magnifies the region so small
// details can be checked.
void writeSnapshot (juce::Component& c, const juce::String& name, juce::Rectangle<int> area = {}, float scale = 1.0f)
{
    const auto image = c.createComponentSnapshot (area.isEmpty() ? c.getLocalBounds() : area, true, scale);
    auto file = snapshotFolder().getChildFile (name);
    // A JUCE FileOutputStream appends to an existing file, so the old snapshot is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (png.writeImageToStream (image, out));
}
} // namespace

TEST (OmbrixGuidePopup, LinesLoseTheirMarkup)
{
    struct Case
    {
        juce::String line, shown;
    };
    // Headings lose one to three hashes only when a space follows. Bold markers go in pairs, so
    // "****x*****" loses two pairs, then the x, then two pairs of the last five stars, leaving
    // "x*". "## **---**" becomes a rule, which shows that heading and bold removal come before the
    // rule check. A dashed rule needs exactly three dashes after trimming, and an underscore rule
    // needs at least 24.
    const Case cases[] = {
        { "# Title", "Title" },
        { "## Section", "Section" },
        { "### Sub", "Sub" },
        { "#### Deeper", "#### Deeper" },
        { "##Word", "##Word" },
        { "#Word", "#Word" },
        { "A **bold** word", "A bold word" },
        { "***", "*" },
        { "****x*****", "x*" },
        { juce::String::fromUTF8 ("**caf\xc3\xa9** \xe2\x80\x94 *a* ** b"), juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x80\x94 *a*  b") },
        { "  ---  ", rule },
        { "---", rule },
        { "--", "--" },
        { "----", "----" },
        { juce::String::repeatedString ("_", 24), rule },
        { juce::String::repeatedString ("_", 23), juce::String::repeatedString ("_", 23) },
        { "## **---**", rule },
        { "  indented stays  ", "  indented stays  " },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OmbrixGuidePopup::processGuideLine (c.line), c.shown) << c.line;
}

TEST (OmbrixGuidePopup, SectionsComeFromLevelTwoHeadingsOnly)
{
    // Only "## " headings become sections. The expected titles drop everything from the first " ("
    // or dash onward, so "Compressor (main) — overview" gives "Compressor" and "EQ — bands (four)"
    // gives "EQ".
    const auto g = OmbrixGuidePopup::processGuideText (
        "# Top\n## Compressor (main) " + emDash + " overview\n### Sub\n##Joined\n## **Bold** title\n## EQ " + emDash + " bands (four)\nend");

    ASSERT_EQ (g.sections.size(), 3u);
    EXPECT_EQ (g.sections[0].title, "Compressor");
    // Lines are counted from 0 in the processed text: Top is 0, Compressor 1, Sub 2, ##Joined 3
    // and Bold title 4.
    EXPECT_EQ (g.sections[0].lineIndex, 1);
    EXPECT_EQ (g.sections[1].title, "**Bold** title") << "nav titles keep their asterisks";
    EXPECT_EQ (g.sections[1].lineIndex, 4);
    EXPECT_EQ (g.sections[2].title, "EQ");
    EXPECT_EQ (g.text, "Top\nCompressor (main) " + emDash + " overview\nSub\n##Joined\nBold title\nEQ " + emDash + " bands (four)\nend");

    // Each charOffset must point at the start of its heading's processed line in the display text.
    for (const auto& s : g.sections)
        EXPECT_TRUE (g.text.substring (s.charOffset).startsWith (OmbrixGuidePopup::processGuideLine (juce::StringArray::fromLines (g.text)[s.lineIndex])))
            << s.title;
}

// Each section is a button the bar lays out on every resize: a file of headings only
// makes the first ones buttons, and shows the rest as text all the same.
TEST (OmbrixGuidePopup, HeadingsBeyondTheSectionLimitMakeNoButton)
{
    // 201 headings. Only the first maxSections become sections, while every heading still appears
    // in the text.
    const auto g = OmbrixGuidePopup::processGuideText (juce::String::repeatedString ("## Part\n", 200) + "## Last");
    ASSERT_EQ (g.sections.size(), OmbrixGuidePopup::maxSections);
    EXPECT_EQ (g.sections.back().lineIndex, (int) OmbrixGuidePopup::maxSections - 1);
    EXPECT_TRUE (g.text.endsWith ("Part\nPart\nLast"));
}

TEST (OmbrixGuidePopup, OffsetsCountCharactersAcrossEveryLineBreak)
{
    // Three kinds of line break and multi-byte characters before the heading.
    const auto g = OmbrixGuidePopup::processGuideText (juce::String::fromUTF8 ("caf\xc3\xa9\r\n\xe2\x80\x94\r\r## Here\nafter\n"));
    ASSERT_EQ (g.sections.size(), 1u);
    EXPECT_EQ (g.sections[0].lineIndex, 3);
    EXPECT_EQ (g.sections[0].charOffset, 8); // "café\n" (5) + "—\n" (2) + "\n" (1): the empty line between "\r" and "\r" counts
    EXPECT_EQ (g.text.substring (g.sections[0].charOffset), "Here\nafter\n");
}

TEST (OmbrixGuidePopup, MissingGuideShowsTheBuiltInMessage)
{
    GuideFixture f ("");
    EXPECT_TRUE (f.popup->getSections().empty());
    EXPECT_FALSE (f.popup->isVisible());
    EXPECT_TRUE (f.popup->toggleVisible());
    EXPECT_EQ (f.popup->getContentPanel().getTextEditor().getText(),
               "Ombrix 262 guide text file not found.\nExpected location: configs/guide_text.txt");
    EXPECT_EQ (f.popup->getNavBar().getHeight(), 34) << "an empty nav bar keeps its height";
    EXPECT_EQ (f.popup->getNavBar().getNumButtons(), 0);
    writeSnapshot (*f.popup, "guide-missing.png");
    // Close up, the last line's descenders must be whole.
    writeSnapshot (*f.popup, "guide-missing-text-3x.png", { 363, 180, 300, 60 }, 3.0f);
}

TEST (OmbrixGuidePopup, GuideTooLargeOrNotAFileCountsAsMissing)
{
    TestResourceFolders folders;
    const auto file = folders.configs().getChildFile ("guide_text.txt");
    // A directory in the file's place must read as a missing guide.
    file.createDirectory();
    EXPECT_EQ (OmbrixGuidePopup::readGuideText(), OmbrixGuidePopup::missingGuideText);
    // Removes the directory so that writeConfig can create a file at the same path.
    file.deleteRecursively();

    // Five MiB of text is expected to exceed the size limit and also count as missing.
    folders.writeConfig ("guide_text.txt", juce::String::repeatedString ("x", 5 * 1024 * 1024));
    EXPECT_EQ (OmbrixGuidePopup::readGuideText(), OmbrixGuidePopup::missingGuideText);

    const char bom[] = "\xef\xbb\xbf## One";
    // sizeof minus 1 leaves out the array's terminating NUL, so the file holds just the BOM and
    // the heading.
    file.replaceWithData (bom, sizeof (bom) - 1);
    EXPECT_EQ (OmbrixGuidePopup::readGuideText(), "## One") << "a byte-order mark is not part of the first heading";
}

TEST (OmbrixGuidePopup, LayoutInTheLogicalArea)
{
    GuideFixture f;
    f.popup->toggleVisible();
    auto& p = *f.popup;

    EXPECT_EQ (p.getCardBounds(), juce::Rectangle<int> (347, 68, 694, 549));
    EXPECT_EQ (p.getCloseButton().getBounds(), juce::Rectangle<int> (1005, 76, 28, 28));

    const auto nav = p.getNavBar().getBounds();
    const auto view = p.getViewport().getBounds();
    EXPECT_EQ (nav.getY(), 128);
    // The viewport sits 16 px inside the card on each side (347 + 16 = 363, 694 − 32 = 662). The
    // nav bar is indented a further 20 px.
    EXPECT_EQ (nav.getX(), 363 + 20);
    EXPECT_EQ (view.getX(), 363);
    EXPECT_EQ (view.getWidth(), 662);
    EXPECT_EQ (view.getBottom(), 128 + 473);
    EXPECT_EQ (view.getY(), nav.getBottom() + 4);
    EXPECT_EQ (p.getNavBar().getNumButtons(), 5);
    EXPECT_GT (p.getContentPanel().getHeight(), view.getHeight()) << "the sample guide scrolls";

    // Every button lies inside its bar.
    for (int i = 0; i < p.getNavBar().getNumButtons(); ++i)
        EXPECT_TRUE (p.getNavBar().getLocalBounds().contains (p.getNavBar().getButton (i)->getBounds())) << i;

    writeSnapshot (p, "guide-open.png");
}

TEST (OmbrixGuidePopup, ToggleAndClicksBesideTheCard)
{
    GuideFixture f;
    auto& p = *f.popup;
    EXPECT_FALSE (p.isVisible());
    EXPECT_FALSE (p.isTextLoaded());
    EXPECT_TRUE (p.isAlwaysOnTop());

    EXPECT_TRUE (p.toggleVisible());
    EXPECT_TRUE (p.isVisible());
    EXPECT_TRUE (p.isTextLoaded());
    EXPECT_FALSE (p.toggleVisible());
    EXPECT_FALSE (p.isVisible());
    EXPECT_TRUE (p.toggleVisible());
    EXPECT_TRUE (p.getContentPanel().getTextEditor().getText().startsWith ("Ombrix 262\nA mastering chain"))
        << "a second show keeps the text";

    // The card spans x 347 to 1041 and y 68 to 617, so (400, 300) lies inside it and (100, 300)
    // outside.
    f.click ({ 400, 300 });
    EXPECT_TRUE (p.isVisible()) << "a click inside the card";
    f.click ({ 100, 300 });
    EXPECT_FALSE (p.isVisible()) << "a click beside the card";

    p.toggleVisible();
    p.getCloseButton().triggerClick();
    // triggerClick runs the button's callback asynchronously, so the message loop must run before
    // the popup is hidden.
    f.pumpMessages();
    EXPECT_FALSE (p.isVisible());
}

TEST (OmbrixGuidePopup, EscapeClosesAnOpenGuide)
{
    GuideFixture f;
    auto& p = *f.popup;
    EXPECT_TRUE (p.getWantsKeyboardFocus());
    // While hidden the popup passes Escape on and returns false.
    EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "closed, the key is not its";

    p.toggleVisible();
    EXPECT_FALSE (p.keyPressed (juce::KeyPress ('a'))) << "other keys pass on";
    EXPECT_TRUE (p.isVisible());
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (p.isVisible());
}

TEST (OmbrixGuidePopup, SectionButtonsScrollToTheirHeadings)
{
    GuideFixture f;
    auto& p = *f.popup;
    p.toggleVisible();
    auto& panel = p.getContentPanel();
    auto& view = p.getViewport();
    const auto text = panel.getTextEditor().getText();

    // The first click, as the very first action, shows the first button as on.
    p.getNavBar().getButton (0)->triggerClick();
    f.pumpMessages();
    EXPECT_TRUE (p.getNavBar().getButton (0)->getToggleState());
    EXPECT_EQ (p.getCurrentSection(), 0);

    // The furthest the viewport can scroll: content height minus view height.
    const int maxY = panel.getHeight() - view.getHeight();
    for (int i = 0; i < (int) p.getSections().size(); ++i)
    {
        const auto& s = p.getSections()[(size_t) i];
        // The offset counts characters: the view's text at it is the heading, whatever
        // multi-byte characters came before.
        EXPECT_TRUE (text.substring (s.charOffset).startsWith (s.title)) << s.title;

        p.getNavBar().getButton (i)->triggerClick();
        f.pumpMessages();
        const int y = panel.getYForCharIndex (s.charOffset);
        // A section button scrolls so that its heading sits 8 px below the top, clamped to the
        // range 0 to maxY.
        EXPECT_EQ (view.getViewPositionY(), juce::jmin (maxY, juce::jmax (0, y - 8))) << s.title;
        EXPECT_EQ (p.getCurrentSection(), i);
        for (int b = 0; b < p.getNavBar().getNumButtons(); ++b)
            EXPECT_EQ (p.getNavBar().getButton (b)->getToggleState(), b == i) << s.title;
    }
    EXPECT_EQ (view.getViewPositionY(), maxY) << "the last heading sits too low to reach the top";

    // Out-of-range indices are expected to change nothing, so the last section clicked stays
    // current.
    p.scrollToSection (-1);
    p.scrollToSection (99);
    EXPECT_EQ (p.getCurrentSection(), 4);
}

TEST (OmbrixGuidePopup, ScrollingByHandMovesTheHighlight)
{
    GuideFixture f;
    auto& p = *f.popup;
    p.toggleVisible();
    auto& panel = p.getContentPanel();
    auto& view = p.getViewport();

    const int y2 = panel.getYForCharIndex (p.getSections()[2].charOffset);
    view.setViewPosition (0, y2 - 12);
    // The highlight follows the last heading that lies no more than 12 px below the top of the
    // view.
    EXPECT_EQ (p.getCurrentSection(), 2) << "a heading 12 pixels below the top counts";
    EXPECT_TRUE (p.getNavBar().getButton (2)->getToggleState());

    view.setViewPosition (0, y2 - 13);
    EXPECT_EQ (p.getCurrentSection(), 1) << "one pixel more and the previous heading is current";

    view.setViewPosition (0, 0);
    EXPECT_EQ (p.getCurrentSection(), 0);
    EXPECT_TRUE (p.getNavBar().getButton (0)->getToggleState());
    EXPECT_FALSE (p.getNavBar().getButton (1)->getToggleState());
}

TEST (OmbrixGuidePopup, ScaledIntoASmallWindow)
{
    // The editor shows the logical area through a uniform scale; the snapshot is what a
    // user of a small window sees.
    GuideFixture f;
    f.popup->toggleVisible();
    f.popup->scrollToSection (2);

    juce::Component window;
    window.setSize (694, 343);
    window.addAndMakeVisible (*f.popup);
    // At half scale the popup occupies about half of its logical size inside the small window.
    f.popup->setTransform (juce::AffineTransform::scale (0.5f));
    writeSnapshot (window, "guide-half-scale.png");
    // Detaches the popup before the local window is destroyed; the fixture still owns it.
    window.removeChildComponent (f.popup.get());
}

TEST (OmbrixGuidePopup, ManySectionsWrapIntoRowsThatTheBarMakesRoomFor)
{
    juce::String guide;
    const char* titles[] = { "Getting started", "Input stage and circuits", "Transformers", "Filter",
                             "Sub compressor", "HF compressor", "HF soft clip", "Main compressor",
                             "Equaliser bands", "Stereo width", "Output and oversampling", "Presets and favourites" };
    for (const char* title : titles)
        guide << "## " << title << "\nSome words about " << title << ".\n\n";

    GuideFixture f (guide);
    auto& p = *f.popup;
    p.toggleVisible();
    auto& bar = p.getNavBar();
    ASSERT_EQ (bar.getNumButtons(), 12);

    const int lastRowY = bar.getButton (11)->getY();
    // Buttons are 22 px high on rows 26 px apart, with the first row at y 6. A last button at y 32
    // therefore gives (32 − 6) / 26 + 1 = 2 rows and a bar 2 × 26 + 8 = 60 px high.
    const int rows = (lastRowY - 6) / 26 + 1;
    EXPECT_GE (rows, 2);
    EXPECT_EQ (bar.getHeight(), rows * 26 + 8);
    for (int i = 0; i < bar.getNumButtons(); ++i)
    {
        EXPECT_TRUE (bar.getLocalBounds().contains (bar.getButton (i)->getBounds())) << i;
        EXPECT_EQ (bar.getButton (i)->getHeight(), 22);
    }
    // The viewport starts 4 px under the bar however many rows the bar has, so a taller bar pushes
    // the text down.
    EXPECT_EQ (p.getViewport().getY(), bar.getBottom() + 4);
    writeSnapshot (p, "guide-many-sections.png");
}

TEST (OmbrixGuidePopup, ShownBeforeItHasASizeAndLaidOutLater)
{
    GuideFixture f;
    auto& p = *f.popup;
    // A popup shown at zero size must still produce non-negative child sizes.
    p.setBounds (0, 0, 0, 0);
    EXPECT_TRUE (p.toggleVisible());
    EXPECT_GE (p.getContentPanel().getWidth(), 0);

    p.setBounds (0, 0, OmbrixGuidePopup::logicalWidth, OmbrixGuidePopup::logicalHeight);
    EXPECT_EQ (p.getViewport().getWidth(), 662);
    // The content panel is narrower than the viewport by the scroll bar and a further 4 px.
    EXPECT_EQ (p.getContentPanel().getWidth(), 662 - p.getViewport().getScrollBarThickness() - 4);
    p.scrollToSection (1);
    EXPECT_EQ (p.getCurrentSection(), 1);
}
