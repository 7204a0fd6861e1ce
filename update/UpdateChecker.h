#pragma once

#include <juce_events/juce_events.h>

#include "plugin/ProductInfo.h"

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

    // Takes the values of a parsed cache document into the record, whatever its root is called: an
    // attribute that is missing leaves its field as it was.
    static void readCache (const juce::XmlElement& cache, Record& record);

    // Reads a feed document. True when it is an object with a non-empty "latest"; then latest, url
    // and notes hold its trimmed texts (url possibly empty) and checked is left alone. On false the
    // record is untouched.
    static bool readFeed (const juce::String& body, Record& record);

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

private:
    void run() override;
    void complete (const juce::String& newLatest, const juce::String& newUrl, const juce::String& newNotes);

    // The request in flight, so that the destructor can break it off instead of waiting for the
    // network. Guarded by requestLock; set and cleared only by the update thread.
    juce::CriticalSection requestLock;
    juce::WebInputStream* activeRequest = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)

    // Declared last, so it is cleared first: a completion step still queued then finds no checker.
    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateChecker)
};
