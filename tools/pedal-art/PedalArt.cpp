// Paints the pedal's pictures: the face (JPEG), the lit LED, the six knob caps and the two switch
// faces (PNG), and writes them into assets/pedal of the repository given on the command line.
// Everything is drawn from code and a fixed random seed, so running it again gives the same art.
//
//     BrinefallPedalArt <repository root> [--preview <file.png> [x y width height]]
//
// With --preview it also writes the pictures put together as the editor shows them (knobs at the
// middle of their travel, LED lit), optionally cut to a part of the face, to look at the art.
//
// The places on the face come from editor/PedalStyle.h, so the pictures line up with the widgets
// that the editor puts over them.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include "editor/PedalStyle.h"

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
    using juce::Colour;
    using juce::Graphics;
    using juce::Image;
    using juce::Path;
    using juce::Point;
    using juce::Rectangle;

    constexpr int faceWidth = 1106, faceHeight = 1387;
    constexpr float pi = juce::MathConstants<float>::pi;

    // The enclosure: a die-cast box seen from above. Its flat top meets the outer edge through a
    // rounded bevel; the light comes from above, a little from the top left.
    constexpr float margin = 4.0f, bevel = 18.0f, faceCornerRadius = 24.0f;
    const Colour paint { 0xFF1D383C };      // deep sea-green powder coat
    const Colour backdrop { 0xFF0A0B0C };
    const Colour ink = uiCream;             // the printing

    // The LED lens, in face coordinates; the lit picture is drawn into ledArea over it.
    const Point<float> ledCentre { 552.0f, 730.0f };
    constexpr float lensRadius = 15.0f, bezelRadius = 22.0f;
    const Rectangle<float> lensGlint { -9.0f, -10.5f, 7.0f, 4.5f };  // the window's reflection on the lens, about its centre

    const Point<float> footswitchCentre = footswitchArea.toFloat().getCentre();
    constexpr float footswitchCapRadius = 47.0f;

    juce::Typeface::Ptr typeface;

    juce::Font font (float height, float kerning)
    {
        juce::Font f (typeface);
        f.setHeight (height);
        f.setExtraKerningFactor (kerning);
        return f;
    }

    float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }
    float smoothstep (float e0, float e1, float x) { auto t = clamp01 ((x - e0) / (e1 - e0)); return t * t * (3.0f - 2.0f * t); }

    struct Vec3
    {
        float x, y, z;
        Vec3 normalised() const { auto l = std::sqrt (x * x + y * y + z * z); return { x / l, y / l, z / l }; }
        float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    };

    const Vec3 light = Vec3 { -0.30f, -0.62f, 0.72f }.normalised();
    const Vec3 halfway = Vec3 { light.x, light.y, light.z + 1.0f }.normalised();

    // Smooth value noise on a grid of the given cell size; deterministic for a given seed.
    class ValueNoise
    {
    public:
        ValueNoise (int width, int height, float cellSize, juce::int64 seed)
            : cell (cellSize), cols (int (width / cellSize) + 3), rows (int (height / cellSize) + 3)
        {
            juce::Random random (seed);
            values.resize ((size_t) (cols * rows));
            for (auto& v : values)
                v = random.nextFloat() * 2.0f - 1.0f;
        }

        float at (float x, float y) const
        {
            auto gx = x / cell, gy = y / cell;
            auto ix = (int) gx, iy = (int) gy;
            auto fx = gx - (float) ix, fy = gy - (float) iy;
            fx = fx * fx * (3.0f - 2.0f * fx);
            fy = fy * fy * (3.0f - 2.0f * fy);
            auto v = [this] (int cx, int cy) { return values[(size_t) (cy * cols + cx)]; };
            auto top = v (ix, iy) + (v (ix + 1, iy) - v (ix, iy)) * fx;
            auto bottom = v (ix, iy + 1) + (v (ix + 1, iy + 1) - v (ix, iy + 1)) * fx;
            return top + (bottom - top) * fy;
        }

    private:
        float cell;
        int cols, rows;
        std::vector<float> values;
    };

    Colour scaled (Colour c, float brightness, float addWhite = 0.0f)
    {
        auto channel = [&] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) v * brightness + 255.0f * addWhite)); };
        return Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }

    //==============================================================================
    // The enclosure, shaded pixel by pixel: the signed distance to the flat top's rounded rectangle
    // gives the bevel's slope and direction, a Blinn-Phong light gives its brightness, and two
    // octaves of noise give the powder coat its hammered grain.
    void paintEnclosure (Image& image)
    {
        const float cx = faceWidth * 0.5f, cy = faceHeight * 0.5f;
        const float halfW = cx - margin - bevel - faceCornerRadius, halfH = cy - margin - bevel - faceCornerRadius;

        ValueNoise coarse (faceWidth, faceHeight, 9.0f, 11), fine (faceWidth, faceHeight, 3.0f, 12),
                   cloud (faceWidth, faceHeight, 140.0f, 13);
        juce::Random grain (14);

        auto shade = [] (Vec3 n)
        {
            auto diffuse = std::max (0.0f, n.dot (light));
            auto specular = std::pow (std::max (0.0f, n.dot (halfway)), 60.0f);
            return std::make_pair (0.30f + 0.70f * diffuse, specular);
        };

        const auto flat = shade ({ 0.0f, 0.0f, 1.0f });

        Image::BitmapData pixels (image, Image::BitmapData::writeOnly);

        for (int y = 0; y < faceHeight; ++y)
        {
            for (int x = 0; x < faceWidth; ++x)
            {
                const float px = (float) x + 0.5f, py = (float) y + 0.5f;
                const float dx = px - cx, dy = py - cy;
                const float qx = std::abs (dx) - halfW, qy = std::abs (dy) - halfH;
                const float ox = std::max (qx, 0.0f), oy = std::max (qy, 0.0f);
                const float outside = std::sqrt (ox * ox + oy * oy);
                const float d = outside + std::min (std::max (qx, qy), 0.0f) - faceCornerRadius;

                // Outward direction of the edge nearest to this pixel.
                float gx = 0.0f, gy = 0.0f;
                if (outside > 0.0f) { gx = ox / outside * (dx < 0 ? -1.0f : 1.0f); gy = oy / outside * (dy < 0 ? -1.0f : 1.0f); }
                else if (qx > qy)   { gx = dx < 0 ? -1.0f : 1.0f; }
                else                { gy = dy < 0 ? -1.0f : 1.0f; }

                // Hammered grain: the noise tilts the surface normal a little.
                const float tiltX = 0.045f * coarse.at (px, py) + 0.02f * fine.at (px, py);
                const float tiltY = 0.045f * coarse.at (py + 311.0f, px) + 0.02f * fine.at (py + 97.0f, px);

                Vec3 normal { tiltX, tiltY, 1.0f };
                float ao = 1.0f;

                if (d > 0.0f)
                {
                    // A rounded edge: the slope grows towards the outside, as on a quarter circle.
                    const float t = clamp01 (d / bevel);
                    const float angle = std::asin (std::min (t, 0.999f)) * 0.97f;
                    normal = { gx * std::sin (angle) + tiltX * 0.5f, gy * std::sin (angle) + tiltY * 0.5f, std::cos (angle) };
                    ao = 1.0f - 0.35f * smoothstep (0.6f, 1.0f, t);
                }

                const auto [diffuse, specular] = shade (normal.normalised());

                // A broad satin sheen over the top half and a slow cloudiness in the coat.
                const float sheen = 0.06f * std::exp (-std::pow (dx / 520.0f, 2.0f) - std::pow ((py - 330.0f) / 430.0f, 2.0f));
                const float falloff = 1.05f - 0.10f * (py / faceHeight);
                const float brightness = (diffuse / flat.first) * falloff * ao * (1.0f + 0.03f * cloud.at (px, py))
                                         + (grain.nextFloat() - 0.5f) * 0.035f;
                const float white = 0.55f * (specular - flat.second) + sheen * 0.25f;

                auto colour = scaled (paint, brightness + sheen, std::max (white, -0.02f));

                // The outer edge is anti-aliased against the backdrop it stands on.
                const float coverage = clamp01 (bevel + 0.5f - d);
                pixels.setPixelColour (x, y, backdrop.interpolatedWith (colour, coverage));
            }
        }
    }

    //==============================================================================
    // A soft shadow under a path, cast down and a little to the right, away from the light.
    void castShadow (Graphics& g, const Path& path, int radius, Point<int> offset, float alpha)
    {
        juce::DropShadow (juce::Colours::black.withAlpha (alpha), radius, offset).drawForPath (g, path);
    }

    Path circle (Point<float> centre, float radius)
    {
        Path p;
        p.addEllipse (centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f);
        return p;
    }

    void drawPrintedText (Graphics& g, const juce::String& text, Rectangle<float> area, float height, float kerning,
                          juce::Justification justification, float alpha = 0.92f)
    {
        g.setColour (ink.withAlpha (alpha));
        g.setFont (font (height, kerning));
        g.drawText (text, area, justification, false);
    }

    // A Phillips screw sunk into the lid.
    void drawScrew (Graphics& g, Point<float> c, float slotAngle)
    {
        const float r = 11.0f;
        castShadow (g, circle (c, r + 1.0f), 5, { 1, 2 }, 0.55f);

        g.setColour (Colour (0xFF0D1A1C));
        g.fillPath (circle (c, r + 1.2f));

        juce::ColourGradient head (Colour (0xFFE4E4E0), c.x - r * 0.45f, c.y - r * 0.55f,
                                   Colour (0xFF3E4144), c.x + r * 0.7f, c.y + r * 0.9f, true);
        head.addColour (0.45, Colour (0xFFA9ABAB));
        g.setGradientFill (head);
        g.fillPath (circle (c, r));

        g.setColour (Colour (0x66000000));
        g.strokePath (circle (c, r - 0.5f), juce::PathStrokeType (1.0f));

        Path cross;
        cross.addRoundedRectangle (-r * 0.62f, -1.6f, r * 1.24f, 3.2f, 1.2f);
        cross.addRoundedRectangle (-1.6f, -r * 0.62f, 3.2f, r * 1.24f, 1.2f);
        const auto placed = juce::AffineTransform::rotation (slotAngle).translated (c);

        g.setColour (Colour (0x80FFFFFF));
        g.fillPath (cross, placed.translated (0.0f, 0.8f));
        g.setColour (Colour (0xFF1A1C1E));
        g.fillPath (cross, placed);
    }

    // The printed scale around a knob: eleven ticks over the knob's 270 degrees of travel.
    void drawKnobScale (Graphics& g, Point<float> c)
    {
        for (int i = 0; i <= 10; ++i)
        {
            const float angle = -0.75f * pi + (float) i * 0.15f * pi;
            const bool major = (i == 0 || i == 5 || i == 10);
            const float inner = 60.0f, outer = major ? 69.0f : 66.0f;
            const Point<float> dir (std::sin (angle), -std::cos (angle));

            g.setColour (ink.withAlpha (major ? 0.85f : 0.55f));
            g.drawLine ({ c + dir * inner, c + dir * outer }, major ? 2.6f : 1.8f);
        }
    }

    // Where a knob sits: a soft shadow that stays put while the cap above it turns.
    void drawKnobSeat (Graphics& g, Point<float> c)
    {
        castShadow (g, circle (c, 50.0f), 16, { 4, 9 }, 0.75f);
        castShadow (g, circle (c, 51.0f), 4, { 1, 2 }, 0.6f);
    }

    void drawLabel (Graphics& g, const juce::String& text, Point<float> knobCentre)
    {
        drawPrintedText (g, text, { knobCentre.x - 90.0f, knobCentre.y + 60.0f, 180.0f, 26.0f }, 21.0f, 0.24f,
                         juce::Justification::centred);
    }

    // The brand symbol: a drop falling into a ring of brine.
    void drawSymbol (Graphics& g)
    {
        const auto area = symbolArea.toFloat();
        const auto c = area.getCentre();
        const float r = 28.0f;

        g.setColour (ink.withAlpha (0.95f));
        g.strokePath (circle (c, r), juce::PathStrokeType (2.4f));

        Path drop;
        const float top = c.y - 19.0f, bottom = c.y + 3.0f, width = 7.5f;
        drop.startNewSubPath (c.x, top);
        drop.cubicTo (c.x + 1.5f, top + 7.0f, c.x + width, bottom - 9.0f, c.x + width, bottom - 5.5f);
        drop.cubicTo (c.x + width, bottom - 1.5f, c.x + 4.0f, bottom, c.x, bottom);
        drop.cubicTo (c.x - 4.0f, bottom, c.x - width, bottom - 1.5f, c.x - width, bottom - 5.5f);
        drop.cubicTo (c.x - width, bottom - 9.0f, c.x - 1.5f, top + 7.0f, c.x, top);
        drop.closeSubPath();
        g.setColour (uiOrange);
        g.fillPath (drop);

        g.saveState();
        g.reduceClipRegion (circle (c, r - 3.0f));
        g.setColour (ink.withAlpha (0.95f));

        for (int line = 0; line < 3; ++line)
        {
            Path wave;
            const float y = c.y + 10.0f + (float) line * 6.5f;
            for (float x = c.x - r; x <= c.x + r; x += 1.0f)
            {
                const float yy = y + 2.0f * std::sin ((x - c.x) * 0.22f + (float) line * 0.9f);
                if (x == c.x - r) wave.startNewSubPath (x, yy); else wave.lineTo (x, yy);
            }
            g.strokePath (wave, juce::PathStrokeType (line == 0 ? 2.2f : 1.6f, juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::rounded));
            g.setColour (ink.withAlpha (0.95f - 0.25f * (float) (line + 1)));
        }
        g.restoreState();
    }

    // A mounting bezel around a slide switch: the switch's own picture is drawn into the area.
    void drawSwitchBezel (Graphics& g, Rectangle<int> area)
    {
        const auto outer = area.toFloat().expanded (5.0f);
        Path plate;
        plate.addRoundedRectangle (outer, 4.0f);
        castShadow (g, plate, 6, { 1, 3 }, 0.6f);

        juce::ColourGradient metal (Colour (0xFFB9BCBD), outer.getX(), outer.getY(),
                                    Colour (0xFF3C3F42), outer.getRight(), outer.getBottom(), false);
        g.setGradientFill (metal);
        g.fillPath (plate);
        g.setColour (Colour (0xFF101213));
        g.fillRoundedRectangle (area.toFloat().expanded (1.5f), 2.0f);
    }

    void drawArrow (Graphics& g, Point<float> tip, bool pointsLeft)
    {
        Path p;
        const float dir = pointsLeft ? 1.0f : -1.0f;
        p.addTriangle (tip.x, tip.y, tip.x + dir * 11.0f, tip.y - 6.5f, tip.x + dir * 11.0f, tip.y + 6.5f);
        g.setColour (ink.withAlpha (0.8f));
        g.fillPath (p);
    }

    // The unlit LED: a chrome bezel holding a dark amber dome.
    void drawLedBezel (Graphics& g)
    {
        const auto c = ledCentre;
        castShadow (g, circle (c, bezelRadius), 6, { 1, 3 }, 0.7f);

        juce::ColourGradient chrome (Colour (0xFFF2F2EE), c.x - 8.0f, c.y - bezelRadius,
                                     Colour (0xFF3B3E40), c.x + 6.0f, c.y + bezelRadius, false);
        chrome.addColour (0.5, Colour (0xFF8E9294));
        g.setGradientFill (chrome);
        g.fillPath (circle (c, bezelRadius));

        g.setColour (Colour (0xFF120604));
        g.fillPath (circle (c, lensRadius + 1.0f));

        juce::ColourGradient lens (Colour (0xFF5A2310), c.x - 3.0f, c.y - 4.0f, Colour (0xFF1E0904), c.x + lensRadius, c.y + lensRadius, true);
        g.setGradientFill (lens);
        g.fillPath (circle (c, lensRadius));

        g.setColour (Colour (0x70FFFFFF));
        g.fillEllipse (lensGlint + c);
    }

    // The stomp switch: a chrome button in a threaded bushing, held by a hex nut on a washer.
    void drawFootswitch (Graphics& g)
    {
        const auto c = footswitchCentre;

        Path washer = circle (c, 78.0f);
        castShadow (g, washer, 14, { 3, 8 }, 0.75f);
        juce::ColourGradient washerFill (Colour (0xFF8C9092), c.x - 40.0f, c.y - 78.0f, Colour (0xFF2A2C2E), c.x + 40.0f, c.y + 78.0f, false);
        g.setGradientFill (washerFill);
        g.fillPath (washer);

        Path nut;
        for (int i = 0; i < 6; ++i)
        {
            const float a = pi / 3.0f * (float) i + pi / 12.0f;
            const Point<float> v (c.x + 72.0f * std::cos (a), c.y + 72.0f * std::sin (a));
            if (i == 0) nut.startNewSubPath (v); else nut.lineTo (v);
        }
        nut.closeSubPath();
        castShadow (g, nut, 6, { 2, 4 }, 0.6f);

        juce::ColourGradient nutFill (Colour (0xFFE8E9E6), c.x - 55.0f, c.y - 65.0f, Colour (0xFF45484B), c.x + 50.0f, c.y + 70.0f, false);
        nutFill.addColour (0.55, Colour (0xFF9A9EA0));
        g.setGradientFill (nutFill);
        g.fillPath (nut);

        // The nut's faces: each lit by how much it faces the light.
        for (int i = 0; i < 6; ++i)
        {
            const float a0 = pi / 3.0f * (float) i + pi / 12.0f, a1 = a0 + pi / 3.0f;
            const float mid = (a0 + a1) * 0.5f;
            const float facing = -(std::cos (mid) * light.x + std::sin (mid) * light.y) * -1.0f;
            Path face;
            face.startNewSubPath (c.x + 72.0f * std::cos (a0), c.y + 72.0f * std::sin (a0));
            face.lineTo (c.x + 72.0f * std::cos (a1), c.y + 72.0f * std::sin (a1));
            face.lineTo (c.x + 61.0f * std::cos (a1), c.y + 61.0f * std::sin (a1));
            face.lineTo (c.x + 61.0f * std::cos (a0), c.y + 61.0f * std::sin (a0));
            face.closeSubPath();
            g.setColour (facing > 0 ? Colour (0xFFFFFFFF).withAlpha (0.35f * facing) : Colour (0xFF000000).withAlpha (-0.45f * facing));
            g.fillPath (face);
        }

        // The round chamfer on the nut's top face.
        g.setColour (Colour (0x55000000));
        g.strokePath (circle (c, 62.0f), juce::PathStrokeType (1.4f));
        g.setColour (Colour (0x60FFFFFF));
        g.strokePath (circle (c.translated (0.0f, 1.2f), 62.0f), juce::PathStrokeType (0.8f));

        // The threaded bushing.
        juce::ColourGradient bushing (Colour (0xFF6F7376), c.x, c.y - 56.0f, Colour (0xFF1F2123), c.x, c.y + 56.0f, false);
        g.setGradientFill (bushing);
        g.fillPath (circle (c, 56.0f));
        for (float r = 49.0f; r < 56.0f; r += 2.0f)
        {
            g.setColour (Colour (0x40000000));
            g.strokePath (circle (c, r), juce::PathStrokeType (0.9f));
            g.setColour (Colour (0x22FFFFFF));
            g.strokePath (circle (c, r + 0.9f), juce::PathStrokeType (0.6f));
        }

        castShadow (g, circle (c, footswitchCapRadius), 5, { 1, 3 }, 0.8f);

        // The button: a polished dome that mirrors a bright sky above a dark horizon.
        juce::ColourGradient dome (Colour (0xFFFAFAF8), c.x, c.y - footswitchCapRadius,
                                   Colour (0xFFCFD2D3), c.x, c.y + footswitchCapRadius, false);
        dome.addColour (0.30, Colour (0xFFD6D9DA));
        dome.addColour (0.48, Colour (0xFF7B8084));
        dome.addColour (0.56, Colour (0xFF4A4E52));
        dome.addColour (0.80, Colour (0xFF93989B));
        g.setGradientFill (dome);
        g.fillPath (circle (c, footswitchCapRadius));

        juce::ColourGradient rim (Colour (0x00000000), c.x, c.y, Colour (0x90000000), c.x + footswitchCapRadius, c.y, true);
        rim.addColour (0.82, Colour (0x00000000));
        g.setGradientFill (rim);
        g.fillPath (circle (c, footswitchCapRadius));

        g.setColour (Colour (0x90FFFFFF));
        g.fillEllipse (c.x - 24.0f, c.y - 38.0f, 26.0f, 12.0f);
        g.setColour (Colour (0x60000000));
        g.strokePath (circle (c, footswitchCapRadius - 0.5f), juce::PathStrokeType (1.0f));
    }

    Image paintFace()
    {
        Image image (Image::RGB, faceWidth, faceHeight, true);
        paintEnclosure (image);

        Graphics g (image);
        g.setImageResamplingQuality (Graphics::highResamplingQuality);

        drawScrew (g, { 38.0f, 38.0f }, 0.35f);
        drawScrew (g, { 1068.0f, 38.0f }, 1.1f);
        drawScrew (g, { 38.0f, 1349.0f }, 0.8f);
        drawScrew (g, { 1068.0f, 1349.0f }, 0.15f);

        drawSymbol (g);
        drawPrintedText (g, "KORVANE", { 114.0f, 66.0f, 190.0f, 20.0f }, 18.0f, 0.34f, juce::Justification::centredLeft, 0.92f);
        drawPrintedText (g, "AUDIO", { 114.0f, 88.0f, 190.0f, 18.0f }, 13.0f, 0.62f, juce::Justification::centredLeft, 0.7f);

        // Rings spreading from the LED, printed a shade lighter than the paint.
        for (int i = 0; i < 6; ++i)
        {
            const float r = 150.0f + (float) i * 78.0f + (float) (i * i) * 6.0f;
            g.setColour (ink.withAlpha (0.075f - 0.011f * (float) i));
            g.strokePath (circle (ledCentre, r), juce::PathStrokeType (2.0f));
        }

        const char* labels[] = { "TIME", "REPEATS", "MIX", "FALL", "WOBBLE", "DRIVE" };
        for (size_t i = 0; i < knobAreas.size(); ++i)
        {
            const auto c = knobAreas[i].toFloat().getCentre();
            drawKnobScale (g, c);
            drawKnobSeat (g, c);
            drawLabel (g, labels[i], c);
        }

        drawLedBezel (g);

        // The product's name between the LED and the footswitch, with its echoes falling away.
        drawPrintedText (g, "BRINEFALL", { 153.0f, 842.0f, 800.0f, 80.0f }, 76.0f, 0.2f, juce::Justification::centred, 0.96f);
        drawPrintedText (g, "PITCH-FALL DELAY", { 253.0f, 920.0f, 600.0f, 26.0f }, 17.0f, 0.42f, juce::Justification::centred, 0.75f);

        for (int side = -1; side <= 1; side += 2)
        {
            for (int i = 0; i < 4; ++i)
            {
                const float x = 553.0f + (float) side * (150.0f + (float) i * 17.0f);
                const float r = 3.2f - 0.6f * (float) i;
                g.setColour (uiOrange.withAlpha (0.95f - 0.2f * (float) i));
                g.fillEllipse (x - r, 932.0f + (float) i * 2.0f - r, r * 2.0f, r * 2.0f);
            }
        }

        drawFootswitch (g);

        drawSwitchBezel (g, stereoArea);
        drawSwitchBezel (g, syncArea);

        const auto stereo = stereoArea.toFloat();
        drawPrintedText (g, "STEREO", { stereo.getCentreX() - 60.0f, stereo.getY() - 32.0f, 120.0f, 20.0f }, 15.0f, 0.26f, juce::Justification::centred);
        drawPrintedText (g, "MONO", { stereo.getCentreX() - 60.0f, stereo.getBottom() + 10.0f, 120.0f, 20.0f }, 15.0f, 0.26f, juce::Justification::centred);

        const auto sync = syncArea.toFloat();
        drawPrintedText (g, "FREE", { sync.getX() - 110.0f, sync.getCentreY() - 10.0f, 96.0f, 20.0f }, 15.0f, 0.26f, juce::Justification::centredRight);
        drawPrintedText (g, "SYNC", { sync.getRight() + 14.0f, sync.getCentreY() - 10.0f, 96.0f, 20.0f }, 15.0f, 0.26f, juce::Justification::centredLeft);


        // The jacks sit in the side walls: the input on the right, the output on the left.
        drawArrow (g, { 1046.0f, 700.0f }, true);
        drawPrintedText (g, "IN", { 1000.0f, 712.0f, 70.0f, 20.0f }, 14.0f, 0.3f, juce::Justification::centredRight, 0.75f);
        drawArrow (g, { 44.0f, 700.0f }, true);
        drawPrintedText (g, "OUT", { 38.0f, 712.0f, 70.0f, 20.0f }, 14.0f, 0.3f, juce::Justification::centredLeft, 0.75f);

        return image;
    }

    //==============================================================================
    // Renders a picture pixel by pixel with 4 x 4 samples per pixel; the sampler gives a colour
    // with its coverage in the alpha channel.
    Image supersample (int width, int height, Image::PixelFormat format, const std::function<juce::Colour (float, float)>& sample)
    {
        Image image (format, width, height, true);
        Image::BitmapData pixels (image, Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                float r = 0, gr = 0, b = 0, a = 0;
                for (int sy = 0; sy < 4; ++sy)
                {
                    for (int sx = 0; sx < 4; ++sx)
                    {
                        auto c = sample ((float) x + ((float) sx + 0.5f) / 4.0f, (float) y + ((float) sy + 0.5f) / 4.0f);
                        auto alpha = c.getFloatAlpha();
                        r += c.getFloatRed() * alpha;
                        gr += c.getFloatGreen() * alpha;
                        b += c.getFloatBlue() * alpha;
                        a += alpha;
                    }
                }

                if (a > 0.0f)
                    pixels.setPixelColour (x, y, Colour::fromFloatRGBA (r / a, gr / a, b / a, a / 16.0f));
            }
        }

        return image;
    }

    // A knob cap: a black knurled skirt under a softly domed top with a cream pointer. Its shading
    // is the same all round, because the picture turns with the knob while the light stays put;
    // the face gives it the shadow that does not turn.
    Image paintKnobCap()
    {
        constexpr int size = 109;
        constexpr float c = size * 0.5f;

        auto image = supersample (size, size, Image::ARGB, [=] (float x, float y)
        {
            const float dx = x - c, dy = y - c;
            const float r = std::sqrt (dx * dx + dy * dy);
            const float phi = std::atan2 (dx, -dy);

            const float knurl = 0.5f + 0.5f * std::cos (phi * 56.0f);
            const float edge = 51.0f - 0.7f * knurl;
            if (r > edge)
                return Colour (0x00000000);

            float level;
            if (r > 41.0f)
            {
                // The skirt's ridges, darker where its side curves away.
                level = 0.10f + 0.16f * knurl;
                level *= 1.0f - 0.55f * smoothstep (46.0f, 51.0f, r);
                level += 0.10f * (1.0f - smoothstep (41.0f, 42.5f, r));
            }
            else if (r > 38.5f)
            {
                // The lip between skirt and top catches the light all round.
                level = 0.20f + 0.22f * smoothstep (38.5f, 40.0f, r) * (1.0f - smoothstep (40.0f, 41.0f, r));
            }
            else
            {
                // The top: a shallow dome with fine spun rings.
                level = 0.12f + 0.07f * (1.0f - (r / 38.5f) * (r / 38.5f)) + 0.012f * std::sin (r * 2.6f);
                level -= 0.05f * smoothstep (34.0f, 38.5f, r);
            }

            const auto v = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (level * 255.0f));
            return Colour (v, v, (juce::uint8) juce::jlimit (0, 255, (int) v + 2), (juce::uint8) 255);
        });

        Graphics g (image);
        Path pointer;
        pointer.startNewSubPath (c, c - 12.0f);
        pointer.lineTo (c, c - 46.0f);
        const juce::PathStrokeType stroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.setColour (Colour (0x99000000));
        g.strokePath (pointer, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (Colour (0xFFEEE8DB));
        g.strokePath (pointer, stroke);
        return image;
    }

    // The lit LED: the lens glowing, and its light spilling over the face around it. Transparent
    // everywhere else, and fading out well inside the picture's edges.
    Image paintLedOn()
    {
        const auto area = ledArea.toFloat();
        const Point<float> c = ledCentre - area.getPosition();
        const Colour glow (0xFFFF6A2A);

        return supersample (ledArea.getWidth(), ledArea.getHeight(), Image::ARGB, [=] (float x, float y)
        {
            const float dx = x - c.x, dy = y - c.y;
            const float r = std::sqrt (dx * dx + dy * dy);

            if (r <= lensRadius)
            {
                // The lens: a hot yellow core fading to orange at its rim, with the bezel's
                // reflection where the unlit lens has it.
                const float t = r / lensRadius;
                auto core = Colour (0xFFFFF3D2).interpolatedWith (Colour (0xFFFFA24A), smoothstep (0.0f, 0.55f, t))
                                               .interpolatedWith (Colour (0xFFF0581C), smoothstep (0.55f, 1.0f, t));
                const float hx = (dx - lensGlint.getCentreX()) / (lensGlint.getWidth() * 0.5f);
                const float hy = (dy - lensGlint.getCentreY()) / (lensGlint.getHeight() * 0.5f);
                if (hx * hx + hy * hy < 1.0f)
                    core = core.interpolatedWith (juce::Colours::white, 0.6f);
                return core;
            }

            const float edgeFade = smoothstep (0.0f, 40.0f, std::min ({ x, y, area.getWidth() - x, area.getHeight() - y }));
            const float halo = 0.70f * std::exp (-std::pow ((r - lensRadius) / 9.0f, 2.0f))
                             + 0.30f * std::exp (-std::pow (r / 34.0f, 2.0f))
                             + 0.12f * std::exp (-std::pow (r / 70.0f, 2.0f));
            return glow.interpolatedWith (Colour (0xFFFFC27A), 0.4f * std::exp (-std::pow ((r - lensRadius) / 5.0f, 2.0f)))
                       .withAlpha (clamp01 (halo * edgeFade));
        });
    }

    // A slide switch seen from above: a dark slot in a steel frame with a ribbed ivory slider,
    // at the near or far end of its travel.
    Image paintSlideSwitch (bool vertical, bool atFarEnd)
    {
        const int w = vertical ? 28 : 52, h = vertical ? 52 : 28;
        Image image (Image::RGB, w, h, true);
        Graphics g (image);

        const Rectangle<float> all (0.0f, 0.0f, (float) w, (float) h);
        juce::ColourGradient frame (Colour (0xFF9EA2A4), 0.0f, 0.0f, Colour (0xFF2E3133), (float) w, (float) h, false);
        g.setGradientFill (frame);
        g.fillRect (all);

        const auto slot = all.reduced (vertical ? 7.0f : 5.0f, vertical ? 5.0f : 7.0f);
        g.setColour (Colour (0xFF070808));
        g.fillRoundedRectangle (slot, 2.0f);
        g.setColour (Colour (0x40FFFFFF));
        g.drawLine (slot.getX() + 1.0f, slot.getBottom() + 0.5f, slot.getRight() - 1.0f, slot.getBottom() + 0.5f, 1.0f);

        // The slider fills a little over half of the slot; "far" is the top or the right end.
        const float travel = 0.56f;
        auto knob = vertical ? slot.withHeight (slot.getHeight() * travel) : slot.withWidth (slot.getWidth() * travel);
        if (vertical && ! atFarEnd) knob = knob.withY (slot.getBottom() - knob.getHeight());
        if (! vertical && atFarEnd) knob = knob.withX (slot.getRight() - knob.getWidth());
        knob = knob.reduced (1.5f);

        juce::ColourGradient body (Colour (0xFFF3EEE2), knob.getX(), knob.getY(), Colour (0xFFA39C8C), knob.getRight(), knob.getBottom(), false);
        g.setGradientFill (body);
        g.fillRoundedRectangle (knob, 1.5f);

        for (int i = -2; i <= 2; ++i)
        {
            const auto centre = knob.getCentre();
            g.setColour (Colour (0x66000000));
            if (vertical) g.fillRect (knob.getX() + 2.0f, centre.y + (float) i * 3.0f, knob.getWidth() - 4.0f, 1.0f);
            else          g.fillRect (centre.x + (float) i * 3.0f, knob.getY() + 2.0f, 1.0f, knob.getHeight() - 4.0f);
        }
        return image;
    }

    // The face with everything drawn over it where the editor puts it.
    Image assemble (const Image& face, const Image& cap, const Image& led, const Image& stereo, const Image& sync)
    {
        Image image (face.createCopy());
        Graphics g (image);
        for (auto& area : knobAreas)
            g.drawImageAt (cap, area.getX(), area.getY());
        g.drawImageAt (stereo, stereoArea.getX(), stereoArea.getY());
        g.drawImageAt (sync, syncArea.getX(), syncArea.getY());
        g.drawImageAt (led, ledArea.getX(), ledArea.getY());
        return image;
    }

    bool write (const Image& image, const juce::File& file, juce::ImageFileFormat& format)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! format.writeImageToStream (image, out))
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            return false;
        }
        std::cout << file.getFileName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
        return true;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 4 && argc != 8)
    {
        std::cerr << "usage: BrinefallPedalArt <repository root> [--preview <file.png> [x y width height]]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;

    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto fontFile = root.getChildFile ("assets/fonts/JosefinSans_400Regular.ttf");
    juce::MemoryBlock fontData;
    if (! fontFile.loadFileAsData (fontData))
    {
        std::cerr << "cannot read " << fontFile.getFullPathName() << "\n";
        return 1;
    }
    typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());

    const auto out = root.getChildFile ("assets/pedal");
    out.createDirectory();

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.93f);

    const auto face = paintFace();
    const auto led = paintLedOn();
    const auto cap = paintKnobCap();
    const auto stereo = paintSlideSwitch (true, true), mono = paintSlideSwitch (true, false);
    const auto syncOn = paintSlideSwitch (false, true), syncOff = paintSlideSwitch (false, false);

    bool ok = write (face, out.getChildFile ("background.jpg"), jpeg)
           && write (led, out.getChildFile ("led_on.png"), png);

    const char* knobs[] = { "time", "repeat", "mix", "fall", "wobble", "drive" };
    for (auto* name : knobs)
        ok = ok && write (cap, out.getChildFile (juce::String ("knob_") + name + ".png"), png);

    ok = ok && write (stereo, out.getChildFile ("mode_stereo.png"), png)
            && write (mono, out.getChildFile ("mode_mono.png"), png)
            && write (syncOn, out.getChildFile ("sync_on.png"), png)
            && write (syncOff, out.getChildFile ("sync_off.png"), png);

    if (ok && argc >= 4)
    {
        auto preview = assemble (face, cap, led, stereo, syncOff);
        if (argc == 8)
            preview = preview.getClippedImage ({ atoi (argv[4]), atoi (argv[5]), atoi (argv[6]), atoi (argv[7]) }).createCopy();
        ok = write (preview, juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]), png);
    }

    typeface = nullptr;
    return ok ? 0 : 1;
}
