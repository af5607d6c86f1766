/*
 * Tests for the preset bar. They check its layout at many scales and window widths, measure how
 * captions fit using the framework's own glyph layout, and drive saving, renaming, loading, the
 * preset menu, favourite slots, the parameter pills and the cleanup of popups. Headless tests use
 * a BarRig that owns a processor and a bar. PresetBarDesktop tests need a display, put real
 * windows on screen and skip without one. Snapshot tests write PNGs to the folder in
 * OMBRIX_SNAPSHOT_DIR, or to a temporary one. Small helpers flatten menus, lay out captions, place
 * the bar as the editor would and synthesize timed clicks.
 */
#include <gtest/gtest.h>

#include "gui/presets/PresetBar.h"
#include "gui/presets/PresetBarFavourites.h"
#include "gui/presets/PresetBarPills.h"
#include "gui/presets/PresetMenu.h"
#include "gui/window/OmbrixEditor.h"

#include "processor/parameters/BulkChangeHold.h"
#include "processor/session/FactoryPresets.h"
#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/PresetFiles.h"
#include "support/ResourceFolders.h"
#include "processor/session/StateCodec.h"
#include "gui/PresetBarTestRig.h"

#include <thread>

using namespace ombrix;
using namespace ombrix::gui;
using namespace ombrix::testing;
namespace ids = ombrix::ParameterIds;

namespace
{
// One flattened popup-menu entry, so a test can compare kinds, captions, tick marks, custom
// drawing, enabled state and ids by index instead of walking the framework's menu structure.
struct MenuRow
{
    // kind is "header" for a section header and "item" for anything else, as rowsOf sets it; text
    // is a standard string so gtest can print it when an expectation fails.
    std::string kind, text;
    // custom records whether the item carries its own component, which is how the preset rows are
    // drawn; the defaults match a plain, enabled, unticked item.
    bool ticked = false, custom = false, enabled = true;
    // The item's menu id; the preset menu tests expect row ids starting at 1 and use id - 1 to
    // index the manager's entry list.
    int id = 0;
};

// Walks the menu's items in order with the framework's iterator and copies each one into a
// MenuRow; headers become rows of their own, so one section of n presets yields n + 1 rows.
std::vector<MenuRow> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Each field is copied from the item as it stands, so the rows reflect exactly what the
        // bar built, including whether a custom component replaces the default drawing.
        rows.push_back ({ item.isSectionHeader ? "header" : "item", item.text.toStdString(), item.isTicked,
                          item.customComponent != nullptr, item.isEnabled, item.itemID });
    }
    return rows;
}
} // namespace

//==============================================================================
TEST (PresetBar, LayoutRowOfTheWorkedExample)
{
    // The expected numbers below describe a 1372 by 34 row at scale 1, the size the rig gives the
    // bar.
    BarRig rig;
    auto& bar = *rig.bar;

    const auto name = bar.getNamePanel().getBounds();
    // At scale 1 each control is 34 - 2 * 4 = 26 px high and starts 4 px down; the name panel
    // begins at x 95.
    EXPECT_EQ (name, juce::Rectangle<int> (95, 4, 160, 26));
    // Save sits 6 px to the right of the name panel: 95 + 160 + 6 = 261.
    EXPECT_EQ (bar.getSaveButton().getBounds(), juce::Rectangle<int> (261, 4, 52, 26));
    EXPECT_EQ (bar.getSaveAsButton().getWidth(), 60);
    EXPECT_EQ (bar.getLoadButton().getWidth(), 52);
    EXPECT_EQ (bar.getHeartButton().getWidth(), 26);
    for (int slot = 1; slot <= 5; ++slot)
        EXPECT_EQ (bar.getSlotButton (slot).getBounds().getWidth(), 26);
    EXPECT_EQ (bar.getLinkLabel().getWidth(), 64);
    // The row from the name panel to the termination pill spans 1182 px. In a 1372-px bar that
    // leaves (1372 - 1182) / 2 = 95 px on each side, which matches the name's x, so the row is
    // centred.
    EXPECT_EQ (bar.getTerminationPill().getRight() - name.getX(), 1182);
}

TEST (PresetBar, RowCentredAtEveryScaleAndLeftAlignedWhenItDoesNotFit)
{
    BarRig rig;
    auto& bar = *rig.bar;

    // The scales run from the smallest to the largest the bar accepts, 0.6 and 2.4 as the clamping
    // test shows, and include 1.37 so the rounding of a fractional scale is exercised.
    for (const float scale : { 0.6f, 0.8f, 1.0f, 1.37f, 2.0f, 2.4f })
    {
        bar.setUiScale (scale);
        // The bar is sized from the scale. At 1.37 it is roundToInt (1879.64) = 1880 wide and
        // roundToInt (46.58) = 47 high.
        const int w = juce::roundToInt (1372 * scale), h = juce::roundToInt (34 * scale);
        bar.setBounds (0, 0, w, h);

        // The inset is at least 4 px and otherwise follows the scale through the project's even
        // rounding. Every visible control must start that far from the top and fill the height
        // between the two insets.
        const int pad = std::max (4, roundToEven (4.0 * scale));
        // The row alone with the edit buttons in its margins, or with them at its ends.
        const int left = bar.getNamePanel().getX();
        const int right = w - bar.getTerminationPill().getRight();
        // This is zero when the undo arrow's left gap equals the copy button's right gap, that is,
        // when the row together with the edit buttons is centred.
        const int withEditButtons = bar.getUndoButton().getX() - (w - bar.getCopyButton().getRight());
        // Either kind of centring passes, within one pixel of rounding, because the edit buttons
        // join the row once the margins are too narrow for them.
        EXPECT_LE (std::min (std::abs (left - right), std::abs (withEditButtons)), 1) << scale;
        EXPECT_GE (left, pad) << scale;

        for (auto* c : bar.getChildren())
        {
            // The rename editor exists only during a rename and has its own inset inside the name
            // panel, so it is left out of the height rule, as are hidden controls.
            if (c == bar.getRenameEditor() || ! c->isVisible())
                continue;
            EXPECT_EQ (c->getY(), pad) << scale;
            EXPECT_EQ (c->getHeight(), h - 2 * pad) << scale;
        }
    }

    // At scale 1 a 600-px bar is narrower than the row. The row then starts at the 4-px inset and
    // runs past the right edge instead of being centred with a negative margin.
    bar.setUiScale (1.0f);
    bar.setBounds (0, 0, 600, 34);
    EXPECT_EQ (bar.getUndoButton().getX(), 4);
    EXPECT_GT (bar.getCopyButton().getRight(), 600);
}

namespace
{
// A caption as the framework lays it out in an area: whole (no letter dropped for
// an ellipsis), on one line, and how much it was squeezed sideways.
struct CaptionLayout
{
    // whole ignores spaces, and oneLine is true when every glyph shares the first glyph's
    // baseline.
    bool whole = false, oneLine = false;
    float squeeze = 0.0f;
    juce::Rectangle<float> ink;
};

// Lays the caption out with the framework's fitted-text routine, centred in the area and with at
// most maxLines lines, then reads back what was placed. The checks therefore see the same
// compression and elision a paint with this font and area would get.
CaptionLayout layCaption (const juce::String& caption, const juce::Font& font, juce::Rectangle<int> area, int maxLines)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, caption, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), juce::Justification::centred, maxLines);
    CaptionLayout result;
    juce::String shown;
    // This starts true, so an arrangement with no glyphs counts as one line; after that, each
    // glyph must sit on the first glyph's baseline.
    result.oneLine = true;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        shown << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
        // A wrapped caption puts a later glyph on a lower baseline, which turns oneLine false for
        // good.
        result.oneLine = result.oneLine && glyphs.getGlyph (i).getBaselineY() == glyphs.getGlyph (0).getBaselineY();
    }
    // Spaces are removed on both sides because a line break may drop or merge them. Any other
    // missing letter, such as one replaced by an ellipsis, makes the caption not whole.
    result.whole = shown.removeCharacters (" ") == caption.removeCharacters (" ");
    // The ink box covers every glyph from the first to the last, spaces included; the pill checks
    // compare it against the outline.
    result.ink = glyphs.getBoundingBox (0, -1, true);
    // Squeeze is the drawn width over the natural width: a caption 50 px wide at its natural width
    // and drawn 42 px wide gives 0.84. The jmax keeps an empty caption from dividing by zero.
    result.squeeze = result.ink.getWidth() / juce::jmax (1.0f, font.getStringWidthFloat (caption));
    return result;
}

// Scales and places the bar as the editor does in a window of the width; returns the
// bar's width.
int placeAsTheEditorDoes (PresetBar& bar, int windowWidth)
{
    // The editor's scale is its window width over half of 2776: a 1388-px window gives p = 1.0, a
    // 694-px one gives 0.5.
    const double p = 2.0 * windowWidth / 2776.0;
    // At p = 1.0 this gives a 34-px bar and an 8-px margin, so the bar is 1388 - 16 = 1372 wide,
    // the default row width. Small windows hold the height at 28 and the margin at 4.
    const int barHeight = std::max (28, roundToEven (p * 34)), margin = std::max (4, roundToEven (p * 8));
    const int barWidth = std::max (200, windowWidth - 2 * margin);
    // The bar clamps the scale it is given, so 0.5 becomes 0.6. Callers therefore read the pad
    // back from getUiScale rather than computing it from p.
    bar.setUiScale ((float) p);
    bar.setBounds (margin, margin, barWidth, barHeight);
    return barWidth;
}

