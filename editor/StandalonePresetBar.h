#pragma once

#include "editor/PresetBar.h"

// The standalone program's preset bar: the caption "PRESET", the name with a thin line beneath it
// and a small chevron on either side of the name, with no pill. A longer name pushes the chevrons
// outward; the name is never shrunk. The text, the callbacks, the cursor and the tooltip are the
// plug-in bar's; the layout, the drawing, the hit-testing and where the preset menu opens are its
// own.
//
// The chevron boxes (prevArea, nextArea) are worked out while painting, from the measured name,
// and the mouse handlers use what the last paint left there.
class StandalonePresetBar : public PresetBar
{
public:
    StandalonePresetBar();
    ~StandalonePresetBar() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    // The smaller chevron of this bar, centred in the area, brighter when hovered.
    static void drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsLeft, bool hovered);

    // Where the preset menu opens: at the whole bar, inside the editor, at least 170 pixels wide
    // at the menu scale 1 and wider in proportion.
    juce::PopupMenu::Options menuOptions (juce::Component& editor, float menuScale);

private:
    // 1 on the previous chevron's zone, 2 on the next one's, 0 elsewhere between the chevrons'
    // outer edges (at any height) and -1 to the left or right of them.
    int partAt (juce::Point<float> position) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandalonePresetBar)
};
