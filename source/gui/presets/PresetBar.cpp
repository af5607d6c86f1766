#include "gui/presets/PresetBar.h"
#include "gui/presets/PresetBarFavourites.h"
#include "gui/presets/PresetBarPills.h"
#include "gui/presets/PresetMenu.h"

#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"

#include <cmath>

namespace ombrix::gui
{
namespace colours = PresetBarColours;
namespace ids = ombrix::ParameterIds;

const juce::String& presetBarFontName()
{
    static const juce::String name = [] {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* preferred : { "SF Pro Display", "Helvetica Neue", "Inter" })
            if (installed.contains (preferred))
                return juce::String (preferred);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

juce::Font presetBarFont (float height)
{
    return juce::Font (presetBarFontName(), height, juce::Font::plain);
}

int roundToEven (double value) noexcept
{
    // The default rounding mode rounds halves to the even neighbour.
    return (int) std::nearbyint (value);
}

//==============================================================================
PresetBar::PresetBar (juce::AudioProcessorValueTreeState& tree, PresetBarHooks presetHooks)
    : parameterTree (tree), manager (tree, std::move (presetHooks))
{
    setInterceptsMouseClicks (true, true);

    addAndMakeVisible (namePanel);
    saveButton.onClick = [this] { handleSavePressed(); };
    saveAsButton.onClick = [this] { handleSaveAsPressed(); };
    loadButton.onClick = [this] { handleLoadPressed(); };
    const auto& hooks = manager.getHooks();
    undoButton.onClick = [this] { if (manager.getHooks().undo) manager.getHooks().undo(); refreshEditButtons(); };
    redoButton.onClick = [this] { if (manager.getHooks().redo) manager.getHooks().redo(); refreshEditButtons(); };
    // A click on the setting not in use switches to it; one on the active one does nothing.
    aButton.onClick = [this] {
        if (manager.getHooks().isBActive && manager.getHooks().isBActive() && manager.getHooks().switchComparison)
            manager.getHooks().switchComparison();
        refreshEditButtons();
    };
    bButton.onClick = [this] {
        if (manager.getHooks().isBActive && ! manager.getHooks().isBActive() && manager.getHooks().switchComparison)
            manager.getHooks().switchComparison();
        refreshEditButtons();
    };
    copyButton.onClick = [this] { if (manager.getHooks().copyComparison) manager.getHooks().copyComparison(); };
    undoButton.setTooltip ("Undo (Ctrl+Z)");
    redoButton.setTooltip ("Redo (Ctrl+Shift+Z)");
    copyButton.setTooltip ("Copy the current setting over the other one");
    const bool editable = hooks.undo != nullptr;
    if (editable)
        for (auto* b : std::initializer_list<juce::Button*> { &undoButton, &redoButton, &aButton, &bButton, &copyButton })
            addAndMakeVisible (*b);
    for (auto* b : { &saveButton, &saveAsButton, &loadButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (colours::buttonFill));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (colours::buttonOn));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (colours::buttonText));
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (colours::buttonText));
        b->setLookAndFeel (&textButtonLook);
        addAndMakeVisible (*b);
    }

    heartButton = std::make_unique<HeartButton> (*this);
    addAndMakeVisible (*heartButton);
    for (int i = 0; i < numSlots; ++i)
    {
        slotButtons[(size_t) i] = std::make_unique<SlotButton> (*this, i + 1);
        addAndMakeVisible (*slotButtons[(size_t) i]);
    }

    const auto attach = [this] (PillToggle& pill, const char* parameterId) {
        addAndMakeVisible (pill);
        return parameterTree.getParameter (parameterId) != nullptr
                   ? std::make_unique<ButtonAttachment> (parameterTree, parameterId, pill)
                   : nullptr;
    };

    noisePill = std::make_unique<PillToggle> ("NOISE ON", "NOISE OFF", colours::accent);
    noiseAttachment = attach (*noisePill, ids::outputNoiseEnabled);

    const std::array<std::pair<const char*, const char*>, 4> links { { { "SUB COMP", ids::subcompLink },
                                                                       { "HF COMP", ids::hfcompLink },
                                                                       { "HF SOFTCLIP", ids::hfsoftclipLink },
                                                                       { "COMP", ids::compressorLink } } };
    for (size_t i = 0; i < links.size(); ++i)
    {
        linkPills[i] = std::make_unique<PillToggle> (links[i].first, colours::blue);
        linkAttachments[i] = attach (*linkPills[i], links[i].second);
    }
    linkPills[2]->setShortCaptions ("HF CLIP", "HF CLIP");

    mainsPill = std::make_unique<PillToggle> ("MAINS: 60HZ", "MAINS: 50HZ", colours::accent, colours::blue);
    mainsAttachment = attach (*mainsPill, ids::outputMains60Hz);
    mainsPill->setShortCaptions ("60HZ", "50HZ");

    terminationPill = std::make_unique<ChoicePill> (parameterTree, ids::outputTermination,
                                                    juce::StringArray { "600", "150", "OPEN" }, "OHM: ",
                                                    std::vector<juce::uint32> { colours::accent, colours::blue, colours::buttonFill });
    // At the bar's smallest caption size an omega reads as a zero ("6000"): the short
    // form takes the engineers' "R".
    terminationPill->setShortCaptions ({ "600R", "150R", "OPEN" });
    addAndMakeVisible (*terminationPill);

    linkLabel.setText ("Link L/R:", juce::dontSendNotification);
    linkLabel.setColour (juce::Label::textColourId, juce::Colour (colours::text));
    linkLabel.setJustificationType (juce::Justification::centredRight);
    linkLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (linkLabel);

    lastModified = manager.isModified();
    refreshEditButtons();
    startTimerHz (30);
}