// The text area the framework's text button gives its caption.
juce::Rectangle<int> textButtonCaptionArea (juce::TextButton& b)
{
    // Repeats the framework's text-button drawing: the font the look-and-feel picks for this
    // button at its height, then the insets taken off before the caption is fitted.
    const auto font = b.getLookAndFeel().getTextButtonFont (b, b.getHeight());
    const int yIndent = juce::jmin (4, b.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (b.getHeight(), b.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // For a 52 by 26 button: yIndent = min (4, 8) = 4 and cornerSize = 13. indent is the smaller
    // of 60% of the font height and 2 + 6 = 8. The caption area is then 52 - 2 * indent wide, at
    // least 36, and 18 px high.
    const int indent = juce::jmin (fontHeight, 2 + cornerSize / 2);
    return { indent, yIndent, b.getWidth() - 2 * indent, b.getHeight() - 2 * yIndent };
}
} // namespace

// The editor places the bar from its own scale; at its smallest the row used to run
// past the window, with "Save" elided and "Save As" wrapped.
TEST (PresetBar, AtEveryWindowWidthTheRowFitsAndEveryCaptionReadsWhole)
{
    BarRig rig;
    auto& bar = *rig.bar;
    // The third argument marks the preset modified, which adds the mark the name panel has to keep
    // whole.
    rig.setPreset ("", "factory", true); // "Default *"

    // The widths run from the smallest window, whose scale 0.5 is clamped to 0.6, past the default
    // 1388, up to 3470, whose scale 2.5 is clamped to 2.4.
    for (const int windowWidth : { 694, 700, 733, 760, 800, 833, 900, 1000, 1388, 2000, 3470 })
    {
        const int barWidth = placeAsTheEditorDoes (bar, windowWidth);
        const int pad = std::max (4, roundToEven (4.0 * bar.getUiScale()));
        SCOPED_TRACE (windowWidth);

        // Every control of the row, left to right. The check that each one starts at least 2 px
        // after its neighbour ends depends on this order.
        std::vector<juce::Component*> row { &bar.getNamePanel(), &bar.getSaveButton(), &bar.getSaveAsButton(),
                                            &bar.getLoadButton(), &bar.getHeartButton() };
        for (int slot = 1; slot <= 5; ++slot)
            row.push_back (&bar.getSlotButton (slot));
        row.push_back (&bar.getLinkLabel());
        for (int i = 0; i < 4; ++i)
            row.push_back (&bar.getLinkPill (i));
        for (juce::Component* c : { (juce::Component*) &bar.getNoisePill(), (juce::Component*) &bar.getMainsPill(),
                                    (juce::Component*) &bar.getTerminationPill() })
            row.push_back (c);

        EXPECT_GE (row.front()->getX(), pad);
        EXPECT_LE (row.back()->getRight(), barWidth - pad);
        for (size_t i = 1; i < row.size(); ++i)
            EXPECT_GE (row[i]->getX(), row[i - 1]->getRight() + 2) << i;
        // Centred: the row alone with the edit buttons in its margins, or the row with
        // them at its ends.
        const auto offCentre = [barWidth] (juce::Component& first, juce::Component& last) {
            return std::abs (first.getX() - (barWidth - last.getRight()));
        };
        EXPECT_LE (std::min (offCentre (*row.front(), *row.back()), offCentre (bar.getUndoButton(), bar.getCopyButton())), 1);

        // The three text buttons may squeeze their captions to 80% of natural width, but each
        // caption must stay on one line with no letter lost.
        for (auto* button : { &bar.getSaveButton(), &bar.getSaveAsButton(), &bar.getLoadButton() })
        {
            const auto caption = layCaption (button->getButtonText(),
                                             button->getLookAndFeel().getTextButtonFont (*button, button->getHeight()),
                                             textButtonCaptionArea (*button), 2);
            EXPECT_TRUE (caption.whole && caption.oneLine) << button->getButtonText();
            EXPECT_GE (caption.squeeze, 0.8f) << button->getButtonText();
        }

        // The label's text area is its bounds less its border size, the same area the label itself
        // draws into.
        auto& label = bar.getLinkLabel();
        const auto labelCaption = layCaption (label.getText(), label.getFont(),
                                              label.getBorderSize().subtractedFrom (label.getLocalBounds()), 1);
        EXPECT_TRUE (labelCaption.whole && labelCaption.oneLine);
        EXPECT_GE (labelCaption.squeeze, 0.8f);

        const auto checkPill = [&] (juce::Component& pill, const juce::StringArray& captions) {
            // The pill font is 0.42 of the pill's height, made even and kept at 9 px or more; a
            // 26-px pill gives 10.92 before rounding.
            const auto font = presetBarFont ((float) std::max (9, roundToEven (0.42 * pill.getHeight())));
            // Each pill is checked against every caption it can show, not only the current one, so
            // a change of state cannot overflow it. The 0.99 bound leaves room for rounding only,
            // so pill captions may not be squeezed.
            for (const auto& text : captions)
            {
                const auto caption = layCaption (text, font, pill.getLocalBounds(), 1);
                EXPECT_TRUE (caption.whole && caption.oneLine) << text;
                EXPECT_GE (caption.squeeze, 0.99f) << text;
                // Clear of the outline, whose stroke runs from 2 to 3 pixels in.
                EXPECT_GE (caption.ink.getX(), 3.0f) << text;
                EXPECT_LE (caption.ink.getRight(), (float) pill.getWidth() - 3.0f) << text;
            }
        };
        for (int i = 0; i < 4; ++i)
            checkPill (bar.getLinkPill (i), bar.getLinkPill (i).getCaptions());
        checkPill (bar.getNoisePill(), bar.getNoisePill().getCaptions());
        checkPill (bar.getMainsPill(), bar.getMainsPill().getCaptions());
        checkPill (bar.getTerminationPill(), bar.getTerminationPill().getCaptions());

        // The name panel keeps "Default *" whole.
        const auto& name = bar.getNamePanel();
        // The name font is 15 px times the scale, made even and kept at 1 px or more, matching how
        // the panel sizes its text.
        const auto nameFont = presetBarFont ((float) std::max (1, roundToEven (15.0 * bar.getUiScale())));
        const auto shown = layCaption (bar.getPresetManager().getDisplayName(), nameFont, name.getTextArea(), 1);
        EXPECT_TRUE (shown.whole);
        EXPECT_GE (shown.squeeze, 0.99f);
    }
}

// The undo and redo arrows and A, B and A>B once sat in the margins beside the row and
// were left out where those were too narrow, so A/B could not be reached below about
// 1100 px. At every window width each control of the bar shows, inside the bar and
// clear of every other; at the default size the edit buttons keep their margins.
TEST (PresetBar, EveryControlShowsInsideTheBarClearOfTheOthersAtEveryWindowWidth)
{
    BarRig rig;
    auto& bar = *rig.bar;
    rig.setPreset ("", "factory", true); // "Default *"

    // Three chosen widths, plus 700 to 3461 in steps of 11 (252 more), give 255 layouts; the odd
    // step hits many different rounding cases.
    std::vector<int> widths { 694, 1041, 1388 };
    for (int w = 700; w <= 3470; w += 11)
        widths.push_back (w);
    for (const int windowWidth : widths)
    {
        placeAsTheEditorDoes (bar, windowWidth);
        const int pad = std::max (4, roundToEven (4.0 * bar.getUiScale()));
        SCOPED_TRACE (windowWidth);

        std::vector<juce::Component*> controls;
        for (auto* c : bar.getChildren())
            if (c != bar.getRenameEditor())
                controls.push_back (c);
        // Adding or removing a control of the bar changes this count. The rename editor is left
        // out because it exists only while renaming.
        ASSERT_EQ (controls.size(), 23u); // name, 3 text buttons, 5 edit buttons, heart, 5 slots, label, 7 pills

        // A control must lie within the bar less the pad on all four sides.
        const auto inside = bar.getLocalBounds().reduced (pad);
        for (auto* c : controls)
        {
            EXPECT_TRUE (c->isVisible()) << c->getName();
            EXPECT_TRUE (inside.contains (c->getBounds())) << c->getName() << " at " << c->getBounds().toString();
            // 12 px is the least width any control may get, so none is shrunk to nothing.
            EXPECT_GE (c->getWidth(), 12) << c->getName();
            // Every pair of controls is compared. Rectangles that only share an edge do not
            // intersect, so controls may touch but may not overlap.
            for (auto* other : controls)
                EXPECT_TRUE (other == c || ! c->getBounds().intersects (other->getBounds()))
                    << c->getName() << " / " << other->getName();
        }

        // A>B is the widest caption of the compare buttons; it reads whole, squeezed no
        // further than the button's own drawing allows.
        for (auto* button : { &bar.getAButton(), &bar.getBButton(), &bar.getCopyButton() })
        {
            // The compare buttons draw their caption in their own font, inside their bounds less 2
            // px on each side, which is the area used here.
            const auto caption = layCaption (button->getButtonText(), PresetBar::CompareButton::captionFont (button->getHeight()),
                                             button->getLocalBounds().reduced (2, 0), 1);
            EXPECT_TRUE (caption.whole && caption.oneLine) << button->getButtonText();
        }
        // The same 2 px a side: the copy button must be at least its caption's width plus 4 px
        // wide.
        EXPECT_GE (bar.getCopyButton().getWidth() - 4,
                   PresetBar::CompareButton::captionWidth (bar.getCopyButton().getButtonText(), bar.getCopyButton().getHeight()));
    }

    // The default size keeps its layout: the arrows in the left margin, A/B in the right.
    bar.setUiScale (1.0f);
    // At 8, 8 as the editor places it at the default size; children are positioned relative to the
    // bar, so the offset leaves the numbers below unchanged.
    bar.setBounds (8, 8, 1372, 34);
    EXPECT_EQ (bar.getNamePanel().getBounds(), juce::Rectangle<int> (95, 4, 160, 26));
    // Undo at 22 and redo 2 px after it (22 + 26 + 2 = 50) stay in the left margin before the name
    // at 95. A starts at 1282, and the copy button ends at 1330 + 32 = 1362, 10 px from the bar's
    // right edge.
    EXPECT_EQ (bar.getUndoButton().getBounds(), juce::Rectangle<int> (22, 4, 26, 26));
    EXPECT_EQ (bar.getRedoButton().getBounds(), juce::Rectangle<int> (50, 4, 26, 26));
    EXPECT_EQ (bar.getAButton().getBounds(), juce::Rectangle<int> (1282, 4, 22, 26));
    EXPECT_EQ (bar.getCopyButton().getBounds(), juce::Rectangle<int> (1330, 4, 32, 26));
    // At the default size the pills and the label show their full captions.
    EXPECT_EQ (bar.getMainsPill().getShownText(), "MAINS: 50HZ");
    EXPECT_EQ (bar.getLinkLabel().getText(), "Link L/R:");
}

// Beyond what the row can give up it still starts at the left margin, and nothing in
// it overlaps.
TEST (PresetBar, ANarrowBarGivesUpSpareWidthBeforeItOverflows)
{
    BarRig rig;
    auto& bar = *rig.bar;
    // At 0.6 the row's full widths are those checked at the end: a 120-px name panel and 20-px
    // slots.
    bar.setUiScale (0.6f);

    struct Case
    {
        int width;
        bool fits;
    };
    // The undo arrows and A/B join the row where its margins are too narrow for them.
    for (const auto c : { Case { 800, true }, Case { 686, true }, Case { 670, false }, Case { 600, false }, Case { 300, false } })
    {
        // 28 px is the smallest bar height placeAsTheEditorDoes allows.
        bar.setBounds (0, 0, c.width, 28);
        SCOPED_TRACE (c.width);
        // fits means the copy button ends inside the 4-px inset. Between 686 and 670 px the edit
        // buttons stop fitting in the margins and the row overflows.
        EXPECT_EQ (bar.getCopyButton().getRight() <= c.width - 4, c.fits);
        if (! c.fits)
        {
            // Once the row overflows it is pinned to the left inset instead of being centred.
            EXPECT_EQ (bar.getUndoButton().getX(), 4);
        }
        // Left to right, never on top of each other; the slots keep their number readable.
        EXPECT_GE (bar.getSaveButton().getX(), bar.getNamePanel().getRight() + 2);
        EXPECT_GE (bar.getHeartButton().getX(), bar.getLoadButton().getRight() + 2);
        EXPECT_GE (bar.getLinkPill (0).getX(), bar.getLinkLabel().getRight() + 2);
        // Slots shrink but stay at least 15 px so the digit reads. The heart keeps its 20 px, and
        // the name panel keeps at least 60.
        EXPECT_GE (bar.getSlotButton (1).getWidth(), 15);
        EXPECT_EQ (bar.getHeartButton().getWidth(), 20);
        EXPECT_GE (bar.getNamePanel().getWidth(), 60);
    }

    // Widening the bar again gives the row back its full widths.
    bar.setBounds (0, 0, 1372, 28);
    // Widening back to 1372 restores the full widths at this scale, so shrinking does not persist
    // across layouts.
    EXPECT_EQ (bar.getNamePanel().getWidth(), 120);
    EXPECT_EQ (bar.getSlotButton (3).getWidth(), 20);
}

// The real editor on the built bundle's skins, from its smallest to its largest size:
// the whole row lies on the window, down to the termination pill's own colour.
TEST (PresetBar, TheRealEditorShowsTheWholeRowAtEverySizeInBothSkins)
{
    // OMBRIX_VST3_PATH comes from the build and names the built plug-in bundle. The skin file
    // check stops the test early if the bundle lacks its resources.
    const juce::File bundle (OMBRIX_VST3_PATH);
    const auto module = bundle.getChildFile ("Contents/x86_64-linux/Ombrix 262.so");
    ASSERT_TRUE (bundle.getChildFile ("Contents/Resources/skins/nevy/gui_layout.json").existsAsFile());

    TempFolder t;
    // For this scope, resources are looked up beside the bundle's module and user data goes to a
    // temporary folder.
    ScopedResourceRootsOverride roots { module, t / "user" };
    Ombrix262Processor processor;

    // Snapshots go to the folder named in OMBRIX_SNAPSHOT_DIR when it is set, and otherwise into
    // the temporary folder.
    const auto env = juce::SystemStats::getEnvironmentVariable ("OMBRIX_SNAPSHOT_DIR", {});
    const auto folder = env.isNotEmpty() ? juce::File (env) : t / "snapshots";
    folder.createDirectory();

    for (const juce::String skin : { "nevy", "amok" })
    {
        processor.setSelectedSkin (skin);
        // Each skin gets a new editor; the skin-name check confirms the selection took before any
        // layout is judged.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* window = dynamic_cast<OmbrixEditor*> (editor.get());
        ASSERT_NE (window, nullptr);
        ASSERT_EQ (window->getSkinName(), skin);
        pump (600); // a new window's lamps start lit and settle over their first ticks

        for (const int width : { 100, 1000, 1388, 2000, 5000 })
        {
            // The requested widths lie beyond both ends of the editor's range, so the editor
            // applies its own limits. The trace and the file name use the width the window
            // actually took.
            window->setEditorWidth (width);
            SCOPED_TRACE (skin + " " + juce::String (window->getWidth()));
            auto* bar = window->getPresetBar();
            ASSERT_NE (bar, nullptr);
            // Every child of the bar, converted to window coordinates, must lie inside the window.
            for (auto* c : bar->getChildren())
                EXPECT_TRUE (window->getLocalBounds().contains (window->getLocalArea (c, c->getLocalBounds())));

            // Lets timers and repaints run before the snapshot is taken.
            pump (60);
            const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
            auto& pill = bar->getTerminationPill();
            const auto area = window->getLocalArea (&pill, pill.getLocalBounds());
            // The sample is taken a quarter of the way down the pill, at its centre, above where
            // the caption is drawn.
            const auto pixel = image.getPixelAt (area.getCentreX(), area.getY() + area.getHeight() / 4);
            EXPECT_GT (pixel.getRed(), 0xb0); // the accent of "600"
            EXPECT_LT (pixel.getBlue(), 0x70);

            const auto file = folder.getChildFile ("editor-" + skin + "-" + juce::String (window->getWidth()) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
    }
}

TEST (PresetBar, UiScaleIsClampedAndSmallChangesAreIgnored)
{
    BarRig rig;
    auto& bar = *rig.bar;

    // Scales outside 0.6 to 2.4 are clamped. From 0.6, a change of 0.004 is ignored while one of
    // 0.006 is applied.
    bar.setUiScale (3.0f);
    EXPECT_FLOAT_EQ (bar.getUiScale(), 2.4f);
    bar.setUiScale (0.5f);
    EXPECT_FLOAT_EQ (bar.getUiScale(), 0.6f);
    bar.setUiScale (0.604f);
    EXPECT_FLOAT_EQ (bar.getUiScale(), 0.6f);
    bar.setUiScale (0.606f);
    EXPECT_FLOAT_EQ (bar.getUiScale(), 0.606f);
}

//==============================================================================
TEST (PresetBarDesktop, SaveOfAPlaceholderNameAsksForANameInstead)
{
    // Desktop tests put real windows on screen and skip when haveDisplay finds no display.
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    for (const char* placeholder : { "Init", "Default", "" })
    {
        // BarRig with true shows the bar in an on-screen window, which the dialogs need.
        BarRig rig { true };
        rig.setPreset (placeholder, "factory", true);
        // Save with a placeholder name, the empty one included, must open Save As rather than
        // write a file under that name.
        rig.bar->handleSavePressed();

        EXPECT_NE (rig.bar->getSaveAsDialog(), nullptr) << placeholder;
        EXPECT_EQ (presets::listUserPresets().size(), 0) << placeholder;
        EXPECT_TRUE (rig.processor.isPresetModified());
        // An answer of 0 with no text closes the dialog without writing anything.
        rig.answerSaveAs ({}, 0);
        EXPECT_EQ (rig.bar->getSaveAsDialog(), nullptr);
    }
}

TEST (PresetBarDesktop, SaveAsWritesUnderTheNewNameWithOneDialogAtATime)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    rig.setPreset ("Start", "factory", true);
    // The count of top-level windows before the dialog, so the dialog's own window can be counted.
    const int desktopBefore = juce::Desktop::getInstance().getNumComponents();

    rig.bar->handleSaveAsPressed();
    auto* dialog = rig.bar->getSaveAsDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save preset as");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Start");
    // A second press while the dialog is up returns the same dialog and opens no window: the
    // desktop count stays one above the count before.
    rig.bar->handleSaveAsPressed();
    EXPECT_EQ (rig.bar->getSaveAsDialog(), dialog);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore + 1);

    // White space is no name.
    rig.answerSaveAs ("   ", 1);
    // The typed name is trimmed, and "   " trims to nothing, so no file is written and the current
    // name stays "Start".
    EXPECT_EQ (presets::listUserPresets().size(), 0);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Start");

    rig.bar->handleSaveAsPressed();
    // Leading and trailing spaces are trimmed from both the file name and the preset name. Saving
    // clears the modified mark and closes the dialog's window.
    rig.answerSaveAs ("  Night Drive ", 1);
    EXPECT_TRUE (rig.userFolder().getChildFile ("Night Drive.omb262preset").existsAsFile());
    EXPECT_EQ (rig.processor.getLastPresetName(), "Night Drive");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);
}

