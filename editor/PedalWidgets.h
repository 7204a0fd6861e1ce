#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The live spots on the pedal face. Each draws and takes mouse positions in design pixels: the
// editor scales the canvas that holds them as a whole. Widgets report what the user does through
// function objects that the editor sets; none of them knows the processor.

// An image knob: the cap picture turns with the value about its centre. A right-button press goes
// to onRightClick (the MIDI-learn menu) instead of moving the knob.
class CapKnob : public juce::Slider
{
public:
    explicit CapKnob (juce::Image capImage);
    ~CapKnob() override;

    void mouseDown (const juce::MouseEvent& event) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onRightClick;
    bool learnGlow = false;   // draw the pulsing learn ring
    float pulsePhase = 0.0f;  // radians; advanced by the editor while learnGlow is set

private:
    juce::Image image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CapKnob)
};

// A toggle drawn as one of two pictures, stretched over its bounds.
class ImageSwitch : public juce::ToggleButton
{
public:
    ImageSwitch (const void* onData, int onSize, const void* offData, int offSize);
    ~ImageSwitch() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image onImage, offImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageSwitch)
};

// The round bypass footswitch. The switch itself is part of the face; this only takes the presses
// inside its circle and darkens the cap while it is held down.
class Footswitch : public juce::ToggleButton
{
public:
    Footswitch();
    ~Footswitch() override;

    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Footswitch)
};

// The pedal face: the background picture under everything, and the lit LED over everything while
// ledOn says so.
class PedalCanvas : public juce::Component
{
public:
    PedalCanvas();
    ~PedalCanvas() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

    juce::Image background, ledImage;
    std::function<bool()> ledOn;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PedalCanvas)
};

// An invisible spot over the brand symbol that glows under the mouse and opens the maker's home
// page when clicked.
class BrandLink : public juce::Button
{
public:
    explicit BrandLink (juce::String makerName);
    ~BrandLink() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrandLink)
};
