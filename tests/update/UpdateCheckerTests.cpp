/*
 * Tests UpdateChecker, the shared object that fetches a JSON update feed on its own thread, keeps
 * latest, url, notes and the time of the last success, writes them to an XML cache file and
 * broadcasts a change. Each test points the static updateFeedUrl at a local FeedServer, takes the
 * checker through juce::SharedResourcePointer, calls startCheckIfDue and then runs the message
 * loop with finishRun, because the run's result reaches the checker only through messages. The
 * fixture waits for requestsInFlight to reach zero before and after every test and deletes the
 * cache folder, so a request or cache from one test cannot leak into the next. Most tests are
 * tables of cases, each named with SCOPED_TRACE, and some print measured times and memory growth
 * to the log.
 */
#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"
#include "tests/update/FeedServer.h"
#include "tests/update/SlowResolver.h"
#include "tests/update/TlsServer.h"
#include "update/UpdateChecker.h"

#include <limits>
#include <string>

#include <sys/resource.h>

using feedtest::FeedServer;

namespace
{
    using SharedChecker = juce::SharedResourcePointer<UpdateChecker>;

    // Milliseconds in 24 hours (24 × 60 × 60 × 1000). The due test treats a success exactly this
    // old as due.
    constexpr juce::int64 day = 86'400'000;

    // Counts broadcasts, so a test can require exactly one after a stored answer and none after a
    // failed or abandoned run.
    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };

    // The start value must come from getMillisecondCounterHiRes as well; mixing it with
    // currentTimeMillis would compare unrelated clocks.
    double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

    // Runs the message loop until the check's thread has ended, then a little longer so that its
    // completion step and the change message it sends are delivered. False when the run outlives
    // the limit.
    bool finishRun (UpdateChecker& checker, int limitMs = 9000)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // isThreadRunning turns false as soon as the run's thread returns, but the result is
        // applied only when its posted message is handled, so pumping continues until then.
        while (checker.isThreadRunning())
        {
            // The limit is checked before each 10 ms pump, so the loop overruns it by at most
            // about one pump.
            if (millisecondsSince (start) > limitMs)
                return false;

            testsupport::pumpMessages (10);
        }

        // The completion the run posted, then the change message the completion sends.
        testsupport::deliverQueuedMessages();
        // Returning only after both deliveries lets callers assert on fields and listener counts
        // straight away.
        testsupport::deliverQueuedMessages();
        return true;
    }

    // Waits until no request of an earlier check is left running; while one is, no check starts
    // another.
    bool waitForRequestsToEnd (int limitMs = 12000)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // requestsInFlight is static and counts requests across all checker instances, including
        // requests whose checker has already been destroyed, as the hung-lookup test shows.
        while (UpdateChecker::requestsInFlight() > 0)
        {
            if (millisecondsSince (start) > limitMs)
                return false;

            testsupport::pumpMessages (10);
        }

        return true;
    }

    // Waits, running the message loop, until the server has received its first request.
    bool waitForRequest (const FeedServer& server)
    {
        // Gives up after at most 500 pumps of 10 ms, about five seconds.
        for (int i = 0; i < 500 && server.requestCount() == 0; ++i)
            testsupport::pumpMessages (10);

        return server.requestCount() > 0;
    }

    // ASSERT_TRUE in a void helper returns only from the helper. The calling test keeps running
    // after a failed write and fails later on its own checks.
    void writeCache (const juce::String& text)
    {
        // The folder has to be made first, because SetUp deletes it.
        ASSERT_TRUE (UpdateChecker::cacheFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (UpdateChecker::cacheFile().replaceWithText (text));
    }

    // Builds a cache with fixed url and notes texts and a chosen checked time. Failure tests
    // compare the checker's fields with these values to show that a run which failed left the
    // loaded state alone. For example, cachedCheck (5) gives an UPDATE element whose checked
    // attribute is "5".
    juce::String cachedCheck (juce::int64 checked, const juce::String& latest = "1.3.5")
    {
        return "<UPDATE latest=\"" + latest + "\" url=\"https://example.test/old\" notes=\"old notes\" checked=\""
               + juce::String (checked) + "\"/>";
    }

    // Every test starts without a cache file and with the checker pointed at its own server.
    class UpdateCheckerTest : public ::testing::Test
    {
    protected:
        // Waiting comes first so that a request still running from an earlier test can neither
        // block this test's check nor write a cache after the deletion.
        void SetUp() override
        {
            ASSERT_TRUE (waitForRequestsToEnd());
            // deleteRecursively covers a folder. deleteFile covers the plain file that the
            // unwritable-cache test leaves where the folder should be.
            UpdateChecker::cacheFile().getParentDirectory().deleteRecursively();
            UpdateChecker::cacheFile().getParentDirectory().deleteFile();
        }

        void TearDown() override
        {
            EXPECT_TRUE (waitForRequestsToEnd());
            // updateFeedUrl is static. Without this reset the next fixture would capture a local
            // server's address as shippedFeed, and checks would aim at a server that no longer
            // exists.
            UpdateChecker::updateFeedUrl = shippedFeed;
            UpdateChecker::cacheFile().getParentDirectory().deleteRecursively();
            UpdateChecker::cacheFile().getParentDirectory().deleteFile();
        }

        // The server must outlive every check that uses this address.
        static void useServer (const FeedServer& server) { UpdateChecker::updateFeedUrl = server.address(); }

        // Captured when the fixture is constructed, before the test body changes the static, so it
        // holds the shipped address.
        const juce::String shippedFeed = UpdateChecker::updateFeedUrl;
    };
}

// Pins the shipped feed address, the download page and the cache location. It also requires the
// cache path to lie under the test environment's temporary home.
TEST_F (UpdateCheckerTest, ShippedAddressesAreHttpsOnTheMakersSite)
{
    EXPECT_EQ (shippedFeed, juce::String ("https://") + ProductInfo::webHost + "/updates/brinefall.json");
    EXPECT_EQ (juce::String (UpdateChecker::defaultDownloadPage), juce::String ("https://") + ProductInfo::webHost + "/download.html");

    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    // The cache sits in a vendor folder under the user's application-data directory.
    EXPECT_EQ (UpdateChecker::cacheFile(), appData.getChildFile ("Korvane Audio").getChildFile ("Brinefall.update"));
    EXPECT_TRUE (UpdateChecker::cacheFile().isAChildOf (testsupport::temporaryHome()));
}

