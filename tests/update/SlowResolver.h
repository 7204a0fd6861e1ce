#pragma once

#include <atomic>

// A name server that does not answer, inside this test program: every lookup of a name under
// slowLookupDomain (or of alsoSlow) waits for delayMs (or until the test answers the waiting
// lookups) and then fails, as a lookup does when no name server answers. It replaces the C
// library's getaddrinfo for the whole program (the framework's HTTP client resolves on a thread of
// its own through it); other names go to the real resolver, and no name under the test domain
// ever leaves the process.
namespace slowresolver
{
    inline constexpr const char* slowLookupDomain = "slow-lookup.test";

    extern std::atomic<int> delayMs;

    // One more name to treat as under the test domain (the host of a bundle's own feed), or null.
    extern std::atomic<const char*> alsoSlow;

    // Lookups of the test domain begun and ended so far.
    extern std::atomic<int> begun, ended;

    // Waits until every lookup that has begun has ended; false after limitMs.
    bool waitForLookups (int limitMs);

    // Lets every lookup that is waiting now fail at once, as if the name server had answered.
    void answerWaitingLookups();
}
