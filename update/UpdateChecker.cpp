#include "update/UpdateChecker.h"

#include "engine/StrictUtf8.h"
#include "presets/OutsideFile.h"
#include "presets/XmlText.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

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

    // False when arrays and objects nest deeper than limit. The framework's JSON parser descends
    // once for each '[' or '{' outside a string, a string being quoted with '"' or '\'' with a
    // backslash escaping the next character; wherever this count and the parser's way of reading
    // could part, the parser has already stopped at a syntax error, so the count never falls
    // short of the parser's depth.
    bool nestsWithin (const juce::uint8* bytes, size_t size, int limit)
    {
        int depth = 0;
        juce::uint8 quote = 0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto c = bytes[i];

            if (quote != 0)
            {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return false;
            }
            else if ((c == ']' || c == '}') && depth > 0)
            {
                --depth;
            }
        }

        return true;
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

            const auto pathStart = from.indexOfChar (authority + 3, '/');
            const auto origin = pathStart < 0 ? from : from.substring (0, pathStart);
            const auto withoutQuery = from.upToFirstOccurrenceOf ("#", false, false).upToFirstOccurrenceOf ("?", false, false);

            if (target.startsWith ("//"))
                absolute = from.substring (0, authority + 1) + target;
            else if (target.startsWithChar ('/'))
                absolute = origin + target;
            else if (target.startsWithChar ('?') || target.startsWithChar ('#'))
                absolute = withoutQuery + target;
            else
                absolute = (pathStart < 0 ? origin + "/" : withoutQuery.upToLastOccurrenceOf ("/", true, false)) + target;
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
struct UpdateChecker::Request
{
    // Tells the request's thread to stop at its next step and wakes the check.
    void abandon()
    {
        abandoned = true;
        wake.signal();
    }

    bool isAbandoned() const { return abandoned.load(); }

    // Set by the request's thread before each exchange and cleared once the server has answered;
    // the check gives the request up when the time passes unanswered.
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

    double answerDeadline() const { return answerDue.load(); }

    void finish (bool succeeded, juce::MemoryBlock&& received)
    {
        {
            const juce::ScopedLock sl (lock);
            done = true;
            ok = succeeded;
            body = std::move (received);
        }

        wake.signal();
    }

    bool isDone() const
    {
        const juce::ScopedLock sl (lock);
        return done;
    }

    // The body, once done; false when the request failed.
    bool takeBody (juce::MemoryBlock& destination)
    {
        const juce::ScopedLock sl (lock);

        if (! done || ! ok)
            return false;

        destination = std::move (body);
        return true;
    }

    juce::WaitableEvent wake;

private:
    std::atomic<bool> abandoned { false };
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
            request.answered();

            if (! connected || request.isAbandoned())
                return false;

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

                if (request.isAbandoned() || body.getSize() + (size_t) n > (size_t) UpdateChecker::maxFeedBytes)
                    return false;

                body.append (chunk, (size_t) n);
            }

            return true;
        }
    }

    // Starts the request's thread. At most one runs in the process: while an earlier one is still
    // held by the network, no further thread is started, so a lookup that never answers costs one
    // thread however often editors open.
    bool startRequest (const std::shared_ptr<UpdateChecker::Request>& request, const juce::String& address)
    {
        int none = 0;

        if (! liveRequests.compare_exchange_strong (none, 1))
            return false;

        request->expectAnswer();

        // The thread itself may fail to start, or its making throw; either way no request runs.
        auto started = false;

        try
        {
            started = juce::Thread::launch (juce::Thread::Priority::low, [request, address]
            {
                // An exception (a failed allocation) fails the request; nothing leaves the thread.
                juce::MemoryBlock body;
                auto ok = false;

                try
                {
                    juce::Thread::setCurrentThreadName ("Brinefall feed");
                    ok = fetchFeed (*request, address, body);
                }
                catch (...)
                {
                    ok = false;
                }

                // The stream is gone by now; the request no longer holds anything of the network.
                --liveRequests;
                request->finish (ok, std::move (body));
            });
        }
        catch (...) {}

        if (! started)
            --liveRequests;

        return started;
    }

    // Waits until the request is done (true), or until it has to be given up: the checker is
    // going, an exchange is unanswered past the connection time-out and its margin, or the whole
    // check has taken checkLimitMs.
    template <typename ShouldStop>
    bool awaitRequest (UpdateChecker::Request& request, ShouldStop&& shouldStop)
    {
        const auto checkDue = nowMs() + UpdateChecker::checkLimitMs;

        for (;;)
        {
            if (shouldStop() || request.isAbandoned())
                return false;

            if (request.isDone())
                return true;

            const auto answerDue = request.answerDeadline();
            const auto due = answerDue > 0.0 ? juce::jmin (checkDue, answerDue) : checkDue;
            const auto left = due - nowMs();

            if (left <= 0.0)
                return false;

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

    if (size > (size_t) maxFeedBytes
        || ! strictutf8::isStrictUtf8 (bytes, size)
        || ! nestsWithin (bytes, size, maxFeedNesting))
        return false;

    // A byte-order mark is dropped, as the framework's stream reader drops it. Its own conversion
    // is not used: given a mark and nothing after it, it reads the byte past the end.
    const auto skip = (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes)) ? (size_t) 3 : (size_t) 0;
    const auto text = size > skip ? juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + skip), (int) (size - skip))
                                  : juce::String();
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
    // The check waits on its request, never on the network, and gives the request up as soon as it
    // is asked to exit, so the stop below returns at once: a request still held by the network
    // (a slow answer, a name lookup that hangs) ends on its own thread, touching nothing of this.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (requestLock);

        if (activeRequest != nullptr)
            activeRequest->abandon();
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
    const auto request = std::make_shared<Request>();

    // Makes the request reachable to the destructor for as long as the check runs, and gives it up
    // on every way out of the check, an exception included.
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
            checker.activeRequest->abandon();
            checker.activeRequest = nullptr;
        }

        UpdateChecker& checker;
    };

    const Registration registration (*this, request);

    if (threadShouldExit() || ! startRequest (request, updateFeedUrl))
        return;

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
