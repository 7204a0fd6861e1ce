#pragma once

// Makes one allocation fail on a chosen thread, as a failed allocation fails anywhere: this test
// program replaces the global operator new, which then throws std::bad_alloc for the first
// allocation made on a juce::Thread of the given name after failNextOn was called.
namespace allocationfailure
{
    // The name must outlive the failure (a string literal).
    void failNextOn (const char* threadName);

    // Forgets a failure that has not happened yet.
    void cancel();

    // Allocations made to fail so far.
    int failures();
}
