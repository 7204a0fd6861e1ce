/*
 * Replaces getaddrinfo for the whole test program. A lookup of a slow name adds to begun, blocks
 * until delayMs passes or answerWaitingLookups raises the answer count, adds to ended and fails
 * with EAI_AGAIN. Every other name goes to the next getaddrinfo after this one.
 */
#include "tests/update/SlowResolver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>

namespace slowresolver
{
    std::atomic<int> delayMs { 8000 };
    std::atomic<int> begun { 0 }, ended { 0 };
    std::atomic<const char*> alsoSlow { nullptr };

    bool waitForLookups (int limitMs)
    {
        // Polls every 10 ms. waited counts sleeps, not clock time, so the real wait can run a
        // little past limitMs.
        for (int waited = 0; ended.load() < begun.load(); waited += 10)
        {
            if (waited >= limitMs)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }

    namespace
    {
        std::mutex answerLock;
        std::condition_variable answered;
        // A counter rather than a flag: each waiting lookup remembers the value it saw on entry,
        // so one answer releases every lookup waiting now but none that begins later.
        int answers = 0;
    }

    void answerWaitingLookups()
    {
        {
            const std::lock_guard<std::mutex> lock (answerLock);
            ++answers;
        }

        answered.notify_all();
    }

    namespace
    {
        bool isSlowName (const char* node)
        {
            if (node == nullptr)
                return false;

            if (const auto* other = alsoSlow.load(); other != nullptr && std::strcmp (node, other) == 0)
                return true;

            // Matches the domain itself or a name ending in a dot plus the domain:
            // "a.slow-lookup.test" matches, "aslow-lookup.test" does not.
            const auto length = std::strlen (node), domain = std::strlen (slowLookupDomain);
            return length >= domain && std::strcmp (node + length - domain, slowLookupDomain) == 0
                   && (length == domain || node[length - domain - 1] == '.');
        }
    }
}

extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using namespace slowresolver;

    if (isSlowName (node))
    {
        ++begun;

        {
            std::unique_lock<std::mutex> lock (answerLock);
            const auto before = answers;
            answered.wait_for (lock, std::chrono::milliseconds (delayMs.load()), [&] { return answers != before; });
        }

        ++ended;
        return EAI_AGAIN;
    }

    using Function = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the getaddrinfo this definition hides. It is looked up once, on the first
    // lookup of another name.
    static const auto real = reinterpret_cast<Function> (::dlsym (RTLD_NEXT, "getaddrinfo"));
    return real (node, service, hints, result);
}