// The full success path: one request, one broadcast, the stored fields, the exact cache text, and
// a day with no further checks, even across a new checker.
TEST_F (UpdateCheckerTest, FirstCheckStoresTheAnswerWritesTheCacheAndBroadcastsOnce)
{
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0","url":"","notes":""})"));
    useServer (server);

    // Held through a unique_ptr so it can be released partway through. The later SharedChecker is
    // then a new instance that has to load the cache file.
    auto holder = std::make_unique<SharedChecker>();
    auto& checker = *holder;
    // State before any check: latest empty, url set to the default download page, and checked 0.
    EXPECT_TRUE (checker->latest.isEmpty());
    EXPECT_EQ (checker->url, juce::String (UpdateChecker::defaultDownloadPage));
    EXPECT_EQ (checker->checked, 0);

    ChangeCounter changes;
    checker->addChangeListener (&changes);

    const auto before = juce::Time::currentTimeMillis();
    // With no cache, checked is 0 and a check is due. startCheckIfDue returns true only when it
    // starts a run.
    ASSERT_TRUE (checker->startCheckIfDue());
    ASSERT_TRUE (finishRun (*checker));
    const auto after = juce::Time::currentTimeMillis();
    checker->removeChangeListener (&changes);

    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (server.requestCount(), 1);
    // The request line asks for the path taken from the address, over HTTP/1.1.
    EXPECT_TRUE (server.lastRequest().startsWith ("GET /updates/brinefall.json HTTP/1.1\r\n"));
    // With no-cache set, a cache between client and server must not answer with a stale feed.
    EXPECT_TRUE (server.lastRequest().contains ("\r\nCache-Control: no-cache\r\n"));

    EXPECT_EQ (checker->latest, "1.4.0");
    // An empty url in the feed keeps the default download page instead of storing an empty text.
    EXPECT_EQ (checker->url, juce::String (UpdateChecker::defaultDownloadPage));
    EXPECT_EQ (checker->notes, "");
    // checked is wall-clock time taken during the run, so it must fall between the two readings
    // around it.
    EXPECT_GE (checker->checked, before);
    EXPECT_LE (checker->checked, after);

    // The framework's default text form: declaration, CR LF line ends, attributes in order.
    const auto text = UpdateChecker::cacheFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Once every CR LF is removed, no bare LF may remain, so every line end is CR LF.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << text;

    // Searches for a leading space plus name plus '="', so a name is matched only as a whole
    // attribute name.
    const auto positionOf = [&] (const char* attribute) { return text.indexOf (juce::String (" ") + attribute + "=\""); };
    EXPECT_LT (positionOf ("latest"), positionOf ("url"));
    EXPECT_LT (positionOf ("url"), positionOf ("notes"));
    EXPECT_LT (positionOf ("notes"), positionOf ("checked"));
    EXPECT_TRUE (text.contains ("checked=\"" + juce::String (checker->checked) + "\"")) << text;

    const auto xml = juce::XmlDocument::parse (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "UPDATE");
    // Exactly four attributes: none missing and none extra.
    ASSERT_EQ (xml->getNumAttributes(), 4);
    const char* order[] = { "latest", "url", "notes", "checked" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
    EXPECT_EQ (xml->getNumChildElements(), 0);

    // Checked just now: no further check for a day, in this checker or the next one.
    EXPECT_FALSE (checker->startCheckIfDue());
    // Saved before the release, because the next checker must load this same value from the cache.
    const auto checkedAt = checker->checked;
    // Releasing the only holder destroys the shared checker.
    holder.reset();

    // A new instance built from the cache alone. Its check is not due, and the server still counts
    // one request.
    SharedChecker next;
    EXPECT_EQ (next->latest, "1.4.0");
    EXPECT_EQ (next->checked, checkedAt);
    EXPECT_FALSE (next->startCheckIfDue());
    EXPECT_EQ (server.requestCount(), 1);
}

// The due rule: a check starts when at least a day has passed since the recorded success. A
// success recorded ahead of the clock blocks checks until a day after that recorded time.
TEST_F (UpdateCheckerTest, ChecksWhenTheLastSuccessIsADayOld)
{
    // A fixed clock value passed to startCheckIfDue, so the cases do not depend on the real time.
    constexpr juce::int64 now = 1'700'000'000'000;
    constexpr juce::int64 setBack = now + 3'600'000;   // a check recorded an hour ahead of the clock

    struct Case { const char* what; juce::String checkedText; juce::int64 now; bool starts; };

    // Trace with now = 1'700'000'000'000. "Exactly a day ago" stores 1'699'913'600'000, the
    // difference is 86'400'000, equal to day, so a check starts. One millisecond later the
    // difference is 86'399'999 and no check starts. The last two rows rely on the cache reader
    // clamping out-of-range texts to the int64 limits.
    const Case cases[] = {
        { "exactly a day ago",                  juce::String (now - day),     now,                  true  },
        { "a millisecond short of a day",       juce::String (now - day + 1), now,                  false },
        { "never checked",                      "0",                          now,                  true  },
        { "clock set back",                     juce::String (setBack),       now,                  false },
        { "clock set back, not yet a day on",   juce::String (setBack),       setBack + day - 1,    false },
        { "clock set back, a day on",           juce::String (setBack),       setBack + day,        true  },
        { "far past, beyond the 64-bit range",  "-99999999999999999999",      now,                  true  },
        { "far future, beyond the 64-bit range", "99999999999999999999",      now,                  false },
    };

    // An answer that stores nothing, so every case sees only its own cache file.
    FeedServer server (FeedServer::feed (R"({"latest":""})"));
    // Every case uses the same server. Its answer stores nothing, so each case sees only the cache
    // file it wrote.
    useServer (server);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Swaps the chosen checked text into the standard cache and keeps the other attributes.
        writeCache (cachedCheck (0).replace ("checked=\"0\"", "checked=\"" + c.checkedText + "\""));

        // The previous iteration's checker was destroyed at the end of its loop body, so this new
        // instance loads the file just written.
        SharedChecker checker;
        const auto requestsBefore = server.requestCount();

        // Reading isThreadRunning right after the call shows that startCheckIfDue starts the
        // thread itself, not through a queued message.
        EXPECT_EQ (checker->startCheckIfDue (c.now), c.starts);
        EXPECT_EQ (checker->isThreadRunning(), c.starts);
        // finishRun returns true at once when no thread was started.
        ASSERT_TRUE (finishRun (*checker));
        // Compares the request count against its value before this case, so earlier cases'
        // requests do not count.
        EXPECT_EQ (server.requestCount() - requestsBefore, c.starts ? 1 : 0);
    }
}

