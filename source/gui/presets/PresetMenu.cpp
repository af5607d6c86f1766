#include "gui/presets/PresetMenu.h"
#include "gui/presets/PresetBarFavourites.h"


namespace ombrix::gui
{
namespace colours = PresetBarColours;

juce::PopupMenu PresetBar::buildPresetMenu()
{
    manager.refreshList();
    const auto& menuEntries = manager.getEntries();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // The user's own presets come first, although the list holds the factory rows first.
    bool headerAdded = false;
    for (size_t i = 0; i < menuEntries.size(); ++i)
    {
        const auto& entry = menuEntries[i];
        if (entry.isFactory)
            continue;
        if (! headerAdded)
            menu.addSectionHeader ("User");
        headerAdded = true;

        const bool ticked = manager.isCurrent (entry);
        juce::PopupMenu::Item item (entry.name);
        item.itemID = (int) i + 1;
        item.isTicked = ticked;
        item.customComponent = new UserPresetItem (*this, entry.file, entry.name, ticked, uiScale);
        menu.addItem (std::move (item));
    }

    headerAdded = false;
    for (size_t i = 0; i < menuEntries.size(); ++i)
    {
        const auto& entry = menuEntries[i];
        if (! entry.isFactory)
            continue;
        if (! headerAdded)
            menu.addSectionHeader ("Factory");
        headerAdded = true;

        menu.addItem ((int) i + 1, entry.name, true, manager.isCurrent (entry));
    }

    if (menuEntries.empty())
        menu.addItem (-1, "(no presets found)", false, false);

    return menu;
}

void PresetBar::showPresetPopup()
{
    auto menu = buildPresetMenu();

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&namePanel)
                             .withDeletionCheck (*this)
                             .withMinimumWidth (juce::jmax (namePanel.getWidth(), juce::jmax (1, roundToEven (260.0 * uiScale))));

    // The menu closes itself at once while none of the plug-in's windows has the focus.
    if (namePanel.isShowing() && ! namePanel.hasKeyboardFocus (false))
        namePanel.grabKeyboardFocus();

    // A menu dismissed to make way for a newer one must not mark the newer one closed.
    menuOpen = true;
    const auto generation = ++menuGeneration;
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<PresetBar> (this), generation] (int result)
    {
        if (safe != nullptr && safe->menuGeneration == generation)
            safe->handleMenuResult (result);
    });
}

void PresetBar::handleMenuResult (int itemId)
{
    menuOpen = false;
    const auto& entries = manager.getEntries();
    if (itemId < 1 || itemId > (int) entries.size())
        return;

    const auto entry = entries[(size_t) itemId - 1];
    if (manager.applyEntry (entry))
        afterApply();
}

//==============================================================================
void PresetBar::showDeleteConfirmation (const juce::File& file, juce::Rectangle<int> screenArea)
{
    closeDeleteConfirmation();
    deleteConfirmation = std::make_unique<DeleteConfirmPopup> (*this, file);
    placeConfirmation (screenArea);
}

void PresetBar::showConfirmation (const juce::String& question, juce::Rectangle<int> screenArea, std::function<void()> onYes)
{
    closeDeleteConfirmation();
    deleteConfirmation = std::make_unique<DeleteConfirmPopup> (*this, question, std::move (onYes));
    placeConfirmation (screenArea);
}

void PresetBar::placeConfirmation (juce::Rectangle<int> area)
{
    auto& popup = *deleteConfirmation;

    const int width = juce::jmax (200, roundToEven (240.0 * uiScale));
    const int height = juce::jmax (60, roundToEven (76.0 * uiScale));
    int x = area.getRight() - width;
    int y = area.getBottom() + 4;

    // Kept 4 pixels inside the screen that shows the area.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (area))
    {
        const auto u = display->userArea;
        x = x < u.getX() + 4 ? u.getX() + 4 : juce::jmin (x, u.getRight() - width - 4);
        y = y < u.getY() + 4 ? u.getY() + 4 : juce::jmin (y, u.getBottom() - height - 4);
    }

    popup.setBounds (x, y, width, height);
    popup.setAlwaysOnTop (true);
    popup.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    popup.setVisible (true);
    // The focus stays with the window below (see the popup's constructor).
    popup.toFront (false);
    popup.enterModalState (false, nullptr, false);
}