TEST (PresetBarDesktop, SaveAsOntoAnotherUserPresetAsksBeforeReplacingIt)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    auto& tree = rig.processor.getParameterTree();

    // "Other?" and "Other_" are one file: the sanitiser maps both to "Other_".
    const auto other = presets::savePreset ("Other_", {}, tree, {});
    rig.setPreset ("Mine", "user", true);

    rig.bar->handleSaveAsPressed();
    // "Other?" resolves to the existing Other_ file, which is not the current preset "Mine", so a
    // modal question names the file that would be replaced.
    rig.answerSaveAs ("Other?", 1);
    auto* question = rig.bar->getConfirmation();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getLabel().getText(), "Replace the user preset \"Other_\"?");
    EXPECT_TRUE (question->isOnDesktop());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), question);

    // No leaves the file's stored name and the current preset as they were. The question closes
    // asynchronously, hence the wait.
    question->getNoButton().triggerClick();
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr; }));
    EXPECT_EQ (presets::readPresetInfo (other).name, "Other_");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Mine");

    // A click outside answers no as well.
    rig.bar->handleSaveAsPressed();
    rig.answerSaveAs ("Other?", 1);
    ASSERT_NE (rig.bar->getConfirmation(), nullptr);
    // inputAttemptWhenModal is the call the modal manager makes for a click outside; it closes the
    // question at once, with no wait.
    rig.bar->getConfirmation()->inputAttemptWhenModal();
    EXPECT_EQ (rig.bar->getConfirmation(), nullptr);
    EXPECT_EQ (presets::readPresetInfo (other).name, "Other_");

    rig.bar->handleSaveAsPressed();
    rig.answerSaveAs ("Other?", 1);
    ASSERT_NE (rig.bar->getConfirmation(), nullptr);
    // Yes overwrites the file. Its stored name becomes the typed "Other?" while the file stays
    // Other_, and it becomes the current, unmodified user preset.
    rig.bar->getConfirmation()->getYesButton().triggerClick();
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr; }));
    EXPECT_EQ (presets::readPresetInfo (other).name, "Other?");
    EXPECT_EQ (rig.processor.getLastPresetName(), "Other?");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // The current user preset is overwritten without a question, under either spelling.
    rig.processor.setPresetModified (true);
    rig.bar->handleSaveAsPressed();
    // The target file is now the current user preset, so it is written without a question, and one
    // user preset remains on disk.
    rig.answerSaveAs ("Other_", 1);
    EXPECT_EQ (rig.bar->getConfirmation(), nullptr);
    EXPECT_EQ (presets::readPresetInfo (other).name, "Other_");
    EXPECT_EQ (presets::listUserPresets().size(), 1);
}

