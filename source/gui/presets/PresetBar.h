#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include "gui/widgets/DelayedCall.h"
#include "gui/window/EditorHooks.h"
#include "processor/session/PresetManager.h"

namespace ombrix::gui
{

// The bar's colours, one table for the bar, its menu, its pills and its slots.
namespace PresetBarColours
{
// clang-format off
    inline constexpr juce::uint32 background       = 0xdc1a1c1f;
    inline constexpr juce::uint32 outline          = 0xff3a3d42;
    inline constexpr juce::uint32 panel            = 0xff2a2d32;
    inline constexpr juce::uint32 panelHover       = 0xff35383e;
    inline constexpr juce::uint32 frame            = 0xff505358;
    inline constexpr juce::uint32 text             = 0xffedeff2;
    inline constexpr juce::uint32 modifiedText     = 0xffd8aa48;
    inline constexpr juce::uint32 buttonFill       = 0xff2e3138;
    inline constexpr juce::uint32 buttonOn         = 0xff3b3f47;
    inline constexpr juce::uint32 buttonText       = 0xffd8dbe0;
    inline constexpr juce::uint32 accent           = 0xffe7b04d;
    inline constexpr juce::uint32 heartOutline     = 0xff9b9ea3;
    inline constexpr juce::uint32 emptySlot        = 0xff23252a;
    inline constexpr juce::uint32 occupiedSlot     = 0xff33383f;
    inline constexpr juce::uint32 dimText          = 0xff7a7d82;
    inline constexpr juce::uint32 deleteCross      = 0xff8a8c90;
    inline constexpr juce::uint32 blue             = 0xff3c6ba0;
    inline constexpr juce::uint32 renameSelection  = 0xff4c76a8;   // rgb (76, 118, 168)
    inline constexpr juce::uint32 renameFocus      = 0xff6c9cdc;   // rgb (108, 156, 220)
    inline constexpr juce::uint32 black            = 0xff000000;
    inline constexpr juce::uint32 white            = 0xffffffff;
// clang-format on
} // namespace PresetBarColours

// The one family every text the bar draws itself uses: the first of the preferred
// typefaces that is installed, else the default sans-serif. Chosen once per process.
const juce::String& presetBarFontName();
juce::Font presetBarFont (float height);

// Nearest integer, ties to even: every size of the bar is rounded this way.
int roundToEven (double value) noexcept;

// The strip across the top of the editor: the current preset's name, Save, Save As and
// Load, the favourite heart and slots, the stereo-link pills and the noise, mains and
// termination pills. It shows a preset manager built over its hooks and the parameter
// tree, and turns clicks into the manager's calls. Message thread only.
class PresetBar : public juce::Component,
                  private juce::Timer
{
public:
    class NamePanel;
    class HeartButton;
    class SlotButton;
    class PillToggle;
    class ChoicePill;
    class DeleteConfirmPopup;
    class PresetMenuRow;
    class StepArrow;

    // One row behind the preset menu.
    using MenuEntry = presets::PresetEntry;

    static constexpr float minUiScale = 0.6f, maxUiScale = 2.4f;
    static constexpr int numSlots = 5;
    static constexpr int delayedResetMs = 300;

    PresetBar (juce::AudioProcessorValueTreeState& parameterTree, PresetBarHooks hooks);
    ~PresetBar() override;

    // Clamped to 0.6..2.4; changes under 0.005 are ignored.
    void setUiScale (float scale);
    float getUiScale() const noexcept { return uiScale; }

    void paint (juce::Graphics&) override;
    void resized() override;
    // While the store mode is armed this sees every mouse-down of the window.
    void mouseDown (const juce::MouseEvent&) override;

    // What the bar shows and acts on.
    presets::PresetManager& getPresetManager() noexcept { return manager; }

    void handleSavePressed();
    void handleSaveAsPressed();
    void handleLoadPressed();

    // Loads a user preset file as the menu and "Load" do.
    void loadUserPresetFile (const juce::File& file);

    void beginInlineRename();
    void commitInlineRename();
    void cancelInlineRename();

    // Clears the modified mark again 300 ms from now: parameter echoes that arrive
    // after an apply must not leave the preset marked.
    void scheduleDelayedModifiedReset();

    // The arrows beside the name: the preset before (-1) or after (+1) the loaded one
    // in the menu's order, wrapping, applied as a menu pick is.
    void stepPreset (int direction);

    // The preset menu. Past a screenful of user presets they go into alphabetical
    // submenus, after the factory presets.
    juce::PopupMenu buildPresetMenu();
    void showPresetPopup();
    void handleMenuResult (int itemId);
    void showDeleteConfirmation (const juce::File& file, juce::Rectangle<int> screenArea);
    void closeDeleteConfirmation();

    // The favourites.
    void toggleStoreMode();
    void disarmStoreMode();
    void handleSlotClicked (int slot);

    // What the bar shows and holds, for the window and for tests.
    NamePanel& getNamePanel() noexcept;
    // clang-format off
    juce::TextButton& getSaveButton() noexcept     { return saveButton; }
    juce::TextButton& getSaveAsButton() noexcept   { return saveAsButton; }
    juce::TextButton& getLoadButton() noexcept     { return loadButton; }
    juce::Button& getUndoButton() noexcept         { return undoButton; }
    juce::Button& getRedoButton() noexcept         { return redoButton; }
    juce::Button& getAButton() noexcept            { return aButton; }
    juce::Button& getBButton() noexcept            { return bButton; }
    juce::Button& getCopyButton() noexcept         { return copyButton; }
    HeartButton& getHeartButton() noexcept         { return *heartButton; }
    SlotButton& getSlotButton (int slot) noexcept  { return *slotButtons[(size_t) juce::jlimit (1, numSlots, slot) - 1]; }
    PillToggle& getNoisePill() noexcept            { return *noisePill; }
    PillToggle& getLinkPill (int index) noexcept   { return *linkPills[(size_t) juce::jlimit (0, 3, index)]; }
    PillToggle& getMainsPill() noexcept            { return *mainsPill; }
    ChoicePill& getTerminationPill() noexcept      { return *terminationPill; }
    juce::Label& getLinkLabel() noexcept           { return linkLabel; }
    juce::TextEditor* getRenameEditor() noexcept   { return renameEditor.get(); }
    bool isRenaming() const noexcept               { return renaming; }
    bool isStoreArmed() const noexcept             { return storeArmed; }
    double getPulsePhase() const noexcept          { return pulsePhase; }
    bool isMenuOpen() const noexcept               { return menuOpen; }
    // True while a question is open over the menu, and after it until the mouse button
    // that answered it is up and the menu has seen it so: the menu's rows take no
    // pointer meanwhile.
    bool areMenuRowsHeld() const noexcept          { return menuRowsHeld; }
    // clang-format on
    DeleteConfirmPopup* getConfirmation() noexcept { return deleteConfirmation.get(); }
    juce::AlertWindow* getSaveAsDialog() noexcept;

    // The bar's own fields, shared with its nested classes.
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }

private:
    void timerCallback() override;

