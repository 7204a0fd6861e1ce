/*
 * Unit tests for the pedal's widgets (CapKnob, the round hit testing, ImageSwitch, Footswitch,
 * PedalCanvas and BrandLink). Each widget is painted into a Rendering, whose recording context
 * lists every image, path or glyph that was drawn, together with its transform, colour, bounds and
 * fill. The tests then check that list: its count, its order and its geometry. Some tests also
 * read pixels of the rendered image. Mouse behaviour is driven by calling the widgets' mouse
 * handlers directly with events built by mouseAt, and button clicks are checked after the queued
 * messages have been delivered.
 */
#include <gtest/gtest.h>

#include "PedalAssets.h"
#include "editor/PedalStyle.h"
#include "editor/PedalWidgets.h"
#include "plugin/ProductInfo.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <cmath>

using editortest::Drawn;
using editortest::Rendering;
using editortest::mouseAt;

namespace
{
    // Float pi, used so that the expected angles and phases stay in float.
    constexpr float pi = juce::MathConstants<float>::pi;

    // Any cap would do; the time knob's picture is 109 x 109 like the other caps.
    juce::Image capPicture()
    {
        return juce::ImageCache::getFromMemory (PedalAssets::knob_time_png, PedalAssets::knob_time_pngSize);
    }

    // A knob as the editor sets it up: its picture, 109 x 109, a 0..1 range.
    struct KnobFixture
    {
        // Bounds equal to the picture size, so the cap is drawn unscaled and the knob's centre is
        // at (54.5, 54.5).
        KnobFixture()
        {
            knob.setBounds (0, 0, 109, 109);
            knob.setRange (0.0, 1.0);
        }

        CapKnob knob { capPicture() };
    };

    // For a rotation by a, mat00 is cos a and mat10 is sin a, and atan2 recovers a in (-pi, pi].
    // For example, +135 degrees gives mat00 = -0.707 and mat10 = 0.707, and atan2 returns 2.356,
    // which is 0.75 pi.
    float rotationOf (const juce::AffineTransform& t) { return std::atan2 (t.mat10, t.mat00); }

    // The plain mean of the red, green and blue channels in 0..1. Alpha is ignored.
    float brightness (juce::Colour c) { return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f; }
}

//==============================================================================
// The cap's pointer stands upright in its picture; the knob turns the picture about its centre by
// -135 degrees at the minimum, not at all in the middle, +135 degrees at the maximum.
TEST (CapKnob, TurnsItsCapWithTheValue)
{
    struct Case { double value; float angle; };
    // The angle is linear in the value: 0 maps to -0.75 pi (-135 degrees), 0.5 to 0 and 1 to +0.75
    // pi.
    const Case cases[] = { { 0.0, -0.75f * pi }, { 0.5, 0.0f }, { 1.0, 0.75f * pi } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        KnobFixture f;
        f.knob.setValue (c.value, juce::dontSendNotification);

        Rendering r (f.knob, juce::Colours::black);
        const auto images = r.context.ofKind (Drawn::image);
        ASSERT_EQ (images.size(), 1u);
        EXPECT_NEAR (rotationOf (images[0].transform), c.angle, 1.0e-5f);
        // The rotated cap must be resampled at high quality.
        EXPECT_EQ (r.context.quality, juce::Graphics::highResamplingQuality);

        // The picture keeps its size and its centre lands on the knob's centre.
        float cx = 54.5f, cy = 54.5f;
        // A rotation about the knob's centre must leave that centre fixed, which also shows that
        // the picture was not scaled.
        images[0].transform.transformPoint (cx, cy);
        EXPECT_NEAR (cx, 54.5f, 1.0e-3f);
        EXPECT_NEAR (cy, 54.5f, 1.0e-3f);

        // What the user sees: the cream pointer points that way, the opposite side of the cap is dark.
        const juce::Point<float> pointer (54.5f + 32.0f * std::sin (c.angle), 54.5f - 32.0f * std::cos (c.angle));
        // The opposite point is the pointer reflected through the centre. At angle 0, for example,
        // the pointer probe sits at (54.5, 22.5), 32 above the centre, and the opposite probe at
        // (54.5, 86.5).
        const juce::Point<float> opposite (109.0f - pointer.x, 109.0f - pointer.y);
        EXPECT_GT (brightness (r.image.getPixelAt ((int) pointer.x, (int) pointer.y)), 0.7f);
        EXPECT_LT (brightness (r.image.getPixelAt ((int) opposite.x, (int) opposite.y)), 0.4f);

        // Nothing but the cap: no track, no text, no ring.
        EXPECT_EQ (r.context.drawn.size(), 1u);
    }
}

