#include "gui/presets/PresetMenu.h"
#include "gui/presets/PresetBarFavourites.h"

#include <cmath>
#include <map>

namespace ombrix::gui
{
namespace colours = PresetBarColours;

namespace
{
// The letter a name is filed under: its first letter, or "#" for anything else.
juce::String initialOf (const juce::String& name)
{
    const auto c = juce::CharacterFunctions::toUpperCase (name.trimStart()[0]);
    return c >= 'A' && c <= 'Z' ? juce::String::charToString (c) : juce::String ("#");
}

// Consecutive initials ("#" first, then A to Z) in groups of about a screenful.
struct Group
{
    juce::String label;
    std::vector<size_t> rows;
};

std::vector<Group> groupByInitial (const std::vector<presets::PresetEntry>& entries,
                                   const std::vector<size_t>& rows, size_t screenful)
{
    std::map<juce::String, std::vector<size_t>> byInitial; // "#" sorts before "A"
    for (const auto i : rows)
        byInitial[initialOf (entries[i].name)].push_back (i);

    std::vector<Group> groups;
    juce::String first, last;
    for (auto& [initial, members] : byInitial)
    {
        if (groups.empty() || groups.back().rows.size() + members.size() > screenful)
        {
            groups.push_back ({});
            first = initial;
        }
        last = initial;
        auto& group = groups.back();
        group.rows.insert (group.rows.end(), members.begin(), members.end());
        group.label = first == last ? first : first + "-" + last;
    }
    return groups;
}
} // namespace

juce::PopupMenu PresetBar::buildPresetMenu()
{
    manager.refreshList();
    const auto& entries = manager.getEntries();
    const auto scale = MenuLook::menuScale (uiScale);
    menuLook.scale = scale;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&menuLook);

    std::vector<size_t> userRows, factoryRows;
    for (size_t i = 0; i < entries.size(); ++i)
        (entries[i].isFactory ? factoryRows : userRows).push_back (i);

    const auto addRow = [this, &entries, scale] (juce::PopupMenu& m, size_t i) {
        const auto& entry = entries[i];
        const bool ticked = manager.isCurrent (entry);
        juce::PopupMenu::Item item (entry.name);
        item.itemID = (int) i + 1;
        item.isTicked = ticked;
        item.customComponent = new PresetMenuRow (*this, entry.file, entry.name, ticked, scale);
        m.addItem (std::move (item));
    };
    const auto addFactory = [&] {
        if (factoryRows.empty())
            return;
        menu.addSectionHeader ("Factory");
        for (const auto i : factoryRows)
            addRow (menu, i);
    };

    // A screenful of rows on the display the bar is on.
    int screenHeight = 1080;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
        screenHeight = display->userArea.getHeight();
    const auto screenful = (size_t) juce::jmax (8, screenHeight / juce::jmax (1, MenuLook::rowHeight (scale)) - 2);

    if (userRows.size() + factoryRows.size() + 2 <= screenful)
    {
        // The user's own presets come first, although the list holds the factory rows first.
        if (! userRows.empty())
            menu.addSectionHeader ("User");
        for (const auto i : userRows)
            addRow (menu, i);
        addFactory();
    }
    else
    {
        // Too many for one screen: the factory presets stay in reach at the top and
        // the user presets go into submenus by their first letter.
        addFactory();
        menu.addSectionHeader ("User");
        for (const auto& group : groupByInitial (entries, userRows, screenful))
        {
            juce::PopupMenu submenu;
            submenu.setLookAndFeel (&menuLook);
            bool holdsCurrent = false;
            for (const auto i : group.rows)
            {
                addRow (submenu, i);
                holdsCurrent = holdsCurrent || manager.isCurrent (entries[i]);
            }
            menu.addSubMenu (group.label, submenu, true, juce::Image(), holdsCurrent);
        }
    }

    if (entries.empty())
        menu.addItem (-1, "(no presets found)", false, false);

    return menu;
}

//==============================================================================
float PresetBar::MenuLook::menuScale (float barScale)
{
    // Below this a menu's text would be too small to read: the menu stops shrinking
    // there, its columns with its text.
    return juce::jmax (barScale, 6.0f / 7.0f);
}

juce::Font PresetBar::MenuLook::rowFont (float s)
{
    return presetBarFont ((float) juce::jmax (1, roundToEven (14.0 * s)));
}