    // After the manager applied a preset or favourite: what the bar shows, and the
    // mark cleared again once the parameters have settled.
    void afterApply();
    // Carries out "Save" or "Save As" as the manager planned it: asks for a name or
    // whether to replace a file first where the plan says so.
    void carryOutSave (const presets::PresetManager::SavePlan& plan, juce::Rectangle<int> questionArea);
    void afterSave();
    // "Save preset as", its field holding the name given.
    void openSaveAsDialog (const juce::String& proposedName);
    void deleteUserPresetFile (const juce::File& file);
    void showConfirmation (const juce::String& question, juce::Rectangle<int> screenArea,
                           std::function<void()> onYes);
    // Under the area, right edges aligned, on the desktop and modal.
    void placeConfirmation (juce::Rectangle<int> screenArea);

    void openMenuAfterSingleClick();
    // The second click of a double-click on the name, however late it was handled: the
    // menu its first click opened closes with nothing picked, and the rename starts.
    void renameInsteadOfMenu();
    // Closes the open preset menu; its answer, nothing, is not waited for.
    void closeMenu();
    void repaintSlots();

    juce::AudioProcessorValueTreeState& parameterTree;
    presets::PresetManager manager;

public:
    // Shows the display name; a single click opens the preset menu once the double-click
    // interval has passed without a second click, a double-click starts renaming.
    // Whether two clicks make a double-click is judged from the events' own times, the
    // menu's wait from the clock: on a busy message thread the menu can open before the
    // second click is handled, and that click then still starts the rename.
    class NamePanel : public juce::Component
    {
    public:
        // It takes the keyboard focus when clicked, so that the plug-in's windows hold
        // the focus while its menu is open (a menu closes itself when they do not).
        explicit NamePanel (PresetBar& owner);
        ~NamePanel() override;

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }

        // True between a single click and the menu it opens.
        bool isMenuPending() const noexcept { return pendingClick; }

        // While the menu is open it is modal and the panel's own presses never reach it:
        // the panel listens on the whole desktop meanwhile to see them.
        void watchPressesWhileTheMenuIsOpen (bool watch);

        // The arrows at the panel's right end: -1 the previous preset, +1 the next.
        juce::Button& getArrow (int direction) noexcept;
        // Where the name is drawn, left of the arrows.
        juce::Rectangle<int> getTextArea() const;
        // Each arrow's width in a panel of the given height.
        static int arrowWidth (int height) noexcept;

    private:
        void cancelPendingMenu();

        // Sees the presses the open menu keeps from the panel.
        struct PressesUnderTheMenu final : juce::MouseListener
        {
            explicit PressesUnderTheMenu (NamePanel& p) : panel (p) {}
            void mouseDown (const juce::MouseEvent&) override;
            NamePanel& panel;
        };

