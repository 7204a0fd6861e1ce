#include "tests/editor/EditorFixture.h"
#include "presets/XmlText.h"
#include "tests/support/HostileFiles.h"
#include "tests/update/AllocationFailure.h"
#include "tests/update/FeedServer.h"
#include "tests/update/OpenerStandIn.h"

using namespace editortest;
using feedtest::FeedServer;

namespace
{
    constexpr juce::int64 day = 86'400'000;

    class EditorUpdate : public EditorTest
    {
    protected:
        static bool waitForRequest (const FeedServer& server)
        {
            return pumpUntil ([&] { return server.requestCount() > 0; }, 5000);
        }

        // Until the shared checker's run has ended and its completion and change messages are in.
        static bool finishRun()
        {
            juce::SharedResourcePointer<UpdateChecker> checker;
            const bool ended = pumpUntil ([&] { return ! checker->isThreadRunning(); }, 9000);

            // The completion the run posted, then the change message the completion sends.
            testsupport::deliverQueuedMessages();
            testsupport::deliverQueuedMessages();
            return ended;
        }
    };
}

TEST_F (EditorUpdate, ButtonShowsTheCachedResultAtOnceOnlyForANewerVersion)
{
    struct Case { const char* latest; const char* notes; bool shown; const char* tooltip; };
    const Case cases[] = {
        { "",       "",       false, "" },
        { "1.3.0",  "",       false, "" },
        { "1.2.9",  "notes",  false, "" },
        { "1.4.0",  "",       true,  "Brinefall 1.4.0 is available. Click to open the download page." },
        { "1.10",   "Faster", true,  "Brinefall 1.10 is available: Faster. Click to open the download page." },
        { " 1.4",   "",       true,  "Brinefall  1.4 is available. Click to open the download page." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.latest);
        writeUpdateCache (c.latest, c.notes, juce::Time::currentTimeMillis());
        openEditor (false);

        auto& button = updateButtonOf (*editor);
        EXPECT_EQ (button.isVisible(), c.shown);
        EXPECT_EQ (button.getName(), juce::String ("Update"));
        EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

        if (c.shown)
        {
            EXPECT_EQ (button.versionText, juce::String (c.latest)) << "kept as stored, not trimmed";
            EXPECT_EQ (button.getTooltip(), juce::String (c.tooltip));
        }
        else
        {
            EXPECT_TRUE (button.versionText.isEmpty());
        }

        // A check made just now is not repeated.
        EXPECT_FALSE (juce::SharedResourcePointer<UpdateChecker>()->isThreadRunning());
        EXPECT_TRUE (button.onClick != nullptr);
        closeEditor();
    }
}

TEST_F (EditorUpdate, OpeningStartsADueCheckAndTheAnswerReachesTheButton)
{
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0","url":"","notes":"Longer tails"})"));
    UpdateChecker::updateFeedUrl = server.address();
    writeUpdateCache ("1.3.0", "", juce::Time::currentTimeMillis() - day);

    openEditor (false);
    auto& button = updateButtonOf (*editor);
    EXPECT_FALSE (button.isVisible());

    ASSERT_TRUE (waitForRequest (server));
    ASSERT_TRUE (finishRun());
    EXPECT_TRUE (button.isVisible());
    EXPECT_EQ (button.versionText, juce::String ("1.4.0"));
    EXPECT_EQ (button.getTooltip(), juce::String ("Brinefall 1.4.0 is available: Longer tails. Click to open the download page."));
    EXPECT_EQ (server.requestCount(), 1);

    // Any later change message makes it look again; an answer that is not newer hides it and
    // leaves its text as it was.
    juce::SharedResourcePointer<UpdateChecker> checker;
    checker->latest = "1.3.0";
    checker->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return ! button.isVisible(); }));
    EXPECT_EQ (button.versionText, juce::String ("1.4.0"));
}

