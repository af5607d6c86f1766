#pragma once

#include "gui/presets/PresetBar.h"

namespace ombrix::gui
{

// A preset's row in the preset menu: a click on the name applies it. A user preset's
// row (one with a file) has a cross at its right end that asks before deleting the
// file; only factory rows are reached with the keyboard.
class PresetBar::PresetMenuRow : public juce::PopupMenu::CustomComponent
{
public:
    PresetMenuRow (PresetBar& bar, const juce::File& file, const juce::String& name, bool ticked, float scale);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    // While the bar holds the rows (a question is open over the menu) they take no
    // pointer: the menu watches the mouse buttons itself, and would pick the row under
    // the question's buttons.
    bool hitTest (int x, int y) override;
    // The menu finds the row under the pointer through the item that holds the row: while
    // the rows are held, those items answer as their rows do.
    static void itemsFollowRowHitTests (bool follow);
    void mouseMove (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    juce::Rectangle<int> getDeleteArea() const;
    juce::Rectangle<int> getTextArea() const;
    const juce::File& getFile() const noexcept { return file; }
    const juce::String& getName() const noexcept { return name; }
    bool isTicked() const noexcept { return ticked; }

private:
    int scaled (float v) const noexcept;

    // The menu may outlive the bar for a moment while it closes.
    juce::Component::SafePointer<PresetBar> bar;
    juce::File file;
    juce::String name;
    bool ticked;
    float scale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenuRow)
};

// A small modal window that asks one yes-or-no question: whether to delete a user
// preset, or whether Save As may replace one. A click outside it answers no.
class PresetBar::DeleteConfirmPopup : public juce::Component
{
public:
    // Asks whether to remove the file; "Yes" deletes it.
    DeleteConfirmPopup (PresetBar& bar, const juce::File& file);
    // Asks the question; "Yes" runs the action.
    DeleteConfirmPopup (PresetBar& bar, const juce::String& question, std::function<void()> onYes);

    void paint (juce::Graphics&) override;
    void resized() override;
    void inputAttemptWhenModal() override;
    bool keyPressed (const juce::KeyPress&) override;

    // The width the question asks for at the bar's scale.
    int getIdealWidth() const;

    juce::TextButton& getYesButton() noexcept { return yesButton; }
    // clang-format off
    juce::TextButton& getNoButton() noexcept  { return noButton; }
    juce::Label& getLabel() noexcept          { return label; }
    // clang-format on
    const juce::File& getFile() const noexcept { return file; }

private:
    juce::Component::SafePointer<PresetBar> bar;
    juce::File file;
    juce::Label label;
    juce::TextButton yesButton { "Yes" }, noButton { "No" };
    std::function<void()> onYes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeleteConfirmPopup)
};

} // namespace ombrix::gui
