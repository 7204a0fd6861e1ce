/*
 * Draws the plug-in's preset strip and turns presses on it into the three callbacks. The strip is
 * a caption over a dark pill, split into a previous arrow, the name with a caret, and a next
 * arrow. Painting and the mouse handlers each call updateLayout first, so the part rectangles
 * always match the current size. mouseMove stores the part under the pointer in hoverPart, and
 * paint reads it to brighten that part.
 */
#include "editor/PresetBar.h"

#include "editor/PedalStyle.h"

namespace
{
    // Radius shared by the pill's fill, its outline and the hover fill of the two end parts.
    constexpr float cornerSize = 7.0f;

    // The width of a text's glyphs, trailing blanks included, as the text is laid out in one line.
    float textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }
}

PresetBar::PresetBar()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Presets: click the name for the list, or use the arrows");
}

PresetBar::~PresetBar() = default;

void PresetBar::setPreset (const juce::String& name, bool modified)
{
    auto text = name.toUpperCase();
    if (modified)
        text << " *";

    if (text != displayText)
    {
        displayText = text;
        repaint();
    }
}

void PresetBar::updateLayout()
{
    const float w = (float) getWidth(), h = (float) getHeight();

    // The pill stays 464 by 48 at any size, centred across and ending 1 pixel above the bottom: a
    // 600 by 80 bar gives (68, 31, 464, 48).
    pillArea = { w / 2.0f - 232.0f, h - 49.0f, 464.0f, 48.0f };
    // The parts tile the pill without gaps: 58 + 348 + 58 = 464.
    prevArea = pillArea.withWidth (58.0f);
    nextArea = { pillArea.getX() + 406.0f, pillArea.getY(), 58.0f, 48.0f };
    nameArea = { pillArea.getX() + 58.0f, pillArea.getY(), 348.0f, 48.0f };
}

// Rectangle::contains takes the left and top edges but not the right and bottom ones, so a point
// on a shared boundary such as x + 58 belongs to the part on its right.
int PresetBar::partAt (juce::Point<float> position) const
{
    if (prevArea.contains (position)) return 1;
    if (nextArea.contains (position)) return 2;
    if (nameArea.contains (position)) return 3;
    return 0;
}

void PresetBar::mouseMove (const juce::MouseEvent& event)
{
    updateLayout();
    const int part = partAt (event.position);

    // Outside the parts, caption included, the pointer becomes the normal arrow rather than the
    // hand the constructor set.
    setMouseCursor (part != 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    if (part != hoverPart)
    {
        hoverPart = part;
        repaint();
    }
}

void PresetBar::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);

    if (hoverPart != 0)
    {
        hoverPart = 0;
        repaint();
    }
}

void PresetBar::mouseDown (const juce::MouseEvent& event)
{
    // Every button counts: a right-button press on the name opens the menu too.
    updateLayout();

    switch (partAt (event.position))
    {
        case 1: if (onPrevious)  onPrevious();  break;
        case 2: if (onNext)      onNext();      break;
        case 3: if (onNameClick) onNameClick(); break;
        default: break;
    }
}

void PresetBar::paint (juce::Graphics& g)
{
    updateLayout();
    const float w = (float) getWidth();

    g.setColour (uiCream.withAlpha ((juce::uint8) 0x6B));
    g.setFont (uiFont (10.0f, 0.25f));
    g.drawText ("PRESET", juce::Rectangle<float> (0.0f, 0.0f, w, juce::jmax (pillArea.getY() - 4.0f, 0.0f)),
                juce::Justification::centredBottom, true);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (pillArea, cornerSize);

    if (hoverPart != 0)
    {
        // Only the pill's outer corners are rounded; the name part is a plain rectangle.
        const auto area = hoverPart == 1 ? prevArea : hoverPart == 2 ? nextArea : nameArea;
        juce::Path fill;
        // The four flags round top-left, top-right, bottom-left and bottom-right in that order:
        // previous rounds its left pair, next its right pair.
        fill.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerSize, cornerSize,
                                  hoverPart == 1, hoverPart == 2, hoverPart == 1, hoverPart == 2);
        g.setColour (uiCream.withAlpha ((juce::uint8) 0x0F));
        g.fillPath (fill);
    }

    const auto line = uiCream.withAlpha ((juce::uint8) 0x52);
    g.setColour (line);
    g.drawRoundedRectangle (pillArea.getX() + 0.6f, pillArea.getY() + 0.6f,
                            juce::jmax (0.0f, pillArea.getWidth() - 1.2f), juce::jmax (0.0f, pillArea.getHeight() - 1.2f),
                            cornerSize, 1.2f);
    // Dividers 1.2 wide, centred on the part boundaries and 1 pixel short of the pill's top and
    // bottom.
    g.fillRect (juce::Rectangle<float> (prevArea.getRight() - 0.6f, pillArea.getY() + 1.0f, 1.2f, pillArea.getHeight() - 2.0f));
    g.fillRect (juce::Rectangle<float> (nextArea.getX() - 0.6f, pillArea.getY() + 1.0f, 1.2f, pillArea.getHeight() - 2.0f));

    drawChevron (g, prevArea, true, hoverPart == 1);
    drawChevron (g, nextArea, false, hoverPart == 2);

    // A name too wide for its part is drawn smaller rather than cut; the font never grows.
    auto font = uiFont (18.0f, 0.12f);
    float tw = textWidth (font, displayText);
    // Room for the name after 28 of padding, the 12-pixel gap and the 9-pixel caret: 348 - 49 =
    // 299.
    const float avail = nameArea.getWidth() - 28.0f - 9.0f - 12.0f;

    if (tw > avail)
    {
        // The size shrinks by the overflow, taking width as proportional to size: a name 460 wide
        // at 18 is redrawn at 18 x 299 / 460, about 11.7.
        font = uiFont (18.0f * avail / tw, 0.12f);
        tw = avail;
    }

    const bool overName = hoverPart == 3;
    // Centres the text, the gap and the caret together in the name part.
    const float x0 = nameArea.getCentreX() - (12.0f + tw + 9.0f) / 2.0f;

    g.setColour (uiCream.withAlpha ((juce::uint8) (overName ? 0xFF : 0xE8)));
    g.setFont (font);
    // No ellipsis is used, and the box is 4 wider on each side than the measured text, so the name
    // is not abbreviated.
    g.drawText (displayText, juce::Rectangle<float> (x0 - 4.0f, nameArea.getY() + 1.5f, tw + 8.0f, nameArea.getHeight()),
                juce::Justification::centred, false);

    const float cy = nameArea.getCentreY() - 1.5f;
    juce::Path caret;
    caret.addTriangle (x0 + tw + 12.0f, cy, x0 + tw + 21.0f, cy, x0 + tw + 16.5f, cy + 5.4f);
    g.setColour (uiCream.withAlpha ((juce::uint8) (overName ? 0xF2 : 0xB2)));
    g.fillPath (caret);
}

void PresetBar::drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsLeft, bool hovered)
{
    g.setColour (uiCream.withAlpha ((juce::uint8) (hovered ? 0xFF : 0xCC)));
    strokeChevron (g, area, pointsLeft, 2.5f, 8.0f);
}