TEST (CapKnob, RightPressOpensTheLearnMenuWithoutMovingTheKnob)
{
    KnobFixture f;
    f.knob.setValue (0.3);
    int menus = 0, drags = 0;
    f.knob.onRightClick = [&] { ++menus; };
    f.knob.onDragStart = [&] { ++drags; };

    // A right-button press at (54, 20), on the cap above its centre, where an ordinary press would
    // begin a drag.
    f.knob.mouseDown (mouseAt (f.knob, { 54.0f, 20.0f }, juce::ModifierKeys::rightButtonModifier));

    EXPECT_EQ (menus, 1);
    EXPECT_EQ (drags, 0);
    // The right press must leave the value at 0.3, as set above.
    EXPECT_DOUBLE_EQ (f.knob.getValue(), 0.3);

    // Without a menu to open, the press is an ordinary press of the slider.
    f.knob.onRightClick = nullptr;
    // With onRightClick cleared, the same right press starts a drag of the slider, so onDragStart
    // fires once. The mouseUp ends that drag.
    f.knob.mouseDown (mouseAt (f.knob, { 54.0f, 20.0f }, juce::ModifierKeys::rightButtonModifier));
    f.knob.mouseUp (mouseAt (f.knob, { 54.0f, 20.0f }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (drags, 1);
    EXPECT_EQ (menus, 1);
}

// Positions reach the knob in design pixels, so 220 of them cover the whole range at any size.
TEST (CapKnob, DragOf220DesignPixelsCoversTheRange)
{
    KnobFixture f;
    f.knob.setValue (0.0);
    // The press point. The last argument to mouseAt in each drag gives this as the point where the
    // drag began.
    const juce::Point<float> start (54.0f, 54.0f);

    f.knob.mouseDown (mouseAt (f.knob, start));
    // A drag 110 pixels upward is half of 220, so the value moves from 0 to 0.5.
    f.knob.mouseDrag (mouseAt (f.knob, start.translated (0.0f, -110.0f), juce::ModifierKeys::leftButtonModifier, start));
    EXPECT_NEAR (f.knob.getValue(), 0.5, 1.0e-9);
    // A drag 220 pixels up from the same start reaches the top of the range, 1.0.
    f.knob.mouseDrag (mouseAt (f.knob, start.translated (0.0f, -220.0f), juce::ModifierKeys::leftButtonModifier, start));
    EXPECT_NEAR (f.knob.getValue(), 1.0, 1.0e-9);
    // Releasing ends the drag, so the knob is not left in the middle of one.
    f.knob.mouseUp (mouseAt (f.knob, start.translated (0.0f, -220.0f), juce::ModifierKeys::leftButtonModifier, start));
}

// The round widgets take presses only inside the circle of radius width / 2; the rest of their
// square falls through to the face under them.
TEST (RoundWidgets, HitOnlyInsideTheirCircle)
{
    KnobFixture k;
    Footswitch footswitch;
    footswitch.setBounds (0, 0, 110, 110);

    struct Case { juce::Component* widget; int x, y; bool hits; };
    // Hits are measured from the centre. For the knob, (108, 54) lies 53.5 from its centre at 54.5
    // and hits, while (109, 54) lies 54.5 away and misses. For the footswitch, (88, 99) lies
    // exactly 55 from (55, 55), since 33 and 44 give 55, while (89, 99) lies about 55.6 away and
    // misses. hitTest is called directly, so (110, 55) counts as a hit on the circle even though
    // it lies on the footswitch's right edge.
    const Case cases[] = {
        { &k.knob, 2, 2, false },    { &k.knob, 54, 54, true },
        { &k.knob, 108, 54, true },  { &k.knob, 109, 54, false },
        { &footswitch, 2, 2, false }, { &footswitch, 55, 55, true },
        { &footswitch, 110, 55, true }, { &footswitch, 88, 99, true },  // exactly 55 from the centre
        { &footswitch, 89, 99, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        EXPECT_EQ (c.widget->hitTest (c.x, c.y), c.hits);
    }

    // On the face, a press in a knob's corner reaches the canvas and one at its centre the knob.
    PedalCanvas canvas;
    canvas.setBounds (0, 0, 1106, 1387);
    // getComponentAt finds only visible components, so the canvas must itself be visible.
    canvas.setVisible (true);
    CapKnob knob (capPicture());
    canvas.addAndMakeVisible (knob);
    knob.setBounds (knobAreas[0]);
    canvas.addAndMakeVisible (footswitch);
    footswitch.setBounds (footswitchArea);

    // A press in a knob's corner falls through to the canvas, not to nothing.
    EXPECT_EQ (canvas.getComponentAt (knobAreas[0].getPosition() + juce::Point<int> (2, 2)), &canvas);
    EXPECT_EQ (canvas.getComponentAt (knobAreas[0].getCentre()), &knob);
    EXPECT_EQ (canvas.getComponentAt (footswitchArea.getPosition() + juce::Point<int> (2, 2)), &canvas);
    EXPECT_EQ (canvas.getComponentAt (footswitchArea.getCentre()), &footswitch);
}

// The learn ring pulses from invisible (sin = -1) to its brightest (sin = +1): an outer ring at
// alpha 0.9 and an inner one at 0.54, drawn over the cap.
TEST (CapKnob, LearnRingPulsesBetweenItsAlphaExtremes)
{
    struct Case { float phase; float outer, inner; };
    // The expected alpha is peak * (sin + 1) / 2. A phase of -pi/2 gives 0, pi/2 gives the full
    // 0.9 and 0.54 peaks, and 0 gives half of each: 0.45 * 255 = 114.75 and 0.27 * 255 = 68.85.
    // The 0.51 tolerance allows for rounding to an 8-bit alpha.
    const Case cases[] = { { -0.5f * pi, 0.0f, 0.0f }, { 0.5f * pi, 0.9f * 255.0f, 0.54f * 255.0f }, { 0.0f, 0.45f * 255.0f, 0.27f * 255.0f } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.phase);
        KnobFixture f;
        // learnGlow switches the ring on, and pulsePhase chooses the point in the pulse that is
        // painted.
        f.knob.learnGlow = true;
        f.knob.pulsePhase = c.phase;

        Rendering r (f.knob);
        // The order is fixed: the cap image first, then the outer ring, then the inner ring, so
        // that both rings lie over the cap.
        ASSERT_EQ (r.context.drawn.size(), 3u);
        ASSERT_EQ (r.context.drawn[0].kind, Drawn::image);

        const auto& outer = r.context.drawn[1];
        const auto& inner = r.context.drawn[2];
        // Forcing alpha to 255 compares the ring's hue alone; its alpha is checked separately
        // below.
        EXPECT_EQ (outer.colour().withAlpha ((juce::uint8) 255).getARGB(), 0xFFFF5A1Fu);
        EXPECT_EQ (inner.colour().withAlpha ((juce::uint8) 255).getARGB(), 0xFFFFB070u);
        EXPECT_NEAR (outer.colour().getAlpha(), c.outer, 0.51f);
        EXPECT_NEAR (inner.colour().getAlpha(), c.inner, 0.51f);

        // Rings of radius 52 (4 thick) and 48.5 (1.5 thick) about the centre.
        EXPECT_NEAR (outer.bounds.getWidth(), 104.0f + 4.0f, 0.5f);
        EXPECT_NEAR (inner.bounds.getWidth(), 97.0f + 1.5f, 0.5f);
        EXPECT_NEAR (outer.bounds.getCentreX(), 54.5f, 0.01f);
    }

    // Without learnGlow the phase has no effect and only the cap is drawn.
    KnobFixture idle;
    idle.knob.pulsePhase = 0.5f * pi;
    EXPECT_EQ (Rendering (idle.knob).context.drawn.size(), 1u);
}

TEST (CapKnob, WithoutAPictureStillShowsItsRing)
{
    // An invalid picture skips the cap, but both ring paths are still drawn.
    CapKnob knob { juce::Image() };
    knob.setBounds (0, 0, 109, 109);
    knob.learnGlow = true;
    knob.pulsePhase = 1.0f;
    Rendering r (knob);
    EXPECT_EQ (r.context.ofKind (Drawn::image).size(), 0u);
    EXPECT_EQ (r.context.ofKind (Drawn::path).size(), 2u);
}

//==============================================================================
TEST (ImageSwitch, ShowsThePictureOfItsStateWhateverTheMouseDoes)
{
    // The picture for the on state is given first, then the one for the off state.
    ImageSwitch stereo (PedalAssets::mode_stereo_png, PedalAssets::mode_stereo_pngSize,
                        PedalAssets::mode_mono_png, PedalAssets::mode_mono_pngSize);
    stereo.setBounds (stereoArea.withZeroOrigin());
    // Both pictures must decode and must differ, or the loop below could not tell the two states
    // apart.
    ASSERT_TRUE (stereo.onImage.isValid() && stereo.offImage.isValid());
    EXPECT_FALSE (stereo.onImage == stereo.offImage);

    for (bool on : { true, false })
    {
        stereo.setToggleState (on, juce::dontSendNotification);

        // Hovering and pressing must not change the picture; only the toggle state chooses it.
        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            stereo.setState (state);
            Rendering r (stereo);
            const auto images = r.context.ofKind (Drawn::image);
            ASSERT_EQ (images.size(), 1u);
            EXPECT_TRUE (images[0].picture == (on ? stereo.onImage : stereo.offImage));
            // The picture is stretched over the switch's full local bounds.
            EXPECT_EQ (images[0].bounds, stereo.getLocalBounds().toFloat());
            EXPECT_EQ (r.context.drawn.size(), 1u);
        }
    }

    // A click toggles it.
    stereo.setToggleState (false, juce::dontSendNotification);
    stereo.setState (juce::Button::buttonNormal);
    // triggerClick works through the message queue, so the toggle is read only after the queued
    // messages have been delivered.
    stereo.triggerClick();
    testsupport::deliverQueuedMessages();
    EXPECT_TRUE (stereo.getToggleState());
}

TEST (Footswitch, DarkensItsCapOnlyWhileHeldDown)
{
    Footswitch footswitch;
    footswitch.setBounds (footswitchArea.withZeroOrigin());

    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        footswitch.setState (state);
        Rendering r (footswitch);

        if (state != juce::Button::buttonDown)
        {
            EXPECT_TRUE (r.context.drawn.empty());
            continue;
        }

        ASSERT_EQ (r.context.drawn.size(), 1u);
        // The darkening is a translucent black shape, drawn only while the switch is held down.
        EXPECT_EQ (r.context.drawn[0].colour().getARGB(), 0x40000000u);
        // The shape is inset by 8 on each side: 8 + 94 + 8 = 110, the size the footswitch is given
        // in the hit test.
        EXPECT_EQ (r.context.drawn[0].bounds, juce::Rectangle<float> (8.0f, 8.0f, 94.0f, 94.0f));
    }

    // The switch is drawn on the face; its state shows only through the LED.
    footswitch.setState (juce::Button::buttonNormal);
    footswitch.triggerClick();
    testsupport::deliverQueuedMessages();
    // The click toggles the switch, yet the switch itself still draws nothing; its state shows
    // only through the canvas's LED.
    EXPECT_TRUE (footswitch.getToggleState());
    footswitch.setState (juce::Button::buttonNormal);
    EXPECT_TRUE (Rendering (footswitch).context.drawn.empty());
}

