/*
 * Checks the pictures and the font that are embedded in the binary. One table drives the format
 * tests: each entry is checked against the leading bytes of its file and against the size and
 * alpha channel of the decoded image. The RGBA entries also get the overlay checks: fully
 * transparent borders and, for the knob caps, a solid centre. Further tests confirm that the image
 * cache and the font helper each hand out a single shared decoded object, and that the two palette
 * colours have exact values.
 */
#include <gtest/gtest.h>

#include "PedalAssets.h"
#include "PresetFont.h"
#include "editor/PedalStyle.h"

namespace
{
    // One embedded picture together with what its bytes and its decoded image must show.
    struct Picture
    {
        const char* name;
        const char* data;
        int size;
        int width, height;
        const char* format;  // "jpeg", "rgba" or "rgb"
    };

    // Names, sizes and formats here must match the embedded data. Adding a picture with format
    // "rgba" also puts it through the transparent-edge test.
    const Picture pictures[] = {
        { "background_jpg",  PedalAssets::background_jpg,  PedalAssets::background_jpgSize,  1106, 1387, "jpeg" },
        { "led_on_png",      PedalAssets::led_on_png,      PedalAssets::led_on_pngSize,      380, 240, "rgba" },
        { "knob_time_png",   PedalAssets::knob_time_png,   PedalAssets::knob_time_pngSize,   109, 109, "rgba" },
        { "knob_repeat_png", PedalAssets::knob_repeat_png, PedalAssets::knob_repeat_pngSize, 109, 109, "rgba" },
        { "knob_mix_png",    PedalAssets::knob_mix_png,    PedalAssets::knob_mix_pngSize,    109, 109, "rgba" },
        { "knob_fall_png",   PedalAssets::knob_fall_png,   PedalAssets::knob_fall_pngSize,   109, 109, "rgba" },
        { "knob_wobble_png", PedalAssets::knob_wobble_png, PedalAssets::knob_wobble_pngSize, 109, 109, "rgba" },
        { "knob_drive_png",  PedalAssets::knob_drive_png,  PedalAssets::knob_drive_pngSize,  109, 109, "rgba" },
        { "mode_stereo_png", PedalAssets::mode_stereo_png, PedalAssets::mode_stereo_pngSize, 28, 52, "rgb" },
        { "mode_mono_png",   PedalAssets::mode_mono_png,   PedalAssets::mode_mono_pngSize,   28, 52, "rgb" },
        { "sync_on_png",     PedalAssets::sync_on_png,     PedalAssets::sync_on_pngSize,     52, 28, "rgb" },
        { "sync_off_png",    PedalAssets::sync_off_png,    PedalAssets::sync_off_pngSize,    52, 28, "rgb" },
    };

    // Reads the data as unsigned bytes so that comparisons such as b[0] == 0xFF hold even where
    // plain char is signed.
    const juce::uint8* bytes (const char* data) { return reinterpret_cast<const juce::uint8*> (data); }

    // Decoding goes through ImageCache, so repeated decodes of one picture share a single image.
    juce::Image decode (const Picture& p) { return juce::ImageCache::getFromMemory (p.data, p.size); }

    // Walks the top and bottom rows, then the left and right columns, and returns false at the
    // first pixel whose alpha is not zero. An image with zero width or height skips both loops and
    // counts as transparent.
    bool edgesAreTransparent (const juce::Image& image)
    {
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, 0).getAlpha() != 0 || image.getPixelAt (x, image.getHeight() - 1).getAlpha() != 0)
                return false;
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (0, y).getAlpha() != 0 || image.getPixelAt (image.getWidth() - 1, y).getAlpha() != 0)
                return false;
        return true;
    }
}

