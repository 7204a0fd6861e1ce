#include <gtest/gtest.h>

#include "editor/PedalStyle.h"
#include "editor/StandalonePresetBar.h"
#include "tests/editor/EditorTestSupport.h"

using editortest::Drawn;
using editortest::Rendering;
using editortest::mouseAt;

namespace
{
    // A name whose width in the bar's name font is 200 pixels to within 0.01, so the cases can be
    // written in the bar's own numbers: x0 = 123, previous chevron box at x 95, next one at x 331.
    const juce::String name200 = "Low Reef Warm";

    float textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, text, 0.0f, 0.0f);
        return g.getBoundingBox (0, -1, true).getWidth();
    }

    float nameWidth (const juce::String& text) { return textWidth (uiFont (19.0f, 0.12f), text); }

    // The standalone bar at its size on the face (446 x 70), showing the 200-pixel name and painted
    // once, with every press written down.
    struct BarFixture
    {
        BarFixture()
        {
            bar.setBounds (0, 0, 446, 70);
            bar.setVisible (true);
            bar.setPreset (name200, false);
            bar.onPrevious = [this] { pressed.add ("previous"); };
            bar.onNext = [this] { pressed.add ("next"); };
            bar.onNameClick = [this] { pressed.add ("name"); };
            Rendering first (bar);
        }

        juce::String pressAt (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            pressed.clear();
            bar.mouseDown (mouseAt (bar, p, mods));
            return pressed.joinIntoString (",");
        }

        StandalonePresetBar bar;
        juce::StringArray pressed;
    };

    // The chevrons are the only stroked paths: 4 x 13, stroked 2 thick with round caps.
    std::vector<Drawn> chevrons (const Rendering& r)
    {
        std::vector<Drawn> result;
        for (auto& d : r.context.ofKind (Drawn::path))
            if (std::abs (d.bounds.getHeight() - 15.0f) < 0.5f && std::abs (d.bounds.getWidth() - 6.0f) < 0.5f)
                result.push_back (d);
        return result;
    }

    std::vector<Drawn> glyphsOfHeight (const Rendering& r, float height)
    {
        std::vector<Drawn> result;
        for (auto& g : r.context.ofKind (Drawn::glyph))
            if (std::abs (g.fontHeight - height) < 1.0e-3f)
                result.push_back (g);
        return result;
    }

    void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance)
    {
        EXPECT_NEAR (actual.getX(), expected.getX(), tolerance);
        EXPECT_NEAR (actual.getY(), expected.getY(), tolerance);
        EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance);
        EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance);
    }
}

