#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// What every drawing routine of the pedal face shares: the two palette colours, the typeface and
// the places on the face, in design pixels. The face is 1106 x 1387 design pixels (the size of the
// background picture); the editor scales it as a whole to its window, so nothing here depends on
// the window size.

inline const juce::Colour uiCream  { 0xFFE9E4D8 };
inline const juce::Colour uiOrange { 0xFFFF6A2A };

// A font of the given height (the framework's height units) and extra kerning factor in the
// embedded Josefin Sans Regular. The typeface is made once per process and shared by every font.
juce::Font uiFont (float height, float kerningFactor);

// The preset bars' step arrows: an open chevron of the given half-width and half-height about the
// centre of an area, stroked round in the current colour.
void strokeChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsLeft, float halfWidth, float halfHeight);

// Where things sit on the face. The pictures in assets/pedal are drawn to match these places, so
// moving one means regenerating the art (tools/pedal-art).
inline const juce::Rectangle<int> ledArea    { 300, 610, 380, 240 };  // the lit LED picture
inline const juce::Rectangle<int> presetArea { 316,  80, 474,  86 };  // the plug-in's preset bar
inline const juce::Rectangle<int> standalonePresetArea { 330, 37, 446, 70 };  // the standalone program's
inline const juce::Rectangle<int> stereoArea { 696, 1255, 28,  52 };
inline const juce::Rectangle<int> syncArea   { 398, 1275, 52,  28 };
inline const juce::Rectangle<int> symbolArea {  32,  50,  72,  68 };  // the brand link
inline const juce::Rectangle<int> updateArea { 880, 102, 210,  30 };

// The six knobs in learn-slot order (Time, Repeats, Mix, Fall, Wobble, Drive) and the footswitch.
inline const std::array<juce::Rectangle<int>, 6> knobAreas {{
    { 327, 236, 109, 109 }, { 500, 236, 109, 109 }, { 672, 236, 109, 109 },
    { 325, 429, 109, 109 }, { 499, 429, 109, 109 }, { 673, 429, 109, 109 } }};
inline const juce::Rectangle<int> footswitchArea { 495, 999, 110, 110 };
