/*
 * Restyles popup menus and alert dialogs. The constructor sets the colour ids that dialogs, their
 * text fields and their buttons read from their look. The font overrides give dialog text and
 * button labels the pedal's typeface. The popup overrides paint the background, items, separators
 * and headers and report their sizes. Every popup size and drawing offset is multiplied by scale,
 * so measuring and painting agree only while scale is unchanged between them. Section headers go
 * in as SectionHeader components through addSectionHeader; they size themselves through this look
 * and paint with it.
 */
#include "editor/PresetLookAndFeel.h"

#include "editor/PedalStyle.h"

namespace
{
    // The width of a text's glyphs as the text is laid out in one line.
    float textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }

    // A section header as a custom item: the framework's own header items take their size from
    // the item size, so this one asks the look for a header's size instead.
    class SectionHeader : public juce::PopupMenu::CustomComponent
    {
    public:
        // With false, a click on the header is not taken as a choice, so it neither triggers nor
        // dismisses the menu. The name is kept as the component name because getIdealSize and
        // paint read it back from there.
        explicit SectionHeader (const juce::String& sectionName)
            : juce::PopupMenu::CustomComponent (false)
        {
            setName (sectionName);
        }

        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            // The cast succeeds only under this look; any other look sizes the header as an
            // ordinary item.
            if (auto* look = dynamic_cast<PresetLookAndFeel*> (&getLookAndFeel()))
                look->getIdealPopupMenuSectionHeaderSizeWithOptions (getName(), 0, idealWidth, idealHeight, {});
            else
                getLookAndFeel().getIdealPopupMenuItemSizeWithOptions (getName(), false, 0, idealWidth, idealHeight, {});
        }

        void paint (juce::Graphics& g) override
        {
            getLookAndFeel().drawPopupMenuSectionHeaderWithOptions (g, getLocalBounds(), getName(), {});
        }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            // Screen readers skip the header instead of announcing it as an item.
            return createIgnoredAccessibilityHandler (*this);
        }
    };
}

PresetLookAndFeel::PresetLookAndFeel()
{
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xFF121110));
    setColour (juce::AlertWindow::textColourId, uiCream);
    setColour (juce::AlertWindow::outlineColourId, uiCream.withAlpha ((juce::uint8) 0x38));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF1E1C1A));
    setColour (juce::TextEditor::textColourId, uiCream);
    setColour (juce::TextEditor::outlineColourId, uiCream.withAlpha ((juce::uint8) 0x40));
    setColour (juce::TextEditor::focusedOutlineColourId, uiOrange.withAlpha ((juce::uint8) 0xCC));
    setColour (juce::TextEditor::highlightColourId, uiOrange.withAlpha ((juce::uint8) 0x59));
    setColour (juce::CaretComponent::caretColourId, uiCream);
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF24221F));
    setColour (juce::TextButton::buttonOnColourId, uiOrange);
    setColour (juce::TextButton::textColourOffId, uiCream);
    setColour (juce::TextButton::textColourOnId, uiCream);
    // The alert window outlines its text field in the combo-box outline colour.
    setColour (juce::ComboBox::outlineColourId, uiCream.withAlpha ((juce::uint8) 0x40));
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

juce::Font PresetLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 55 percent of the button height, capped at 14: a 20-pixel button gets 11, a 30-pixel one
    // gets 14.
    return uiFont (juce::jmin ((float) buttonHeight * 0.55f, 14.0f), 0.12f);
}

juce::Font PresetLookAndFeel::getAlertWindowTitleFont()   { return uiFont (17.0f, 0.12f); }
juce::Font PresetLookAndFeel::getAlertWindowMessageFont() { return uiFont (14.0f, 0.04f); }
juce::Font PresetLookAndFeel::getAlertWindowFont()        { return uiFont (14.0f, 0.04f); }

void PresetLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                            const juce::PopupMenu::Options&)
{
    // Same colour as the dialog panel but with alpha 0xF6 instead of 0xFF; the 1-pixel frame is
    // drawn inside the bounds.
    g.fillAll (juce::Colour (0xF6121110));
    g.setColour (uiCream.withAlpha ((juce::uint8) 0x33));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 1.0f);
}

void PresetLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                                      const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&)
{
    const auto s = scale;
    const auto r = area.toFloat();
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    if (item.isSeparator)
    {
        // A separator is a 1-pixel rule stopping 8 scaled pixels short of each side: at scale 1 a
        // 200-wide item gets a 184-wide rule.
        const float e = juce::jmax (0.0f, w - 16.0f * s);
        g.setColour (uiCream.withAlpha ((juce::uint8) 0x29));
        g.fillRect (juce::Rectangle<float> (x + w / 2.0f - e / 2.0f, y + h / 2.0f - 0.5f, e, 1.0f));
        return;
    }

    // A disabled item under the pointer gets neither the hover tint nor full brightness.
    const bool lit = isHighlighted && item.isEnabled;

    if (item.isTicked || lit)
    {
        // Ticked wins over hovered for the tint. The fill stops 1 pixel short of each side, clear
        // of the menu's frame.
        g.setColour (uiOrange.withAlpha ((juce::uint8) (item.isTicked ? 0x2B : 0x1A)));
        g.fillRect (juce::Rectangle<float> (x + 1.0f, y, juce::jmax (0.0f, w - 2.0f), h));
    }

    if (item.isTicked)
    {
        g.setColour (uiOrange);
        // The tick dot spans 11 to 16 scaled pixels in, left of the text, which starts at 25.
        g.fillEllipse (x + 11.0f * s, y + h / 2.0f - 2.5f * s, 5.0f * s, 5.0f * s);
    }

    // Items that carry a colour of their own (the preset menu's actions) are drawn in it, smaller.
    const bool ownColour = item.colour.getAlpha() != 0;
    auto colour = ownColour ? item.colour : uiCream.withAlpha ((juce::uint8) 0xE6);

    if (! item.isEnabled)
        colour = colour.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (colour.getAlpha() * 0.35)));
    else if (isHighlighted)
        colour = colour.withAlpha ((juce::uint8) 0xFF);

    g.setColour (colour);
    g.setFont (ownColour ? uiFont (10.0f * s, 0.12f) : getPopupMenuFont());
    // Capitals only as drawn: the item's own text is unchanged, and the ideal width measures the
    // same capitalised form.
    g.drawText (item.text.toUpperCase(),
                juce::Rectangle<float> (x + 25.0f * s, y, juce::jmax (0.0f, w - 25.0f * s), h),
                juce::Justification::centredLeft, true);
}

void PresetLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                               const juce::String& sectionName,
                                                               const juce::PopupMenu::Options&)
{
    const auto s = scale;
    const auto r = area.toFloat();

    g.setColour (uiCream.withAlpha ((juce::uint8) 0x66));
    g.setFont (uiFont (8.0f * s, 0.25f));
    // Inset 12 from the left and 4 from the top, so the label sits low in its row, near the items
    // it heads.
    g.drawText (sectionName.toUpperCase(),
                juce::Rectangle<float> (r.getX() + 12.0f * s, r.getY() + 4.0f * s,
                                        juce::jmax (0.0f, r.getWidth() - 12.0f * s), juce::jmax (0.0f, r.getHeight() - 4.0f * s)),
                juce::Justification::centredLeft, true);
}

juce::Font PresetLookAndFeel::getPopupMenuFont()
{
    return uiFont (11.5f * scale, 0.1f);
}

void PresetLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int,
                                                              int& idealWidth, int& idealHeight,
                                                              const juce::PopupMenu::Options&)
{
    if (isSeparator)
    {
        idealWidth = 50;
        // Separators ask for a width of 50 and a height of 9 scaled pixels.
        idealHeight = juce::roundToInt (9.0f * scale);
        return;
    }

    // Coloured items are drawn smaller but measured in the item font all the same.
    idealHeight = juce::roundToInt (17.0f * scale);
    // The measured text plus 52 scaled pixels, covering the 25 of left inset and room on the
    // right: text 100 wide at scale 1 gives 152 by 17.
    idealWidth = juce::roundToInt (52.0f * scale + textWidth (getPopupMenuFont(), text.toUpperCase()));
}

void PresetLookAndFeel::getIdealPopupMenuSectionHeaderSizeWithOptions (const juce::String& sectionName, int,
                                                                       int& idealWidth, int& idealHeight,
                                                                       const juce::PopupMenu::Options&)
{
    // Measured as passed in, though it is drawn in capitals.
    idealHeight = juce::roundToInt (16.0f * scale);
    idealWidth = juce::roundToInt (40.0f * scale + textWidth (uiFont (8.0f * scale, 0.25f), sectionName));
}

int PresetLookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    // The menu's border: 5 at scale 1, 10 at scale 2.
    return juce::roundToInt (5.0f * scale);
}

void PresetLookAndFeel::addSectionHeader (juce::PopupMenu& menu, const juce::String& sectionName)
{
    // Disabled, so the header cannot be chosen. The item's customComponent is reference-counted,
    // so the menu keeps the new SectionHeader alive and frees it with the item.
    juce::PopupMenu::Item header (sectionName);
    header.isEnabled = false;
    header.customComponent = new SectionHeader (sectionName);
    menu.addItem (std::move (header));
}
