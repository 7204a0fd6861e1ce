#include <gtest/gtest.h>

#include "editor/PedalStyle.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "update/BrowserLauncher.h"
#include "update/UpdateButton.h"

#include <cstdlib>
#include <optional>

namespace
{
    const juce::String defaultPage = UpdateChecker::defaultDownloadPage;
}

TEST (UpdateVersion, IsNewerThanOwnVersionOnlyWhenAPieceIsGreater)
{
    ASSERT_STREQ (ownVersion, "1.3.0");

    struct Case { const char* latest; bool newer; };

    const Case cases[] = {
        { "",              false },
        { "1.3.0",         false },
        { "1.3",           false },   // missing pieces count 0
        { "1.3.0.0",       false },
        { "1.3.0.1",       true  },
        { "1.2.9",         false },
        { "1.4",           true  },
        { "1.10.0",        true  },   // compared as numbers, not text
        { "2",             true  },
        { "0.9.9",         false },
        { "1.3.0-beta",    false },   // the third piece reads as 0
        { "1.4.0-beta",    true  },
        { "v1.4.0",        false },   // the first piece reads as 0
        { "1..4",          false },   // the empty second piece reads as 0
        { " 1.3.0 ",       false },   // compared trimmed
        { " 1.4",          true  },
        { "1.3.",          false },   // an empty last piece is a 0
        { "1.3.-1",        false },
        { "1. 4",          true  },   // white space before a piece's digits is skipped
        { "   ",           false },
        { "1.99999999999", true  },   // beyond the int range: held at its top, still greater
        { "1.-99999999999", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isNewerVersion (c.latest), c.newer) << "latest \"" << c.latest << "\"";

    // The own version is split the same way.
    EXPECT_TRUE (isNewerVersion ("1.3.0.1", "1.3"));
    EXPECT_FALSE (isNewerVersion ("1.3", "1.3.0.0"));
}

TEST (UpdateVersion, TooltipNamesTheVersionAndAnyNotes)
{
    EXPECT_EQ (updateTooltip ("1.4.0", ""), "Brinefall 1.4.0 is available. Click to open the download page.");
    EXPECT_EQ (updateTooltip ("1.4.0", "Faster fall, new presets"),
               "Brinefall 1.4.0 is available: Faster fall, new presets. Click to open the download page.");
    EXPECT_EQ (updateTooltip (" 1.4", ""), "Brinefall  1.4 is available. Click to open the download page.");
}

TEST (UpdateVersion, DownloadPageIsTheFeedsAddressOnlyWhenItIsHttps)
{
    struct Case { const char* url; juce::String opens; };

    const Case cases[] = {
        { "https://example.test/dl?v=1.4",  "https://example.test/dl?v=1.4" },
        { "http://example.test/dl",         defaultPage },
        { "",                               defaultPage },
        { "HTTPS://example.test/dl",        defaultPage },
        { "Https://example.test/dl",        defaultPage },
        { " https://example.test/dl",       defaultPage },
        { "https:/example.test/dl",         defaultPage },
        { "javascript:alert(1)",            defaultPage },
        { "file:///etc/passwd",             defaultPage },
    };

    for (const auto& c : cases)
        EXPECT_EQ (downloadPageFor (c.url), c.opens) << "url \"" << c.url << "\"";
}

namespace
{
    // Puts a stand-in browser program first on PATH. Each start of it records its arguments, so a
    // test sees exactly what the launcher handed over.
    class BrowserStandIn : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = testsupport::temporaryHome().getChildFile ("browser-stand-in");
            folder.deleteRecursively();
            ASSERT_TRUE (folder.createDirectory());

            savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
            install ("xdg-open");
            usePath (folder.getFullPathName() + ":" + savedPath);
        }

        void TearDown() override
        {
            usePath (savedPath);
            folder.deleteRecursively();
        }

        void install (const juce::String& name) const
        {
            const auto record = record_().getFullPathName();
            const auto script = folder.getChildFile (name);

            ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\n"
                                                 "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" + record + ".part'\n"
                                                 "/bin/mv '" + record + ".part' '" + record + "'\n",
                                                 false, false, "\n"));
            ASSERT_TRUE (script.setExecutePermission (true));
        }

        static void usePath (const juce::String& path) { ::setenv ("PATH", path.toRawUTF8(), 1); }

        juce::File record_() const { return folder.getChildFile ("call"); }

        // The arguments of the stand-in's next start, or nothing when it was not started.
        std::optional<juce::StringArray> nextCall (int waitMs = 5000) const
        {
            for (int i = 0; i < waitMs / 10 && ! record_().existsAsFile(); ++i)
                juce::Thread::sleep (10);

            if (! record_().existsAsFile())
                return std::nullopt;

            juce::MemoryBlock data;
            record_().loadFileAsData (data);
            record_().deleteFile();

            const auto text = data.toString();
            const auto count = text.upToFirstOccurrenceOf ("\n", false, false).getIntValue();

            juce::StringArray arguments;
            const auto* p = static_cast<const char*> (data.getData()) + text.indexOf ("\n") + 1;
            const auto* end = static_cast<const char*> (data.getData()) + data.getSize();

            while (p < end)
            {
                const auto length = std::strlen (p);
                arguments.add (juce::String::fromUTF8 (p, (int) length));
                p += length + 1;
            }

            EXPECT_EQ (arguments.size(), count);
            return arguments;
        }

        juce::File folder;
        juce::String savedPath;
    };
}

