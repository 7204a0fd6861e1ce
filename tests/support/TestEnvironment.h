#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace testsupport
{
    // Points HOME and the XDG folders at a fresh temporary directory, so that no test reads or
    // writes a real user's presets, settings or caches. Called once, before the framework starts.
    void useTemporaryHome();

    // The temporary home made by useTemporaryHome.
    juce::File temporaryHome();

    // Without a window manager, Xvfb answers some of the framework's requests with errors that
    // would end a program that is not a framework application. Harmless here, so they are ignored.
    void installTolerantXErrorHandler();

    // Runs the message loop for the given time, so timers and asynchronous calls are delivered.
    void pumpMessages (int milliseconds);

    // Runs the message loop until the condition holds (true) or the limit has passed (false).
    bool pumpUntil (const std::function<bool()>& condition, int limitMs);

    // Polls the condition, without running the message loop, until it holds (true) or the limit
    // has passed (false): for what other threads or processes bring about.
    template <typename Condition>
    bool pollUntil (Condition&& condition, int limitMs, int pollMs = 10)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (pollMs);
        }

        return true;
    }

    // Runs the message loop until every message posted before the call has been delivered
    // (asynchronous calls, components' command messages, modal callbacks): the queue delivers
    // in order, so a call posted now arrives after all of them. Messages those post in turn may
    // still be queued. False when the call has not arrived within the limit.
    bool deliverQueuedMessages (int limitMs = 10000);
}