TEST (PresetBar, LoadingAUserPresetShowsItsNameAndClearsTheMarkNowAndLater)
{
    BarRig rig;
    // Gain 5 and oversampling 3 are in place when the file is written; both are changed
    // afterwards.
    rig.set (ids::inputGain, 5.0f);
    rig.set (ids::outputOversampling, 3.0f);
    const auto file = presets::savePreset ("Named", {}, rig.processor.getParameterTree(), {});

    // A preset whose name attribute is empty is shown under its file name.
    auto xml = juce::parseXML (file);
    // With the name attribute cleared and the file written under a new name, the shown name must
    // come from the file name, "From File".
    xml->setAttribute ("name", "");
    const auto unnamed = rig.userFolder().getChildFile ("From File.omb262preset");
    ASSERT_TRUE (xml->writeTo (unnamed));

    rig.set (ids::inputGain, -2.0f);
    rig.set (ids::outputOversampling, 1.0f);
    rig.setPreset ("Before", "factory", true);
    // rig.snapshots and rig.notifications are counters the rig keeps; one load must raise each by
    // exactly one.
    const int snapshotsBefore = rig.snapshots;

    rig.bar->loadUserPresetFile (unnamed);
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.snapshots, snapshotsBefore + 1);
    // The gain comes from the file, but oversampling keeps the 1 set before loading rather than
    // the saved 3, so a preset load leaves oversampling alone.
    EXPECT_NEAR (rig.get (ids::inputGain), 5.0f, 0.01f);
    EXPECT_EQ (rig.get (ids::outputOversampling), 1.0f);
    EXPECT_EQ (rig.processor.getLastPresetName(), "From File");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    EXPECT_FALSE (rig.processor.isPresetModified());

    // A change that trails the apply is cleared 300 ms later.
    rig.processor.setPresetModified (true);
    // waitUntil turns the message loop, which gives the delayed clear of the mark the chance to
    // run.
    EXPECT_TRUE (waitUntil ([&] { return ! rig.processor.isPresetModified(); }));

    // A broken file changes nothing, not even the fade's notice.
    const auto broken = rig.t.write ("user/presets/user/Broken.omb262preset", "<nothing/>");
    // A file that parses but holds no preset must not apply, notify or rename.
    rig.bar->loadUserPresetFile (broken);
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_EQ (rig.processor.getLastPresetName(), "From File");
}

TEST (PresetBar, DelayedResetDoesNothingOnceTheBarIsGone)
{
    BarRig rig;
    const auto file = presets::savePreset ("Gone", {}, rig.processor.getParameterTree(), {});
    rig.bar->loadUserPresetFile (file);
    // The bar is destroyed before its delayed reset is due. pump (450) runs the loop past the
    // 300-ms delay, and the mark set afterwards must survive.
    rig.bar.reset();
    rig.processor.setPresetModified (true);
    pump (450);
    EXPECT_TRUE (rig.processor.isPresetModified());
}

//==============================================================================
TEST (PresetBar, RenameInPlace)
{
    BarRig rig;
    auto& bar = *rig.bar;
    rig.setPreset ("Old", "user");

    bar.beginInlineRename();
    ASSERT_TRUE (bar.isRenaming());
    auto* editor = bar.getRenameEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "Old");
    // The whole name is selected, so typing replaces it.
    EXPECT_EQ (editor->getHighlightedText(), "Old");
    const auto panel = bar.getNamePanel().getBounds();
    // The editor is the name panel inset by 4 px across and 3 px down.
    EXPECT_EQ (editor->getBounds(), panel.reduced (4, 3));

    // The same text still counts as an edit.
    bar.commitInlineRename();
    EXPECT_FALSE (bar.isRenaming());
    EXPECT_EQ (bar.getRenameEditor(), nullptr);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Old");
    EXPECT_TRUE (rig.processor.isPresetModified());

    // The mark is cleared so each following step's effect on it shows on its own.
    rig.processor.setPresetModified (false);
    bar.beginInlineRename();
    bar.getRenameEditor()->setText ("   ");
    // A commit of only spaces leaves both the name and the mark unchanged.
    bar.commitInlineRename();
    EXPECT_EQ (rig.processor.getLastPresetName(), "Old");
    EXPECT_FALSE (rig.processor.isPresetModified());

    bar.beginInlineRename();
    bar.getRenameEditor()->setText ("Discarded");
    // Cancel drops the typed text and leaves the name as it was.
    bar.cancelInlineRename();
    EXPECT_EQ (rig.processor.getLastPresetName(), "Old");

    bar.beginInlineRename();
    bar.getRenameEditor()->setText (" New Name ");
    // The committed name is trimmed and marks the preset modified; only the processor's name
    // changes, not the files.
    bar.commitInlineRename();
    EXPECT_EQ (rig.processor.getLastPresetName(), "New Name");
    EXPECT_TRUE (rig.processor.isPresetModified());
    EXPECT_EQ (presets::listUserPresets().size(), 0) << "renaming writes no file";
    pump (20);
}

TEST (PresetBarDesktop, SingleClickOpensTheMenuOnceTheDoubleClickIntervalHasPassed)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    auto& panel = rig.bar->getNamePanel();

    // clickOn (panel, 1) is a one-click event. mouseUp does not open the menu at once but marks it
    // pending; it opens only after the double-click interval has passed.
    panel.mouseUp (clickOn (panel, 1));
    EXPECT_FALSE (rig.bar->isMenuOpen());
    EXPECT_TRUE (panel.isMenuPending());
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->isMenuOpen(); }));
    EXPECT_FALSE (panel.isMenuPending());
    // Closing the menu is asynchronous, so isMenuOpen turns false only after the loop runs.
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (waitUntil ([&] { return ! rig.bar->isMenuOpen(); }));
}

TEST (PresetBarDesktop, DoubleClickRenamesAndOpensNoMenu)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    auto& panel = rig.bar->getNamePanel();

    panel.mouseUp (clickOn (panel, 1));
    // The second mouseUp carries a click count of 2. Together with mouseDoubleClick it starts the
    // rename and drops the pending menu.
    panel.mouseUp (clickOn (panel, 2));
    panel.mouseDoubleClick (clickOn (panel, 2));
    EXPECT_TRUE (rig.bar->isRenaming());
    EXPECT_FALSE (panel.isMenuPending());
    // Waiting past the double-click timeout plus a margin shows the dropped menu never opens;
    // dismissAllActiveMenus returning false confirms no menu exists.
    pump (juce::MouseEvent::getDoubleClickTimeout() + 150);
    EXPECT_FALSE (rig.bar->isMenuOpen());
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false);
}

namespace
{
// A press or release of the left button as the window's event loop hands it on, stamped
// with the time the X server gave it rather than the time it is handled.
void leftButton (juce::Component& window, juce::Point<float> at, bool down, juce::int64 serverTime)
{
    // The global modifier state is set before the event because the framework reads button state
    // from it; a release clears every mouse button.
    auto mods = juce::ModifierKeys::currentModifiers.withoutMouseButtons();
    if (down)
        mods = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    juce::ModifierKeys::currentModifiers = mods;
    // Handing the event straight to the peer with a chosen time stamp lets two clicks be close in
    // event time while being handled far apart on the clock.
    window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, serverTime);
}

// A click at the spot of the window, its press stamped with the given server time.
void clickAt (juce::Component& window, juce::Point<float> at, juce::int64 pressTime)
{
    leftButton (window, at, true, pressTime);
    // The release follows the press by 60 ms of event time.
    leftButton (window, at, false, pressTime + 60);
}

// Puts the server's pointer on the spot of the component and waits until the window has
// seen it there: a button, and an open menu, ask the server where the pointer is.
bool movePointerTo (juce::Component& c, juce::Point<int> spot)
{
    // Moves the real pointer. Returns false if the component is not seen hovering before waitUntil
    // gives up.
    juce::Desktop::setMousePosition (c.localPointToGlobal (spot));
    return waitUntil ([&] { return c.isMouseOver(); });
}
} // namespace