void PresetBar::closeDeleteConfirmation()
{
    if (deleteConfirmation == nullptr)
        return;

    auto popup = std::move (deleteConfirmation);
    popup->exitModalState (0);
    popup->removeFromDesktop();
    popup.reset();
}

void PresetBar::deleteUserPresetFile (const juce::File& file)
{
    manager.deleteUserPreset (file);
    namePanel.repaint();

    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetBar> (this)]
    {
        if (safe != nullptr)
            safe->showPresetPopup();
    });
}

//==============================================================================
PresetBar::UserPresetItem::UserPresetItem (PresetBar& owner, const juce::File& f, const juce::String& n, bool t, float s)
    : juce::PopupMenu::CustomComponent (false), bar (&owner), file (f), name (n), ticked (t), scale (s)
{
}

int PresetBar::UserPresetItem::scaled (float v) const noexcept
{
    return roundToEven ((double) v * scale);
}

void PresetBar::UserPresetItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = juce::jmax (1, scaled (260));
    idealHeight = juce::jmax (1, scaled (24));
}

juce::Rectangle<int> PresetBar::UserPresetItem::getDeleteArea() const
{
    const auto b = getLocalBounds();
    const int m = juce::jmax (1, scaled (10));
    const int n = juce::jmax (0, b.getWidth() - 2 * m);
    const int t = juce::jmin (n, juce::jmax (1, scaled (14)));
    const int d = juce::jmin (n - t, juce::jmax (1, scaled (22)));
    return { b.getX() + m + n - d, b.getY(), d, juce::jmax (0, b.getHeight()) };
}

juce::Rectangle<int> PresetBar::UserPresetItem::getTextArea() const
{
    const auto b = getLocalBounds();
    const int m = juce::jmax (1, scaled (10));
    const int n = juce::jmax (0, b.getWidth() - 2 * m);
    const int t = juce::jmin (n, juce::jmax (1, scaled (14)));
    const int d = juce::jmin (n - t, juce::jmax (1, scaled (22)));
    return { b.getX() + m + t, b.getY(), n - t - d, juce::jmax (0, b.getHeight()) };
}

void PresetBar::UserPresetItem::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    const auto b = getLocalBounds();
    const bool highlighted = isItemHighlighted();

    if (highlighted)
    {
        g.setColour (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (b);
    }

    const auto textColour = lf.findColour (highlighted ? juce::PopupMenu::highlightedTextColourId
                                                       : juce::PopupMenu::textColourId);
    g.setColour (textColour);

    const int m = juce::jmax (1, scaled (10));
    if (ticked)
    {
        const float c = (float) (b.getY() + b.getHeight() / 2);
        const float x0 = (float) (b.getX() + m);
        // Drawn to the row's scale like its column, so that at small scales it stays
        // clear of the name.
        juce::Path tick;
        tick.startNewSubPath (x0 + 2.0f * scale, c);
        tick.lineTo (x0 + 6.0f * scale, c + 4.0f * scale);
        tick.lineTo (x0 + 12.0f * scale, c - 4.0f * scale);
        g.strokePath (tick, juce::PathStrokeType (juce::jmax (1.0f, 1.6f * scale)));
    }

    g.setFont (presetBarFont ((float) juce::jmax (10, scaled (13))));
    g.drawFittedText (name, getTextArea(), juce::Justification::centredLeft, 1);

    const auto box = getDeleteArea();
    const int p = juce::jmax (2, scaled (3));
    const int d = box.getWidth();
    const int h = b.getHeight();
    const int y = b.getY();
    const auto bx = (float) box.getX();
    const bool overCross = box.contains (getMouseXYRelative());
    g.setColour (juce::Colour (overCross ? colours::buttonText : colours::deleteCross));
    const float stroke = juce::jmax (1.0f, 1.4f * scale);
    g.drawLine (bx + (float) (2 * p), (float) (y + 2 * p), bx + (float) juce::jmax (0, d - 2 * p),
                (float) (y + juce::jmax (0, h - 2 * p)), stroke);
    g.drawLine (bx + (float) juce::jmax (0, d - 2 * p), (float) (y + 2 * p), bx + (float) (2 * p),
                (float) (y + juce::jmax (0, h - 2 * p)), stroke);
}