TEST (PedalAssets, EachPictureHasItsFormatAndPixelSize)
{
    for (auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        const auto* b = bytes (p.data);
        // More than 32 bytes guarantees that the header reads below, up to index 25, stay inside
        // the data.
        ASSERT_GT (p.size, 32);

        if (juce::String (p.format) == "jpeg")
        {
            // The marker bytes that every JPEG file begins with.
            EXPECT_TRUE (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF);
        }
        else
        {
            // PNG signature, then the IHDR chunk: 8 bits per channel, colour type 6 (RGBA) or 2 (RGB).
            EXPECT_EQ (juce::String::fromUTF8 (p.data + 1, 3), "PNG");
            // After the 8-byte signature comes the chunk length at bytes 8..11 and the chunk type
            // at 12..15. Width and height follow at 16..23, so the bit depth is byte 24 and the
            // colour type is byte 25.
            EXPECT_EQ (juce::String::fromUTF8 (p.data + 12, 4), "IHDR");
            EXPECT_EQ (b[24], 8);
            EXPECT_EQ (b[25], juce::String (p.format) == "rgba" ? 6 : 2);
        }

        const auto image = decode (p);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), p.width);
        EXPECT_EQ (image.getHeight(), p.height);
        // Only the RGBA pictures must decode with an alpha channel; the JPEG and the RGB PNGs must
        // decode without one.
        EXPECT_EQ (image.hasAlphaChannel(), juce::String (p.format) == "rgba");
    }
}

TEST (PedalAssets, ImageCacheSharesOneDecodedCopy)
{
    const auto first = juce::ImageCache::getFromMemory (PedalAssets::background_jpg, PedalAssets::background_jpgSize);
    const auto second = juce::ImageCache::getFromMemory (PedalAssets::background_jpg, PedalAssets::background_jpgSize);
    // Image equality compares the shared pixel data, so this holds only if the second call
    // returned the cached copy instead of decoding again.
    EXPECT_TRUE (first == second);
}

// The lit LED and the knob caps are drawn over the face: anything but transparency at their edges
// would show as a box on the pedal.
TEST (PedalAssets, OverlayPicturesFadeOutBeforeTheirEdges)
{
    for (auto& p : pictures)
    {
        // Only the RGBA overlays are drawn over the face. The RGB switch pictures are opaque by
        // design.
        if (juce::String (p.format) != "rgba")
            continue;

        SCOPED_TRACE (p.name);
        const auto image = decode (p);
        EXPECT_TRUE (edgesAreTransparent (image));

        // ... and they are not empty: the cap and the lens are solid.
        const auto centre = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
        // Only the knob caps must be fully opaque at their centre; the LED's centre pixel is read
        // but never checked.
        if (juce::String (p.name).startsWith ("knob"))
            EXPECT_EQ (centre.getAlpha(), 255);
    }
}

TEST (PresetFont, IsJosefinSansRegularAsTrueType)
{
    ASSERT_GT (PresetFont::josefinSansRegularSize, 1000);
    const auto* b = bytes (PresetFont::josefinSansRegular);
    // The sfnt version tag with which TrueType outline fonts begin.
    EXPECT_TRUE (b[0] == 0x00 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00);

    // The arguments are height and extra kerning factor, and both must come back unchanged on the
    // returned font.
    const auto font = uiFont (18.0f, 0.12f);
    EXPECT_EQ (font.getTypefaceName(), "Josefin Sans");
    EXPECT_EQ (font.getTypefaceStyle(), "Regular");
    EXPECT_FLOAT_EQ (font.getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.12f);
    EXPECT_GT (font.getStringWidthFloat ("BRINEFALL"), 0.0f);
}

TEST (PresetFont, TypefaceIsMadeOncePerProcess)
{
    // Two fonts with different heights and kerning must still point at one typeface object.
    const auto a = uiFont (10.0f, 0.25f), b = uiFont (23.0f, 0.0f);
    ASSERT_NE (a.getTypefacePtr(), nullptr);
    EXPECT_EQ (a.getTypefacePtr(), b.getTypefacePtr());
    EXPECT_FLOAT_EQ (b.getHeight(), 23.0f);
    EXPECT_FLOAT_EQ (b.getExtraKerningFactor(), 0.0f);
}

TEST (Palette, HasTheTwoNamedColours)
{
    // Both colours are compared as full ARGB words, so their alpha must be fully opaque.
    EXPECT_EQ (uiCream.getARGB(), 0xFFE9E4D8u);
    EXPECT_EQ (uiOrange.getARGB(), 0xFFFF6A2Au);
}