// A double-click whose second click the message thread handles late, as on a loaded
// machine: the menu's wait after the first click runs on the clock, while the events'
// own times say the two clicks make a double-click. The rename starts all the same, and
// the menu, if it opened, closes with nothing picked.
TEST (PresetBarDesktop, ADoubleClickHandledLateRenamesAndPicksNothing)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    enum class Late
    {
        afterTheMenuOpened,     // both events of the second click queued behind the menu
        betweenPressAndRelease, // the menu's time comes while the second press is down
        pastTheDoubleClickTime, // stamped too late: a click that only closes the menu
    };
    // The framework's double-click timeout: 150 ms falls inside it, interval + 100 falls outside.
    const auto interval = juce::MouseEvent::getDoubleClickTimeout();
    // clang-format off
    const struct { const char* name; Late late; juce::int64 secondPressAt; bool renames; } cases[] = {
        { "handled once the menu is open",        Late::afterTheMenuOpened,     150,            true  },
        { "menu due between press and release",   Late::betweenPressAndRelease, 150,            true  },
        { "second press past the interval",       Late::pastTheDoubleClickTime, interval + 100, false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BarRig rig { true };
        rig.setPreset ("Mine", "user");
        auto& panel = rig.bar->getNamePanel();
        // The centre of the name's text area, left of the step arrows at the panel's right end.
        const auto spot = panel.getTextArea().getCentre();

        ASSERT_TRUE (movePointerTo (panel, spot));

        const auto at = rig.window.getLocalPoint (&panel, spot).toFloat();
        // Both stamps are taken from now, so the first press is fresh and the second is offset by
        // the case's delay however late it is delivered.
        const auto first = juce::Time::currentTimeMillis(), second = first + c.secondPressAt;
        clickAt (rig.window, at, first);

        if (c.late == Late::betweenPressAndRelease)
        {
            // Only the second press is delivered here, and the button stays down while the timers
            // run.
            leftButton (rig.window, at, true, second);
            // Every timer due within interval + 100 ms runs, the menu's delayed opening among
            // them; with the second press still down, the menu must not open.
            ASSERT_TRUE (waitOutTimersDueWithin (interval + 100));
            EXPECT_FALSE (rig.bar->isMenuOpen()) << "the menu opened under the second press";
            leftButton (rig.window, at, false, second + 60);
        }
        else
        {
            // In the other cases the menu opens first, and the whole second click lands on top of
            // it.
            ASSERT_TRUE (waitUntil ([&] { return rig.bar->isMenuOpen() && findMenuWindow() != nullptr; }));
            clickAt (rig.window, at, second);
        }

        // In every case the menu window must be gone and no modal component left.
        EXPECT_TRUE (waitUntil ([&] {
            return ! rig.bar->isMenuOpen() && findMenuWindow() == nullptr
                   && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
        })) << "the menu stayed open";
        EXPECT_FALSE (panel.isMenuPending());
        // The first two cases fall inside the interval by event time and rename; the third is a
        // plain click that only closes the menu.
        EXPECT_EQ (rig.bar->isRenaming(), c.renames);
        // When the rename started, its field has focus and holds the old name.
        if (c.renames && rig.bar->getRenameEditor() != nullptr)
        {
            EXPECT_TRUE (rig.bar->getRenameEditor()->hasKeyboardFocus (false));
            EXPECT_EQ (rig.bar->getRenameEditor()->getText(), "Mine");
        }
        // Nothing was applied: no notification, and the current preset is unchanged.
        EXPECT_EQ (rig.notifications, 0) << "nothing was picked";
        EXPECT_EQ (rig.processor.getLastPresetName(), "Mine");
        EXPECT_EQ (rig.processor.getLastPresetSource(), "user");
    }
}

// Return pressed in the rename field and a click on Save As right after, both waiting
// when the message thread comes to them, as the server then hands them over together:
// the rename is done before the click is, and Save As offers the new name.
TEST (PresetBarDesktop, ReturnThenAClickOnSaveAsHandledTogetherOffersTheNewName)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    rig.setPreset ("Mine", "user");

    auto& saveAs = rig.bar->getSaveAsButton();
    const auto spot = saveAs.getLocalBounds().getCentre();
    // The pointer rests on Save As first, because the synthesized click is delivered at that spot.
    ASSERT_TRUE (movePointerTo (saveAs, spot));

    // From here on the message loop does not turn until the click is in.
    rig.bar->beginInlineRename();
    auto* field = rig.bar->getRenameEditor();
    ASSERT_NE (field, nullptr);
    ASSERT_TRUE (field->hasKeyboardFocus (false));
    field->setText ("Yours");

    // Return goes through the peer as a real key press; handleKeyPress returns true when a
    // component used it.
    ASSERT_TRUE (rig.window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    // The click follows with no turn of the message loop in between, so the Return and the click
    // are handled back to back.
    clickAt (rig.window, rig.window.getLocalPoint (&saveAs, spot).toFloat(), juce::Time::currentTimeMillis());

    ASSERT_TRUE (waitUntil ([&] { return rig.bar->getSaveAsDialog() != nullptr; }));
    // The dialog's field shows "Yours", so the rename was committed before the click read the
    // name.
    EXPECT_EQ (rig.bar->getSaveAsDialog()->getTextEditorContents ("name"), juce::String ("Yours"));
    EXPECT_FALSE (rig.bar->isRenaming());
    EXPECT_EQ (rig.processor.getLastPresetName(), juce::String ("Yours"));
    // Answering 0 closes the dialog without writing a file.
    rig.answerSaveAs ("Yours", 0);
}

// The redo arrow turns on with the bar's timer; a click that comes after an undo but
// before the timer has run, as on a busy message thread, still redoes.
TEST (PresetBarDesktop, AClickOnRedoBeforeTheBarsTimerRanStillRedoes)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    auto hooks = rig.hooks();
    bool redoable = false;
    int redone = 0;
    // The hooks report nothing to undo; redo reports whatever redoable holds and counts its calls.
    hooks.canUndo = [] { return false; };
    hooks.undo = [] { return false; };
    hooks.canRedo = [&] { return redoable; };
    hooks.redo = [&] { return ++redone > 0; };
    // A new bar built with these hooks replaces the rig's and is placed at the default size in the
    // rig's window.
    rig.bar = std::make_unique<PresetBar> (rig.processor.getParameterTree(), hooks);
    rig.bar->setBounds (0, 0, 1372, 34);
    rig.window.addAndMakeVisible (*rig.bar);

    auto& redo = rig.bar->getRedoButton();
    const auto spot = redo.getLocalBounds().getCentre();
    ASSERT_TRUE (movePointerTo (redo, spot));
    // With canRedo false so far, the redo arrow starts disabled.
    ASSERT_FALSE (redo.isEnabled());

    // Undone elsewhere (a key), and the click right behind it.
    redoable = true;
    // The click arrives with no loop turn after redoable became true, so the arrow has not been
    // re-enabled by the timer; the test still requires exactly one redo.
    clickAt (rig.window, rig.window.getLocalPoint (&redo, spot).toFloat(), juce::Time::currentTimeMillis());
    EXPECT_EQ (redone, 1);
}

//==============================================================================
TEST (PresetBar, MenuListsUserPresetsFirstAndTicksByNameAndSource)
{
    BarRig rig;
    const auto& programs = presets::getFactoryPresetRegistry().getPrograms();
    // At least two factory programs are needed, since programs[1] is used below.
    ASSERT_GE (programs.size(), 2u);

    // Without user presets: the factory section alone.
    auto rows = rowsOf (rig.bar->buildPresetMenu());
    // A "Factory" header, then each factory program in registry order with ids 1 to n.
    ASSERT_EQ (rows.size(), programs.size() + 1);
    EXPECT_EQ (rows[0].kind, "header");
    EXPECT_EQ (rows[0].text, "Factory");
    for (size_t i = 0; i < programs.size(); ++i)
    {
        EXPECT_EQ (rows[i + 1].text, programs[i].name.toStdString());
        EXPECT_EQ (rows[i + 1].id, (int) i + 1);
        EXPECT_TRUE (rows[i + 1].custom) << "factory and user rows are drawn alike";
    }

    // A user preset named like a factory one: each is ticked only under its own source.
    const auto sameName = programs[1].name;
    // A user preset named like programs[1], plus "Alpha".
    presets::savePreset (sameName, {}, rig.processor.getParameterTree(), {});
    presets::savePreset ("Alpha", {}, rig.processor.getParameterTree(), {});

    struct Case
    {
        const char* source;
        bool userTicked, factoryTicked;
    };
    // Ticks follow both the name and the source; with an empty source neither row is ticked.
    for (const auto& c : { Case { "user", true, false }, Case { "factory", false, true }, Case { "", false, false } })
    {
        rig.setPreset (sameName, c.source);
        rows = rowsOf (rig.bar->buildPresetMenu());
        // User header, two user rows, Factory header, then the factory rows: programs.size() + 4
        // in all. Rows 4 and 5 are programs[0] and programs[1].
        ASSERT_EQ (rows.size(), programs.size() + 4);
        EXPECT_EQ (rows[0].text, "User");
        EXPECT_EQ (rows[1].text, "Alpha");
        EXPECT_EQ (rows[2].text, sameName.toStdString());
        EXPECT_TRUE (rows[1].custom && rows[2].custom);
        EXPECT_FALSE (rows[1].ticked);
        EXPECT_EQ (rows[2].ticked, c.userTicked) << c.source;
        EXPECT_EQ (rows[3].text, "Factory");
        EXPECT_EQ (rows[5].text, sameName.toStdString());
        EXPECT_EQ (rows[5].ticked, c.factoryTicked) << c.source;

        // Ids address the list, which holds the factory rows first.
        const auto& entries = rig.manager().getEntries();
        // id - 1 indexes the manager's entries. Factory entries come first there although the menu
        // shows the user rows first, so user ids lie above programs.size().
        EXPECT_EQ (entries[(size_t) rows[1].id - 1].name, "Alpha");
        EXPECT_FALSE (entries[(size_t) rows[1].id - 1].isFactory);
        EXPECT_EQ (entries[(size_t) rows[5].id - 1].factoryIndex, 1);
    }
}

TEST (PresetBar, ChoosingMenuEntriesAppliesThem)
{
    BarRig rig;
    rig.set (ids::outputOversampling, 3.0f);
    rig.set (ids::inputGain, 6.0f);
    const auto file = presets::savePreset ("Six", {}, rig.processor.getParameterTree(), {});
    rig.set (ids::inputGain, 0.0f);
    rig.set (ids::outputOversampling, 2.0f);

    rig.manager().refreshList();
    const auto& entries = rig.manager().getEntries();
    // With the factory entries first and one user preset, the user preset's id equals the entry
    // count.
    const auto userId = (int) entries.size(); // the one user preset comes last
    rig.bar->handleMenuResult (userId);
    EXPECT_NEAR (rig.get (ids::inputGain), 6.0f, 0.01f);
    // Oversampling stays at 2 although the preset was saved with 3.
    EXPECT_EQ (rig.get (ids::outputOversampling), 2.0f);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Six");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "user");

    rig.processor.setPresetModified (true);
    // Id 1 is the first factory entry; applying it clears the modified mark.
    rig.bar->handleMenuResult (1);
    EXPECT_EQ (rig.processor.getLastPresetName(), entries[0].name);
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");
    EXPECT_FALSE (rig.processor.isPresetModified());
    EXPECT_EQ (rig.get (ids::outputOversampling), 2.0f);
    EXPECT_EQ (rig.notifications, 2);

    // Dismissed or stale ids do nothing.
    for (const int id : { 0, -1, userId + 1, 1000 })
        rig.bar->handleMenuResult (id);
    // 0 is a dismissed menu, and -1 and ids past the list are stale; none applies or notifies, and
    // no menu is left open.
    EXPECT_EQ (rig.notifications, 2);
    EXPECT_FALSE (rig.bar->isMenuOpen());
    (void) file;
}