        PresetBar& bar;
        std::unique_ptr<StepArrow> previous, next;
        bool pendingClick = false;
        DelayedCall menuAfterClick;
        PressesUnderTheMenu pressesUnderTheMenu { *this };
        bool watchingPresses = false;
    };

private:
    // The look of "Save", "Save As" and "Load": the framework's, with a caption that
    // follows the bar's scale at every size (the framework's own stops at 16 pixels).
    class TextButtonLook : public juce::LookAndFeel_V4
    {
    public:
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        float captionLimit = 16.0f;
    };

public:
    // The look of the preset menu: headers, group rows and preset rows in the bar's
    // font at one size that follows the bar's scale.
    class MenuLook : public juce::LookAndFeel_V4
    {
    public:
        juce::Font getPopupMenuFont() override;
        void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                        int& idealWidth, int& idealHeight) override;
        // The menu's own scale for a bar's scale, and its font and row height.
        static float menuScale (float barScale);
        static juce::Font rowFont (float scale);
        static int rowHeight (float scale);
        float scale = 1.0f;
    };

    MenuLook& getMenuLook() noexcept { return menuLook; }

private:
    // Where the row does not fit, each cell gives up the same share of what it has
    // above its least width; past that the row runs over the right edge.
    struct RowCell
    {
        juce::Component* component = nullptr;
        int width = 0, gapBefore = 0, minWidth = 0, minGap = 0;
        bool takesTheRest = false; // what rounding leaves over goes to this cell
    };
    static void compactRow (std::vector<RowCell>& row, int room);
    static int leastWidth (const std::vector<RowCell>& row);
    int textButtonWidth (juce::TextButton& button, int partWidth, int rowHeight);

    TextButtonLook textButtonLook;
    MenuLook menuLook;
    NamePanel namePanel { *this };
    juce::TextButton saveButton { "Save" }, saveAsButton { "Save As" }, loadButton { "Load" };
    // Curved arrows: a caption would not fit the margin the bar has for them.
    class HistoryButton : public juce::Button
    {
    public:
        explicit HistoryButton (bool isRedo);
        void paintButton (juce::Graphics&, bool highlighted, bool pressed) override;
        // The bar's timer turns the arrows on and off as the history changes. A press
        // that comes before the timer has run since the last edit or undo finds its
        // arrow as the history is now, not as it was.
        void mouseDown (const juce::MouseEvent&) override;

    private:
        bool redo;
    };
    HistoryButton undoButton { false }, redoButton { true };

public:
    // The two settings to compare, lit while in use, and the copy of the one in use
    // over the other; their captions are drawn to fit the narrow room they have.
    class CompareButton : public juce::Button
    {
    public:
        explicit CompareButton (const juce::String& caption);
        void paintButton (juce::Graphics&, bool highlighted, bool pressed) override;

        // The caption's font in a button of the given height, and the least width its
        // caption needs there, squeezed as far as it may be.
        static juce::Font captionFont (int height);
        static int captionWidth (const juce::String& caption, int height);
        static constexpr float captionSqueeze = 0.7f;
    };

private:
    CompareButton aButton { "A" }, bButton { "B" }, copyButton { "A>B" };
    void refreshEditButtons();
    std::unique_ptr<HeartButton> heartButton;
    std::array<std::unique_ptr<SlotButton>, numSlots> slotButtons;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<PillToggle> noisePill;
    std::unique_ptr<ButtonAttachment> noiseAttachment;
    std::array<std::unique_ptr<PillToggle>, 4> linkPills;
    std::array<std::unique_ptr<ButtonAttachment>, 4> linkAttachments;
    std::unique_ptr<PillToggle> mainsPill;
    std::unique_ptr<ButtonAttachment> mainsAttachment;
    std::unique_ptr<ChoicePill> terminationPill;

    juce::Label linkLabel;
    std::unique_ptr<juce::TextEditor> renameEditor;
    bool renaming = false;
    float uiScale = 1.0f;

    bool storeArmed = false;
    juce::Component::SafePointer<juce::Component> storeListenTarget;
    double pulsePhase = 0.0;
    bool lastModified = false;
    juce::String lastDisplayName;
    // Clears the "modified" mark once the parameters have settled after a preset change.
    DelayedCall modifiedReset;

    // The open confirmation: deleting a user preset, or replacing one by Save As.
    std::unique_ptr<DeleteConfirmPopup> deleteConfirmation;
    bool menuOpen = false;
    juce::uint32 menuGeneration = 0;
    bool menuRowsHeld = false;
    DelayedCall menuRowsRelease;
    void holdMenuRows();
    void releaseMenuRowsOnceTheButtonIsUp (bool upSeenBefore);
    juce::Component::SafePointer<juce::AlertWindow> saveAsDialog;
    std::unique_ptr<juce::FileChooser> loadChooser;

    JUCE_DECLARE_NON_COPYABLE (PresetBar)
};

} // namespace ombrix::gui
