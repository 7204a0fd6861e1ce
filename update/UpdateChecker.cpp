#include "update/UpdateChecker.h"

#include "engine/StrictUtf8.h"
#include "presets/OutsideFile.h"
#include "presets/XmlText.h"
#include "update/StrictJson.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace
{
    constexpr juce::int64 checkInterval = 24 * 60 * 60 * 1000;

    constexpr int stopTimeoutMs = 9000;

    // Requests whose thread has not yet ended, checks or not (see requestsInFlight).
    std::atomic<int> liveRequests { 0 };

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // The leading decimal integer of a text: optional white space and sign, then digits up to the
    // first other character; 0 when there are none. A value beyond the 64-bit range is held at its
    // end instead of wrapping.
    juce::int64 leadingInteger (const juce::String& text)
    {
        return (juce::int64) std::strtoll (text.toRawUTF8(), nullptr, 10);
    }

    bool isRedirect (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // Where a redirect from the address from to location leads, as an absolute address; empty
    // unless that address is https. A relative location is taken against from, so from a plain
    // http address it leads to plain http too.
    juce::String redirectTarget (const juce::String& from, const juce::String& location)
    {
        const auto target = location.trim();

        if (target.isEmpty())
            return {};

        const auto colon = target.indexOfChar (':');
        const auto schemeEnd = target.indexOfAnyOf ("/?#");

        juce::String absolute;

        if (colon > 0 && (schemeEnd < 0 || colon < schemeEnd))
        {
            absolute = target;
        }
        else
        {
            const auto authority = from.indexOf ("://");

            if (authority < 0)
                return {};

            // The parts of from as RFC 3986 splits them: scheme and host up to the first '/', '?'
            // or '#' after "://", then the path up to a '?' or '#', the query up to a '#'. Either
            // may be empty, and a '/' inside the query is no part of the path.
            const auto endOf = [&] (const char* stops, int start)
            {
                const auto stop = from.indexOfAnyOf (stops, start);
                return stop < 0 ? from.length() : stop;
            };

            const auto pathStart = endOf ("/?#", authority + 3);
            const auto queryStart = endOf ("?#", pathStart);
            const auto fragmentStart = endOf ("#", queryStart);
            const auto origin = from.substring (0, pathStart);
            const auto path = from.substring (pathStart, queryStart);

            if (target.startsWith ("//"))
                absolute = from.substring (0, authority + 1) + target;
            else if (target.startsWithChar ('/'))
                absolute = origin + target;
            else if (target.startsWithChar ('?'))
                absolute = origin + path + target;
            else if (target.startsWithChar ('#'))
                absolute = from.substring (0, fragmentStart) + target;
            else
                absolute = origin + (path.isEmpty() ? juce::String ("/") : path.upToLastOccurrenceOf ("/", true, false)) + target;
        }

        if (! absolute.startsWithIgnoreCase ("https://") || absolute.length() <= 8)
            return {};

        return "https://" + absolute.substring (8);
    }
}

// One request for the feed, shared by the check and the request's own thread. The framework's
// stream cannot be broken off while the name lookup it started hangs: its connection time-out
// then passes unnoticed, and cancelling or destroying it waits for the lookup. So the request runs
// on a thread of its own, which the check gives up after its time-outs instead of waiting; the
// request holds nothing of the checker, only this record, and may outlive both.
//
// Its deadlines are its own, counted from its start: a check that takes it over waits no longer
// than the check that started it would have, and a request whose check has gone keeps to them too.
struct UpdateChecker::Request
{
    explicit Request (const juce::String& feedAddress)
        : address (feedAddress), checkDue (nowMs() + checkLimitMs) {}

    // Tells the request's thread to stop at its next step and wakes the check: nobody will take
    // what it brings.
    void giveUp()
    {
        givenUp = true;
        wake.signal();
    }

    // Given up, failed, or past one of its deadlines: the whole check's limit, or the answer due
    // for the exchange under way.
    bool isGivenUp() const
    {
        const auto now = nowMs();
        const auto answerDue = answerDeadline();
        return givenUp.load() || now >= checkDue || (answerDue > 0.0 && now >= answerDue);
    }

    // The earlier of its deadlines.
    double deadline() const
    {
        const auto answerDue = answerDeadline();
        return answerDue > 0.0 ? juce::jmin (checkDue, answerDue) : checkDue;
    }

    // Set by the request's thread before each exchange and cleared once the server has answered;
    // the request is given up when the time passes unanswered.
    void expectAnswer()
    {
        answerDue = nowMs() + connectionTimeoutMs + answerMarginMs;
        wake.signal();
    }

    void answered()
    {
        answerDue = 0.0;
        wake.signal();
    }

    void finish (bool succeeded, juce::MemoryBlock&& received)
    {
        {
            const juce::ScopedLock sl (lock);
            done = true;
            ok = succeeded;
            body = std::move (received);
        }

        // A failed request has nothing for a check to take over; the next one starts afresh.
        if (! succeeded)
            givenUp = true;

        wake.signal();
    }

    bool isDone() const
    {
        const juce::ScopedLock sl (lock);
        return done;
    }

    // The body, once done; false when the request failed. The answer then belongs to the check
    // that took it, and the request is of no use to another.
    bool takeBody (juce::MemoryBlock& destination)
    {
        const juce::ScopedLock sl (lock);
        givenUp = true;

        if (! done || ! ok)
            return false;

        destination = std::move (body);
        return true;
    }

    const juce::String address;
    juce::WaitableEvent wake;

private:
    double answerDeadline() const { return answerDue.load(); }

    const double checkDue;
    std::atomic<bool> givenUp { false };
    std::atomic<double> answerDue { 0.0 };

    juce::CriticalSection lock;
    bool done = false, ok = false;
    juce::MemoryBlock body;
};

namespace
{
    // The exchange with the server, on the request's own thread: the GET with its one extra header,
    // redirects followed here, only to https and at most maxRedirects times, and the body read up to
    // its bound. False for every failure.
    bool fetchFeed (UpdateChecker::Request& request, juce::String address, juce::MemoryBlock& body)
    {
        for (int redirects = 0;; ++redirects)
        {
            // Left to itself the framework's client would follow a redirect to any scheme it
            // speaks (plain http, ftp, ...), so it follows none.
            juce::WebInputStream stream (juce::URL (address), false);
            stream.withExtraHeaders ("Cache-Control: no-cache")
                  .withConnectionTimeout (UpdateChecker::connectionTimeoutMs)
                  .withNumRedirectsToFollow (0);

            request.expectAnswer();
            const auto connected = stream.connect (nullptr) && ! stream.isError();

            // An answer later than its deadline has been given up by the check waiting for it, or
            // would have been by one taking the request over.
            if (! connected || request.isGivenUp())
                return false;

            request.answered();

            // On Linux the framework's client loses the first header line of a response; a redirect
            // whose Location comes first is then no redirect to follow, and ends as a failure.
            const auto headers = stream.getResponseHeaders();

            if (isRedirect (stream.getStatusCode()) && headers.containsKey ("Location"))
            {
                if (redirects == UpdateChecker::maxRedirects)
                    return false;

                address = redirectTarget (address, headers["Location"]);

                if (address.isEmpty())
                    return false;

                continue;
            }

            // The framework's own whole-stream read reserves the declared length before reading,
            // which for a huge Content-Length throws; here a declared length past the bound is
            // refused before anything is read, and a body that grows past it is broken off.
            if (stream.getTotalLength() > UpdateChecker::maxFeedBytes)
                return false;

            char chunk[8192];

            while (! stream.isExhausted())
            {
                const auto n = stream.read (chunk, (int) sizeof (chunk));

                if (n <= 0)
                    break;

                if (request.isGivenUp() || body.getSize() + (size_t) n > (size_t) UpdateChecker::maxFeedBytes)
                    return false;

                body.append (chunk, (size_t) n);
            }

            // A transfer that broke off (the connection lost short of the declared length, a chunk
            // cut in two) ends the reads like a whole body; only the stream's error tells them apart.
            return ! stream.isError();
        }
    }

    // Starts the request's thread, unless one is running already.
    bool startRequest (const std::shared_ptr<UpdateChecker::Request>& request)
    {
        int none = 0;

        if (! liveRequests.compare_exchange_strong (none, 1))
            return false;

        request->expectAnswer();

        // The thread itself may fail to start, or its making throw; either way no request runs.
        auto started = false;

        try
        {
            started = juce::Thread::launch (juce::Thread::Priority::low, [request]
            {
                // An exception (a failed allocation) fails the request; nothing leaves the thread.
                juce::MemoryBlock body;
                auto ok = false;

                try
                {
                    juce::Thread::setCurrentThreadName ("Brinefall feed");
                    ok = fetchFeed (*request, request->address, body);
                }
                catch (...)
                {
                    ok = false;
                }

                // The stream is gone by now; the request no longer holds anything of the network.
                request->finish (ok, std::move (body));
                --liveRequests;
            });
        }
        catch (...) {}

        if (! started)
            --liveRequests;

        return started;
    }

    // The request whose thread was started last; made once and never destroyed, since a check may
    // still look at it while the process exits.
    struct LatestRequest
    {
        std::mutex lock;
        std::weak_ptr<UpdateChecker::Request> request;
    };

    LatestRequest& latestRequest()
    {
        static auto* const latest = new LatestRequest();
        return *latest;
    }

    // The request a check waits for. Hosts that ask whether there is an editor by making one and
    // releasing it at once leave a request behind just before they open the real editor; a request
    // whose check went before its answer came is taken over, answer, deadlines and all. Otherwise a
    // new one is started, at most one running in the process: while a request that was given up is
    // still held by the network there is none (null), so a lookup that never answers costs one
    // thread however often editors open.
    std::shared_ptr<UpdateChecker::Request> takeOverOrStartRequest (const juce::String& address)
    {
        auto& latest = latestRequest();
        const std::lock_guard<std::mutex> guard (latest.lock);

        if (auto running = latest.request.lock(); running != nullptr && running->address == address && ! running->isGivenUp())
            return running;

        auto request = std::make_shared<UpdateChecker::Request> (address);

        if (! startRequest (request))
            return nullptr;

        latest.request = request;
        return request;
    }

    // Waits until the request is done (true), or until the checker is going or the request has been
    // given up (false).
    template <typename ShouldStop>
    bool awaitRequest (UpdateChecker::Request& request, ShouldStop&& shouldStop)
    {
        for (;;)
        {
            if (shouldStop())
                return false;

            if (request.isDone())
                return true;

            if (request.isGivenUp())
                return false;

            const auto left = request.deadline() - nowMs();
            request.wake.wait (juce::jlimit (1, 100, (int) std::ceil (left)));
        }
    }
}

int UpdateChecker::requestsInFlight()
{
    return liveRequests.load();
}

UpdateChecker::UpdateChecker()
    : juce::Thread ("Brinefall update check")
{
    Record record;

    if (loadCache (cacheFile(), record))
    {
        latest  = record.latest;
        url     = record.url;
        notes   = record.notes;
        checked = record.checked;
    }
}

bool UpdateChecker::loadCache (const juce::File& file, Record& record)
{
    // Parsed from text, not from the file: given a file, the framework's parser walks its raw bytes,
    // and a file that ends inside a multi-byte character (cut short, or damaged) makes it read past
    // the end of its buffer. Only a regular file within the bound is read, as strict UTF-8, and a
    // text that the parser mishandles in other ways counts as no cache.
    const auto text = outsidefile::readText (file, maxCacheBytes);
    const auto cache = text && xmltext::parserCanRead (*text) ? juce::XmlDocument::parse (*text) : nullptr;

    if (cache == nullptr)
        return false;

    readCache (*cache, record);
    return true;
}

void UpdateChecker::readCache (const juce::XmlElement& cache, Record& record)
{
    // Whatever the root is called, its attributes are taken as they stand.
    record.latest  = cache.getStringAttribute ("latest", record.latest);
    record.url     = cache.getStringAttribute ("url", record.url);
    record.notes   = cache.getStringAttribute ("notes", record.notes);

    if (cache.hasAttribute ("checked"))
        record.checked = leadingInteger (cache.getStringAttribute ("checked"));
}

bool UpdateChecker::readFeed (const juce::MemoryBlock& body, Record& record)
{
    const auto* bytes = static_cast<const juce::uint8*> (body.getData());
    const auto size = body.getSize();

    if (size > (size_t) maxFeedBytes || ! strictutf8::isStrictUtf8 (bytes, size))
        return false;

    // A byte-order mark is dropped, as the framework's stream reader drops it. Its own conversion
    // is not used: given a mark and nothing after it, it reads the byte past the end.
    const auto skip = (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes)) ? (size_t) 3 : (size_t) 0;

    if (! strictjson::depth (bytes + skip, size - skip, maxFeedNesting).has_value())
        return false;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + skip), (int) (size - skip));
    const auto feed = juce::JSON::parse (text);
    const auto newLatest = feed["latest"].toString().trim();

    // Anything that is not an object with a non-empty "latest" (an error page, a broken proxy
    // answer) counts as no answer.
    if (newLatest.isEmpty())
        return false;

    record.latest = newLatest;
    record.url = feed["url"].toString().trim();
    record.notes = feed["notes"].toString().trim();
    return true;
}

