/*
 * Checks how PresetLookAndFeel draws popup menus and styles dialogs by drawing into a
 * RecordingContext and inspecting what was recorded: glyphs, rectangles and paths, with their
 * fonts, colours and bounds. Menu tests set the look's scale and expect sizes, insets and font
 * heights to follow it. They also expect item text in capitals, item colours chosen by state and
 * own colour, an orange dot for ticked items, and a thin centred separator. Dialog tests check
 * font heights that ignore the scale, and the exact colours the look returns for a set of colour
 * IDs.
 */
#include <gtest/gtest.h>

#include "editor/PedalStyle.h"
#include "editor/PresetLookAndFeel.h"
#include "tests/editor/EditorTestSupport.h"

using editortest::Drawn;
using editortest::RecordingContext;

namespace
{
    // Menu options ask the desktop for the mouse position, so they are made only inside a test.
    juce::PopupMenu::Options noOptions() { return {}; }

    // One menu item drawn into a 200 x 24 strip.
    struct DrawnItem
    {
        // The image is 240 x 60, larger than the default 200 x 24 area, so an area moved down to y
        // = 4 still fits. The Graphics lives only in the constructor, so drawing has finished
        // before anything is read.
        DrawnItem (PresetLookAndFeel& look, const juce::PopupMenu::Item& item, bool highlighted,
                   juce::Rectangle<int> area = { 0, 0, 200, 24 })
            : image (juce::Image::ARGB, 240, 60, true), context (image)
        {
            juce::Graphics g (context);
            look.drawPopupMenuItemWithOptions (g, area, highlighted, item, noOptions());
        }

        std::vector<Drawn> glyphs() const { return context.ofKind (Drawn::glyph); }

        // The background fill: the one full-height rectangle.
        std::vector<Drawn> backgrounds() const
        {
            // Any recorded rectangle taller than 2 counts as a background, which leaves out thin
            // lines such as a 1-high separator.
            std::vector<Drawn> result;
            for (auto& d : context.ofKind (Drawn::rectangle))
                if (d.bounds.getHeight() > 2.0f)
                    result.push_back (d);
            return result;
        }

        juce::Image image;
        RecordingContext context;
    };

    juce::PopupMenu::Item item (const juce::String& text, bool enabled = true, bool ticked = false,
                                juce::Colour colour = {})
    {
        juce::PopupMenu::Item i (text);
        // A nonzero itemID is given to every test item; colour defaults to juce::Colour(), which
        // is fully transparent.
        i.itemID = 1;
        i.isEnabled = enabled;
        i.isTicked = ticked;
        i.colour = colour;
        return i;
    }

    float textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, text, 0.0f, 0.0f);
        // Start 0 with count -1 measures every glyph, and the true flag includes whitespace in the
        // width.
        return g.getBoundingBox (0, -1, true).getWidth();
    }
}

// Menus follow the pedal's size: every size, inset and font height scales with the editor's
// width / 553, from the smallest window (387) through the first (553) to the largest (1106).
TEST (PresetLookAndFeel, MenuSizesFollowTheScale)
{
    // At scale 1 the sizes are item 17, separator 9, header 16 and border 5. Scale 2 doubles them,
    // and at 387/553 ≈ 0.6998 they round: 17 → 11.9 → 12, 9 → 6.3 → 6, 16 → 11.2 → 11, and 5 →
    // 3.499 → 3.
    struct Case { float scale; int item, separator, header, border; };
    const Case cases[] = {
        { 1.0f, 17, 9, 16, 5 },
        { 2.0f, 34, 18, 32, 10 },
        { 387.0f / 553.0f, 12, 6, 11, 3 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        PresetLookAndFeel look;
        look.scale = c.scale;

        int w = 0, h = 0;
        look.getIdealPopupMenuItemSizeWithOptions ("Low Tide", false, 24, w, h, noOptions());
        EXPECT_EQ (h, c.item);
        // The ideal width is 52 x scale plus the width of the capitalised text, rounded; at scale
        // 1 that is 52 plus the width of 'LOW TIDE'.
        EXPECT_EQ (w, juce::roundToInt (52.0f * c.scale + textWidth (look.getPopupMenuFont(), "LOW TIDE")));

        look.getIdealPopupMenuItemSizeWithOptions ({}, true, 24, w, h, noOptions());
        EXPECT_EQ (h, c.separator);
        // A separator's width stays 50 at every scale.
        EXPECT_EQ (w, 50);

        look.getIdealPopupMenuSectionHeaderSizeWithOptions ("Factory", 24, w, h, noOptions());
        EXPECT_EQ (h, c.header);

        EXPECT_EQ (look.getPopupMenuBorderSizeWithOptions (noOptions()), c.border);
        EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 11.5f * c.scale);

        // Item text starts 25 in, in the item font; a coloured item uses the smaller font.
        DrawnItem plain (look, item ("Low Tide"), false);
        ASSERT_FALSE (plain.glyphs().empty());
        EXPECT_FLOAT_EQ (plain.glyphs()[0].fontHeight, 11.5f * c.scale);
        EXPECT_NEAR (plain.glyphs()[0].transform.getTranslationX(), 25.0f * c.scale, 0.01f);

        DrawnItem coloured (look, item ("Save As...", true, false, uiCream.withAlpha ((juce::uint8) 0x9E)), false);
        ASSERT_FALSE (coloured.glyphs().empty());
        // An item with its own colour is drawn at 10 x scale instead of the 11.5 x scale item
        // font.
        EXPECT_FLOAT_EQ (coloured.glyphs()[0].fontHeight, 10.0f * c.scale);

        // Headers are drawn at 8 x scale.
        juce::Image image (juce::Image::ARGB, 240, 60, true);
        RecordingContext context (image);
        {
            juce::Graphics g (context);
            look.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, 200, c.header }, "Factory", noOptions());
        }
        const auto header = context.ofKind (Drawn::glyph);
        // 'Factory' gives 7 glyphs, one per letter.
        ASSERT_EQ (header.size(), 7u);
        EXPECT_FLOAT_EQ (header[0].fontHeight, 8.0f * c.scale);
        EXPECT_EQ (header[0].colour(), uiCream.withAlpha ((juce::uint8) 0x66));
    }
}