TEST_F (UpdateCheckerTest, FeedValuesAreTakenAsTrimmedText)
{
    struct Case { const char* what; juce::String feed; const char* latest; juce::String url; const char* notes; };

    const juce::String defaultPage = UpdateChecker::defaultDownloadPage;

    // Values are trimmed of white space, JSON numbers are taken as their text ("2", "7", "1.5"),
    // and a url that is missing or only white space falls back to the default page. The last row
    // shows that the url's scheme is stored as sent and not checked.
    const Case cases[] = {
        { "padded texts",           "{\"latest\":\"  1.4.0 \\n\",\"url\":\" https://example.test/dl\\t\",\"notes\":\"\\n fixes \"}",
                                    "1.4.0", "https://example.test/dl", "fixes" },
        { "url and notes missing",  R"({"latest":"1.4.0","extra":[1,2]})",                 "1.4.0", defaultPage, "" },
        { "url only white space",   R"({"latest":"1.4.0","url":"   ","notes":"n"})",       "1.4.0", defaultPage, "n" },
        { "numbers",                R"({"latest":2,"url":7,"notes":1.5})",                 "2", "7", "1.5" },
        { "plain http kept as sent", R"({"latest":"1.5","url":"http://example.test/x"})",  "1.5", "http://example.test/x", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without this, the cache from the previous case would make the new checker's check not
        // due.
        UpdateChecker::cacheFile().deleteFile();

        // A new server for each case, destroyed at the end of the iteration.
        FeedServer server (FeedServer::feed (c.feed));
        useServer (server);

        SharedChecker checker;
        ASSERT_TRUE (checker->startCheckIfDue());
        ASSERT_TRUE (finishRun (*checker));

        EXPECT_EQ (checker->latest, c.latest);
        EXPECT_EQ (checker->url, c.url);
        EXPECT_EQ (checker->notes, c.notes);

        // The cache holds the trimmed values too, not the raw feed texts.
        const auto xml = juce::XmlDocument::parse (UpdateChecker::cacheFile());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("latest"), c.latest);
        EXPECT_EQ (xml->getStringAttribute ("url"), c.url);
        EXPECT_EQ (xml->getStringAttribute ("notes"), c.notes);
    }
}

// Redirects over TLS are followed up to three hops. Absolute, scheme-less, relative and fragment
// locations resolve against the current address, and a fourth hop stores nothing.
TEST_F (UpdateCheckerTest, FollowsAtMostThreeHttpsRedirects)
{
    // The answer that the final hop serves in every case.
    const auto good = FeedServer::feed (R"({"latest":"1.4.0"})");
    // A second TLS server, so absolute and scheme-less redirects lead to another host and port.
    FeedServer elsewhere (good, feedtest::tls());
    const auto elsewhereAddress = elsewhere.address ("/feed.json", "https");

    // from: what follows the feed server's host and port in the feed's address. asked: how the
    // last request to the feed server begins, where it is that server's.
    struct Case { const char* what; int redirects; juce::String location; int status; bool stored;
                  // asked stays nullptr where the case does not check the request line.
                  const char* from = "/updates/brinefall.json"; const char* asked = nullptr; };

    // "relative to the folder" resolves against the path's folder and gets the same path again.
    // "from a query without a path" starts from an address with only a query. "to a fragment" must
    // keep the path and query and send no fragment. "four" is one hop past the limit, so nothing
    // is stored.
    const Case cases[] = {
        { "three, to the same path",        3, "/updates/brinefall.json",                                   302, true  },
        { "four",                           4, "/updates/brinefall.json",                                   302, false },
        { "absolute, to another server",    1, elsewhereAddress,                                            301, true  },
        { "without the scheme",             1, elsewhereAddress.fromFirstOccurrenceOf ("https:", false, false), 307, true  },
        { "relative to the folder",         2, "brinefall.json",                                            308, true,
          "/updates/brinefall.json", "GET /updates/brinefall.json HTTP/1.1" },
        { "scheme in capitals",             1, elsewhereAddress.replace ("https://", "HTTPS://"),           303, true  },
        { "from a query without a path",    1, "/updates/brinefall.json",                                   302, true,
          "?v=1.3.0", "GET /updates/brinefall.json HTTP/1.1" },
        { "to a fragment, the query kept",  1, "#latest",                                                   302, true,
          "/updates/brinefall.json?v=1.3.0", "GET /updates/brinefall.json?v=1.3.0 HTTP/1.1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case's server is destroyed at the end of its iteration. A request still in flight
        // from it would make this case's check fail at once.
        ASSERT_TRUE (waitForRequestsToEnd());
        UpdateChecker::cacheFile().deleteFile();

        // Serves c.redirects answers of status c.status to c.location, then the feed, over TLS.
        FeedServer server (FeedServer::redirectsThen (c.redirects, good, c.location, c.status), feedtest::tls());
        UpdateChecker::updateFeedUrl = server.address (c.from, "https");

        SharedChecker checker;
        ASSERT_TRUE (checker->startCheckIfDue());
        ASSERT_TRUE (finishRun (*checker));

        // Past the limit, latest stays empty and no cache file appears.
        EXPECT_EQ (checker->latest, c.stored ? "1.4.0" : "");
        EXPECT_EQ (UpdateChecker::cacheFile().existsAsFile(), c.stored);

        // Only the cases that name a request line check it.
        if (c.asked != nullptr)
            EXPECT_TRUE (server.lastRequest().startsWith (juce::String (c.asked) + "\r\n")) << server.lastRequest();
    }
}

// Every answer here must end the run as a failure within its time limit, without a broadcast and
// with the old cache untouched. The peak memory of the whole table is checked at the end.
TEST_F (UpdateCheckerTest, HostileOrBrokenAnswersEndTheRunAsAFailureWithinTimeAndMemoryBounds)
{
    const std::string feed = R"({"latest":"1.4.0"})";
    // Pads the feed with spaces to exactly the given size. The body stays valid JSON, so only its
    // size can cause a refusal.
    const auto padded = [&] (size_t size) { return feed + std::string (size - feed.size(), ' '); };
    const juce::String ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close";
    const auto declaring = [&] (const juce::String& length) { return ok + "\r\nContent-Length: " + length; };

    // Where the refused redirects lead: neither may see a connection.
    FeedServer plain (FeedServer::feed (feed));
    FeedServer ftp (FeedServer::silent());

    const auto quick = 3000;   // generous, for the sanitizer builds

    // requests defaults to 1. The loop case expects 1 + maxRedirects. The untrusted-certificate
    // case expects 0, because the handshake fails before any request is read.
    struct Case { const char* what; FeedServer::Handler handler; int limitMs; int requests = 1;
                  feedtest::Identity identity = feedtest::Identity::trusted; };

    // A huge declared length must be refused without reading on. Bodies past maxFeedBytes fail
    // whether their length is declared or not. The slow trickle keeps sending bytes, so only the
    // whole-check limit (checkLimitMs) can end it. A short or cut body, a broken last character,
    // deep nesting, and redirects off https must all fail.
    const Case cases[] = {
        { "huge declared length",            FeedServer::raw (declaring ("9000000000000000000"), feed, true), quick },
        { "declared one byte past the bound", FeedServer::raw (declaring ("65537"), padded (65537)), quick },
        { "undeclared body past the bound",  FeedServer::raw (ok, padded (UpdateChecker::maxFeedBytes + 1)), quick },
        { "endless body",                    FeedServer::endless (ok, 16384, 0), quick },
        { "slow trickle",                    FeedServer::endless (ok, 64, 100), UpdateChecker::checkLimitMs + 1000 },
        { "deep nesting",                    FeedServer::raw (ok, std::string (50000, '[')), quick },
        { "deep nesting behind a minus",     FeedServer::raw (ok, "[-\"," + std::string ((size_t) UpdateChecker::maxFeedBytes - 4, '[')), quick },
        { "body cut short of its length",    FeedServer::inTwoParts (declaring ("100"), feed, 300), quick },
        { "character cut off at the end",    FeedServer::raw (ok, "{\"latest\":\"1.4.0\",\"notes\":\"\xe2"), quick },
        { "redirect to http",                FeedServer::redirectsThen (1, FeedServer::feed (feed), plain.address()), quick },
        { "redirect to ftp",                 FeedServer::redirectsThen (1, FeedServer::feed (feed), ftp.address ("/brinefall.json", "ftp")), quick },
        { "redirect loop",                   FeedServer::redirectsThen (1000, FeedServer::feed (feed)), quick, 1 + UpdateChecker::maxRedirects },
        { "certificate nobody vouches for",  FeedServer::feed (feed), quick, 0, feedtest::Identity::untrusted },
    };

    // A day-old success, so a check is due and there is earlier state to keep.
    const auto oldCheck = juce::Time::currentTimeMillis() - 2 * day;
    // Two days old, so a check is due and there is earlier state that a failure must keep.
    const auto oldCache = cachedCheck (oldCheck);

    // ru_maxrss is the process's peak resident size, read here as KiB, the unit Linux uses.
    // Comparing it across the whole table shows whether any case held a large body in memory.
    rusage before {};
    ::getrusage (RUSAGE_SELF, &before);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The previous case's request must have ended, or this check would fail at once for that
        // reason alone.
        ASSERT_TRUE (waitForRequestsToEnd());
        // Rewritten for each case, so a case that changed the cache cannot hide its change in the
        // next case.
        writeCache (oldCache);

        FeedServer server (c.handler, feedtest::tls (c.identity));
        UpdateChecker::updateFeedUrl = server.address ("/updates/brinefall.json", "https");

        SharedChecker checker;
        ChangeCounter changes;
        checker->addChangeListener (&changes);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (checker->startCheckIfDue());
        // EXPECT rather than ASSERT, so a run that overstays still reports the remaining checks.
        EXPECT_TRUE (finishRun (*checker, c.limitMs));
        const auto ms = millisecondsSince (start);
        std::cout << "[ measured ] " << c.what << ": run ended after " << juce::roundToInt (ms) << " ms\n";
        EXPECT_LT (ms, c.limitMs);
        // At least one connection shows that the failure came after contact with the server, not
        // from an unusable address.
        EXPECT_GE (server.connectionCount(), 1);
        EXPECT_EQ (server.requestCount(), c.requests);

        checker->removeChangeListener (&changes);
        // A failure sends no broadcast, keeps the loaded fields and leaves the cache byte for byte
        // unchanged.
        EXPECT_EQ (changes.count, 0);
        EXPECT_EQ (checker->latest, "1.3.5");
        EXPECT_EQ (checker->checked, oldCheck);
        EXPECT_EQ (UpdateChecker::cacheFile().loadFileAsString(), oldCache);
    }

    // The refused redirects never opened a connection to their targets.
    EXPECT_EQ (plain.connectionCount(), 0);
    EXPECT_EQ (ftp.connectionCount(), 0);

    // The largest the process has been, against before the table: the bodies stayed bounded.
    rusage after {};
    ::getrusage (RUSAGE_SELF, &after);
    std::cout << "[ measured ] peak memory grew by " << (after.ru_maxrss - before.ru_maxrss) / 1024 << " MiB\n";
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    const long boundKiB = 512 * 1024;   // the sanitizers keep freed memory for a while
   #else
    const long boundKiB = 64 * 1024;
   #endif
    // Peak growth over all cases must stay under the bound.
    EXPECT_LT (after.ru_maxrss - before.ru_maxrss, boundKiB);
}

