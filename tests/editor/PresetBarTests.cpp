#include <gtest/gtest.h>

#include "editor/PedalStyle.h"
#include "editor/PresetBar.h"
#include "tests/editor/EditorTestSupport.h"

using editortest::Drawn;
using editortest::Rendering;
using editortest::mouseAt;

namespace
{
    // The plug-in's bar at its size on the face, with every press written down.
    struct BarFixture
    {
        BarFixture()
        {
            bar.setBounds (presetArea.withZeroOrigin());
            bar.setVisible (true);
            bar.onPrevious = [this] { pressed.add ("previous"); };
            bar.onNext = [this] { pressed.add ("next"); };
            bar.onNameClick = [this] { pressed.add ("name"); };
        }

        juce::String pressAt (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            pressed.clear();
            bar.mouseDown (mouseAt (bar, p, mods));
            return pressed.joinIntoString (",");
        }

        PresetBar bar;
        juce::StringArray pressed;
    };

    std::vector<Drawn> glyphs (const Rendering& r) { return r.context.ofKind (Drawn::glyph); }

    // The name's glyphs: everything drawn in a font other than the caption's.
    std::vector<Drawn> nameGlyphs (const Rendering& r)
    {
        std::vector<Drawn> result;
        for (auto& g : glyphs (r))
            if (std::abs (g.fontHeight - 10.0f) > 1.0e-4f)
                result.push_back (g);
        return result;
    }

    // The caret is the one small filled triangle, 9 wide and 5.4 high.
    const Drawn* caret (const Rendering& r)
    {
        for (auto& d : r.context.drawn)
            if (d.kind == Drawn::path && std::abs (d.bounds.getWidth() - 9.0f) < 0.01f && std::abs (d.bounds.getHeight() - 5.4f) < 0.01f)
                return &d;
        return nullptr;
    }

    float textWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font, text, 0.0f, 0.0f);
        return g.getBoundingBox (0, -1, true).getWidth();
    }
}

