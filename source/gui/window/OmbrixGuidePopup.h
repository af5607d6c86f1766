#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/skin/SkinData.h"

namespace ombrix::gui
{

// The built-in guide: the text of "guide_text.txt" from the configs folder in a card
// with a title, a close button, a bar of section buttons (one per "## " heading) that
// follows the scroll position, and a read-only text view. It is laid out in a fixed
// logical area of logicalWidth x logicalHeight; the editor scales that area into the
// window with a transform. Starts hidden. Message thread only.
class OmbrixGuidePopup : public juce::Component
{
public:
    // Half the faceplate's canvas: the window at its default size.
    static constexpr int logicalWidth = SkinData::defaultCanvasWidth / 2;
    static constexpr int logicalHeight = SkinData::defaultCanvasHeight / 2;
    // A guide has a dozen sections; headings beyond this many make no button (each
    // button costs a component, and the bar lays them all out on every resize).
    static constexpr size_t maxSections = 64;

    // One "## " heading of the text.
    struct Section
    {
        juce::String title;
        int lineIndex = 0;  // line number in the file, from 0
        int charOffset = 0; // position of the heading in the processed text, in characters
    };

    // The text processed for display, with its sections.
    struct ProcessedGuide
    {
        juce::String text;
        std::vector<Section> sections;
    };

    // A viewport that reports every change of its visible area.
    class TrackingViewport : public juce::Viewport
    {
    public:
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged (const juce::Rectangle<int>&) override;
    };

    // The text view: a read-only editor inset by 20 pixels on every side.
    class ContentPanel : public juce::Component
    {
    public:
        ContentPanel();
        void resized() override;

        // Shows the processed guide. Rule lines use a typeface that has the rule's
        // character when the editor's own lacks it; text positions stay the same.
        void setGuideText (const juce::String& text);

        // The y of a text position within the panel.
        int getYForCharIndex (int offset);

        juce::TextEditor& getTextEditor() noexcept { return textEditor; }

        juce::TextEditor textEditor;
        int cachedHeight = 0;
        int cachedWidth = 0;
    };

    // The section buttons, wrapped into rows.
    class NavBar : public juce::Component
    {
    public:
        std::function<void (int)> onSectionClicked;

        void setSections (const std::vector<Section>& sections);
        void setCurrentSection (int index);
        int getCurrentSection() const noexcept { return currentSection; }
        int getNumButtons() const noexcept { return buttons.size(); }
        juce::TextButton* getButton (int index) const noexcept { return buttons[index]; }

        void resized() override;
        void paint (juce::Graphics&) override;

    private:
        juce::OwnedArray<juce::TextButton> buttons;
        int currentSection = 0;
    };

    OmbrixGuidePopup();
    ~OmbrixGuidePopup() override;

    // Hides a visible popup (false) or shows a hidden one (true); the first show moves
    // the text into the view.
    bool toggleVisible();

    // Scrolls so that the section's heading stands 8 pixels below the top of the view
    // (or as far as the text allows) and marks it current. Out-of-range indices do nothing.
    void scrollToSection (int index);

    // Marks the last section whose heading lies no more than 12 pixels below the top of
    // the view as current (the first when none does).
    void updateCurrentSection();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    // Escape closes an open guide.
    bool keyPressed (const juce::KeyPress&) override;

    // The card's rectangle within the popup.
    juce::Rectangle<int> getCardBounds() const noexcept;

    // Strips heading markers and "**"; a "---" or 24-underscore line becomes a rule.
    static juce::String processGuideLine (const juce::String& line);

    // Splits at "\n", "\r" or "\r\n", processes every line and collects the sections.
    static ProcessedGuide processGuideText (const juce::String& text);

    // The guide file's content, or the built-in message when the file is missing.
    static juce::String readGuideText();

    static const char* const missingGuideText;

    // For the editor's layout and for tests.
    const std::vector<Section>& getSections() const noexcept { return sections; }
    int getCurrentSection() const noexcept { return currentSection; }
    TrackingViewport& getViewport() noexcept { return *viewport; }
    ContentPanel& getContentPanel() noexcept { return *contentPanel; }
    NavBar& getNavBar() noexcept { return *navBar; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    bool isTextLoaded() const noexcept { return textLoaded; }

private:
    std::unique_ptr<TrackingViewport> viewport;
    std::unique_ptr<ContentPanel> contentPanel;
    std::unique_ptr<NavBar> navBar;
    juce::TextButton closeButton { "X" };
    std::vector<Section> sections;
    int currentSection = 0;
    juce::String guideText;
    bool textLoaded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrixGuidePopup)
};

} // namespace ombrix::gui