// Items and headers are drawn in capitals; a header is measured as passed in, in mixed case.
// Items and headers are drawn in capitals; a header is measured as passed in, in mixed case.
TEST (PresetLookAndFeel, TextIsDrawnInCapitals)
{
    PresetLookAndFeel look;

    auto glyphNumbers = [] (const std::vector<Drawn>& glyphs)
    {
        juce::Array<int> numbers;
        for (auto& g : glyphs)
            numbers.add (g.glyphNumber);
        return numbers;
    };

    // No glyph is recorded for a space, so the expected glyph numbers come from the capitalised
    // text with its spaces removed.
    auto expected = [] (const juce::Font& font, const juce::String& text)
    {
        juce::Array<int> numbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (text.removeCharacters (" "), numbers, offsets);
        return numbers;
    };

    DrawnItem drawn (look, item ("Low Tide"), false);
    EXPECT_EQ (glyphNumbers (drawn.glyphs()), expected (look.getPopupMenuFont(), "LOWTIDE"));

    juce::Image image (juce::Image::ARGB, 240, 60, true);
    RecordingContext context (image);
    {
        juce::Graphics g (context);
        look.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, 200, 16 }, "Time (CC 20)", noOptions());
    }
    // Parentheses and digits pass through capitalising unchanged; the header font here is uiFont
    // (8, 0.25), the header size at the default scale.
    EXPECT_EQ (glyphNumbers (context.ofKind (Drawn::glyph)), expected (uiFont (8.0f, 0.25f), "TIME(CC20)"));

    int w = 0, h = 0;
    look.getIdealPopupMenuSectionHeaderSizeWithOptions ("Wobble", 0, w, h, noOptions());
    const auto headerFont = uiFont (8.0f, 0.25f);
    EXPECT_EQ (w, juce::roundToInt (40.0f + textWidth (headerFont, "Wobble")));
    // The two widths must differ, or measuring in capitals would go unnoticed.
    EXPECT_NE (w, juce::roundToInt (40.0f + textWidth (headerFont, "WOBBLE")));
}

