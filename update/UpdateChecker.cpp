#include "update/UpdateChecker.h"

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
    if (const auto cache = juce::XmlDocument::parse (cacheFile()))
    {
        // Whatever the root is called, its attributes are taken as they stand.
        latest  = cache->getStringAttribute ("latest");
        url     = cache->getStringAttribute ("url", defaultDownloadPage);
        notes   = cache->getStringAttribute ("notes");
        checked = leadingInteger (cache->getStringAttribute ("checked"));
    }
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

    const auto feed = juce::JSON::parse (body);
    const auto newLatest = feed["latest"].toString().trim();

    // Anything that is not an object with a non-empty "latest" (an error page, a broken proxy
    // answer) ends the run like a network failure: nothing is stored and the next editor retries.
    if (newLatest.isEmpty())
        return;

    const auto newUrl = feed["url"].toString().trim();
    const auto newNotes = feed["notes"].toString().trim();

    juce::MessageManager::callAsync ([checker = juce::WeakReference<UpdateChecker> (this), newLatest, newUrl, newNotes]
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