TEST_F (BrowserStandIn, DownloadPageOpensTheChosenAddressAsOneArgument)
{
    const auto marks = folder.getChildFile ("ran");
    const auto injected = "https://example.test/dl/$(touch " + marks.getFullPathName() + "1)`touch "
                          + marks.getFullPathName() + "2`;touch " + marks.getFullPathName() + "3 && x | y 'q\" \\";

    struct Case { const char* what; juce::String url; juce::String opens; };

    const Case cases[] = {
        { "https",                "https://example.test/dl?v=1.4.0&os=linux", "https://example.test/dl?v=1.4.0&os=linux" },
        { "http",                 "http://example.test/dl",                   defaultPage },
        { "empty",                "",                                         defaultPage },
        { "capitalised scheme",   "HTTPS://example.test/dl",                  defaultPage },
        { "shell metacharacters", injected,                                   injected },
    };

    juce::SharedResourcePointer<UpdateChecker> checker;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        checker->url = c.url;
        openDownloadPage (*checker);

        const auto call = nextCall();
        ASSERT_TRUE (call.has_value()) << "the browser was not started";
        ASSERT_EQ (call->size(), 1);
        EXPECT_EQ ((*call)[0], c.opens);
    }

    juce::Thread::sleep (200);
    for (const auto* n : { "1", "2", "3" })
        EXPECT_FALSE (folder.getChildFile (juce::String ("ran") + n).exists()) << "a shell ran part of the address";
}

TEST_F (BrowserStandIn, FallsBackToAnInstalledBrowserAndFailsWithoutOne)
{
    folder.getChildFile ("xdg-open").deleteFile();
    install ("firefox");
    usePath (folder.getFullPathName());

    EXPECT_TRUE (openInBrowser ("https://example.test/"));
    const auto call = nextCall();
    ASSERT_TRUE (call.has_value());
    ASSERT_EQ (call->size(), 1);
    EXPECT_EQ ((*call)[0], "https://example.test/");

    EXPECT_FALSE (openInBrowser (""));

    if (juce::File ("/etc/alternatives/x-www-browser").exists())
        GTEST_SKIP() << "this machine has a system-wide browser";

    folder.getChildFile ("firefox").deleteFile();
    EXPECT_FALSE (openInBrowser ("https://example.test/"));
    EXPECT_FALSE (nextCall (500).has_value());
}

//==============================================================================
// The button draws only its text, in the orange of the palette, brighter under the mouse and
// brightest while pressed.
TEST (UpdateCornerButton, DrawsUpdateAndTheVersionInOrangeAtThreeAlphas)
{
    UpdateCornerButton button;
    button.setBounds (updateArea.withZeroOrigin());
    button.versionText = "1.4.0";

    EXPECT_EQ (button.getName(), juce::String ("Update"));
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    struct Case { bool highlighted, down; juce::uint32 argb; };
    const Case cases[] = {
        { false, false, 0xBFFF6A2A },
        { true,  false, 0xF2FF6A2A },
        { false, true,  0xFFFF6A2A },
        { true,  true,  0xFFFF6A2A },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) c.argb));
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        editortest::RecordingContext context (image);
        {
            juce::Graphics g (context);
            button.paintButton (g, c.highlighted, c.down);
        }

        ASSERT_EQ (context.drawn.size(), context.ofKind (editortest::Drawn::glyph).size()) << "only text is drawn";

        // "UPDATE 1.4.0" less its one space, in the 13-high typeface.
        ASSERT_EQ (context.drawn.size(), 11u);

        for (const auto& glyph : context.drawn)
        {
            EXPECT_EQ (glyph.colour().getARGB(), c.argb);
            EXPECT_FLOAT_EQ (glyph.fontHeight, 13.0f);
        }
    }
}

TEST (UpdateCornerButton, CutsAVersionTooLongForItsPlaceShortWithAnEllipsis)
{
    UpdateCornerButton button;
    button.setBounds (updateArea.withZeroOrigin());
    button.versionText = "1.4.0-with-a-very-long-build-name-that-cannot-fit";

    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    editortest::RecordingContext context (image);
    {
        juce::Graphics g (context);
        button.paintButton (g, false, false);
    }

    const auto glyphs = context.ofKind (editortest::Drawn::glyph);
    ASSERT_FALSE (glyphs.empty());
    EXPECT_LT (glyphs.size(), (size_t) (juce::String ("UPDATE ") + button.versionText).length() - 1);

    for (const auto& glyph : glyphs)
    {
        EXPECT_GE (glyph.transform.getTranslationX(), 0.0f);
        EXPECT_LE (glyph.transform.getTranslationX(), (float) updateArea.getWidth());
    }
}
