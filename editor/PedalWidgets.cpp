/*
 * Draws the pedal face's widgets and handles their presses: a rotary knob that turns a cap
 * picture, a toggle that shows one of two pictures, a footswitch that is invisible except while
 * held, the background canvas that lays the LED picture over its children, and a link that opens
 * the home page. The knob and the footswitch take presses only inside their circle, through
 * insideCircle. The knob's learn glow and pulse phase and the canvas's ledOn callback are read on
 * each paint, so a change to them shows only after a repaint.
 */
#include "editor/PedalWidgets.h"

#include "PedalAssets.h"
#include "editor/PedalStyle.h"
#include "plugin/ProductInfo.h"
#include "update/DesktopLauncher.h"

#include <cmath>

namespace
{
    // The round widgets take presses inside the circle of radius width / 2 about their centre;
    // presses in the corners fall through to the face.
    bool insideCircle (const juce::Component& c, int x, int y)
    {
        const float w = (float) c.getWidth(), h = (float) c.getHeight();
        // For a 109 x 109 knob the centre is (54.5, 54.5) and the radius 54.5, so a press at (5,
        // 5) lies about 70 away and falls through. The radius comes from the width alone, so a
        // widget that is not square is tested against a circle of its width.
        return std::hypot ((float) x - w / 2.0f, (float) y - h / 2.0f) <= w / 2.0f;
    }

    // A rectangle shrunk by the same amount on every side, its size never below zero.
    juce::Rectangle<float> inset (const juce::Component& c, float amount)
    {
        // With amount 8 on a 110-wide footswitch the ellipse starts 8 in and is 94 wide.
        return { amount, amount,
                 juce::jmax (0.0f, (float) c.getWidth() - 2.0f * amount),
                 juce::jmax (0.0f, (float) c.getHeight() - 2.0f * amount) };
    }
}

//==============================================================================
CapKnob::CapKnob (juce::Image capImage)
    : image (std::move (capImage))
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The travel runs from 1.25 pi to 2.75 pi, which is 1.5 pi or 270 degrees, and the stop at the
    // end keeps the knob from wrapping past either end.
    setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    // 220 design pixels of drag cover the whole range, whatever the window's size.
    setMouseDragSensitivity (220);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

CapKnob::~CapKnob() = default;

void CapKnob::mouseDown (const juce::MouseEvent& event)
{
    // The right button opens the learn menu and must not also grab or move the knob.
    if (event.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick();
        return;
    }

    juce::Slider::mouseDown (event);
}

bool CapKnob::hitTest (int x, int y)
{
    return insideCircle (*this, x, y);
}

void CapKnob::paint (juce::Graphics& g)
{
    // p runs from 0 to 1 along the range and follows any skew the slider has.
    const auto p = (float) valueToProportionOfLength (getValue());
    const auto rotary = getRotaryParameters();
    const float start = rotary.startAngleRadians, end = rotary.endAngleRadians;

    // Relative to the middle of the travel, where the cap stands as drawn.
    const float angle = start + p * (end - start) - (start + end) / 2.0f;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The cap's centre is moved to the origin, turned, then moved to the knob's centre, so it
    // turns in place: at p = 0 it is turned by -0.75 pi, at p = 0.5 not at all, and at p = 1 by
    // +0.75 pi. A picture that failed to load leaves only the glow.
    if (image.isValid())
        g.drawImageTransformed (image, juce::AffineTransform::translation (-(float) image.getWidth() / 2.0f, -(float) image.getHeight() / 2.0f)
                                                             .rotated (angle)
                                                             .translated ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f));

    if (! learnGlow)
        return;

    // The alpha swings between 0 and 0.9 as pulsePhase advances, and the inner ring uses 60
    // percent of it.
    const float a = std::sin (pulsePhase) * 0.45f + 0.45f;

    g.setColour (juce::Colour (0xFFFF5A1F).withAlpha (a));
    g.drawEllipse (inset (*this, 2.5f), 4.0f);

    g.setColour (juce::Colour (0xFFFFB070).withAlpha (0.6f * a));
    g.drawEllipse (inset (*this, 6.0f), 1.5f);
}

//==============================================================================
ImageSwitch::ImageSwitch (const void* onData, int onSize, const void* offData, int offSize)
    : juce::ToggleButton (juce::String())
{
    onImage = juce::ImageCache::getFromMemory (onData, onSize);
    offImage = juce::ImageCache::getFromMemory (offData, offSize);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

ImageSwitch::~ImageSwitch() = default;

void ImageSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    g.setOpacity (1.0f);
    // The chosen picture is stretched over the whole button, so its proportions follow the
    // button's bounds.
    g.drawImage (getToggleState() ? onImage : offImage, getLocalBounds().toFloat());
}

//==============================================================================
Footswitch::Footswitch()
    : juce::ToggleButton (juce::String())
{
}

Footswitch::~Footswitch() = default;

bool Footswitch::hitTest (int x, int y)
{
    return insideCircle (*this, x, y);
}

void Footswitch::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // At rest the footswitch draws nothing and the face's picture shows through; only a press
    // darkens it.
    if (! shouldDrawButtonAsDown)
        return;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x40));
    g.fillEllipse (inset (*this, 8.0f));
}

//==============================================================================
PedalCanvas::PedalCanvas()
{
    background = juce::ImageCache::getFromMemory (PedalAssets::background_jpg, PedalAssets::background_jpgSize);
    ledImage = juce::ImageCache::getFromMemory (PedalAssets::led_on_png, PedalAssets::led_on_pngSize);
    setOpaque (true);
}

PedalCanvas::~PedalCanvas() = default;

void PedalCanvas::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The picture is drawn at its own pixel size from the origin, since the design pixels match
    // it; any scaling comes from the transform the editor gives the canvas.
    g.drawImageTransformed (background, juce::AffineTransform());
}

void PedalCanvas::paintOverChildren (juce::Graphics& g)
{
    // This is drawn over the children so the LED stays on top. With no callback set, the LED stays
    // dark.
    if (ledOn && ledOn())
    {
        g.setOpacity (1.0f);
        g.drawImage (ledImage, ledArea.toFloat());
    }
}

//==============================================================================
BrandLink::BrandLink (juce::String makerName)
    : juce::Button (makerName)
{
    setButtonText (makerName);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip (ProductInfo::webHost);
    onClick = [] { openWithDesktop (ProductInfo::homePage); };
}

BrandLink::~BrandLink() = default;

void BrandLink::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // At rest the link draws nothing, and the symbol on the background shows.
    if (! shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    // The radial glow fades from the centre to clear at the right edge, a radius of w / 2, and is
    // brighter while pressed (alpha 0x29 against 0x1A).
    const juce::ColourGradient glow (uiCream.withAlpha ((juce::uint8) (shouldDrawButtonAsDown ? 0x29 : 0x1A)), w / 2.0f, h / 2.0f,
                                     uiCream.withAlpha ((juce::uint8) 0), w, h / 2.0f, true);
    g.setGradientFill (glow);
    g.fillEllipse (0.0f, 0.0f, w, h);
}
