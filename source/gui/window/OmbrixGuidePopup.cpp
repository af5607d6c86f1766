/*
 * Reads the guide text from the configs folder, strips its markdown marks and shows it in a
 * centred card that scrolls, with a bar of section buttons above it. The constructor reads the
 * file with a size cap. It turns the file into display text plus a list of sections, each with a
 * character offset, but only hands the text to the content panel on the first opening; the held
 * copy is dropped after that. A section button scrolls the viewport to its section's offset. In
 * turn, any scroll reports back so the section nearest the top is lit. resized lays out the card,
 * sizes the bar by wrapping the titles the way NavBar::resized does, and measures the text height
 * again only when the width changes.
 */
#include "gui/window/OmbrixGuidePopup.h"

#include "gui/widgets/EditorFonts.h"
#include "support/BoundedFileRead.h"
#include "support/BoundedXml.h"
#include "support/ResourceFolders.h"

#include <string>

namespace ombrix::gui
{
namespace
{
// The guide is a few tens of kilobytes; anything near this is not a guide.
constexpr size_t maxGuideBytes = 4 * 1024 * 1024;

constexpr float textHeight = 15.0f;
constexpr float navTextHeight = 13.0f;
constexpr float titleHeight = 20.0f;

constexpr juce::juce_wchar ruleCharacter = 0x2500; // box drawings light horizontal

juce::String ruleLine()
{
    // The popup's rule: forty of this character. processGuideLine turns markdown rules into
    // exactly this string, and setGuideText compares lines against it to pick the rule font.
    return juce::String::repeatedString (juce::String::charToString (ruleCharacter), 40);
}

// The text editor's background uses this colour as well, so the text sits flush on the card.
const juce::Colour cardColour (22, 22, 28);
const juce::Colour cardOutline (80, 80, 95);

// Lines split at "\n", "\r" or "\r\n"; a text ending in a break ends in an empty line.
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto lineStart = p;
    for (;;)
    {
        const auto c = *p;
        if (c == 0 || c == '\n' || c == '\r')
        {
            // The line is added before the end check, so the last line is kept even when it is
            // empty. For example, "a\r\nb\n" gives "a", "b" and "".
            lines.add (juce::String (lineStart, p));
            if (c == 0)
                break;
            ++p;
            // "\r\n" counts as one break; a lone "\r" or "\n" is a break on its own.
            if (c == '\r' && *p == '\n')
                ++p;
            lineStart = p;
            continue;
        }
        ++p;
    }
    return lines;
}

// Every "**" removed, pairs taken from the left, in one pass. The framework's
// replace copies the rest of the text and counts its way back in from the start
// for every occurrence: a long line full of marks took minutes.
juce::String withoutBoldMarks (const juce::String& line)
{
    if (! line.contains ("**"))
        return line;

    const auto* bytes = line.toRawUTF8();
    const auto size = line.getNumBytesAsUTF8();
    std::string kept;
    kept.reserve (size);
    // This works on UTF-8 bytes. With marks taken in pairs, "a***b" drops the first two stars and
    // keeps the third, giving "a*b".
    for (size_t i = 0; i < size; ++i)
    {
        // '*' is never part of a longer UTF-8 sequence, so bytes can be skipped as they come.
        if (bytes[i] == '*' && i + 1 < size && bytes[i + 1] == '*')
            ++i;
        else
            kept += bytes[i];
    }
    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
}

int roundedWidth (const juce::Font& font, const juce::String& text)
{
    // Widths are rounded the same way in NavBar::resized and in the popup's row count, so the two
    // wrap the titles at the same points.
    return juce::roundToInt (font.getStringWidthFloat (text));
}
} // namespace

// When the guide cannot be read, this text is processed and shown in its place.
const char* const OmbrixGuidePopup::missingGuideText =
    "Ombrix 262 guide text file not found.\nExpected location: configs/guide_text.txt";

//==============================================================================
void OmbrixGuidePopup::TrackingViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (onVisibleAreaChanged)
        onVisibleAreaChanged();
}