int PresetBar::MenuLook::rowHeight (float s)
{
    return juce::jmax (1, roundToEven (24.0 * s));
}

juce::Font PresetBar::MenuLook::getPopupMenuFont()
{
    return rowFont (scale);
}

void PresetBar::MenuLook::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                     int& idealWidth, int& idealHeight)
{
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    if (! isSeparator)
        idealHeight = rowHeight (scale);
}

void PresetBar::showPresetPopup()
{
    auto menu = buildPresetMenu();

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&namePanel)
                             .withDeletionCheck (*this)
                             .withMinimumWidth (juce::jmax (namePanel.getWidth(), juce::jmax (1, roundToEven (260.0 * uiScale))))
                             // A long submenu scrolls rather than spreading over the screen.
                             .withMaximumNumColumns (1);

    // The menu closes itself at once while none of the plug-in's windows has the focus.
    if (namePanel.isShowing() && ! namePanel.hasKeyboardFocus (false))
        namePanel.grabKeyboardFocus();

    // A menu dismissed to make way for a newer one must not mark the newer one closed.
    menuOpen = true;
    namePanel.watchPressesWhileTheMenuIsOpen (true);
    const auto generation = ++menuGeneration;
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<PresetBar> (this), generation] (int result) {
        if (safe != nullptr && safe->menuGeneration == generation)
            safe->handleMenuResult (result);
    });
}

void PresetBar::handleMenuResult (int itemId)
{
    menuOpen = false;
    namePanel.watchPressesWhileTheMenuIsOpen (false);
    const auto& entries = manager.getEntries();
    if (itemId < 1 || itemId > (int) entries.size())
        return;

    const auto entry = entries[(size_t) itemId - 1];
    if (manager.applyEntry (entry))
        afterApply();
}

void PresetBar::closeMenu()
{
    if (! menuOpen)
        return;
    // The closed menu's answer comes later and must find nothing to do.
    ++menuGeneration;
    menuOpen = false;
    namePanel.watchPressesWhileTheMenuIsOpen (false);
    juce::PopupMenu::dismissAllActiveMenus();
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

    const int width = popup.getIdealWidth();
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
    holdMenuRows();
}

void PresetBar::holdMenuRows()
{
    menuRowsHeld = true;
    menuRowsRelease.cancel();
    PresetMenuRow::itemsFollowRowHitTests (true);
}

void PresetBar::releaseMenuRowsOnceTheButtonIsUp (bool upSeenBefore)
{
    // The menu looks at the mouse buttons twenty times a second, and takes a release it
    // sees over a row for a click on that row, though the press answered the question.
    // The rows come back one look after the button is seen up: a timer started then
    // runs after the menu's next look.
    constexpr int afterTheMenusNextLook = 80;
    const bool up = ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
                    && ! juce::ComponentPeer::getCurrentModifiersRealtime().isAnyMouseButtonDown();
    if (! up || ! upSeenBefore)
    {
        menuRowsRelease.start (afterTheMenusNextLook, [this, up] { releaseMenuRowsOnceTheButtonIsUp (up); });
        return;
    }
    menuRowsHeld = false;
    PresetMenuRow::itemsFollowRowHitTests (false);
}

void PresetBar::closeDeleteConfirmation()
{
    if (deleteConfirmation == nullptr)
        return;

    auto popup = std::move (deleteConfirmation);
    releaseMenuRowsOnceTheButtonIsUp (false);
    popup->exitModalState (0);
    popup->removeFromDesktop();
    popup.reset();
}

void PresetBar::deleteUserPresetFile (const juce::File& file)
{
    manager.deleteUserPreset (file);
    namePanel.repaint();

    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetBar> (this)] {
        if (safe != nullptr)
            safe->showPresetPopup();
    });
}

//==============================================================================
PresetBar::PresetMenuRow::PresetMenuRow (PresetBar& owner, const juce::File& f, const juce::String& n, bool t, float s)
    // A factory row is picked by the menu itself, by mouse or keyboard; a user row
    // decides itself, as a click on its cross must not pick it.
    : juce::PopupMenu::CustomComponent (f == juce::File()), bar (&owner), file (f), name (n), ticked (t), scale (s)
{
}

int PresetBar::PresetMenuRow::scaled (float v) const noexcept
{
    return roundToEven ((double) v * scale);
}

