/*
 * Sets up the test process: a throwaway home directory in the environment, an X error handler that
 * ignores every error, and message-loop helpers that pump in 5 ms slices until a time passes or a
 * condition holds. deliverQueuedMessages builds on pumpUntil by posting a marker call and waiting
 * until it arrives.
 */
#include "tests/support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace testsupport
{
    namespace
    {
        juce::File& homeFolder()
        {
            // Empty until useTemporaryHome runs, so temporaryHome returns an empty File before
            // then.
            static juce::File folder;
            return folder;
        }

        // Returning without acting lets Xlib carry on after the error.
        int ignoreXError (Display*, XErrorEvent*) { return 0; }
    }

    void useTemporaryHome()
    {
        // A child of the temp directory that does not exist yet, so each run starts from an empty
        // home.
        auto base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile ("brinefall-test-home", "", false);
        base.createDirectory();
        homeFolder() = base;

        const auto set = [] (const char* name, const juce::File& f)
        {
            // Each folder is created before its variable names it; the last setenv argument, 1,
            // replaces a value that is already set.
            f.createDirectory();
            ::setenv (name, f.getFullPathName().toRawUTF8(), 1);
        };

        set ("HOME", base);
        set ("XDG_CONFIG_HOME", base.getChildFile (".config"));
        set ("XDG_DATA_HOME", base.getChildFile (".local/share"));
        set ("XDG_CACHE_HOME", base.getChildFile (".cache"));
        set ("XDG_DOCUMENTS_DIR", base.getChildFile ("Documents"));
    }

    juce::File temporaryHome() { return homeFolder(); }

    void installTolerantXErrorHandler()
    {
        XSetErrorHandler (ignoreXError);
    }

    void pumpMessages (int milliseconds)
    {
        auto* mm = juce::MessageManager::getInstance();
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        // Dispatches in slices of up to 5 ms until the time passes; a time of 0 dispatches
        // nothing.
        while (juce::Time::getMillisecondCounter() < end)
            mm->runDispatchLoopUntil (5);
    }

    bool pumpUntil (const std::function<bool()>& condition, int limitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

        // The condition is tested before any pumping, so one that already holds returns true at
        // once.
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            pumpMessages (5);
        }

        return true;
    }

    bool deliverQueuedMessages (int limitMs)
    {
        // Shared, so that a call still queued when the wait gives up writes into live memory.
        auto arrived = std::make_shared<std::atomic<bool>> (false);
        // The queued lambda holds its own copy of the shared pointer, which keeps the flag alive
        // however late the call runs.
        juce::MessageManager::callAsync ([arrived] { *arrived = true; });
        return pumpUntil ([&] { return arrived->load(); }, limitMs);
    }
}