//==============================================================================
OmbrixGuidePopup::ContentPanel::ContentPanel()
{
    // The editor only displays text. It has no caret, no menu and no focus, and it takes no
    // clicks, so keys go to the popup. The viewport does the scrolling, which is why the editor's
    // own scrollbars are off.
    textEditor.setMultiLine (true, true);
    textEditor.setReadOnly (true);
    textEditor.setCaretVisible (false);
    textEditor.setScrollbarsShown (false);
    textEditor.setPopupMenuEnabled (false);
    textEditor.setInterceptsMouseClicks (false, false);
    textEditor.setWantsKeyboardFocus (false);
    textEditor.setFont (editorFont (textHeight));
    // The panel is sized to the measured text height; the framework's default border
    // would take two pixels of it and clip the descenders of the last line.
    textEditor.setBorder ({});
    textEditor.setColour (juce::TextEditor::backgroundColourId, cardColour);
    textEditor.setColour (juce::TextEditor::textColourId, juce::Colour (220, 220, 220));
    // The outlines are made fully transparent.
    textEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    textEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    addAndMakeVisible (textEditor);
}

void OmbrixGuidePopup::ContentPanel::resized()
{
    // This keeps a 20-pixel margin on every side, and jmax keeps the size at zero rather than
    // negative when the panel is under 40 pixels.
    textEditor.setBounds (20, 20, juce::jmax (0, getWidth() - 40), juce::jmax (0, getHeight() - 40));
}

void OmbrixGuidePopup::ContentPanel::setGuideText (const juce::String& text)
{
    const auto textFont = editorFont (textHeight);
    const auto ruleFont = editorFontFor (ruleCharacter, textHeight);
    const auto rule = ruleLine();

    // The editor is emptied first, so that each insertTextAtCaret below appends to the end.
    textEditor.setText ({}, false);
    // When the rule character is drawn in the ordinary font, no font switching is needed and the
    // whole text goes in at once.
    if (ruleFont == textFont)
    {
        textEditor.setText (text, false);
        return;
    }

    // Runs of ordinary lines in one font, each rule line in the other.
    juce::String run;
    const auto flush = [this, &run, &textFont] {
        if (run.isEmpty())
            return;
        textEditor.setFont (textFont);
        textEditor.insertTextAtCaret (run);
        run.clear();
    };

    const auto lines = splitLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        // A break follows every line but the last. That gives the same characters that
        // processGuideText counted, so the section offsets still land on their lines.
        const auto breakAfter = i < lines.size() - 1 ? juce::String ("\n") : juce::String();
        if (lines[i] != rule)
        {
            run << lines[i] << breakAfter;
            continue;
        }
        flush();
        textEditor.setFont (ruleFont);
        textEditor.insertTextAtCaret (lines[i]);
        // The rule's own line break goes into the next run, so it is typed in the ordinary font.
        run << breakAfter;
    }
    flush();
    textEditor.setFont (textFont);
    textEditor.setCaretPosition (0);
}

int OmbrixGuidePopup::ContentPanel::getYForCharIndex (int offset)
{
    // The caret is moved to the offset just to read its height on the page. Adding the editor's y
    // turns the result into panel coordinates. As a side effect, the caret is left there.
    textEditor.setCaretPosition (juce::jmax (0, offset));
    return textEditor.getCaretRectangle().getY() + textEditor.getY();
}

//==============================================================================
void OmbrixGuidePopup::NavBar::setSections (const std::vector<Section>& newSections)
{
    // The old buttons are deleted. Each new one reports its index, captured by value, through
    // onSectionClicked.
    buttons.clear();
    for (size_t i = 0; i < newSections.size(); ++i)
    {
        auto* b = buttons.add (new juce::TextButton (newSections[i].title));
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (35, 35, 42));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (95, 70, 50));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (200, 200, 210));
        b->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        b->setClickingTogglesState (false);
        b->onClick = [this, index = (int) i] {
            if (onSectionClicked)
                onSectionClicked (index);
        };
        addAndMakeVisible (b);
    }
    resized();
    repaint();
}

void OmbrixGuidePopup::NavBar::setCurrentSection (int index)
{
    currentSection = index;
    // Only the button at index is lit, and no click notifications are sent. An index out of range
    // lights none.
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setToggleState (i == index, juce::dontSendNotification);
}

