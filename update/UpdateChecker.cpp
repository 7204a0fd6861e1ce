#include "update/UpdateChecker.h"

#include "presets/XmlText.h"

#include <cstdlib>

namespace
{
    constexpr juce::int64 checkInterval = 24 * 60 * 60 * 1000;

    constexpr int connectionTimeoutMs = 6000;
    constexpr int maxRedirects = 3;
    constexpr int stopTimeoutMs = 9000;

    // The leading decimal integer of a text: optional white space and sign, then digits up to the
    // first other character; 0 when there are none. A value beyond the 64-bit range is held at its
    // end instead of wrapping.
    juce::int64 leadingInteger (const juce::String& text)
    {
        return (juce::int64) std::strtoll (text.toRawUTF8(), nullptr, 10);
    }
}

UpdateChecker::UpdateChecker()
    : juce::Thread ("Brinefall update check")
{
    // Parsed from text, not from the file: given a file, the framework's parser walks its raw bytes,
    // and a file that ends inside a multi-byte character (cut short, or damaged) makes it read past
    // the end of its buffer. Reading the file as text checks the encoding first, and a text that the
    // parser mishandles in other ways counts as no cache.
    const auto text = cacheFile().loadFileAsString();

    if (const auto cache = xmltext::parserCanRead (text) ? juce::XmlDocument::parse (text) : nullptr)
    {
        Record record;
        readCache (*cache, record);
        latest  = record.latest;
        url     = record.url;
        notes   = record.notes;
        checked = record.checked;
    }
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

bool UpdateChecker::readFeed (const juce::String& body, Record& record)
{
    const auto feed = juce::JSON::parse (body);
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
    // The framework's stream never looks at the thread's exit flag while it connects or reads, so
    // the request is broken off here. Otherwise a server that answers slowly but steadily would
    // hold the message thread for the whole time-out, after which the framework kills the thread,
    // and on Linux that aborts the whole process.
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (requestLock);

        if (activeRequest != nullptr)
            activeRequest->cancel();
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
    // A GET with no body and the one extra header; what URL::createInputStream would build, kept
    // here so that the destructor can cancel it.
    juce::WebInputStream request (juce::URL (updateFeedUrl), false);
    request.withExtraHeaders ("Cache-Control: no-cache")
           .withConnectionTimeout (connectionTimeoutMs)
           .withNumRedirectsToFollow (maxRedirects);

    {
        const juce::ScopedLock sl (requestLock);

        if (threadShouldExit())
            return;

        activeRequest = &request;
    }

    const auto opened = request.connect (nullptr) && ! request.isError();
    const auto body = (opened && ! threadShouldExit()) ? request.readEntireStreamAsString() : juce::String();

    {
        const juce::ScopedLock sl (requestLock);
        activeRequest = nullptr;
    }

    // A request broken off by the destructor leaves at most part of the body.
    if (threadShouldExit() || ! opened)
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