void PresetBar::refreshEditButtons()
{
    const auto& hooks = manager.getHooks();
    const bool canUndo = hooks.canUndo && hooks.canUndo();
    const bool canRedo = hooks.canRedo && hooks.canRedo();
    const bool b = hooks.isBActive && hooks.isBActive();
    if (undoButton.isEnabled() != canUndo)
        undoButton.setEnabled (canUndo);
    if (redoButton.isEnabled() != canRedo)
        redoButton.setEnabled (canRedo);
    if (aButton.getToggleState() == b)
        aButton.setToggleState (! b, juce::dontSendNotification);
    if (bButton.getToggleState() != b)
        bButton.setToggleState (b, juce::dontSendNotification);
    // The copy goes from the setting in use to the other one.
    if (const juce::String caption (b ? "B>A" : "A>B"); copyButton.getButtonText() != caption)
        copyButton.setButtonText (caption);
}

PresetBar::~PresetBar()
{
    stopTimer();

    // The rename editor gives its focus away while it is destroyed, which would call
    // back into a bar that is half gone.
    if (renameEditor != nullptr)
    {
        renameEditor->onFocusLost = nullptr;
        renameEditor->onReturnKey = nullptr;
        renameEditor->onEscapeKey = nullptr;
        renameEditor.reset();
    }
    renaming = false;
    disarmStoreMode();
    closeDeleteConfirmation();

    closeMenu();

    // Its completion finds the bar gone and does nothing; the dialog deletes itself.
    if (auto* dialog = saveAsDialog.getComponent())
        dialog->exitModalState (0);

    // Destroying a chooser that is still open closes its dialog; its callback never runs.
    loadChooser.reset();

    for (auto* b : { &saveButton, &saveAsButton, &loadButton })
        b->setLookAndFeel (nullptr);
}

PresetBar::NamePanel& PresetBar::getNamePanel() noexcept { return namePanel; }

juce::AlertWindow* PresetBar::getSaveAsDialog() noexcept { return saveAsDialog.getComponent(); }

//==============================================================================
void PresetBar::setUiScale (float scale)
{
    const auto clamped = juce::jlimit (minUiScale, maxUiScale, scale);
    if (std::abs (clamped - uiScale) < 0.005f)
        return;
    uiScale = clamped;
    resized();
    repaint();
}

namespace
{
// The most sideways squeeze a caption may get, about what "Save As" gets at the
// default size; more than this and the framework wraps or elides it.
constexpr double captionSqueezeLimit = 0.8;

// Room on each side of a pill's caption: it clears the outline, which sits 2.5
// pixels in.
constexpr int pillCaptionMargin = 4;
} // namespace

juce::Font PresetBar::TextButtonLook::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    return juce::LookAndFeel_V4::getTextButtonFont (button, buttonHeight).withHeight (juce::jmin (captionLimit, 0.6f * (float) buttonHeight));
}