TEST_F (EditorUpdate, TwoEditorsShareOneCheckerAndOneRun)
{
    FeedServer server (FeedServer::feed (R"({"latest":"1.5.0"})", 800));
    UpdateChecker::updateFeedUrl = server.address();
    removeFolder (UpdateChecker::cacheFile().getParentDirectory());

    openEditor (false);
    ASSERT_TRUE (waitForRequest (server));

    // A second plug-in instance opens its editor while the check runs: it joins the same checker
    // and starts nothing.
    DropwakeProcessor secondProcessor;
    auto second = std::make_unique<DropwakeEditor> (secondProcessor);

    ASSERT_TRUE (finishRun());
    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_TRUE (updateButtonOf (*editor).isVisible());
    EXPECT_TRUE (updateButtonOf (*second).isVisible());
    EXPECT_EQ (updateButtonOf (*second).versionText, juce::String ("1.5.0"));

    // Closing one leaves the checker to the other, which still hears its change messages.
    closeEditor();
    {
        juce::SharedResourcePointer<UpdateChecker> checker;
        checker->latest = "1.3.0";
        checker->sendChangeMessage();
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! updateButtonOf (*second).isVisible(); }));

    // Closing both deletes it: the next editor's checker reads the cache file again.
    second.reset();
    writeUpdateCache ("1.6.0", "", juce::Time::currentTimeMillis());
    openEditor (false);
    EXPECT_TRUE (updateButtonOf (*editor).isVisible());
    EXPECT_EQ (updateButtonOf (*editor).versionText, juce::String ("1.6.0"));
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (EditorUpdate, TheOnlyEditorClosingDuringASlowCheckLeavesNoCacheBehind)
{
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0"})", 1500));
    UpdateChecker::updateFeedUrl = server.address();
    removeFolder (UpdateChecker::cacheFile().getParentDirectory());

    openEditor();
    ASSERT_TRUE (waitForRequest (server));
    closeEditor();

    // The server answers and the request's thread, left to end on its own, takes the answer and
    // ends; anything it posted is delivered.
    ASSERT_TRUE (pumpUntil ([] { return UpdateChecker::requestsInFlight() == 0; }))
        << "the request was still running 10 s after the editor closed";
    testsupport::deliverQueuedMessages();
    EXPECT_FALSE (UpdateChecker::cacheFile().exists());
    EXPECT_FALSE (UpdateChecker::cacheFile().getParentDirectory().exists());

    // Nothing was stored, so the next editor checks again.
    openEditor (false);
    EXPECT_TRUE (pumpUntil ([&] { return server.requestCount() == 2; }, 5000));
    EXPECT_TRUE (finishRun());
    EXPECT_TRUE (UpdateChecker::cacheFile().existsAsFile());
}

TEST_F (EditorUpdate, AnEditorMadeAndReleasedJustBeforeTheRealOneLeavesItsCheckToIt)
{
    // Hosts built on the framework ask whether there is an editor by making one and releasing it
    // at once, just before they open the editor itself. The check the first one started is taken
    // over by the second: one request, and its answer stored.
    struct Case { const char* what; bool requestOut; };

    const Case cases[] = {
        { "released once its request is out", true  },
        { "released at once",                 false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (pumpUntil ([] { return UpdateChecker::requestsInFlight() == 0; }, 12000)) << "an earlier request still runs";

        FeedServer server (FeedServer::feed (R"({"latest":"1.4.0"})", 1000));
        UpdateChecker::updateFeedUrl = server.address();
        removeFolder (UpdateChecker::cacheFile().getParentDirectory());

        openEditor (false);

        if (c.requestOut)
            ASSERT_TRUE (waitForRequest (server));

        closeEditor();
        openEditor (false);

        EXPECT_TRUE (pumpUntil ([] { return UpdateChecker::cacheFile().existsAsFile(); }, 9000))
            << "no answer was stored; the server saw " << server.requestCount() << " requests";
        ASSERT_TRUE (finishRun());
        EXPECT_EQ (server.requestCount(), 1);
        EXPECT_TRUE (updateButtonOf (*editor).isVisible());
        EXPECT_EQ (updateButtonOf (*editor).versionText, juce::String ("1.4.0"));
        closeEditor();
    }
}

TEST_F (EditorUpdate, ClickingTheUpdateButtonOpensTheFeedsHttpsPageOrElseTheDownloadPage)
{
    const openertest::OpenerStandIn opener;
    const juce::String defaultPage = UpdateChecker::defaultDownloadPage;

    struct Case { const char* what; juce::String url; juce::String opens; };

    const Case cases[] = {
        { "https page",  "https://example.test/get?v=1.4.0", "https://example.test/get?v=1.4.0" },
        { "empty",       "",                                 defaultPage },
        { "plain http",  "http://example.test/get",          defaultPage },
        { "ftp",         "ftp://example.test/get",           defaultPage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeUpdateCache ("1.4.0", "", juce::Time::currentTimeMillis(), c.url);
        auto& shown = openEditor();
        auto& button = updateButtonOf (shown);
        ASSERT_TRUE (button.isVisible());

        click (shown, button, button.getLocalBounds().getCentre().toFloat());
        testsupport::deliverQueuedMessages();

        const auto call = opener.nextCall();
        ASSERT_TRUE (call.has_value()) << "nothing was opened";
        ASSERT_EQ (call->arguments.size(), 1);
        EXPECT_EQ (call->arguments[0], c.opens);
        EXPECT_FALSE (opener.nextCall (200).has_value()) << "opened twice";
        closeEditor();
    }
}

TEST_F (EditorUpdate, ACheckThatThrowsLeavesNothingForTheLastEditorsClose)
{
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0"})", 400));
    UpdateChecker::updateFeedUrl = server.address();
    writeUpdateCache ("1.3.0", "", juce::Time::currentTimeMillis() - day);

    openEditor (false);
    ASSERT_TRUE (waitForRequest (server));

    // The check's next allocation fails, as a huge declared length made one fail: it comes once
    // the answer is in and the check goes on to read it.
    const auto failuresBefore = allocationfailure::failures();
    allocationfailure::failNextOn ("Brinefall update check");
    const bool ended = finishRun();
    allocationfailure::cancel();
    ASSERT_TRUE (ended);
    EXPECT_EQ (allocationfailure::failures(), failuresBefore + 1) << "the check never allocated";

    // The last editor closes: the checker's destructor must find nothing of the failed check.
    closeEditor();
    testsupport::deliverQueuedMessages();
    EXPECT_FALSE (UpdateChecker::cacheFile().loadFileAsString().contains ("1.4.0"));

    // Nothing was stored, so the next editor checks again and this time takes the answer.
    openEditor (false);
    ASSERT_TRUE (pumpUntil ([&] { return server.requestCount() == 2; }, 5000));
    ASSERT_TRUE (finishRun());
    EXPECT_TRUE (updateButtonOf (*editor).isVisible());
}