void OmbrixGuidePopup::NavBar::resized()
{
    if (buttons.isEmpty())
        return;

    const auto font = editorFont (navTextHeight);
    int run = 0, y = 6;
    for (auto* b : buttons)
    {
        const int tw = roundedWidth (font, b->getButtonText());
        // A button is tw+24 wide and the next one starts 4 pixels after it. A row's first button
        // is always placed; later ones wrap to a new row 26 pixels lower. At width 200 with two
        // titles 80 wide, the second needs 108+104=212 and so wraps to y=32.
        if (run > 0 && getWidth() < run + tw + 24)
        {
            run = 0;
            y += 26;
        }
        b->setBounds (run, y, tw + 24, 22);
        run += tw + 28;
    }
}

void OmbrixGuidePopup::NavBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (16, 16, 20));
    g.setColour (juce::Colour (60, 60, 75));
    // A one-pixel line along the bottom parts the bar from the text below it.
    g.drawHorizontalLine (getHeight() - 1, 0.0f, (float) getWidth());
}

//==============================================================================
juce::String OmbrixGuidePopup::processGuideLine (const juce::String& line)
{
    juce::String shown = line;
    // One heading marker with its trailing space is removed from the start of the line, and the
    // bold marks are taken out after that.
    if (shown.startsWith ("### "))
        shown = shown.substring (4);
    else if (shown.startsWith ("## "))
        shown = shown.substring (3);
    else if (shown.startsWith ("# "))
        shown = shown.substring (2);

    shown = withoutBoldMarks (shown);

    const auto trimmed = shown.trim();
    // After trimming, only exactly "---" or exactly 24 underscores become the rule line. Other
    // lengths are kept as text.
    if (trimmed == "---" || trimmed == juce::String::repeatedString ("_", 24))
        return ruleLine();
    return shown;
}

OmbrixGuidePopup::ProcessedGuide OmbrixGuidePopup::processGuideText (const juce::String& text)
{
    ProcessedGuide result;
    const auto lines = splitLines (text);

    juce::MemoryOutputStream out ((size_t) text.getNumBytesAsUTF8() * 2 + 16);
    int offset = 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        // Only level-two headings become sections, and only up to maxSections of them. Later ones
        // stay in the text, but the bar gets no button for them. The title is taken from the raw
        // line.
        const bool isSection = line.startsWith ("## ") && ! line.startsWith ("### ") && result.sections.size() < maxSections;
        const auto shown = processGuideLine (line);

        if (isSection)
        {
            auto title = line.substring (3);
            // The title is cut before the first stop character it contains, then trimmed.
            for (const juce::juce_wchar stop : { (juce::juce_wchar) '(', (juce::juce_wchar) 0x2014, (juce::juce_wchar) '\n' })
                if (const int at = title.indexOfChar (stop); at >= 0)
                    title = title.substring (0, at);
            // Each section records its title, its line index and its character offset in the
            // processed text.
            result.sections.push_back ({ title.trim(), i, offset });
        }

        out << shown;
        // The offset counts characters, not UTF-8 bytes, which is the unit that getYForCharIndex
        // passes to the caret.
        offset += shown.length();
        if (i < lines.size() - 1)
        {
            out << "\n";
            ++offset;
        }
    }
    result.text = out.toUTF8();
    return result;
}

juce::String OmbrixGuidePopup::readGuideText()
{
    const auto configs = getConfigsDirectory();
    // Without a configs folder, the missing-guide text is shown instead.
    if (configs == juce::File())
        return missingGuideText;

    const auto file = configs.getChildFile ("guide_text.txt");
    juce::MemoryBlock bytes;
    // An absent file, or a bounded read that fails, also gives the missing-guide text.
    if (! file.existsAsFile() || ! BoundedFileRead::readBytes (file, maxGuideBytes, bytes))
        return missingGuideText;

    auto text = BoundedXml::decodeUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // Editors on some systems start UTF-8 files with a byte-order mark.
    if (text[0] == 0xfeff)
        text = text.substring (1);
    return text;
}