int PresetBar::textButtonWidth (juce::TextButton& button, int partWidth, int rowHeight)
{
    // The framework's text button keeps this much of its width free on each side.
    const auto font = textButtonLook.getTextButtonFont (button, rowHeight);
    const int cornerSize = juce::jmin (rowHeight, partWidth) / 2;
    const int indent = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + cornerSize / 2);
    const auto caption = font.getStringWidthFloat (button.getButtonText());
    return juce::jmax (partWidth, (int) std::ceil (caption * captionSqueezeLimit) + 2 * indent);
}

void PresetBar::compactRow (std::vector<RowCell>& row, int room)
{
    int total = 0, least = 0;
    for (const auto& cell : row)
    {
        total += cell.gapBefore + cell.width;
        least += cell.minGap + cell.minWidth;
    }
    if (total <= room || row.empty())
        return;

    const double share = least >= room ? 0.0 : (double) (room - least) / (double) (total - least);
    int used = 0;
    for (auto& cell : row)
    {
        cell.width = cell.minWidth + (int) (share * (cell.width - cell.minWidth));
        cell.gapBefore = cell.minGap + (int) (share * (cell.gapBefore - cell.minGap));
        used += cell.gapBefore + cell.width;
    }
    // What the rounding left over goes to the name, the one cell whose text varies.
    if (used < room)
        for (auto& cell : row)
            if (cell.takesTheRest)
            {
                cell.width += room - used;
                break;
            }
}

int PresetBar::leastWidth (const std::vector<RowCell>& row)
{
    int least = 0;
    for (const auto& cell : row)
        least += cell.minGap + cell.minWidth;
    return least;
}

