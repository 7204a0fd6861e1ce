#include "update/BrowserLauncher.h"

#if JUCE_LINUX || JUCE_BSD
#include <unistd.h>

namespace
{
    bool isExecutable (const juce::File& file)
    {
        return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    // The framework tries the same programs, but joins them into one /bin/sh command line with
    // the address in it. Here the first one that is installed is started directly.
    juce::String findBrowserProgram()
    {
        const char* const candidates[] = { "xdg-open", "/etc/alternatives/x-www-browser", "firefox", "mozilla",
                                           "google-chrome", "chromium-browser", "opera", "konqueror" };

        const auto path = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});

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
}
#endif

bool openInBrowser (const juce::String& address)
{
    if (address.isEmpty())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    const auto program = findBrowserProgram();

    if (program.isEmpty())
        return false;

    // ChildProcess execs the program with this argument list; no shell is involved. The child is
    // left to run on its own.
    juce::ChildProcess browser;
    return browser.start (juce::StringArray { program, address }, 0);
   #else
    // On Windows and macOS the framework passes the address to the system's own URL opener as one
    // value, without a command interpreter.
    return juce::URL (address).launchInDefaultBrowser();
   #endif
}