//==============================================================================
OmbrixGuidePopup::OmbrixGuidePopup()
{
    // The guide is read and processed when the popup is made. The panel only receives the text on
    // the first toggleVisible.
    auto processed = processGuideText (readGuideText());
    contentPanel = std::make_unique<ContentPanel>();
    sections = std::move (processed.sections);
    guideText = std::move (processed.text);

    viewport = std::make_unique<TrackingViewport>();
    // The viewport does not own the panel; contentPanel does. The viewport scrolls vertically
    // only.
    viewport->setViewedComponent (contentPanel.get(), false);
    viewport->setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (*viewport);

    navBar = std::make_unique<NavBar>();
    navBar->setSections (sections);
    navBar->onSectionClicked = [this] (int index) { scrollToSection (index); };
    addAndMakeVisible (*navBar);

    viewport->onVisibleAreaChanged = [this] { updateCurrentSection(); };

    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (70, 70, 80));
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    // The popup starts hidden and stays above its siblings when shown.
    setVisible (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    // Open, the guide holds the keys so that Escape closes it.
    setWantsKeyboardFocus (true);
}

OmbrixGuidePopup::~OmbrixGuidePopup()
{
    // The viewport reports area changes while it lets go of the panel; nothing may
    // reach back into a half-destroyed popup.
    viewport->onVisibleAreaChanged = nullptr;
    navBar->onSectionClicked = nullptr;
    // The panel is detached while both the viewport and the panel still exist.
    viewport->setViewedComponent (nullptr, false);
}

juce::Rectangle<int> OmbrixGuidePopup::getCardBounds() const noexcept
{
    // The card is half the width and 80% of the height, centred. For example, 800 by 600 gives 400
    // by 480 at (200, 60).
    const int cw = juce::roundToInt ((float) getWidth() * 0.5f);
    const int ch = juce::roundToInt ((float) getHeight() * 0.8f);
    return { (getWidth() - cw) / 2, (getHeight() - ch) / 2, cw, ch };
}

void OmbrixGuidePopup::paint (juce::Graphics& g)
{
    const auto card = getCardBounds();
    const auto cardF = card.toFloat();
    g.setColour (cardColour);
    g.fillRoundedRectangle (cardF, 10.0f);
    g.setColour (cardOutline);
    g.drawRoundedRectangle (cardF, 10.0f, 1.5f);

    g.setColour (juce::Colours::white);
    g.setFont (editorFont (titleHeight, juce::Font::bold));
    // The title strip across the card's top is up to 40 pixels high.
    g.drawText ("Ombrix 262 Guide", card.withHeight (juce::jmin (card.getHeight(), 40)), juce::Justification::centred, true);
}

void OmbrixGuidePopup::resized()
{
    const auto card = getCardBounds();
    const int x0 = card.getX(), y0 = card.getY(), cw = card.getWidth(), ch = card.getHeight();

    const int a = juce::jmin (cw, 44), b = juce::jmin (ch, 44);
    // The header is a square of up to 44 pixels, with the close button inset 8 from it. At cw=400
    // the button sits at x0+364, y0+8 and is 28 by 28.
    closeButton.setBounds (x0 + cw - a + 8, y0 + 8, juce::jmax (0, a - 16), juce::jmax (0, b - 16));

    const int left = x0 + 16;
    const int t = y0 + b + 16;
    const int cw2 = juce::jmax (0, cw - 32);
    const int ch2 = juce::jmax (0, ch - b - 32);

    if (viewport == nullptr)
        return;
    const int s = viewport->getScrollBarThickness();

    int nh = 0;
    if (navBar != nullptr)
    {
        int barHeight = 34;
        if (! sections.empty())
        {
            const auto font = editorFont (navTextHeight);
            // This equals the width the bar receives below, cw2-inset-(s+24), whenever cw2 is 20
            // or more. The row count therefore matches NavBar's own wrapping, and rows*26+8
            // matches its 26-pixel rows starting at 6. With no sections the bar is 34 high.
            const int ww = juce::jmax (1, cw2 - s - 44);
            int run = 0, rows = 1;
            for (const auto& section : sections)
            {
                const int tw = roundedWidth (font, section.title);
                if (run > 0 && ww < run + tw + 24)
                {
                    run = 0;
                    ++rows;
                }
                run += tw + 28;
            }
            barHeight = rows * 26 + 8;
        }
        const int inset = juce::jmin (cw2, 20);
        nh = juce::jmin (ch2, barHeight);
        navBar->setBounds (left + inset, t, juce::jmax (0, cw2 - inset - (s + 24)), nh);
    }

    // The 4-pixel gap shrinks when the card has no room left below the bar.
    const int gap = navBar != nullptr ? juce::jmin (ch2 - nh, 4) : 0;
    viewport->setBounds (left, t + nh + gap, cw2, ch2 - nh - gap);

    if (contentPanel == nullptr)
        return;

    const int vw = viewport->getWidth() - s;
    auto& panel = *contentPanel;
    // The text is measured only when the height was reset or the width changed. cachedWidth is
    // stored as vw-4, which is why 4 is added back for the comparison. The editor is made 10000
    // tall just to measure, and 40 is added for the margins.
    if (panel.cachedHeight <= 0 || vw != panel.cachedWidth + 4)
    {
        panel.textEditor.setBounds (20, 20, juce::jmax (1, vw - 44), 10000);
        panel.textEditor.setCaretPosition (0);
        panel.cachedHeight = panel.textEditor.getTextHeight() + 40;
        panel.cachedWidth = vw - 4;
    }
    // A popup still without a size leaves no room at all; the panel never goes negative.
    panel.setSize (juce::jmax (0, vw - 4), panel.cachedHeight);
}