//==============================================================================
TEST (PedalCanvas, DrawsTheFaceAndTheLitLedOverItsChildren)
{
    PedalCanvas canvas;
    canvas.setBounds (0, 0, 1106, 1387);
    // Being opaque spares JUCE from painting anything behind the canvas.
    EXPECT_TRUE (canvas.isOpaque());
    ASSERT_EQ (canvas.background.getWidth(), 1106);
    // The LED picture has exactly the size of ledArea, so it is drawn there unscaled.
    ASSERT_EQ (canvas.ledImage.getBounds(), ledArea.withZeroOrigin());

    CapKnob knob (capPicture());
    canvas.addAndMakeVisible (knob);
    // The knob overlaps the LED area so that the test can show the LED is painted after the
    // canvas's children.
    knob.setBounds (ledArea.getX(), ledArea.getY(), 109, 109);  // something under the LED

    for (int lit = 0; lit < 3; ++lit)
    {
        SCOPED_TRACE (lit);
        // Pass 0 leaves ledOn unset, pass 1 makes it return true and pass 2 makes it return false.
        if (lit == 1) canvas.ledOn = [] { return true; };
        if (lit == 2) canvas.ledOn = [] { return false; };

        Rendering r (canvas);
        const auto images = r.context.ofKind (Drawn::image);
        // The images are drawn in order: the face, then the knob's cap, then, only when lit, the
        // LED. An unset ledOn and a false one both leave the LED out.
        ASSERT_EQ (images.size(), lit == 1 ? 3u : 2u);
        EXPECT_TRUE (images[0].picture == canvas.background);
        EXPECT_EQ (images[0].bounds, canvas.getLocalBounds().toFloat());

        if (lit == 1)
        {
            EXPECT_TRUE (images[2].picture == canvas.ledImage);
            EXPECT_EQ (images[2].bounds, ledArea.toFloat());
        }
    }
}