TEST (PresetLookAndFeel, ItemColoursFollowStateAndOwnColour)
{
    PresetLookAndFeel look;
    const auto action = uiCream.withAlpha ((juce::uint8) 0x9E);

    struct Case
    {
        const char* what;
        juce::PopupMenu::Item item;
        bool highlighted;
        juce::Colour text;
        juce::uint8 background;  // 0: none
        float fontHeight;
    };

    // Text colours come from the item's state: plain items use cream at one alpha, highlighted
    // enabled items full cream, and disabled items lower alphas, one for plain items and one for
    // items with their own colour. An item's own colour is used unless it is fully transparent.
    const Case cases[] = {
        { "plain",                  item ("Fathoms"),                          false, uiCream.withAlpha ((juce::uint8) 0xE6), 0, 11.5f },
        { "highlighted",            item ("Fathoms"),                          true,  uiCream,                                0x1A, 11.5f },
        { "transparent own colour", item ("Fathoms", true, false, juce::Colour (0x00FF0000)), false, uiCream.withAlpha ((juce::uint8) 0xE6), 0, 11.5f },
        { "disabled",               item ("Fathoms", false),                   false, uiCream.withAlpha ((juce::uint8) 0x50), 0, 11.5f },
        { "disabled, highlighted",  item ("Fathoms", false),                   true,  uiCream.withAlpha ((juce::uint8) 0x50), 0, 11.5f },
        { "action",                 item ("Save As...", true, false, action),  false, action,                                 0, 10.0f },
        { "action, highlighted",    item ("Save As...", true, false, action),  true,  uiCream,                                0x1A, 10.0f },
        { "disabled action",        item ("None saved yet", false, false, action), false, uiCream.withAlpha ((juce::uint8) 0x37), 0, 10.0f },
        { "ticked",                 item ("Fathoms", true, true),              false, uiCream.withAlpha ((juce::uint8) 0xE6), 0x2B, 11.5f },
        { "ticked, highlighted",    item ("Fathoms", true, true),              true,  uiCream,                                0x2B, 11.5f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The area starts at y = 4 so the expected bounds show that the offset is kept.
        DrawnItem drawn (look, c.item, c.highlighted, { 0, 4, 200, 24 });

        const auto glyphs = drawn.glyphs();
        ASSERT_FALSE (glyphs.empty());
        EXPECT_EQ (glyphs[0].colour(), c.text);
        EXPECT_FLOAT_EQ (glyphs[0].fontHeight, c.fontHeight);

        const auto backgrounds = drawn.backgrounds();
        ASSERT_EQ (backgrounds.size(), c.background == 0 ? 0u : 1u);
        if (c.background != 0)
        {
            EXPECT_EQ (backgrounds[0].colour(), uiOrange.withAlpha (c.background));
            // The background is inset by 1 on each side, x 1 and width 198 in a 200-wide area, and
            // keeps the area's full height and y.
            EXPECT_EQ (backgrounds[0].bounds, juce::Rectangle<float> (1.0f, 4.0f, 198.0f, 24.0f));
        }

        // A ticked item shows an orange dot, not a tick mark.
        const auto paths = drawn.context.ofKind (Drawn::path);
        ASSERT_EQ (paths.size(), c.item.isTicked ? 1u : 0u);
        if (c.item.isTicked)
        {
            EXPECT_EQ (paths[0].colour(), uiOrange);
            // The 5 x 5 dot sits at x 11, centred vertically: its top is 4 + 24 / 2 − 2.5.
            EXPECT_EQ (paths[0].bounds, juce::Rectangle<float> (11.0f, 4.0f + 12.0f - 2.5f, 5.0f, 5.0f));
        }
    }
}

TEST (PresetLookAndFeel, SeparatorIsAThinCentredLine)
{
    PresetLookAndFeel look;
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;

    struct Case { float scale; int width; float lineWidth; };
    // The line is the area's width less 8 x scale at each end, so 200 − 16 = 184 at scale 1 and
    // 200 − 32 = 168 at scale 2; widths 12 and 31 are narrower than both insets together, so the
    // line shrinks to 0.
    const Case cases[] = { { 1.0f, 200, 184.0f }, { 2.0f, 200, 168.0f }, { 1.0f, 12, 0.0f }, { 2.0f, 31, 0.0f } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.scale) + " " + juce::String (c.width));
        look.scale = c.scale;
        // Separators are drawn highlighted to show that highlighting adds no background to them:
        // exactly one shape is recorded.
        DrawnItem drawn (look, separator, true, { 0, 10, c.width, 9 });

        ASSERT_EQ (drawn.context.drawn.size(), 1u);
        const auto& line = drawn.context.drawn[0];
        EXPECT_EQ (line.colour(), uiCream.withAlpha ((juce::uint8) 0x29));
        EXPECT_FLOAT_EQ (line.bounds.getWidth(), c.lineWidth);
        EXPECT_FLOAT_EQ (line.bounds.getHeight(), 1.0f);
        EXPECT_FLOAT_EQ (line.bounds.getCentreX(), (float) c.width / 2.0f);
        // The 1-high line is centred in the 9-high area, so its top is 10 + 4.5 − 0.5 = 14, the
        // row the pixel check reads.
        EXPECT_FLOAT_EQ (line.bounds.getY(), 10.0f + 4.5f - 0.5f);

        // Too narrow a menu leaves nothing visible.
        if (c.lineWidth == 0.0f)
            EXPECT_TRUE (drawn.image.getPixelAt (c.width / 2, 14).isTransparent());
    }
}

