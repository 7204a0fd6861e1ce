#include <gtest/gtest.h>

#include "editor/PedalStyle.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/update/OpenerStandIn.h"
#include "update/DesktopLauncher.h"
#include "update/UpdateButton.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
    // The address every refused URL falls back to in the download-page rows.
    const juce::String defaultPage = UpdateChecker::defaultDownloadPage;
}

TEST (UpdateVersion, IsNewerThanOwnVersionOnlyWhenAPieceIsGreater)
{
    // Every row below assumes 1.3.0 as the own version, so the test stops at once if that changes.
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
    // The version goes into the tooltip untrimmed, so a leading space gives two spaces after the
    // name, even though the comparison trims it.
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
    class OpenerTest : public ::testing::Test
    {
    protected:
        openertest::OpenerStandIn opener;
    };

    // This process's children, zombies included, as /proc lists them.
    std::vector<int> childrenOfThisProcess()
    {
        std::vector<int> children;
        const auto self = juce::String ((int) ::getpid());

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            // The text is cut at the last ')' because a command name may hold spaces or
            // parentheses. After that cut, field 1 is the parent's id.
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            const auto fields = juce::StringArray::fromTokens (afterName, " ", {});

            if (fields.size() > 1 && fields[1] == self)
                children.push_back (entry.getFile().getFileName().getIntValue());
        }

        return children;
    }
}

TEST_F (OpenerTest, DownloadPageOpensTheChosenAddressAsOneArgument)
{
    const auto marks = opener.folder.getChildFile ("ran");
    // The address mixes both forms of command substitution, a separator, &&, a pipe and unbalanced
    // quotes. Each touch would leave a ran1, ran2 or ran3 mark if a shell interpreted it.
    const auto injected = "https://example.test/dl/$(touch " + marks.getFullPathName() + "1)`touch "
                          + marks.getFullPathName() + "2`;touch " + marks.getFullPathName() + "3 && x | y 'q\" \\";

    struct Case { const char* what; juce::String url; juce::String opens; };

    // Https rows, the injected one included, must arrive exactly as given. The others must open
    // the default page.
    const Case cases[] = {
        { "https",                "https://example.test/dl?v=1.4.0&os=linux", "https://example.test/dl?v=1.4.0&os=linux" },
        { "http",                 "http://example.test/dl",                   defaultPage },
        { "empty",                "",                                         defaultPage },
        { "capitalised scheme",   "HTTPS://example.test/dl",                  defaultPage },
        { "shell metacharacters", injected,                                   injected },
    };

    // The one shared checker. Its url is set directly for each row, in place of a fetched feed.
    juce::SharedResourcePointer<UpdateChecker> checker;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        checker->url = c.url;
        openDownloadPage (*checker);

        // nextCall deletes the record it reads, so each row sees only its own start.
        const auto call = opener.nextCall();
        ASSERT_TRUE (call.has_value()) << "the opener was not started";
        ASSERT_EQ (call->arguments.size(), 1);
        EXPECT_EQ (call->arguments[0], c.opens);

        // Whatever else was started with the opener has ended by the time its session has.
        EXPECT_TRUE (openertest::OpenerStandIn::waitForSessionToEnd (call->session)) << "the opener's session still ran after 10 s";
    }

    // Checked after all rows, when every row's session, and any shell it could have run, has
    // ended.
    for (const auto* n : { "1", "2", "3" })
        EXPECT_FALSE (opener.folder.getChildFile (juce::String ("ran") + n).exists()) << "a shell ran part of the address";
}

TEST_F (OpenerTest, AFolderWhoseNameAShellWouldReadIsOpenedAsItIs)
{
    // A documents folder may be called anything; the framework's opener put the path between
    // double quotes inside a /bin/sh command line.
    const auto marks = opener.folder.getChildFile ("ran");
    // The name holds what ends or acts inside double quotes: a double quote, backticks, $(...) and
    // a backslash. It also holds single quotes and a semicolon, which a shell reads when unquoted.
    const auto folder = testsupport::temporaryHome().getChildFile ("Docs \"quoted\" `touch " + marks.getFullPathName()
                                                                    + "1` $(touch " + marks.getFullPathName() + "2) 'x' \\ ;")
                                                    .getChildFile ("Korvane Audio");
    // createDirectory also makes the odd-named parent folder.
    ASSERT_TRUE (folder.createDirectory());

    EXPECT_TRUE (openWithDesktop (folder.getFullPathName()));
    const auto call = opener.nextCall();
    ASSERT_TRUE (call.has_value());
    ASSERT_EQ (call->arguments.size(), 1);
    EXPECT_EQ (call->arguments[0], folder.getFullPathName());

    EXPECT_TRUE (openertest::OpenerStandIn::waitForSessionToEnd (call->session)) << "the opener's session still ran after 10 s";
    EXPECT_FALSE (marks.getSiblingFile ("ran1").exists());
    EXPECT_FALSE (marks.getSiblingFile ("ran2").exists());
    // Deleting the parent removes the odd-named folder along with its child.
    folder.getParentDirectory().deleteRecursively();
}

