#include <gtest/gtest.h>

#include "tests/host/PluginHost.h"
#include "tests/support/ScreenPictures.h"
#include "tests/support/TestEnvironment.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The plug-in's editor as a host shows it: the host's window embeds the view of the built bundle,
// resizes it through the view's size checks, and what the X server shows is photographed into the
// build folder for people to look at.
namespace
{
    // The update cache the plug-in shares with every deliverable, marked as checked just now, so
    // that opening the editor makes no network request.
    void markUpdateCheckedNow()
    {
        const auto cache = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                               .getChildFile ("Korvane Audio")
                               .getChildFile ("Brinefall.update");
        ASSERT_TRUE (cache.isAChildOf (testsupport::temporaryHome()));
        ASSERT_TRUE (cache.getParentDirectory().createDirectory());
        juce::XmlElement xml ("UPDATE");
        xml.setAttribute ("latest", "1.3.0");
        xml.setAttribute ("url", "");
        xml.setAttribute ("notes", "");
        xml.setAttribute ("checked", juce::String (juce::Time::currentTimeMillis()));
        ASSERT_TRUE (xml.writeTo (cache));
    }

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

    // The share of pixels that are neither near black nor all one colour's copies: a face drawn.
    double drawnShare (const juce::Image& image)
    {
        int drawn = 0, total = 0;
        for (int y = 0; y < image.getHeight(); y += 4)
            for (int x = 0; x < image.getWidth(); x += 4, ++total)
                drawn += image.getPixelAt (x, y).getBrightness() > 0.08f ? 1 : 0;
        return total > 0 ? (double) drawn / total : 0.0;
    }

    // What the X server shows of the editor, read on a connection of the test's own.
    class EditorOnScreen
    {
    public:
        explicit EditorOnScreen (juce::Component& e) : editor (e) {}
        ~EditorOnScreen() { if (display != nullptr) XCloseDisplay (display); }

        // Waits until the editor's place on the screen, at its size of the moment, shows the
        // plug-in's face painted and unchanged. Between pictures the host's run loop, which also
        // drives the plug-in's own messages and painting, works.
        testsupport::PictureWait settledFace() const
        {
            return testsupport::ScreenWatch ([this] { return testsupport::grabScreen (display, editor.getScreenBounds()); },
                                             [] (int ms) { testsupport::pumpMessages (ms); },
                                             "the hosted editor")
                .settled();
        }

    private:
        juce::Component& editor;
        Display* display = XOpenDisplay (nullptr);

        JUCE_DECLARE_NON_COPYABLE (EditorOnScreen)
    };
}

TEST (HostedEditor, OpensAtItsFirstSizeResizesWithinItsRulesAndIsPhotographed)
{
    markUpdateCheckedNow();
    auto plugin = pluginhost::load();
    ASSERT_NE (plugin, nullptr);

    // Asked before any editor is open, a host makes a view and throws it away.
    EXPECT_TRUE (plugin->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 553);
    EXPECT_EQ (editor->getHeight(), 694);

    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    const EditorOnScreen onScreen (*editor);

    const auto shownSmall = onScreen.settledFace();
    ASSERT_TRUE (shownSmall.reached()) << shownSmall.failure;
    const auto& small = shownSmall.picture;
    ASSERT_EQ (small.getWidth(), 553);
    ASSERT_EQ (small.getHeight(), 694);
    save (small, "host-editor-553x694.png");
    EXPECT_GT (drawnShare (small), 0.5);

    // The largest size is the design size, accepted as it is.
    editor->setSize (1106, 1387);
    const auto shownLarge = onScreen.settledFace();
    EXPECT_EQ (editor->getWidth(), 1106);
    EXPECT_EQ (editor->getHeight(), 1387);
    ASSERT_TRUE (shownLarge.reached()) << shownLarge.failure;
    const auto& large = shownLarge.picture;
    ASSERT_EQ (large.getWidth(), 1106);
    ASSERT_EQ (large.getHeight(), 1387);
    save (large, "host-editor-1106x1387.png");
    EXPECT_GT (drawnShare (large), 0.5);

    // The same face at twice the size: a spot of the small picture matches the large one's.
    const auto a = small.getPixelAt (276, 347), b = large.getPixelAt (552, 694);
    EXPECT_NEAR (a.getBrightness(), b.getBrightness(), 0.15f);

    // A request the ratio cannot meet is brought within the limits at the ratio.
    editor->setSize (1200, 900);
    const auto withinTheLimits = [&]
    {
        return editor->getWidth() <= 1106 && editor->getWidth() >= 387 && editor->getHeight() <= 900 && editor->getHeight() >= 485
               && std::abs ((double) editor->getWidth() * 1387.0 / 1106.0 - (double) editor->getHeight()) <= 2.0;
    };
    testsupport::pumpUntil (withinTheLimits, 10000);
    EXPECT_LE (editor->getWidth(), 1106);
    EXPECT_GE (editor->getWidth(), 387);
    EXPECT_LE (editor->getHeight(), 900);
    EXPECT_GE (editor->getHeight(), 485);
    EXPECT_NEAR ((double) editor->getWidth() * 1387.0 / 1106.0, (double) editor->getHeight(), 2.0);

    plugin->editorBeingDeleted (editor.get());
    editor.reset();

    // The plug-in's copy of the framework keeps the face's pictures in its image cache, whose
    // timer lets them go some seconds after the last editor closed. On Linux the framework's
    // plug-in client serves the plug-in's messages on a thread of its own once no view is open,
    // and unloading the plug-in while that timer still runs trips a framework assertion. A host
    // that unloads a plug-in seconds after closing its editor meets it too (Debug builds only).
    // The cache lets a picture go 5 s after its last use and looks every 2 s; nothing outside the
    // plug-in shows when it has emptied, so the test waits out that span, with a margin.
    testsupport::pumpMessages (7500);
}