TEST (PresetBar, UserRowGeometry)
{
    BarRig rig;
    // The file need not exist; only the row's geometry is checked.
    const auto file = rig.userFolder().getChildFile ("x.omb262preset");
    struct Case
    {
        float scale;
        int idealW, idealH;
        juce::Rectangle<int> text, cross;
    };
    // Row 300 by 24: m 10, n 280, t 14, d 22.
    for (const auto& c : { Case { 1.0f, 260, 24, { 24, 0, 244, 24 }, { 268, 0, 22, 24 } },
                           Case { 2.0f, 520, 48, { 48, 0, 188, 24 }, { 236, 0, 44, 24 } } })
    {
        // The row takes the bar, the preset file, the shown name, whether it is ticked and the
        // scale.
        PresetBar::PresetMenuRow row (*rig.bar, file, "x", false, c.scale);
        int w = 0, h = 0;
        // The ideal size doubles with the scale: 260 by 24 at 1, 520 by 48 at 2.
        row.getIdealSize (w, h);
        EXPECT_EQ (w, c.idealW);
        EXPECT_EQ (h, c.idealH);
        row.setSize (300, 24);
        // At scale 1 in a 300 by 24 row, the text starts after a 24-px column and ends where a
        // 22-px delete box starts at 268; 268 + 22 = 290, leaving 10 px. At scale 2 the column and
        // box double (48, 44) and the gap grows to 20 (236 + 44 = 280), while the row itself stays
        // 300 by 24.
        EXPECT_EQ (row.getTextArea(), c.text) << c.scale;
        EXPECT_EQ (row.getDeleteArea(), c.cross) << c.scale;
    }
}

// The check mark keeps to its column at every scale: with no name to draw, nothing
// but the background shows between the column and the delete box.
TEST (PresetBar, TheTickStaysInItsColumnAtEveryScale)
{
    BarRig rig;
    for (const float scale : { 0.6f, 0.8f, 1.0f, 1.5f, 2.4f })
    {
        // A ticked row with no name, so any ink in the text area could only be the tick leaving
        // its column.
        PresetBar::PresetMenuRow row (*rig.bar, rig.userFolder().getChildFile ("a.omb262preset"), "", true, scale);
        int w = 0, h = 0;
        row.getIdealSize (w, h);
        row.setBounds (0, 0, w, h);

        juce::Image image (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            row.paintEntireComponent (g, true);
        }
        const auto text = row.getTextArea();
        int inkInText = 0, inkInColumn = 0;
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < text.getRight(); ++x)
            {
                // A pixel brighter than 0.05 on black counts as ink. Pixels right of the text
                // area, in the delete box, are not counted.
                const bool ink = image.getPixelAt (x, y).getBrightness() > 0.05f;
                (x >= text.getX() ? inkInText : inkInColumn) += ink ? 1 : 0;
            }
        }
        EXPECT_GT (inkInColumn, 0) << scale;
        EXPECT_EQ (inkInText, 0) << scale;
    }
}

TEST (PresetBarDesktop, DeleteAsksAndYesNoAndAClickOutsideAnswer)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    auto& tree = rig.processor.getParameterTree();
    const auto keep = presets::savePreset ("Keep", {}, tree, {});
    const auto drop = presets::savePreset ("Drop", {}, tree, {});
    rig.setPreset ("Drop", "user");
    const int desktopBefore = juce::Desktop::getInstance().getNumComponents();

    // The menu is opened first, so the question is shown over an open menu.
    rig.bar->showPresetPopup();
    ASSERT_TRUE (waitUntil ([&] { return findMenuWindow() != nullptr; }));
    ASSERT_TRUE (rig.bar->isMenuOpen());
    // A SafePointer turns null once the old menu window is deleted, which the wait after Yes
    // relies on.
    const juce::Component::SafePointer<juce::Component> oldMenu (findMenuWindow());

    const juce::Rectangle<int> cross (500, 300, 22, 24);
    rig.bar->showDeleteConfirmation (drop, cross);
    auto* popup = rig.bar->getConfirmation();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getLabel().getText(), "Remove the user preset \"Drop\"?");
    // The popup is right-aligned under the cross. Its right edge is at 500 + 22 = 522, so x = 522
    // - 240 = 282; its top is 300 + 24 + 4 = 328. It is 240 by 76.
    EXPECT_EQ (popup->getBounds(), juce::Rectangle<int> (522 - 240, 328, 240, 76));
    // Yes ends 10 px from the popup's right (170 + 60 = 230), and No ends 6 px before it (104 + 60
    // = 164).
    EXPECT_EQ (popup->getYesButton().getBounds(), juce::Rectangle<int> (170, 40, 60, 28));
    EXPECT_EQ (popup->getNoButton().getBounds(), juce::Rectangle<int> (104, 40, 60, 28));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), popup);
    EXPECT_TRUE (rig.bar->isMenuOpen()) << "the menu stays open under the question";

    popup->getNoButton().triggerClick();
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr; }));
    EXPECT_TRUE (drop.existsAsFile());

    rig.bar->showDeleteConfirmation (drop, cross);
    rig.bar->getConfirmation()->inputAttemptWhenModal();
    EXPECT_EQ (rig.bar->getConfirmation(), nullptr);
    EXPECT_TRUE (drop.existsAsFile());

    // A second request replaces the first question.
    rig.bar->showDeleteConfirmation (keep, cross);
    // The second request replaces the first; only the latest file is asked about.
    rig.bar->showDeleteConfirmation (drop, cross);
    EXPECT_EQ (rig.bar->getConfirmation()->getFile(), drop);

    rig.bar->getConfirmation()->getYesButton().triggerClick();
    // Yes deletes the file and closes the question.
    EXPECT_TRUE (waitUntil ([&] { return rig.bar->getConfirmation() == nullptr && ! drop.existsAsFile(); }));
    // The menu comes back as a new menu window once the old one has gone.
    EXPECT_TRUE (waitUntil ([&] { return oldMenu == nullptr && findMenuWindow() != nullptr; }));
    EXPECT_TRUE (keep.existsAsFile());
    EXPECT_TRUE (rig.bar->isMenuOpen()) << "the menu reopens without the row";
    for (const auto& entry : rig.manager().getEntries())
        EXPECT_NE (entry.file, drop);
    // Deleting the current preset's file leaves the processor's preset name untouched.
    EXPECT_EQ (rig.processor.getLastPresetName(), "Drop");

    juce::PopupMenu::dismissAllActiveMenus();
    // Once the menu is dismissed, the desktop is back to its count before the test.
    EXPECT_TRUE (waitUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == desktopBefore; }));
}

TEST (PresetBarDesktop, DeleteConfirmationStaysOnTheScreen)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    const auto user = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto file = rig.userFolder().getChildFile ("x.omb262preset");

    // The cross sits near the bottom-left of the primary display's usable area. Placed below it,
    // the popup would leave the screen, so it is kept 4 px inside the left and bottom edges.
    rig.bar->showDeleteConfirmation (file, { user.getX() + 10, user.getBottom() - 20, 22, 24 });
    const auto b = rig.bar->getConfirmation()->getBounds();
    EXPECT_EQ (b.getX(), user.getX() + 4);
    EXPECT_EQ (b.getBottom(), user.getBottom() - 4);
    rig.bar->closeDeleteConfirmation();
}

//==============================================================================
TEST (PresetBar, StoreAndRecallKeepOversamplingAndRecallShowsTheFavouritesName)
{
    BarRig rig;
    auto& bar = *rig.bar;
    rig.setPreset ("Mine", "user");
    rig.set (ids::inputGain, 3.0f);
    rig.set (ids::outputOversampling, 3.0f);

    // Arming store mode, then clicking a slot, stores into that slot and disarms.
    bar.toggleStoreMode();
    ASSERT_TRUE (bar.isStoreArmed());
    bar.handleSlotClicked (2);
    EXPECT_FALSE (bar.isStoreArmed());

    const auto stored = rig.processor.getFavourite (2);
    ASSERT_TRUE (stored.occupied);
    EXPECT_EQ (stored.name, "Mine");
    // The stored state carries no oversampling entry.
    for (const auto& child : stored.state)
        EXPECT_NE (child.getProperty ("id").toString(), ids::outputOversampling);

    rig.set (ids::inputGain, -5.0f);
    rig.set (ids::outputOversampling, 0.0f);
    // The current preset is switched to a different, modified factory preset.
    rig.setPreset ("Changed", "factory", true);
    const int before = rig.notifications;

    bar.handleSlotClicked (2);
    // Recalling slot 2 notifies once and restores the gain. Oversampling keeps 0, the favourite's
    // name is shown, and the source stays empty.
    EXPECT_EQ (rig.notifications, before + 1);
    EXPECT_NEAR (rig.get (ids::inputGain), 3.0f, 0.01f);
    EXPECT_EQ (rig.get (ids::outputOversampling), 0.0f);
    EXPECT_EQ (rig.processor.getLastPresetName(), "Mine");
    EXPECT_EQ (rig.processor.getLastPresetSource(), "") << "a recall loads no preset file";
    EXPECT_EQ (rig.manager().getDisplayName(), "Mine");
    rig.processor.setPresetModified (true);
    // As after a file load, a change that trails the recall is cleared later.
    EXPECT_TRUE (waitUntil ([&] { return ! rig.processor.isPresetModified(); }));

    // An empty slot ignores the click.
    bar.handleSlotClicked (4);
    // Slot 4 was never stored, so the click does nothing.
    EXPECT_EQ (rig.notifications, before + 1);
}