void PresetBar::resized()
{
    const auto s = (double) uiScale;
    const auto r = [s] (double v) { return roundToEven (v * s); };
    const auto bounds = getLocalBounds();

    const int pad = juce::jmax (4, r (4));
    const int H = juce::jmax (0, bounds.getHeight() - 2 * pad);
    const int top = bounds.getY() + pad;

    const int g = juce::jmax (2, r (2));
    const int nameGap = juce::jmax (4, r (6));
    const int G = juce::jmax (4, r (8));
    const int L = juce::jmax (8, r (14));

    // The row height stops shrinking at small scales while the widths go on: the
    // buttons' captions keep the framework's proportion to the height the scale asks
    // for (26 at scale 1), so at the default size and above they are the framework's.
    textButtonLook.captionLimit = 0.6f * (float) juce::jmax (1, r (26));
    const auto labelFont = presetBarFont ((float) juce::jmax (11, roundToEven (0.55 * H)));
    linkLabel.setFont (labelFont);

    // A pill is never narrower than its widest caption with a margin inside its outline.
    const auto pillFont = pillCaptionFont (H);
    const auto pillNeed = [&pillFont] (const juce::StringArray& captions) {
        float widest = 0.0f;
        for (const auto& caption : captions)
            widest = juce::jmax (widest, pillFont.getStringWidthFloat (caption));
        return (int) std::ceil (widest) + 2 * pillCaptionMargin;
    };

    // Undo and redo go in the margin left of the row, A, B and A>B in the one right of
    // it, so that the row keeps its place. Where the margins are too narrow for them
    // they join the row at its ends, and where even then the row does not fit, the
    // label and the last two pills take their short captions.
    const bool editable = manager.getHooks().undo != nullptr;
    const int abWidth = juce::jmax (16, r (22)), copyWidth = juce::jmax (24, r (32));
    const int historyLeast = juce::jmax (12, roundToEven (0.7 * H)), abLeast = juce::jmax (12, roundToEven (0.6 * H));
    const int copyLeast = juce::jmin (copyWidth, CompareButton::captionWidth (copyButton.getButtonText(), H) + 4);

    const auto buildRow = [&] (bool editButtonsInRow, bool shortCaptions) {
        linkLabel.setText (shortCaptions ? "Link:" : "Link L/R:", juce::dontSendNotification);
        for (auto& pill : linkPills)
            pill->showShortCaptions (shortCaptions);
        mainsPill->showShortCaptions (shortCaptions);
        terminationPill->showShortCaptions (shortCaptions);

        std::vector<RowCell> row;
        const auto add = [&row, g] (juce::Component* c, int width, int gap, int least, bool takesTheRest = false) {
            row.push_back ({ c, width, gap, juce::jmin (least, width), juce::jmin (g, gap), takesTheRest });
        };
        const auto addPill = [&] (juce::Component* pill, const juce::StringArray& captions, int partWidth, int gap) {
            const int need = pillNeed (captions);
            add (pill, juce::jmax (juce::jmax (H, partWidth), need), gap, need);
        };

        if (editButtonsInRow)
        {
            add (&undoButton, H, 0, historyLeast);
            add (&redoButton, H, g, historyLeast);
        }
        // Least widths: the name keeps room for a short name, the slots for their number;
        // the buttons, the heart and the label keep what they have.
        add (&namePanel, juce::jmax (6 * H, r (160)), editButtonsInRow ? G : 0, 3 * H, true);
        const int saveWidth = textButtonWidth (saveButton, juce::jmax (H, r (52)), H);
        const int saveAsWidth = textButtonWidth (saveAsButton, juce::jmax (H, r (60)), H);
        const int loadWidth = textButtonWidth (loadButton, juce::jmax (H, r (52)), H);
        add (&saveButton, saveWidth, nameGap, saveWidth);
        add (&saveAsButton, saveAsWidth, g, saveAsWidth);
        add (&loadButton, loadWidth, g, loadWidth);
        add (heartButton.get(), H, G, H);
        for (auto& slot : slotButtons)
            add (slot.get(), H, g, (3 * H) / 4);
        const int labelNeed = (int) std::ceil (labelFont.getStringWidthFloat (linkLabel.getText()))
                              + linkLabel.getBorderSize().getLeftAndRight();
        const int labelWidth = shortCaptions ? labelNeed : juce::jmax (2 * H, r (64));
        add (&linkLabel, labelWidth, G, labelWidth);
        const int linkWidths[] = { r (72), r (72), r (92), r (72) };
        for (size_t i = 0; i < linkPills.size(); ++i)
            addPill (linkPills[i].get(), linkPills[i]->getCaptions(), linkWidths[i], g);
        addPill (noisePill.get(), noisePill->getCaptions(), r (80), L);
        addPill (mainsPill.get(), mainsPill->getCaptions(), r (92), L);
        addPill (terminationPill.get(), terminationPill->getCaptions(), r (84), g);
        if (editButtonsInRow)
        {
            add (&aButton, abWidth, G, abLeast);
            add (&bButton, abWidth, g, abLeast);
            add (&copyButton, copyWidth, g, copyLeast);
        }
        return row;
    };

    const int room = juce::jmax (0, bounds.getWidth() - 2 * pad);
    auto row = buildRow (false, false);
    compactRow (row, room);
    const auto rowWidth = [&row] {
        int total = 0;
        for (const auto& cell : row)
            total += cell.gapBefore + cell.width;
        return total;
    };

    // The margins either side of the centred row, and what each group of edit buttons
    // needs there: its buttons, a gap between them and one each side.
    const int margin = (room - rowWidth()) / 2;
    const int leftNeed = 2 * H + 3 * g, rightNeed = 2 * abWidth + copyWidth + 4 * g;
    const bool inMargins = ! editable || (margin >= leftNeed && room - rowWidth() - margin >= rightNeed);
    if (! inMargins)
    {
        row = buildRow (true, false);
        if (leastWidth (row) > room)
            row = buildRow (true, true);
        compactRow (row, room);
    }

    int x = bounds.getX() + pad + juce::jmax (0, (room - rowWidth()) / 2);
    for (const auto& cell : row)
    {
        x += cell.gapBefore;
        cell.component->setBounds (x, top, cell.width, H);
        x += cell.width;
    }

    if (editable && inMargins)
    {
        const int left = row.front().component->getX() - (bounds.getX() + pad);
        const int right = bounds.getRight() - pad - row.back().component->getRight();
        const auto place = [&] (std::initializer_list<std::pair<juce::Component*, int>> buttons, int from, int space) {
            int need = 0;
            for (const auto& [button, width] : buttons)
                need += width + g;
            int bx = from + juce::jmax (0, (space - need + g) / 2);
            for (const auto& [button, width] : buttons)
            {
                button->setBounds (bx, top, width, H);
                bx += width + g;
            }
        };
        place ({ { &undoButton, H }, { &redoButton, H } }, bounds.getX() + pad, left);
        place ({ { &aButton, abWidth }, { &bButton, abWidth }, { &copyButton, copyWidth } }, bounds.getRight() - pad - right,
               right);
    }

    if (renameEditor != nullptr)
    {
        const auto b = namePanel.getBounds();
        renameEditor->setBounds (b.getX() + 4, b.getY() + 3, juce::jmax (0, b.getWidth() - 8), juce::jmax (0, b.getHeight() - 6));
    }
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (juce::Colour (colours::background));
    g.fillRoundedRectangle (b, 4.0f);
    g.setColour (juce::Colour (colours::outline));
    g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                            juce::jmax (0.0f, b.getHeight() - 1.0f), 4.0f, 1.0f);
}