TEST (StandalonePresetBar, SharesThePluginBarsTextCursorAndTooltip)
{
    StandalonePresetBar bar;
    EXPECT_EQ (bar.displayText, "LOW TIDE");
    EXPECT_EQ (bar.hoverPart, 0);
    EXPECT_TRUE (bar.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ (bar.getTooltip(), "Presets: click the name for the list, or use the arrows");

    // No layout before the first paint.
    EXPECT_EQ (bar.prevArea, juce::Rectangle<float>());
    EXPECT_EQ (bar.nextArea, juce::Rectangle<float>());

    bar.setPreset ("My Dub", true);
    EXPECT_EQ (bar.displayText, "MY DUB *");
}

TEST (StandalonePresetBar, ChevronBoxesSitBesideTheNameAfterEachPaint)
{
    ASSERT_NEAR (nameWidth (name200.toUpperCase()), 200.0f, 0.01f);

    BarFixture f;
    expectRect (f.bar.prevArea, { 95.0f, 33.0f, 20.0f, 28.0f }, 0.01f);
    expectRect (f.bar.nextArea, { 331.0f, 33.0f, 20.0f, 28.0f }, 0.01f);

    // A new name moves the boxes only when the bar paints again; a longer one pushes them
    // outward, past the bar's edges if need be, instead of shrinking.
    const juce::String longName = "Message in a Bottle from the Lighthouse Keeper";
    const float tw = nameWidth (longName.toUpperCase());
    ASSERT_GT (tw, 446.0f);

    f.bar.setPreset (longName, false);
    expectRect (f.bar.nextArea, { 331.0f, 33.0f, 20.0f, 28.0f }, 0.01f);

    Rendering r (f.bar);
    const float x0 = 223.0f - tw / 2.0f;
    expectRect (f.bar.prevArea, { x0 - 28.0f, 33.0f, 20.0f, 28.0f }, 0.01f);
    expectRect (f.bar.nextArea, { x0 + tw + 8.0f, 33.0f, 20.0f, 28.0f }, 0.01f);

    const auto name = glyphsOfHeight (r, 19.0f);
    EXPECT_EQ (name.size(), (size_t) longName.removeCharacters (" ").length());
}

TEST (StandalonePresetBar, PressesReachTheZoneUnderThem)
{
    BarFixture f;
    const auto prev = f.bar.prevArea, next = f.bar.nextArea;

    struct Case { float x, y; const char* part; };
    const Case cases[] = {
        { 100.0f, 40.0f, "previous" },
        { 340.0f, 40.0f, "next" },
        { 200.0f, 50.0f, "name" },
        { 100.0f, 10.0f, "name" },                          // on the caption above the previous chevron
        { 358.0f, 40.0f, "" },
        { 50.0f, 40.0f, "" },

        // The zones are the boxes grown by 6: left and top edges inside, right and bottom outside.
        { prev.getX() - 6.0f, prev.getY() - 6.0f, "previous" },
        { prev.getRight() + 6.0f - 0.01f, prev.getBottom() + 6.0f - 0.01f, "previous" },
        { prev.getRight() + 6.0f, 40.0f, "name" },          // x 121
        { 100.0f, prev.getBottom() + 6.0f, "name" },        // y 67
        { next.getX() - 6.0f, 40.0f, "next" },              // x 325
        { next.getRight() + 6.0f - 0.01f, 40.0f, "next" },

        // The span takes both of its ends, at any height.
        { prev.getX() - 6.0f, 2.0f, "name" },               // x 89
        { next.getRight() + 6.0f, 40.0f, "name" },          // x 357
        { next.getRight() + 6.0f + 0.01f, 40.0f, "" },
        { prev.getX() - 6.0f - 0.01f, 40.0f, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        EXPECT_EQ (f.pressAt ({ c.x, c.y }), c.part);
    }

    // Every button counts, and a zone whose callback is not set does nothing.
    EXPECT_EQ (f.pressAt ({ 200.0f, 50.0f }, juce::ModifierKeys::rightButtonModifier), "name");
    EXPECT_EQ (f.pressAt ({ 340.0f, 40.0f }, juce::ModifierKeys::rightButtonModifier), "next");
    f.bar.onPrevious = nullptr;
    EXPECT_EQ (f.pressAt ({ 100.0f, 40.0f }), "");
}

TEST (StandalonePresetBar, HoverFollowsTheZonesAndRepaintsOnEachChange)
{
    BarFixture f;
    auto& repaints = editortest::countRepaints (f.bar);

    struct Step { float x, y; int part; bool hand; int repaints; };
    const Step steps[] = {
        { 200.0f, 50.0f, 0, true, 0 },      // on the name: no change from the start state
        { 100.0f, 40.0f, 1, true, 1 },
        { 105.0f, 45.0f, 1, true, 1 },
        { 340.0f, 40.0f, 2, true, 2 },
        { 358.0f, 40.0f, -1, false, 3 },
        { 50.0f, 40.0f, -1, false, 3 },
        { 100.0f, 10.0f, 0, true, 4 },      // on the caption, inside the span
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.x) + ", " + juce::String (s.y));
        f.bar.mouseMove (mouseAt (f.bar, { s.x, s.y }));
        EXPECT_EQ (f.bar.hoverPart, s.part);
        EXPECT_EQ (f.bar.getMouseCursor() == juce::MouseCursor::PointingHandCursor, s.hand);
        EXPECT_EQ (repaints.count, s.repaints);
    }

    // Leaving returns to 0 and leaves the cursor alone; a press changes nothing of the hover.
    f.bar.mouseMove (mouseAt (f.bar, { 358.0f, 40.0f }));
    EXPECT_EQ (repaints.count, 5);
    f.bar.mouseExit (mouseAt (f.bar, { 460.0f, 40.0f }));
    EXPECT_EQ (f.bar.hoverPart, 0);
    EXPECT_EQ (repaints.count, 6);
    EXPECT_TRUE (f.bar.getMouseCursor() == juce::MouseCursor::NormalCursor);
    f.bar.mouseExit (mouseAt (f.bar, { 460.0f, 40.0f }));
    EXPECT_EQ (repaints.count, 6);

    f.bar.mouseMove (mouseAt (f.bar, { 340.0f, 40.0f }));
    f.bar.mouseDown (mouseAt (f.bar, { 200.0f, 50.0f }));
    EXPECT_EQ (f.bar.hoverPart, 2);
}