void PresetBar::PresetMenuRow::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = juce::jmax (1, scaled (260));
    idealHeight = MenuLook::rowHeight (scale);
}

juce::Rectangle<int> PresetBar::PresetMenuRow::getDeleteArea() const
{
    // A factory preset cannot be deleted.
    if (file == juce::File())
        return {};
    const auto b = getLocalBounds();
    const int m = juce::jmax (1, scaled (10));
    const int n = juce::jmax (0, b.getWidth() - 2 * m);
    const int t = juce::jmin (n, juce::jmax (1, scaled (14)));
    const int d = juce::jmin (n - t, juce::jmax (1, scaled (22)));
    return { b.getX() + m + n - d, b.getY(), d, juce::jmax (0, b.getHeight()) };
}

juce::Rectangle<int> PresetBar::PresetMenuRow::getTextArea() const
{
    const auto b = getLocalBounds();
    const int m = juce::jmax (1, scaled (10));
    const int n = juce::jmax (0, b.getWidth() - 2 * m);
    const int t = juce::jmin (n, juce::jmax (1, scaled (14)));
    const int d = file == juce::File() ? 0 : juce::jmin (n - t, juce::jmax (1, scaled (22)));
    return { b.getX() + m + t, b.getY(), n - t - d, juce::jmax (0, b.getHeight()) };
}

void PresetBar::PresetMenuRow::paint (juce::Graphics& g)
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

    g.setFont (MenuLook::rowFont (scale));
    g.drawFittedText (name, getTextArea(), juce::Justification::centredLeft, 1);

    const auto box = getDeleteArea();
    if (box.isEmpty())
        return;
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

bool PresetBar::PresetMenuRow::hitTest (int, int)
{
    return bar == nullptr || ! bar->areMenuRowsHeld();
}

void PresetBar::PresetMenuRow::itemsFollowRowHitTests (bool follow)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* menu = desktop.getComponent (i);
        if (menu == nullptr || menu->getName() != "menu")
            continue;
        for (auto* item : menu->getChildren())
            for (auto* child : item->getChildren())
                if (dynamic_cast<PresetMenuRow*> (child) != nullptr)
                    item->setInterceptsMouseClicks (! follow, true);
    }
}

void PresetBar::PresetMenuRow::mouseUp (const juce::MouseEvent& e)
{
    if (! getDeleteArea().isEmpty() && getDeleteArea().contains (e.getPosition()))
    {
        if (bar != nullptr)
            bar->showDeleteConfirmation (file, localAreaToGlobal (getDeleteArea()));
        return;
    }
    if (! isTriggeredAutomatically())
        triggerMenuItem();
}

//==============================================================================
PresetBar::DeleteConfirmPopup::DeleteConfirmPopup (PresetBar& owner, const juce::File& f)
    : DeleteConfirmPopup (owner, owner.getPresetManager().deleteQuestion (f), nullptr)
{
    file = f;
    onYes = [safe = bar, f] {
        if (safe != nullptr)
            safe->deleteUserPresetFile (f);
    };
}

PresetBar::DeleteConfirmPopup::DeleteConfirmPopup (PresetBar& parentBar, const juce::String& question, std::function<void()> yesAction)
    : bar (&parentBar), onYes (std::move (yesAction))
{
    // Its window carries the question as its title.
    setName (question);
    label.setText (question, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (colours::text));
    label.setFont (presetBarFont ((float) juce::jmax (1, roundToEven (15.0 * parentBar.getUiScale()))));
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
    yesButton.onClick = [this] {
        const auto action = onYes;
        const auto owner = bar;
        if (action)
            action();
        if (owner != nullptr)
            owner->closeDeleteConfirmation();
    };
    noButton.onClick = [this] {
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

int PresetBar::DeleteConfirmPopup::getIdealWidth() const
{
    // Wide enough for the question on one line, up to a limit past which it wraps.
    const float scale = bar != nullptr ? bar->getUiScale() : 1.0f;
    const int least = juce::jmax (200, roundToEven (240.0 * scale));
    const int most = juce::jmax (least, roundToEven (640.0 * scale));
    const int text = (int) std::ceil (label.getFont().getStringWidthFloat (label.getText()))
                     + label.getBorderSize().getLeftAndRight() + 20 + 4;
    return juce::jlimit (least, most, text);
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
