#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

// Helpers for the pedal-face tests: a graphics context that draws into an image and also keeps a
// list of what was drawn, synthesised mouse events, and a repaint counter.
namespace editortest
{
    // One drawing operation, in the coordinates of the Graphics it was drawn through.
    struct Drawn
    {
        enum Kind { rectangle, path, image, glyph };

        Kind kind;
        juce::FillType fill;                 // the brush, with the opacity folded into a plain colour
        juce::AffineTransform transform;     // full transform of an image or a glyph
        juce::Rectangle<float> bounds;       // of a rectangle, path or glyph, or the image's transformed outline
        float fontHeight = 0.0f;             // of a glyph
        int glyphNumber = -1;                // of a glyph
        juce::Image picture;                 // of an image

        juce::Colour colour() const { return fill.colour; }
    };

    class RecordingContext : public juce::LowLevelGraphicsContext
    {
    public:
        explicit RecordingContext (const juce::Image& target) : renderer (target) {}

        std::vector<Drawn> drawn;

        std::vector<Drawn> ofKind (Drawn::Kind kind) const
        {
            std::vector<Drawn> result;
            for (auto& d : drawn)
                if (d.kind == kind)
                    result.push_back (d);
            return result;
        }

        bool isVectorDevice() const override { return false; }
        void setOrigin (juce::Point<int> o) override { renderer.setOrigin (o); state().transform = juce::AffineTransform::translation (o.toFloat()).followedBy (state().transform); }
        void addTransform (const juce::AffineTransform& t) override { renderer.addTransform (t); state().transform = t.followedBy (state().transform); }
        float getPhysicalPixelScaleFactor() override { return renderer.getPhysicalPixelScaleFactor(); }
        bool clipToRectangle (const juce::Rectangle<int>& r) override { return renderer.clipToRectangle (r); }
        bool clipToRectangleList (const juce::RectangleList<int>& r) override { return renderer.clipToRectangleList (r); }
        void excludeClipRectangle (const juce::Rectangle<int>& r) override { renderer.excludeClipRectangle (r); }
        void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { renderer.clipToPath (p, t); }
        void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { renderer.clipToImageAlpha (i, t); }
        bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects (r); }
        juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
        bool isClipEmpty() const override { return renderer.isClipEmpty(); }
        void saveState() override { renderer.saveState(); states.push_back (states.back()); }
        void restoreState() override { renderer.restoreState(); if (states.size() > 1) states.pop_back(); }
        void beginTransparencyLayer (float opacity) override { renderer.beginTransparencyLayer (opacity); }
        void endTransparencyLayer() override { renderer.endTransparencyLayer(); }
        void setFill (const juce::FillType& f) override { renderer.setFill (f); state().fill = f; }
        void setOpacity (float o) override { renderer.setOpacity (o); state().opacity = o; }
        void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality (q); quality = q; }

        void fillRect (const juce::Rectangle<int>& r, bool replace) override { renderer.fillRect (r, replace); record (Drawn::rectangle, r.toFloat()); }
        void fillRect (const juce::Rectangle<float>& r) override { renderer.fillRect (r); record (Drawn::rectangle, r); }
        void fillRectList (const juce::RectangleList<float>& list) override { renderer.fillRectList (list); record (Drawn::rectangle, list.getBounds()); }

        void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
        {
            renderer.fillPath (p, t);
            record (Drawn::path, p.getBoundsTransformed (t.followedBy (state().transform)));
        }

        void drawImage (const juce::Image& i, const juce::AffineTransform& t) override
        {
            renderer.drawImage (i, t);
            auto& d = record (Drawn::image, i.getBounds().toFloat().transformedBy (t.followedBy (state().transform)));
            d.transform = t.followedBy (state().transform);
            d.picture = i;
        }

        void drawLine (const juce::Line<float>& l) override { renderer.drawLine (l); record (Drawn::path, { l.getStart(), l.getEnd() }); }
        void setFont (const juce::Font& f) override { renderer.setFont (f); }
        const juce::Font& getFont() override { return renderer.getFont(); }

        void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
        {
            renderer.drawGlyph (glyphNumber, t);

            // The glyph's outline where the renderer puts it: in font-height units, scaled by the
            // font, then placed by the glyph's own and the context's transforms.
            const auto& font = renderer.getFont();
            juce::Path outline;
            font.getTypefacePtr()->getOutlineForGlyph (glyphNumber, outline);
            const auto placed = juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                    .followedBy (t).followedBy (state().transform);

            auto& d = record (Drawn::glyph, outline.getBoundsTransformed (placed));
            d.transform = t.followedBy (state().transform);
            d.fontHeight = renderer.getFont().getHeight();
            d.glyphNumber = glyphNumber;
        }

        juce::Graphics::ResamplingQuality quality = juce::Graphics::mediumResamplingQuality;

    private:
        struct State
        {
            juce::FillType fill;
            float opacity = 1.0f;
            juce::AffineTransform transform;
        };

        State& state() { return states.back(); }

        Drawn& record (Drawn::Kind kind, juce::Rectangle<float> bounds)
        {
            Drawn d { kind, state().fill, {}, bounds, 0.0f, -1, {} };
            if (d.fill.isColour())
                d.fill = juce::FillType (d.fill.colour.withMultipliedAlpha (state().opacity));
            drawn.push_back (d);
            return drawn.back();
        }

        juce::LowLevelGraphicsSoftwareRenderer renderer;
        std::vector<State> states { State() };
    };

    // Paints a component (and its children) into a fresh image of its size, recording as it goes.
    struct Rendering
    {
        explicit Rendering (juce::Component& c, juce::Colour background = juce::Colours::transparentBlack)
            : image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true),
              context (image)
        {
            image.clear (image.getBounds(), background);
            juce::Graphics g (context);
            c.paintEntireComponent (g, true);
        }

        juce::Image image;
        RecordingContext context;
    };

    inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position,
                                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                     std::optional<juce::Point<float>> downAt = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt.value_or (position), now, 1,
                                 downAt.has_value());
    }

    // Counts the repaints a visible component asks for: the framework tells a component's cached
    // image about every repaint before anything else. The component owns the counter, and paints
    // nothing while it has one.
    class RepaintCounter : public juce::CachedComponentImage
    {
    public:
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
        void releaseResources() override {}

        int count = 0;
    };

    inline RepaintCounter& countRepaints (juce::Component& c)
    {
        auto* counter = new RepaintCounter();
        c.setCachedComponentImage (counter);
        counter->count = 0;  // installing it asks for one repaint
        return *counter;
    }
}
