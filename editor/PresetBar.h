#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The strip at the top of the face that shows the current preset: the caption "PRESET" over a dark
// pill with a previous arrow, the name with a drop-down caret, and a next arrow. It knows nothing of
// presets: the editor tells it what to show through setPreset and hears of presses through the
// three function objects.
class PresetBar : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    PresetBar();
    ~PresetBar() override;

    // Shows the name in capitals, with " *" when modified. Called thirty times a second, so it
    // repaints only when the text actually changes.
    void setPreset (const juce::String& name, bool modified);

    // Works the pill and its three parts out from the current size. Painting, the mouse handlers
    // and the preset menu (which opens at pillArea) each call it before they use the areas.
    void updateLayout();

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    // One arrow chevron centred in the area, pointing left or right, brighter when hovered.
    static void drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsLeft, bool hovered);

    std::function<void()> onPrevious, onNext, onNameClick;

    juce::Rectangle<float> pillArea, prevArea, nextArea, nameArea;
    juce::String displayText { "LOW TIDE" };
    int hoverPart = 0;  // 0 none, 1 previous, 2 next, 3 name

private:
    int partAt (juce::Point<float> position) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};