//==============================================================================
TEST (BrandLink, GlowsWhenPointedAtAndPressed)
{
    BrandLink link ("Korvane Audio");
    link.setBounds (symbolArea.withZeroOrigin());
    EXPECT_EQ (link.getName(), "Korvane Audio");
    // The link's tooltip is the product's web host.
    EXPECT_EQ (link.getTooltip(), juce::String (ProductInfo::webHost));
    // The constructor installs the click handler, so the link works without any setup from the
    // caller.
    EXPECT_TRUE (link.onClick != nullptr);

    struct Case { juce::Button::ButtonState state; int centreAlpha; };
    // -1 marks the normal state, in which nothing at all is drawn.
    const Case cases[] = { { juce::Button::buttonNormal, -1 }, { juce::Button::buttonOver, 0x1A }, { juce::Button::buttonDown, 0x29 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.centreAlpha);
        link.setState (c.state);
        Rendering r (link);

        if (c.centreAlpha < 0)
        {
            EXPECT_TRUE (r.context.drawn.empty());
            continue;
        }

        ASSERT_EQ (r.context.drawn.size(), 1u);
        const auto& fill = r.context.drawn[0].fill;
        ASSERT_TRUE (fill.isGradient());
        ASSERT_EQ (fill.gradient->getNumColours(), 2);
        EXPECT_TRUE (fill.gradient->isRadial);
        // The glow fades radially from cream at the centre, with an alpha that depends on the
        // state, to fully transparent.
        EXPECT_EQ (fill.gradient->getColour (0), uiCream.withAlpha ((juce::uint8) c.centreAlpha));
        EXPECT_EQ (fill.gradient->getColour (1).getAlpha(), 0);
        // The gradient is centred at (36, 34), and its second point, 36 to the right, sets the
        // radius at which it reaches transparency.
        EXPECT_EQ (fill.gradient->point1, juce::Point<float> (36.0f, 34.0f));
        EXPECT_EQ (fill.gradient->point2, juce::Point<float> (72.0f, 34.0f));
        EXPECT_EQ (r.context.drawn[0].bounds, link.getLocalBounds().toFloat());
    }
}