TEST (PresetBar, StoreModeLeavesOnAClickElsewhereAndPulses)
{
    BarRig rig;
    auto& bar = *rig.bar;

    // A parent holding the bar and another component, so a click can land outside the bar.
    juce::Component window;
    window.setBounds (0, 0, 1400, 300);
    window.addAndMakeVisible (bar);
    juce::Component knob;
    window.addAndMakeVisible (knob);

    bar.toggleStoreMode();
    ASSERT_TRUE (bar.isStoreArmed());

    // Clicks on the heart or a slot leave it to their own actions.
    bar.mouseDown (clickOn (bar.getSlotButton (4), 1));
    bar.mouseDown (clickOn (bar.getHeartButton(), 1));
    // Clicks aimed at a slot or the heart leave store mode armed.
    EXPECT_TRUE (bar.isStoreArmed());

    // One period takes 42 ticks of the 30 Hz timer, between alpha 0.35 and 0.9.
    EXPECT_NEAR (PresetBar::SlotButton::pulseAlpha (0.25), 0.9f, 1e-6f);
    // pulseAlpha maps a phase in 0 to 1 to an alpha, peaking at 0.9 a quarter through and falling
    // to 0.35 at three quarters; 42 ticks at 30 Hz make a 1.4-s period.
    EXPECT_NEAR (PresetBar::SlotButton::pulseAlpha (0.75), 0.35f, 1e-6f);
    EXPECT_TRUE (waitUntil ([&] { return bar.getPulsePhase() > 0.0; })) << "the slots pulse while armed";

    // A click on any other component disarms without storing anything.
    bar.mouseDown (clickOn (knob, 1));
    EXPECT_FALSE (bar.isStoreArmed());
    EXPECT_EQ (rig.storedStates.size(), 0u);

    // The name panel's click disarms and opens nothing.
    bar.toggleStoreMode();
    // A mouseUp on the name panel while armed disarms and schedules no menu.
    bar.getNamePanel().mouseUp (clickOn (bar.getNamePanel(), 1));
    EXPECT_FALSE (bar.isStoreArmed());
    EXPECT_FALSE (bar.getNamePanel().isMenuPending());

    // The heart toggles.
    bar.toggleStoreMode();
    bar.toggleStoreMode();
    EXPECT_FALSE (bar.isStoreArmed());
    // The bar belongs to the rig, so it is taken out of the local parent before that parent goes
    // out of scope.
    window.removeChildComponent (&bar);
}

//==============================================================================
TEST (PresetBar, PillsFollowTheirParametersBothWays)
{
    BarRig rig;
    auto& bar = *rig.bar;

    struct Case
    {
        PresetBar::PillToggle* pill;
        const char* id;
    };
    // Each pill is paired with its on/off parameter: the four link pills in order, then noise and
    // mains.
    const Case cases[] = {
        { &bar.getLinkPill (0), ids::subcompLink },
        { &bar.getLinkPill (1), ids::hfcompLink },
        { &bar.getLinkPill (2), ids::hfsoftclipLink },
        { &bar.getLinkPill (3), ids::compressorLink },
        { &bar.getNoisePill(), ids::outputNoiseEnabled },
        { &bar.getMainsPill(), ids::outputMains60Hz },
    };
    for (const auto& c : cases)
    {
        // rig.set writes the parameter, and the pill's toggle state follows with no click.
        rig.set (c.id, 0.0f);
        EXPECT_FALSE (c.pill->getToggleState()) << c.id;
        rig.set (c.id, 1.0f);
        EXPECT_TRUE (c.pill->getToggleState()) << c.id;

        // A click turns the parameter off; the write may land later, hence the wait.
        c.pill->triggerClick();
        EXPECT_TRUE (waitUntil ([&] { return rig.get (c.id) == 0.0f; })) << c.id;
        EXPECT_FALSE (c.pill->getToggleState()) << c.id;
    }
}

TEST (PresetBar, PillLooks)
{
    BarRig rig;
    auto& bar = *rig.bar;
    const juce::Colour accent (PresetBarColours::accent), blue (PresetBarColours::blue);

    // pillContrastColour picks black text on the accent and white text on blue.
    EXPECT_EQ (pillContrastColour (accent).getARGB(), 0xff000000u);
    EXPECT_EQ (pillContrastColour (blue).getARGB(), 0xffffffffu);

    auto& link = bar.getLinkPill (0);
    rig.set (ids::subcompLink, 0.0f);
    EXPECT_EQ (link.getShownText(), "SUB COMP");
    // Off, a link pill uses the neutral fill, frame and dim text.
    EXPECT_EQ (link.getFillColour (false).getARGB(), PresetBarColours::buttonFill);
    EXPECT_EQ (link.getOutlineColour().getARGB(), PresetBarColours::frame);
    EXPECT_EQ (link.getTextColour().getARGB(), PresetBarColours::dimText);
    rig.set (ids::subcompLink, 1.0f);
    // On, it fills with blue at 85% alpha and uses white text.
    EXPECT_EQ (link.getFillColour (false), blue.withMultipliedAlpha (0.85f));
    EXPECT_EQ (link.getTextColour().getARGB(), 0xffffffffu);

    auto& noise = bar.getNoisePill();
    rig.set (ids::outputNoiseEnabled, 0.0f);
    EXPECT_EQ (noise.getShownText(), "NOISE OFF");
    EXPECT_EQ (noise.getTextColour().getARGB(), PresetBarColours::dimText);
    rig.set (ids::outputNoiseEnabled, 1.0f);
    EXPECT_EQ (noise.getShownText(), "NOISE ON");
    // On, the noise pill's text turns black.
    EXPECT_EQ (noise.getTextColour().getARGB(), 0xff000000u);

    // The mains pill is never grey.
    auto& mains = bar.getMainsPill();
    rig.set (ids::outputMains60Hz, 0.0f);
    EXPECT_EQ (mains.getShownText(), "MAINS: 50HZ");
    // Mains has no neutral look: 50 Hz is blue and 60 Hz is the accent, each at 85% alpha. Passing
    // true asks for the hover fill, brighter by 0.1.
    EXPECT_EQ (mains.getFillColour (false), blue.withMultipliedAlpha (0.85f));
    EXPECT_EQ (mains.getOutlineColour(), blue);
    EXPECT_EQ (mains.getTextColour().getARGB(), 0xffffffffu);
    rig.set (ids::outputMains60Hz, 1.0f);
    EXPECT_EQ (mains.getShownText(), "MAINS: 60HZ");
    EXPECT_EQ (mains.getFillColour (false), accent.withMultipliedAlpha (0.85f));
    EXPECT_EQ (mains.getTextColour().getARGB(), 0xff000000u);
    EXPECT_EQ (mains.getFillColour (true), accent.withMultipliedAlpha (0.85f).brighter (0.1f));
}

TEST (PresetBar, TerminationPillStepsThroughItsChoices)
{
    BarRig rig;
    auto& pill = rig.bar->getTerminationPill();
    auto* parameter = rig.processor.getParameterTree().getParameter (ids::outputTermination);

    // Counts the parameter's begin and end gestures, so each click can be seen to make exactly one
    // complete gesture.
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        int begins = 0, ends = 0;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    } gestures;
    parameter->addListener (&gestures);

    // Choice 0 reads "OHM: 600" with the accent fill.
    rig.set (ids::outputTermination, 0.0f);
    EXPECT_EQ (pill.getShownText(), "OHM: 600");
    EXPECT_EQ (pill.getFillColour (false), juce::Colour (PresetBarColours::accent).withMultipliedAlpha (0.85f));

    // Clicks step 0, 1, 2 and back to 0, so the captions read 150, OPEN, then 600.
    const char* expected[] = { "OHM: 150", "OHM: OPEN", "OHM: 600" };
    for (int i = 0; i < 3; ++i)
    {
        pill.triggerClick();
        // The gesture end may arrive later, so the test waits for it before reading the caption.
        EXPECT_TRUE (waitUntil ([&] { return gestures.ends == i + 1; }));
        EXPECT_EQ (pill.getShownText(), expected[i]);
        EXPECT_EQ (gestures.begins, i + 1);
        EXPECT_EQ (gestures.ends, i + 1);
    }

    // "OPEN" is drawn neutral.
    rig.set (ids::outputTermination, 2.0f);
    EXPECT_EQ (pill.getFillColour (false).getARGB(), PresetBarColours::buttonFill);
    EXPECT_EQ (pill.getOutlineColour().getARGB(), PresetBarColours::frame);
    EXPECT_EQ (pill.getTextColour().getARGB(), PresetBarColours::dimText);

    // A host change from another thread shows without a click.
    std::thread host ([&] { parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f)); });
    // Another thread sets index 1, normalised. After the join the pill reports index 1 without the
    // test turning the message loop.
    host.join();
    EXPECT_EQ (pill.getCurrentIndex(), 1);
    EXPECT_EQ (pill.getShownText(), "OHM: 150");
    // The listener is removed before the counter goes out of scope.
    parameter->removeListener (&gestures);
}

//==============================================================================
TEST (PresetBarDesktop, ClosingWithSomethingOpenLeavesNothingBehind)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    enum class Open
    {
        menu,
        confirmation,
        saveAs,
        chooser,
        menuAndConfirmation,
        rename
    };
    for (const auto what : { Open::menu, Open::confirmation, Open::saveAs, Open::chooser, Open::menuAndConfirmation, Open::rename })
    {
        BarRig rig { true };
        const auto file = presets::savePreset ("Some", {}, rig.processor.getParameterTree(), {});
        // Lets setup messages settle before the desktop count is taken.
        pump (20);
        const int desktopBefore = juce::Desktop::getInstance().getNumComponents();

        if (what == Open::menu || what == Open::menuAndConfirmation)
            rig.bar->showPresetPopup();
        if (what == Open::confirmation || what == Open::menuAndConfirmation)
            rig.bar->showDeleteConfirmation (file, { 300, 300, 22, 24 });
        if (what == Open::saveAs)
            rig.bar->handleSaveAsPressed();
        // Load opens a file chooser window.
        if (what == Open::chooser)
            rig.bar->handleLoadPressed();
        if (what == Open::rename)
        {
            rig.bar->beginInlineRename();
            ASSERT_TRUE (rig.bar->getRenameEditor()->hasKeyboardFocus (false));
        }
        // The rename editor is a child of the bar, not a desktop window, so no new window is
        // expected.
        if (what != Open::rename)
        {
            EXPECT_TRUE (waitUntil ([&] { return juce::Desktop::getInstance().getNumComponents() > desktopBefore; })) << (int) what;
        }

        // Destroying the bar must close every window it opened and end all modal state; the file
        // survives because no question was answered.
        rig.bar.reset();
        EXPECT_TRUE (waitUntil ([&] { return juce::Desktop::getInstance().getNumComponents() == desktopBefore; })) << (int) what;
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << (int) what;
        EXPECT_TRUE (file.existsAsFile());
    }
}

