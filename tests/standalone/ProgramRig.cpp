/*
 * Starts and controls the helper processes an end-to-end test of the standalone program needs.
 * Child forks and execs a command with its output appended to a log, keeps the child's pid and
 * reaps it; XServer and JackServer each own a Child that runs Xvfb or jackd, and wait until that
 * server can be reached. XServer also keeps an Xlib connection for finding windows, taking
 * pictures and sending pointer events through XTest. JackProbe is a JACK client: playAndRecord on
 * the test thread and the real-time callback hand the work over through an atomic state, and the
 * probe needs the server started, then open, then connect, before anything is played.
 */
#include "tests/standalone/ProgramRig.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, which start copies into the child's.
extern char** environ;

namespace programtest
{
    //==============================================================================
    Child::~Child()
    {
        // A test that returns early still ends its child here.
        stop();
    }

    bool Child::start (const std::vector<std::string>& command, const std::map<std::string, std::string>& extraEnvironment,
                       const juce::File& log, int keepOpen)
    {
        // An object runs one child at a time. pid goes back to -1 once the child is reaped, so the
        // object can then start another.
        jassert (pid < 0 && ! command.empty());
        logFile = log;

        // Everything the child needs is built before the fork: after it, in a process with other
        // threads, only async-signal-safe calls are allowed.
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            // A variable that extraEnvironment also names is left out here, so the added value
            // replaces it. The name is the text before the first '='.
            if (extraEnvironment.count (entry.substr (0, entry.find ('='))) == 0)
                environment.push_back (entry);
        }
        for (auto& [name, value] : extraEnvironment)
            environment.push_back (name + "=" + value);