// The upper edge of the size cases above: a body of exactly maxFeedBytes with a matching
// Content-Length, read over TLS, is stored.
TEST_F (UpdateCheckerTest, ABodyOfExactlyTheBoundIsReadOverTls)
{
    // The same kind of answer as above, within every bound: the feed is stored.
    const std::string feed = R"({"latest":"1.4.0","notes":"Gr)" "\xc3\xb6\xc3\x9f" R"(er"})";
    // Pads with spaces to exactly maxFeedBytes. feed.size() counts bytes, so the multi-byte
    // characters count by their bytes, not as single characters.
    const auto body = feed + std::string ((size_t) UpdateChecker::maxFeedBytes - feed.size(), ' ');
    FeedServer server (FeedServer::raw ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                        + juce::String (UpdateChecker::maxFeedBytes) + "\r\nConnection: close", body),
                       feedtest::tls());
    UpdateChecker::updateFeedUrl = server.address ("/updates/brinefall.json", "https");

    SharedChecker checker;
    ASSERT_TRUE (checker->startCheckIfDue());
    ASSERT_TRUE (finishRun (*checker));
    EXPECT_EQ (checker->latest, "1.4.0");
    // The notes are decoded as UTF-8, not taken byte by byte.
    EXPECT_EQ (checker->notes, juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f" "er"));
}

