/*
 * Turns what an X server shows into RGB pictures and judges them: whether they are uniform or
 * painted, how many pixels two of them differ in, and a short description for failure messages.
 * ScreenWatch calls its take function again and again and hands each new picture, with the one
 * before it, to a goal test. It pauses between tries until the goal holds or the limit passes,
 * then builds a failure message from describePicture and a note that fits the goal. The four
 * public waits differ only in the goal test and the note they pass to waitFor.
 * waitUntilWindowShown, separately, polls the server over its own connection until a component's
 * window is viewable.
 */
#include "tests/support/ScreenPictures.h"

#include "tests/support/TestEnvironment.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <map>

namespace testsupport
{
    juce::Image grabScreen (Display* display, juce::Rectangle<int> area)
    {
        // An empty area or a missing connection yields an invalid image, which describePicture
        // reports as not on the screen.
        if (display == nullptr || area.isEmpty())
            return {};

        // The whole area is fetched from the root window in one request, in the server's own pixel
        // layout; a failed request, such as one for an area not wholly on the screen, returns
        // null.
        auto* picture = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                   (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (picture == nullptr)
            return {};

        // The server's 24-bit visual: one byte per colour under the masks it reports.
        const auto shiftOf = [] (unsigned long mask)
        {
            // Counts the zero bits below the mask's lowest set bit: a red mask of 0xFF0000 gives
            // 16, so pixel >> 16 brings red down to the low byte. A zero mask gives 0.
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++shift; }
            return shift;
        };

        const int red = shiftOf (picture->red_mask), green = shiftOf (picture->green_mask), blue = shiftOf (picture->blue_mask);
        // In a 32-bit LSBFirst layout each pixel is one 32-bit word, so a row can be indexed as
        // words; every other layout goes through XGetPixel.
        const bool wholeWords = picture->bits_per_pixel == 32 && picture->byte_order == LSBFirst;

        // Not cleared, since every pixel is written below.
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        {
            // Scoped so that the bitmap access is released before the image is returned.
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < area.getHeight(); ++y)
            {
                // Rows start bytes_per_line apart, which can be more than four bytes per pixel
                // times the width because of row padding.
                const auto* words = reinterpret_cast<const juce::uint32*> (picture->data + (size_t) y * (size_t) picture->bytes_per_line);

                for (int x = 0; x < area.getWidth(); ++x)
                {
                    // Pixels read straight from the server's words where it sends whole
                    // little-endian ones (as Xvfb does); anything else through Xlib.
                    const unsigned long pixel = wholeWords ? words[x] : XGetPixel (picture, x, y);
                    // The uint8 casts keep only the eight bits at each shift, one byte per colour;
                    // alpha is always opaque.
                    reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y))
                        ->setARGB (0xFF, (juce::uint8) (pixel >> red), (juce::uint8) (pixel >> green), (juce::uint8) (pixel >> blue));
                }
            }
        }

        // The Xlib image owns its data buffer, so it is freed only after every pixel has been
        // copied out.
        XDestroyImage (picture);
        return image;
    }

    namespace
    {
        // The pictures compared here are all of one format, so pixels compare as bytes.
        bool samePixel (const juce::Image::BitmapData& a, int ax, int ay, const juce::Image::BitmapData& b, int bx, int by)
        {
            // Compares as many bytes as a's pixelStride, so a and b must share a format;
            // pixelsApart checks that before it calls this.
            return std::memcmp (a.getPixelPointer (ax, ay), b.getPixelPointer (bx, by), (size_t) a.pixelStride) == 0;
        }
    }

    bool isUniform (const juce::Image& picture)
    {
        // An invalid picture has no pixels that could differ, so it counts as uniform.
        if (! picture.isValid())
            return true;

        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);

        // Every pixel is compared with the top-left one; the first difference ends the scan.
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                if (! samePixel (data, x, y, data, 0, 0))
                    return false;

        return true;
    }

    bool isPainted (const juce::Image& picture)
    {
        // A uniform picture fails whatever its colour, so a window painted in one flat colour does
        // not count as painted.
        if (! picture.isValid() || isUniform (picture))
            return false;

        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);
        int black = 0;

        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                black += data.getPixelColour (x, y) == juce::Colours::black ? 1 : 0;

        // At most half may be black: in a 100x100 picture, 5000 black pixels pass and 5001 fail.
        // Only exact opaque black counts.
        return black * 2 <= data.width * data.height;
    }

    int pixelsApart (const juce::Image& a, const juce::Image& b)
    {
        // Bounds and format must match so that rows and pixels compare byte for byte; the -1 lets
        // callers tell a size change apart from a difference.
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
            return -1;

        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        int apart = 0;

        for (int y = 0; y < da.height; ++y)
        {
            // A row whose bytes all match skips the per-pixel pass; comparing width times
            // pixelStride bytes leaves out any padding at the row's end.
            if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (da.width * da.pixelStride)) == 0)
                continue;

            for (int x = 0; x < da.width; ++x)
                apart += samePixel (da, x, y, db, x, y) ? 0 : 1;
        }

        return apart;
    }

    juce::String describePicture (const juce::Image& picture)
    {
        if (! picture.isValid())
            return "no picture (the place is not on the screen)";

        const auto size = juce::String (picture.getWidth()) + "x" + juce::String (picture.getHeight());

        // A uniform picture is named by its one colour, with black marked as unpainted.
        if (isUniform (picture))
            return size + ", all #" + picture.getPixelAt (0, 0).toDisplayString (false)
                   + (picture.getPixelAt (0, 0) == juce::Colours::black ? " (unpainted)" : "");

        // The commonest colour and its share: a large black share is a window painted in part.
        std::map<juce::uint32, int> counts;
        const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                ++counts[data.getPixelColour (x, y).getARGB()];

        // The map is ordered by ARGB value and the test is strictly greater, so a tie goes to the
        // lowest ARGB value; the map has entries here because a valid picture has pixels.
        auto commonest = counts.begin();
        for (auto i = counts.begin(); i != counts.end(); ++i)
            if (i->second > commonest->second)
                commonest = i;

        // A percentage of all pixels: 2500 in a 100x100 picture gives 25.0.
        const auto share = 100.0 * commonest->second / (data.width * data.height);
        return size + ", " + juce::String ((int) counts.size()) + " colours, the commonest #"
               + juce::Colour (commonest->first).toDisplayString (false) + " in " + juce::String (share, 1) + "% of it";
    }

    //==============================================================================
    ScreenWatch::ScreenWatch (std::function<juce::Image()> takePicture, std::function<void (int)> pauseFor, juce::String name)
        : take (std::move (takePicture)), pause (std::move (pauseFor)), what (std::move (name))
    {
    }

    // Tests each picture before it checks the time, so a picture that reaches the goal succeeds
    // even past the limit, and at least one picture is always taken.
    PictureWait ScreenWatch::waitFor (const juce::String& goal, int limit, const Reached& reached, const Describe& describe) const
    {
        // Pictures a tenth of a second apart: often enough to end soon after the state is
        // reached, far enough apart that a paint in progress shows as a change.
        constexpr int pictureIntervalMs = 100;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Starts invalid, so pixelsApart against it gives -1 and any goal that needs no change
        // since the previous picture cannot hold on the first picture.
        juce::Image previous;
        int pictures = 0;

        for (;;)
        {
            auto now = take();
            ++pictures;

            if (reached (now, previous))
                return { now, {} };

            const auto waited = juce::Time::getMillisecondCounterHiRes() - start;

            // limit is in milliseconds; with a limit of 0 the wait ends after the first picture
            // and fails unless that picture reaches the goal.
            if (waited >= limit)
            {
                // The goal's own note is added after the general description only when it has
                // something to say.
                const auto more = describe (now, previous);
                return { now, "waited " + juce::String (waited / 1000.0, 1) + " s for " + what + " to " + goal + "; the last of "
                                  + juce::String (pictures) + " pictures: " + describePicture (now)
                                  + (more.isNotEmpty() ? ", " + more : juce::String()) };
            }

            // The pauses count toward the limit, so a 30000 ms wait takes at most about 300
            // pictures, and fewer when taking one is slow.
            previous = now;
            pause (pictureIntervalMs);
        }
    }

    namespace
    {
        juce::String nothingMore (const juce::Image&, const juce::Image&) { return {}; }

        // Speaks only when the picture is painted yet differs from the one before; -1 (no previous
        // picture, or a size change) and 0 add nothing.
        juce::String sinceThePrevious (const juce::Image& now, const juce::Image& previous)
        {
            const auto apart = pixelsApart (now, previous);
            return isPainted (now) && apart > 0 ? "still changing (" + juce::String (apart) + " pixels apart from the picture before it)"
                                                : juce::String();
        }
    }

    PictureWait ScreenWatch::painted (int limit) const
    {
        // Ignores the previous picture, so it can succeed on the first one.
        return waitFor ("show a painted face", limit,
                        [] (const juce::Image& now, const juce::Image&) { return isPainted (now); },
                        nothingMore);
    }

    PictureWait ScreenWatch::settled (int limit) const
    {
        // Needs two equal painted pictures in a row, one pause apart; the first picture never
        // passes because its previous picture is invalid.
        return waitFor ("settle on a painted face", limit,
                        [] (const juce::Image& now, const juce::Image& previous) { return isPainted (now) && pixelsApart (now, previous) == 0; },
                        sinceThePrevious);
    }

    PictureWait ScreenWatch::changedFrom (const juce::Image& before, int limit) const
    {
        // Checked before any picture is taken; the failure then carries an invalid picture.
        if (! isPainted (before))
            return { {}, "the picture of " + what + " to compare with was not of a painted face: " + describePicture (before) };

        return waitFor ("change from the painted picture before and settle", limit,
                        [&] (const juce::Image& now, const juce::Image& previous)
                        {
                            // A size change also counts as different from before, since -1 is not
                            // 0.
                            return isPainted (now) && pixelsApart (now, before) != 0 && pixelsApart (now, previous) == 0;
                        },
                        [&] (const juce::Image& now, const juce::Image& previous)
                        {
                            // Reports no change at all first, and otherwise whether the place is
                            // still changing.
                            return pixelsApart (now, before) == 0 ? juce::String ("the same as the picture before") : sinceThePrevious (now, previous);
                        });
    }

    PictureWait ScreenWatch::showing (const juce::Image& expected, int limit) const
    {
        if (! isPainted (expected))
            return { {}, "the picture " + what + " should show was not of a painted face: " + describePicture (expected) };

        return waitFor ("show the expected picture", limit,
                        [&] (const juce::Image& now, const juce::Image&) { return pixelsApart (now, expected) == 0; },
                        [&] (const juce::Image& now, const juce::Image&)
                        {
                            const auto apart = pixelsApart (now, expected);
                            // apart is -1 for a size or format mismatch; otherwise it is given
                            // against the expected picture's pixel count.
                            return apart < 0 ? "not of the expected picture's size"
                                             : juce::String (apart) + " of " + juce::String (expected.getWidth() * expected.getHeight())
                                                   + " pixels apart from the expected picture";
                        });
    }

    //==============================================================================
    bool waitUntilWindowShown (juce::Component& component, int limitMs)
    {
        // A separate connection for querying window attributes; it is closed after the loop.
        auto* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return false;

        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        bool shown = false;

        for (;;)
        {
            // Until the component has a peer there is no window to ask about, and shown stays
            // false.
            if (auto* peer = component.getPeer())
            {
                XWindowAttributes attributes;
                // The peer's native handle is used as the X window id; IsViewable needs the window
                // and all its ancestors mapped, so a mapped window under an unmapped parent does
                // not count.
                shown = XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes) != 0
                        && attributes.map_state == IsViewable;
            }

            // The window is checked before the time, so a window that is already shown gives true
            // even with a limit of 0.
            if (shown || juce::Time::getMillisecondCounter() >= end)
                break;

            // Runs the message loop between checks, in 5 ms slices.
            pumpMessages (5);
        }

        XCloseDisplay (display);
        return shown;
    }
}
