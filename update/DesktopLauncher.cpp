#include "update/DesktopLauncher.h"

#if JUCE_LINUX || JUCE_BSD
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    bool isExecutable (const juce::File& file)
    {
        return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    // The folders a shell would search for a program: PATH's, or with PATH unset the system's
    // default path, which the framework's shell would have used.
    juce::String searchPath()
    {
        if (const auto* path = ::getenv ("PATH"))
            return juce::String::fromUTF8 (path);

        char standard[1024] {};
        const auto length = ::confstr (_CS_PATH, standard, sizeof (standard));

        return length > 0 && length <= sizeof (standard) ? juce::String::fromUTF8 (standard) : juce::String ("/usr/bin:/bin");
    }

    // The framework tries the same programs, but joins them into one /bin/sh command line with
    // the target in it. Here the first one that is installed is started directly.
    juce::String findOpener()
    {
        const char* const candidates[] = { "xdg-open", "/etc/alternatives/x-www-browser", "firefox", "mozilla",
                                           "google-chrome", "chromium-browser", "opera", "konqueror" };

        const auto path = juce::StringArray::fromTokens (searchPath(), ":", {});

        for (const juce::String candidate : candidates)
        {
            if (juce::File::isAbsolutePath (candidate))
            {
                if (isExecutable (juce::File (candidate)))
                    return candidate;

                continue;
            }

            for (const auto& folder : path)
            {
                if (! juce::File::isAbsolutePath (folder))
                    continue;

                const auto program = juce::File (folder).getChildFile (candidate);

                if (isExecutable (program))
                    return program.getFullPathName();
            }
        }

        return {};
    }

    // Closes every descriptor from first up; async-signal-safe, for use between fork and exec.
    void closeFrom (int first, rlim_t limit)
    {
       #ifdef SYS_close_range
        if (::syscall (SYS_close_range, (unsigned int) first, ~0u, 0u) == 0)
            return;
       #endif

        for (rlim_t fd = (rlim_t) first; fd < limit; ++fd)
            ::close ((int) fd);
    }

    // Starts the program with exactly these arguments, detached from this process (see the header).
    bool startDetached (const juce::StringArray& arguments)
    {
        // Everything the new processes need is made here: between fork and exec only
        // async-signal-safe calls are allowed, since other threads of the host may hold locks.
        std::vector<std::string> texts;
        for (const auto& a : arguments)
            texts.push_back (a.toStdString());

        std::vector<char*> argv;
        for (auto& t : texts)
            argv.push_back (t.data());
        argv.push_back (nullptr);

        rlimit files {};
        const rlim_t limit = (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
                                 ? files.rlim_cur : 65536;

        const int devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);

        if (devNull < 0)
            return false;

        const auto goBetween = ::fork();

        if (goBetween == 0)
        {
            // A session of its own, so that neither the host's terminal nor its process group
            // signals reach the opener; then the opener itself, whose parent becomes the system's.
            if (::setsid() < 0)
                ::_exit (1);

            const auto opener = ::fork();

            if (opener != 0)
                ::_exit (opener < 0 ? 1 : 0);

            // With one of the host's standard descriptors closed, /dev/null took its number, and
            // dup2 onto itself leaves it as it is, close-on-exec included: all three are cleared.
            for (const auto standard : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
            {
                ::dup2 (devNull, standard);
                ::fcntl (standard, F_SETFD, 0);
            }

            closeFrom (3, limit);

            // Signals the host ignores or blocks stay so across exec; the opener starts with none.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;

            for (int s = 1; s < NSIG; ++s)
                ::sigaction (s, &byDefault, nullptr);

            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);

            ::execve (argv[0], argv.data(), environ);
            ::_exit (127);
        }

        ::close (devNull);

        if (goBetween < 0)
            return false;

        int status = 0;
        pid_t waited;

        do
            waited = ::waitpid (goBetween, &status, 0);
        while (waited < 0 && errno == EINTR);

        // A host that ignores SIGCHLD, or reaps every child itself, has already reaped it.
        if (waited < 0)
            return errno == ECHILD;

        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
}
#endif

bool openWithDesktop (const juce::String& target)
{
    if (target.isEmpty())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    const auto program = findOpener();

    if (program.isEmpty())
        return false;

    return startDetached ({ program, target });
   #else
    // On Windows and macOS the framework passes the target to the system's own opener as one
    // value, without a command interpreter.
    return juce::URL::isProbablyAWebsiteURL (target) ? juce::URL (target).launchInDefaultBrowser()
                                                     : juce::File (target).startAsProcess();
   #endif
}
