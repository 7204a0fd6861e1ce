/*
 * Builds the complete pedal face with every widget placed at its layout area, renders it through
 * JUCE component snapshots and writes the pictures as PNGs into BRINEFALL_SNAPSHOT_DIR. The Face
 * fixture owns the canvas and all its children. The canvas's ledOn callback reads the footswitch's
 * toggle state each time the canvas paints, so toggling the footswitch between two snapshots
 * changes only what is drawn for the LED. The test checks this by counting differing pixels inside
 * the LED area and in the full-width bands above and below it.
 */
#include <gtest/gtest.h>

#include "PedalAssets.h"
#include "editor/PedalStyle.h"
#include "editor/PedalWidgets.h"
#include "editor/PresetBar.h"

// The whole face as the editor lays it out, written as pictures into the build folder so that it
// can be looked at: at design size with the effect on, bypassed, and at the first window's half
// size.
namespace
{
    struct Face
    {
        Face()
        {
            // 1106 x 1387 is the pixel size of the face picture, so the full-scale snapshot is a
            // one-to-one copy of the design.
            canvas.setBounds (0, 0, 1106, 1387);
            // A footswitch toggle state of true means bypassed, so the LED is lit only while the
            // toggle is false.
            canvas.ledOn = [this] { return ! footswitch.getToggleState(); };

            // The starting values follow the order of the knobs array (time, repeats, mix, fall,
            // wobble, drive), and knobAreas is indexed the same way, so the two arrays and the
            // knobs array must keep the same order.
            const double defaults[] = { 0.45, 0.40, 0.50, 0.30, 0.30, 0.50 };
            for (size_t i = 0; i < knobs.size(); ++i)
            {
                // The range is set before the value so that each default is taken within 0..1.
                knobs[i]->setRange (0.0, 1.0);
                knobs[i]->setValue (defaults[i], juce::dontSendNotification);
                canvas.addAndMakeVisible (*knobs[i]);
                knobs[i]->setBounds (knobAreas[i]);
            }

            // The stereo switch starts on its stereo picture. The sync switch keeps its default
            // off state.
            stereoSwitch.setToggleState (true, juce::dontSendNotification);
            canvas.addAndMakeVisible (stereoSwitch);
            stereoSwitch.setBounds (stereoArea);
            canvas.addAndMakeVisible (syncSwitch);
            syncSwitch.setBounds (syncArea);
            canvas.addAndMakeVisible (footswitch);
            footswitch.setBounds (footswitchArea);
            canvas.addAndMakeVisible (brandLink);
            brandLink.setBounds (symbolArea);
            canvas.addAndMakeVisible (presetBar);
            presetBar.setBounds (presetArea);
            // false marks the preset as unmodified, so the bar shows the upper-cased name with no
            // trailing asterisk.
            presetBar.setPreset ("Low Tide", false);
        }

        // ImageCache decodes each embedded picture once and hands back the shared decoded image on
        // later calls with the same data.
        static juce::Image cap (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

        PedalCanvas canvas;
        CapKnob time    { cap (PedalAssets::knob_time_png, PedalAssets::knob_time_pngSize) };
        CapKnob repeats { cap (PedalAssets::knob_repeat_png, PedalAssets::knob_repeat_pngSize) };
        CapKnob mix     { cap (PedalAssets::knob_mix_png, PedalAssets::knob_mix_pngSize) };
        CapKnob fall    { cap (PedalAssets::knob_fall_png, PedalAssets::knob_fall_pngSize) };
        CapKnob wobble  { cap (PedalAssets::knob_wobble_png, PedalAssets::knob_wobble_pngSize) };
        CapKnob drive   { cap (PedalAssets::knob_drive_png, PedalAssets::knob_drive_pngSize) };
        // Declared after the six knobs so that member initialisation order gives these pointers
        // live objects.
        std::array<CapKnob*, 6> knobs { &time, &repeats, &mix, &fall, &wobble, &drive };
        ImageSwitch stereoSwitch { PedalAssets::mode_stereo_png, PedalAssets::mode_stereo_pngSize,
                                   PedalAssets::mode_mono_png, PedalAssets::mode_mono_pngSize };
        ImageSwitch syncSwitch { PedalAssets::sync_on_png, PedalAssets::sync_on_pngSize,
                                 PedalAssets::sync_off_png, PedalAssets::sync_off_pngSize };
        Footswitch footswitch;
        BrandLink brandLink { "Korvane Audio" };
        PresetBar presetBar;
    };

    // A fatal ASSERT inside this void helper only returns from save; the calling test goes on
    // running. The existing file is deleted first because FileOutputStream writes onto the end of
    // a file that already exists.
    void save (const juce::Image& image, const juce::String& name)
    {
        const auto file = juce::File (BRINEFALL_SNAPSHOT_DIR).getChildFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (image, out));
    }

    // Compares the two images pixel by pixel over area. The area must lie inside both images; an
    // empty area gives 0.
    int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }
}

TEST (PedalFace, SnapshotWithEveryWidgetInPlace)
{
    Face face;
    // The arguments are the whole canvas, true to include child components, and a scale of 1,
    // giving a 1106 x 1387 image.
    const auto lit = face.canvas.createComponentSnapshot (face.canvas.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (lit.getWidth(), 1106);
    ASSERT_EQ (lit.getHeight(), 1387);
    save (lit, "pedal-face.png");
    // At scale 0.5 the same face renders 553 pixels wide.
    save (face.canvas.createComponentSnapshot (face.canvas.getLocalBounds(), true, 0.5f), "pedal-face-half.png");

    // No notification is sent, but ledOn reads the toggle at paint time, so the next snapshot
    // already shows the LED dark.
    face.footswitch.setToggleState (true, juce::dontSendNotification);
    const auto bypassed = face.canvas.createComponentSnapshot (face.canvas.getLocalBounds(), true, 1.0f);
    save (bypassed, "pedal-face-bypassed.png");

    // The LED changes the face inside its area and nowhere else.
    EXPECT_GT (differingPixels (lit, bypassed, ledArea), 1000);
    // The band of full-width rows from the top of the face down to the LED's top edge.
    EXPECT_EQ (differingPixels (lit, bypassed, { 0, 0, 1106, ledArea.getY() }), 0);
    // The band of full-width rows from the LED's bottom edge down to the face's bottom at 1387.
    EXPECT_EQ (differingPixels (lit, bypassed, { 0, ledArea.getBottom(), 1106, 1387 - ledArea.getBottom() }), 0);
}