TEST_F (EditorUpdate, ACacheThatIsNoFileToReadCountsAsNoCacheWhenAnEditorOpens)
{
    // The check that the missing cache makes due gets an answer that stores nothing, so that every
    // case finds its own cache file as it was made.
    FeedServer server (FeedServer::feed (R"({"latest":""})"));
    UpdateChecker::updateFeedUrl = server.address();

    const auto file = UpdateChecker::cacheFile();
    const juce::String attributes ("latest=\"1.9.0\" url=\"https://example.test/get\" notes=\"\" checked=\""
                                   + juce::String (juce::Time::currentTimeMillis()) + "\"");
    const auto cache = "<UPDATE " + attributes + "/>";

    struct Case { const char* what; std::function<bool()> make; bool read; };
    std::vector<Case> cases = {
        { "nested to the bound",    [&] { return file.replaceWithText (hostile::nestedXml (xmltext::maxDepth, "UPDATE", attributes)); }, true },
        { "just within the bound",  [&] { return hostile::makeSparse (file, (juce::int64) UpdateChecker::maxCacheBytes, cache); }, true },
        { "nested 70,000 deep",     [&] { return file.replaceWithText (hostile::nestedXml (70000, "UPDATE", attributes)); }, false },
        { "a named pipe",           [&] { return hostile::makePipe (file); }, false },
        { "a link to /dev/zero",    [&] { return juce::File ("/dev/zero").createSymbolicLink (file, false); }, false },
        { "a sparse 1 GiB file",    [&] { return hostile::makeSparse (file, (juce::int64) 1 << 30, cache); }, false },
        { "just over the bound",    [&] { return hostile::makeSparse (file, (juce::int64) UpdateChecker::maxCacheBytes + 1, cache); }, false },
        { "not strict UTF-8",       [&] { return file.replaceWithText ("<UPDATE " + attributes + " x=\"\xed\xa0\x80\"/>"); }, false },
    };

    // Texts of the whole bound on which the framework's parser searched the rest of the text again
    // from one place after another, for minutes inside the editor's opening. Some it took, with the
    // attributes that come first; each is now no cache. Beside them a text as long whose searches
    // find what they look for is read.
    const auto bound = UpdateChecker::maxCacheBytes;
    const auto forms = hostile::searchesThatFindNothing ("UPDATE", attributes, bound);

    for (const auto& form : forms)
        cases.push_back ({ form.what, [&file, text = form.text] { return file.replaceWithText (text); }, false });

    const auto cutAtAClosingTag = hostile::repeatedUpTo (bound, "<UPDATE " + attributes + "><a></a", "x", {});
    const auto commented = hostile::repeatedUpTo (bound, "<UPDATE " + attributes + ">", "<!-- a & b -->", "</UPDATE>");
    cases.push_back ({ "a closing tag with no '>'",      [&] { return file.replaceWithText (cutAtAClosingTag); }, false });
    cases.push_back ({ "comments that close, to the bound", [&] { return file.replaceWithText (commented); }, true });

    ASSERT_LE ((size_t) hostile::nestedXml (70000, "UPDATE", attributes).getNumBytesAsUTF8(), UpdateChecker::maxCacheBytes);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        removeFolder (file.getParentDirectory());
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (c.make());

        const auto peak = hostile::peakMemoryKiB();
        const auto requests = server.requestCount();

        {
            hostile::PipeWatch watch (file, 10000);
            openEditor (false);
            EXPECT_FALSE (watch.finish()) << "the editor's opening blocked on a pipe until it was freed after 10 s";
        }

        EXPECT_LT (hostile::peakMemoryKiB() - peak, 64 * 1024) << "peak memory grew by KiB";

        auto& button = updateButtonOf (*editor);
        EXPECT_EQ (button.isVisible(), c.read);

        // Without a cache a check is due; with one made just now, none.
        ASSERT_TRUE (finishRun());
        EXPECT_EQ (server.requestCount() - requests, c.read ? 0 : 1);
        closeEditor();
    }
}