void OmbrixGuidePopup::mouseDown (const juce::MouseEvent& e)
{
    // A click beside the card closes the guide.
    if (! getCardBounds().contains (e.getPosition()))
        setVisible (false);
}

bool OmbrixGuidePopup::toggleVisible()
{
    if (isVisible())
    {
        setVisible (false);
        return false;
    }

    // On the first opening the panel gets the text, and the held copy is freed. A zero height
    // forces resized below to measure again.
    if (contentPanel != nullptr && ! textLoaded)
    {
        contentPanel->setGuideText (guideText);
        contentPanel->cachedHeight = 0;
        guideText.clear();
        textLoaded = true;
    }
    setVisible (true);
    toFront (false);
    resized();
    // Focus is taken only when the popup is actually on screen, so that Escape reaches keyPressed.
    if (isShowing())
        grabKeyboardFocus();
    return true;
}

bool OmbrixGuidePopup::keyPressed (const juce::KeyPress& key)
{
    // Every other key, and Escape while hidden, is left to other handlers.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || ! isVisible())
        return false;
    setVisible (false);
    return true;
}

void OmbrixGuidePopup::scrollToSection (int index)
{
    if (index < 0 || index >= (int) sections.size() || contentPanel == nullptr)
        return;

    const int y = contentPanel->getYForCharIndex (sections[(size_t) index].charOffset);
    const int maxY = juce::jmax (0, contentPanel->getHeight() - viewport->getHeight());
    // The view stops 8 pixels above the section and is clamped to the scrollable range. With
    // y=508, a panel 2000 high and a viewport 400 high, it goes to 500.
    viewport->setViewPosition (0, juce::jmin (maxY, juce::jmax (0, y - 8)));
    // The scroll above has already called updateCurrentSection. Setting the clicked section
    // afterwards keeps it lit even when clamping at the bottom left an earlier section at the top.
    currentSection = index;
    navBar->setCurrentSection (index);
}

void OmbrixGuidePopup::updateCurrentSection()
{
    if (sections.empty() || contentPanel == nullptr)
        return;

    const int top = viewport->getViewArea().getY();
    int c = 0;
    for (size_t i = 0; i < sections.size(); ++i)
    {
        // A section counts as current once its line is no more than 12 pixels below the top of the
        // view, and the last such section wins. Above the first section, the first one stays lit.
        // Every check moves the caret.
        if (top + 12 < contentPanel->getYForCharIndex (sections[i].charOffset))
            break;
        c = (int) i;
    }
    if (c != currentSection)
    {
        currentSection = c;
        navBar->setCurrentSection (c);
    }
}

} // namespace ombrix::gui