TEST_F (OpenerTest, TheOpenerRunsInItsOwnSessionWithNoDescriptorOfOursAndIsReaped)
{
    // A descriptor a host left open without close-on-exec, as hosts do.
    const auto marker = opener.folder.getChildFile ("host-descriptor");
    ASSERT_TRUE (marker.replaceWithText ("open"));
    // Opened without O_CLOEXEC, so a child made by a plain fork and exec would inherit it.
    const auto descriptor = ::open (marker.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (descriptor, 0);

    // A launcher that did not start a new session would leave the opener in this one.
    const auto ownSession = juce::String ((int) ::getsid (0));

    // A host may also run with one of its standard descriptors closed; the opener gets all three
    // on /dev/null all the same.
    struct Case { const char* what; int closed; };

    const Case cases[] = {
        { "the host's standard descriptors open", -1 },
        { "the host's standard input closed",     STDIN_FILENO },
        { "the host's standard output closed",    STDOUT_FILENO },
        { "the host's standard error closed",     STDERR_FILENO },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = "https://example.test/" + juce::String (c.closed);

        // The closed descriptor is duplicated first, so it can be put back right after the launch
        // and before any ASSERT can end the case without it.
        const auto saved = c.closed >= 0 ? ::dup (c.closed) : -1;

        if (c.closed >= 0)
            ::close (c.closed);

        const auto opened = openWithDesktop (target);

        if (saved >= 0)
        {
            ::dup2 (saved, c.closed);
            ::close (saved);
        }

        ASSERT_TRUE (opened);
        const auto call = opener.nextCall();
        ASSERT_TRUE (call.has_value());
        ASSERT_EQ (call->arguments.size(), 1);
        EXPECT_EQ (call->arguments[0], target);

        EXPECT_NE (call->session, ownSession);
        EXPECT_TRUE (call->session.isNotEmpty());

        // Whether the host had 0, 1 and 2 open or closed, the opener must find /dev/null there.
        for (const auto* standard : { "0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null" })
            EXPECT_TRUE (call->descriptors.contains (standard)) << call->descriptors.joinIntoString ("; ");

        // The marker's path is the target of the descriptor opened above, so a line ending in it
        // means the opener inherited a host descriptor.
        for (const auto& d : call->descriptors)
            EXPECT_FALSE (d.endsWith (marker.getFullPathName())) << "inherited " << d;
    }

    // A hundred launches in a row make any go-between left unreaped show up in the child count
    // below.
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_TRUE (openWithDesktop ("https://example.test/" + juce::String (i)));

        const auto call = opener.nextCall();
        ASSERT_TRUE (call.has_value());
        ASSERT_EQ (call->arguments.size(), 1);
        EXPECT_EQ (call->arguments[0], "https://example.test/" + juce::String (i));
    }

    ::close (descriptor);

    // Every go-between has been waited for and every opener belongs to the system: nothing is left
    // for this process to reap.
    const auto children = childrenOfThisProcess();
    // The streamed message, and so children.front(), is evaluated only when the expectation fails,
    // that is, when the list is not empty.
    EXPECT_TRUE (children.empty()) << children.size() << " child processes left, the first " << children.front();
}

TEST_F (OpenerTest, FallsBackToAnInstalledBrowserAndFailsWithoutOne)
{
    opener.remove ("xdg-open");
    opener.install ("firefox");
    openertest::OpenerStandIn::usePath (opener.folder.getFullPathName());

    EXPECT_TRUE (openWithDesktop ("https://example.test/"));
    const auto call = opener.nextCall();
    ASSERT_TRUE (call.has_value());
    ASSERT_EQ (call->arguments.size(), 1);
    EXPECT_EQ (call->arguments[0], "https://example.test/");

    // An empty target fails even with a browser at hand.
    EXPECT_FALSE (openWithDesktop (""));

    if (juce::File ("/etc/alternatives/x-www-browser").exists())
        GTEST_SKIP() << "this machine has a system-wide browser";

    opener.remove ("firefox");
    EXPECT_FALSE (openWithDesktop ("https://example.test/"));
    // The short wait shows nothing was started, not even late.
    EXPECT_FALSE (opener.nextCall (500).has_value());
}