//==============================================================================
PresetBar::CompareButton::CompareButton (const juce::String& caption) : juce::Button (caption)
{
}

juce::Font PresetBar::CompareButton::captionFont (int height)
{
    return presetBarFont (juce::jmax (9.0f, ((float) height - 1.0f) * 0.55f));
}

int PresetBar::CompareButton::captionWidth (const juce::String& caption, int height)
{
    return (int) std::ceil (captionFont (height).getStringWidthFloat (caption) * captionSqueeze);
}

void PresetBar::CompareButton::paintButton (juce::Graphics& g, bool highlighted, bool pressed)
{
    const auto b = getLocalBounds().toFloat().reduced (0.5f);
    const bool lit = getToggleState();
    g.setColour (lit ? juce::Colour (colours::accent) : juce::Colour (colours::buttonFill).brighter (pressed ? 0.2f : highlighted ? 0.1f
                                                                                                                                  : 0.0f));
    g.fillRoundedRectangle (b, 4.0f);
    g.setColour (juce::Colour (colours::outline));
    g.drawRoundedRectangle (b, 4.0f, 1.0f);
    g.setColour (lit ? juce::Colour (colours::background) : juce::Colour (colours::buttonText));
    g.setFont (captionFont (getHeight()));
    g.drawFittedText (getButtonText(), getLocalBounds().reduced (2, 0), juce::Justification::centred, 1, captionSqueeze);
}

//==============================================================================
PresetBar::HistoryButton::HistoryButton (bool isRedo)
    : juce::Button (isRedo ? "Redo" : "Undo"), redo (isRedo)
{
    setTooltip (isRedo ? "Redo (Ctrl+Shift+Z)" : "Undo (Ctrl+Z)");
}

void PresetBar::HistoryButton::mouseDown (const juce::MouseEvent& e)
{
    if (auto* bar = findParentComponentOfClass<PresetBar>())
        bar->refreshEditButtons();
    juce::Button::mouseDown (e);
}

void PresetBar::HistoryButton::paintButton (juce::Graphics& g, bool highlighted, bool pressed)
{
    const auto b = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (colours::buttonFill).brighter (pressed ? 0.2f : highlighted ? 0.1f
                                                                                           : 0.0f));
    g.fillRoundedRectangle (b, 4.0f);
    g.setColour (juce::Colour (colours::outline));
    g.drawRoundedRectangle (b, 4.0f, 1.0f);

    // Redo: an arc from the lower left over the top to three o'clock, its head pointing
    // down there; undo is its mirror image.
    const auto c = b.getCentre();
    const float radius = juce::jmin (b.getWidth(), b.getHeight()) * 0.26f;
    const float pi = juce::MathConstants<float>::pi;
    juce::Path arc;
    arc.addCentredArc (c.x, c.y, radius, radius, 0.0f, -0.75f * pi, 0.5f * pi, true);
    const float head = radius * 0.5f;
    const juce::Point<float> end (c.x + radius, c.y);
    juce::Path arrow;
    arrow.addTriangle (end.x - head, end.y - head * 0.2f, end.x + head, end.y - head * 0.2f, end.x, end.y + head);
    if (! redo)
    {
        const auto mirror = juce::AffineTransform::scale (-1.0f, 1.0f, c.x, c.y);
        arc.applyTransform (mirror);
        arrow.applyTransform (mirror);
    }
    g.setColour (juce::Colour (colours::buttonText).withAlpha (isEnabled() ? 1.0f : 0.3f));
    g.strokePath (arc, juce::PathStrokeType (juce::jmax (1.2f, radius * 0.28f)));
    g.fillPath (arrow);
}