void PresetBar::UserPresetItem::mouseUp (const juce::MouseEvent& e)
{
    if (getDeleteArea().contains (e.getPosition()))
    {
        if (bar != nullptr)
            bar->showDeleteConfirmation (file, localAreaToGlobal (getDeleteArea()));
        return;
    }
    triggerMenuItem();
}

//==============================================================================
PresetBar::DeleteConfirmPopup::DeleteConfirmPopup (PresetBar& owner, const juce::File& f)
    : DeleteConfirmPopup (owner, owner.getPresetManager().deleteQuestion (f), nullptr)
{
    file = f;
    onYes = [safe = bar, f]
    {
        if (safe != nullptr)
            safe->deleteUserPresetFile (f);
    };
}

PresetBar::DeleteConfirmPopup::DeleteConfirmPopup (PresetBar& owner, const juce::String& question, std::function<void()> yesAction)
    : bar (&owner), onYes (std::move (yesAction))
{
    label.setText (question, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (colours::text));
    label.setFont (presetBarFont ((float) juce::jmax (1, roundToEven (15.0 * owner.getUiScale()))));
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    for (auto* b : { &yesButton, &noButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (colours::buttonFill));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (colours::buttonOn));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (colours::buttonText));
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (colours::buttonText));
        addAndMakeVisible (*b);
    }

    // Both answers close this popup, which deletes these buttons: act on copies.
    yesButton.onClick = [this]
    {
        const auto action = onYes;
        const auto owner = bar;
        if (action)
            action();
        if (owner != nullptr)
            owner->closeDeleteConfirmation();
    };
    noButton.onClick = [this]
    {
        if (auto* owner = bar.getComponent())
            owner->closeDeleteConfirmation();
    };

    // Clicks here must not take the focus from the window below: once this popup
    // is gone the focus would be nowhere, and an open menu closes when its process
    // holds no focus. Keys reach the popup anyway while it is modal.
    setMouseClickGrabsKeyboardFocus (false);
    yesButton.setMouseClickGrabsKeyboardFocus (false);
    noButton.setMouseClickGrabsKeyboardFocus (false);
}

void PresetBar::DeleteConfirmPopup::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                    juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (juce::Colour (colours::emptySlot));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (juce::Colour (colours::frame));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

void PresetBar::DeleteConfirmPopup::resized()
{
    const auto b = getLocalBounds();
    const int a = juce::jmax (0, b.getWidth() - 20);
    const int v = juce::jmax (0, b.getHeight() - 16);
    const int buttonHeight = juce::jmin (v, 28);
    const int buttonY = b.getY() + 8 + v - buttonHeight;

    const int yesWidth = juce::jmin (a, 60);
    yesButton.setBounds (b.getX() + 10 + a - yesWidth, buttonY, yesWidth, buttonHeight);

    int f = a - yesWidth;
    f -= juce::jmin (f, 6);
    const int noWidth = juce::jmin (f, 60);
    noButton.setBounds (b.getX() + 10 + f - noWidth, buttonY, noWidth, buttonHeight);

    label.setBounds (b.getX() + 10, b.getY() + 8, a, v - buttonHeight);
}

void PresetBar::DeleteConfirmPopup::inputAttemptWhenModal()
{
    if (auto* owner = bar.getComponent())
        owner->closeDeleteConfirmation();
}

bool PresetBar::DeleteConfirmPopup::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (auto* owner = bar.getComponent())
            owner->closeDeleteConfirmation();
        return true;
    }
    return false;
}

} // namespace ombrix::gui