TEST (PresetBar, PressesReachThePartUnderThem)
{
    BarFixture f;

    struct Case { float x, y; const char* part; };
    const Case cases[] = {
        { 5.0f, 37.0f, "previous" },      // the pill's top-left corner belongs to it
        { 62.9f, 60.0f, "previous" },
        { 63.0f, 37.0f, "name" },         // the first x of the name part, not the last of the arrow
        { 410.9f, 60.0f, "name" },
        { 411.0f, 60.0f, "next" },
        { 468.9f, 84.9f, "next" },
        { 469.0f, 60.0f, "" },            // right and bottom edges lie outside the pill
        { 200.0f, 85.0f, "" },
        { 237.0f, 20.0f, "" },            // the caption
        { 4.9f, 60.0f, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        EXPECT_EQ (f.pressAt ({ c.x, c.y }), c.part);
    }

    // Every button counts.
    EXPECT_EQ (f.pressAt ({ 200.0f, 60.0f }, juce::ModifierKeys::rightButtonModifier), "name");
    EXPECT_EQ (f.pressAt ({ 30.0f, 60.0f }, juce::ModifierKeys::rightButtonModifier), "previous");

    // A part whose callback is not set does nothing.
    f.bar.onNext = nullptr;
    EXPECT_EQ (f.pressAt ({ 440.0f, 60.0f }), "");
}

TEST (PresetBar, ShowsThePointingHandOnlyOverItsParts)
{
    BarFixture f;
    EXPECT_TRUE (f.bar.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ (f.bar.getTooltip(), "Presets: click the name for the list, or use the arrows");

    f.bar.mouseMove (mouseAt (f.bar, { 469.0f, 60.0f }));
    EXPECT_TRUE (f.bar.getMouseCursor() == juce::MouseCursor::NormalCursor);
    f.bar.mouseMove (mouseAt (f.bar, { 200.0f, 60.0f }));
    EXPECT_TRUE (f.bar.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    f.bar.mouseMove (mouseAt (f.bar, { 200.0f, 85.0f }));
    EXPECT_TRUE (f.bar.getMouseCursor() == juce::MouseCursor::NormalCursor);
}

TEST (PresetBar, RepaintsOnlyWhenItsTextChanges)
{
    BarFixture f;
    auto& repaints = editortest::countRepaints (f.bar);

    struct Step { const char* name; bool modified; const char* shown; int repaints; };
    const Step steps[] = {
        { "Low Tide", false, "LOW TIDE", 0 },  // the start text already
        { "My Dub", true, "MY DUB *", 1 },
        { "My Dub", true, "MY DUB *", 1 },
        { "My Dub", false, "MY DUB", 2 },
        { "MY DUB", false, "MY DUB", 2 },
        { "my dub", false, "MY DUB", 2 },
    };

    for (auto& s : steps)
    {
        SCOPED_TRACE (s.shown);
        f.bar.setPreset (s.name, s.modified);
        EXPECT_EQ (f.bar.displayText, s.shown);
        EXPECT_EQ (repaints.count, s.repaints);
    }
}

TEST (PresetBar, HoverLightsOnePartAtATime)
{
    BarFixture f;
    auto& repaints = editortest::countRepaints (f.bar);

    f.bar.mouseMove (mouseAt (f.bar, { 30.0f, 60.0f }));
    EXPECT_EQ (f.bar.hoverPart, 1);
    EXPECT_EQ (repaints.count, 1);

    f.bar.mouseMove (mouseAt (f.bar, { 35.0f, 50.0f }));
    EXPECT_EQ (repaints.count, 1);

    f.bar.mouseMove (mouseAt (f.bar, { 70.0f, 60.0f }));  // straight from the arrow onto the name
    EXPECT_EQ (f.bar.hoverPart, 3);
    EXPECT_EQ (repaints.count, 2);

    f.bar.mouseDown (mouseAt (f.bar, { 70.0f, 60.0f }));
    EXPECT_EQ (f.bar.hoverPart, 3);
    EXPECT_EQ (repaints.count, 2);

    f.bar.mouseMove (mouseAt (f.bar, { 440.0f, 60.0f }));
    EXPECT_EQ (f.bar.hoverPart, 2);
    EXPECT_EQ (repaints.count, 3);

    f.bar.mouseExit (mouseAt (f.bar, { 480.0f, 60.0f }));
    EXPECT_EQ (f.bar.hoverPart, 0);
    EXPECT_EQ (repaints.count, 4);

    f.bar.mouseExit (mouseAt (f.bar, { 480.0f, 60.0f }));
    EXPECT_EQ (repaints.count, 4);
}

// What the lit part looks like: a faint cream fill over just that part, the name brighter and its
// caret brighter while the mouse is over the name, and only that arrow brighter over an arrow.
TEST (PresetBar, LitPartIsDrawnBrighter)
{
    struct Case { int part; juce::Rectangle<float> fill; juce::uint8 text, caretAlpha, previousArrow, nextArrow; };
    const Case cases[] = {
        { 0, {}, 0xE8, 0xB2, 0xCC, 0xCC },
        { 1, { 5.0f, 37.0f, 58.0f, 48.0f }, 0xE8, 0xB2, 0xFF, 0xCC },
        { 2, { 411.0f, 37.0f, 58.0f, 48.0f }, 0xE8, 0xB2, 0xCC, 0xFF },
        { 3, { 63.0f, 37.0f, 348.0f, 48.0f }, 0xFF, 0xF2, 0xCC, 0xCC },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.part);
        BarFixture f;
        f.bar.hoverPart = c.part;
        Rendering r (f.bar);

        std::vector<Drawn> hoverFills, arrows;
        for (auto& d : r.context.ofKind (Drawn::path))
        {
            if (d.colour() == uiCream.withAlpha ((juce::uint8) 0x0F))
                hoverFills.push_back (d);
            if (std::abs (d.bounds.getHeight() - 18.0f) < 0.5f)  // a chevron: 16 high, stroked 2 thick
                arrows.push_back (d);
        }

        ASSERT_EQ (hoverFills.size(), c.part == 0 ? 0u : 1u);
        if (c.part != 0)
            EXPECT_EQ (hoverFills[0].bounds, c.fill);

        ASSERT_EQ (arrows.size(), 2u);
        EXPECT_EQ (arrows[0].colour(), uiCream.withAlpha (c.previousArrow));
        EXPECT_EQ (arrows[1].colour(), uiCream.withAlpha (c.nextArrow));

        const auto name = nameGlyphs (r);
        ASSERT_EQ (name.size(), 7u);  // LOW TIDE without its blank
        for (auto& g : name)
            EXPECT_EQ (g.colour(), uiCream.withAlpha (c.text));

        const auto* mark = caret (r);
        ASSERT_NE (mark, nullptr);
        EXPECT_EQ (mark->colour(), uiCream.withAlpha (c.caretAlpha));
    }
}

TEST (PresetBar, NameTooWideIsDrawnSmallerInsideTheNamePart)
{
    const juce::String longName = "Message in a Bottle from the Lighthouse Keeper";
    const float room = 348.0f - 28.0f - 9.0f - 12.0f;
    const float widthAt18 = textWidth (uiFont (18.0f, 0.12f), longName.toUpperCase());
    ASSERT_GT (widthAt18, room);

    BarFixture f;
    f.bar.setPreset (longName, false);
    Rendering r (f.bar);

    const auto name = nameGlyphs (r);
    ASSERT_FALSE (name.empty());
    const float height = name.front().fontHeight;
    EXPECT_NEAR (height, 18.0f * room / widthAt18, 1.0e-3f);

    // Shrunk, it fills the room it has, and it and its caret stay inside the name part.
    EXPECT_NEAR (textWidth (uiFont (height, 0.12f), f.bar.displayText), room, 1.0f);
    EXPECT_GE (name.front().transform.getTranslationX(), 63.0f);
    const auto* mark = caret (r);
    ASSERT_NE (mark, nullptr);
    EXPECT_LE (mark->bounds.getRight(), 411.0f);
    EXPECT_GT (mark->bounds.getX(), name.back().transform.getTranslationX());

    // A name that fits keeps its height.
    f.bar.setPreset ("Low Tide", true);
    const auto fits = nameGlyphs (Rendering (f.bar));
    ASSERT_FALSE (fits.empty());
    EXPECT_FLOAT_EQ (fits.front().fontHeight, 18.0f);
}