//==============================================================================
// A small triangle at the name panel's right end that steps to the previous or the
// next preset.
class PresetBar::StepArrow : public juce::Button
{
public:
    StepArrow (PresetBar& owner, int stepDirection)
        : juce::Button (stepDirection < 0 ? "Previous preset" : "Next preset"), bar (owner), direction (stepDirection)
    {
        setTooltip (getName());
        // A click must not take the focus from the name panel, which keeps the
        // plug-in's window focused while a menu is open.
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);
        onClick = [this] { bar.stepPreset (direction); };
    }

    void paintButton (juce::Graphics& g, bool highlighted, bool pressed) override
    {
        const auto b = getLocalBounds().toFloat();
        const auto side = juce::jmin (b.getWidth(), b.getHeight()) * 0.7f;
        const auto c = b.getCentre();
        juce::Path triangle;
        const float tip = direction < 0 ? -0.5f : 0.5f;
        triangle.addTriangle (c.x + tip * side, c.y, c.x - tip * side, c.y - 0.6f * side, c.x - tip * side, c.y + 0.6f * side);
        g.setColour (juce::Colour (highlighted || pressed ? colours::text : colours::heartOutline));
        g.fillPath (triangle);
    }

private:
    PresetBar& bar;
    int direction;
};

PresetBar::NamePanel::NamePanel (PresetBar& owner)
    : bar (owner),
      previous (std::make_unique<StepArrow> (owner, -1)),
      next (std::make_unique<StepArrow> (owner, 1))
{
    setWantsKeyboardFocus (true);
    addAndMakeVisible (*previous);
    addAndMakeVisible (*next);
}

PresetBar::NamePanel::~NamePanel()
{
    watchPressesWhileTheMenuIsOpen (false);
}

int PresetBar::NamePanel::arrowWidth (int height) noexcept
{
    return juce::jmax (8, roundToEven (0.45 * height));
}

juce::Button& PresetBar::NamePanel::getArrow (int direction) noexcept
{
    return direction < 0 ? *previous : *next;
}

juce::Rectangle<int> PresetBar::NamePanel::getTextArea() const
{
    const auto area = getLocalBounds();
    const int arrows = 2 * arrowWidth (area.getHeight()) + 2;
    return { area.getX() + 8, area.getY(), juce::jmax (0, area.getWidth() - 8 - arrows), juce::jmax (0, area.getHeight()) };
}

void PresetBar::NamePanel::resized()
{
    const auto area = getLocalBounds();
    const int a = arrowWidth (area.getHeight());
    next->setBounds (area.getRight() - 2 - a, area.getY() + 1, a, juce::jmax (0, area.getHeight() - 2));
    previous->setBounds (next->getX() - a, area.getY() + 1, a, juce::jmax (0, area.getHeight() - 2));
}

void PresetBar::NamePanel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                    juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (juce::Colour (isMouseOver() ? colours::panelHover : colours::panel));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (juce::Colour (colours::frame));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);

    if (bar.isRenaming())
        return;

    g.setColour (juce::Colour (bar.getPresetManager().isModified() ? colours::modifiedText : colours::text));
    g.setFont (presetBarFont ((float) juce::jmax (1, roundToEven (15.0 * bar.getUiScale()))));
    g.drawFittedText (bar.getPresetManager().getDisplayName(), getTextArea(), juce::Justification::centredLeft, 1);
}

void PresetBar::NamePanel::mouseDown (const juce::MouseEvent& e)
{
    // The second press of a double-click: the menu the first click asked for must not
    // open before this press's release is handled.
    if (e.getNumberOfClicks() > 1)
        cancelPendingMenu();
}

void PresetBar::NamePanel::mouseUp (const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() > 1 || bar.isRenaming())
        return;

    if (bar.isStoreArmed())
    {
        bar.disarmStoreMode();
        return;
    }

    // The menu is modal and would swallow the second click of a double-click, so a
    // single click waits out the double-click interval before it opens the menu.
    pendingClick = true;
    menuAfterClick.start (juce::MouseEvent::getDoubleClickTimeout() + 20, [this] {
        pendingClick = false;
        bar.openMenuAfterSingleClick();
    });
}

