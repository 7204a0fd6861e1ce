#pragma once

#include <juce_core/juce_core.h>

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
}