// Only a hovered chevron looks different: brighter. Hovering the name or leaving the span changes
// nothing in the drawing, and leaving the bar dims the chevron again at the next paint.
TEST (StandalonePresetBar, HoveredChevronIsDrawnBrighter)
{
    struct Case { int part; juce::uint8 previousChevron, nextChevron; };
    const Case cases[] = {
        { 0, 0x80, 0x80 },
        { -1, 0x80, 0x80 },
        { 1, 0xE6, 0x80 },
        { 2, 0x80, 0xE6 },
    };

    BarFixture f;
    const auto prevCentre = f.bar.prevArea.getCentre(), nextCentre = f.bar.nextArea.getCentre();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.part);
        f.bar.hoverPart = c.part;
        Rendering r (f.bar);

        const auto drawnChevrons = chevrons (r);
        ASSERT_EQ (drawnChevrons.size(), 2u);
        EXPECT_EQ (drawnChevrons[0].colour(), uiCream.withAlpha (c.previousChevron));
        EXPECT_EQ (drawnChevrons[1].colour(), uiCream.withAlpha (c.nextChevron));

        EXPECT_NEAR (drawnChevrons[0].bounds.getCentreX(), prevCentre.x, 0.15f);
        EXPECT_NEAR (drawnChevrons[0].bounds.getCentreY(), prevCentre.y, 0.15f);
        EXPECT_NEAR (drawnChevrons[1].bounds.getCentreX(), nextCentre.x, 0.15f);

        // Each points outward: its tip, 2 from the box's centre, is painted and the open side is not.
        const auto painted = [&r] (float x, float y) { return r.image.getPixelAt ((int) x, (int) y).getAlpha() > 0; };
        EXPECT_TRUE (painted (prevCentre.x - 2.0f, prevCentre.y));
        EXPECT_FALSE (painted (prevCentre.x + 2.0f, prevCentre.y));
        EXPECT_TRUE (painted (nextCentre.x + 2.0f, nextCentre.y));
        EXPECT_FALSE (painted (nextCentre.x - 2.0f, nextCentre.y));

        for (auto& g : glyphsOfHeight (r, 19.0f))
            EXPECT_EQ (g.colour(), uiCream.withAlpha ((juce::uint8) 0xE8));
    }

    f.bar.hoverPart = 0;
    f.bar.mouseMove (mouseAt (f.bar, { 100.0f, 40.0f }));
    EXPECT_EQ (chevrons (Rendering (f.bar))[0].colour(), uiCream.withAlpha ((juce::uint8) 0xE6));
    f.bar.mouseExit (mouseAt (f.bar, { -5.0f, 40.0f }));
    EXPECT_EQ (chevrons (Rendering (f.bar))[0].colour(), uiCream.withAlpha ((juce::uint8) 0x80));
}

// Caption, name, the line beneath it and two chevrons; no pill, outline, dividers or caret.
TEST (StandalonePresetBar, DrawsCaptionNameLineAndChevronsOnly)
{
    BarFixture f;
    Rendering r (f.bar);

    const auto rectangles = r.context.ofKind (Drawn::rectangle);
    ASSERT_EQ (rectangles.size(), 1u);
    EXPECT_EQ (rectangles[0].colour(), uiCream.withAlpha ((juce::uint8) 0x3D));
    expectRect (rectangles[0].bounds, { 117.0f, 62.0f, 212.0f, 1.2f }, 0.01f);

    EXPECT_EQ (r.context.ofKind (Drawn::path).size(), 2u);
    EXPECT_EQ (chevrons (r).size(), 2u);
    EXPECT_TRUE (r.context.ofKind (Drawn::image).empty());

    // The caption: "PRESET" in its small font and faint colour, centred across the bar within
    // y 13 to 31.
    const auto caption = glyphsOfHeight (r, 10.0f);
    ASSERT_EQ (caption.size(), 6u);
    for (auto& g : caption)
    {
        EXPECT_EQ (g.colour(), uiCream.withAlpha ((juce::uint8) 0x6B));
        EXPECT_GT (g.transform.getTranslationY(), 13.0f);
        EXPECT_LT (g.transform.getTranslationY(), 31.0f);
    }
    const float captionWidth = textWidth (uiFont (10.0f, 0.25f), "PRESET");
    EXPECT_NEAR (caption.front().transform.getTranslationX(), 223.0f - captionWidth / 2.0f, 0.5f);

    // The name starts at x0 = 123, above the line.
    const auto name = glyphsOfHeight (r, 19.0f);
    ASSERT_EQ (name.size(), 11u);  // LOW REEF WARM without its blanks
    EXPECT_NEAR (name.front().transform.getTranslationX(), 123.0f, 0.5f);
    for (auto& g : name)
        EXPECT_LT (g.transform.getTranslationY(), 62.0f);
}

TEST (StandalonePresetBar, MenuOpensAtTheBarAtLeast170TimesTheScaleWide)
{
    juce::Component editor;
    editor.setSize (553, 694);
    StandalonePresetBar bar;
    editor.addAndMakeVisible (bar);

    struct Case { float editorWidth; int minimumWidth; };
    const Case cases[] = { { 553.0f, 170 }, { 830.0f, 255 }, { 1106.0f, 340 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.editorWidth);
        const auto options = bar.menuOptions (editor, c.editorWidth / 553.0f);
        EXPECT_EQ (options.getMinimumWidth(), c.minimumWidth);
        EXPECT_EQ (options.getTargetComponent(), &bar);
        EXPECT_EQ (options.getParentComponent(), &editor);
    }
}