        std::vector<char*> argv, envp;
        // argv and envp point into command and environment, which stay alive in this frame until
        // execvpe.
        for (auto& a : command)     argv.push_back (const_cast<char*> (a.c_str()));
        for (auto& e : environment) envp.push_back (const_cast<char*> (e.c_str()));
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        // O_CLOEXEC closes this descriptor at exec, but the dup2 copies on 1 and 2 do not carry
        // the flag, so the program still writes to the log. O_APPEND keeps the text of earlier
        // runs in the same file.
        const int logFd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0)
            return false;

        // Taken before the fork, so the child can tell whether its parent ended before the death
        // signal was set up.
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();

        if (child == 0)
        {
            // The child stays in the test's process group, so whoever ends the test's group ends
            // it too, and it is killed if the test dies.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died between fork and prctl, the child has been reparented and would
            // never get the death signal, so it gives up.
            if (::getppid() != parent)
                ::_exit (127);

            // The mask and ignored dispositions survive exec. Resetting them lets the quit signals
            // a test sends reach the program, unless the program or a wrapper such as nohup
            // changes them.
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::signal (SIGINT, SIG_DFL);
            ::signal (SIGTERM, SIG_DFL);
            ::signal (SIGHUP, SIG_DFL);

            // The child reads end of file from its standard input instead of the test's.
            const int nullFd = ::open ("/dev/null", O_RDONLY);
            ::dup2 (nullFd, 0);
            ::dup2 (logFd, 1);
            ::dup2 (logFd, 2);

            // The descriptor keepOpen is spared by closing the ranges on either side of it. For
            // example, keepOpen 7 closes 3 to 6 and then 8 upward. Any value of 2 or less closes
            // everything from 3.
            if (keepOpen > 2)
            {
                ::close_range (3, (unsigned) keepOpen - 1, 0);
                ::close_range ((unsigned) keepOpen + 1, ~0u, 0);
            }
            else
            {
                ::close_range (3, ~0u, 0);
            }

            ::execvpe (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }

        ::close (logFd);

        // The parent has closed its copy of the log descriptor on both paths. A failed fork leaves
        // pid at -1.
        if (child < 0)
            return false;

        pid = child;
        return true;
    }

    bool Child::isRunning()
    {
        if (pid < 0)
            return false;

        int status = 0;
        // WNOHANG only collects a child that has already ended. Its exit status is then dropped,
        // and pid -1 makes later calls do nothing.
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }

        return true;
    }

    void Child::sendSignal (int signalNumber)
    {
        // The check keeps kill away from pids 0 and -1, which would signal whole process groups.
        if (pid > 0)
            ::kill (pid, signalNumber);
    }

    juce::String Child::signalDisposition (int signalNumber) const
    {
        juce::StringArray lines;
        // Once pid is -1 the path names no process, the list stays empty and the result is
        // "unknown".
        lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());

        // The masks are hexadecimal, bit n - 1 standing for signal n.
        const auto has = [&] (const char* field)
        {
            for (auto& line : lines)
                if (line.startsWith (field))
                    return ((line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (signalNumber - 1)) & 1) != 0;

            return false;
        };

        if (pid < 0 || lines.isEmpty())
            return "unknown";

        // A signal counts as ignored before it counts as caught.
        return has ("SigIgn:") ? "ignored" : has ("SigCgt:") ? "caught" : "default";
    }

    bool Child::waitForExit (int milliseconds, int& status)
    {
        if (pid < 0)
            return false;

        // Polls every 10 ms. ECHILD means there is no such child left to wait for, which also
        // counts as ended.
        const bool ended = waitUntil (milliseconds, [&]
        {
            const auto r = ::waitpid (pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        }, 10);

        if (ended)
            pid = -1;

        return ended;
    }

    void Child::stop (int graceMilliseconds)
    {
        // isRunning reaps a child that has already ended, so nothing is sent to it.
        if (! isRunning())
            return;

        int status = 0;
        sendSignal (SIGTERM);

        // SIGKILL cannot be caught, so the blocking waitpid after it returns and reaps the child.
        if (! waitForExit (graceMilliseconds, status))
        {
            sendSignal (SIGKILL);
            ::waitpid (pid, &status, 0);
            pid = -1;
        }
    }

    juce::String Child::logText() const
    {
        // Reads the whole file, including anything appended by earlier runs that used the same
        // log.
        return logFile.loadFileAsString();
    }

    //==============================================================================
    XServer::~XServer()
    {
        // The connection is closed while the server is still up.
        if (connection != nullptr)
            XCloseDisplay (connection);

        process.stop();
    }

    bool XServer::start (const juce::File& log, juce::String& error)
    {
        // The server picks a free display number itself and writes it to the pipe once it
        // accepts connections.
        int fds[2];
        // The read end becomes close-on-exec, so only the write end reaches Xvfb. That end is
        // passed as keepOpen, so close_range spares it.
        if (::pipe2 (fds, 0) != 0)
        {
            error = "no pipe for the X server";
            return false;
        }

        ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);
        // The parent closes its write end right after, so a read returns end of file once Xvfb has
        // closed the pipe or ended.
        const bool started = process.start ({ "Xvfb", "-displayfd", std::to_string (fds[1]), "-nolisten", "tcp",
                                              "-screen", "0", "1280x1024x24", "-noreset" },
                                            {}, log, fds[1]);
        ::close (fds[1]);

        if (! started)
        {
            ::close (fds[0]);
            error = "Xvfb could not be started";
            return false;
        }

        std::string number;
        const auto end = juce::Time::getMillisecondCounter() + 10000;

        // Each poll waits at most 100 ms, so the deadline is checked again even when nothing
        // arrives. A read of 0 or less stops the loop.
        while (juce::Time::getMillisecondCounter() < end && number.find ('\n') == std::string::npos)
        {
            pollfd p { fds[0], POLLIN, 0 };
            if (::poll (&p, 1, 100) > 0)
            {
                char buffer[16];
                const auto n = ::read (fds[0], buffer, sizeof (buffer));
                if (n <= 0)
                    break;
                number.append (buffer, (size_t) n);
            }
        }

        ::close (fds[0]);

        if (number.find ('\n') == std::string::npos)
        {
            error = "Xvfb did not report a display within 10 s:\n" + process.logText();
            return false;
        }

        // stoi reads the leading digits. For example "1\n" gives 1 and the name ":1".
        displayNumber = std::stoi (number);
        connection = XOpenDisplay (displayName().toRawUTF8());

        if (connection == nullptr)
        {
            error = "cannot connect to the test's X server " + displayName();
            return false;
        }

        // A desktop's window manager defines the window protocol atoms; the framework only looks
        // them up, and without them it would not hear a request to close its window.
        for (auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
            XInternAtom (connection, atom, False);

        XSync (connection, False);
        return true;
    }

    Window XServer::findWindow (const juce::String& name) const
    {
        Window root = DefaultRootWindow (connection), parent = 0, found = 0;
        Window* children = nullptr;
        unsigned int count = 0;

        // Only direct children of the root are searched; this server runs no window manager that
        // would reparent them.
        if (XQueryTree (connection, root, &root, &parent, &children, &count) == 0)
            return 0;

        // The framework names its windows' class after the program; their titles are UTF-8
        // properties that the plain name look-up does not read.
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XClassHint hint { nullptr, nullptr };
            XWindowAttributes attributes;

            if (XGetClassHint (connection, children[i], &hint) != 0)
            {
                // The match is on res_name, and only viewable (mapped) windows count.
                if (hint.res_name != nullptr && name == hint.res_name
                    && XGetWindowAttributes (connection, children[i], &attributes) != 0
                    && attributes.map_state == IsViewable)
                    found = children[i];

                // Both strings are freed whenever XGetClassHint succeeded, matched or not.
                XFree (hint.res_name);
                XFree (hint.res_class);
            }
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    juce::Rectangle<int> XServer::screenArea (Window window) const
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (connection, window, &attributes) == 0)
            return {};

        int x = 0, y = 0;
        Window child = 0;
        // The window's origin in root coordinates. The width and height from its attributes do not
        // include its border.
        XTranslateCoordinates (connection, window, DefaultRootWindow (connection), 0, 0, &x, &y, &child);
        return { x, y, attributes.width, attributes.height };
    }

    juce::Image XServer::grab (juce::Rectangle<int> area) const
    {
        return testsupport::grabScreen (connection, area);
    }

    testsupport::ScreenWatch XServer::watch (std::function<juce::Rectangle<int>()> area, const juce::String& what) const
    {
        // The closure keeps this, so the watch must not outlive the XServer. area() is asked again
        // for each picture.
        return { [this, area] { return grab (area()); }, [] (int ms) { juce::Thread::sleep (ms); }, what };
    }

    testsupport::ScreenWatch XServer::watch (juce::Rectangle<int> area, const juce::String& what) const
    {
        return watch ([area] { return area; }, what);
    }

    bool XServer::click (juce::Point<int> position, std::optional<juce::Point<int>> thenMoveTo) const
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // Without the XTest extension no event is sent and the click reports false.
        if (! XTestQueryExtension (connection, &eventBase, &errorBase, &major, &minor))
            return false;

        // The server delivers the events in this order, and the program takes them in order:
        // the pointer is over the position before the button goes down there.
        XTestFakeMotionEvent (connection, DefaultScreen (connection), position.x, position.y, CurrentTime);
        // Button 1, pressed and then released at the same position.
        XTestFakeButtonEvent (connection, 1, True, CurrentTime);
        XTestFakeButtonEvent (connection, 1, False, CurrentTime);

        if (thenMoveTo.has_value())
            XTestFakeMotionEvent (connection, DefaultScreen (connection), thenMoveTo->x, thenMoveTo->y, CurrentTime);

        // XSync waits until the server has handled every request, so the events have been
        // delivered when the call returns.
        XSync (connection, False);
        return true;
    }

    void XServer::movePointer (juce::Point<int> position) const
    {
        XTestFakeMotionEvent (connection, DefaultScreen (connection), position.x, position.y, CurrentTime);
        XSync (connection, False);
    }

    void XServer::close (Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        // A ClientMessage of type WM_PROTOCOLS carrying WM_DELETE_WINDOW is the ICCCM request to
        // close. It is sent with no event mask, so it goes to the client that created the window.
        event.xclient.message_type = XInternAtom (connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (connection, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (connection, window, False, NoEventMask, &event);
        XSync (connection, False);
    }

    //==============================================================================
    namespace
    {
        // Swallows libjack's messages.
        void quiet (const char*) {}

        jack_client_t* openClient (const char* clientName, const std::string& serverName)
        {
            jack_status_t status {};
            // JackNoStartServer keeps a failed open from launching a default server.
            // JackServerName picks the named one.
            return jack_client_open (clientName, (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                     serverName.c_str());
        }
    }

    bool JackServer::start (int sampleRate, int blockSize, const juce::File& log, juce::String& error)
    {
        // Failed connection attempts while the server starts are expected; libjack would print
        // each of them.
        jack_set_error_function (quiet);
        // libjack keeps these handlers for the whole process, after start too.
        jack_set_info_function (quiet);

        static int runs = 0;
        // The pid and a counter keep names apart across test processes and across starts in one
        // process, as in brinefall-test-4242-1.
        serverName = "brinefall-test-" + std::to_string (::getpid()) + "-" + std::to_string (++runs);

        if (! process.start ({ "jackd", "-n", serverName, "-d", "dummy", "-r", std::to_string (sampleRate),
                               "-p", std::to_string (blockSize) },
                             { { "JACK_NO_AUDIO_RESERVATION", "1" } }, log))
        {
            error = "jackd could not be started";
            return false;
        }

        // The condition also ends the wait when jackd has exited, and the check below tells that
        // apart from success. Every 50 ms a throwaway client is opened and closed.
        const bool up = waitUntil (10000, [&]
        {
            if (! process.isRunning())
                return true;

            if (auto* c = openClient ("brinefall-test-check", serverName))
            {
                jack_client_close (c);
                return true;
            }

            return false;
        }, 50);

        if (! up || ! process.isRunning())
        {
            error = "the JACK server did not come up within 10 s:\n" + process.logText();
            return false;
        }

        return true;
    }

    //==============================================================================
    JackProbe::~JackProbe()
    {
        // Deactivating first stops the callbacks before the client goes.
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool JackProbe::open (const std::string& serverName, juce::String& error)
    {
        client = openClient ("brinefall-probe", serverName);
        if (client == nullptr)
        {
            error = "the probe cannot reach the JACK server";
            return false;
        }

        output = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        inputs[0] = jack_port_register (client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        inputs[1] = jack_port_register (client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

        // On failure the client stays open, and the destructor closes it.
        if (output == nullptr || inputs[0] == nullptr || inputs[1] == nullptr
            || jack_set_process_callback (client, processCallback, this) != 0
            || jack_set_xrun_callback (client, xrunCallback, this) != 0
            || jack_activate (client) != 0)
        {
            error = "the probe's ports cannot be set up";
            return false;
        }

        return true;
    }

    bool JackProbe::connect (const juce::String& programClient, int timeoutMilliseconds, juce::String& error)
    {
        // The program's ports are named after its JACK client.
        const auto in1 = (programClient + ":in_1").toStdString();
        const auto out1 = (programClient + ":out_1").toStdString();
        const auto out2 = (programClient + ":out_2").toStdString();

        if (! waitUntil (timeoutMilliseconds, [&]
            {
                return jack_port_by_name (client, in1.c_str()) != nullptr && jack_port_by_name (client, out1.c_str()) != nullptr
                       && jack_port_by_name (client, out2.c_str()) != nullptr;
            }))
        {
            error = "the program's JACK ports did not appear";
            return false;
        }

        // An existing connection is fine.
        const auto joined = [] (int result) { return result == 0 || result == EEXIST; };

        // The probe's out feeds the program's in_1. out_1 feeds in_left and out_2 feeds in_right.
        if (! joined (jack_connect (client, jack_port_name (output), in1.c_str()))
            || ! joined (jack_connect (client, out1.c_str(), jack_port_name (inputs[0])))
            || ! joined (jack_connect (client, out2.c_str(), jack_port_name (inputs[1]))))
        {
            error = "the probe cannot connect to the program's ports";
            return false;
        }

        return true;
    }

    bool JackProbe::playAndRecord (const std::vector<float>& toPlay, int timeoutMilliseconds, Recording& result)
    {
        // Precondition: no recording is under way.
        jassert (state.load() == 0);

        // The buffers are filled and sized before state becomes 1, so the callback that sees 1
        // sees them. They match the signal's length, so the callback never resizes them.
        signal = toPlay;
        heardLeft.assign (signal.size(), 0.0f);
        heardRight.assign (signal.size(), 0.0f);
        state = 1;

        // state goes back to 0 on both paths, so the callbacks return to silence.
        const bool finished = waitUntil (timeoutMilliseconds, [this] { return state.load() == 3; });
        state = 0;

        if (! finished)
        {
            // A callback that was running still works on the buffers; the next ones leave them.
            waitForCallbacksToPass (2000);
            // Fails even after the callbacks have passed; the buffers may hold a partial
            // recording.
            return false;
        }

        // Copied only after the callback has set state 3.
        result.played = signal;
        result.left = heardLeft;
        result.right = heardRight;
        return true;
    }

    bool JackProbe::waitForCallbacksToPass (int timeoutMilliseconds)
    {
        // One callback may have begun before the call and ends within the count; the one after
        // it begins afterwards.
        const auto ended = callbacksEnded.load();
        // Unsigned subtraction survives wrap-around. For example, from 4294967295 to 1 gives 2.
        return waitUntil (timeoutMilliseconds, [&] { return callbacksEnded.load() - ended >= 2; }, 5);
    }

    int JackProbe::processCallback (jack_nframes_t frames, void* self)
    {
        auto& probe = *static_cast<JackProbe*> (self);
        probe.process (frames);
        // The count rises only after process has returned, so each counted call is finished.
        ++probe.callbacksEnded;
        return 0;
    }

    int JackProbe::xrunCallback (void* self)
    {
        // Counted for the probe's whole life; a caller compares counts taken before and after.
        ++static_cast<JackProbe*> (self)->xruns;
        return 0;
    }

    void JackProbe::process (jack_nframes_t frames)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (output, frames));
        const auto* left = static_cast<const float*> (jack_port_get_buffer (inputs[0], frames));
        const auto* right = static_cast<const float*> (jack_port_get_buffer (inputs[1], frames));

        // The frame time at the start of this cycle.
        const auto now = jack_last_frame_time (client);
        int current = state.load();

        if (current == 1)
        {
            // startFrame is stored before state 2, and the block that arms has offset 0.
            startFrame = now;
            state = current = 2;
        }

        if (current != 2)
        {
            // Outside a recording the probe plays silence and records nothing.
            std::fill (out, out + frames, 0.0f);
            return;
        }

        // Samples are placed by the block's frame time, so a block the probe missed leaves a gap
        // instead of shifting everything after it.
        const size_t offset = (size_t) (jack_nframes_t) (now - startFrame.load());
        const size_t length = signal.size();

        // Example: startFrame 1000 and now 3048 give offset 2048, so frame i of this block plays
        // and records signal sample 2048 + i. The 32-bit cast keeps the difference right across
        // frame-time wrap-around.
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const size_t at = offset + i;
            out[i] = at < length ? signal[at] : 0.0f;

            if (at < length)
            {
                heardLeft[at] = left[i];
                heardRight[at] = right[i];
            }
        }

        // Example: 24000 samples in blocks of 1024 are done in the block at offset 23552, the
        // 24th, whose last 576 frames are played as silence.
        if (offset + frames >= length)
            state = 3;
    }
}