UpdateChecker::~UpdateChecker()
{
    // The check waits on its request, never on the network, and ends as soon as it is asked to
    // exit, so the stop below returns at once. The request goes on within its deadlines on its own
    // thread, touching nothing of this, so that the next checker's check can take it over.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (requestLock);

        if (activeRequest != nullptr)
            activeRequest->wake.signal();
    }

    stopThread (stopTimeoutMs);
}

juce::File UpdateChecker::cacheFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Korvane Audio")
               .getChildFile ("Brinefall.update");
}

bool UpdateChecker::startCheckIfDue (juce::int64 now)
{
    // Written as checked <= now - interval rather than now - checked >= interval: a "checked" read
    // from a damaged cache file may be anywhere in the 64-bit range, and the difference must not
    // overflow.
    if (isThreadRunning() || checked > now - checkInterval)
        return false;

    return startThread (juce::Thread::Priority::low);
}

void UpdateChecker::run()
{
    // An exception from anywhere in the check (a failed allocation, say) ends it like a network
    // failure: nothing is stored and the next editor retries. It must not leave the thread, where
    // the framework would only report it.
    try
    {
        check();
    }
    catch (...) {}
}

void UpdateChecker::check()
{
    if (threadShouldExit())
        return;

    const auto request = takeOverOrStartRequest (updateFeedUrl);

    if (request == nullptr)
        return;

    // Makes the request reachable to the destructor for as long as the check runs. Every way out
    // of the check, an exception included, gives the request up, except the checker going: the
    // request then runs on for the next check to take over.
    struct Registration
    {
        Registration (UpdateChecker& c, std::shared_ptr<Request> r) : checker (c)
        {
            const juce::ScopedLock sl (checker.requestLock);
            checker.activeRequest = std::move (r);
        }

        ~Registration()
        {
            const juce::ScopedLock sl (checker.requestLock);

            if (! checker.threadShouldExit())
                checker.activeRequest->giveUp();

            checker.activeRequest = nullptr;
        }

        UpdateChecker& checker;
    };

    const Registration registration (*this, request);

    juce::MemoryBlock body;

    if (! awaitRequest (*request, [this] { return threadShouldExit(); }) || ! request->takeBody (body))
        return;

    // A body that is no feed ends the run like a network failure: nothing is stored and the next
    // editor retries.
    Record answer;

    if (! readFeed (body, answer))
        return;

    juce::MessageManager::callAsync ([checker = juce::WeakReference<UpdateChecker> (this),
                                      newLatest = answer.latest, newUrl = answer.url, newNotes = answer.notes]
    {
        if (auto* c = checker.get())
            c->complete (newLatest, newUrl, newNotes);
    });
}

void UpdateChecker::complete (const juce::String& newLatest, const juce::String& newUrl, const juce::String& newNotes)
{
    latest = newLatest;
    url = newUrl.isNotEmpty() ? newUrl : juce::String (defaultDownloadPage);
    notes = newNotes;
    checked = juce::Time::currentTimeMillis();

    juce::XmlElement cache ("UPDATE");
    cache.setAttribute ("latest", latest);
    cache.setAttribute ("url", url);
    cache.setAttribute ("notes", notes);
    cache.setAttribute ("checked", juce::String (checked));

    // A cache that cannot be written costs only a repeated check in the next process.
    cacheFile().getParentDirectory().createDirectory();
    cache.writeTo (cacheFile());

    sendChangeMessage();
}
