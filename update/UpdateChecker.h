#pragma once

#include <juce_events/juce_events.h>

#include "plugin/ProductInfo.h"

#include <memory>

// Finds out in the background whether a newer version has been published, remembers the last
// answer in memory and in a small per-user cache file, and tells the open editors when a new
// answer has arrived. One checker serves every editor of a process: editors hold it through
// juce::SharedResourcePointer<UpdateChecker>, so the first creates it and the last deletes it.
//
// latest, notes, url and checked belong to the message thread; the update thread only produces
// new texts, which it hands over by value in a call posted to the message thread.
class UpdateChecker : public juce::ChangeBroadcaster,
                      private juce::Thread
{
public:
    UpdateChecker();
    ~UpdateChecker() override;

    // The download page used when no usable address came with the feed.
    static constexpr const char* defaultDownloadPage = ProductInfo::downloadPageAddress;

    // The feed the check requests: the build's https address. Only a test program replaces it,
    // with a loopback server's address, before it creates a checker; nothing outside the process
    // can change where the product connects.
    inline static juce::String updateFeedUrl { ProductInfo::updateFeedAddress };

    // "Brinefall.update" in "Korvane Audio" within the user's application-data folder; the
    // standalone program and the plug-in share it.
    static juce::File cacheFile();

    // What a cache file or a feed tells: the four values the checker keeps.
    struct Record
    {
        juce::String latest;
        juce::String notes;
        juce::String url { defaultDownloadPage };
        juce::int64 checked = 0;
    };

    // Reads a cache file into the record (readCache); false, with the record untouched, when it is
    // no regular file, longer than maxCacheBytes, not strict UTF-8 or not a document the parser can
    // read. The bound holds every cache this checker writes: a feed's 64 KiB, each character
    // escaped in at most six.
    static bool loadCache (const juce::File& file, Record& record);
    static constexpr size_t maxCacheBytes = 512 * 1024;

    // Takes the values of a parsed cache document into the record, whatever its root is called: an
    // attribute that is missing leaves its field as it was.
    static void readCache (const juce::XmlElement& cache, Record& record);

    // Reads a feed body as it came from the network. True when it is an object with a non-empty
    // "latest"; then latest, url and notes hold its trimmed texts (url possibly empty) and checked
    // is left alone. On false the record is untouched. A body longer than maxFeedBytes, one that is
    // not strictly UTF-8, or one that is not strict JSON nested at most maxFeedNesting deep is
    // refused before the framework's JSON parser sees it: that parser reads past the end of a text
    // that ends inside a character, and recurses once per level, so a long run of '[' that its
    // lenient reading lets through overflows the thread's stack.
    static bool readFeed (const juce::MemoryBlock& body, Record& record);

    // Bounds on what the check takes from the network. The feed is a few hundred bytes.
    static constexpr int maxFeedBytes = 64 * 1024;    // a longer body, declared or sent, is refused
    static constexpr int maxFeedNesting = 16;          // arrays and objects inside one another
    static constexpr int connectionTimeoutMs = 6000;
    static constexpr int maxRedirects = 3;             // followed only to https addresses
    static constexpr int answerMarginMs = 1000;        // an exchange unanswered after the connection
                                                       // time-out and this is given up
    static constexpr int checkLimitMs = 10000;         // the whole check, redirects and body included

    // Requests still running in this process, counting one whose check has ended without it: a
    // request can be held by the network (a name lookup that hangs) beyond every time-out, and the
    // check then gives it up rather than wait. At most one runs: a check that finds it still
    // running takes it over, unless it was given up, and then the check fails at once.
    static int requestsInFlight();

    // Starts a check when none is running and the last successful one is at least 24 hours
    // before now. Editors call this once, when they open; true when a check was started.
    bool startCheckIfDue (juce::int64 now = juce::Time::currentTimeMillis());

    // The editor may look at the check's thread directly, although the thread base is private.
    using juce::Thread::isThreadRunning;
    using juce::Thread::startThread;

    juce::String latest;                        // the latest published version; empty while none is known
    juce::String notes;                         // the release notes that came with it
    juce::String url { defaultDownloadPage };   // the download page for latest
    juce::int64 checked = 0;                    // ms since 1970 of the last successful check; 0 = never

    // One request for the feed, shared by a check and the thread that talks to the server.
    struct Request;

private:
    void run() override;
    void check();
    void complete (const juce::String& newLatest, const juce::String& newUrl, const juce::String& newNotes);

    // The request of the check in progress, so that the destructor can wake the check at once.
    // Guarded by requestLock; set and cleared only by the update thread.
    juce::CriticalSection requestLock;
    std::shared_ptr<Request> activeRequest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)

    // Declared last, so it is cleared first: a completion step still queued then finds no checker.
    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateChecker)
};