void PresetBar::NamePanel::mouseDoubleClick (const juce::MouseEvent&)
{
    cancelPendingMenu();
    bar.renameInsteadOfMenu();
}

void PresetBar::NamePanel::cancelPendingMenu()
{
    pendingClick = false;
    menuAfterClick.cancel();
}

void PresetBar::NamePanel::watchPressesWhileTheMenuIsOpen (bool watch)
{
    if (watch == watchingPresses)
        return;
    watchingPresses = watch;
    if (watch)
        juce::Desktop::getInstance().addGlobalMouseListener (&pressesUnderTheMenu);
    else
        juce::Desktop::getInstance().removeGlobalMouseListener (&pressesUnderTheMenu);
}

void PresetBar::NamePanel::PressesUnderTheMenu::mouseDown (const juce::MouseEvent& e)
{
    // The menu answers a press on the panel by closing itself a moment later, and the
    // release is kept from the panel too: without this the double-click would be lost.
    if (e.originalComponent == &panel && e.getNumberOfClicks() > 1)
        panel.bar.renameInsteadOfMenu();
}

void PresetBar::openMenuAfterSingleClick()
{
    if (renaming || menuOpen)
        return;
    showPresetPopup();
}

void PresetBar::renameInsteadOfMenu()
{
    // While a question is open over the menu, a press elsewhere only answers it.
    if (deleteConfirmation != nullptr)
        return;
    closeMenu();
    beginInlineRename();
}

//==============================================================================
void PresetBar::handleSavePressed()
{
    carryOutSave (manager.planSave(), saveButton.getScreenBounds());
}

void PresetBar::handleSaveAsPressed()
{
    openSaveAsDialog (manager.proposeSaveAsName());
}

void PresetBar::openSaveAsDialog (const juce::String& proposedName)
{
    if (auto* open = saveAsDialog.getComponent())
    {
        open->toFront (true);
        return;
    }

    auto* dialog = new juce::AlertWindow ("Save preset as", "Enter a name for the new preset:",
                                          juce::MessageBoxIconType::NoIcon);
    saveAsDialog = dialog;
    dialog->addTextEditor ("name", proposedName, {}, false);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe = juce::Component::SafePointer<PresetBar> (this),
                                  window = juce::Component::SafePointer<juce::AlertWindow> (dialog)] (int result) {
                                     if (safe == nullptr)
                                         return;
                                     safe->saveAsDialog = nullptr;
                                     if (result != 1 || window == nullptr)
                                         return;
                                     const auto plan = safe->manager.planSaveAs (window->getTextEditorContents ("name"));
                                     safe->carryOutSave (plan, safe->saveAsButton.getScreenBounds());
                                 }),
                             true);
}

void PresetBar::carryOutSave (const presets::PresetManager::SavePlan& plan, juce::Rectangle<int> questionArea)
{
    using Action = presets::PresetManager::SavePlan::Action;
    switch (plan.action)
    {
        case Action::nothing:
            return;
        case Action::askForName:
            openSaveAsDialog (plan.name);
            return;
        case Action::askToReplace:
            showConfirmation (plan.question, questionArea, [safe = juce::Component::SafePointer<PresetBar> (this), plan] {
                if (safe != nullptr && safe->manager.carryOut (plan))
                    safe->afterSave();
            });
            return;
        case Action::write:
            if (manager.carryOut (plan))
                afterSave();
            return;
    }
}

void PresetBar::afterSave()
{
    lastModified = false;
    namePanel.repaint();
}

void PresetBar::handleLoadPressed()
{
    // One chooser at a time; the bar owns it, so closing the window closes it too.
    if (loadChooser != nullptr)
        return;

    loadChooser = std::make_unique<juce::FileChooser> ("Load preset", presets::PresetManager::getUserFolder(),
                                                       juce::String ("*") + presets::presetFileExtension, true, false, nullptr);

    loadChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe = juce::Component::SafePointer<PresetBar> (this)] (const juce::FileChooser& chooser) {
                                  if (safe == nullptr)
                                      return;
                                  const auto result = chooser.getResult();
                                  // The chooser is inside its own call: let it return before it goes.
                                  juce::MessageManager::callAsync ([safe] {
                                      if (safe != nullptr)
                                          safe->loadChooser.reset();
                                  });
                                  if (result != juce::File() && result.existsAsFile())
                                      safe->loadUserPresetFile (result);
                              });
}

