#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Heap and lock calls made by one thread inside a counting window, with where each came from. The
// harness replaces the allocator entry points and the mutex functions for the whole program and
// exports them, so that the loaded plug-in's calls reach them too; outside a window they only pass
// the call on. Not available in sanitizer builds, whose runtimes own the allocator.
namespace audiothreadcalls
{
    bool available();

    // Opens the counting window for the calling thread while it lives.
    struct Window
    {
        Window();
        ~Window();
    };

    enum class Side { plugin, host, other };

    struct Call
    {
        bool heap = false;        // an allocation or release; otherwise a lock
        Side side = Side::other;  // the module of the first caller that is the plug-in or the harness
        juce::String where;       // that caller's function and source line, then its callers'
        bool fromProduct = false; // some caller on the way is the product's own code
        int count = 0;
    };

    // The calls counted since the last take, one entry per call chain, and how many there were in
    // all. Call with no window open.
    struct Taken
    {
        std::vector<Call> calls;
        int total = 0;
    };

    // productFolders: where the product's own sources are; a caller compiled from a file inside one
    // of them is the product's code.
    Taken take (const juce::File& pluginBinary, const juce::Array<juce::File>& productFolders);
}
