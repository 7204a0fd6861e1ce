/*
 * Gives the standalone bar its own geometry and hit-testing on top of PresetBar's text, callbacks
 * and hoverPart. paint measures the name, centres it and places the two chevron boxes beside it.
 * The mouse handlers map the pointer through partAt to those boxes and store the result in
 * hoverPart for the next paint. menuOptions anchors the preset menu to the whole bar.
 */
#include "editor/StandalonePresetBar.h"

#include "editor/PedalStyle.h"

namespace
{
    // A chevron reacts to the mouse a little beyond its box on every side.
    constexpr float zoneMargin = 6.0f;

    // Measures the name as the base bar does, so the chevrons sit against the drawn text.
    float textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }
}

StandalonePresetBar::StandalonePresetBar() = default;
StandalonePresetBar::~StandalonePresetBar() = default;

int StandalonePresetBar::partAt (juce::Point<float> position) const
{
    // Each 20 by 28 box answers the mouse over an area of 32 by 40.
    if (prevArea.expanded (zoneMargin).contains (position)) return 1;
    if (nextArea.expanded (zoneMargin).contains (position)) return 2;

    // Between the chevrons' outer edges, both ends included, the bar counts as the name.
    if (position.x < prevArea.getX() - zoneMargin || position.x > nextArea.getRight() + zoneMargin)
        return -1;

    return 0;
}

void StandalonePresetBar::mouseMove (const juce::MouseEvent& event)
{
    const int part = partAt (event.position);

    if (part != hoverPart)
    {
        hoverPart = part;
        repaint();
    }

    setMouseCursor (part == -1 ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
}

void StandalonePresetBar::mouseExit (const juce::MouseEvent&)
{
    if (hoverPart != 0)
    {
        hoverPart = 0;
        repaint();
    }
}

void StandalonePresetBar::mouseDown (const juce::MouseEvent& event)
{
    // Every button counts, as on the plug-in's bar.
    switch (partAt (event.position))
    {
        case 1: if (onPrevious)  onPrevious();  break;
        case 2: if (onNext)      onNext();      break;
        // The name zone calls onNameClick; -1, beside the chevrons, falls to default and does
        // nothing.
        case 0: if (onNameClick) onNameClick(); break;
        default: break;
    }
}

void StandalonePresetBar::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();

    const auto nameFont = uiFont (19.0f, 0.12f);
    const float tw = textWidth (nameFont, displayText);
    // A name 100 wide in a 553-wide bar gives x0 = 226.5. The previous box then runs from 198.5 to
    // 218.5 and the next box from 334.5 to 354.5, each 8 clear of the text.
    const float x0 = w / 2.0f - tw / 2.0f;

    prevArea = { x0 - 28.0f, 33.0f, 20.0f, 28.0f };
    nextArea = { x0 + tw + 8.0f, 33.0f, 20.0f, 28.0f };

    g.setColour (uiCream.withAlpha ((juce::uint8) 0x6B));
    g.setFont (uiFont (10.0f, 0.25f));
    g.drawText ("PRESET", juce::Rectangle<float> (0.0f, 13.0f, w, 18.0f), juce::Justification::centred, true);

    g.setColour (uiCream.withAlpha ((juce::uint8) 0xE8));
    g.setFont (nameFont);
    g.drawText (displayText, juce::Rectangle<float> (x0 - 4.0f, 33.0f, juce::jmax (tw + 8.0f, 0.0f), 28.0f),
                juce::Justification::centred, true);

    g.setColour (uiCream.withAlpha ((juce::uint8) 0x3D));
    // The underline runs 6 past each end of the text, just below its box.
    g.fillRect (juce::Rectangle<float> (x0 - 6.0f, 62.0f, tw + 12.0f, 1.2f));

    drawChevron (g, prevArea, true, hoverPart == 1);
    drawChevron (g, nextArea, false, hoverPart == 2);
}

void StandalonePresetBar::drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsLeft, bool hovered)
{
    g.setColour (uiCream.withAlpha ((juce::uint8) (hovered ? 0xE6 : 0x80)));
    strokeChevron (g, area, pointsLeft, 2.0f, 6.5f);
}

juce::PopupMenu::Options StandalonePresetBar::menuOptions (juce::Component& editor, float menuScale)
{
    // The minimum width is 170 x menuScale, rounded: 255 at a scale of 1.5.
    return juce::PopupMenu::Options()
               .withTargetComponent (this)
               .withParentComponent (&editor)
               .withMinimumWidth (juce::roundToInt (170.0f * menuScale));
}
