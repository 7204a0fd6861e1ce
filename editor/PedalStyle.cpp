#include "editor/PedalStyle.h"

#include "PresetFont.h"

juce::Font uiFont (float height, float kerningFactor)
{
    // Made on the first call, which the language makes safe against concurrent first calls, and
    // kept for the life of the module: every font of the process shares this one typeface.
    //
    // The typeface caches glyph outlines, and the framework's leak counters for those are statics
    // too. Loading one glyph while this static is still being made creates those counters first,
    // so they are destroyed after it and do not report the glyphs it still holds at unload.
    static const juce::Typeface::Ptr typeface = []
    {
        auto t = juce::Typeface::createSystemTypefaceFor (PresetFont::josefinSansRegular,
                                                          (size_t) PresetFont::josefinSansRegularSize);
        if (t != nullptr)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            t->getGlyphPositions ("A", glyphs, offsets);
        }
        return t;
    }();

    juce::Font font (typeface);
    font.setHeight (height);
    font.setExtraKerningFactor (kerningFactor);
    return font;
}

void strokeChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsLeft, float halfWidth, float halfHeight)
{
    const auto c = area.getCentre();
    const float dx = pointsLeft ? halfWidth : -halfWidth;

    juce::Path chevron;
    chevron.startNewSubPath (c.x + dx, c.y - halfHeight);
    chevron.lineTo (c.x - dx, c.y);
    chevron.lineTo (c.x + dx, c.y + halfHeight);

    g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