void PresetBar::stepPreset (int direction)
{
    if (renaming)
        return;
    if (manager.step (direction))
        afterApply();
}

void PresetBar::loadUserPresetFile (const juce::File& file)
{
    if (manager.loadFile (file))
        afterApply();
}

void PresetBar::afterApply()
{
    lastModified = false;
    namePanel.repaint();
    repaintSlots();
    scheduleDelayedModifiedReset();
}

void PresetBar::scheduleDelayedModifiedReset()
{
    modifiedReset.start (delayedResetMs, [this] {
        manager.setModified (false);
        lastModified = false;
        namePanel.repaint();
    });
}

void PresetBar::repaintSlots()
{
    for (auto& slot : slotButtons)
        slot->repaint();
}

//==============================================================================
namespace
{
// The in-place rename's field. The framework tells of Return and Escape through a posted
// message, behind a click the window system has already handed over with the key: Save
// As would see the old name. This field acts on the keys as they come.
class RenameField final : public juce::TextEditor
{
    void returnPressed() override
    {
        if (onReturnKey)
            onReturnKey();
    }

    void escapePressed() override
    {
        if (onEscapeKey)
            onEscapeKey();
    }
};
} // namespace

void PresetBar::beginInlineRename()
{
    if (renaming)
        return;
    renaming = true;

    renameEditor = std::make_unique<RenameField>();
    auto& editor = *renameEditor;
    editor.setMultiLine (false);
    editor.setPasswordCharacter (0);
    editor.setFont (presetBarFont ((float) juce::jmax (1, roundToEven (15.0 * uiScale))));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (colours::panel));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (colours::text));
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (colours::renameSelection));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (colours::frame));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (colours::renameFocus));
    editor.setIndents (6, 3);
    editor.setBorder (juce::BorderSize<int> (0));

    editor.setText (manager.getHooks().getPresetName ? manager.getName() : juce::String ("Default"), false);
    editor.selectAll();

    editor.onReturnKey = [this] { commitInlineRename(); };
    editor.onEscapeKey = [this] { cancelInlineRename(); };
    editor.onFocusLost = [this] { cancelInlineRename(); };

    addAndMakeVisible (editor);
    resized();
    // Only a field on the screen can take the keys.
    if (editor.isShowing())
        editor.grabKeyboardFocus();
    namePanel.repaint();
}

namespace
{
// The editor may be inside one of its own callbacks: take it off the bar now and
// let it go once that call has returned.
void retireEditor (std::unique_ptr<juce::TextEditor> editor)
{
    if (editor == nullptr)
        return;
    editor->setVisible (false);
    if (auto* parent = editor->getParentComponent())
        parent->removeChildComponent (editor.get());
    juce::MessageManager::callAsync ([retired = std::shared_ptr<juce::TextEditor> (std::move (editor))] {});
}
} // namespace

void PresetBar::commitInlineRename()
{
    if (! renaming || renameEditor == nullptr)
        return;

    const auto text = renameEditor->getText();
    renaming = false;
    retireEditor (std::move (renameEditor));

    manager.rename (text);
    namePanel.repaint();
}

void PresetBar::cancelInlineRename()
{
    if (! renaming)
        return;
    renaming = false;
    retireEditor (std::move (renameEditor));
    namePanel.repaint();
}

//==============================================================================
void PresetBar::timerCallback()
{
    const bool modified = manager.isModified();
    if (modified != lastModified)
    {
        lastModified = modified;
        repaint();
    }

    // The host may select a program or restore a state while the window is open.
    if (auto shown = manager.getDisplayName(); shown != lastDisplayName)
    {
        lastDisplayName = std::move (shown);
        namePanel.repaint();
    }

    if (storeArmed)
    {
        pulsePhase += 1.0 / 42.0;
        if (pulsePhase >= 1.0)
            pulsePhase -= 1.0;
        repaintSlots();
    }

    terminationPill->repaintIfChanged();
    refreshEditButtons();
}

} // namespace ombrix::gui