TEST_F (OpenerTest, WithPathUnsetTheOpenerIsLookedForInTheSystemsDefaultPath)
{
    // The stand-in is laid over /usr/bin (where /bin leads too) in a mount namespace of one thread
    // of this test, so that only what that thread starts sees it; the machine's folders stay as
    // they are for every other process.
    const auto system = opener.folder.getChildFile ("system-bin");
    ASSERT_TRUE (system.createDirectory());
    ASSERT_TRUE (opener.folder.getChildFile ("xdg-open").moveFileTo (system.getChildFile ("xdg-open")));

    const auto layers = "lowerdir=" + system.getFullPathName() + ":/usr/bin";
    juce::String refused;
    auto opened = false;

    ::unsetenv ("PATH");   // the stand-in's destructor sets it again

    std::thread inNamespace ([&]
    {
        // Mounts are made private first, so the overlay does not spread back to the namespace the
        // thread came from. Each failure is recorded rather than reported, and the skip happens
        // after join, on the test's own thread.
        if (::unshare (CLONE_NEWNS) != 0)
            refused = "a mount namespace of its own";
        else if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refused = "private mounts";
        else if (::mount ("overlay", "/usr/bin", "overlay", MS_RDONLY, layers.toRawUTF8()) != 0)
            refused = "an overlay on /usr/bin";
        else
            opened = openWithDesktop ("https://example.test/unset");

        // errno is per thread, so the reason is added here, on the thread whose call failed.
        if (refused.isNotEmpty())
            refused << " (" << std::strerror (errno) << ")";
    });

    inNamespace.join();

    if (refused.isNotEmpty())
        GTEST_SKIP() << "this process may not make " << refused;

    EXPECT_TRUE (opened);
    const auto call = opener.nextCall();
    ASSERT_TRUE (call.has_value()) << "the opener in the default path was not started";
    ASSERT_EQ (call->arguments.size(), 1);
    EXPECT_EQ (call->arguments[0], "https://example.test/unset");
}

//==============================================================================
// The button draws only its text, in the orange of the palette, brighter under the mouse and
// brightest while pressed.
TEST (UpdateCornerButton, DrawsUpdateAndTheVersionInOrangeAtThreeAlphas)
{
    UpdateCornerButton button;
    // Placed at the origin with its size in the editor, so glyph positions are relative to the
    // button.
    button.setBounds (updateArea.withZeroOrigin());
    button.versionText = "1.4.0";

    EXPECT_EQ (button.getName(), juce::String ("Update"));
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    struct Case { bool highlighted, down; juce::uint32 argb; };
    // Alpha rises from idle to highlighted to pressed. Pressed wins over highlighted, so both
    // pressed rows expect the same colour.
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
        // Records every drawing call. The Graphics lives in its own scope so it is gone before the
        // recording is checked.
        editortest::RecordingContext context (image);
        {
            juce::Graphics g (context);
            button.paintButton (g, c.highlighted, c.down);
        }

        // Every recorded item must be a glyph: no background, outline or other shape.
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
    // A version far wider than the button's area, so the text must be shortened.
    button.versionText = "1.4.0-with-a-very-long-build-name-that-cannot-fit";

    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    editortest::RecordingContext context (image);
    {
        juce::Graphics g (context);
        button.paintButton (g, false, false);
    }

    const auto glyphs = context.ofKind (editortest::Drawn::glyph);
    ASSERT_FALSE (glyphs.empty());
    // "UPDATE " plus the version, less its one space, is the glyph count of an uncut draw. Fewer
    // than that means characters were dropped.
    EXPECT_LT (glyphs.size(), (size_t) (juce::String ("UPDATE ") + button.versionText).length() - 1);

    for (const auto& glyph : glyphs)
    {
        // Each glyph's origin lies between the left edge and the width of the area.
        EXPECT_GE (glyph.transform.getTranslationX(), 0.0f);
        EXPECT_LE (glyph.transform.getTranslationX(), (float) updateArea.getWidth());
    }
}