TEST (PresetLookAndFeel, MenuPanelIsNearBlackWithAFaintOutline)
{
    PresetLookAndFeel look;
    juce::Image image (juce::Image::ARGB, 120, 80, true);
    RecordingContext context (image);
    {
        juce::Graphics g (context);
        look.drawPopupMenuBackgroundWithOptions (g, 120, 80, noOptions());
    }

    ASSERT_GE (context.drawn.size(), 2u);
    EXPECT_EQ (context.drawn[0].colour().getARGB(), 0xF6121110u);
    EXPECT_EQ (context.drawn[1].colour(), uiCream.withAlpha ((juce::uint8) 0x33));
    // The centre pixel carries the first fill's alpha, showing that the panel covers the whole
    // area.
    EXPECT_EQ (image.getPixelAt (60, 40).getAlpha(), 0xF6);
}

// Headers added through the look's helper are sized by the look, not as one and a half items.
TEST (PresetLookAndFeel, SectionHeaderItemTakesTheHeaderSize)
{
    PresetLookAndFeel look;
    // At scale 2 the header height is 16 x 2 = 32.
    look.scale = 2.0f;

    juce::PopupMenu menu;
    PresetLookAndFeel::addSectionHeader (menu, "My Presets");
    menu.addItem ("Low Tide", [] {});

    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    auto& header = items.getItem();
    EXPECT_FALSE (header.isEnabled);
    // addSectionHeader adds a disabled item whose custom component draws the header.
    ASSERT_NE (header.customComponent, nullptr);

    // The look is set before the size is asked for, and cleared at the end so the component keeps
    // no pointer to this local look.
    header.customComponent->setLookAndFeel (&look);
    int w = 0, h = 0;
    header.customComponent->getIdealSize (w, h);
    int expectedW = 0, expectedH = 0;
    look.getIdealPopupMenuSectionHeaderSizeWithOptions ("My Presets", 0, expectedW, expectedH, noOptions());
    EXPECT_EQ (h, 32);
    EXPECT_EQ (w, expectedW);

    header.customComponent->setBounds (0, 0, 200, 32);
    editortest::Rendering r (*header.customComponent);
    // MY PRESETS has ten characters; the space draws no glyph, leaving nine.
    EXPECT_EQ (r.context.ofKind (Drawn::glyph).size(), 9u);  // MY PRESETS without its blank
    header.customComponent->setLookAndFeel (nullptr);
}

TEST (PresetLookAndFeel, DialogFonts)
{
    PresetLookAndFeel look;
    juce::TextButton button;

    // The button font depends on the button's height: 11 at height 20 and 14 at height 40.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 20).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 40).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 40).getExtraKerningFactor(), 0.12f);
    EXPECT_FLOAT_EQ (look.getAlertWindowTitleFont().getHeight(), 17.0f);
    EXPECT_FLOAT_EQ (look.getAlertWindowMessageFont().getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (look.getAlertWindowMessageFont().getExtraKerningFactor(), 0.04f);
    EXPECT_FLOAT_EQ (look.getAlertWindowFont().getHeight(), 14.0f);

    // The dialog fonts do not follow the menu scale.
    look.scale = 2.0f;
    EXPECT_FLOAT_EQ (look.getAlertWindowTitleFont().getHeight(), 17.0f);
    EXPECT_EQ (look.getAlertWindowTitleFont().getTypefaceName(), "Josefin Sans");
}

TEST (PresetLookAndFeel, DialogColours)
{
    PresetLookAndFeel look;

    struct Case { int id; juce::uint32 argb; };
    const Case cases[] = {
        { 0x1001800, 0xFF121110 }, { 0x1001810, 0xFFE9E4D8 }, { 0x1001820, 0x38E9E4D8 },
        { 0x1000200, 0xFF1E1C1A }, { 0x1000201, 0xFFE9E4D8 }, { 0x1000205, 0x40E9E4D8 },
        { 0x1000206, 0xCCFF6A2A }, { 0x1000202, 0x59FF6A2A }, { 0x1000204, 0xFFE9E4D8 },
        { 0x1000100, 0xFF24221F }, { 0x1000101, 0xFFFF6A2A }, { 0x1000102, 0xFFE9E4D8 },
        { 0x1000103, 0xFFE9E4D8 }, { 0x1000c00, 0x40E9E4D8 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.id));
        // getARGB is compared whole, so each alpha must match as well as the colour.
        EXPECT_EQ (look.findColour (c.id).getARGB(), c.argb);
    }

    // A dialog's text field takes its outline from the combo-box colour.
    juce::AlertWindow dialog ("Save Preset", "Name:", juce::MessageBoxIconType::NoIcon);
    dialog.setLookAndFeel (&look);
    dialog.addTextEditor ("name", "My Dub");
    auto* field = dialog.getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    // The field's colour is looked up through the dialog, which uses this look, so it gives the
    // look's value rather than the default.
    EXPECT_EQ (field->findColour (juce::TextEditor::outlineColourId).getARGB(), 0x40E9E4D8u);
    dialog.setLookAndFeel (nullptr);
}
