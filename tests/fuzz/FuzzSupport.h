#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// Shared by the fuzz targets: a private home folder, one framework initialisation for the whole run,
// and framework assertions and leak reports turned into crashes, so that the fuzzer keeps the input
// that caused them and the run fails.
namespace fuzzsupport
{
    // Points HOME and the XDG folders at a fresh temporary folder and starts the framework. Call once,
    // from LLVMFuzzerInitialize, and make the target's own objects after it.
    void initialise();

    // Called once the target has made its objects: at exit, releaseObjects runs first, then the
    // framework shuts down, then the leak reports come, so that a leak report names only real leaks.
    void shutDownAtExit (std::function<void()> releaseObjects = {});

    // A folder inside the private home for a target's own files.
    juce::File scratchFolder();

    // Parses a text that a reader took, which must give an element, and checks that the nesting
    // the XML check walked for it is the parser's own and within the bound.
    std::unique_ptr<juce::XmlElement> parseWithinDepth (const juce::String& text);

    // Stops the run with the given message when the condition does not hold.
    inline void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "fuzz check failed: %s\n", what);
            std::abort();
        }
    }
}