//==============================================================================
TEST (PresetBar, SnapshotsAtThreeScales)
{
    BarRig rig;
    // The pills are set to a mix of states, slot 2 is stored and store mode is armed, so the
    // snapshots show each look.
    rig.setPreset ("Warm Bus", "user", true);
    rig.set (ids::subcompLink, 1.0f);
    rig.set (ids::hfcompLink, 0.0f);
    rig.set (ids::outputNoiseEnabled, 1.0f);
    rig.set (ids::outputMains60Hz, 0.0f);
    rig.set (ids::outputTermination, 1.0f);
    rig.manager().storeFavourite (2);
    rig.bar->toggleStoreMode();

    const auto env = juce::SystemStats::getEnvironmentVariable ("OMBRIX_SNAPSHOT_DIR", {});
    const auto folder = env.isNotEmpty() ? juce::File (env) : rig.t / "snapshots";
    folder.createDirectory();

    for (const float scale : { 0.6f, 1.0f, 2.0f })
    {
        rig.bar->setUiScale (scale);
        // The bar's size follows the scale, as in the layout tests.
        rig.bar->setBounds (0, 0, juce::roundToInt (1372 * scale), juce::roundToInt (34 * scale));
        const auto image = rig.bar->createComponentSnapshot (rig.bar->getLocalBounds(), true, 1.0f);

        // Between "Load" and the heart the bar's own fill shows.
        const auto gap = rig.bar->getLoadButton().getRight() + 2;
        // 2 px right of Load, at mid height, only the bar's background paints; its red and blue
        // must be near 0x1a and 0x1f.
        const auto pixel = image.getPixelAt (gap, image.getHeight() / 2);
        EXPECT_NEAR (pixel.getRed(), 0x1a, 2) << scale;
        EXPECT_NEAR (pixel.getBlue(), 0x1f, 2) << scale;

        // The file name carries the scale to one decimal, such as preset-bar-0.6.png.
        const auto file = folder.getChildFile ("preset-bar-" + juce::String (scale, 1) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

TEST (PresetBar, SnapshotsOfAMenuRowAndTheConfirmation)
{
    BarRig rig;
    const auto env = juce::SystemStats::getEnvironmentVariable ("OMBRIX_SNAPSHOT_DIR", {});
    const auto folder = env.isNotEmpty() ? juce::File (env) : rig.t / "snapshots";
    folder.createDirectory();

    const auto write = [&] (const juce::Image& image, const juce::String& name) {
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    };

    for (const float scale : { 0.6f, 1.0f, 2.0f, 2.4f })
    {
        // A column holds a ticked row and a plain one, stacked one row-height apart.
        juce::Component column;
        PresetBar::PresetMenuRow ticked (*rig.bar, rig.userFolder().getChildFile ("a.omb262preset"), "Night Drive", true, scale);
        PresetBar::PresetMenuRow plain (*rig.bar, rig.userFolder().getChildFile ("b.omb262preset"), "Warm Bus", false, scale);
        int w = 0, h = 0;
        ticked.getIdealSize (w, h);
        column.setSize (w, 2 * h);
        ticked.setBounds (0, 0, w, h);
        plain.setBounds (0, h, w, h);
        column.addAndMakeVisible (ticked);
        column.addAndMakeVisible (plain);
        auto image = juce::Image (juce::Image::ARGB, w, 2 * h, true);
        {
            juce::Graphics g (image);
            // The image is filled with the menu's background colour, as under a real menu.
            g.fillAll (column.getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId));
            column.paintEntireComponent (g, true);
        }
        // The cross is drawn in its box at the right end of the row; a thin stroke may
        // cross the centre between pixels, so the brightest of the nine around it counts.
        const auto cross = ticked.getDeleteArea();
        int red = 0;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                red = std::max (red, (int) image.getPixelAt (cross.getCentreX() + dx, cross.getCentreY() + dy).getRed());
        // The tolerance is 10 below scale 1, where thin strokes get more anti-aliasing, and 3
        // otherwise.
        EXPECT_NEAR (red, 0x8a, scale < 1.0f ? 10 : 3) << scale;
        write (image, "preset-menu-rows-" + juce::String (scale, 1) + ".png");
    }

    // The delete popup for a file, at a fixed 240 by 76.
    PresetBar::DeleteConfirmPopup popup (*rig.bar, rig.userFolder().getChildFile ("a.omb262preset"));
    popup.setSize (240, 76);
    write (popup.createComponentSnapshot (popup.getLocalBounds(), true, 1.0f), "preset-delete-confirmation.png");

    // At the smallest and largest scales, with the longer of its two questions: the
    // question reads whole beside the answers.
    for (const float scale : { 0.6f, 2.4f })
    {
        rig.bar->setUiScale (scale);
        // This form takes a question text and a callback; an empty callback is enough for layout.
        PresetBar::DeleteConfirmPopup question (*rig.bar, "Replace the user preset \"Punchy Master Bus 2\"?", [] {});
        // The width comes from getIdealWidth; the height is 76 px scaled, made even and kept at 60
        // or more.
        question.setSize (question.getIdealWidth(), std::max (60, roundToEven (76.0 * scale)));
        juce::Label* label = nullptr;
        // Finds the question's label among the children; if there are several, the last one is
        // used.
        for (auto* c : question.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (c))
                label = l;
        ASSERT_NE (label, nullptr);
        const auto font = label->getFont();
        // The question's natural width fits the label's text area, so nothing is squeezed or cut,
        // and the label is at least one font height tall.
        EXPECT_LE (font.getStringWidthFloat (label->getText()),
                   (float) label->getBorderSize().subtractedFrom (label->getLocalBounds()).getWidth())
            << scale;
        EXPECT_GE ((float) label->getHeight(), font.getHeight()) << scale;
        write (question.createComponentSnapshot (question.getLocalBounds(), true, 1.0f),
               "preset-replace-question-" + juce::String (scale, 1) + ".png");
    }
}

// The menu at the editor's smallest, default and largest sizes: factory and user rows
// in one font and one height that follow the bar's scale, as do the three captions.
TEST (PresetBarDesktop, MenuRowsAndCaptionsFollowTheScale)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    BarRig rig { true };
    presets::savePreset ("Night Drive", {}, rig.processor.getParameterTree(), {});
    presets::savePreset ("Warm Bus", {}, rig.processor.getParameterTree(), {});
    rig.setPreset ("Warm Bus", "user");

    const auto env = juce::SystemStats::getEnvironmentVariable ("OMBRIX_SNAPSHOT_DIR", {});
    const auto folder = env.isNotEmpty() ? juce::File (env) : rig.t / "snapshots";
    folder.createDirectory();

    float lastCaption = 0.0f;
    for (const int windowWidth : { 694, 1388, 2776 })
    {
        SCOPED_TRACE (windowWidth);
        // 694 gives 0.5, clamped to 0.6; 1388 gives 1.0; 2776 gives 2.0.
        const float scale = 2.0f * (float) windowWidth / 2776.0f;
        rig.bar->setUiScale (scale);
        // The width uses the clamped scale: 1372 * 0.6 = 823.2, which rounds to 823.
        rig.bar->setBounds (0, 0, juce::roundToInt (1372 * rig.bar->getUiScale()), std::max (28, juce::roundToInt (34 * scale)));

        rig.bar->showPresetPopup();
        ASSERT_TRUE (waitUntil ([] { return findMenuWindow() != nullptr; }));
        auto* menu = findMenuWindow();

        std::vector<PresetBar::PresetMenuRow*> rows;
        // Walks the menu window's whole component tree and collects every PresetMenuRow.
        std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
            for (auto* child : c.getChildren())
            {
                if (auto* row = dynamic_cast<PresetBar::PresetMenuRow*> (child))
                    rows.push_back (row);
                collect (*child);
            }
        };
        collect (*menu);
        // Every factory program plus the two saved user presets is drawn as a PresetMenuRow.
        ASSERT_EQ (rows.size(), presets::getFactoryPresetRegistry().getPrograms().size() + 2);
        // One expected height from MenuLook serves rows of both sources, and it is at least 20.
        const int height = PresetBar::MenuLook::rowHeight (PresetBar::MenuLook::menuScale (rig.bar->getUiScale()));
        for (auto* row : rows)
            EXPECT_EQ (row->getHeight(), height) << row->getName();
        EXPECT_GE (height, 20);

        const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile ("preset-menu-" + juce::String (windowWidth) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitUntil ([] { return findMenuWindow() == nullptr; }));

        // The captions grow with the bar, past the framework's 16 pixels.
        auto& save = rig.bar->getSaveButton();
        // The Save caption's font height rises at each step and ends above 24.
        const auto caption = save.getLookAndFeel().getTextButtonFont (save, save.getHeight()).getHeight();
        EXPECT_GT (caption, lastCaption);
        lastCaption = caption;
    }
    EXPECT_GT (lastCaption, 24.0f);
}

TEST (PresetBar, ArrowsBesideTheNameStepThroughThePresets)
{
    BarRig rig;
    const auto first = presets::savePreset ("First", {}, rig.processor.getParameterTree(), {});
    presets::savePreset ("Second", {}, rig.processor.getParameterTree(), {});
    const auto& programs = presets::getFactoryPresetRegistry().getPrograms();

    // At the panel's right end, right of where the name is drawn.
    auto& panel = rig.bar->getNamePanel();
    // getArrow (-1) is the previous arrow and getArrow (1) the next.
    auto& previous = panel.getArrow (-1);
    auto& next = panel.getArrow (1);
    // Next ends 2 px from the panel's right edge, previous ends where next begins, and the name's
    // text ends before both.
    EXPECT_EQ (next.getRight(), panel.getWidth() - 2);
    EXPECT_EQ (previous.getRight(), next.getX());
    EXPECT_LE (panel.getTextArea().getRight(), previous.getX());

    // onClick is called directly; from the rig's starting preset the next entry is the file
    // "First".
    next.onClick();
    EXPECT_EQ (rig.manager().getCurrentFile(), first);
    EXPECT_EQ (rig.processor.getLastPresetName(), "First");
    // Previous from "First" lands on the last factory program, the entry just before the first
    // user one in a list that holds factory entries first, and the source becomes factory.
    previous.onClick();
    EXPECT_EQ (rig.processor.getLastPresetName(), programs.back().name) << "back from the first wraps to the last";
    EXPECT_EQ (rig.processor.getLastPresetSource(), "factory");
    EXPECT_EQ (rig.notifications, 2);

    // While renaming the arrows wait.
    rig.bar->beginInlineRename();
    // During a rename the arrows do nothing, so no notification follows.
    next.onClick();
    EXPECT_EQ (rig.notifications, 2);
    rig.bar->cancelInlineRename();
}
