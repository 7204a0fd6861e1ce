#pragma once

#include <juce_graphics/juce_graphics.h>

#include "tests/support/ScreenPictures.h"
#include "tests/support/TestEnvironment.h"

#include <jack/jack.h>

#include <X11/Xlib.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the standalone program's end-to-end test runs: child processes that cannot outlive the
// test, a private X server, a private JACK server with its dummy back-end, and a JACK client of
// the test's own that plays into the program's inputs and records its outputs.
namespace programtest
{
    // A child process with its output in a log file. It is stopped (terminate, then kill) when the
    // object goes, and the kernel kills it if the test process dies first.
    class Child
    {
    public:
        Child() = default;
        ~Child();

        // Starts the program found on PATH (or at the given path) with the given arguments and the
        // test's own environment plus the given variables. keepOpen names one more descriptor that
        // the child inherits.
        bool start (const std::vector<std::string>& command, const std::map<std::string, std::string>& extraEnvironment,
                    const juce::File& log, int keepOpen = -1);

        bool isRunning();
        void sendSignal (int signalNumber);

        // What the child does with a signal, as the kernel reports it: "ignored", "caught" or
        // "default" (or "unknown" once it has ended).
        juce::String signalDisposition (int signalNumber) const;

        // Waits for the child to end; true with its exit status when it ended in time.
        bool waitForExit (int milliseconds, int& status);

        // Asks the child to terminate, then kills it if it has not ended after the grace time.
        void stop (int graceMilliseconds = 3000);

        juce::String logText() const;

    private:
        pid_t pid = -1;
        juce::File logFile;

        JUCE_DECLARE_NON_COPYABLE (Child)
    };

    // An X server of the test's own: Xvfb on the first free display number.
    class XServer
    {
    public:
        ~XServer();

        bool start (const juce::File& log, juce::String& error);
        juce::String displayName() const { return ":" + juce::String (displayNumber); }
        Display* display() const { return connection; }

        // A mapped top-level window of the given class name, or 0.
        Window findWindow (const juce::String& name) const;

        // The window's area on the screen.
        juce::Rectangle<int> screenArea (Window window) const;

        // A picture of the given screen area, without its alpha channel.
        juce::Image grab (juce::Rectangle<int> area) const;

        // Waits on what the screen shows in an area (looked up again for each picture, so that
        // a window that still moves or resizes is followed), or in a fixed one; `what` names it
        // in failure messages. See testsupport::ScreenWatch.
        testsupport::ScreenWatch watch (std::function<juce::Rectangle<int>()> area, const juce::String& what) const;
        testsupport::ScreenWatch watch (juce::Rectangle<int> area, const juce::String& what) const;

        // A left-button click at a screen position, through the server's test extension; then,
        // when given, the pointer moves on to another position in the same stream of events.
        bool click (juce::Point<int> position, std::optional<juce::Point<int>> thenMoveTo = {}) const;

        // Moves the pointer to a screen position, through the server's test extension.
        void movePointer (juce::Point<int> position) const;

        // Asks the window to close, as a window manager does when the user closes it.
        void close (Window window) const;

    private:
        Child process;
        int displayNumber = -1;
        Display* connection = nullptr;
    };

    // A JACK server of the test's own, under a name no other run uses, with the dummy back-end.
    class JackServer
    {
    public:
        bool start (int sampleRate, int blockSize, const juce::File& log, juce::String& error);
        const std::string& name() const { return serverName; }
        void stop() { process.stop(); }

    private:
        Child process;
        std::string serverName;
    };

    // What the probe played and heard, from the block in which it started playing.
    struct Recording
    {
        std::vector<float> played;
        std::vector<float> left, right;
    };

    // The test's JACK client: one output that plays into the program's first input and two inputs
    // that the program's outputs play into.
    class JackProbe
    {
    public:
        ~JackProbe();

        bool open (const std::string& serverName, juce::String& error);

        // Connects the probe to the program's ports ("<client>:in_1", "<client>:out_1" and
        // "<client>:out_2"), waiting for them to appear.
        bool connect (const juce::String& programClient, int timeoutMilliseconds, juce::String& error);

        // Plays the signal from the start of the next block and records as many samples from the
        // same moment on. Samples of blocks the probe missed stay zero.
        bool playAndRecord (const std::vector<float>& signal, int timeoutMilliseconds, Recording& result);

        int xrunCount() const { return xruns.load(); }

    private:
        static int processCallback (jack_nframes_t frames, void* self);
        static int xrunCallback (void* self);
        void process (jack_nframes_t frames);

        // Waits until the process callback has begun and ended after this call, so that none
        // still works on the buffers.
        bool waitForCallbacksToPass (int timeoutMilliseconds);

        jack_client_t* client = nullptr;
        jack_port_t* output = nullptr;
        jack_port_t* inputs[2] {};

        // Set up by playAndRecord before the callback is armed and read back after it finished.
        std::vector<float> signal, heardLeft, heardRight;
        std::atomic<int> state { 0 };                 // 0 idle, 1 armed, 2 running, 3 done
        std::atomic<jack_nframes_t> startFrame { 0 };
        std::atomic<int> xruns { 0 };
        std::atomic<juce::uint32> callbacksEnded { 0 };
    };

    // Polls a condition until it holds or the time runs out.
    template <typename Condition>
    bool waitUntil (int timeoutMilliseconds, Condition&& condition, int pollMilliseconds = 20)
    {
        return testsupport::pollUntil (std::forward<Condition> (condition), timeoutMilliseconds, pollMilliseconds);
    }
}
