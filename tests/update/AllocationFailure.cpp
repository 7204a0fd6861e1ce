/*
 * Replaces the global new and delete with a malloc and free pair so that a test can arm one
 * failure for a thread name. allocate asks shouldFail, which matches the current juce::Thread's
 * name against the armed name and disarms it in the same step. That makes a single allocation
 * throw std::bad_alloc, and that allocation is counted.
 */
#include "tests/update/AllocationFailure.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocationfailure
{
    namespace
    {
        // Null when nothing is armed; failNextOn and cancel write it, and allocating threads read
        // it and clear it.
        std::atomic<const char*> target { nullptr };
        std::atomic<int> failed { 0 };

        // Asking the framework for the current thread may itself allocate; those allocations are
        // never made to fail.
        thread_local bool looking = false;

        bool shouldFail()
        {
            const auto* name = target.load();

            if (name == nullptr || looking)
                return false;

            // Set around the lookup, so that allocations the lookup makes on this thread pass
            // straight through instead of recursing into shouldFail.
            looking = true;
            const auto* thread = juce::Thread::getCurrentThread();
            // A thread that is not a juce::Thread has no current Thread object and never matches.
            const auto matches = thread != nullptr && thread->getThreadName() == name;
            looking = false;

            if (! matches)
                return false;

            auto expected = name;
            // Clears the target only if it still holds the name just matched: when several
            // matching threads race, only the one that wins the exchange fails, and a target
            // changed in the meantime is left alone.
            return target.compare_exchange_strong (expected, nullptr);
        }
    }

    void failNextOn (const char* threadName) { target = threadName; }
    void cancel() { target = nullptr; }
    int failures() { return failed.load(); }

    void* allocate (std::size_t size)
    {
        if (shouldFail())
        {
            ++failed;
            throw std::bad_alloc();
        }

        // A request for 0 bytes still gets a one-byte allocation, so it returns a distinct
        // non-null pointer.
        if (auto* p = std::malloc (size > 0 ? size : 1))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size)                                   { return allocationfailure::allocate (size); }
void* operator new[] (std::size_t size)                                 { return allocationfailure::allocate (size); }
// Memory comes from malloc, so every delete form frees it with free.
void operator delete (void* p) noexcept                                 { std::free (p); }
void operator delete[] (void* p) noexcept                               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                  { std::free (p); }

// The forms that do not throw, so that every allocation of the program comes from one pair.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An armed failure on a nothrow new is still counted, and shows up as a null return.
    try { return allocationfailure::allocate (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocationfailure::allocate (size); } catch (...) { return nullptr; }
}

void operator delete (void* p, const std::nothrow_t&) noexcept      { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept    { std::free (p); }