// Calls the static readFeed directly, with no network. It must accept only strict UTF-8 that is
// nested at most 16 deep, fits within maxFeedBytes and has nothing but white space after the feed.
TEST_F (UpdateCheckerTest, AFeedIsReadOnlyWhenItIsStrictUtf8ShallowAndWithinTheBound)
{
    const std::string feed = R"({"latest":"1.4.0"})";
    // nested (n) puts n − 1 arrays inside the outer object, n levels in all. nested (16) has 1 +
    // 15 = 16 levels and is accepted. nested (17) reaches 17 and is refused.
    const auto nested = [] (int levels) { return "{\"latest\":\"1.4.0\",\"x\":" + std::string ((size_t) levels - 1, '[') + std::string ((size_t) levels - 1, ']') + "}"; };
    const auto sized = [&] (size_t size) { return feed + std::string (size - feed.size(), ' '); };

    // A start the framework's parser reads leniently, then '[' up to the bound: a stack overflow
    // for the parser unless the check refuses it.
    const auto fooling = [] (const std::string& start) { return start + std::string ((size_t) UpdateChecker::maxFeedBytes - start.size(), '['); };
    // Builds a body by repeating a piece the given number of times.
    const auto repeated = [] (const std::string& piece, int times) { std::string s; while (times-- > 0) s += piece; return s; };

    struct Case { const char* what; std::string body; bool read; };

    // A byte-order mark at the start is skipped, but one alone leaves no feed. Brackets inside
    // strings do not count toward depth. A trailing CR LF is allowed, but any other text after the
    // feed is refused. Single-quoted strings, which are not JSON, are refused too.
    const Case cases[] = {
        { "plain feed",                        feed,                                                          true  },
        { "multi-byte notes",                  "{\"latest\":\"1.4.0\",\"notes\":\"Gr\xc3\xb6\xc3\x9f" "er \xe2\x80\x93 \xf0\x9f\x8e\xb8\"}", true  },
        { "byte-order mark",                   "\xef\xbb\xbf" + feed,                                        true  },
        { "byte-order mark alone",             "\xef\xbb\xbf",                                                false },
        { "lead byte cut off inside a string", "{\"latest\":\"1.4.0\",\"notes\":\"\xe2\x82",                   false },
        { "lead byte cut off after the feed",  feed + "\xf0",                                                 false },
        { "continuation byte alone",           "{\"latest\":\"1.4.0\x80\"}",                                   false },
        { "overlong form",                     "{\"latest\":\"1.4.0\",\"notes\":\"\xc1\x8c\"}",                 false },
        { "surrogate",                         "{\"latest\":\"1.4.0\",\"notes\":\"\xed\xa0\x80\"}",             false },
        { "beyond U+10FFFF",                   "{\"latest\":\"1.4.0\",\"notes\":\"\xf4\x90\x80\x80\"}",         false },
        { "nested 16 deep",                    nested (16),                                                   true  },
        { "nested 17 deep",                    nested (17),                                                   false },
        { "a run of 50000 brackets",           std::string (50000, '['),                                      false },
        { "brackets inside strings",           "{\"latest\":\"1.4.0\",\"notes\":\"\\\"" + std::string (40, '[') + "\",\"x\":[\"" + std::string (40, '{') + "\"]}", true },
        { "brackets after a minus and a quote", fooling ("[-\","),                                    false },
        { "the same with a single quote",      fooling ("{\"latest\":\"1.4.0\",\"x\":-',\"y\":"),           false },
        { "a minus taking a closing bracket",  "{\"latest\":\"1.4.0\",\"x\":[" + repeated ("-],[", 16000) + "}", false },
        { "a single-quoted string",            "{\"latest\":'1.4.0'}",                                 false },
        { "a line end after the feed",         feed + "\r\n",                                          true  },
        { "text after the feed",               feed + " <!-- cached -->",                              false },
        { "exactly the bound",                 sized ((size_t) UpdateChecker::maxFeedBytes),                  true  },
        { "a byte past the bound",             sized ((size_t) UpdateChecker::maxFeedBytes + 1),              false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateChecker::Record record;
        // readFeed's result must agree with the record. On a refusal, latest is left empty.
        EXPECT_EQ (UpdateChecker::readFeed (juce::MemoryBlock (c.body.data(), c.body.size()), record), c.read);
        EXPECT_EQ (record.latest, c.read ? "1.4.0" : "");
    }

    UpdateChecker::Record record;
    // Checked apart from the table, because the table compares only latest. The notes must come
    // back decoded as UTF-8.
    const std::string notes = "{\"latest\":\"1.4.0\",\"notes\":\"Gr\xc3\xb6\xc3\x9f" "er \xf0\x9f\x8e\xb8\"}";
    ASSERT_TRUE (UpdateChecker::readFeed (juce::MemoryBlock (notes.data(), notes.size()), record));
    EXPECT_EQ (record.notes, juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f" "er \xf0\x9f\x8e\xb8"));
}

// A name lookup that hangs must not delay releasing the checker. A later checker takes over the
// hung request instead of starting a second lookup, and runs end by the connection time-out plus
// answerMarginMs.
TEST_F (UpdateCheckerTest, AHungNameLookupNeitherHoldsTheReleaseNorOutlastsTheConnectionTimeOut)
{
    // Lookups under slowresolver's domain are delayed by delayMs.
    UpdateChecker::updateFeedUrl = juce::String ("https://feed.") + slowresolver::slowLookupDomain + "/updates/brinefall.json";
    // The delay must outlast connectionTimeoutMs plus answerMarginMs, or the lookup would finish
    // before the deadlines measured below.
    slowresolver::delayMs = 8000;

    // The only holder lets go while the lookup hangs.
    const auto requested = juce::Time::getMillisecondCounterHiRes();
    {
        auto holder = std::make_unique<SharedChecker>();
        // begun counts the lookups started. Comparing it with this snapshot shows whether the
        // check reached the resolver.
        const auto begun = slowresolver::begun.load();
        ASSERT_TRUE ((*holder)->startCheckIfDue());

        // Waits up to 200 pumps of 10 ms for the lookup to begin.
        for (int i = 0; i < 200 && slowresolver::begun.load() == begun; ++i)
            testsupport::pumpMessages (10);

        ASSERT_GT (slowresolver::begun.load(), begun) << "the lookup never reached the resolver";

        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The lookup still blocks for seconds, so finishing within a second shows that the release
        // does not wait for that thread.
        holder.reset();
        const auto releaseMs = millisecondsSince (start);
        std::cout << "[ measured ] releasing the checker during a hung lookup took " << releaseMs << " ms\n";
        EXPECT_LT (releaseMs, 1000.0);
    }

    // The request's thread is still held by the lookup, touching nothing of the checker that has
    // gone. The next checker's check takes that request over, deadlines and all: no second lookup,
    // and its run ends when the request's answer is overdue, counted from the request's start.
    EXPECT_EQ (UpdateChecker::requestsInFlight(), 1);
    {
        // No cache was written, so this new checker's check is due.
        SharedChecker next;
        const auto begun = slowresolver::begun.load();
        ASSERT_TRUE (next->startCheckIfDue());
        ASSERT_TRUE (finishRun (*next, 9000));
        // Measured from before the first checker started, because the deadline belongs to the
        // request, not to this run.
        const auto sinceRequestMs = millisecondsSince (requested);
        std::cout << "[ measured ] a check that took the request over ended " << juce::roundToInt (sinceRequestMs)
                  << " ms after the request began\n";
        // 100 ms below allows for timer granularity. 250 ms above allows for scheduling.
        EXPECT_GE (sinceRequestMs, UpdateChecker::connectionTimeoutMs - 100.0);
        EXPECT_LE (sinceRequestMs, UpdateChecker::connectionTimeoutMs + UpdateChecker::answerMarginMs + 250.0);
        // No new lookup began.
        EXPECT_EQ (slowresolver::begun.load(), begun);
        // The first request is still held by its lookup.
        EXPECT_EQ (UpdateChecker::requestsInFlight(), 1);
        EXPECT_TRUE (next->latest.isEmpty());
    }

    // It ends on its own once the lookup does.
    testsupport::deliverQueuedMessages();
    // Delivering whatever completion is still queued must not create a cache.
    EXPECT_FALSE (UpdateChecker::cacheFile().exists());
    ASSERT_TRUE (slowresolver::waitForLookups (10000));
    // Once the lookups are over, the leftover request drains within three seconds.
    ASSERT_TRUE (waitForRequestsToEnd (3000));

    // Kept by its holder, the run ends once the connection time-out and its margin have passed.
    {
        // A fresh request against a lookup that still hangs, because delayMs is still 8000.
        SharedChecker checker;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (checker->startCheckIfDue());
        ASSERT_TRUE (finishRun (*checker, 9000));
        const auto runMs = millisecondsSince (start);
        std::cout << "[ measured ] a run against a hung lookup ended after " << juce::roundToInt (runMs) << " ms\n";
        EXPECT_GE (runMs, UpdateChecker::connectionTimeoutMs - 100.0);
        EXPECT_LE (runMs, UpdateChecker::connectionTimeoutMs + UpdateChecker::answerMarginMs + 250.0);
        EXPECT_TRUE (checker->latest.isEmpty());
        EXPECT_FALSE (UpdateChecker::cacheFile().exists());

        // An editor opening while that lookup still hangs gets a failed check at once, not a
        // second stuck thread.
        const auto begun = slowresolver::begun.load();
        // This run's own request is still blocked, though the run has ended.
        EXPECT_EQ (UpdateChecker::requestsInFlight(), 1);
        // The failed run stored no success, so a check is still due.
        ASSERT_TRUE (checker->startCheckIfDue());
        // Ending within 500 ms while the lookup count stays unchanged shows that no new request
        // began.
        EXPECT_TRUE (finishRun (*checker, 500));
        EXPECT_EQ (slowresolver::begun.load(), begun);
    }

    // Lets the hung lookup finish, so the next test's SetUp does not wait on its request.
    ASSERT_TRUE (slowresolver::waitForLookups (10000));
}

// Any answer without a usable latest must leave the state and cache as loaded and send no
// broadcast. It must not count as a success, so the next check still runs.
TEST_F (UpdateCheckerTest, AnAnswerThatIsNotAFeedChangesNothingAndTheNextOpeningRetries)
{
    const char* html = "<!DOCTYPE html><html><head><title>Not Found</title></head><body>Not Found</body></html>";

    struct Case { const char* what; FeedServer::Handler handler; };

    // latest must be a non-empty string after trimming, and the root must be an object. An HTML
    // page is refused under status 200 as well as 404, and a text/plain body that is not JSON is
    // refused too.
    const Case cases[] = {
        { "not JSON",            FeedServer::answer (200, "text/plain", "latest=1.4.0") },
        { "empty body",          FeedServer::answer (200, "application/json", "") },
        { "an array",            FeedServer::feed (R"(["1.4.0"])") },
        { "a string",            FeedServer::feed (R"("1.4.0")") },
        { "no latest",           FeedServer::feed (R"({"version":"1.4.0"})") },
        { "latest empty",        FeedServer::feed (R"({"latest":"","url":"https://example.test/x"})") },
        { "latest white space",  FeedServer::feed (R"({"latest":" \t\n "})") },
        { "latest null",         FeedServer::feed (R"({"latest":null})") },
        { "HTML error page",     FeedServer::answer (404, "text/html", html) },
        { "HTML page with 200",  FeedServer::answer (200, "text/html", html) },
        { "cut-off JSON",        FeedServer::feed (R"({"latest":"1.4.0","url":"https://exa)") },
    };

    // A day-old success, so a check is due and there is earlier state to keep.
    const auto oldCheck = juce::Time::currentTimeMillis() - 2 * day;
    const auto oldCache = cachedCheck (oldCheck);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeCache (oldCache);

        FeedServer server (c.handler);
        useServer (server);

        SharedChecker checker;
        ChangeCounter changes;
        checker->addChangeListener (&changes);

        ASSERT_TRUE (checker->startCheckIfDue());
        ASSERT_TRUE (finishRun (*checker));
        EXPECT_EQ (server.requestCount(), 1);

        checker->removeChangeListener (&changes);
        EXPECT_EQ (changes.count, 0);
        EXPECT_EQ (checker->latest, "1.3.5");
        EXPECT_EQ (checker->url, "https://example.test/old");
        EXPECT_EQ (checker->notes, "old notes");
        EXPECT_EQ (checker->checked, oldCheck);
        EXPECT_EQ (UpdateChecker::cacheFile().loadFileAsString(), oldCache);

        // Nothing counted as a success, so the next editor to open checks again.
        EXPECT_TRUE (checker->startCheckIfDue());
        ASSERT_TRUE (finishRun (*checker));
        EXPECT_EQ (server.requestCount(), 2);
    }
}

// A refused connection, a connection never accepted and a server that never answers must each end
// the run without storing anything, within finishRun's nine seconds.
TEST_F (UpdateCheckerTest, UnreachableServersChangeNothingAndEndTheRunWithinTheTimeOut)
{
    // A port known to be free: taken from a server that is then destroyed as its scope closes.
    int closedPort = 0;
    {
        FeedServer gone (FeedServer::silent());
        closedPort = gone.port();
    }

    const feedtest::UnansweredPort unanswered;
    FeedServer silent (FeedServer::silent());

    struct Case { const char* what; juce::String address; };

    // Plain http addresses, since the failure has to happen before any TLS handshake.
    const Case cases[] = {
        { "connection refused",              "http://127.0.0.1:" + juce::String (closedPort) + "/updates/brinefall.json" },
        { "connection never accepted",       unanswered.address() },
        { "connected, never answered",       silent.address() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateChecker::updateFeedUrl = c.address;

        SharedChecker checker;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (checker->startCheckIfDue());

        // The message loop keeps running meanwhile: nothing here blocks it.
        EXPECT_TRUE (finishRun (*checker, 9000));
        // The time is printed, not asserted; finishRun's limit is the bound.
        std::cout << "[ measured ] " << c.what << ": run ended after "
                  << juce::roundToInt (millisecondsSince (start)) << " ms\n";

        EXPECT_TRUE (checker->latest.isEmpty());
        // checked stays 0, so a failure is not recorded as a check.
        EXPECT_EQ (checker->checked, 0);
        EXPECT_FALSE (UpdateChecker::cacheFile().exists());
    }
}

// An https address must be contacted over TLS, even on a port where a plain-HTTP server listens.
TEST_F (UpdateCheckerTest, HttpsAddressesAreRequestedOverTls)
{
    // The shipped feed is https; a plain-HTTP server on the other end sees the client's TLS
    // handshake (a record of type 22) and the check fails without storing anything.
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0"})"));
    // An https scheme aimed at the plain server's port.
    UpdateChecker::updateFeedUrl = "https://127.0.0.1:" + juce::String (server.port()) + "/updates/brinefall.json";

    SharedChecker checker;
    ASSERT_TRUE (checker->startCheckIfDue());
    ASSERT_TRUE (finishRun (*checker));

    // The server counts the handshake bytes as one request.
    ASSERT_EQ (server.requestCount(), 1);
    EXPECT_EQ ((int) server.lastRequest()[0], 0x16);
    EXPECT_TRUE (checker->latest.isEmpty());
    EXPECT_FALSE (UpdateChecker::cacheFile().exists());
}

// Two holders get one instance. A second start during a run is refused, and one run updates and
// notifies both holders. The instance lives until the last holder goes, and the next instance
// reloads the results from the cache.
TEST_F (UpdateCheckerTest, TwoHoldersShareOneCheckerAndOneRun)
{
    // A delayed answer keeps the first run going while the second holder tries to start one.
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0","notes":"Fixes"})", 300));
    useServer (server);

    auto first = std::make_unique<SharedChecker>();
    auto second = std::make_unique<SharedChecker>();
    // Both pointers resolve to the same checker.
    ASSERT_EQ (&first->get(), &second->get());

    ChangeCounter firstChanges, secondChanges;
    (*first)->addChangeListener (&firstChanges);
    (*second)->addChangeListener (&secondChanges);

    EXPECT_TRUE ((*first)->startCheckIfDue());
    EXPECT_FALSE ((*second)->startCheckIfDue());   // one run at a time
    ASSERT_TRUE (finishRun (**first));

    EXPECT_EQ (server.requestCount(), 1);
    // One broadcast reaches both listeners.
    EXPECT_EQ (firstChanges.count, 1);
    EXPECT_EQ (secondChanges.count, 1);
    EXPECT_EQ ((*second)->latest, "1.4.0");
    EXPECT_EQ ((*second)->notes, "Fixes");

    // The first holder leaves; the checker stays with the second.
    (*first)->removeChangeListener (&firstChanges);
    // Kept as an address only for comparison; it is not dereferenced.
    const auto* shared = &first->get();
    first.reset();
    EXPECT_EQ (&second->get(), shared);
    EXPECT_EQ ((*second)->latest, "1.4.0");

    // The last one leaves; the next holder gets a new checker that reads the cache.
    (*second)->removeChangeListener (&secondChanges);
    const auto checkedAt = (*second)->checked;
    second.reset();

    // A new instance, loaded from the cache the first run wrote.
    SharedChecker next;
    EXPECT_EQ (next->latest, "1.4.0");
    EXPECT_EQ (next->notes, "Fixes");
    EXPECT_EQ (next->checked, checkedAt);
}

// Releasing the only holder while a request is under way must return within a second. The
// abandoned run then must not broadcast, write a cache or record a check.
TEST_F (UpdateCheckerTest, ReleasingTheOnlyHolderDuringARunStopsItPromptlyAndWritesNothing)
{
    struct Case { const char* what; FeedServer::Handler handler; };

    // A 4000 ms delayed answer, a server that never answers, and a body that never ends.
    const Case cases[] = {
        { "slow answer",             FeedServer::feed (R"({"latest":"1.4.0"})", 4000) },
        { "never answers",           FeedServer::silent() },
        { "body that never ends",    FeedServer::endlessTrickle() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case needs the previous case's request to have drained first.
        ASSERT_TRUE (waitForRequestsToEnd());

        FeedServer server (c.handler);
        useServer (server);

        auto holder = std::make_unique<SharedChecker>();
        ChangeCounter changes;
        (*holder)->addChangeListener (&changes);
        ASSERT_TRUE ((*holder)->startCheckIfDue());
        // The request has reached the server, so the release happens mid-request.
        ASSERT_TRUE (waitForRequest (server));
        // Well inside the request, so the release lands while it is under way.
        testsupport::pumpMessages (300);   // well inside the request

        (*holder)->removeChangeListener (&changes);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The release must not wait for the server to answer or close.
        holder.reset();
        const auto stopMs = millisecondsSince (start);
        std::cout << "[ measured ] " << c.what << ": releasing the checker took " << stopMs << " ms\n";
        EXPECT_LT (stopMs, 1000.0);

        // Delivers anything the stopped run posted. It must neither broadcast nor write a cache.
        testsupport::deliverQueuedMessages();
        EXPECT_EQ (changes.count, 0);
        EXPECT_FALSE (UpdateChecker::cacheFile().exists());

        // A new instance sees no recorded check.
        SharedChecker next;
        EXPECT_EQ (next->checked, 0);
    }
}

// The thread finishes while the message loop stands still, and the checker is destroyed before the
// run's completion is delivered. That late completion must change nothing.
TEST_F (UpdateCheckerTest, ACompletionStillQueuedWhenTheCheckerGoesDoesNothing)
{
    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0"})"));
    useServer (server);

    {
        SharedChecker checker;
        ASSERT_TRUE (checker->startCheckIfDue());

        // Wait for the run without running the message loop, so its completion stays queued.
        for (int i = 0; i < 900 && checker->isThreadRunning(); ++i)
            juce::Thread::sleep (10);

        // The thread has ended, but its completion is still queued.
        ASSERT_FALSE (checker->isThreadRunning());
        EXPECT_EQ (server.requestCount(), 1);
        // checked is still 0 although the request was answered, so results are applied only when
        // the completion is handled.
        EXPECT_EQ (checker->checked, 0);
    }

    // The completion still queued is delivered now.
    testsupport::deliverQueuedMessages();
    EXPECT_FALSE (UpdateChecker::cacheFile().exists());

    // The late completion wrote no cache, so the new instance starts empty.
    SharedChecker next;
    EXPECT_TRUE (next->latest.isEmpty());
    EXPECT_EQ (next->checked, 0);
}

// A cache that cannot be written must not stop the checker from updating its fields, broadcasting,
// or recording the check in memory.
TEST_F (UpdateCheckerTest, ACacheThatCannotBeWrittenStillUpdatesAndBroadcasts)
{
    // A plain file where the folder should be: neither the folder nor the cache can be made.
    ASSERT_TRUE (UpdateChecker::cacheFile().getParentDirectory().replaceWithText ("in the way"));

    FeedServer server (FeedServer::feed (R"({"latest":"1.4.0","url":"https://example.test/dl"})"));
    useServer (server);

    SharedChecker checker;
    ChangeCounter changes;
    checker->addChangeListener (&changes);
    ASSERT_TRUE (checker->startCheckIfDue());
    ASSERT_TRUE (finishRun (*checker));
    checker->removeChangeListener (&changes);

    // Exactly one broadcast, even though the write failed.
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (checker->latest, "1.4.0");
    EXPECT_EQ (checker->url, "https://example.test/dl");
    // The success held in memory blocks another check in this instance, even without a cache file.
    EXPECT_FALSE (checker->startCheckIfDue());
    // The plain file still stands where the folder would be.
    EXPECT_TRUE (UpdateChecker::cacheFile().getParentDirectory().existsAsFile());
}

// How the cache is read, with no check started. Values are kept as written, not trimmed. A missing
// url gives the default page, but an empty url stays empty. The root name and child elements are
// ignored. A processing instruction or text inside the root, declared entities or a cut-off
// reference make the whole file count as no cache.
TEST_F (UpdateCheckerTest, CacheFileIsReadAsItStands)
{
    const juce::String defaultPage = UpdateChecker::defaultDownloadPage;
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
    constexpr auto int64Min = std::numeric_limits<juce::int64>::min();

    struct Case { const char* what; const char* text; const char* latest; juce::String url; const char* notes; juce::int64 checked; };

    // checked is read as a leading integer. White space is skipped, so "  42abc" gives 42, "+0012"
    // gives 12, and "1.9e12" stops at '.' and gives 1. A value past the int64 range clamps to
    // int64Max or int64Min, and text with no digits gives 0.
    const Case cases[] = {
        { "no file",             nullptr,          "", defaultPage, "", 0 },
        { "empty file",          "",               "", defaultPage, "", 0 },
        { "not XML",             "latest=1.4.0",   "", defaultPage, "", 0 },
        { "no attributes",       "<UPDATE/>",      "", defaultPage, "", 0 },
        { "four attributes",     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                 "<UPDATE latest=\"1.4.0\" url=\"https://example.test/dl\" notes=\"Fixes &amp; more\" checked=\"1700000000000\"/>\r\n",
                                 "1.4.0", "https://example.test/dl", "Fixes & more", 1'700'000'000'000 },
        { "other root name",     "<SOMETHING latest=\"1.4.0\" url=\"https://example.test/dl\" notes=\"n\" checked=\"5\"><CHILD/></SOMETHING>",
                                 "1.4.0", "https://example.test/dl", "n", 5 },
        { "url present, empty",  "<UPDATE latest=\"1.4.0\" url=\"\" checked=\"5\"/>", "1.4.0", "", "", 5 },
        { "padding kept",        "<UPDATE latest=\"  1.4.0 &#10;\" url=\" http://x \" notes=\" n \"/>", "  1.4.0 \n", " http://x ", " n ", 0 },
        { "checked with a tail", "<UPDATE checked=\"  42abc\"/>",           "", defaultPage, "", 42 },
        { "checked signed",      "<UPDATE checked=\"-17\"/>",               "", defaultPage, "", -17 },
        { "checked plus sign",   "<UPDATE checked=\"+0012\"/>",             "", defaultPage, "", 12 },
        { "checked not a number", "<UPDATE checked=\"yesterday\"/>",        "", defaultPage, "", 0 },
        { "checked a fraction",  "<UPDATE checked=\"1.9e12\"/>",            "", defaultPage, "", 1 },
        { "checked too large",   "<UPDATE checked=\"99999999999999999999\"/>",  "", defaultPage, "", int64Max },
        { "checked too small",   "<UPDATE checked=\"-99999999999999999999\"/>", "", defaultPage, "", int64Min },
        { "instruction inside",  "<UPDATE latest=\"1.4.0\" checked=\"5\"><?pi?>text</UPDATE>", "", defaultPage, "", 0 },
        { "declared entities",   "<!DOCTYPE UPDATE [<!ENTITY v \"1.4.0\">]><UPDATE latest=\"&v;\" checked=\"5\"/>", "", defaultPage, "", 0 },
        { "cut in a reference",  "<UPDATE latest=\"1.4.0\" checked=\"5\"><E/>eke&#x", "", defaultPage, "", 0 },
        { "instruction before",  "<?xml version=\"1.0\"?><?other?><!-- c --><UPDATE latest=\"1.4.0\" checked=\"5\"/>",
                                 "1.4.0", defaultPage, "", 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateChecker::cacheFile().deleteFile();

        // nullptr means the file is left absent.
        if (c.text != nullptr)
            writeCache (c.text);

        SharedChecker checker;
        EXPECT_EQ (checker->latest, c.latest);
        EXPECT_EQ (checker->url, c.url);
        EXPECT_EQ (checker->notes, c.notes);
        EXPECT_EQ (checker->checked, c.checked);
        // Constructing a checker and reading its fields never starts a run.
        EXPECT_FALSE (checker->isThreadRunning());   // reading never starts a check
    }
}

// A cache whose bytes are not strict UTF-8 counts as no cache, wherever the damage lies.
TEST_F (UpdateCheckerTest, ACacheFileEndingInsideACharacterCountsAsNoCacheAndIsReadWithinItsBytes)
{
    // Files that end inside a multi-byte character, as a write cut short can leave them. The
    // framework's parser, given the file itself, stepped over such an end into memory beyond the
    // file's text (an AddressSanitizer build reports that read). A file text that is not strict
    // UTF-8 is no cache, wherever the damage lies, so the next opening checks again.
    struct Case { const char* what; std::string bytes; const char* latest; juce::int64 checked; };

    const Case cases[] = {
        { "after the element",  "<UPDATE latest=\"1.4.0\" checked=\"5\"/>\r\n\xe2\x82", "", 0 },
        { "inside a value",     "<UPDATE checked=\"7\" latest=\"\xc4\xc4!q\xa7\xc4xOMETHING>\xf6", "", 0 },
        { "inside the root",    "<UPDATE\xf0", "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (UpdateChecker::cacheFile().getParentDirectory().createDirectory());
        // replaceWithData writes the bytes exactly as given, including the broken sequences.
        ASSERT_TRUE (UpdateChecker::cacheFile().replaceWithData (c.bytes.data(), c.bytes.size()));

        // Each case must read as no cache: latest empty and checked 0.
        SharedChecker checker;
        EXPECT_EQ (checker->latest, c.latest);
        EXPECT_EQ (checker->checked, c.checked);
    }
}

// A feed at the size bound, filled with the character that the cache writer escapes the longest,
// must produce a cache the reader still accepts.
TEST_F (UpdateCheckerTest, TheCacheOfTheLongestFeedReadsBackWithinItsBound)
{
    // Notes that fill the feed's bound with the character the cache's writer escapes the longest
    // for each byte of feed ('&' becomes "&amp;"), so the file is as long as a cache can be.
    const std::string start = R"({"latest":"1.4.0","notes":")", end = R"("})";
    // Fills every byte left between start and end, so the feed is exactly maxFeedBytes long.
    const std::string notes ((size_t) UpdateChecker::maxFeedBytes - start.size() - end.size(), '&');

    FeedServer server (FeedServer::feed (start + notes + end));
    useServer (server);

    {
        SharedChecker checker;
        ASSERT_TRUE (checker->startCheckIfDue());
        ASSERT_TRUE (finishRun (*checker));
        // The notes reach the checker intact before the cache is looked at.
        ASSERT_EQ (checker->notes, juce::String (notes));
    }

    // Each '&' is written as "&amp;", five bytes, so N ampersands take 5N bytes. The file is
    // therefore longer than four times the feed bound, yet it must fit within maxCacheBytes.
    ASSERT_GT (UpdateChecker::cacheFile().getSize(), (juce::int64) UpdateChecker::maxFeedBytes * 4);
    ASSERT_LE (UpdateChecker::cacheFile().getSize(), (juce::int64) UpdateChecker::maxCacheBytes);

    // A new instance reads that longest cache back, notes included.
    SharedChecker next;
    EXPECT_EQ (next->latest, "1.4.0");
    EXPECT_EQ (next->notes, juce::String (notes));
}
